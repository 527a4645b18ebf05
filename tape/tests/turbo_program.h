// The test program the turbo tests load: a BASIC loader that clears, loads a
// CODE block and a SCREEN$ and starts the code, which sums its own memory and
// paints the border green when every byte arrived, red otherwise.
#pragma once

#include "emulator.h"
#include "tzx.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

namespace tape::testing {

struct TestProgram {
    Tape tape;
    // What the program's memory must hold once it runs: address and bytes.
    std::vector<std::pair<unsigned, Bytes>> regions;
    unsigned start = 24576;
};

// What the code block holds after the check code.
enum class Payload {
    noise,      // pseudo-random bytes, which do not pack at all
    game_like,  // what a game holds, as game_like_payload() says
};

struct ProgramShape {
    std::size_t payload = 34000;  // bytes after the check code
    Payload content = Payload::noise;
    bool screen = true;           // a picture with text, loaded as SCREEN$
    bool clear = true;            // CLEAR 24575 first
    // A second CODE block, loaded with its address given in the LOAD:
    // address and length; none when the length is 0. It holds pseudo-random
    // bytes, or for a game-like payload the ROM's first bytes and a cleared
    // buffer of up to 1 KB at its end.
    unsigned extra_address = 0;
    std::size_t extra_length = 0;
};

// `check_code` is turbo_check.asm assembled; the code block is loaded first,
// the SCREEN$ last, so that the ROM's "Bytes:" message is drawn over, not into it.
TestProgram test_program(const Bytes& check_code, const ProgramShape& shape, const Bytes& rom);

struct Outcome {
    bool started = false;       // the program's first instruction ran
    double seconds = 0;         // from the start of the audio to that
    std::uint8_t border = 0;    // the colour the program painted: 4 green, 2 red
    bool memory_right = false;  // every region holds what the tape gave it
};

// Boots an emulated 48K Spectrum with `rom`, types LOAD "" and plays `wav`
// into it until the program paints the border, or the audio has been over
// for a few seconds.
Outcome load_in_spectrum(const std::filesystem::path& rom, const std::filesystem::path& wav,
                         const TestProgram& program);
Outcome load_in_spectrum(const std::filesystem::path& rom, const spectrum::Audio& audio,
                         const TestProgram& program);
// The same, with the edges of the EAR model (ear_model.h) played into EAR.
Outcome load_in_spectrum(const std::filesystem::path& rom, const spectrum::Edges& edges,
                         const TestProgram& program);

// The signal of `tape` as a line sampled at 1 MHz, each half-period of its
// generalised data blocks (the turbo blocks) made `skew` T-states longer when
// high and shorter when low, as an EAR input whose threshold is off the
// middle would read it.
spectrum::Audio skewed_line(const Tape& tape, double skew);

// The signal of `tape` as a line sampled at 1 MHz, each half-period as long
// as `duration_of(its T-states, whether high, whether in a turbo block)`.
spectrum::Audio reshaped_line(const Tape& tape,
                              const std::function<double(double, bool, bool)>& duration_of);

// `length` bytes laid out as a game's code block often is: machine code
// (the ROM's first 12 KB), 16x16 sprites with their masks, 8x8 tiles, a
// bold font, rooms of tiles, text, tables, a cleared buffer, and then
// pseudo-random bytes (as packed or random data would be) to the length;
// cut short when `length` is shorter.
Bytes game_like_payload(const Bytes& rom, std::size_t length);

// The next state of a 32-bit xorshift generator.
inline std::uint32_t xorshift(std::uint32_t& state) {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    return state;
}

// `length` bytes of xorshift noise from `state`: bytes that do not pack.
// Inline, for the tests that do not link the turbo harness.
inline Bytes pseudo_random(std::size_t length, std::uint32_t state) {
    Bytes random(length);
    for (std::uint8_t& b : random) b = std::uint8_t(xorshift(state) >> 24);
    return random;
}

// The blocks of a standard speed ROM header and its data.
std::vector<Block> rom_file(std::uint8_t type, const std::string& name, ByteView data,
                            unsigned param1, unsigned param2);

}  // namespace tape::testing
