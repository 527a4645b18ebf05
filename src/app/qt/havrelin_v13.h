// The main window on Qt: file selection, the three phase buttons and the log
// panel, a face over the pipeline's phases.
#pragma once

#include "working_folders.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QLineEdit;
class QPlainTextEdit;
class QTimer;
class QWidget;

namespace havrelin {
struct PhaseHost;
}

class HavrelinV13 {
public:
    // Builds the window's widgets on `root`, the program's top-level window.
    explicit HavrelinV13(QWidget* root);

    // The path of the input tape, as picked or typed; empty when none.
    QString selected_file() const;

    void browse_file();
    void show_about();

    // Appends `text` and a line break to the log panel and shows it at once;
    // while a phase runs, within 40 ms (see show_pending_lines).
    void log(const QString& text);

    // The working folders beside the selected file, or nothing after warning
    // that no file is selected.
    std::optional<havrelin::WorkingFolders> get_dirs();

    void action_split();
    void action_wav();
    void action_tap_fixed();

private:
    void create_widgets();
    // Runs one button's operation; an error that escapes it becomes a log
    // line and the window carries on.
    void run_action(void (HavrelinV13::*action)());
    // Runs a phase with input shut out and the busy cursor, and shows every
    // line it logged before returning.
    void run_phase(const std::function<void(const havrelin::PhaseHost&)>& phase);
    // Appends the lines logged but not yet shown and paints them.
    void show_pending_lines();

    QWidget* root;
    QLineEdit* file_entry = nullptr;  // holds selected_file
    QPlainTextEdit* log_area = nullptr;
    QStringList pending_lines;  // logged during a phase, not shown yet
    bool phase_running = false;
    QElapsedTimer since_shown;
    QTimer* show_timer = nullptr;
};
