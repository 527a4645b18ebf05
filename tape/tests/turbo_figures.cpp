// Prints the turbo loader's figures for the test program of about 41 KB,
// captured where it takes over and sent as that machine: the time of the ROM
// stage and of the turbo data, the data's bits a second, the timing margins,
// and the seconds from the start of the audio to the program running in the
// emulated Spectrum, at each speed and for each copy of the audio; and the
// same for two whole 48K machine states through the state loader. Run by
// bench/turbo_bench.py.
#include "audio_copies.h"
#include "capture.h"
#include "files.h"
#include "snapshot.h"
#include "state_loader.h"
#include "state_loading.h"
#include "tape_signal.h"
#include "tool_runner.h"
#include "turbo.h"
#include "turbo_program.h"
#include "wav.h"

#include <cstdio>
#include <stdexcept>
#include <iostream>

namespace {

using namespace tape;  // NOLINT

double seconds_of(std::uint64_t tstates) { return double(tstates) / tstates_per_second; }

Bytes file_bytes(const std::filesystem::path& path) {
    const std::string text = tape::testing::file_text(path);
    return Bytes(text.begin(), text.end());
}

// The figures of one test program at each speed and for each copy of its audio.
void program_figures(const tape::testing::TestProgram& program, const char* title,
                     const std::filesystem::path& sox, const std::filesystem::path& folder) {
    std::size_t bytes = 0;
    for (const auto& [address, region] : program.regions) bytes += region.size();
    const turbo::Capture capture = turbo::capture_program(program.tape, SPECTRUM_ROM);
    const auto plan = turbo::plan_state(capture.state);
    const std::size_t carried = turbo::ram_size - plan.footprint - turbo::state_tail_size;
    std::size_t sent = 0;
    std::printf("\n%s: %zu bytes loaded, sent as the machine the program takes over\n", title, bytes);
    for (const auto& block : plan.sent) {
        sent += block.bytes.size();
        if (block.unpack_to)
            std::printf("  block at %u: packed to %zu bytes\n", block.unpack_to, block.bytes.size());
        else
            std::printf("  block at %u: %zu bytes as they are\n", block.load_address, block.bytes.size());
    }
    std::printf("  sent %zu bytes for the machine's %zu (%.1f%%), %.1f%% of the program's\n", sent,
                carried, 100.0 * double(sent) / double(carried), 100.0 * double(sent) / double(bytes));
    for (const auto speed : {turbo::Speed::standard, turbo::Speed::fast}) {
        const char* name = speed == turbo::Speed::fast ? "fast" : "standard";
        const Tape tape = turbo::captured_tape(program.tape, capture, 44100, speed);
        // The ROM stage, then stage two of the loader, then the machine's
        // blocks and the tail.
        std::uint64_t at = wav_lead_in;
        std::vector<std::uint64_t> turbo_starts;
        std::size_t last = 0;
        play_signal(tape, [&](std::uint64_t d, bool) { at += d; },
                    [&](std::size_t b) {
                        if (tape.blocks[b].id != id::generalised_data) return;
                        turbo_starts.push_back(at);
                        last = b;
                    });
        if (turbo_starts.size() < 2) throw std::runtime_error("no turbo blocks");
        // The last turbo block ends with a pause (a generalised data block's
        // first field): the data ends before it.
        const double data_end = seconds_of(at) - le16(tape.blocks[last].bytes, 5) / 1000.0;
        const double data_seconds = data_end - seconds_of(turbo_starts[1]);
        std::printf("\n%s: ROM stage %.2f s (lead-in, BASIC with stage one of the loader, %zu bytes"
                    " at ROM speed), stage two %.2f s, the machine's blocks and tail %.2f s, %.0f bits/s sent\n",
                    name, seconds_of(turbo_starts[0]), tape.blocks[1].bytes.size() - 20,
                    seconds_of(turbo_starts[1] - turbo_starts[0]), data_seconds,
                    double(sent * 8) / data_seconds);
        const auto wav = folder / (std::string(name) + ".wav");
        write_wav_file(tape, count_wav_samples(tape, 44100), {}, wav);
        for (const auto& variant : tape::testing::audio_copies) {
            const char* copy_name = variant.name;
            const auto copy = tape::testing::audio_copy(sox.string(), wav, variant, folder);
            const auto outcome = tape::testing::load_in_spectrum(SPECTRUM_ROM, copy, program);
            if (outcome.started)
                // The loader unpacks while the tail's pilot plays: the
                // program runs as the tail ends.
                std::printf("  %-22s program running after %.2f s (%.0f bits/s of the program's from "
                            "the blocks' start), border %s, memory %s\n",
                            copy_name, outcome.seconds, double(bytes * 8) / (outcome.seconds - seconds_of(turbo_starts[1])),
                            outcome.border == 4 ? "green" : "red",
                            outcome.memory_right ? "right" : "WRONG");
            else
                std::printf("  %-22s program never ran\n", copy_name);
        }
    }
}

// The figures of a whole 48K state through the state loader: how much its
// blocks pack, the time of each part of the tape, and the seconds to the
// state running for each copy of the audio; and the skew its signal takes.
void state_figures(const tape::testing::MachineState& state, const char* title,
                   const std::filesystem::path& sox, const std::filesystem::path& folder) {
    const auto plan = turbo::plan_state(state);
    std::size_t sent = 0;
    for (const auto& block : plan.sent) sent += block.bytes.size();
    const std::size_t carried = turbo::ram_size - plan.footprint - turbo::state_tail_size;
    std::printf("\n%s: the blocks carry %zu bytes as %zu (%.1f%%); the tail reads the loader's %u"
                " bytes at %04Xh, and runs in the %u below SP at %04Xh\n",
                title, carried, sent, 100.0 * double(sent) / double(carried), plan.footprint,
                plan.base, turbo::state_tail_size, plan.tail_at);
    for (const auto speed : {turbo::Speed::standard, turbo::Speed::fast}) {
        const char* name = speed == turbo::Speed::fast ? "fast" : "standard";
        const Tape tape = turbo::state_tape(state, 44100, speed);
        std::uint64_t at = wav_lead_in;
        std::vector<double> starts;
        play_signal(tape, [&](std::uint64_t d, bool) { at += d; },
                    [&](std::size_t) { starts.push_back(seconds_of(at)); });
        const double end = seconds_of(at) - le16(tape.blocks.back().bytes, 5) / 1000.0;
        std::printf("\n%s: ROM stage %.2f s, stage two %.2f s, blocks %.2f s, tail (its pilot while"
                    " the loader unpacks, and the loader's bytes) %.2f s\n",
                    name, starts[2], starts[3] - starts[2], starts.back() - starts[3],
                    end - starts.back());
        const auto wav = folder / (std::string("state-") + name + ".wav");
        write_wav_file(tape, count_wav_samples(tape, 44100), {}, wav);
        for (const auto& variant : tape::testing::audio_copies) {
            const char* copy_name = variant.name;
            const auto copy = tape::testing::audio_copy(sox.string(), wav, variant, folder);
            const auto load = tape::testing::load_state(SPECTRUM_ROM, spectrum::Audio::read_wav(copy), state);
            if (load.ran)
                std::printf("  %-22s state running after %.2f s, %s\n", copy_name, load.seconds,
                            tape::testing::wanted(state, load.got) == load.got ? "every byte right"
                                                                                : "WRONG");
            else
                std::printf("  %-22s state never ran\n", copy_name);
        }
    }
    const Tape tape = turbo::state_tape(state, 44100, turbo::Speed::standard);
    double tolerated = 0;
    for (double skew = 2; skew < 80; skew += 2) {
        const auto load = tape::testing::load_state(SPECTRUM_ROM, tape::testing::skewed_line(tape, skew), state);
        if (!load.ran || !(tape::testing::wanted(state, load.got) == load.got)) break;
        tolerated = skew;
    }
    std::printf("  half-periods %.0f T-states longer when high and shorter when low still load\n",
                tolerated);
}

int figures(const std::filesystem::path& folder) {
    const Bytes rom = file_bytes(SPECTRUM_ROM);
    const auto sox = tape::testing::on_search_path("sox");
    if (!sox) throw std::runtime_error("sox is needed for the copies of the audio");

    const auto t = turbo::timing_for(44100);
    std::printf("encoding at 44100 Hz: a prefix code of 2 to 4 bits a whole cycle of %u to %u samples"
                " (%.1f T-states each); %.0f bits/s for bits as likely 0 as 1; a cycle is read right when up to %.1f T-states"
                " shorter or %.1f longer than nominal\n",
                t.symbol_units.front(), t.symbol_units.back(), t.unit_tstates, t.bits_per_second(),
                t.margin_short, t.margin_long);
    {
        // The skew, alternately longer and shorter, that the loader still reads.
        const tape::testing::TestProgram small =
            tape::testing::test_program(file_bytes(CHECK_CODE), {.payload = 3000, .screen = false}, rom);
        const Tape tape = turbo::captured_tape(small.tape, turbo::capture_program(small.tape, SPECTRUM_ROM),
                                               44100, turbo::Speed::standard);
        double tolerated = 0;
        for (double skew = 2; skew < 60; skew += 2) {
            const auto outcome =
                tape::testing::load_in_spectrum(SPECTRUM_ROM, tape::testing::skewed_line(tape, skew), small);
            if (!outcome.started || outcome.border != 4 || !outcome.memory_right) break;
            tolerated = skew;
        }
        std::printf("measured on the emulated Spectrum: half-periods %.0f T-states longer when high "
                    "and shorter when low (the most tried) are still read right: the loader reads "
                    "whole cycles\n", tolerated);
    }
    using tape::testing::Payload;
    for (const auto& [content, title] :
         {std::pair{Payload::game_like, "game-like program (code, graphics, rooms, text, tables, "
                                        "then 6 KB of noise)"},
          std::pair{Payload::noise, "noise program (the code is pseudo-random bytes)"}})
        program_figures(tape::testing::test_program(file_bytes(CHECK_CODE), {.content = content}, rom),
                        title, *sox, folder);
    state_figures(tape::testing::incompressible_state(), "a whole 48K state of pseudo-random bytes", *sox,
                  folder);
    state_figures(tape::testing::game_like_state(rom), "a whole 48K state that packs as a game's", *sox,
                  folder);
    return 0;
}

// The two test programs as TZX files in `folder`, to play to a real Spectrum,
// and the two whole 48K states as .z80 snapshots (bench/ear_bench.py loads
// them all).
int write_tapes(const std::filesystem::path& folder) {
    const Bytes rom = file_bytes(SPECTRUM_ROM), check_code = file_bytes(CHECK_CODE);
    using tape::testing::Payload;
    for (const auto& [content, name] : {std::pair{Payload::game_like, "game-like.tzx"},
                                        std::pair{Payload::noise, "noise.tzx"}}) {
        const auto program = tape::testing::test_program(check_code, {.content = content}, rom);
        write_file_atomically(folder / name, tzx_image(program.tape));
        std::printf("%s\n", (folder / name).c_str());
    }
    for (auto [state, name] :
         {std::pair{tape::testing::incompressible_state(), "state-incompressible.z80"},
          std::pair{tape::testing::game_like_state(rom), "state-game-like.z80"}}) {
        // Each waits in a loop at its PC with interrupts off, so that its
        // screen stays as it arrived: a load through any path can be told
        // right by the screen alone.
        state.byte_at(state.pc) = 0x18, state.byte_at(state.pc + 1u) = 0xFE;  // jr $
        state.iff1 = state.iff2 = false;
        write_file_atomically(folder / name, turbo::write_z80(state));
        std::printf("%s\n", (folder / name).c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 3 && std::string(argv[1]) == "--tapes") return write_tapes(argv[2]);
        const auto folder = std::filesystem::temp_directory_path() / "havrelin-turbo-figures";
        std::filesystem::create_directories(folder);
        const int status = figures(folder);
        std::filesystem::remove_all(folder);
        return status;
    } catch (const std::exception& error) {
        std::cerr << "turbo_figures: " << error.what() << "\n";
        return 1;
    }
}
