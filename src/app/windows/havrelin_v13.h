// The main window on the Windows API: file selection, the three phase
// buttons and the log panel, a face over the pipeline's phases.
#pragma once

#include "working_folders.h"

#include <windows.h>

#include <optional>
#include <string>

class HavrelinV13 {
public:
    // Builds the window's controls on `root`, the program's top-level window
    // (made by create_root_window), which sends its messages to handle().
    explicit HavrelinV13(HWND root);
    ~HavrelinV13();
    HavrelinV13(const HavrelinV13&) = delete;
    HavrelinV13& operator=(const HavrelinV13&) = delete;

    // The window class of the top-level window, registered once; its
    // messages go to the HavrelinV13 made on it.
    static HWND create_root_window(HINSTANCE instance);

    // The path of the input tape (UTF-8), as picked or typed; empty when none.
    std::string selected_file() const;

    void browse_file();
    void show_about();

    // Appends `text` (UTF-8) and a line break to the log panel and paints it at once.
    void log(const std::string& text);

    // The working folders beside the selected file, or nothing after warning
    // that no file is selected.
    std::optional<havrelin::WorkingFolders> get_dirs();

    void action_split();
    void action_wav();
    void action_tap_fixed();

    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);

private:
    void create_widgets();
    void lay_out();
    // Runs one button's operation; an error that escapes it becomes a log
    // line and the window carries on.
    void run_action(void (HavrelinV13::*action)());
    // Runs a phase with input shut out and the busy cursor; a close of the
    // window meanwhile ends the running tool, and the window after the phase.
    template <class Phase> void run_phase(const Phase& phase);
    // Handles what the system asks of the windows while a tool runs, and
    // drops every input message.
    void keep_going();
    void take_dropped(HDROP drop);
    void draw_button(const DRAWITEMSTRUCT& item);

    HWND root;
    HWND about = nullptr, select_label = nullptr, file_entry = nullptr, browse = nullptr;
    HWND actions_label = nullptr, split = nullptr, wav = nullptr, tap = nullptr;
    HWND log_area = nullptr;
    HFONT ui_font = nullptr, label_font = nullptr, log_font = nullptr;
    HBRUSH log_background = nullptr;
    bool phase_running = false;
    bool close_requested = false;  // during a phase
};
