#include "about_dialog.h"
#include "stand_in_tools.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QFontInfo>
#include <QLabel>
#include <QMimeData>
#include <QScrollBar>

class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void title_and_initial_size() {
        Window window;
        QCOMPARE(window.root->windowTitle(), QString("Havrelin V13 - by Brenmoor"));
        QCOMPARE(window.root->size(), QSize(850, 700));
    }

    void buttons_have_their_texts_and_flat_colours_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("background");
        QTest::newRow("about") << "about_button" << "About" << QColor("#f0f0f0");
        QTest::newRow("split") << "split_button" << "FASE A: SPLIT TZX" << QColor("#bbdefb");
        QTest::newRow("wav") << "wav_button" << "FASE B: GENERA WAV" << QColor("#fff9c4");
        QTest::newRow("tap") << "tap_button" << "FASE C: GENERA TAP (HARDWARE FIX)"
                             << QColor("#2e7d32");
    }
    void buttons_have_their_texts_and_flat_colours() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QColor, background);
        Window window;
        QPushButton* button = window.button(name.toLatin1());
        QVERIFY(button);
        QCOMPARE(button->text(), text);
        // What the screen shows: the fill inside the border, at both ends of
        // the button, is exactly the colour (no gradient).
        const QImage shot = window.root->grab().toImage();
        const QRect area = button->geometry();
        for (QPoint inside : {area.topLeft() + QPoint(5, 5), area.bottomLeft() + QPoint(5, -5)})
            QCOMPARE(shot.pixelColor(inside * shot.devicePixelRatio()).name(), background.name());
    }

    void tap_button_text_is_white() {
        Window window;
        const QImage button = window.button("tap_button")->grab().toImage();
        bool white_text = false;
        for (int x = 0; x < button.width() && !white_text; ++x)
            white_text = button.pixelColor(x, button.height() / 2) == QColor(Qt::white);
        QVERIFY(white_text);
    }

    void labels_use_bold_arial_10() {
        Window window;
        QStringList texts;
        for (QLabel* label : window.root->findChildren<QLabel*>()) {
            texts.push_back(label->text());
            QCOMPARE(label->font().family(), QString("Arial"));
            QCOMPARE(label->font().pointSize(), 10);
            QVERIFY(label->font().bold());
        }
        texts.sort();
        QCOMPARE(texts, QStringList({"1. Seleziona file .TZX:", "2. Azioni Sequenziali:"}));
        QCOMPARE(window.button("browse_button")->text(), QString("Sfoglia"));
    }

    void log_panel_is_green_on_black_monospace_and_wraps() {
        Window window;
        auto* log = window.find<QPlainTextEdit>("log_area");
        QCOMPARE(log->font().family(), QString("Consolas"));
        QCOMPARE(log->font().pointSize(), 10);
        // Wherever Consolas is missing, the fallback is still monospace.
        const QFontMetrics metrics(log->font());
        QCOMPARE(metrics.horizontalAdvance(u'i'), metrics.horizontalAdvance(u'W'));
        QCOMPARE(log->wordWrapMode(), QTextOption::WrapAnywhere);
        QCOMPARE(log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QVERIFY(log->toPlainText().isEmpty());

        window.app.log("x");
        const QImage shot = log->viewport()->grab().toImage();
        QCOMPARE(shot.pixelColor(shot.width() - 3, shot.height() - 3).name(), QString("#121212"));
        bool green = false;
        for (int y = 0; y < shot.height() / 4 && !green; ++y)
            for (int x = 0; x < shot.width() / 4 && !green; ++x)
                green = shot.pixelColor(x, y).green() > 0xC0 && shot.pixelColor(x, y).red() < 0x40;
        QVERIFY2(green, "the logged text is drawn in green");
        QCOMPARE(log->palette().color(QPalette::Text).name(), QString("#00ff00"));
    }

    void sizes_come_from_text_units() {
        Window window;
        const QFontMetrics button_metrics = window.button("split_button")->fontMetrics();
        const int character = button_metrics.horizontalAdvance(u'0');
        QVERIFY(window.button("split_button")->width() >= 35 * character);
        QVERIFY(window.button("tap_button")->width() >= 72 * character);
        QVERIFY(window.button("split_button")->height() >= 2 * button_metrics.lineSpacing());
        auto* entry = window.find<QLineEdit>("file_entry");
        QVERIFY(entry->width() >= 70 * entry->fontMetrics().horizontalAdvance(u'0'));
        auto* log = window.find<QPlainTextEdit>("log_area");
        QVERIFY(log->height() >= 18 * log->fontMetrics().lineSpacing());
    }

    void enlarging_gives_all_the_room_to_the_log_panel() {
        Window window;
        const QStringList fixed{"about_button", "browse_button", "split_button", "wav_button",
                                "tap_button"};
        QMap<QString, QSize> before;
        for (const QString& name : fixed) before[name] = window.button(name.toLatin1())->size();
        auto* entry = window.find<QLineEdit>("file_entry");
        auto* log = window.find<QPlainTextEdit>("log_area");
        const QSize entry_before = entry->size(), log_before = log->size();

        window.root->resize(1250, 1000);
        QTRY_COMPARE(window.root->size(), QSize(1250, 1000));
        QTRY_COMPARE(log->size(), log_before + QSize(400, 300));
        for (const QString& name : fixed) QCOMPARE(window.button(name.toLatin1())->size(), before[name]);
        QCOMPARE(entry->size(), entry_before);
    }

    void log_appends_lines_and_scrolls_to_the_end() {
        Window window;
        auto* log = window.find<QPlainTextEdit>("log_area");
        for (int i = 0; i < 40; ++i) window.app.log(QString("riga %1").arg(i));
        log->verticalScrollBar()->setValue(0);
        const int blocks = log->document()->blockCount();
        window.app.log("uno\ndue\ntre");
        QCOMPARE(log->document()->blockCount(), blocks + 3);
        QCOMPARE(window.log_lines().mid(40), QStringList({"uno", "due", "tre"}));
        QCOMPARE(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum());
        QVERIFY(log->verticalScrollBar()->maximum() > 0);
    }

    void log_appends_after_text_the_user_typed() {
        Window window;
        auto* log = window.find<QPlainTextEdit>("log_area");
        window.app.log("prima");
        log->moveCursor(QTextCursor::Start);
        log->insertPlainText("scritto ");
        window.app.log("dopo");
        QCOMPARE(window.log_lines(), QStringList({"scritto prima", "dopo"}));
    }

    void browse_offers_tzx_files_and_keeps_the_entry_on_cancel() {
        QTemporaryDir folder;
        const QString tape = folder.filePath("game.tzx");
        QFile(tape).open(QIODevice::WriteOnly);
        Window window;
        auto* entry = window.find<QLineEdit>("file_entry");
        entry->setText("typed/by hand.tzx");

        QStringList filters;
        auto answer_dialog = [&](bool pick) {
            QTimer::singleShot(0, [&, pick] {
                auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                QVERIFY(dialog);
                filters = dialog->nameFilters();
                if (!pick) return dialog->reject();
                dialog->setDirectory(folder.path());
                dialog->selectFile(tape);
                static_cast<QDialog*>(dialog)->accept();
            });
        };
        answer_dialog(false);
        window.button("browse_button")->click();
        QCOMPARE(filters, QStringList{"TZX files (*.tzx)"});
        QCOMPARE(window.app.selected_file(), QString("typed/by hand.tzx"));

        answer_dialog(true);
        window.button("browse_button")->click();
        QCOMPARE(window.app.selected_file(), tape);
    }

    void browse_starts_in_the_folder_of_the_entry_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("starts_there");  // else in the toolkit's default folder
        QTest::newRow("existing folder") << "%1/game.tzx" << true;
        QTest::newRow("missing folder") << "%1/missing/game.tzx" << false;
    }
    void browse_starts_in_the_folder_of_the_entry() {
        QFETCH(QString, entry);
        QFETCH(bool, starts_there);
        QTemporaryDir folder;
        const QString typed = entry.arg(folder.path());
        Window window;
        window.choose(typed);
        QString start;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            start = dialog->directory().absolutePath();
            dialog->reject();
        });
        window.button("browse_button")->click();
        QCOMPARE(start == QFileInfo(typed).absolutePath(), starts_there);
        QCOMPARE(window.app.selected_file(), typed);
    }

    // Drops on the entry and the log panel go to the window too: they take no
    // drops of their own.
    void a_dropped_tape_fills_the_entry_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<QString>("text");  // plain text the drag carries too
        QTest::addColumn<bool>("taken");
        const QUrl tape = QUrl::fromLocalFile("/data/my tape.TZX");
        QTest::newRow("tape on the window") << "" << QList<QUrl>{tape} << "" << true;
        QTest::newRow("tape on the entry") << "file_entry" << QList<QUrl>{tape} << "x" << true;
        QTest::newRow("tape on the log") << "log_area" << QList<QUrl>{tape} << "x" << true;
        for (const char* other : {"/data/a.tap", "/data/b.Pzx", "/data/c.CSW"})
            QTest::newRow(other) << "" << QList<QUrl>{QUrl::fromLocalFile(other)} << "" << true;
        QTest::newRow("other file") << "" << QList<QUrl>{QUrl::fromLocalFile("/data/a.wav")} << "" << false;
        QTest::newRow("a tape's name without its dot") << "" << QList<QUrl>{QUrl::fromLocalFile("/data/atap")} << "" << false;
        QTest::newRow("two tapes") << "" << QList<QUrl>{tape, tape} << "" << false;
        QTest::newRow("web address") << "" << QList<QUrl>{QUrl("http://example.org/a.tzx")} << "" << false;
        QTest::newRow("text on the entry") << "file_entry" << QList<QUrl>{} << "/data/b.tzx" << false;
        QTest::newRow("text on the log") << "log_area" << QList<QUrl>{} << "/data/b.tzx" << false;
    }
    void a_dropped_tape_fills_the_entry() {
        QFETCH(QString, target);
        QFETCH(QList<QUrl>, urls);
        QFETCH(QString, text);
        QFETCH(bool, taken);
        Window window;
        window.choose("before.tzx");
        QWidget* widget = target.isEmpty() ? window.root.get() : window.find<QWidget>(target.toLatin1());
        QMimeData data;
        if (!urls.isEmpty()) data.setUrls(urls);
        if (!text.isEmpty()) data.setText(text);
        const QPoint at = widget->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &enter);
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &drop);
        QCOMPARE(enter.isAccepted(), taken);
        QCOMPARE(window.app.selected_file(), taken ? urls.front().toLocalFile() : QString("before.tzx"));
        QVERIFY(window.log_lines().isEmpty());
    }

    void about_opens_one_more_dialog_per_click() {
        Window window;
        window.button("about_button")->click();
        window.button("about_button")->click();
        QList<QDialog*> dialogs = window.root->findChildren<QDialog*>();
        QCOMPARE(dialogs.size(), 2);
        for (QDialog* dialog : dialogs) {
            QVERIFY(dialog->isVisible());
            QVERIFY(!dialog->isModal());
            QCOMPARE(dialog->windowTitle(), QString("Informazioni"));
            QCOMPARE(dialog->size(), QSize(350, 200));
            QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
        }
        QStringList texts;
        for (QLabel* label : dialogs[0]->findChildren<QLabel*>()) texts.push_back(label->text());
        QCOMPARE(texts, QStringList({"Havrelin", "Autore: Brenmoor", window_texts::about_host}));

        auto* close = dialogs[0]->findChild<QPushButton*>();
        QCOMPARE(close->text(), QString("Chiudi"));
        QPointer<QDialog> closed = dialogs[0], kept = dialogs[1];
        close->click();
        QTRY_VERIFY(closed.isNull());  // deleted once closed
        QVERIFY(kept && kept->isVisible());
        QVERIFY(window.root->isVisible());
    }

    void about_link_opens_the_site_on_each_left_click() {
        UrlRecorder browser;
        QDesktopServices::setUrlHandler("http", &browser, "open");
        Window window;
        window.button("about_button")->click();
        auto* link = window.root->findChild<QLabel*>("about_link");
        QVERIFY(link);
        QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(link->font().underline());
        QCOMPARE(link->palette().color(QPalette::WindowText), QColor("blue"));
        QTest::mouseClick(link, Qt::RightButton);
        QTest::mouseClick(link, Qt::LeftButton);
        QTest::mouseClick(link, Qt::LeftButton);
        QDesktopServices::unsetUrlHandler("http");
        QCOMPARE(browser.opened,
                 QList<QUrl>({QUrl(QString("http://%1/").arg(window_texts::about_host)),
                              QUrl(QString("http://%1/").arg(window_texts::about_host))}));
    }
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
