// Phases A, B and C from the window with the project's own tape tools on a
// tape of several parts.
#include "stand_in_tools.h"
#include "tzx_builder.h"

#include <QProcess>
#include <QStandardPaths>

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

private slots:
    void initTestCase() {
        qputenv("PATH", QByteArray(HAVRELIN_TOOLS_DIR) + ":" + saved_path);
        write_bytes(work.filePath("game.tzx").toStdString(),
                    tzx({text(0x30, "Demo"), standard(loader_header), standard(loader),
                         standard(code_header), standard(code), pause(0), standard(level)}));
    }
    void cleanupTestCase() { qputenv("PATH", saved_path); }

    void all_three_phases_work_with_the_real_tools() {
        Window window;
        window.choose(work.filePath("game.tzx"));
        window.button("split_button")->click();
        window.button("wav_button")->click();
        window.button("tap_button")->click();

        const QStringList chunks{"001-loader", "002-code", "003-headerless"};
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
                 << "Generato: 003-headerless.tap [HEADER FIX]";
        banner('C');
        QCOMPARE(window.log_lines(), expected);

        const QString tap = work.filePath("tap/");
        QCOMPARE(read_file(tap + "001-loader.tap"), tap_block(loader_header) + tap_block(loader));
        QCOMPARE(read_file(tap + "002-code.tap"), tap_block(code_header) + tap_block(code));
        const QByteArray headed = read_file(tap + "003-headerless.tap");
        QCOMPARE(headed.mid(21), tap_block(level));
        QCOMPARE(headed.mid(4, 10), QByteArray("003-header"));
        QCOMPARE(uint8_t(headed[14]), uint8_t(level.size() - 2));

        for (const QString& chunk : chunks)
            QVERIFY(read_file(work.filePath("wav/" + chunk + ".wav")).startsWith("RIFF"));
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
};

QTEST_MAIN(EndToEndTest)
#include "end_to_end_test.moc"
