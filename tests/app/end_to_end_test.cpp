// Phases A, B and C from the window with the project's own tape tools on a
// tape of several parts.
#include "stand_in_tools.h"
#include "tzx_builder.h"

#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

using namespace tape::testing;

namespace {

QByteArray as_bytes(const tape::Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// A TAP block: length word, then the data as a 0x10 block holds it.
QByteArray tap_block(const tape::Bytes& data) {
    tape::Bytes block;
    put16(block, unsigned(data.size()));
    block.insert(block.end(), data.begin(), data.end());
    return as_bytes(block);
}

void write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class EndToEndTest : public QObject {
    Q_OBJECT

    QTemporaryDir work;
    QByteArray saved_path = qgetenv("PATH");

    // A BASIC loader, a block of code, a stop, then a headerless level.
    const tape::Bytes loader_header = rom_header(0, "loader", 4, 10, 4);
    const tape::Bytes loader = data_with_checksum(0xFF, {0x00, 0x0A, 0x01, 0x0D});
    const tape::Bytes code_header = rom_header(3, "code", 3, 32768, 32768);
    const tape::Bytes code = data_with_checksum(0xFF, {0xF3, 0xC9, 0x00});
    const tape::Bytes level = data_with_checksum(0xFF, {1, 2, 3, 4, 5, 6});
    // A program whose sound effect is a direct recording, which no TAP holds.
    const tape::Bytes sound_header = rom_header(3, "sound", 2, 40000, 32768);
    const tape::Bytes sound = data_with_checksum(0xFF, {0x3E, 0xC9});

private slots:
    void initTestCase() {
        qputenv("PATH", QByteArray(HAVRELIN_TOOLS_DIR) + ":" + saved_path);
        write_bytes(work.filePath("game.tzx").toStdString(),
                    tzx({text(0x30, "Demo"), standard(loader_header), standard(loader),
                         standard(code_header), standard(code), pause(0), standard(level),
                         standard(sound_header), standard(sound),
                         direct_recording(79, {0x00, 0xFF, 0x00, 0xFF})}));
        write_bytes(work.filePath("only-text.tzx").toStdString(), tzx({text(0x30, "Nothing else")}));
        write_file(work.filePath("not-a-tape.tzx"), "RIFF....WAVE");
    }
    void cleanupTestCase() { qputenv("PATH", saved_path); }

    void all_three_phases_work_with_the_real_tools() {
        Window window;
        window.choose(work.filePath("game.tzx"));
        window.button("split_button")->click();
        window.button("wav_button")->click();
        window.button("tap_button")->click();

        const QStringList chunks{"001-loader", "002-code", "003-headerless", "004-sound"};
        QStringList expected{">>> FASE A: AVVIO SPLITTING TZX..."};
        const QString rule(50, u'-');
        auto banner = [&](char letter) {
            expected << rule << QString("COMPLETATO: FASE %1 TERMINATA!").arg(letter) << rule;
        };
        banner('A');
        expected << ">>> FASE B: GENERAZIONE WAV...";
        for (const QString& chunk : chunks) expected << "Creato: " + chunk + ".wav";
        banner('B');
        expected << ">>> FASE C: GENERAZIONE TAP + FIX HARDWARE..."
                 << "Generato: 001-loader.tap [OK]" << "Generato: 002-code.tap [OK]"
                 << "Generato: 003-headerless.tap [HEADER FIX]" << "Generato: 004-sound.tap [OK]";
        // tzxtap's warning for the block it left out follows its chunk's line.
        const QString left_out_warning =
            "ATTENZIONE: tzxtap: " + work.filePath("tzxsplit/004-sound.tzx") + ": ";
        expected << left_out_warning;
        banner('C');
        QStringList lines = window.log_lines();
        const qsizetype warning_at = expected.indexOf(left_out_warning);
        QVERIFY2(lines.value(warning_at).startsWith(left_out_warning), qPrintable(lines.value(warning_at)));
        QVERIFY2(lines[warning_at].contains("warning: block 3 (ID 0x15, direct recording)"),
                 qPrintable(lines[warning_at]));
        lines[warning_at] = left_out_warning;
        QCOMPARE(lines, expected);

        const QString tap = work.filePath("tap/");
        QCOMPARE(read_file(tap + "001-loader.tap"), tap_block(loader_header) + tap_block(loader));
        QCOMPARE(read_file(tap + "002-code.tap"), tap_block(code_header) + tap_block(code));
        const QByteArray headed = read_file(tap + "003-headerless.tap");
        QCOMPARE(headed.mid(21), tap_block(level));
        QCOMPARE(headed.mid(4, 10), QByteArray("003-header"));
        QCOMPARE(uint8_t(headed[14]), uint8_t(level.size() - 2));
        QCOMPARE(read_file(tap + "004-sound.tap"), tap_block(sound_header) + tap_block(sound));

        for (const QString& chunk : chunks)
            QVERIFY(read_file(work.filePath("wav/" + chunk + ".wav")).startsWith("RIFF"));
    }

    // Phase A with a tape the tool refuses, and with one that holds no sound:
    // one error line each, no banner.
    void split_failures_carry_the_tools_reason() {
        Window window;
        window.choose(work.filePath("not-a-tape.tzx"));
        window.button("split_button")->click();
        window.choose(work.filePath("only-text.tzx"));
        window.button("split_button")->click();
        const QStringList lines = window.log_lines();
        QCOMPARE(lines.size(), 5);
        const QString refused = "ERRORE FASE A: comando tzxsplit -d " + work.filePath("tzxsplit") +
                                " -- " + work.filePath("not-a-tape.tzx") +
                                " terminato con stato 1: tzxsplit: " + work.filePath("not-a-tape.tzx") + ": ";
        QVERIFY2(lines[1].startsWith(refused), qPrintable(lines[1]));
        QVERIFY2(lines[1].endsWith("not a tape image (TZX, TAP, PZX or CSW)"), qPrintable(lines[1]));
        QCOMPARE(lines[2], QString(">>> FASE A: AVVIO SPLITTING TZX..."));
        QVERIFY2(lines[3].startsWith("ATTENZIONE: tzxsplit: " + work.filePath("only-text.tzx") + ": "),
                 qPrintable(lines[3]));
        QCOMPARE(lines[4], QString("ERRORE FASE A: tzxsplit non ha ricavato alcun chunk dal nastro"));
        QVERIFY(QDir(work.filePath("tzxsplit")).isEmpty());
    }

    // Each tool refuses to write over its input, under whatever name it is
    // given: nothing changes and it exits 1.
    void tools_refuse_their_input_as_their_output_data() {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QStringList>("arguments");  // in the work folder; the tape is game.tzx
        QTest::newRow("tzxtap, same name") << "tzxtap" << QStringList{"-o", "game.tzx", "--", "game.tzx"};
        QTest::newRow("tzxtap, symbolic link") << "tzxtap" << QStringList{"-o", "soft.tzx", "game.tzx"};
        QTest::newRow("tzxplay, same name") << "tzxplay" << QStringList{"-o", "game.tzx", "game.tzx"};
        QTest::newRow("tzxplay, hard link") << "tzxplay" << QStringList{"-o", "hard.tzx", "game.tzx"};
        QTest::newRow("tzxsplit, a chunk on its input")
            << "tzxsplit" << QStringList{"-d", "chunks", "chunks/001-loader.tzx"};
    }
    void tools_refuse_their_input_as_their_output() {
        QFETCH(QString, tool);
        QFETCH(QStringList, arguments);
        QTemporaryDir folder;
        const QByteArray tape = read_file(work.filePath("game.tzx"));
        write_file(folder.filePath("game.tzx"), tape);
        QVERIFY(QFile::link(folder.filePath("game.tzx"), folder.filePath("soft.tzx")));
        QCOMPARE(::link(QFile::encodeName(folder.filePath("game.tzx")).constData(),
                        QFile::encodeName(folder.filePath("hard.tzx")).constData()), 0);
        // A tape of one chunk, whose chunk has the name of the tape itself.
        QDir(folder.path()).mkdir("chunks");
        const QByteArray one_chunk = as_bytes(tzx({standard(loader_header), standard(loader)}));
        write_file(folder.filePath("chunks/001-loader.tzx"), one_chunk);
        QProcess process;
        process.setWorkingDirectory(folder.path());
        process.start(QString(HAVRELIN_TOOLS_DIR) + "/" + tool, arguments);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 1);
        QVERIFY2(process.readAllStandardError().contains("is the input file"), qPrintable(tool));
        QCOMPARE(read_file(folder.filePath("game.tzx")), tape);
        QCOMPARE(read_file(folder.filePath("chunks/001-loader.tzx")), one_chunk);
        QCOMPARE(QDir(folder.filePath("chunks")).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"001-loader.tzx"});
    }

    // A relative path that begins with a dash is a file to the tools, not an
    // option: all three phases run on it.
    void a_tape_named_like_an_option_runs_all_phases() {
        QTemporaryDir folder;
        write_file(folder.filePath("-x.tzx"), read_file(work.filePath("game.tzx")));
        const QString saved = QDir::currentPath();
        QVERIFY(QDir::setCurrent(folder.path()));
        Window window;
        window.choose("-x.tzx");
        window.button("split_button")->click();
        window.button("wav_button")->click();
        window.button("tap_button")->click();
        QDir::setCurrent(saved);
        const QStringList lines = window.log_lines();
        for (const char letter : {'A', 'B', 'C'})
            QVERIFY2(lines.contains(QString("COMPLETATO: FASE %1 TERMINATA!").arg(letter)),
                     qPrintable(lines.join('\n')));
        QVERIFY(QFile::exists(folder.filePath("tap/003-headerless.tap")));
        QVERIFY(QFile::exists(folder.filePath("wav/003-headerless.wav")));
    }

    // A path that holds a line break: the error is one line, and it ends with
    // the whole of the tool's reason.
    void an_error_about_a_path_with_a_line_break_is_one_line() {
        QTemporaryDir folder;
        const QString odd = folder.filePath("odd\nname");
        QVERIFY(QDir().mkpath(odd));
        write_file(odd + "/bad.tzx", "RIFF....WAVE");
        Window window;
        window.choose(odd + "/bad.tzx");
        window.button("split_button")->click();
        const QStringList lines = window.log_lines();
        QCOMPARE(lines.size(), 2);
        const QString shown = folder.filePath("odd\\nname");
        QVERIFY2(lines[1].startsWith("ERRORE FASE A: comando tzxsplit -d '" + shown + "/tzxsplit' -- '" +
                                     shown + "/bad.tzx' terminato con stato 1: tzxsplit: " + shown +
                                     "/bad.tzx: "),
                 qPrintable(lines[1]));
        QVERIFY2(lines[1].contains("not a tape image"), qPrintable(lines[1]));
    }

    // With the real tools: the tape's own folder linked in place of the split
    // folder, and a folder of the user's TAP files in place of the TAP folder.
    void linked_working_folders_lose_nothing() {
        QTemporaryDir folder;
        const QByteArray tape = read_file(work.filePath("game.tzx"));
        write_file(folder.filePath("game.tzx"), tape);
        write_file(folder.filePath("sibling.tzx"), tape);
        QDir(folder.path()).mkdir("mine");
        write_file(folder.filePath("mine/keep.tap"), "mine");
        QVERIFY(QFile::link(".", folder.filePath("tzxsplit")));
        QVERIFY(QFile::link("mine", folder.filePath("tap")));
        Window window;
        window.choose(folder.filePath("game.tzx"));
        window.button("split_button")->click();
        window.button("tap_button")->click();
        const QString refused = " è un collegamento simbolico, non una cartella: le fasi non lo seguono";
        QCOMPARE(window.log_lines(),
                 QStringList({"ERRORE FASE A: " + folder.filePath("tzxsplit") + refused,
                              "ERRORE FASE C: " + folder.filePath("tap") + refused}));
        QCOMPARE(read_file(folder.filePath("game.tzx")), tape);
        QCOMPARE(read_file(folder.filePath("sibling.tzx")), tape);
        QCOMPARE(read_file(folder.filePath("mine/keep.tap")), QByteArray("mine"));
        QCOMPARE(QDir(folder.filePath("mine")).entryList(QDir::Files), QStringList{"keep.tap"});
    }

    // The WAV files play back into the same data: Debian's audio2tape reads
    // them into a tape whose data blocks are the chunk's.
    void wav_files_load_back() {
        if (QStandardPaths::findExecutable("audio2tape").isEmpty())
            QSKIP("audio2tape (fuse-emulator-utils) is not installed");
        const QString wav = work.filePath("wav/002-code.wav");
        const QString back = work.filePath("back.tzx");
        QVERIFY(QFile::exists(wav));
        QCOMPARE(QProcess::execute("audio2tape", {wav, back}), 0);
        const tape::Tape loaded = tape::read_tzx_file(back.toStdString());
        QList<QByteArray> data;
        for (const tape::Block& block : loaded.blocks)
            if (block.id == tape::id::turbo_data || block.id == tape::id::standard_data) {
                const auto body = block.body();
                const std::size_t at = block.id == tape::id::standard_data ? 4 : 18;
                data.push_back(as_bytes(tape::Bytes(body.begin() + at, body.end())));
            }
        QCOMPARE(data, QList<QByteArray>({as_bytes(code_header), as_bytes(code)}));
    }

    // A TAP typed into the entry goes through the three phases as a TZX does,
    // in folders beside it; the TAP files of phase C joined are the input.
    void a_tap_file_runs_all_three_phases() {
        QVERIFY(QDir(work.path()).mkpath("from-tap"));
        const QString input = work.filePath("from-tap/two programs.tap");
        const QByteArray image =
            tap_block(loader_header) + tap_block(loader) + tap_block(code_header) + tap_block(code);
        write_file(input, image);
        Window window;
        window.choose(input);
        window.button("split_button")->click();
        window.button("wav_button")->click();
        window.button("tap_button")->click();
        const QStringList lines = window.log_lines();
        QVERIFY2(lines.filter("ERRORE").isEmpty() && lines.filter("ATTENZIONE").isEmpty(),
                 qPrintable(lines.join('\n')));
        QVERIFY(lines.contains("Generato: 001-loader.tap [OK]"));
        QVERIFY(QFile::exists(work.filePath("from-tap/wav/002-code.wav")));
        const QString tap = work.filePath("from-tap/tap/");
        QCOMPARE(read_file(tap + "001-loader.tap") + read_file(tap + "002-code.tap"), image);
    }
};

QTEST_MAIN(EndToEndTest)
#include "end_to_end_test.moc"
