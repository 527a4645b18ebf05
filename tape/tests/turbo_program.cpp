#include "turbo_program.h"

#include "tape_signal.h"
#include "turbo.h"
#include "wav.h"
#include "ear_model.h"
#include "emulator.h"

#include <algorithm>

#include <cmath>
#include <numbers>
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

// The offset in the screen's bitmap of pixel row `y`'s first byte.
unsigned screen_row(unsigned y) { return (y & 0xC0) << 5 | (y & 7) << 8 | (y & 0x38) << 2; }

// Rings and a diagonal weave, colour bands, and a line of text in the ROM's font.
Bytes picture(const Bytes& rom) {
    Bytes screen(6912, 0);
    for (unsigned y = 0; y < 192; ++y)
        for (unsigned x = 0; x < 256; ++x) {
            const double dx = double(x) - 128, dy = double(y) - 96;
            const bool ring = int(std::sqrt(dx * dx + dy * dy) / 6) % 2 == 0;
            const bool weave = ((x + y) / 8 + (x + 256 - y) / 8) % 3 == 0;
            if (ring != weave) {
                const unsigned at = screen_row(y) | x / 8;
                screen[at] |= std::uint8_t(0x80 >> (x % 8));
            }
        }
    for (unsigned cell = 0; cell < 768; ++cell)
        screen[6144 + cell] = std::uint8_t(((cell / 32) % 7 + 1) << 3 | (cell % 5) | (cell % 64 < 32 ? 0x40 : 0));
    const std::string text = " HAVRELIN TURBO TEST PROGRAM ";
    for (std::size_t i = 0; i < text.size(); ++i)
        for (unsigned row = 0; row < 8; ++row) {
            const unsigned at = screen_row(96 + row) | unsigned(i + 1);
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

namespace {

template <typename Signal>
Outcome load_signal(const std::filesystem::path& rom, const Signal& signal, const TestProgram& program) {
    spectrum::Machine machine(rom);
    machine.run(std::uint64_t(2.5 * spectrum::tstates_per_second));
    machine.type({0xEF, '"', '"', 0x0D});  // LOAD ""
    machine.play(signal);
    Outcome outcome;
    const double audio_seconds = seconds_of(signal);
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

}  // namespace

Outcome load_in_spectrum(const std::filesystem::path& rom, const spectrum::Audio& audio,
                         const TestProgram& program) {
    return load_signal(rom, audio, program);
}

Outcome load_in_spectrum(const std::filesystem::path& rom, const spectrum::Edges& edges,
                         const TestProgram& program) {
    return load_signal(rom, edges, program);
}

spectrum::Audio reshaped_line(const Tape& tape,
                              const std::function<double(double, bool, bool)>& duration_of) {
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
                    at += duration_of(double(duration), high, turbo_block);
                    fill(at, high);
                },
                [&](std::size_t block) { turbo_block = tape.blocks[block].id == id::generalised_data; });
    fill(at + 0.1 * spectrum::tstates_per_second, false);
    return audio;
}

spectrum::Audio skewed_line(const Tape& tape, double skew) {
    return reshaped_line(tape, [skew](double duration, bool high, bool turbo) {
        return duration + (turbo ? (high ? skew : -skew) : 0);
    });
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

Bytes game_like_payload(const Bytes& rom, std::size_t length) {
    Bytes out(rom.begin(), rom.begin() + 0x3000);
    std::uint32_t state = 12345;
    const auto next = [&state](unsigned below) { return (xorshift(state) >> 8) % below; };
    // Sprites: a random blob, mirrored left to right, with a mask one pixel wider.
    for (unsigned sprite = 0; sprite < 64; ++sprite) {
        std::uint16_t rows[16] = {};
        for (unsigned y = 2; y < 14; ++y) {
            // pixels either side of the middle, now and then with a gap
            std::uint8_t left = std::uint8_t((1u << (next(7) + 1)) - 1);
            if (next(4) == 0) left &= std::uint8_t(next(256));
            std::uint8_t right = 0;
            for (unsigned bit = 0; bit < 8; ++bit)
                if (left & (1u << bit)) right |= std::uint8_t(0x80 >> bit);
            rows[y] = std::uint16_t(left << 8 | right);
        }
        for (unsigned y = 0; y < 16; ++y) {
            const std::uint16_t near = std::uint16_t(rows[y] | (y > 0 ? rows[y - 1] : 0) |
                                                     (y < 15 ? rows[y + 1] : 0));
            const std::uint16_t mask = std::uint16_t(~(near | near << 1 | near >> 1));
            for (const std::uint16_t word : {mask, rows[y]}) {
                out.push_back(std::uint8_t(word >> 8));
                out.push_back(std::uint8_t(word));
            }
        }
    }
    // Tiles: bricks, stripes, dots and a few random ones.
    for (unsigned tile = 0; tile < 128; ++tile)
        for (unsigned y = 0; y < 8; ++y) {
            const unsigned kind = tile % 4;
            out.push_back(std::uint8_t(kind == 0   ? (y % 4 == 3 ? 0xFF : (y < 4 ? 0x80 : 0x08))
                                       : kind == 1 ? (y % 2 ? 0xAA : 0x55) >> (tile / 4 % 2)
                                       : kind == 2 ? (y == tile / 4 % 8 ? 0x18 : 0)
                                                   : next(256)));
        }
    // The ROM's font in bold.
    for (std::size_t i = 0x3D00; i < 0x4000; ++i) out.push_back(std::uint8_t(rom[i] | rom[i] >> 1));
    // Rooms of 32 x 22 tiles: walls round, platforms, and a few items.
    for (unsigned room = 0; room < 8; ++room)
        for (unsigned y = 0; y < 22; ++y)
            for (unsigned x = 0; x < 32; ++x) {
                const bool wall = x == 0 || x == 31 || y == 0 || y == 21;
                const bool platform = y % 5 == 4 && (x + room * 7) % 16 < 10;
                out.push_back(std::uint8_t(wall ? 1 : platform ? 4 + room % 3 : next(40) == 0 ? 64 + next(8) : 0));
            }
    // Text.
    const char* words[] = {"THE", "KEY", "DOOR", "IS", "LOCKED", "YOU", "FIND", "A", "LAMP",
                           "PRESS", "FIRE", "TO", "START", "GAME", "OVER", "SCORE", "HIGH",
                           "LIVES", "ROOM", "OF", "CASTLE", "DARK", "NORTH", "SOUTH"};
    for (std::size_t start = out.size(); out.size() < start + 2000;) {
        const std::string word = words[next(sizeof words / sizeof *words)];
        out.insert(out.end(), word.begin(), word.end());
        out.push_back(next(8) == 0 ? '.' | 0x80 : ' ');
    }
    // Tables: a sine, the screen's row addresses, and notes' periods.
    for (unsigned i = 0; i < 256; ++i) out.push_back(std::uint8_t(std::lround(127 * std::sin(i * std::numbers::pi / 128)) + 128));
    for (unsigned y = 0; y < 192; ++y) {
        const unsigned at = 0x4000 | screen_row(y);
        out.push_back(std::uint8_t(at)), out.push_back(std::uint8_t(at >> 8));
    }
    for (unsigned note = 0; note < 96; ++note) {
        const unsigned period = unsigned(437500 / (32.7 * std::pow(2.0, note / 12.0))) - 30;
        out.push_back(std::uint8_t(period)), out.push_back(std::uint8_t(period >> 8));
    }
    out.resize(out.size() + 1024, 0);
    const Bytes rest = pseudo_random(length > out.size() ? length - out.size() : 0, 2463534242u);
    out.insert(out.end(), rest.begin(), rest.end());
    out.resize(length);
    return out;
}

TestProgram test_program(const Bytes& check_code, const ProgramShape& shape, const Bytes& rom) {
    TestProgram program;
    const bool screen = shape.screen;
    const std::size_t payload = shape.payload;
    Bytes code = check_code;
    const Bytes body = shape.content == Payload::game_like ? game_like_payload(rom, payload)
                                                           : pseudo_random(payload, 2463534242u);
    const Bytes image = screen ? picture(rom) : Bytes{};
    // The fields after the first jump: the sums and lengths the code checks.
    code[2] = std::uint8_t(fletcher(image)), code[3] = std::uint8_t(fletcher(image) >> 8);
    code[4] = std::uint8_t(image.size()), code[5] = std::uint8_t(image.size() >> 8);
    code[6] = std::uint8_t(fletcher(body)), code[7] = std::uint8_t(fletcher(body) >> 8);
    code[8] = std::uint8_t(payload), code[9] = std::uint8_t(payload >> 8);
    code.insert(code.end(), body.begin(), body.end());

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
    Bytes extra = pseudo_random(shape.extra_length, 88675123u);
    if (shape.content == Payload::game_like && !extra.empty()) {
        extra.assign(rom.begin(), rom.begin() + std::ptrdiff_t(shape.extra_length));
        std::fill(extra.end() - std::min<std::ptrdiff_t>(1024, std::ptrdiff_t(extra.size() / 2)), extra.end(), 0);
    }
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
