// A whole machine state through the turbo state loader, on an emulated 48K
// Spectrum with the OpenSE ROM: the 44.1 kHz WAV of state_tape is played
// after LOAD "", and the machine is compared with the state, register by
// register and byte by byte, the moment the loader jumps to the state's PC.
#include "emulator.h"
#include "machine_states.h"
#include "state_loader.h"
#include "tool_runner.h"
#include "wav.h"

#include <cstdio>
#include <utility>

#include <gtest/gtest.h>

namespace tape::testing {
namespace {

using turbo::MachineState;

const std::filesystem::path rom_path = SPECTRUM_ROM;

struct StateLoad {
    bool ran = false;      // the state's PC was reached with its SP
    double seconds = 0;    // from the start of the audio to then
    MachineState got;      // the machine then (after its HALT, for a halted state)
    std::uint8_t border = 0;  // what the program painted after, 4 green or 2 red
};

// Boots the Spectrum, types LOAD "" and plays `audio` until the machine
// stands at the state's PC with the state's SP; then runs the program on for
// up to `run_on` seconds, until it paints the border green or red.
StateLoad load_state(const spectrum::Audio& audio, const MachineState& state, double run_on = 0) {
    spectrum::Machine machine(rom_path);
    machine.run(std::uint64_t(2.5 * spectrum::tstates_per_second));
    machine.type({0xEF, '"', '"', 0x0D});
    machine.play(audio);
    const double audio_seconds = double(audio.samples.size()) / audio.rate;
    const std::uint64_t end =
        machine.now() + std::uint64_t((audio_seconds + 3) * spectrum::tstates_per_second);
    StateLoad load;
    while (machine.now() < end) {
        if (!machine.run(end - machine.now(), [&] { return machine.pc() == state.pc; })) break;
        if (machine.state().sp != state.sp) {
            machine.run(1);
            continue;
        }
        load.ran = true;
        load.seconds = double(machine.now() - machine.audio_start()) / spectrum::tstates_per_second;
        if (state.halted) machine.run(1);
        load.got = machine.state();
        machine.run(std::uint64_t(run_on * spectrum::tstates_per_second),
                    [&] { return machine.border() == 4 || machine.border() == 2; });
        load.border = machine.border();
        break;
    }
    return load;
}

// state_sum_check.asm: its fields at 8000h, the HALT a halted state stands
// at, the first instruction after it, and the flag the IM 2 handler sets.
constexpr unsigned check_base = 0x8000, check_r_at = check_base + 28, ranges_at = check_base + 29,
                   seen_at = check_base + 69, halt_at = check_base + 134, begin_at = halt_at + 1;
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
    const unsigned sp = state.sp == 0 ? 0x10000 : state.sp, tail = sp - turbo::state_tail_size;
    const unsigned code_end = check_base + unsigned(code.size());
    // The RAM but the program and the tail, in three runs.
    const std::pair program{check_base, code_end}, below_sp{tail, sp};
    const auto& [low, high] = tail < check_base ? std::pair{below_sp, program}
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

// What the machine must hold: the state, with the tail's bytes below SP as
// the loader leaves them (checked apart).
MachineState wanted(const MachineState& state, const MachineState& got) {
    MachineState want = state;
    const unsigned sp = state.sp == 0 ? 0x10000 : state.sp;
    for (unsigned a = sp - turbo::state_tail_size; a < sp; ++a) want.byte_at(a) = got.byte_at(a);
    return want;
}

Bytes rom_bytes() {
    const std::string text = file_text(rom_path);
    return Bytes(text.begin(), text.end());
}

// RAM that packs as a game's does: a picture of rings, then code, sprites,
// tiles, a font, rooms, text and tables (game_like_payload) to the top.
void game_like_ram(MachineState& state, const Bytes& rom) {
    const Bytes payload = game_like_payload(rom, turbo::ram_size);
    std::copy(payload.begin(), payload.end(), state.ram.begin());
    for (std::size_t at = 0; at < 6144; ++at)
        state.ram[at] = std::uint8_t(at % 32 < 16 ? 0x0F << (at / 256 % 4) : 0);
    std::fill_n(state.ram.begin() + 6144, 768, 0x38);
}

class StateLoadTest : public ScratchTest {};

// Each kind of state arrives whole: every register, R, I, IM, IFF, the
// border, a HALT at work, and every RAM byte but the tail's; and the program
// it holds finds them so and paints the border green.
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
        cases.push_back({"IM 1, interrupts on, RAM that does not pack", s});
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MachineState state = checked(c.state, code);
        const StateLoad load = load_state(
            rendered(turbo::state_tape(state, 44100, turbo::Speed::standard), folder / "state.wav"),
            state, 2.0);
        ASSERT_TRUE(load.ran);
        std::printf("%s: running after %.2f s\n", c.what, load.seconds);
        EXPECT_EQ(differences(load.got, wanted(state, load.got)), "");
        const unsigned sp = state.sp == 0 ? 0x10000 : state.sp;
        EXPECT_EQ(load.got.byte_at(sp - 2) | load.got.byte_at(sp - 1) << 8, state.pc);
        EXPECT_EQ(load.border, 4);
    }
}

// What a sound card and cable may do to the audio, as sox does it.
const std::pair<const char*, std::vector<std::string>> copies[] = {
    {"resampled to 48 kHz", {"rate", "48000"}},
    {"low-passed at 15 kHz", {"lowpass", "15000"}},
    {"6 dB quieter", {"vol", "-6dB"}},
    {"inverted", {"vol", "-1"}},
    {"high-passed at 100 Hz", {"highpass", "100"}},
};

// A whole 48K of RAM that does not pack, and one that packs as a game's does,
// load from the WAV and from each copy of it, every byte right; the seconds to
// the state running are printed (bench/turbo_bench.py gathers them).
TEST_F(StateLoadTest, Whole48KLoadsFromEachCopyOfTheAudio) {
    const auto sox = on_search_path("sox");
    ASSERT_TRUE(sox) << "sox is needed for the copies of the audio";
    const Bytes rom = rom_bytes();
    MachineState noise = sample_state(41);
    const Bytes random = pseudo_random(turbo::ram_size, 41);
    std::copy(random.begin(), random.end(), noise.ram.begin());
    noise.iff1 = noise.iff2 = true, noise.im = 1, noise.sp = 0xFE00, noise.pc = 0xA000;
    MachineState game = sample_state(42);
    game_like_ram(game, rom);
    game.iff1 = game.iff2 = false, game.im = 2, game.sp = 0x6000, game.pc = 0x7000;
    for (const auto& [what, state] : {std::pair{"48K that does not pack", noise},
                                      std::pair{"48K that packs as a game's", game}}) {
        const auto plan = turbo::plan_state(state);
        std::size_t sent = 0;
        for (const auto& block : plan.sent) sent += block.bytes.size();
        std::printf("%s: %zu bytes sent for the %zu of RAM the loader's blocks carry (%.0f %%)\n",
                    what, sent, turbo::ram_size - plan.footprint - turbo::state_tail_size,
                    100.0 * double(sent) / double(turbo::ram_size - plan.footprint - turbo::state_tail_size));
        const auto wav = folder / "state.wav";
        const spectrum::Audio audio =
            rendered(turbo::state_tape(state, 44100, turbo::Speed::standard), wav);
        std::vector<std::pair<std::string, spectrum::Audio>> versions;
        versions.emplace_back("as written", audio);
        for (const auto& [name, effect] : copies) {
            const auto copy = folder / "copy.wav";
            std::vector<std::string> arguments{wav.string(), "-b", "16", copy.string()};
            arguments.insert(arguments.end(), effect.begin(), effect.end());
            ASSERT_EQ(run_tool(*sox, arguments, folder).exit_code, 0);
            versions.emplace_back(name, spectrum::Audio::read_wav(copy));
        }
        for (const auto& [name, version] : versions) {
            SCOPED_TRACE(std::string(what) + ", " + name);
            const StateLoad load = load_state(version, state);
            ASSERT_TRUE(load.ran);
            std::printf("  %-22s running after %.2f s\n", name.c_str(), load.seconds);
            EXPECT_EQ(differences(load.got, wanted(state, load.got)), "");
        }
    }
}

}  // namespace
}  // namespace tape::testing
