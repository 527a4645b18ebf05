// tzxsplit and tzxtap run as programs: the command line, the files they
// write, and tzxtap against Debian's tapeconv on tapes made by zmakebas.
#include "split.h"
#include "tap.h"
#include "tool_runner.h"
#include "tzx_builder.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace tape::testing {
namespace {

namespace fs = std::filesystem;

const std::string tzxsplit = TZXSPLIT_PATH;
const std::string tzxtap = TZXTAP_PATH;
#ifdef TZXPLAY_PATH
const std::string tzxplay = TZXPLAY_PATH;
#else
const std::string tzxplay;  // not built here yet (on Windows, until it has audio output)
#endif

Bytes header(const std::string& name) { return standard(rom_header(0, name, 3)); }
const Bytes D = standard(data_with_checksum(0xFF, {1, 2, 3}));

using Tools = TapeFilesTest;

struct UsageCase {
    const std::string* tool;
    std::vector<std::string> arguments;
    int exit_code;
    std::string out_starts;  // what standard output begins with
};

TEST_F(Tools, CommandLine) {
    write("t.tzx", tzx({header("a"), D}));
    const UsageCase cases[] = {
        {&tzxsplit, {}, 2, ""},
        {&tzxsplit, {"-h"}, 0, "Usage: tzxsplit"},
        {&tzxsplit, {"--version"}, 0, "tzxsplit (Havrelin) "},
        {&tzxsplit, {"-x", "t.tzx"}, 2, ""},
        {&tzxsplit, {"t.tzx", "t.tzx"}, 2, ""},
        {&tzxsplit, {"t.tzx", "-d"}, 2, ""},
        {&tzxtap, {}, 2, ""},
        {&tzxtap, {"--help"}, 0, "Usage: tzxtap"},
        {&tzxtap, {"--version"}, 0, "tzxtap (Havrelin) "},
        {&tzxtap, {"t.tzx"}, 2, ""},
        {&tzxtap, {"-o", "x.tap", "--bogus", "t.tzx"}, 2, ""},
    };
    for (const UsageCase& c : cases) {
        const std::string shown = *c.tool + " " + ::testing::PrintToString(c.arguments);
        const ToolResult result = run_tool(*c.tool, c.arguments, folder);
        EXPECT_EQ(result.exit_code, c.exit_code) << shown;
        EXPECT_EQ(result.out.rfind(c.out_starts, 0), 0u) << shown << "\n" << result.out;
        if (c.exit_code == 2) {
            EXPECT_NE(result.err.find("--help' for more information"), std::string::npos) << shown;
        }
    }
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"t.tzx"});
}

// Paths with spaces, quotes and a leading dash; the chunks, read in the
// order of their sorted names, give back the input block for block.
TEST_F(Tools, SplitWritesChunksThatJoinBackIntoTheInput) {
    std::vector<Bytes> blocks{text(id::text_description, "intro")};
    for (std::size_t i = 0; i < 1000; ++i) {
        blocks.push_back(header("n" + std::to_string(9999 - i)));
        blocks.push_back(D);
    }
    const Bytes image = tzx(blocks, 13);
    // Windows allows no quote in a file name; the command line still quotes.
    const std::string input = on_windows ? "-my 'tape' {one}.tzx" : "-my \"tape\" 'one'.tzx",
                      output = "-chunks dir";
    write(input, image);
    const ToolResult result = run_tool(tzxsplit, {"-d", output, "--", input}, folder);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");

    const auto names = names_in(folder / output);
    ASSERT_EQ(names.size(), 1000u);
    EXPECT_EQ(names.front(), "0001-n9999.tzx");
    EXPECT_EQ(names.back(), "1000-n9000.tzx");
    Bytes joined;
    for (const std::string& name : names) {
        const Bytes chunk = read_file(folder / output / name);
        ASSERT_EQ(chunk[9], 13) << name;
        joined.insert(joined.end(), chunk.begin() + 10, chunk.end());
    }
    EXPECT_EQ(tzx({joined}, 13), image);
}

TEST_F(Tools, SplitKeepsHostileHeaderNamesInsideTheFolder) {
    write("t.tzx", tzx({header("../../up"), D, header("a/b\\c"), D, header("*?<>|\":"), D,
                        header(".."), D, header(std::string("\x7F\x80\x01z", 4)), D}));
    const ToolResult result = run_tool(tzxsplit, {"-d", "out", "t.tzx"}, folder);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(names_in(folder / "out"),
              (std::vector<std::string>{"001-_.._up.tzx", "002-a_b_c.tzx", "003-_______.tzx",
                                        "004-unnamed.tzx", "005-___z.tzx"}));
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"out", "t.tzx"}));
}

// "Z:new\\deeper" names a folder on drive Z: from that drive's current
// folder; neither exists yet, and both are made.
TEST_F(Tools, SplitMakesAFolderNamedFromTheDrivesCurrentFolder) {
    if (!on_windows) GTEST_SKIP() << "only Windows has drive-relative names";
    write("t.tzx", tzx({header("one"), D}));
    const std::string drive = folder.root_name().string();
    const ToolResult result = run_tool(tzxsplit, {"-d", drive + "new\\deeper", "t.tzx"}, folder);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(names_in(folder / "new" / "deeper"), std::vector<std::string>{"001-one.tzx"});
}

TEST_F(Tools, SplitOfASilentTapeWritesNothingAndSucceeds) {
    write("t.tzx", tzx({text(id::text_description, "nothing to hear"), pause(0)}));
    const ToolResult result = run_tool(tzxsplit, {"-d", "out", "t.tzx"}, folder);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "tzxsplit: t.tzx: no block makes sound; no chunk written\n");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"t.tzx"});
}

// "-o -" is standard output, as for tzxplay: the TAP goes there and no file
// named "-" is made; "./-" is a file of that name. A tape that fails writes
// nothing to standard output, and a pipe named as the output stays a pipe.
TEST_F(Tools, TapGoesToStandardOutputAndNeverOverAPipe) {
    const Bytes header_data = rom_header(0, "out", 3), code = data_with_checksum(0xFF, {7, 8, 9});
    write("t.tzx", tzx({standard(header_data), standard(code)}));
    const ToolResult result = run_tool(tzxtap, {"-o", "-", "t.tzx"}, folder);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    Bytes expected;
    for (const Bytes& data : {header_data, code}) {
        put16(expected, static_cast<unsigned>(data.size()));
        expected.insert(expected.end(), data.begin(), data.end());
    }
    EXPECT_EQ(Bytes(result.out.begin(), result.out.end()), expected);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"t.tzx"});

    EXPECT_EQ(run_tool(tzxtap, {"-o", "./-", "t.tzx"}, folder).exit_code, 0);
    EXPECT_EQ(bytes("-"), expected);

    write("bad.tzx", Bytes{'Z', 'X'});
    const ToolResult failed = run_tool(tzxtap, {"-o", "-", "bad.tzx"}, folder);
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.out, "");
}

// A device or pipe named as the output is not replaced by a file.
TEST_F(Tools, TapNeverReplacesAPipe) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows names no pipe among files";
#else
    write("t.tzx", tzx({header("a"), D}));
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    const ToolResult into_pipe = run_tool(tzxtap, {"-o", "pipe", "t.tzx"}, folder);
    EXPECT_EQ(into_pipe.exit_code, 1);
    EXPECT_EQ(into_pipe.err, "tzxtap: pipe: is a device, pipe or socket, not a file; not replacing it "
                             "(standard output is '-')\n");
    EXPECT_TRUE(fs::is_fifo(folder / "pipe"));
#endif
}

// A failed run leaves what was there before untouched.
TEST_F(Tools, FailureKeepsEarlierOutput) {
    write("bad.tzx", Bytes{'Z', 'X'});
    write("silent.tzx", tzx({pause(0), block(id::pure_tone, {1, 2, 3, 4})}));
    fs::create_directory(folder / "out");
    write("out/001-old.tzx", {1, 2, 3});
    write("old.tap", {4, 5, 6});

    EXPECT_EQ(run_tool(tzxsplit, {"-d", "out", "bad.tzx"}, folder).exit_code, 1);
    EXPECT_EQ(run_tool(tzxtap, {"-o", "old.tap", "bad.tzx"}, folder).exit_code, 1);
    const ToolResult silent = run_tool(tzxtap, {"-o", "old.tap", "silent.tzx"}, folder);
    EXPECT_EQ(silent.exit_code, 1);
    EXPECT_EQ(silent.err, "tzxtap: silent.tzx: no block that a TAP file can hold; no file written\n");

    EXPECT_EQ(names_in(folder / "out"), std::vector<std::string>{"001-old.tzx"});
    EXPECT_EQ(bytes("out/001-old.tzx"), (Bytes{1, 2, 3}));
    EXPECT_EQ(bytes("old.tap"), (Bytes{4, 5, 6}));
}

// A chunk that cannot be put in place takes back the ones before it.
TEST_F(Tools, SplitThatCannotPlaceAChunkLeavesNone) {
    write("two.tzx", tzx({standard(rom_header(0, "one", 1)), standard({0xFF, 1, 0xFE}),
                          standard(rom_header(0, "two", 1)), standard({0xFF, 2, 0xFD})}));
    fs::create_directories(folder / "out/002-two.tzx/in the way");
    EXPECT_EQ(run_tool(tzxsplit, {"-d", "out", "two.tzx"}, folder).exit_code, 1);
    EXPECT_EQ(names_in(folder / "out"), std::vector<std::string>{"002-two.tzx"});
}

// An output that is the input under another name is refused and the tape
// stays as it was: by its own name, through a hard link, through a symbolic
// link (POSIX only: Windows gives few users the right to make one).
TEST_F(Tools, NoOutputIsWrittenOverItsInput) {
    const Bytes image = tzx({header("a"), D});
    write("001-a.tzx", image);
    fs::create_hard_link(folder / "001-a.tzx", folder / "hard.tzx");
    std::vector<std::string> names{"001-a.tzx", "./001-a.tzx", "hard.tzx"};
    if (!on_windows) {
        fs::create_symlink("001-a.tzx", folder / "soft.tzx");
        names.push_back("soft.tzx");
    }
    for (const std::string& name : names) {
        for (const std::string* tool : {&tzxtap, &tzxplay}) {
            if (tool->empty()) continue;
            const ToolResult result = run_tool(*tool, {"-o", name, "001-a.tzx"}, folder);
            EXPECT_EQ(result.exit_code, 1) << *tool << " " << name;
            EXPECT_EQ(result.err, fs::path(*tool).stem().string() + ": " + name +
                                      ": is the input file 001-a.tzx; not overwriting it\n");
        }
    }
    // The chunk 001-a.tzx would be the input, through the hard link.
    const ToolResult split = run_tool(tzxsplit, {"-d", ".", "hard.tzx"}, folder);
    EXPECT_EQ(split.exit_code, 1);
    EXPECT_EQ(split.err, "tzxsplit: " + utf8_name(fs::path(".") / "001-a.tzx") +
                             ": is the input file hard.tzx; not overwriting it\n");
    EXPECT_EQ(bytes("001-a.tzx"), image);
    names.erase(names.begin() + 1);  // ./001-a.tzx
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names_in(folder), names);
}

// Names beyond ASCII in the tape's folder, its outputs and the arguments:
// Windows passes them in its UTF-16 command line and names its files in
// UTF-16, where the ANSI code page would make ??? of them. The outputs are
// the tape's, and no run, failed ones included, leaves a temporary file.
TEST_F(Tools, NamesBeyondAsciiWorkThroughout) {
    const std::string tapes = "jeux é 日本", input = tapes + "/dossé テープ.tzx";
    fs::create_directory(folder / path_from_utf8(tapes));
    const Bytes one = tzx({header("one"), D}), two = tzx({header("two"), D});
    Bytes image = one;
    image.insert(image.end(), two.begin() + 10, two.end());
    write_bytes(folder / path_from_utf8(input), image);

    const ToolResult split = run_tool(tzxsplit, {"-d", tapes + "/sortie é", input}, folder);
    EXPECT_EQ(split.exit_code, 0) << split.err;
    EXPECT_EQ(split.err, "");
    EXPECT_EQ(names_in(folder / path_from_utf8(tapes + "/sortie é")),
              (std::vector<std::string>{"001-one.tzx", "002-two.tzx"}));
    EXPECT_EQ(read_file(folder / path_from_utf8(tapes + "/sortie é/002-two.tzx")), two);

    const ToolResult tap = run_tool(tzxtap, {"-o", tapes + "/café.tap", input}, folder);
    EXPECT_EQ(tap.exit_code, 0) << tap.err;
    const ToolResult tap_out = run_tool(tzxtap, {"-o", "-", input}, folder);
    EXPECT_EQ(read_file(folder / path_from_utf8(tapes + "/café.tap")),
              Bytes(tap_out.out.begin(), tap_out.out.end()));
    EXPECT_EQ(tap_out.out.size(), 2 * (2 + 19 + 2 + 5));

    std::vector<std::string> expected{"café.tap", "dossé テープ.tzx", "sortie é"};
    if (!tzxplay.empty()) {
        const ToolResult wav = run_tool(tzxplay, {"-o", tapes + "/ça joue.wav", input}, folder);
        EXPECT_EQ(wav.exit_code, 0) << wav.err;
        const ToolResult wav_out = run_tool(tzxplay, {"-o", "-", input}, folder);
        EXPECT_EQ(wav_out.out.rfind("RIFF", 0), 0u);
        EXPECT_EQ(read_file(folder / path_from_utf8(tapes + "/ça joue.wav")),
                  Bytes(wav_out.out.begin(), wav_out.out.end()));
        expected.push_back("ça joue.wav");
    }

    // Runs that fail: a tape that is no tape, an output over the input, and
    // chunks written to temporary files of which one cannot be put in place.
    const std::string bad = tapes + "/mauvais é.tzx";
    write_bytes(folder / path_from_utf8(bad), {'Z', 'X'});
    expected.push_back("mauvais é.tzx");
    for (const std::string* tool : {&tzxtap, &tzxplay}) {
        if (tool->empty()) continue;
        const ToolResult failed = run_tool(*tool, {"-o", tapes + "/raté é.out", bad}, folder);
        EXPECT_EQ(failed.exit_code, 1);
        EXPECT_EQ(failed.err.rfind(fs::path(*tool).stem().string() + ": " + bad + ": ", 0), 0u)
            << failed.err;
        EXPECT_EQ(run_tool(*tool, {"-o", input, input}, folder).err,
                  fs::path(*tool).stem().string() + ": " + input + ": is the input file " + input +
                      "; not overwriting it\n");
    }
    fs::create_directories(folder / path_from_utf8(tapes + "/bloqué/002-two.tzx/à côté"));
    EXPECT_EQ(run_tool(tzxsplit, {"-d", tapes + "/bloqué", input}, folder).exit_code, 1);
    EXPECT_EQ(names_in(folder / path_from_utf8(tapes + "/bloqué")),
              std::vector<std::string>{"002-two.tzx"});
    expected.push_back("bloqué");

    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(folder / path_from_utf8(tapes)), expected);
    EXPECT_EQ(read_file(folder / path_from_utf8(input)), image);
}

// Data blocks TAP cannot hold are left out with a warning naming them;
// blocks without data go silently, and the data blocks away from the ROM's
// timings (the tape's own loader's) are named together in one line.
TEST_F(Tools, TapLeavesOutWhatTapCannotHold) {
    const Bytes code = data_with_checksum(0xFF, {7, 8, 9});
    write("t.tzx", tzx({
        text(id::text_description, "mixed"),                              // 1
        standard(code),                                                   // 2
        standard({}),                                                     // 3
        turbo(Bytes(70000, 0x55)),                                        // 4
        block(id::direct_recording, {79, 0, 0, 0, 8, 1, 0, 0, 0xF0}),    // 5
        long_block(id::csw_recording, {0, 0, 0x44, 0xAC, 0, 1, 0, 0, 0, 0}),  // 6
        generalised({}, 0, {}, {{0, {500}}, {0, {600}}, {0, {700}}}, 1, 2, {0x40}),  // 7
        block(id::pure_tone, {1, 2, 3, 4}),                               // 8
        pure_data({}),                                                    // 9
        pure_data(code, 5),                                               // 10
    }));
    const ToolResult result = run_tool(tzxtap, {"-o", "t.tap", "t.tzx"}, folder);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err,
              "tzxtap: t.tzx: warning: block 3 (ID 0x10, standard speed data) at offset 0x1B: "
              "left out: it holds no bytes\n"
              "tzxtap: t.tzx: warning: block 4 (ID 0x11, turbo speed data) at offset 0x20: "
              "left out: its 70000 bytes exceed the 65535 a TAP block holds\n"
              "tzxtap: t.tzx: warning: block 5 (ID 0x15, direct recording) at offset 0x111A3: "
              "left out: its recording has no TAP form\n"
              "tzxtap: t.tzx: warning: block 6 (ID 0x18, CSW recording) at offset 0x111AD: "
              "left out: its recording has no TAP form\n"
              "tzxtap: t.tzx: warning: block 7 (ID 0x19, generalised data) at offset 0x111BC: "
              "left out: its recording has no TAP form\n"
              "tzxtap: t.tzx: warning: block 9 (ID 0x14, pure data) at offset 0x111DE: "
              "left out: it holds no bytes\n"
              "tzxtap: t.tzx: warning: blocks 7-10 are read by the tape's own loader (generalised "
              "data, pulses, pure data): this TAP will not load on a real machine; use the WAV\n");
    Bytes tap_block{5, 0};
    tap_block.insert(tap_block.end(), code.begin(), code.end());
    Bytes expected = tap_block;
    expected.insert(expected.end(), tap_block.begin(), tap_block.end());
    EXPECT_EQ(bytes("t.tap"), expected);
}

// A TAP plays every block at the ROM's timings: the data blocks that only
// the tape's own loader reads keep their bytes, and one line names them with
// the pulses around them. Copies of ROM saves a few percent off, and pulses
// beside ROM data, are no loader's own.
TEST(TapOwnLoader, NamesTheBlocksOnlyTheTapesOwnLoaderReads) {
    const Bytes code = data_with_checksum(0xFF, {1, 2, 3});
    const Bytes lead = standard(rom_header(3, "game", 3));
    const Bytes rom_pilot = pure_tone(2168, 3223), rom_sync = pulse_sequence({667, 735});
    const Bytes one_bit_data = generalised({}, 0, {}, {{0, {400, 400}}, {0, {800, 800}}}, 2, 40,
                                           Bytes(code.begin(), code.end()));
    const std::string rest = ": this TAP will not load on a real machine; use the WAV";
    struct Case {
        const char* name;
        std::vector<Bytes> blocks;
        std::string line;  // empty: no line
        std::size_t tap_blocks;
    } cases[] = {
        {"ROM timings",
         {lead, turbo(code), rom_pilot, rom_sync, pure_data(code), pulse_sequence({945})}, "", 3},
        {"a recording's drift", {lead, turbo_timed(code, 2126, 3219, 630, 788, 870, 1740)}, "", 2},
        {"a pilot the ROM cannot find", {lead, turbo_timed(code, 2168, 250, 667, 735, 855, 1710)},
         "block 2 is read by the tape's own loader (turbo data)", 2},
        {"bits of its own", {lead, turbo_timed(code, 2168, 3223, 667, 735, 735, 1590)},
         "block 2 is read by the tape's own loader (turbo data)", 2},
        {"pure data after clicks", {lead, rom_pilot, pulse_sequence({667, 735, 300}), pure_data(code)},
         "blocks 2-4 are read by the tape's own loader (pulses, pure data)", 2},
        {"generalised data", {lead, one_bit_data, pure_tone(2168, 100), lead, one_bit_data},
         "blocks 2-3 and 5 are read by the tape's own loader (generalised data, pulses)", 4},
    };
    for (const Case& c : cases) {
        const TapConversion tap = tap_image(parse_tzx(tzx(c.blocks)));
        const std::vector<std::string> expected =
            c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line + rest};
        EXPECT_EQ(tap.warnings, expected) << c.name;
        EXPECT_EQ(tap.blocks, c.tap_blocks) << c.name;
    }
    // The bytes of data read by the tape's own loader are kept as stored.
    const TapConversion tap = tap_image(parse_tzx(tzx({one_bit_data})));
    EXPECT_EQ(tap.image, concat({le16_of(5), code}));
}

// The peers from Debian, as oracles and fixture makers.
class Peers : public Tools {
protected:
    void SetUp() override {
        Tools::SetUp();
        for (const char* program : {"zmakebas", "tapeconv"})
            if (!on_search_path(program)) GTEST_SKIP() << why_no_peer(program);
    }

    // A TAP file of a BASIC program saved under `name`.
    Bytes basic(const std::string& name, const std::string& listing) {
        write("program.bas", Bytes(listing.begin(), listing.end()));
        const ToolResult made =
            run_tool(*on_search_path("zmakebas"), {"-n", name, "-o", "program.tap", "program.bas"}, folder);
        EXPECT_EQ(made.exit_code, 0) << made.err;
        return bytes("program.tap");
    }

    // tapeconv's conversion of `from` into `to`, the format going by the names.
    Bytes tapeconv(const std::string& from, const std::string& to) {
        const ToolResult converted = run_tool(*on_search_path("tapeconv"), {from, to}, folder);
        EXPECT_EQ(converted.exit_code, 0) << converted.err;
        return bytes(to);
    }

    Bytes tzxtap_of(const std::string& from) {
        const ToolResult converted = run_tool(tzxtap, {"-o", "ours.tap", "--", from}, folder);
        EXPECT_EQ(converted.exit_code, 0) << converted.err;
        return bytes("ours.tap");
    }
};

// Three programs on one tape: tapeconv makes the TZX, tzxsplit cuts it into
// the three, and tzxtap gives back each program's TAP file.
TEST_F(Peers, SplitAndTapGiveBackEachProgramOfAMultiLoadTape) {
    const std::vector<std::pair<std::string, Bytes>> programs{
        {"menu", basic("menu", "10 PRINT \"MENU\"\n20 LOAD \"\"\n")},
        {"game part1", basic("game part1", "10 FOR I=1 TO 10\n20 PRINT I\n30 NEXT I\n")},
        {"END", basic("END", "10 REM the end\n")},
    };
    Bytes tape_file;
    for (const auto& [name, tap] : programs) tape_file.insert(tape_file.end(), tap.begin(), tap.end());
    write("all.tap", tape_file);
    const Bytes image = tapeconv("all.tap", "all.tzx");

    ASSERT_EQ(run_tool(tzxsplit, {"-d", "parts", "all.tzx"}, folder).exit_code, 0);
    const auto names = names_in(folder / "parts");
    EXPECT_EQ(names, (std::vector<std::string>{"001-menu.tzx", "002-game part1.tzx", "003-END.tzx"}));
    for (std::size_t i = 0; i < names.size() && i < programs.size(); ++i)
        EXPECT_EQ(tzxtap_of("parts/" + names[i]), programs[i].second) << names[i];
    EXPECT_EQ(tzxtap_of("all.tzx"), tape_file);
}

// tzxtap agrees with tapeconv byte for byte where tapeconv converts; where it
// aborts (an empty block) or writes a wrong length (more than 65535 bytes),
// tzxtap leaves the block out and agrees with tapeconv on the rest.
TEST_F(Peers, TapAgreesWithTapeconv) {
    const Bytes program = basic("hello", "10 PRINT \"HELLO\"\n20 GOTO 10\n");
    const Bytes code = data_with_checksum(0xFF, {0x3E, 0x02, 0xC9});
    const std::vector<Bytes> mixed{
        text(id::group_start, "side A"), turbo(rom_header(3, "turbo", 3)), turbo(code),
        block(id::group_end), pause(0), pure_data(code), pure_data(code, 3),
        text(id::text_description, "bye"), standard(rom_header(3, "std", 3)), standard(code)};
    write("mixed.tzx", tzx(mixed));
    tapeconv("mixed.tzx", "mixed-peer.tap");
    EXPECT_EQ(tzxtap_of("mixed.tzx"), bytes("mixed-peer.tap"));

    write("program.tap", program);
    tapeconv("program.tap", "program.tzx");
    EXPECT_EQ(tzxtap_of("program.tzx"), tapeconv("program.tzx", "program-peer.tap"));

    for (const Bytes& unheld : {standard({}), turbo(Bytes(70000, 0x55))}) {
        std::vector<Bytes> with = mixed;
        with.insert(with.begin() + 3, unheld);
        write("with.tzx", tzx(with));
        EXPECT_EQ(tzxtap_of("with.tzx"), bytes("mixed-peer.tap"));
    }
}

}  // namespace
}  // namespace tape::testing
