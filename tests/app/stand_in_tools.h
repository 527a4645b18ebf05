// Stand-in tape tools for the window tests: small shell scripts in a
// temporary folder that comes first on the search path.
#pragma once

#include "havrelin_v13.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include <memory>

class StandInTools {
public:
    StandInTools() : saved_path_(qgetenv("PATH")) {
        // Only the stand-ins and the system's own commands: a tool not
        // written here is missing.
        qputenv("PATH", (folder_.path() + ":/usr/bin:/bin").toLocal8Bit());
    }
    ~StandInTools() { qputenv("PATH", saved_path_); }

    // Writes a tool whose body is the given shell script.
    void write(const QString& name, const QString& script) const {
        QFile file(folder_.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(("#!/bin/sh\n" + script + "\n").toUtf8());
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    // Writes a tool that does `action` (a shell script, maybe empty), then
    // writes `messages` to its standard error, one a line, and exits with `status`.
    void write_talking(const QString& name, const QStringList& messages, int status,
                       const QString& action = {}) const {
        QString script = action + "\n";
        for (QString message : messages)
            script += "printf '%s\\n' '" + message.replace("'", R"('\'')") + "' >&2\n";
        write(name, script + "exit " + QString::number(status));
    }

    QString path(const QString& name) const { return folder_.filePath(name); }

private:
    QTemporaryDir folder_;
    QByteArray saved_path_;
};

// A shown main window on a fresh root.
struct Window {
    std::unique_ptr<QWidget> root = std::make_unique<QWidget>();
    HavrelinV13 app{root.get()};

    Window() {
        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root.get()));
    }
    template <typename T> T* find(const char* name) const { return root->findChild<T*>(name); }
    QPushButton* button(const char* name) const { return find<QPushButton>(name); }
    void choose(const QString& path) const { find<QLineEdit>("file_entry")->setText(path); }
    QStringList log_lines() const {
        QStringList lines = find<QPlainTextEdit>("log_area")->toPlainText().split('\n');
        if (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
        return lines;
    }
};

// Closes the warning box that a test expects, and records its texts.
struct WarningCatcher {
    QString title, text;
    void arm() {
        QTimer::singleShot(0, [this] {
            QWidget* box = QApplication::activeModalWidget();
            if (!box) return;
            title = box->windowTitle();
            if (auto* message = qobject_cast<QMessageBox*>(box)) text = message->text();
            box->close();
        });
    }
};
