// Reading the BASIC loader and planning its loads for the turbo loader, and
// tzxplay's --turbo choices on the command line.
#include "tool_runner.h"
#include "listing.h"
#include "loader_image.h"
#include "machine_states.h"
#include "pack.h"
#include "state_loader.h"
#include "turbo.h"
#include "turbo_program.h"

#include <gtest/gtest.h>

#ifndef TZXPLAY_PATH
#error "TZXPLAY_PATH must name the built tzxplay"
#endif

namespace tape::testing {
namespace {

using turbo::LoadKind;

// The tokens of `parts` one after the other, as line `number`.
Bytes line(unsigned number, const std::vector<Bytes>& parts) {
    Bytes tokens;
    for (const Bytes& part : parts) tokens.insert(tokens.end(), part.begin(), part.end());
    return turbo::basic_line(number, tokens);
}

Bytes line10(const std::vector<Bytes>& parts) { return line(10, parts); }

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A literal whose digits say `shown` and whose hidden value is `value`.
Bytes literal(const std::string& shown, unsigned value) {
    Bytes tokens = text(shown);
    tokens.insert(tokens.end(), {0x0E, 0, 0, std::uint8_t(value), std::uint8_t(value >> 8), 0});
    return tokens;
}

const Bytes clear{0xFD}, load{0xEF, '"', '"'}, code{0xAF}, screen{0xAA}, randomize{0xF9},
    print{0xF5}, usr{0xC0}, colon{':'}, border{0xE7}, val{0xB0};

TEST(TurboBasic, ReadsClearLoadsAndStart) {
    const Bytes program = line10({clear, val, text("\"24575\""), colon, load, screen, colon, load,
                                  code, colon, Bytes{0xEF}, text("\"level1\""), code,
                                  literal("32768", 32768), text(","), literal("100", 100), colon,
                                  randomize, usr, literal("0", 24576)});
    const auto loader = turbo::read_basic_loader(program, 10);
    EXPECT_EQ(loader.clear, 24575u);
    ASSERT_EQ(loader.loads.size(), 3u);
    EXPECT_EQ(loader.loads[0].kind, LoadKind::screen);
    EXPECT_EQ(loader.loads[1].kind, LoadKind::code);
    EXPECT_FALSE(loader.loads[1].address);
    EXPECT_EQ(loader.loads[2].name, text("level1"));
    EXPECT_EQ(loader.loads[2].address, 32768u);
    EXPECT_EQ(loader.loads[2].length, 100u);
    // The hidden value is what the ROM uses, whatever the digits show.
    EXPECT_EQ(loader.start, 24576u);
    EXPECT_EQ(loader.usr_statement, randomize);
}

TEST(TurboBasic, StartsAtTheAutostartLineAndPassesOverRem) {
    Bytes program = line(5, {border, literal("0", 0)});
    const Bytes rem = line(10, {Bytes{0xEA}, text("hi:"), border});
    const Bytes run = line(20, {print, usr, val, text("\"40000\"")});
    program.insert(program.end(), rem.begin(), rem.end());
    program.insert(program.end(), run.begin(), run.end());
    const auto loader = turbo::read_basic_loader(program, 10);
    EXPECT_TRUE(loader.loads.empty());
    EXPECT_EQ(loader.start, 40000u);
    EXPECT_EQ(loader.usr_statement, print);
}

// Colours, prints and pokes before the loads are kept, in their order with
// the CLEAR, and what the BASIC does if the program returns: the rest of the
// USR's line and the lines after it (a second level loaded at ROM speed).
TEST(TurboBasic, KeepsWhatComesBeforeTheLoadsAndAfterTheStart) {
    const Bytes print_text = text("\"level 1\"");
    Bytes program = line(10, {border, literal("0", 0), colon, clear, literal("30000", 30000), colon,
                              Bytes{0xFB}, colon, print, print_text});
    const Bytes run = line(20, {load, code, colon, randomize, usr, literal("1", 32768), colon,
                                print, text("\"2\"")});
    const Bytes next = line(30, {load, code, colon, randomize, usr, literal("1", 32768)});
    for (const Bytes* l : {&run, &next}) program.insert(program.end(), l->begin(), l->end());
    const auto loader = turbo::read_basic_loader(program, 10);
    Bytes before = border;
    for (const Bytes& part : {literal("0", 0), colon, clear, literal("30000", 30000), colon,
                              Bytes{0xFB}, colon, print, print_text, colon})
        before.insert(before.end(), part.begin(), part.end());
    EXPECT_EQ(loader.before, before);
    EXPECT_EQ(loader.clear, 30000u);
    EXPECT_EQ(loader.after_usr_in_line, (Bytes{':', 0xF5, '"', '2', '"'}));
    EXPECT_EQ(loader.lines_after, next);
}

TEST(TurboBasic, RefusesWhatItCannotPlanSayingWhy) {
    const struct {
        const char* what;
        Bytes program;
        const char* reason;
    } cases[] = {
        {"a GO TO", line10({Bytes{0xEC}, literal("1", 1), colon, randomize, usr, literal("1", 30000)}),
         "does more than CLEAR, LOAD and USR: GO TO"},
        {"a BORDER after a LOAD", line10({load, code, colon, border, literal("0", 0), colon,
                                          randomize, usr, literal("1", 30000)}),
         "BORDER after a LOAD"},
        {"a second program", line10({load, colon, randomize, usr, literal("1", 30000)}),
         "loads a second program"},
        {"no USR", line10({load, code}), "starts no machine code"},
        {"an address worked out", line10({randomize, usr, text("(1+1)")}), "not a number"},
        {"LOAD DATA", line10({load, Bytes{0xE4}, text("a()")}), "LOAD \"\" followed by DATA"},
        {"VAL of spaces", line10({randomize, usr, val, text("\"  \"")}), "VAL of a string that is not a whole number"},
        {"VAL past 65535", line10({randomize, usr, val, text("\"" + std::string(400, '9') + "\"")}),
         "VAL of a string that is not a whole number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            turbo::read_basic_loader(c.program, 10);
            ADD_FAILURE() << "read";
        } catch (const turbo::NotTurboable& error) {
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
            EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos);
        }
    }
}

// Numbers as the ROM reads them: spaces in a VAL string passed over, an
// address or length of 0 meaning the header's own.
TEST(TurboBasic, ReadsNumbersAsTheRomDoes) {
    const Bytes program = line10({load, code, literal("0", 0), text(","), literal("0", 0), colon,
                                  randomize, usr, val, text("\"3 2768\"")});
    const auto loader = turbo::read_basic_loader(program, 10);
    ASSERT_EQ(loader.loads.size(), 1u);
    EXPECT_FALSE(loader.loads[0].address);
    EXPECT_FALSE(loader.loads[0].length);
    EXPECT_EQ(loader.start, 32768u);
}

// Odd bytes at a line's or the program's end stay within what they belong to.
TEST(TurboBasic, ReadsNoFurtherThanTheLineOrTheProgram) {
    // A number marker as a statement's last byte, right before the ENTER.
    Bytes program = line10({border, Bytes{0x0E}});
    const Bytes run = line(20, {randomize, usr, literal("1", 30000)});
    program.insert(program.end(), run.begin(), run.end());
    EXPECT_EQ(turbo::read_basic_loader(program, 10).before, (Bytes{0xE7, 0x0E, 0x0D, ':'}));
    // One stray byte after the USR's line, in a buffer that ends right there.
    Bytes tail = run;
    tail.push_back(0x00);
    const Bytes exact(tail.begin(), tail.end());
    EXPECT_EQ(turbo::read_basic_loader(exact, 10).lines_after, Bytes{0x00});
}

// A tape of a BASIC `program` and the given blocks after it.
Tape tape_of(const Bytes& program, const std::vector<Block>& blocks) {
    Tape tape;
    for (Block& block : rom_file(0, "loader", ByteView(program).subspan(0), 10, unsigned(program.size())))
        tape.blocks.push_back(block);
    tape.blocks.insert(tape.blocks.end(), blocks.begin(), blocks.end());
    return tape;
}

TEST(TurboPlan, PutsEachBlockWhereTheRomWouldAndTheLoaderInFreeMemory) {
    const Bytes program = line10({clear, val, text("\"24575\""), colon, load, screen, colon, load,
                                  code, colon, load, code, literal("40000", 40000), colon,
                                  randomize, usr, literal("24576", 24576)});
    std::vector<Block> blocks;
    for (auto& b : rom_file(3, "screen", Bytes(6912, 1), 16384, 32768)) blocks.push_back(b);
    for (auto& b : rom_file(3, "code", Bytes(0xE000 - 24576, 2), 24576, 32768)) blocks.push_back(b);
    for (auto& b : rom_file(3, "more", Bytes(100, 3), 30000, 32768)) blocks.push_back(b);
    const Tape tape = tape_of(program, blocks);
    const auto plan = turbo::plan_loads(tape);
    ASSERT_EQ(plan.blocks.size(), 3u);
    EXPECT_EQ(plan.blocks[0].address, 16384u);
    EXPECT_EQ(plan.blocks[1].address, 24576u);
    EXPECT_EQ(plan.blocks[2].address, 40000u);  // the LOAD's address wins over the header's
    EXPECT_EQ(plan.rest, tape.blocks.size());
    const unsigned base = turbo::loader_base(plan);
    EXPECT_EQ(base % 256, 0u);
    EXPECT_GE(base, 0xE000u);  // past the code and its checksum byte
    EXPECT_LE(base + 0x604 + turbo::loader_at_8000.size(), 0xFF58u);
}

// The listing and the counter name the blocks we make by what they are and
// whose program they carry, not by the TZX block that holds their pulses.
TEST(TurboPlan, ListsItsBlocksAsTurboLoaderAndDataOfTheProgram) {
    const Bytes program = line10({load, code, colon, randomize, usr, literal("32768", 32768)});
    const Tape tape = tape_of(program, rom_file(3, "code", Bytes(3000, 5), 32768, 32768));
    const auto kinds = [](const Tape& played) {
        std::vector<std::string> listed;
        for (const ListedBlock& block : list_blocks(played)) listed.push_back(block.kind + " " + block.name);
        return listed;
    };
    // tape_of names the program "loader".
    EXPECT_EQ(kinds(turbo::turbo_tape(tape, 44100, turbo::Speed::standard)),
              (std::vector<std::string>{"turbo speed data Program: \"loader\"",
                                        "turbo speed data \"loader\"",
                                        "turbo loader \"loader\"", "turbo data \"loader\""}));
    const auto snapshot = kinds(turbo::state_tape(sample_state(1), 44100, turbo::Speed::standard));
    ASSERT_GE(snapshot.size(), 4u);
    EXPECT_EQ(snapshot[2], "turbo loader \"snapshot\"");
    EXPECT_EQ(snapshot.back(), "turbo data \"snapshot\"");
}

// A block is sent packed when that is shorter and no other block loads over
// it, so that the loader may unpack all of them after the last one is in.
TEST(TurboPlan, PacksOnlyBlocksThatPackAndNoOtherLoadsOver) {
    const Bytes program = line10({load, code, colon, load, code, colon, load, code, colon, load,
                                  code, colon, randomize, usr, literal("30000", 30000)});
    const Bytes noise = pseudo_random(500, 5);
    std::vector<Block> blocks;
    for (const auto& [address, bytes] :
         {std::pair{30000u, Bytes(2000, 0)}, std::pair{31000u, Bytes(100, 0)},
          std::pair{40000u, Bytes(1000, 0)}, std::pair{50000u, noise}})
        for (auto& b : rom_file(3, "code", bytes, address, 32768)) blocks.push_back(b);
    const auto plan = turbo::plan_loads(tape_of(program, blocks));
    const auto sent = turbo::sent_blocks(plan);
    ASSERT_EQ(sent.size(), 4u);
    for (const std::size_t i : {0u, 1u, 3u}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i].unpack_to, 0u);
        EXPECT_EQ(sent[i].load_address, plan.blocks[i].address);
        EXPECT_EQ(sent[i].bytes, plan.blocks[i].bytes);
    }
    // The packed one loads so that it ends where the block ends.
    EXPECT_EQ(sent[2].unpack_to, 40000u);
    EXPECT_LT(sent[2].bytes.size(), 100u);
    EXPECT_EQ(sent[2].load_address + sent[2].bytes.size(), 41000u);
    const std::size_t packed_part = sent[2].unpack_end - 40000;
    const Bytes unpacked = turbo::unpack(ByteView(sent[2].bytes).first(sent[2].bytes.size() - (1000 - packed_part)),
                                         packed_part);
    EXPECT_EQ(unpacked, Bytes(packed_part, 0));
}

TEST(TurboPlan, RefusesTapesItCannotTakeSayingWhy) {
    const Bytes loads_code = line10({load, code, colon, randomize, usr, literal("1", 32768)});
    const auto code_file = rom_file(3, "code", Bytes(100, 7), 32768, 32768);
    Block headerless = code_file[1];
    Block turbo_data = code_file[1];
    turbo_data.id = id::turbo_data;
    turbo_data.bytes = {id::turbo_data, 0x78, 0x08, 0x9B, 0x02, 0xDF, 0x02, 0x57, 0x03, 0xAE,
                        0x06, 0x97, 0x0C, 8, 0xE8, 0x03, 102, 0, 0};
    turbo_data.bytes.insert(turbo_data.bytes.end(), code_file[1].bytes.begin() + 5,
                            code_file[1].bytes.end());
    const auto all_memory = rom_file(3, "big", Bytes(0xFF00 - 0x8000, 7), 0x8000, 32768);
    const struct {
        const char* what;
        Tape tape;
        const char* reason;
    } cases[] = {
        {"a headerless block", tape_of(loads_code, {headerless}), "is not a ROM header"},
        {"more loads than blocks", tape_of(loads_code, {}), "loads more blocks than the tape holds"},
        {"no loads", tape_of(line10({randomize, usr, literal("1", 32768)}), {}), "loads no blocks"},
        {"turbo data", tape_of(loads_code, {code_file[0], turbo_data}), "is a turbo speed data block"},
        {"no free memory", tape_of(loads_code, {all_memory[0], all_memory[1]}), "bytes of free memory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            turbo::turbo_tape(c.tape, 44100, turbo::Speed::standard);
            ADD_FAILURE() << "planned";
        } catch (const turbo::NotTurboable& error) {
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
        }
    }
}

// The loader reads every half-period right with room to spare at the rates
// it takes, and refuses those it cannot follow.
TEST(TurboTiming, LeavesAMarginEitherWayAtEachRate) {
    for (const unsigned rate : {32000u, 44100u, 48000u, 96000u, 192000u}) {
        SCOPED_TRACE(rate);
        const auto timing = turbo::timing_for(rate);
        EXPECT_GE(timing.margin_short, 17.0);
        EXPECT_GE(timing.margin_long, 17.0);
        EXPECT_GE(timing.bits_per_second(), 18000.0);
    }
    // Below 32000 Hz, and where the samples fall near the loader's thresholds
    // (no margin at all just above 22,372 Hz, 12 T-states at 50000 Hz).
    for (const unsigned rate : {8000u, 22050u, 22373u, 23271u, 31999u, 50000u}) {
        SCOPED_TRACE(rate);
        EXPECT_THROW(turbo::timing_for(rate), turbo::NotTurboable);
    }
}

class TurboCommand : public ScratchTest {};

// 10 LOAD "" CODE: GO TO 20
// 20 LOAD "" CODE: RANDOMIZE USR 32768
// with one CODE block: the second load waits for ever, so the capture has no
// instant to take, and the reading of the BASIC stops at the GO TO.
TEST_F(TurboCommand, RefusesOrFallsBackToRomSpeedWithOneLine) {
    Bytes program = line10({load, code, colon, Bytes{0xEC}, literal("20", 20)});
    const Bytes line20 = line(20, {load, code, colon, randomize, usr, literal("32768", 32768)});
    program.insert(program.end(), line20.begin(), line20.end());
    std::vector<Block> blocks = rom_file(3, "code", Bytes(100, 7), 32768, 32768);
    write_file_atomically(folder / "t.tzx", tzx_image(tape_of(program, blocks)));

    const ToolResult refused = run_tool(TZXPLAY_PATH, {"--turbo", "-o", "t.wav", "t.tzx"}, folder);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err,
              "tzxplay: t.tzx: no turbo: the BASIC loader's line 10: it does more than CLEAR, "
              "LOAD and USR: GO TO\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "t.wav"));

    const ToolResult fallback =
        run_tool(TZXPLAY_PATH, {"--turbo=fallback", "-o", "t.wav", "t.tzx"}, folder);
    EXPECT_EQ(fallback.exit_code, 0);
    EXPECT_NE(fallback.err.find("warning: no turbo, playing at ROM speed"), std::string::npos);
    ASSERT_EQ(run_tool(TZXPLAY_PATH, {"-o", "rom.wav", "t.tzx"}, folder).exit_code, 0);
    EXPECT_EQ(file_text(folder / "t.wav"), file_text(folder / "rom.wav"));

    // --list shows the tape the turbo loader would play, or says why there is none.
    EXPECT_EQ(run_tool(TZXPLAY_PATH, {"--list", "--turbo", "t.tzx"}, folder).exit_code, 1);
    EXPECT_EQ(run_tool(TZXPLAY_PATH, {"--list", "--turbo=fallback", "-r", "48000", "t.tzx"}, folder)
                  .exit_code, 0);

    for (const auto& wrong : std::vector<std::vector<std::string>>{
             {"--list", "--turbo", "--volume", "50", "t.tzx"},
             {"--turbo=sometimes", "-o", "x.wav", "t.tzx"},
             {"--turbo", "--turbo-speed", "warp", "-o", "x.wav", "t.tzx"},
             {"--turbo-speed", "fast", "-o", "x.wav", "t.tzx"}}) {
        EXPECT_EQ(run_tool(TZXPLAY_PATH, wrong, folder).exit_code, 2) << wrong[0];
    }
}

}  // namespace
}  // namespace tape::testing
