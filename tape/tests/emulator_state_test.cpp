// A machine state put into the emulated Spectrum comes out of it as it went
// in, and the machine runs on from it: its registers as they were, and its
// interrupt mode, its IFF1 and a HALT at work; and what its code writes
// before it reads is told apart.
#include "emulator.h"
#include "machine_states.h"
#include "files.h"
#include "tool_runner.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace tape::testing {
namespace {

using turbo::MachineState;

const std::filesystem::path rom_path = SPECTRUM_ROM;

TEST(EmulatorState, ComesOutAsItWentIn) {
    MachineState halted = sample_state(12);
    halted.halted = true;
    halted.byte_at(halted.pc) = 0x76;
    halted.r = 0x80;  // R's low bits wrap as the HALT is run
    MachineState all_set = sample_state(13);
    all_set.iff1 = all_set.iff2 = true;
    all_set.im = 2;
    all_set.r |= 0x80;
    all_set.border = 7;
    MachineState in_rom = sample_state(14);
    in_rom.pc = 0x0038;
    in_rom.im = 0;
    in_rom.iff2 = !in_rom.iff1;
    for (const MachineState& state : {sample_state(11), halted, all_set, in_rom}) {
        spectrum::Machine machine(rom_path);
        machine.run(spectrum::frame_tstates);  // something of its own in the machine first
        machine.load(state);
        EXPECT_EQ(differences(machine.state(), state), "");
        EXPECT_EQ(machine.border(), state.border);
    }
}

TEST(EmulatorState, HaltedStateWithNoHaltAtItsPcIsRefused) {
    MachineState state = sample_state(15);
    state.halted = true;
    state.byte_at(state.pc) = 0x00;
    spectrum::Machine machine(rom_path);
    EXPECT_THROW(machine.load(state), std::invalid_argument);
}

// state_check.asm: the test's wanted registers at 0x8000, its dump after
// them, and its first instruction after that.
constexpr unsigned check_base = 0x8000, check_start = check_base + 50;

Bytes wanted_registers(const MachineState& state) {
    Bytes want;
    for (const unsigned pair : {state.alternate.hl, state.alternate.de, state.alternate.bc,
                                state.alternate.af, state.iy, state.ix, state.main.hl, state.main.de,
                                state.main.bc, state.main.af, state.sp})
        put_le(want, pair, 2);
    want.insert(want.end(), {state.r, state.i, std::uint8_t(state.iff2)});
    return want;
}

// The check program finds every register as the state has it, whatever the
// bit 7 of R and IFF2 are (interrupts stay off: it has a stack of its own).
TEST(EmulatorState, ProgramRunsOnWithTheRestoredRegisters) {
    const std::string text = file_text(STATE_CHECK_CODE);
    const Bytes code(text.begin(), text.end());
    ASSERT_GT(code.size(), check_start - check_base);
    for (const bool flip : {false, true}) {
        SCOPED_TRACE(flip ? "R bit 7 and IFF2 set" : "R bit 7 and IFF2 clear");
        MachineState state = sample_state(16);
        state.iff1 = false;
        state.iff2 = flip;
        state.r = std::uint8_t(flip ? state.r | 0x80 : state.r & 0x7F);
        state.pc = check_start;
        state.border = 5;
        std::copy(code.begin(), code.end(), &state.byte_at(check_base));
        const Bytes want = wanted_registers(state);
        std::copy(want.begin(), want.end(), &state.byte_at(check_base));
        spectrum::Machine machine(rom_path);
        machine.load(state);
        machine.run(spectrum::frame_tstates,
                    [&machine] { return machine.border() == 4 || machine.border() == 2; });
        const auto bytes = [](auto first, std::size_t count) {
            std::string listed;
            for (std::size_t i = 0; i < count; ++i) listed += hex(first[i], 2) + " ";
            return listed;
        };
        EXPECT_EQ(machine.border(), 4)
            << "the program found "
            << bytes(machine.memory().begin() + check_base + want.size(), want.size())
            << "for " << bytes(want.begin(), want.size());
    }
}

// A halted state with interrupts on in mode 2 wakes at the frame's interrupt
// through the vector at I * 256 + 0xFF (the bus reads 0xFF), having pushed
// the address after its HALT; mode 1, or IFF1 off, would not get there.
TEST(EmulatorState, HaltedStateWakesThroughItsInterruptVector) {
    MachineState state = sample_state(17);
    state.halted = true;
    state.iff1 = state.iff2 = true;
    state.im = 2;
    state.i = 0xA0;
    state.pc = 0x9000;
    state.sp = 0xC000;
    state.border = 1;
    state.byte_at(0x9000) = 0x76;                                // HALT
    state.byte_at(0xA0FF) = 0x00, state.byte_at(0xA100) = 0xB0;  // the vector: 0xB000
    const Bytes handler{0x3E, 0x04, 0xD3, 0xFE, 0x18, 0xFE};  // ld a,4: out (254),a: jr $
    std::copy(handler.begin(), handler.end(), &state.byte_at(0xB000));
    spectrum::Machine machine(rom_path);
    machine.load(state);
    ASSERT_TRUE(machine.run(2 * spectrum::frame_tstates, [&machine] { return machine.border() == 4; }));
    EXPECT_EQ(machine.memory()[0xBFFE], 0x01);
    EXPECT_EQ(machine.memory()[0xBFFF], 0x90);
}

// How many of the bytes from `from` up to `to` written_first() counts.
std::ptrdiff_t written_first_in(const std::vector<bool>& written, unsigned from, unsigned to) {
    return std::count(written.begin() + (from - 0x4000), written.begin() + (to - 0x4000), true);
}

// Run on, the program's code in RAM fills 100 bytes, which count as written
// first; the ROM's LDIR, called to copy 100 more, does not count (another
// ROM may not write them), nor do the bytes it reads, nor those read first.
TEST(EmulatorState, TellsWhatTheProgramsCodeWritesFirst) {
    const std::string rom = file_text(rom_path);
    const std::string ldir_ret{'\xED', '\xB0', '\xC9'};
    const std::size_t gadget = rom.find(ldir_ret);
    ASSERT_NE(gadget, std::string::npos);
    MachineState state = sample_state(7);
    state.iff1 = state.iff2 = false, state.pc = 0x8000, state.sp = 0xF000;
    state.main.hl = 0xB000, state.main.de = 0x9000, state.main.bc = 100;
    const Bytes code{0xCD, std::uint8_t(gadget), std::uint8_t(gadget >> 8),  // CALL LDIR: RET
                     0x3A, 0x00, 0xC0,                                     // LD A,(C000h)
                     0x32, 0x00, 0xC0,                                     // LD (C000h),A
                     0x21, 0x00, 0xA0, 0x11, 0x01, 0xA0,                   // LD HL,A000h: LD DE,A001h
                     0x01, 0x63, 0x00, 0x75, 0xED, 0xB0,                   // LD BC,99: LD (HL),L: LDIR
                     0x18, 0xFE};                                          // JR $
    std::copy(code.begin(), code.end(), &state.byte_at(0x8000));
    const std::vector<bool> written = spectrum::written_first(rom_path, state, 1, 1000);
    const auto first = [&](unsigned from, unsigned to) { return written_first_in(written, from, to); };
    EXPECT_EQ(first(0xA000, 0xA064), 100);
    EXPECT_EQ(first(0x4000, 0xA000) + first(0xA064, 0x10000), 2);  // the CALL's return address
}

// The screen counts only where the program draws over it soon: a third of
// it cleared at once does, one cleared three seconds on does not (the
// tail's bytes would show there till then), and RAM cleared then does.
TEST(EmulatorState, CountsTheScreenAsWrittenFirstOnlyWhereDrawnOverSoon) {
    MachineState state = sample_state(7);
    state.iff1 = state.iff2 = true, state.im = 1, state.pc = 0x8000, state.sp = 0xF000;
    const auto clear = [](unsigned from, std::uint8_t count) {
        return Bytes{0x21, std::uint8_t(from), std::uint8_t(from >> 8),              // LD HL,from
                     0x11, std::uint8_t(from + 1), std::uint8_t((from + 1) >> 8),    // LD DE,from+1
                     0x01, count, 0x00, 0x75, 0xED, 0xB0};                          // LD BC: LD (HL),L: LDIR
    };
    Bytes code;
    for (const Bytes& part : {clear(0x4000, 255),
                              Bytes{0x06, 150, 0x76, 0x10, 0xFD},  // LD B,150: wait: HALT: DJNZ wait
                              clear(0x4800, 255), clear(0xA000, 99),
                              Bytes{0x18, 0xFE}})                  // JR $
        code.insert(code.end(), part.begin(), part.end());
    std::copy(code.begin(), code.end(), &state.byte_at(0x8000));
    const std::vector<bool> written = spectrum::written_first(rom_path, state, 4, 1000);
    const auto first = [&](unsigned from, unsigned to) { return written_first_in(written, from, to); };
    EXPECT_EQ(first(0x4000, 0x4100), 256);
    EXPECT_EQ(first(0x4800, 0x4900), 0);
    EXPECT_EQ(first(0xA000, 0xA064), 100);
}

// A program that writes nothing first: where other bytes under its SP
// change what it does (it reads one back), the nearest run of bytes it
// never touched below SP counts, off the screen, so that the tail goes there
// and not over what it reads; where they change nothing, none count and the
// tail goes below SP.
TEST(EmulatorState, CountsUntouchedBytesWhereTheTailBelowSpWouldChangeTheProgram) {
    for (const auto& [read_at, below_sp] : {std::pair{0xEFF0u, true}, std::pair{0xF010u, false}}) {
        MachineState state = sample_state(7);
        state.iff1 = state.iff2 = false, state.pc = 0x8000, state.sp = 0xF000;
        const Bytes code{0x3A, std::uint8_t(read_at), std::uint8_t(read_at >> 8),  // LD A,(read_at)
                         0x18, 0xFB};                                           // JR back
        std::copy(code.begin(), code.end(), &state.byte_at(0x8000));
        const std::vector<bool> written = spectrum::written_first(rom_path, state, 1, 55);
        const auto first = [&](unsigned from, unsigned to) { return written_first_in(written, from, to); };
        SCOPED_TRACE(read_at);
        EXPECT_EQ(first(0x4000, 0x10000), below_sp ? 55 : 0);
        EXPECT_EQ(first(0xEFF0 - 55, 0xEFF0), below_sp ? 55 : 0);  // right under the byte it reads
    }
}

}  // namespace
}  // namespace tape::testing
