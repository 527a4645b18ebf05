// The window's side of window_phases_bench.py: runs phases A, B and C of the
// real main window on one tape, as clicks on its buttons, and prints each
// phase's wall time in seconds ("A 1.234"). The tools are those on the search
// path. Exits with status 1, after printing the log, when a phase does not end
// with its banner.
//
// Usage: window_phase_timer TAPE [PHASES]   (PHASES: letters among A, B, C; default ABC)
#include "havrelin_v13.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include <cstdio>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s TAPE [PHASES]\n", argv[0]);
        return 2;
    }
    const QString phases = argc == 3 ? QString(argv[2]) : QString("ABC");
    QWidget root;
    HavrelinV13 window(&root);
    root.show();
    root.findChild<QLineEdit*>("file_entry")->setText(QString::fromLocal8Bit(argv[1]));
    auto* log = root.findChild<QPlainTextEdit*>("log_area");

    for (const QChar letter : phases) {
        const char* button = letter == u'A' ? "split_button"
                             : letter == u'B' ? "wav_button"
                             : letter == u'C' ? "tap_button"
                                              : nullptr;
        if (!button) {
            std::fprintf(stderr, "unknown phase %c\n", letter.toLatin1());
            return 2;
        }
        QElapsedTimer clock;
        clock.start();
        root.findChild<QPushButton*>(button)->click();
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        const QString banner = QString("COMPLETATO: FASE %1 TERMINATA!").arg(letter);
        const QStringList lines = log->toPlainText().trimmed().split('\n');
        if (lines.size() < 2 || lines[lines.size() - 2] != banner) {
            std::fprintf(stderr, "phase %c did not end with its banner:\n%s\n", letter.toLatin1(),
                         qPrintable(log->toPlainText()));
            return 1;
        }
        std::printf("%c %.6f\n", letter.toLatin1(), seconds);
        std::fflush(stdout);
    }
    return 0;
}
