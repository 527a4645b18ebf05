#include "turbo_program.h"

#include "tape_signal.h"
#include "turbo.h"
#include "wav.h"
#include "turbo_spectrum.h"

#include <algorithm>

#include <cmath>
#include <stdexcept>
#include <string>

namespace tape::testing {
namespace {

void put16(Bytes& out, unsigned value) {
    out.push_back(std::uint8_t(value));
    out.push_back(std::uint8_t(value >> 8));
}

Block standard_block(const Bytes& data) {
    Block block;
    block.id = id::standard_data;
    block.bytes = {id::standard_data};
    put16(block.bytes, 1000);
    put16(block.bytes, unsigned(data.size()));
    block.bytes.insert(block.bytes.end(), data.begin(), data.end());
    return block;
}

// A literal as the ROM stores it: its digits, then 0x0E and the small-integer form.
Bytes literal(unsigned value) {
    Bytes tokens;
    for (const char c : std::to_string(value)) tokens.push_back(std::uint8_t(c));
    tokens.insert(tokens.end(), {0x0E, 0, 0, std::uint8_t(value), std::uint8_t(value >> 8), 0});
    return tokens;
}

unsigned fletcher(ByteView bytes) {
    std::uint8_t low = 0, high = 0;
    for (const std::uint8_t b : bytes) {
        low = std::uint8_t(low + b);
        high = std::uint8_t(high + low);
    }
    return unsigned(high) << 8 | low;
}

// Rings and a diagonal weave, colour bands, and a line of text in the ROM's font.
Bytes picture(const Bytes& rom) {
    Bytes screen(6912, 0);
    for (unsigned y = 0; y < 192; ++y)
        for (unsigned x = 0; x < 256; ++x) {
            const double dx = double(x) - 128, dy = double(y) - 96;
            const bool ring = int(std::sqrt(dx * dx + dy * dy) / 6) % 2 == 0;
            const bool weave = ((x + y) / 8 + (x + 256 - y) / 8) % 3 == 0;
            if (ring != weave) {
                const unsigned at = (y & 0xC0) << 5 | (y & 7) << 8 | (y & 0x38) << 2 | x / 8;
                screen[at] |= std::uint8_t(0x80 >> (x % 8));
            }
        }
    for (unsigned cell = 0; cell < 768; ++cell)
        screen[6144 + cell] = std::uint8_t(((cell / 32) % 7 + 1) << 3 | (cell % 5) | (cell % 64 < 32 ? 0x40 : 0));
    const std::string text = " HAVRELIN TURBO TEST PROGRAM ";
    for (std::size_t i = 0; i < text.size(); ++i)
        for (unsigned row = 0; row < 8; ++row) {
            const unsigned at = (96 & 0xC0) << 5 | row << 8 | (96 & 0x38) << 2 | unsigned(i + 1);
            screen[at] = rom.at(0x3D00 + (std::size_t(text[i]) - 32) * 8 + row);
            screen[6144 + 12 * 32 + i + 1] = 0x38 | 0x40;
        }
    return screen;
}

}  // namespace

Outcome load_in_spectrum(const std::filesystem::path& rom, const std::filesystem::path& wav,
                         const TestProgram& program) {
    return load_in_spectrum(rom, spectrum::Audio::read_wav(wav), program);
}

Outcome load_in_spectrum(const std::filesystem::path& rom, const spectrum::Audio& audio,
                         const TestProgram& program) {
    spectrum::Machine machine(rom);
    machine.run(std::uint64_t(2.5 * spectrum::tstates_per_second));
    machine.type({0xEF, '"', '"', 0x0D});  // LOAD ""
    machine.play(audio);
    Outcome outcome;
    const double audio_seconds = double(audio.samples.size()) / audio.rate;
    const auto limit = std::uint64_t((audio_seconds + 3) * spectrum::tstates_per_second);
    outcome.started = machine.run(limit, [&] { return machine.pc() == program.start; });
    if (!outcome.started) return outcome;
    outcome.seconds = double(machine.now() - machine.audio_start()) / spectrum::tstates_per_second;
    machine.run(std::uint64_t(3 * spectrum::tstates_per_second),
                [&] { return machine.border() == 4 || machine.border() == 2; });
    outcome.border = machine.border();
    outcome.memory_right = true;
    for (const auto& [address, bytes] : program.regions)
        outcome.memory_right = outcome.memory_right &&
            std::equal(bytes.begin(), bytes.end(), machine.memory().begin() + address);
    return outcome;
}

spectrum::Audio skewed_line(const Tape& tape, double skew) {
    spectrum::Audio audio;
    audio.rate = 1'000'000;
    double at = double(wav_lead_in);
    bool turbo_block = false;
    const auto fill = [&](double until, bool high) {
        const auto end = std::size_t(until / spectrum::tstates_per_second * audio.rate);
        if (end > audio.samples.size()) audio.samples.resize(end, high ? 1.0f : -1.0f);
    };
    fill(at, false);
    play_signal(tape,
                [&](std::uint64_t duration, bool high) {
                    const double d = double(duration) + (turbo_block ? (high ? skew : -skew) : 0);
                    at += d;
                    fill(at, high);
                },
                [&](std::size_t block) { turbo_block = tape.blocks[block].id == id::generalised_data; });
    fill(at + 0.1 * spectrum::tstates_per_second, false);
    return audio;
}

std::vector<Block> rom_file(std::uint8_t type, const std::string& name, ByteView data,
                            unsigned param1, unsigned param2) {
    Bytes header{type};
    for (std::size_t i = 0; i < 10; ++i)
        header.push_back(i < name.size() ? std::uint8_t(name[i]) : ' ');
    put16(header, unsigned(data.size()));
    put16(header, param1);
    put16(header, param2);
    return {standard_block(turbo::rom_data(0x00, header)), standard_block(turbo::rom_data(0xFF, data))};
}

Bytes pseudo_random(std::size_t length, std::uint32_t state) {
    Bytes random(length);
    for (std::uint8_t& b : random) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        b = std::uint8_t(state >> 24);
    }
    return random;
}

TestProgram test_program(const Bytes& check_code, const ProgramShape& shape, const Bytes& rom) {
    TestProgram program;
    const bool screen = shape.screen;
    const std::size_t payload = shape.payload;
    Bytes code = check_code;
    const Bytes random = pseudo_random(payload, 2463534242u);
    const Bytes image = screen ? picture(rom) : Bytes{};
    // The fields after the first jump: the sums and lengths the code checks.
    code[2] = std::uint8_t(fletcher(image)), code[3] = std::uint8_t(fletcher(image) >> 8);
    code[4] = std::uint8_t(image.size()), code[5] = std::uint8_t(image.size() >> 8);
    code[6] = std::uint8_t(fletcher(random)), code[7] = std::uint8_t(fletcher(random) >> 8);
    code[8] = std::uint8_t(payload), code[9] = std::uint8_t(payload >> 8);
    code.insert(code.end(), random.begin(), random.end());

    // 10 [CLEAR 24575:] LOAD "" CODE: [LOAD "" CODE a:] [LOAD "" SCREEN$:] RANDOMIZE USR 24576
    Bytes basic(4, 0);
    basic[1] = 10;
    const auto add = [&basic](const Bytes& tokens) { basic.insert(basic.end(), tokens.begin(), tokens.end()); };
    if (shape.clear) {
        add({0xFD});
        add(literal(24575));
        add({':'});
    }
    add({0xEF, '"', '"', 0xAF});
    const Bytes extra = pseudo_random(shape.extra_length, 88675123u);
    if (!extra.empty()) {
        add({':', 0xEF, '"', '"', 0xAF});
        add(literal(shape.extra_address));
    }
    if (screen) add({':', 0xEF, '"', '"', 0xAA});
    add({':', 0xF9, 0xC0});
    add(literal(program.start));
    basic.push_back(0x0D);
    basic[2] = std::uint8_t(basic.size() - 4);

    for (auto& block : rom_file(0, "turbotest", basic, 10, unsigned(basic.size())))
        program.tape.blocks.push_back(block);
    for (auto& block : rom_file(3, "code", code, program.start, 32768))
        program.tape.blocks.push_back(block);
    if (!extra.empty()) {
        for (auto& block : rom_file(3, "more", extra, 0, 32768)) program.tape.blocks.push_back(block);
        program.regions.push_back({shape.extra_address, extra});
    }
    if (screen)
        for (auto& block : rom_file(3, "screen", image, 16384, 32768))
            program.tape.blocks.push_back(block);
    program.regions.push_back({program.start, code});
    if (screen) program.regions.push_back({16384, image});
    return program;
}

}  // namespace tape::testing
