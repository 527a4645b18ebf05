// The About dialog: the program's name, its author and a link to its site.
#pragma once

class QDialog;
class QWidget;

// The project's web site. A reserved documentation host until it has its own.
inline constexpr char about_host[] = "havrelin.example";

// A new non-modal About dialog owned by `parent`, deleted when closed.
QDialog* create_about_dialog(QWidget* parent);
