/*
 * Builds the main window, shows it and runs Qt's event loop.
 */
#include "havrelin_v13.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QWidget root;
    HavrelinV13 window(&root);
    root.show();
    return application.exec();
}
