// The About dialog: the program's name, its author and a link to its site.
#pragma once

#include "window_texts.h"

class QDialog;
class QWidget;

// A new non-modal About dialog owned by `parent`, deleted when closed.
QDialog* create_about_dialog(QWidget* parent);
