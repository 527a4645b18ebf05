#include "havrelin_v13.h"

#include "about_dialog.h"
#include "phases.h"
#include "window_texts.h"

#include <QApplication>
#include <QDropEvent>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>

namespace {

QFont arial_bold_10() {
    QFont font("Arial", 10, QFont::Bold);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

QFont consolas_10() {
    QFont font("Consolas", 10);
    font.setStyleHint(QFont::Monospace);  // the desktop's monospace font where Consolas is missing
    font.setFixedPitch(true);
    return font;
}

// Text units: a character is the width of "0" in the widget's font, a line
// the font's line spacing.
int characters(const QWidget* widget, int count) {
    return count * widget->fontMetrics().horizontalAdvance(u'0');
}
int lines(const QWidget* widget, int count) { return count * widget->fontMetrics().lineSpacing(); }

// A phase button with a flat background of exactly `background`.
QPushButton* phase_button(const QString& text, const QString& background, const QString& color,
                          int width_in_characters, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setStyleSheet(QString("QPushButton { background-color: %1; color: %2;"
                                  " border: 2px outset %1; padding: 0; }"
                                  "QPushButton:pressed { border-style: inset; }")
                              .arg(background, color));
    button->setFixedSize(characters(button, width_in_characters) + 12, lines(button, 2) + 8);
    return button;
}

// For as long as a phase runs: the busy cursor over the application; mouse,
// key and drop input swallowed, so that nothing clicked or typed starts
// anything, then or afterwards; and a close of the window ends the running
// tool. Window-system events such as painting and closing still go through,
// handled while the pipeline waits for a tool (tool_wait).
class RunningPhase : public QObject {
public:
    explicit RunningPhase(QWidget* phase_window) : window(phase_window) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        qApp->installEventFilter(this);
    }
    ~RunningPhase() override {
        // Input that arrived during the phase is swallowed here, not replayed.
        QCoreApplication::processEvents();
        qApp->removeEventFilter(this);
        QApplication::restoreOverrideCursor();
    }
    havrelin::ToolWait tool_wait() {
        return {[] { QCoreApplication::processEvents(QEventLoop::AllEvents); },
                [this] { return window_closed; }};
    }

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Close:
            if (target == window) window_closed = true;
            return false;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
        case QEvent::InputMethod:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        default:
            return false;
        }
    }

private:
    QWidget* window;
    bool window_closed = false;
};

// The path of the one local tape image (.tzx, .tap, .pzx or .csw, in any
// letter case) that a drag carries; empty for any other drag.
QString dragged_tape(const QMimeData* data) {
    if (!data || data->urls().size() != 1) return {};
    const QUrl url = data->urls().front();
    if (!url.isLocalFile()) return {};
    const QString path = url.toLocalFile();
    static const QStringList tape_suffixes{"tzx", "tap", "pzx", "csw"};
    const QFileInfo file(path);
    if (!tape_suffixes.contains(file.suffix(), Qt::CaseInsensitive) || file.isDir()) return {};
    return path;
}

// Takes a tape image dropped anywhere on the window, as if picked in the file
// dialog; refuses every other drop.
class TapeDropTarget : public QObject {
public:
    TapeDropTarget(QWidget* window, QLineEdit* entry) : QObject(window), file_entry(entry) {
        window->setAcceptDrops(true);
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (dragged_tape(drag->mimeData()).isEmpty())
                drag->ignore();
            else
                drag->acceptProposedAction();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const QString tape = dragged_tape(drop->mimeData());
            if (tape.isEmpty()) {
                drop->ignore();
            } else {
                file_entry->setText(tape);
                drop->acceptProposedAction();
            }
            return true;
        }
        default:
            return false;
        }
    }

private:
    QLineEdit* file_entry;
};

}  // namespace

HavrelinV13::HavrelinV13(QWidget* window) : root(window) {
    root->setWindowTitle(window_texts::title);
    root->resize(850, 700);
    create_widgets();
}

void HavrelinV13::create_widgets() {
    auto* page = new QVBoxLayout(root);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    auto* about_row = new QHBoxLayout;
    about_row->setContentsMargins(10, 5, 10, 5);
    about_row->addStretch();
    auto* about = new QPushButton(window_texts::about_button, root);
    about->setObjectName("about_button");
    about->setStyleSheet("QPushButton { background-color: #f0f0f0; border: 2px outset #f0f0f0;"
                         " padding: 3px 8px; }"
                         "QPushButton:pressed { border-style: inset; }");
    QObject::connect(about, &QPushButton::clicked, [this] { run_action(&HavrelinV13::show_about); });
    about_row->addWidget(about);
    page->addLayout(about_row);

    auto* select_label = new QLabel(window_texts::select_label, root);
    select_label->setFont(arial_bold_10());
    select_label->setContentsMargins(0, 5, 0, 5);
    page->addWidget(select_label, 0, Qt::AlignHCenter);

    auto* file_row = new QHBoxLayout;
    file_row->setContentsMargins(20, 0, 20, 0);
    file_row->setSpacing(0);
    file_entry = new QLineEdit(root);
    file_entry->setObjectName("file_entry");
    file_entry->setFixedWidth(characters(file_entry, 70) + 8);
    file_row->addSpacing(5);
    file_row->addWidget(file_entry);
    file_row->addSpacing(5);
    auto* browse = new QPushButton(window_texts::browse_button, root);
    browse->setObjectName("browse_button");
    QObject::connect(browse, &QPushButton::clicked, [this] { run_action(&HavrelinV13::browse_file); });
    file_row->addWidget(browse);
    file_row->addStretch();
    page->addLayout(file_row);

    auto* actions_label = new QLabel(window_texts::actions_label, root);
    actions_label->setFont(arial_bold_10());
    actions_label->setContentsMargins(0, 10, 0, 10);
    page->addWidget(actions_label, 0, Qt::AlignHCenter);

    auto* buttons = new QGridLayout;
    buttons->setContentsMargins(5, 5, 5, 15);
    buttons->setHorizontalSpacing(10);
    buttons->setVerticalSpacing(20);
    auto* split = phase_button(window_texts::split_button, "#bbdefb", "black", 35, root);
    split->setObjectName("split_button");
    QObject::connect(split, &QPushButton::clicked, [this] { run_action(&HavrelinV13::action_split); });
    buttons->addWidget(split, 0, 0);
    auto* wav = phase_button(window_texts::wav_button, "#fff9c4", "black", 35, root);
    wav->setObjectName("wav_button");
    QObject::connect(wav, &QPushButton::clicked, [this] { run_action(&HavrelinV13::action_wav); });
    buttons->addWidget(wav, 0, 1);
    auto* tap = phase_button(window_texts::tap_button, "#2e7d32", "white", 72, root);
    tap->setObjectName("tap_button");
    QObject::connect(tap, &QPushButton::clicked, [this] { run_action(&HavrelinV13::action_tap_fixed); });
    buttons->addWidget(tap, 1, 0, 1, 2, Qt::AlignHCenter);
    page->addLayout(buttons);
    page->setAlignment(buttons, Qt::AlignHCenter);

    log_area = new QPlainTextEdit(root);
    log_area->setObjectName("log_area");
    log_area->setFont(consolas_10());
    log_area->setStyleSheet("QPlainTextEdit { background-color: #121212; color: #00ff00; }");
    log_area->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    log_area->setWordWrapMode(QTextOption::WrapAnywhere);
    log_area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    const int frame = 2 * log_area->frameWidth() + 2 * int(log_area->document()->documentMargin());
    log_area->setMinimumHeight(lines(log_area, 18) + frame);
    log_area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Drops on the entry or the log panel go to the window, which takes only tapes.
    file_entry->setAcceptDrops(false);
    log_area->setAcceptDrops(false);
    new TapeDropTarget(root, file_entry);

    show_timer = new QTimer(root);
    show_timer->setSingleShot(true);
    QObject::connect(show_timer, &QTimer::timeout, [this] { show_pending_lines(); });

    auto* log_box = new QVBoxLayout;
    log_box->setContentsMargins(10, 10, 10, 10);
    log_box->addWidget(log_area);
    page->addLayout(log_box, 1);
}

QString HavrelinV13::selected_file() const { return file_entry->text(); }

void HavrelinV13::browse_file() {
    // Start where the tape in the entry lies, when that folder is there.
    QString start_folder;
    if (!selected_file().isEmpty()) {
        const QString folder = QFileInfo(selected_file()).absolutePath();
        if (QFileInfo(folder).isDir()) start_folder = folder;
    }
    const QString picked =
        QFileDialog::getOpenFileName(root, QString(), start_folder, "TZX files (*.tzx)");
    if (!picked.isEmpty()) file_entry->setText(picked);
}

void HavrelinV13::show_about() { create_about_dialog(root)->show(); }

namespace {
// A phase logs a line per chunk, as fast as the tools end, and painting the
// panel takes about a millisecond: during a phase it is painted at most this
// often, which the eye cannot tell from at once.
constexpr int show_interval_ms = 40;
}  // namespace

void HavrelinV13::log(const QString& text) {
    pending_lines.push_back(text);
    if (phase_running && since_shown.isValid() && since_shown.elapsed() < show_interval_ms) {
        // Shown by the timer, which fires while the phase waits for its next tool.
        if (!show_timer->isActive())
            show_timer->start(show_interval_ms - int(since_shown.elapsed()));
        return;
    }
    show_pending_lines();
}

void HavrelinV13::show_pending_lines() {
    show_timer->stop();
    if (pending_lines.isEmpty()) return;
    QTextCursor end(log_area->document());
    end.movePosition(QTextCursor::End);
    end.insertText(pending_lines.join('\n') + "\n");
    pending_lines.clear();
    log_area->verticalScrollBar()->setValue(log_area->verticalScrollBar()->maximum());
    // The phase keeps the event loop busy: paint these lines now.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    log_area->verticalScrollBar()->setValue(log_area->verticalScrollBar()->maximum());
    since_shown.start();
}

std::optional<havrelin::WorkingFolders> HavrelinV13::get_dirs() {
    const QString input = selected_file();
    if (input.isEmpty()) {
        QMessageBox::warning(root, window_texts::warning_title, window_texts::no_file_warning);
        return std::nullopt;
    }
    return havrelin::working_folders_for(input.toStdString());
}

void HavrelinV13::run_phase(const std::function<void(const havrelin::PhaseHost&)>& phase) {
    RunningPhase running(root);
    phase_running = true;
    struct ShowAllAtTheEnd {
        HavrelinV13* window;
        ~ShowAllAtTheEnd() {
            window->phase_running = false;
            window->show_pending_lines();
        }
    } show_all_at_the_end{this};
    phase({[this](const std::string& text) { log(QString::fromStdString(text)); },
           running.tool_wait()});
}

// Each phase starts running only after get_dirs, whose warning box must
// still take its click.
void HavrelinV13::action_split() {
    const auto folders = get_dirs();
    if (!folders) return;
    const std::string input = selected_file().toStdString();
    run_phase([&](const havrelin::PhaseHost& host) { havrelin::split_phase(*folders, input, host); });
}

void HavrelinV13::action_wav() {
    const auto folders = get_dirs();
    if (!folders) return;
    run_phase([&](const havrelin::PhaseHost& host) { havrelin::wav_phase(*folders, host); });
}

void HavrelinV13::action_tap_fixed() {
    const auto folders = get_dirs();
    if (!folders) return;
    run_phase([&](const havrelin::PhaseHost& host) { havrelin::tap_phase(*folders, host); });
}

void HavrelinV13::run_action(void (HavrelinV13::*action)()) {
    try {
        (this->*action)();
    } catch (const std::exception& error) {
        log(QString("ERRORE: ") + error.what());
    } catch (...) {
        log("ERRORE: errore imprevisto");
    }
}
