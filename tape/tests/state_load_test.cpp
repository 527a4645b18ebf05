// A whole machine state through the turbo state loader, on an emulated 48K
// Spectrum with the OpenSE ROM: the 44.1 kHz WAV of state_tape is played
// after LOAD "", as the emulator reads it and through the model of a real
// EAR input, and the machine is compared with the state, register by
// register and byte by byte, the moment the loader jumps to the state's PC.
#include "audio_copies.h"
#include "emulator.h"
#include "files.h"
#include "machine_states.h"
#include "snapshot.h"
#include "state_loading.h"
#include "state_loader.h"
#include "tool_runner.h"
#include "wav.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include <gtest/gtest.h>

namespace tape::testing {
namespace {

const std::filesystem::path rom_path = SPECTRUM_ROM;

// state_sum_check.asm: its fields at 8000h, the flag the IM 2 handler sets,
// the buffer it fills before it reads, the HALT a halted state stands at and
// the first instruction after it.
constexpr unsigned check_base = 0x8000, check_r_at = check_base + 28, ranges_at = check_base + 29,
                   seen_at = check_base + 69, buffer_at = seen_at + 1, halt_at = buffer_at + 64,
                   begin_at = halt_at + 1;
constexpr unsigned handler_at = 0x8200;

unsigned fletcher(ByteView bytes, unsigned sum) {
    auto low = std::uint8_t(sum), high = std::uint8_t(sum >> 8);
    for (const std::uint8_t b : bytes) {
        low = std::uint8_t(low + b);
        high = std::uint8_t(high + low);
    }
    return unsigned(high) << 8 | low;
}

// `state` running state_sum_check.asm (`code`): at its HALT when halted, with
// an IM 2 vector at I * 256 + 0xFF to a handler that sets its flag, and the
// ROM's IY when IM 0 or 1 interrupts are on, so that the ROM's handler
// writes only the system variables. The program's wants are filled in.
MachineState checked(MachineState state, const Bytes& code) {
    std::copy(code.begin(), code.end(), &state.byte_at(check_base));
    state.pc = std::uint16_t(state.halted ? halt_at : begin_at);
    state.border = 1;
    if (state.iff1 && state.im != 2) state.iy = 0x5C3A;
    if (state.im == 2) {
        const unsigned vector = unsigned(state.i) << 8 | 0xFF;
        state.byte_at(vector) = std::uint8_t(handler_at), state.byte_at(vector + 1) = handler_at >> 8;
        const Bytes handler{0xF5, 0x3E, 0x01, 0x32, std::uint8_t(seen_at), seen_at >> 8,
                            0xF1, 0xFB, 0xC9};  // push af: ld a,1: ld (seen),a: pop af: ei: ret
        std::copy(handler.begin(), handler.end(), &state.byte_at(handler_at));
    }
    const unsigned sp = state.sp == 0 ? 0x10000 : state.sp;
    const unsigned code_end = check_base + unsigned(code.size());
    // The RAM but the program and the bytes under SP that its first push
    // takes, in three runs; a halted state's four, where the interrupt that
    // wakes it pushes the PC and our IM 2 handler AF.
    const unsigned pushed = state.halted ? 4 : 2;
    const std::pair program{check_base, code_end}, below_sp{sp - pushed, sp};
    const auto& [low, high] = sp < check_base ? std::pair{below_sp, program}
                                              : std::pair{program, below_sp};
    const std::pair<unsigned, unsigned> runs[] = {
        {turbo::ram_start, low.first}, {low.second, high.first}, {high.second, 0x10000}};
    unsigned sum = 0, at = ranges_at;
    for (const auto& [from, to] : runs) {
        const unsigned length = to > from ? to - from : 0;
        sum = fletcher(ByteView(state.ram).subspan(from - turbo::ram_start, length), sum);
        for (const unsigned field : {from, length}) {
            state.byte_at(at++) = std::uint8_t(field);
            state.byte_at(at++) = std::uint8_t(field >> 8);
        }
    }
    Bytes want;
    for (const unsigned pair : {state.alternate.hl, state.alternate.de, state.alternate.bc,
                                state.alternate.af, state.iy, state.ix, state.main.hl, state.main.de,
                                state.main.bc, state.main.af, state.sp})
        put_le(want, pair, 2);
    want.insert(want.end(), {std::uint8_t((state.r & 0x80) | ((state.r + 3) & 0x7F)), state.i,
                             std::uint8_t(state.iff2)});
    put_le(want, sum, 2);
    want.push_back(state.iff1 && state.im == 2);
    std::copy(want.begin(), want.end(), &state.byte_at(check_base));
    state.byte_at(check_r_at) = !state.halted;
    return state;
}

spectrum::Audio rendered(const Tape& tape, const std::filesystem::path& wav) {
    write_wav_file(tape, count_wav_samples(tape, 44100), {}, wav);
    return spectrum::Audio::read_wav(wav);
}

Bytes rom_bytes() {
    const std::string text = file_text(rom_path);
    return Bytes(text.begin(), text.end());
}

class StateLoadTest : public ScratchTest {};

// Each kind of state arrives whole: every register, R, I, IM, IFF, the
// border, a HALT at work, the AY's registers, and every RAM byte, those
// under SP too, but the tail's, which lie in the program's buffer that it
// fills before it reads; and the program it holds finds them so and paints
// the border green. So it does through an EAR input whose threshold lies far
// off the middle, after a sound card's low-pass.
TEST_F(StateLoadTest, EveryRegisterAndByteArrives) {
    const Bytes rom = rom_bytes();
    const std::string text = file_text(STATE_SUM_CHECK_CODE);
    const Bytes code(text.begin(), text.end());
    struct Case {
        const char* what;
        MachineState state;
    };
    std::vector<Case> cases;
    {
        MachineState s = sample_state(31);
        s.im = 1, s.iff1 = s.iff2 = true, s.sp = 0xF000;
        s.ay = turbo::AyState{.registers = {0x12, 0x03, 0x34, 0x05, 0x56, 0x07, 0x1F, 0x38, 0x10, 0x0F,
                                            0x0E, 0x9A, 0xBC, 0x0D, 0xFF, 0x00},
                              .selected = 7};
        cases.push_back({"IM 1, interrupts on, RAM that does not pack, an AY's registers", s});
    }
    {
        MachineState s = sample_state(32);
        game_like_ram(s, rom);
        s.im = 2, s.i = 0xB0, s.iff1 = s.iff2 = true, s.sp = 0xC000;
        cases.push_back({"IM 2, interrupts on, RAM that packs", s});
    }
    {
        MachineState s = sample_state(33);
        s.im = 0, s.iff1 = s.iff2 = false, s.sp = 0x7F00;
        s.r = 0x85;
        cases.push_back({"interrupts off, SP in contended memory", s});
    }
    {
        MachineState s = sample_state(34);
        s.im = 2, s.i = 0xC3, s.iff1 = s.iff2 = true, s.sp = 0, s.halted = true;
        cases.push_back({"halted, IM 2, SP at the top of memory", s});
    }
    {
        // A random byte, then the two bytes that came three before: a
        // stream of the shortest literals and matches, the slowest to unpack.
        MachineState s = sample_state(35);
        const Bytes noise = pseudo_random(turbo::ram_size / 3, 35);
        for (std::size_t at = 0; at + 3 <= turbo::ram_size; at += 3) {
            s.ram[at] = noise[at / 3];
            s.ram[at + 1] = 0xA5, s.ram[at + 2] = 0x5A;
        }
        s.im = 1, s.iff1 = s.iff2 = true, s.sp = 0xF000;
        cases.push_back({"RAM that packs into the shortest pieces", s});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MachineState state = checked(c.state, code);
        const turbo::WrittenFirst written =
            spectrum::written_first(rom_path, state, turbo::written_first_seconds, turbo::state_tail_size);
        const unsigned tail_at = turbo::plan_state(state, written).tail_at;
        EXPECT_GE(tail_at, buffer_at);
        EXPECT_LE(tail_at + turbo::state_tail_size, halt_at);
        const spectrum::Audio audio = rendered(
            turbo::state_tape(state, 44100, turbo::Speed::standard, turbo::snapshot_name, {}, written),
            folder / "state.wav");
        const auto check = [&](const StateLoad& load) {
            ASSERT_TRUE(load.ran);
            EXPECT_EQ(tail_in(load.got), tail_at);
            EXPECT_EQ(differences(load.got, wanted(state, load.got)), "");
            EXPECT_EQ(load.border, 4);
        };
        const StateLoad load = load_state(rom_path, audio, state, 2.0);
        check(load);
        std::printf("%s: running after %.2f s\n", c.what, load.seconds);
        for (const EarModel& ear : hard_ears) {
            SCOPED_TRACE(ear.name());
            check(load_state(rom_path, ear_edges(audio, ear), state, 2.0));
        }
    }
}

// A state halted at a HALT in the ROM goes on halted there: the tail jumps
// to it as to one in RAM.
TEST_F(StateLoadTest, StateHaltedInTheRomHaltsThereAgain) {
    const Bytes rom = rom_bytes();
    const auto halt = std::find(rom.begin() + 0x100, rom.end(), std::uint8_t(0x76));
    ASSERT_NE(halt, rom.end());
    MachineState state = sample_state(36);
    state.iff1 = state.iff2 = false, state.sp = 0xF000, state.halted = true;
    state.pc = std::uint16_t(halt - rom.begin());
    const StateLoad load = load_state(
        rom_path, rendered(turbo::state_tape(state, 44100, turbo::Speed::standard), folder / "state.wav"),
        state);
    ASSERT_TRUE(load.ran);
    EXPECT_EQ(differences(load.got, wanted(state, load.got)), "");
}

// A state taken as the Z80 took the frame's interrupt: its IM 2 routine sets
// a flag that the code at its PC reads first. Started at the frame's
// interrupt, the routine runs first and the code paints the border green;
// started at once, the code reads the flag still clear and paints it red.
// (The tail lies where the program writes first, clear of the stack.)
TEST_F(StateLoadTest, StateTakenAtAnInterruptTakesItFirstAgain) {
    constexpr unsigned code_at = 0x9000, handler = 0x9100, flag = 0x9200, tail_room = 0xA000;
    MachineState state = sample_state(57);
    state.iff1 = state.iff2 = true, state.im = 2, state.i = 0x93, state.pc = code_at, state.sp = 0xF000;
    state.byte_at(0x93FF) = std::uint8_t(handler), state.byte_at(0x9400) = handler >> 8;
    const Bytes routine{0xF5, 0x3E, 0x01, 0x32, std::uint8_t(flag), flag >> 8,  // push af: ld a,1: ld (flag),a
                        0xF1, 0xFB, 0xC9};                                      // pop af: ei: ret
    const Bytes code{0x3A, std::uint8_t(flag), flag >> 8, 0xB7,  // ld a,(flag): or a
                     0x3E, 0x04, 0x20, 0x02, 0x3E, 0x02,         // ld a,4: jr nz,+2: ld a,2
                     0xD3, 0xFE, 0x18, 0xFE};                    // out (254),a: jr $
    std::copy(routine.begin(), routine.end(), &state.byte_at(handler));
    std::copy(code.begin(), code.end(), &state.byte_at(code_at));
    state.byte_at(flag) = 0;
    turbo::WrittenFirst written_first(turbo::ram_size);
    std::fill_n(written_first.begin() + (tail_room - turbo::ram_start), turbo::state_tail_size, true);
    for (const auto& [interrupt_first, border] : {std::pair{true, 4}, std::pair{false, 2}}) {
        const Tape tape = turbo::state_tape(state, 44100, turbo::Speed::standard, turbo::snapshot_name, {},
                                            written_first, interrupt_first);
        const StateLoad load = load_state(rom_path, rendered(tape, folder / "state.wav"), state, 1);
        SCOPED_TRACE(interrupt_first);
        ASSERT_TRUE(load.ran);
        EXPECT_EQ(load.border, border);
    }
}

// With SP near the top, the loader goes below its tail, and the RAM above
// the SP is a block of its own that ends at the top of memory: packed, it
// unpacks to its last byte, where the end of its unpacking, as 16 bits, is 0.
TEST_F(StateLoadTest, PackedBlockEndingAtTheTopOfMemoryArrivesWhole) {
    MachineState state = sample_state(54);
    state.iff1 = state.iff2 = false, state.pc = 0x9000, state.sp = 0xFF00;
    std::fill(state.ram.end() - 0x100, state.ram.end(), std::uint8_t(0));
    const turbo::StatePlan plan = turbo::plan_state(state);
    ASSERT_FALSE(plan.sent.empty());
    EXPECT_LT(plan.base, plan.tail_at);
    EXPECT_EQ(plan.sent.back().unpack_to, 0xFF00u);
    EXPECT_EQ(plan.sent.back().unpack_end, 0u);
    const StateLoad load = load_state(
        rom_path, rendered(turbo::state_tape(state, 44100, turbo::Speed::standard), folder / "state.wav"),
        state);
    ASSERT_TRUE(load.ran);
    EXPECT_EQ(differences(load.got, wanted(state, load.got)), "");
}

// Text the capture lists is drawn with the machine's own ROM font, inverse
// where asked, over the state's screen: every other byte arrives as it was.
TEST_F(StateLoadTest, DrawsTextWithTheMachinesOwnRomFont) {
    const Bytes rom = rom_bytes();
    MachineState state = sample_state(54);
    state.iff1 = state.iff2 = false, state.pc = 0x9000, state.sp = 0xF000;
    std::vector<turbo::RomFontCell> cells;
    for (unsigned i = 0; i < 5; ++i) cells.push_back({1, 27 + i, std::uint8_t("Hello"[i])});
    cells.push_back({8, 0, '~', true});  // the second third of the screen
    cells.push_back({23, 31, 'a'});
    MachineState drawn = state;
    for (const turbo::RomFontCell& cell : cells)
        for (unsigned line = 0; line < 8; ++line) {
            const unsigned address = 0x4000 | (cell.row & 0x18) << 8 | (cell.row & 7) << 5 |
                                     line << 8 | cell.column;
            drawn.byte_at(address) =
                std::uint8_t(rom.at(0x3C00 + 8 * cell.code + line) ^ (cell.inverse ? 0xFF : 0));
        }
    const StateLoad load = load_state(
        rom_path,
        rendered(turbo::state_tape(state, 44100, turbo::Speed::standard, turbo::snapshot_name, cells),
                 folder / "state.wav"),
        state);
    ASSERT_TRUE(load.ran);
    EXPECT_EQ(differences(load.got, wanted(drawn, load.got)), "");

    // 160 bytes hold 32 cells of each of four rows, but not of five.
    std::vector<turbo::RomFontCell> full;
    for (unsigned row = 0; row < 5; ++row)
        for (unsigned column = 0; column < 32; ++column) full.push_back({row, column, 'x'});
    EXPECT_FALSE(turbo::rom_font_cells_fit(full));
    full.resize(4 * 32);
    EXPECT_TRUE(turbo::rom_font_cells_fit(full));
    EXPECT_THROW(turbo::state_tape(state, 44100, turbo::Speed::standard, turbo::snapshot_name,
                                   {{24, 0, 'x'}}),
                 std::invalid_argument);
}

// Every stage after the ROM's reads whole cycles: half-periods skewed far
// beyond what any cycle's length may be off (the line high 60 T-states
// longer and low as much shorter) still load, the blocks, and the tail in
// contended memory and above it.
TEST(StateTape, ReadsWholeCyclesHoweverTheirHalvesAreSkewed) {
    for (const unsigned sp : {0xF000u, 0x7000u}) {
        SCOPED_TRACE(sp);
        MachineState state = sample_state(52);
        state.iff1 = state.iff2 = false, state.pc = 0x9000, state.sp = std::uint16_t(sp);
        const Tape tape = turbo::state_tape(state, 44100, turbo::Speed::standard);
        const StateLoad load = load_state(rom_path, skewed_line(tape, 60), state);
        ASSERT_TRUE(load.ran);
        EXPECT_EQ(differences(load.got, wanted(state, load.got)), "");
    }
}

// At other rates the tail's bits are other numbers of samples; a tail in
// contended memory and one above it load at each.
TEST_F(StateLoadTest, LoadsFromAudioWrittenAtOtherRates) {
    for (const unsigned rate : {32000u, 48000u, 96000u})
        for (const unsigned sp : {0xF000u, 0x7000u}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, SP " + std::to_string(sp));
            MachineState state = sample_state(53);
            state.iff1 = state.iff2 = false, state.pc = 0x9000, state.sp = std::uint16_t(sp);
            const Tape tape = turbo::state_tape(state, rate, turbo::Speed::standard);
            const auto wav = folder / "state.wav";
            write_wav_file(tape, count_wav_samples(tape, rate), {.rate = rate}, wav);
            const StateLoad load = load_state(rom_path, spectrum::Audio::read_wav(wav), state);
            ASSERT_TRUE(load.ran);
            EXPECT_EQ(differences(load.got, wanted(state, load.got)), "");
        }
}

// tzxplay --turbo plays a snapshot as the state loader's tape, and the state
// arrives whole from its WAV; without --turbo it says in one line to add it.
TEST_F(StateLoadTest, TzxplayPlaysASnapshotOnlyWithTurbo) {
    MachineState state = sample_state(61);
    state.iff1 = state.iff2 = true, state.im = 1, state.sp = 0xE000, state.pc = 0x9000;
    const auto snapshot = folder / "game.z80";
    write_file_atomically(snapshot, turbo::write_z80(state));
    const auto wav = folder / "game.wav";
    const ToolResult played =
        run_tool(TZXPLAY_PATH, {"--turbo", "-o", wav.string(), snapshot.string()}, folder);
    ASSERT_EQ(played.exit_code, 0) << played.err;
    const StateLoad load = load_state(rom_path, spectrum::Audio::read_wav(wav), state);
    ASSERT_TRUE(load.ran);
    EXPECT_EQ(differences(load.got, wanted(state, load.got)), "");

    const ToolResult refused = run_tool(TZXPLAY_PATH, {"-o", wav.string(), snapshot.string()}, folder);
    EXPECT_NE(refused.exit_code, 0);
    EXPECT_EQ(refused.err, "tzxplay: " + snapshot.string() +
                               ": a snapshot plays only through the turbo loader: add --turbo\n");
}

// The tail takes the top of a run of bytes the program writes first that
// holds it: one above 8000h before one below, of those the nearest below
// SP; never a run too short or one holding the PC; else it ends at SP.
TEST(StateTape, TailGoesWhereTheProgramWritesFirst) {
    const struct {
        const char* what;
        std::vector<std::pair<unsigned, unsigned>> runs;  // from, length
        unsigned pc, tail_at;
    } cases[] = {
        {"none", {}, 0x9000, 0xF000 - turbo::state_tail_size},
        {"one byte too short", {{0xA000, turbo::state_tail_size - 1}}, 0x9000,
         0xF000 - turbo::state_tail_size},
        {"just long enough, at the top of memory", {{0x10000 - turbo::state_tail_size, turbo::state_tail_size}},
         0x9000, 0x10000 - turbo::state_tail_size},
        {"uncontended first", {{0x6000, 100}, {0xA000, 100}}, 0x9000, 0xA064 - turbo::state_tail_size},
        {"the nearest below SP", {{0xA000, 100}, {0xE000, 100}, {0xF100, 100}}, 0x9000,
         0xE064 - turbo::state_tail_size},
        {"not over the PC", {{0xA000, 100}, {0xE000, 100}}, 0xE050, 0xA064 - turbo::state_tail_size},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MachineState state = sample_state(55);
        state.iff1 = state.iff2 = false, state.pc = std::uint16_t(c.pc), state.sp = 0xF000;
        turbo::WrittenFirst written(turbo::ram_size);
        for (const auto& [from, length] : c.runs)
            std::fill_n(written.begin() + std::ptrdiff_t(from - turbo::ram_start), length, true);
        const turbo::StatePlan plan = turbo::plan_state(state, written);
        EXPECT_EQ(plan.tail_at, c.tail_at);
        EXPECT_TRUE(plan.base + plan.footprint <= plan.tail_at ||
                    plan.tail_at + turbo::state_tail_size <= plan.base);
    }
}

// A state the loader cannot put back is refused, saying why in one line.
TEST(StateTape, RefusesWhatItCannotPutBack) {
    const struct {
        const char* what;
        void (*change)(MachineState&);
        const char* message;
    } cases[] = {
        {"IFF1 without IFF2", [](MachineState& s) { s.iff1 = true, s.iff2 = false; },
         "the state's IFF1 and IFF2 differ, which the loader cannot put back"},
        {"IFF2 without IFF1", [](MachineState& s) { s.iff1 = false, s.iff2 = true; },
         "the state's IFF1 and IFF2 differ, which the loader cannot put back"},
        {"IM 3", [](MachineState& s) { s.im = 3; }, "the state's interrupt mode is not 0, 1 or 2"},
        {"halted with no HALT", [](MachineState& s) { s.halted = true, s.byte_at(s.pc) = 0; },
         "the state is halted with no HALT at its PC"},

        {"SP too low", [](MachineState& s) { s.sp = 0x4020; },
         "the state's SP, 4020h, leaves no 56 bytes of RAM below it for the loader's tail"},
        {"SP in the ROM", [](MachineState& s) { s.sp = 0x1234; },
         "the state's SP, 1234h, leaves no 56 bytes of RAM below it for the loader's tail"},
        {"PC just below SP", [](MachineState& s) { s.pc = 0xEFF0; },
         "the state's PC, EFF0h, lies in the 56 bytes below its SP that the loader's tail takes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MachineState state = sample_state(51);
        state.iff1 = state.iff2 = false, state.im = 1, state.pc = 0x9000, state.sp = 0xF000;
        c.change(state);
        try {
            turbo::state_tape(state, 44100, turbo::Speed::standard);
            ADD_FAILURE() << "not refused";
        } catch (const turbo::NotTurboable& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

// A whole 48K of RAM that does not pack, and one that packs as a game's does,
// load from the WAV and from each copy of it, every byte right, and through
// the EAR model from the WAV written at 44.1 and at 48 kHz; the seconds to
// the state running are printed (bench/turbo_bench.py gathers them).
TEST_F(StateLoadTest, Whole48KLoadsFromEachCopyOfTheAudio) {
    if (!peers_run_here) GTEST_SKIP() << why_no_peer("sox");
    const auto sox = on_search_path("sox");
    ASSERT_TRUE(sox) << "sox is needed for the copies of the audio";
    const Bytes rom = rom_bytes();
    const MachineState noise = incompressible_state(), game = game_like_state(rom);
    for (const auto& [what, state] : {std::pair{"48K that does not pack", noise},
                                      std::pair{"48K that packs as a game's", game}}) {
        const auto plan = turbo::plan_state(state);
        std::size_t sent = 0;
        for (const auto& block : plan.sent) sent += block.bytes.size();
        std::printf("%s: %zu bytes sent for the %zu of RAM the loader's blocks carry (%.0f %%)\n",
                    what, sent, turbo::ram_size - plan.footprint - turbo::state_tail_size,
                    100.0 * double(sent) / double(turbo::ram_size - plan.footprint - turbo::state_tail_size));
        const auto wav = folder / "state.wav";
        rendered(turbo::state_tape(state, 44100, turbo::Speed::standard), wav);
        for (const AudioCopy& copy : audio_copies) {
            SCOPED_TRACE(std::string(what) + ", " + copy.name);
            const StateLoad load = load_state(
                rom_path, spectrum::Audio::read_wav(audio_copy(*sox, wav, copy, folder)), state);
            ASSERT_TRUE(load.ran);
            std::printf("  %-22s running after %.2f s\n", copy.name, load.seconds);
            EXPECT_EQ(differences(load.got, wanted(state, load.got)), "");
        }
        for (const unsigned rate : {44100u, 48000u}) {
            const Tape tape = turbo::state_tape(state, rate, turbo::Speed::standard);
            write_wav_file(tape, count_wav_samples(tape, rate), {.rate = rate}, wav);
            const spectrum::Audio audio = spectrum::Audio::read_wav(wav);
            for (const EarModel& ear : hard_ears) {
                SCOPED_TRACE(std::string(what) + ", " + std::to_string(rate) + " Hz, " + ear.name());
                const StateLoad load = load_state(rom_path, ear_edges(audio, ear), state);
                ASSERT_TRUE(load.ran);
                EXPECT_EQ(differences(load.got, wanted(state, load.got)), "");
            }
        }
    }
}

}  // namespace
}  // namespace tape::testing
