#include "phases.h"
#include "stand_in_tools.h"

#include <QMessageBox>
#include <QMimeData>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using havrelin::list_chunks;

namespace {

const QString rule(50, u'-');
QStringList banner(char letter) {
    return {rule, QString("COMPLETATO: FASE %1 TERMINATA!").arg(letter), rule};
}

void write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// "A" for the button of phase A, and so on.
QString phase_letter(const QString& button) {
    return button == "split_button" ? "A" : button == "wav_button" ? "B" : "C";
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                  QDir::Name);
}

// A TAP file of one 5-byte data block, and one that already begins with a header.
const QByteArray headerless_tap("\x05\x00\xff\x01\x02\x03\xff", 7);
const QByteArray headed_tap = QByteArray("\x13\x00", 2) + QByteArray(19, '\0');

}  // namespace

class PhasesTest : public QObject {
    Q_OBJECT

    QTemporaryDir work;
    QString input() const { return work.filePath("tape.tzx"); }
    QString split() const { return work.filePath("tzxsplit"); }
    QString wav() const { return work.filePath("wav"); }
    QString tap() const { return work.filePath("tap"); }
    void make_chunks(const QStringList& names) {
        QDir().mkpath(split());
        for (const QString& name : names) write_file(split() + "/" + name, "ZXTape!");
    }

private slots:
    void init() {
        for (const QString& name : entries(work.path()))
            QFileInfo(work.filePath(name)).isDir() ? QDir(work.filePath(name)).removeRecursively()
                                                   : QFile::remove(work.filePath(name));
        write_file(input(), "ZXTape!");
    }

    // Working folders and chunk listing.

    void folders_lie_beside_the_input_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("split");
        QTest::newRow("absolute") << "/data/games/tape.tzx" << "/data/games/tzxsplit";
        QTest::newRow("relative") << "games/tape.tzx" << "games/tzxsplit";
        QTest::newRow("no folder part") << "tape.tzx" << "tzxsplit";
        QTest::newRow("only spaces") << "   " << "tzxsplit";
        QTest::newRow("root folder") << "/tape.tzx" << "/tzxsplit";
    }
    void folders_lie_beside_the_input() {
        QFETCH(QString, input);
        QFETCH(QString, split);
        const havrelin::WorkingFolders folders = havrelin::working_folders_for(input.toStdString());
        QCOMPARE(QString::fromStdString(folders.split), split);
        QCOMPARE(QString::fromStdString(folders.wav), split.chopped(8) + "wav");
        QCOMPARE(QString::fromStdString(folders.tap), split.chopped(8) + "tap");
    }

    void chunks_are_listed_in_plain_text_order() {
        make_chunks({"a.tzx", "B.tzx", "c.tzx", "part10.tzx", "part2.tzx", ".hidden.tzx",
                     "notes.txt", "upper.TZX", "a.b.tzx"});
        QDir(split()).mkdir("folder.tzx");
        QDir(split()).mkpath("sub");
        write_file(split() + "/sub/deep.tzx", "");
        QStringList names;
        for (const std::string& chunk : list_chunks(split().toStdString()))
            names.push_back(QFileInfo(QString::fromStdString(chunk)).fileName());
        QCOMPARE(names, QStringList({"B.tzx", "a.b.tzx", "a.tzx", "c.tzx", "part10.tzx", "part2.tzx"}));
        QCOMPARE(havrelin::chunk_name((split() + "/a.b.tzx").toStdString()), std::string("a.b"));
        QVERIFY(list_chunks(work.filePath("missing").toStdString()).empty());
    }

    // Phase A.

    void split_reports_the_banner_on_success() {
        StandInTools tools;
        tools.write("tzxsplit", R"(printf x > "$2/001-demo.tzx")");
        Window window;
        window.choose(input());
        window.button("split_button")->click();
        QCOMPARE(window.log_lines(), QStringList{">>> FASE A: AVVIO SPLITTING TZX..."} + banner('A'));
        QCOMPARE(entries(split()), QStringList{"001-demo.tzx"});
    }

    void split_reports_each_failure_data() {
        QTest::addColumn<QString>("script");  // empty: no tzxsplit on the search path
        QTest::addColumn<QString>("expected");
        QTest::newRow("exit status") << "exit 3"
            << "ERRORE FASE A: comando tzxsplit -d %1 -- %2 terminato con stato 3";
        QTest::newRow("killed") << "kill -9 $$"
            << "ERRORE FASE A: comando tzxsplit -d %1 -- %2 terminato dal segnale SIGKILL (Killed)";
        QTest::newRow("missing") << ""
            << "ERRORE FASE A: impossibile avviare tzxsplit: No such file or directory";
        QTest::newRow("usage error, reason before the hint")
            << "echo \"tzxsplit: unknown option '-x'\" >&2; "
               "echo \"Try 'tzxsplit --help' for more information.\" >&2; exit 2"
            << "ERRORE FASE A: comando tzxsplit -d %1 -- %2 terminato con stato 2: "
               "tzxsplit: unknown option '-x'";
    }
    void split_reports_each_failure() {
        QFETCH(QString, script);
        QFETCH(QString, expected);
        StandInTools tools;
        if (!script.isEmpty()) tools.write("tzxsplit", script);
        Window window;
        window.choose(input());
        window.button("split_button")->click();
        QCOMPARE(window.log_lines(), QStringList({">>> FASE A: AVVIO SPLITTING TZX...",
                                                  expected.arg(split(), input())}));
    }

    void split_passes_awkward_paths_unchanged() {
        StandInTools tools;
        tools.write("tzxsplit", "for word in \"$@\"; do printf '%s\\n' \"$word\"; done > \"$2/../arguments\"");
        const QString folder = work.filePath("it's a \"tape\" $HOME; `x`");
        QDir().mkpath(folder);
        write_file(folder + "/my tape.tzx", "ZXTape!");
        Window window;
        window.choose(folder + "/my tape.tzx");
        window.button("split_button")->click();
        QCOMPARE(QString::fromUtf8(read_file(folder + "/arguments")).split('\n'),
                 QStringList({"-d", folder + "/tzxsplit", "--", folder + "/my tape.tzx", ""}));
    }

    void a_second_split_keeps_only_its_own_chunks() {
        StandInTools tools;
        tools.write("tzxsplit", R"(printf x > "$2/$(basename "$4" .tzx)-chunk.tzx")");
        for (const char* tape : {"first.tzx", "second.tzx"}) write_file(work.filePath(tape), "ZXTape!");
        Window window;
        window.choose(work.filePath("first.tzx"));
        window.button("split_button")->click();
        window.choose(work.filePath("second.tzx"));
        window.button("split_button")->click();
        QCOMPARE(entries(split()), QStringList{"second-chunk.tzx"});
    }

    // A path that names no readable tape gets no working folders: typed with a
    // "~", pasted as an address, with a stray space, a folder or a FIFO.
    void a_path_that_is_no_tape_creates_nothing_data() {
        QTest::addColumn<QString>("path");  // relative to the work folder, the current one
        QTest::addColumn<QString>("reason");
        const QString missing = "No such file or directory";
        QTest::newRow("missing") << "missing.tzx" << missing;
        QTest::newRow("tilde") << "~/tape.tzx" << missing;
        QTest::newRow("file address") << "file://" + input() << missing;
        QTest::newRow("leading space") << " " + input() << missing;
        QTest::newRow("folder") << "dir.tzx" << "non è un file";
        QTest::newRow("fifo") << "fifo.tzx" << "non è un file";
    }
    void a_path_that_is_no_tape_creates_nothing() {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        StandInTools tools;
        tools.write("tzxsplit", R"(mkdir -p "$2"; touch "$2/../ran")");
        QDir(work.path()).mkdir("dir.tzx");
        const QByteArray fifo = QFile::encodeName(work.filePath("fifo.tzx"));
        ::unlink(fifo.constData());  // the listing that clears the folder between rows skips FIFOs
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        const QStringList before = entries(work.path());
        const QString started_in = QDir::currentPath();
        QDir::setCurrent(work.path());
        Window window;
        window.choose(path);
        window.button("split_button")->click();
        QDir::setCurrent(started_in);
        QCOMPARE(window.log_lines(),
                 QStringList{"ERRORE FASE A: impossibile leggere il nastro " + path + ": " + reason});
        QCOMPARE(entries(work.path()), before);
    }

    void phases_without_a_file_only_warn_data() {
        QTest::addColumn<QString>("button");
        QTest::newRow("A") << "split_button";
        QTest::newRow("B") << "wav_button";
        QTest::newRow("C") << "tap_button";
    }
    void phases_without_a_file_only_warn() {
        QFETCH(QString, button);
        StandInTools tools;
        tools.write("tzxsplit", "exit 0");
        Window window;
        WarningCatcher warning;
        warning.arm();
        const QString before = QDir::currentPath();
        window.button(button.toLatin1())->click();
        QCOMPARE(warning.title, QString("Attenzione"));
        QCOMPARE(warning.text, QString("Seleziona prima un file .TZX!"));
        QVERIFY(window.log_lines().isEmpty());
        for (const char* folder : {"tzxsplit", "wav", "tap"}) QVERIFY(!QDir(before).exists(folder));
    }

    void a_file_where_the_split_folder_goes_is_reported() {
        StandInTools tools;
        tools.write("tzxsplit", "exit 0");
        write_file(split(), "not a folder");
        Window window;
        window.choose(input());
        window.button("split_button")->click();
        QCOMPARE(window.log_lines(),
                 QStringList{"ERRORE FASE A: impossibile preparare la cartella " + split() +
                             ": Not a directory"});
        QCOMPARE(read_file(split()), QByteArray("not a folder"));
    }

    void a_failed_split_carries_the_tools_reason() {
        StandInTools tools;
        tools.write_talking("tzxsplit", {"tzxsplit: reading", "tzxsplit: x: not a TZX file"}, 1);
        Window window;
        window.choose(input());
        window.button("split_button")->click();
        QCOMPARE(window.log_lines(),
                 QStringList({">>> FASE A: AVVIO SPLITTING TZX...",
                              "ERRORE FASE A: comando tzxsplit -d " + split() + " -- " + input() +
                                  " terminato con stato 1: tzxsplit: x: not a TZX file"}));
    }

    void the_tools_messages_still_reach_standard_error() {
        StandInTools tools;
        tools.write_talking("tzxsplit", {"first words", "last words"}, 1);
        QTemporaryFile captured;
        QVERIFY(captured.open());
        std::fflush(stderr);
        const int saved = ::dup(2);
        ::dup2(captured.handle(), 2);
        {
            Window window;
            window.choose(input());
            window.button("split_button")->click();
        }
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        QVERIFY(read_file(captured.fileName()).contains("first words\nlast words\n"));
    }

    void a_failed_split_removes_the_chunks_it_wrote() {
        StandInTools tools;
        tools.write_talking("tzxsplit", {"tzxsplit: disk full"}, 1,
                            R"(printf x > "$2/001-a.tzx"; printf x > "$2/002-b.tzx")");
        make_chunks({});
        write_file(split() + "/notes.txt", "mine");
        Window window;
        window.choose(input());
        window.button("split_button")->click();
        QCOMPARE(window.log_lines().last(),
                 "ERRORE FASE A: rimossi i 2 file scritti dal comando; comando tzxsplit -d " +
                     split() + " -- " + input() + " terminato con stato 1: tzxsplit: disk full");
        QCOMPARE(entries(split()), QStringList{"notes.txt"});
    }

    void a_split_that_gives_no_chunk_is_an_error_data() {
        QTest::addColumn<QString>("action");
        QTest::newRow("nothing written") << "";
        QTest::newRow("no chunk among the files") << R"(printf x > "$2/readme.txt")";
    }
    void a_split_that_gives_no_chunk_is_an_error() {
        QFETCH(QString, action);
        StandInTools tools;
        tools.write_talking("tzxsplit", {"tzxsplit: x: no block makes sound"}, 0, action);
        Window window;
        window.choose(input());
        window.button("split_button")->click();
        QCOMPARE(window.log_lines(),
                 QStringList({">>> FASE A: AVVIO SPLITTING TZX...",
                              "ATTENZIONE: tzxsplit: x: no block makes sound",
                              "ERRORE FASE A: tzxsplit non ha ricavato alcun chunk dal nastro"}));
    }

    // Phases A and C clear their folder of their own kind of file only, by the
    // rule that lists chunks: the letter case counts, and a link goes as a
    // link, its target untouched.
    void phases_keep_the_users_files_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("extension");
        QTest::newRow("A") << "split_button" << "tzxsplit" << "tzx";
        QTest::newRow("C") << "tap_button" << "tap" << "tap";
    }
    void phases_keep_the_users_files() {
        QFETCH(QString, button);
        QFETCH(QString, folder);
        QFETCH(QString, extension);
        StandInTools tools;
        tools.write("tzxsplit", "exit 0");
        tools.write("tzxtap", "exit 1");
        make_chunks({"kept-by-phase-c.tzx"});
        const QString target = work.filePath(folder) + "/";
        QDir().mkpath(target + "sub");
        QDir().mkpath(target + "folder." + extension);
        const QString mixed_case = "Notes." + extension.left(1).toUpper() + extension.mid(1);
        for (const QString& name : QStringList{"old." + extension, "OLD." + extension.toUpper(),
                                    mixed_case, "notes.txt", ".hidden." + extension,
                                    "sub/deep." + extension, "../outside." + extension})
            write_file(target + name, "x");
        QFile::link(work.filePath("outside." + extension), target + "link." + extension);
        Window window;
        window.choose(input());
        window.button(button.toLatin1())->click();
        QCOMPARE(entries(target),
                 QStringList({".hidden." + extension, mixed_case, "OLD." + extension.toUpper(),
                              "folder." + extension, "notes.txt", "sub"}));
        QCOMPARE(entries(target + "sub"), QStringList{"deep." + extension});
        QCOMPARE(read_file(work.filePath("outside." + extension)), QByteArray("x"));
    }

    // Links where the working folders go.

    void a_link_in_place_of_a_working_folder_is_refused_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("link");    // the working folder made a link
        QTest::addColumn<QString>("target");  // relative to the work folder
        QTest::newRow("A, split folder to the user's games") << "split_button" << "tzxsplit" << "games";
        QTest::newRow("A, split folder to the tape's own folder") << "split_button" << "tzxsplit" << ".";
        QTest::newRow("B, WAV folder") << "wav_button" << "wav" << "games";
        QTest::newRow("B, split folder") << "wav_button" << "tzxsplit" << "games";
        QTest::newRow("C, TAP folder") << "tap_button" << "tap" << "games";
        QTest::newRow("C, TAP folder to the tape's own folder") << "tap_button" << "tap" << ".";
        QTest::newRow("C, split folder") << "tap_button" << "tzxsplit" << "games";
    }
    void a_link_in_place_of_a_working_folder_is_refused() {
        QFETCH(QString, button);
        QFETCH(QString, link);
        QFETCH(QString, target);
        StandInTools tools;
        for (const char* tool : {"tzxsplit", "tzxplay", "tzxtap"})
            tools.write(tool, QString(R"(touch "%1/ran"; printf x > "$2/001-x.tzx"; printf x > "$2")")
                                  .arg(work.path()));
        const QString games = work.filePath("games");
        QDir().mkpath(games);
        const QStringList users_files{"manic.tzx", "jet.TZX", "manic.tap", "jet.wav"};
        for (const QString& name : users_files) write_file(games + "/" + name, "mine");
        write_file(input(), "the tape");
        write_file(work.filePath("sibling.tzx"), "another tape");
        make_chunks({"a.tzx"});
        if (link == "tzxsplit") QDir(split()).removeRecursively();
        QVERIFY(QFile::link(target, work.filePath(link)));
        const QStringList tape_folder_before = entries(work.path());
        Window window;
        window.choose(input());
        window.button(button.toLatin1())->click();
        const QString letter = phase_letter(button);
        QCOMPARE(window.log_lines(),
                 QStringList{"ERRORE FASE " + letter + ": " + work.filePath(link) +
                             " è un collegamento simbolico, non una cartella: le fasi non lo seguono"});
        QVERIFY(!QFile::exists(work.filePath("ran")));
        QCOMPARE(entries(games), QStringList({"jet.TZX", "jet.wav", "manic.tap", "manic.tzx"}));
        for (const QString& name : users_files) QCOMPARE(read_file(games + "/" + name), QByteArray("mine"));
        // Only the phase's own output folder may have been made.
        for (const QString& name : tape_folder_before) QVERIFY(entries(work.path()).contains(name));
        QCOMPARE(read_file(input()), QByteArray("the tape"));
        QCOMPARE(read_file(work.filePath("sibling.tzx")), QByteArray("another tape"));
    }

    // A tool that swaps its working folder for a link while it runs: nothing
    // is removed or repaired through the link, and the phase ends there.
    void a_folder_swapped_for_a_link_during_a_phase_ends_it_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("status");
        QTest::newRow("A, tool succeeds") << "split_button" << "tzxsplit" << "tzxsplit" << 0;
        QTest::newRow("A, tool fails") << "split_button" << "tzxsplit" << "tzxsplit" << 1;
        QTest::newRow("C, tool succeeds") << "tap_button" << "tzxtap" << "tap" << 0;
        QTest::newRow("C, tool fails") << "tap_button" << "tzxtap" << "tap" << 1;
    }
    void a_folder_swapped_for_a_link_during_a_phase_ends_it() {
        QFETCH(QString, button);
        QFETCH(QString, tool);
        QFETCH(QString, folder);
        QFETCH(int, status);
        StandInTools tools;
        const QString games = work.filePath("games");
        // The tool writes a TAP without a header, into the folder that is a
        // link by then, as an attacker's tool would.
        tools.write(tool, QString(R"(mv "%1" "%1.old" && ln -s games "%1"
            printf '\005\000\377\001\002\003\377' > "%2/001-x.%3"
            exit %4)").arg(work.filePath(folder), games, folder == "tap" ? "tap" : "tzx")
                              .arg(status));
        QDir().mkpath(games);
        write_file(games + "/mine." + (folder == "tap" ? "tap" : "tzx"), "mine");
        make_chunks({"001-x.tzx"});
        Window window;
        window.choose(input());
        window.button(button.toLatin1())->click();
        QCOMPARE(window.log_lines().last(),
                 QString("ERRORE FASE ") + (folder == "tap" ? "C" : "A") + ": la cartella " + work.filePath(folder) +
                     " è stata sostituita da un collegamento simbolico durante la fase");
        QCOMPARE(read_file(games + "/mine." + (folder == "tap" ? "tap" : "tzx")), QByteArray("mine"));
        // What the tool wrote there stays as it wrote it: not removed, not repaired.
        QCOMPARE(read_file(games + "/001-x." + (folder == "tap" ? "tap" : "tzx")).size(), 7);
    }

    // The window during a phase.

    // A FIFO where the TAP should be: the repair refuses it at once and the
    // window stays live. Should the window wait on it after all, a writer
    // comes after 10 s so that the test fails instead of hanging.
    void a_fifo_left_as_the_tap_is_refused_at_once() {
        StandInTools tools;
        tools.write("tzxtap", R"(mkfifo "$2")");
        make_chunks({"one.tzx"});
        Window window;
        window.choose(input());
        const QString fifo = tap() + "/one.tap";
        std::thread rescuer([fifo] {
            for (int i = 0; i < 100; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                struct stat status {};
                if (::lstat(fifo.toLocal8Bit().constData(), &status) != 0 && i > 20) return;
            }
            const int fd = ::open(fifo.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        });
        QElapsedTimer clock;
        clock.start();
        window.button("tap_button")->click();
        const qint64 elapsed = clock.elapsed();
        rescuer.join();
        QVERIFY2(elapsed < 5000, qPrintable(QString::number(elapsed)));
        QCOMPARE(window.log_lines()[1],
                 "ERRORE FASE C: one.tap non generato: rimosso il file scritto dal comando; "
                 "intestazione non aggiunta: " + fifo + ": is a FIFO, not a regular file");
        QVERIFY(entries(tap()).isEmpty());
    }

    // A tool that is a script leaves children; closing the window ends them
    // all, the stubborn ones 2 s later.
    void closing_the_window_ends_the_tools_children_data() {
        QTest::addColumn<QString>("child");
        QTest::newRow("plain child") << "sleep 600";
        QTest::newRow("child that ignores SIGTERM") << "trap '' TERM; sleep 600";
    }
    void closing_the_window_ends_the_tools_children() {
        QFETCH(QString, child);
        StandInTools tools;
        tools.write("tzxsplit", QString(R"((%1) & echo $! > "$2/../child"; wait)").arg(child));
        Window window;
        window.choose(input());
        QTimer::singleShot(500, window.root.get(), [&] { window.root->close(); });
        window.button("split_button")->click();
        const pid_t pid = read_file(work.filePath("child")).trimmed().toInt();
        QVERIFY(pid > 0);
        QElapsedTimer clock;
        clock.start();
        // Gone, and reaped by whoever inherited it, within 3 s.
        while (::kill(pid, 0) == 0 && clock.elapsed() < 3000) QTest::qWait(50);
        QVERIFY2(::kill(pid, 0) != 0, "the tool's child is still running");
    }

    // Control characters in a name show escaped, each report on one line.
    void control_characters_show_escaped() {
        StandInTools tools;
        tools.write("tzxplay", R"(printf RIFF > "$2"; printf 'said \033[31mred\n' >&2)");
        make_chunks({"a\nb.tzx"});
        Window window;
        window.choose(input());
        window.button("wav_button")->click();
        QCOMPARE(window.log_lines(), QStringList({">>> FASE B: GENERAZIONE WAV...", "Creato: a\\nb.wav",
                                                  "ATTENZIONE: said \\x1b[31mred"}) + banner('B'));
    }

    void closing_the_window_ends_the_running_tool() {
        StandInTools tools;
        tools.write("tzxsplit", "echo $$ > \"$2/../pid\"; exec sleep 60");
        Window window;
        window.choose(input());
        QTimer::singleShot(500, window.root.get(), [&] { window.root->close(); });
        QElapsedTimer clock;
        clock.start();
        window.button("split_button")->click();
        QVERIFY(clock.elapsed() < 20000);
        const pid_t tool = read_file(work.filePath("pid")).trimmed().toInt();
        QVERIFY(tool > 0);
        QVERIFY(::kill(tool, 0) != 0);  // gone, not left running
        QVERIFY(window.log_lines().last().startsWith("ERRORE FASE A: "));
    }

    void input_during_a_phase_starts_nothing() {
        StandInTools tools;
        tools.write("tzxsplit", "sleep 1; printf x > \"$2/a.tzx\"");
        tools.write("tzxplay", "printf x > \"$2\"");
        Window window;
        window.choose(input());
        QMimeData tape;
        tape.setUrls({QUrl::fromLocalFile("/data/other.tzx")});
        QTimer::singleShot(300, window.root.get(), [&] {
            QTest::mouseClick(window.button("wav_button"), Qt::LeftButton);
            QTest::keyClick(window.find<QLineEdit>("file_entry"), Qt::Key_X);
            QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &tape, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(window.root.get(), &drop);
        });
        window.button("split_button")->click();
        QCoreApplication::processEvents();
        QCOMPARE(window.log_lines(), QStringList{">>> FASE A: AVVIO SPLITTING TZX..."} + banner('A'));
        QCOMPARE(window.app.selected_file(), input());
        QVERIFY(!QDir(wav()).exists());
    }

    void lines_show_while_the_phase_runs() {
        StandInTools tools;
        tools.write("tzxplay", R"(printf RIFF > "$2"; sleep 1)");
        make_chunks({"a.tzx", "b.tzx"});
        Window window;
        window.choose(input());
        QStringList shown;
        // Halfway through the second chunk: the first one's line is on screen.
        QTimer::singleShot(1500, window.root.get(), [&] { shown = window.log_lines(); });
        window.button("wav_button")->click();
        QCOMPARE(shown, QStringList({">>> FASE B: GENERAZIONE WAV...", "Creato: a.wav"}));
        QCOMPARE(window.log_lines().size(), 6);
    }

    void the_cursor_is_busy_while_a_phase_runs_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("split_folder_blocked");
        QTest::newRow("success") << "sleep 0.5; printf x > \"$2/a.tzx\"" << false;
        QTest::newRow("failure") << "sleep 0.5; exit 1" << false;
        QTest::newRow("folder in the way") << "exit 0" << true;
    }
    void the_cursor_is_busy_while_a_phase_runs() {
        QFETCH(QString, script);
        QFETCH(bool, split_folder_blocked);
        StandInTools tools;
        tools.write("tzxsplit", script);
        if (split_folder_blocked) write_file(split(), "not a folder");
        Window window;
        window.choose(input());
        std::optional<Qt::CursorShape> during;
        QTimer::singleShot(200, window.root.get(), [&] {
            if (QApplication::overrideCursor()) during = QApplication::overrideCursor()->shape();
        });
        window.button("split_button")->click();
        QVERIFY(!QApplication::overrideCursor());
        if (!split_folder_blocked) QCOMPARE(during, std::optional(Qt::WaitCursor));
    }

    // Phase B.

    void wav_creates_one_file_per_chunk_in_order() {
        StandInTools tools;
        tools.write("tzxplay", R"(printf RIFF > "$2")");
        make_chunks({"c.tzx", "a.tzx", "B.tzx"});
        QDir().mkpath(wav());
        write_file(wav() + "/old.wav", "old");
        Window window;
        window.choose(input());
        window.button("wav_button")->click();
        QCOMPARE(window.log_lines(), QStringList({">>> FASE B: GENERAZIONE WAV...", "Creato: B.wav",
                                                  "Creato: a.wav", "Creato: c.wav"}) + banner('B'));
        QCOMPARE(entries(wav()), QStringList({"B.wav", "a.wav", "c.wav", "old.wav"}));
    }

    void wav_reports_every_chunk_that_failed() {
        StandInTools tools;  // no tzxplay
        make_chunks({"one.tzx", "two.tzx"});
        QDir().mkpath(wav());
        write_file(wav() + "/one.wav", "from an earlier run");
        Window window;
        window.choose(input());
        window.button("wav_button")->click();
        const QString missing = "impossibile avviare tzxplay: No such file or directory";
        QCOMPARE(window.log_lines(),
                 QStringList({">>> FASE B: GENERAZIONE WAV...",
                              "ERRORE FASE B: one.wav non creato: " + missing,
                              "ERRORE FASE B: two.wav non creato: " + missing,
                              "ERRORE FASE B: 2 chunk su 2 non riusciti"}));
        QCOMPARE(read_file(wav() + "/one.wav"), QByteArray("from an earlier run"));
    }

    void wav_needs_a_written_file_and_status_zero() {
        StandInTools tools;
        tools.write("tzxplay", R"(case "$4" in
            *quiet*) exit 0 ;;
            *broken*) printf RIFF > "$2"; exit 4 ;;
            *) printf RIFF > "$2" ;;
        esac)");
        make_chunks({"broken.tzx", "good.tzx", "quiet.tzx"});
        QDir().mkpath(wav());
        write_file(wav() + "/quiet.wav", "stale");
        Window window;
        window.choose(input());
        window.button("wav_button")->click();
        const QStringList lines = window.log_lines();
        QCOMPARE(lines.size(), 5);
        QVERIFY(lines[1].startsWith("ERRORE FASE B: broken.wav non creato: rimosso il file scritto "
                                    "dal comando; comando tzxplay -o "));
        QVERIFY(lines[1].endsWith(" terminato con stato 4"));
        QCOMPARE(lines[2], QString("Creato: good.wav"));
        QCOMPARE(lines[3], QString("ERRORE FASE B: quiet.wav non creato: tzxplay non ha scritto il file"));
        QCOMPARE(lines[4], QString("ERRORE FASE B: 2 chunk su 3 non riusciti"));
    }

    void a_failed_run_removes_only_what_it_wrote_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("kept");
        QTest::newRow("untouched") << "" << true;
        QTest::newRow("rewritten") << R"(printf half > "$2")" << false;
        QTest::newRow("renamed over") << R"(printf half > "$2.new"; mv "$2.new" "$2")" << false;
    }
    void a_failed_run_removes_only_what_it_wrote() {
        QFETCH(QString, action);
        QFETCH(bool, kept);
        StandInTools tools;
        tools.write_talking("tzxplay", {"tzxplay: broken"}, 1, action);
        make_chunks({"one.tzx"});
        QDir().mkpath(wav());
        write_file(wav() + "/one.wav", "from an earlier run");
        Window window;
        window.choose(input());
        window.button("wav_button")->click();
        const QString line = window.log_lines()[1];
        QVERIFY2(line.endsWith(" terminato con stato 1: tzxplay: broken"), qPrintable(line));
        QCOMPARE(line.contains("rimosso il file scritto dal comando; "), !kept);
        QCOMPARE(QFile::exists(wav() + "/one.wav"), kept);
    }

    void messages_of_a_run_that_worked_follow_its_line_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("lines");
        const QStringList said{"ATTENZIONE: uno", "ATTENZIONE: due"};
        QTest::newRow("A") << "split_button" << "tzxsplit" << R"(printf x > "$2/a.tzx")"
                           << QStringList{">>> FASE A: AVVIO SPLITTING TZX..."} + said + banner('A');
        QTest::newRow("B") << "wav_button" << "tzxplay" << R"(printf RIFF > "$2")"
                           << QStringList{">>> FASE B: GENERAZIONE WAV...", "Creato: a.wav"} + said +
                                  QStringList{"Creato: b.wav"} + said + banner('B');
        QTest::newRow("C") << "tap_button" << "tzxtap" << R"(printf '\023\000' > "$2"; head -c 19 /dev/zero >> "$2")"
                           << QStringList{">>> FASE C: GENERAZIONE TAP + FIX HARDWARE...",
                                          "Generato: a.tap [OK]"} + said +
                                  QStringList{"Generato: b.tap [OK]"} + said + banner('C');
    }
    void messages_of_a_run_that_worked_follow_its_line() {
        QFETCH(QString, button);
        QFETCH(QString, tool);
        QFETCH(QString, action);
        QFETCH(QStringList, lines);
        StandInTools tools;
        tools.write_talking(tool, {"uno", "", "due"}, 0, action);
        make_chunks({"a.tzx", "b.tzx"});
        Window window;
        window.choose(input());
        window.button(button.toLatin1())->click();
        QCOMPARE(window.log_lines(), lines);
    }

    void at_most_twenty_messages_per_run_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("summary");  // empty: none
        QTest::newRow("20") << 20 << "";
        QTest::newRow("21") << 21 << "ATTENZIONE: ... (1 righe in più)";
        QTest::newRow("500") << 500 << "ATTENZIONE: ... (480 righe in più)";
    }
    void at_most_twenty_messages_per_run() {
        QFETCH(int, count);
        QFETCH(QString, summary);
        QStringList messages, expected{">>> FASE B: GENERAZIONE WAV...", "Creato: a.wav"};
        for (int i = 1; i <= count; ++i) {
            messages.push_back(QString("riga %1").arg(i));
            if (i <= 20) expected.push_back(QString("ATTENZIONE: riga %1").arg(i));
        }
        if (!summary.isEmpty()) expected.push_back(summary);
        StandInTools tools;
        tools.write_talking("tzxplay", messages, 0, R"(printf RIFF > "$2")");
        make_chunks({"a.tzx"});
        Window window;
        window.choose(input());
        window.button("wav_button")->click();
        QCOMPARE(window.log_lines(), expected + banner('B'));
    }

    void phases_before_split_ask_for_it_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("wav_folder");
        QTest::newRow("B") << "wav_button" << true;
        QTest::newRow("C") << "tap_button" << false;
    }
    void phases_before_split_ask_for_it() {
        QFETCH(QString, button);
        QFETCH(bool, wav_folder);
        StandInTools tools;
        Window window;
        window.choose(input());
        window.button(button.toLatin1())->click();
        QCOMPARE(window.log_lines(), QStringList{"ERRORE: Esegui la FASE A prima!"});
        QCOMPARE(QDir(wav()).exists(), wav_folder);
        QCOMPARE(QDir(tap()).exists(), !wav_folder);
    }

    // Phase C.

    void tap_converts_and_repairs_every_chunk() {
        StandInTools tools;
        tools.write("tzxtap", QString(R"(case "$4" in
            *headed*) printf '%1' > "$2" ;;
            *) printf '%2' > "$2" ;;
        esac)").arg("\\023" + QString("\\000").repeated(20), "\\005\\000\\377\\001\\002\\003\\377"));
        make_chunks({"a.b.tzx", "headed.tzx"});
        Window window;
        window.choose(input());
        window.button("tap_button")->click();
        QCOMPARE(window.log_lines(),
                 QStringList({">>> FASE C: GENERAZIONE TAP + FIX HARDWARE...",
                              "Generato: a.b.tap [HEADER FIX]", "Generato: headed.tap [OK]"}) +
                     banner('C'));
        const QByteArray repaired = read_file(tap() + "/a.b.tap");
        QCOMPARE(repaired.size(), 28);
        QCOMPARE(repaired.mid(4, 10), QByteArray("a.b       "));
        QCOMPARE(repaired.mid(21), headerless_tap);
        QCOMPARE(read_file(tap() + "/headed.tap"), headed_tap);
    }

    void tap_reports_the_chunks_that_failed() {
        StandInTools tools;
        tools.write("tzxtap", R"(case "$4" in
            *fails*) printf '\005\000' > "$2"; exit 1 ;;
            *silent*) exit 0 ;;
            *short*) printf '\001' > "$2" ;;
            *) printf '\005\000\377\001\002\003\377' > "$2" ;;
        esac)");
        make_chunks({"fails.tzx", "good.tzx", "short.tzx", "silent.tzx"});
        Window window;
        window.choose(input());
        window.button("tap_button")->click();
        const QStringList lines = window.log_lines();
        QCOMPARE(lines.size(), 6);
        QVERIFY(lines[1].startsWith("ERRORE FASE C: fails.tap non generato: rimosso il file scritto "
                                    "dal comando; comando tzxtap -o "));
        QCOMPARE(lines[2], QString("Generato: good.tap [HEADER FIX]"));
        QVERIFY2(lines[3].startsWith("ERRORE FASE C: short.tap non generato: rimosso il file scritto "
                                     "dal comando; intestazione non aggiunta: "),
                 qPrintable(lines[3]));
        QCOMPARE(lines[4], QString("ERRORE FASE C: silent.tap non generato: tzxtap non ha scritto il file"));
        QCOMPARE(lines[5], QString("ERRORE FASE C: 3 chunk su 4 non riusciti"));
        // What a failed run left is removed, not passed off as good, and so is
        // a TAP the repair could not give a header.
        QCOMPARE(entries(tap()), QStringList({"good.tap"}));
    }

    void a_second_tap_run_starts_from_an_empty_folder() {
        StandInTools tools;
        tools.write("tzxtap", "exit 2");
        make_chunks({"one.tzx"});
        QDir().mkpath(tap());
        write_file(tap() + "/one.tap", headed_tap);
        write_file(tap() + "/other.tap", headed_tap);
        Window window;
        window.choose(input());
        window.button("tap_button")->click();
        QVERIFY(entries(tap()).isEmpty());
    }
};

QTEST_MAIN(PhasesTest)
#include "phases_test.moc"
