#include "turbo.h"
#include "turbo_parts.h"

#include "loader_image.h"
#include "pack.h"
#include "rules.h"
#include "tape_signal.h"
#include "wav.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace tape::turbo {
namespace {

constexpr unsigned params_size = 3 + 2 + 1 + 8 * max_blocks;
constexpr unsigned edge_pass = 16;            // T-states of a pass of the edge loop
constexpr unsigned edge_to_loop = 128;        // from the read that sees an edge to the next loop
constexpr unsigned max_passes = 40;           // the loader's table holds 1 to 40 passes
// The rates the loader takes: from this one up, where each half-period is
// still read right when the edge comes a whole pass early or late.
constexpr unsigned lowest_rate = 32000;
constexpr double least_margin = edge_pass;
constexpr double lead_tstates = 1905;
// Stage one's bits: a half-period of 0 or 1, and the sync before them.
constexpr double boot_zero_tstates = 317, boot_one_tstates = 714, boot_sync_tstates = 1587;

// The first one of the UDGs, and where the ROM puts RAMTOP.
constexpr unsigned udg = 0xFF58, default_ramtop = 0xFF57;
constexpr unsigned stack_room = 512;

std::string place(std::size_t index) {
    return "block " + std::to_string(index + 1);
}

// The next block at or after `from` that makes a sound.
std::optional<std::size_t> next_sound(const Tape& tape, std::size_t from) {
    for (std::size_t i = from; i < tape.blocks.size(); ++i)
        if (makes_sound(tape.blocks[i].id)) return i;
    return std::nullopt;
}

// The data of a standard speed block with a right checksum and the given flag.
ByteView rom_block(const Tape& tape, std::size_t index, std::uint8_t flag,
                   const std::string& what) {
    const Block& block = tape.blocks[index];
    if (block.id != id::standard_data)
        throw NotTurboable(place(index) + ", " + what + ", is a " + block_kind(block.id) +
                           " block, not a standard speed one");
    const ByteView data = *data_bytes(block);
    if (data.size() < 2 || data[0] != flag)
        throw NotTurboable(place(index) + " is not " + what);
    if (xor_sum(data) != 0)
        throw NotTurboable(place(index) + ", " + what + ", has a wrong checksum");
    return data;
}

ByteView header_of(const Tape& tape, std::size_t index) {
    const ByteView data = rom_block(tape, index, 0x00, "a ROM header");
    if (data.size() != 19) throw NotTurboable(place(index) + " is not a ROM header");
    return data.subspan(1, 17);
}

}  // namespace

Leeway leeway_for(Speed speed) {
    return speed == Speed::fast ? Leeway{2200, 50, 0.15} : Leeway{2300, 100, 0.3};
}

Block rom_speed_block(ByteView data, unsigned pilot_pulses, unsigned pause_ms) {
    Block block;
    block.id = id::turbo_data;
    block.bytes = {id::turbo_data};
    for (const unsigned value : {rom::pilot, rom::sync1, rom::sync2, rom::zero, rom::one, pilot_pulses})
        put_le(block.bytes, value, 2);
    block.bytes.push_back(8);
    put_le(block.bytes, pause_ms, 2);
    put_le(block.bytes, data.size(), 3);
    block.bytes.insert(block.bytes.end(), data.begin(), data.end());
    return block;
}

namespace {

// The T-state, from the start of the WAV, that the renderer puts on `sample`.
std::uint64_t tstate_of_sample(std::uint64_t sample, unsigned rate) {
    std::uint64_t t = (sample * tstates_per_second + rate / 2) / rate;
    while (nearest_sample(t, rate) > sample) --t;
    while (nearest_sample(t, rate) < sample) ++t;
    return t;
}

}  // namespace

Block pulse_block(const std::vector<unsigned>& samples, unsigned rate, std::uint64_t& start,
                  unsigned pause_ms) {
    std::vector<unsigned> lengths;
    std::uint64_t sample = nearest_sample(start, rate), at = start;
    for (const unsigned count : samples) {
        sample += count;
        const std::uint64_t end = tstate_of_sample(sample, rate);
        if (end - at > 0xFFFF) throw NotTurboable("a turbo pulse too long for its block");
        lengths.push_back(unsigned(end - at));
        at = end;
    }
    start = at;
    std::map<unsigned, unsigned> symbol;
    for (const unsigned length : lengths) symbol.emplace(length, 0);
    unsigned next = 0, bits = 1;
    for (auto& [length, index] : symbol) index = next++;
    while ((1u << bits) < symbol.size()) ++bits;
    if (symbol.size() > 256) throw NotTurboable("too many pulse lengths for one block");

    Bytes body;
    put_le(body, pause_ms, 2);
    put_le(body, 0, 4);                      // no pilot table
    body.push_back(0), body.push_back(0);
    const std::size_t count = lengths.size();
    put_le(body, count, 4);
    body.push_back(1);
    body.push_back(std::uint8_t(symbol.size()));
    for (const auto& [length, index] : symbol) {
        body.push_back(0);                   // each pulse begins with an edge
        put_le(body, length, 2);
    }
    unsigned acc = 0, filled = 0;
    for (const unsigned length : lengths) {
        acc = acc << bits | symbol[length];
        filled += bits;
        while (filled >= 8) {
            body.push_back(std::uint8_t(acc >> (filled - 8)));
            filled -= 8;
        }
    }
    if (filled > 0) body.push_back(std::uint8_t(acc << (8 - filled)));

    Block block;
    block.id = id::generalised_data;
    block.bytes = {id::generalised_data};
    put_le(block.bytes, body.size(), 4);
    block.bytes.insert(block.bytes.end(), body.begin(), body.end());
    return block;
}

unsigned samples_for(double tstates, unsigned rate) {
    return std::max(1u, unsigned(std::lround(tstates * rate / tstates_per_second)));
}

std::vector<unsigned> block_pulses(ByteView bytes, const Timing& timing) {
    const unsigned rate = timing.rate;
    std::vector<unsigned> pulses(later_pilot_pulses + 1, samples_for(pilot_tstates, rate));
    pulses.push_back(samples_for(sync_tstates, rate));
    pulses.push_back(samples_for(lead_tstates, rate));
    const auto pair = [&](unsigned bits) {
        pulses.push_back(timing.symbol_units[bits] * timing.unit_samples);
    };
    const auto byte = [&](std::uint8_t b) {
        for (int shift = 6; shift >= 0; shift -= 2) pair((b >> shift) & 3);
    };
    for (const std::uint8_t b : bytes) byte(b);
    byte(xor_sum(bytes));
    pair(0);
    pair(0);
    return pulses;
}

std::vector<unsigned> stage_two_pulses(ByteView bytes, unsigned rate, double pilot_seconds) {
    const unsigned pilot = samples_for(pilot_tstates, rate);
    std::vector<unsigned> pulses(unsigned(pilot_seconds * rate / pilot) | 1u, pilot);
    pulses.push_back(samples_for(boot_sync_tstates, rate));
    const unsigned zero = samples_for(boot_zero_tstates, rate), one = samples_for(boot_one_tstates, rate);
    for (const std::uint8_t b : bytes)
        for (int bit = 7; bit >= 0; --bit) pulses.push_back((b >> bit) & 1 ? one : zero);
    return pulses;
}

Bytes rom_data(std::uint8_t flag, ByteView bytes) {
    Bytes data(bytes.size() + 2);
    data[0] = flag;
    std::copy(bytes.begin(), bytes.end(), data.begin() + 1);
    data.back() = xor_sum(ByteView(data).first(data.size() - 1));
    return data;
}

std::optional<Speed> speed_named(const std::string& name) {
    if (name == "standard") return Speed::standard;
    if (name == "fast") return Speed::fast;
    return std::nullopt;
}

double Timing::bits_per_second() const {
    double units = 0;
    for (const unsigned u : symbol_units) units += u;
    return 2.0 * rate / (units / 4 * unit_samples);
}

Timing timing_for(unsigned rate) {
    const auto refuse = [rate](const std::string& why) {
        return NotTurboable("at " + std::to_string(rate) + " Hz " + why +
                            "; 32000, 44100, 48000 and 96000 Hz do");
    };
    if (rate < lowest_rate)
        throw refuse("the half-periods are too long for the turbo loader");
    Timing timing;
    timing.rate = rate;
    const double sample = double(tstates_per_second) / rate;
    // A unit must leave room for the edge loop's pass and the edge's jitter.
    timing.unit_samples = unsigned(std::ceil(70 / sample));
    timing.unit_tstates = timing.unit_samples * sample;
    timing.symbol_units = {2, 3, 4, 5};
    const auto duration = [&](unsigned j) { return timing.symbol_units[j] * timing.unit_tstates; };
    for (unsigned j = 0; j < 3; ++j) {
        const double middle = (duration(j) + duration(j + 1)) / 2;
        timing.thresholds[j] =
            unsigned(std::floor((middle - edge_to_loop + edge_pass) / edge_pass));
    }
    if (timing.thresholds[2] + 4 > max_passes)
        throw refuse("the half-periods are too long for the turbo loader");
    timing.margin_short = timing.margin_long = 1e9;
    for (unsigned j = 0; j < 4; ++j) {
        if (j > 0)
            timing.margin_short = std::min(
                timing.margin_short, duration(j) - (edge_to_loop + edge_pass * timing.thresholds[j - 1]));
        const double upper = j < 3 ? edge_to_loop + edge_pass * timing.thresholds[j] - edge_pass
                                   : edge_to_loop + edge_pass * max_passes - edge_pass;
        timing.margin_long = std::min(timing.margin_long, upper - duration(j));
    }
    // The shortest half-period must also outlast the loader's work after an
    // edge, which takes its first read up to a pass after the edge_to_loop.
    timing.margin_short = std::min(timing.margin_short, duration(0) - edge_to_loop);
    if (std::min(timing.margin_short, timing.margin_long) < least_margin)
        throw refuse("the samples fall too close to the loader's thresholds for it to read them safely");
    return timing;
}

Plan plan_loads(const Tape& tape) {
    Plan plan;
    const auto first = next_sound(tape, 0);
    if (!first) throw NotTurboable("the tape has no blocks to load");
    plan.program_header = *first;
    const ByteView header = header_of(tape, plan.program_header);
    if (header[0] != 0)
        throw NotTurboable("the tape does not begin with a BASIC program's header");
    plan.program_name.assign(header.begin() + 1, header.begin() + 11);
    const auto data_at = next_sound(tape, plan.program_header + 1);
    if (!data_at) throw NotTurboable("the BASIC program's header has no data after it");
    plan.program_data = *data_at;
    const ByteView program = rom_block(tape, plan.program_data, 0xFF, "the BASIC program");
    const unsigned length = le16(header, 11), autostart = le16(header, 13),
                   program_length = le16(header, 15);
    if (program.size() != length + 2 || program_length > length)
        throw NotTurboable("the BASIC program's length differs from its header's");
    plan.basic = read_basic_loader(program.subspan(1, program_length),
                                   autostart < 32768 ? std::optional<unsigned>(autostart)
                                                     : std::nullopt);
    if (plan.basic.loads.empty())
        throw NotTurboable("the BASIC loader loads no blocks, so there is nothing to load faster");
    if (plan.basic.loads.size() > max_blocks)
        throw NotTurboable("the BASIC loader loads more than " + std::to_string(max_blocks) +
                           " blocks");

    std::size_t at = plan.program_data + 1;
    for (const BasicLoad& load : plan.basic.loads) {
        const auto header_at = next_sound(tape, at);
        if (!header_at)
            throw NotTurboable("the BASIC loader's line " + std::to_string(load.line) +
                               " loads more blocks than the tape holds");
        const ByteView h = header_of(tape, *header_at);
        if (h[0] != 3)
            throw NotTurboable(place(*header_at) + " is not a CODE header, as the LOAD "
                               "that reads it wants");
        if (!load.name.empty()) {
            Bytes name = load.name;
            name.resize(10, ' ');
            if (!std::equal(name.begin(), name.end(), h.begin() + 1))
                throw NotTurboable(place(*header_at) + " is not the block named in LOAD");
        }
        const auto data_block = next_sound(tape, *header_at + 1);
        if (!data_block) throw NotTurboable(place(*header_at) + " has no data after it");
        const ByteView data = rom_block(tape, *data_block, 0xFF, "the data of a CODE header");
        const unsigned size = le16(h, 11);
        if (data.size() != size + 2)
            throw NotTurboable(place(*data_block) + "'s length differs from its header's");
        PlannedBlock block;
        block.header = *header_at;
        block.bytes.assign(data.begin() + 1, data.end() - 1);
        if (load.kind == LoadKind::screen) {
            if (size > 6912) throw NotTurboable(place(*header_at) + " is too long for SCREEN$");
            block.address = 16384;
        } else {
            if (load.length && *load.length != 0 && size > *load.length)
                throw NotTurboable(place(*header_at) + " is longer than its LOAD allows");
            block.address = load.address ? *load.address : le16(h, 13);
        }
        if (block.bytes.empty()) throw NotTurboable(place(*header_at) + " loads nothing");
        if (block.address + block.bytes.size() > 0x10000)
            throw NotTurboable(place(*header_at) + " runs past the end of memory");
        if (block.address < 0x4000)
            throw NotTurboable(place(*header_at) + " loads into the ROM");
        plan.blocks.push_back(std::move(block));
        at = *data_block + 1;
    }
    plan.rest = at;
    return plan;
}

unsigned loader_base(const Plan& plan) {
    // Stage one leaves its marker bit on the byte after the image.
    const unsigned footprint = loader_origin + unsigned(loader_at_8000.size()) + 1;
    const unsigned ramtop = plan.basic.clear ? *plan.basic.clear : default_ramtop;
    const auto overlaps = [](unsigned a, unsigned a_end, unsigned b, unsigned b_end) {
        return a < b_end && b < a_end;
    };
    for (unsigned base = (udg - footprint) & 0xFF00; base >= uncontended; base -= 0x100) {
        const unsigned end = base + footprint;
        bool free = !overlaps(base, end, ramtop >= stack_room ? ramtop - stack_room : 0, ramtop + 1);
        for (const PlannedBlock& block : plan.blocks)
            // the checksum lands on the byte after a block
            free = free && !overlaps(base, end, block.address,
                                     block.address + unsigned(block.bytes.size()) + 1);
        if (free) return base;
    }
    throw NotTurboable("the program leaves no " + std::to_string(footprint) +
                       " bytes of free memory above 32768 for the turbo loader");
}

std::vector<SentBlock> sent_blocks(const Plan& plan) {
    const auto overlaps_another = [&plan](const PlannedBlock& block) {
        const std::size_t end = block.address + block.bytes.size();
        return std::any_of(plan.blocks.begin(), plan.blocks.end(), [&](const PlannedBlock& other) {
            return &other != &block && other.address < end &&
                   block.address < other.address + other.bytes.size();
        });
    };
    std::vector<SentBlock> sent;
    for (const PlannedBlock& block : plan.blocks)
        sent.push_back(sent_block(block.address, block.bytes, !overlaps_another(block)));
    return sent;
}

SentBlock sent_block(unsigned address, ByteView bytes, bool may_pack) {
    SentBlock out;
    const std::size_t end = address + bytes.size();
    PackedBlock packed = may_pack ? pack(bytes) : PackedBlock{{}, bytes.size()};
    if (packed.stream.empty()) {
        out.load_address = address;
        out.bytes.assign(bytes.begin(), bytes.end());
    } else {
        out.load_address = unsigned(end - packed.sent_size());
        out.bytes = std::move(packed.stream);
        out.bytes.insert(out.bytes.end(), bytes.end() - std::ptrdiff_t(packed.tail), bytes.end());
        out.unpack_to = address;
        out.unpack_end = unsigned(end - packed.tail) & 0xFFFF;
    }
    return out;
}

void put_block_table(Bytes& image, std::size_t at, const std::vector<SentBlock>& sent) {
    image.at(at++) = std::uint8_t(sent.size());
    for (const SentBlock& block : sent)
        for (const unsigned field : {block.load_address, unsigned(block.bytes.size()) + 2,
                                     block.unpack_to, block.unpack_end}) {
            image.at(at++) = std::uint8_t(field);
            image.at(at++) = std::uint8_t(field >> 8);
        }
}

LoaderProgram loader_program(const Plan& plan, const std::vector<SentBlock>& sent,
                             const Timing& timing, unsigned base) {
    Bytes image = placed_image(loader_at_8000, loader_at_8100, base);
    const std::size_t params = image.size() - params_size;
    for (unsigned j = 0; j < 3; ++j) image[params + j] = std::uint8_t(timing.thresholds[j]);
    image[params + 3] = std::uint8_t(plan.basic.start);
    image[params + 4] = std::uint8_t(plan.basic.start >> 8);
    put_block_table(image, params + 5, sent);
    LoaderProgram out;
    const std::size_t stage_one = split_stages(image, params, out);
    Bytes& program = out.basic;
    program = basic_line(1, rem_line(ByteView(image).first(stage_one)));
    Bytes start = plan.basic.before;
    start.insert(start.end(), plan.basic.usr_statement.begin(), plan.basic.usr_statement.end());
    start.push_back(token::usr);
    const Bytes address = val_number(rem_address);
    start.insert(start.end(), address.begin(), address.end());
    start.insert(start.end(), plan.basic.after_usr_in_line.begin(),
                 plan.basic.after_usr_in_line.end());
    const Bytes line = basic_line(2, start);
    program.insert(program.end(), line.begin(), line.end());
    program.insert(program.end(), plan.basic.lines_after.begin(), plan.basic.lines_after.end());
    if (plan.basic.clear && *plan.basic.clear < 23755 + program.size() + 200)
        throw NotTurboable("CLEAR " + std::to_string(*plan.basic.clear) +
                           " leaves no room for the turbo loader's BASIC");
    return out;
}

Tape turbo_tape(const Tape& tape, unsigned rate, Speed speed) {
    const Plan plan = plan_loads(tape);
    const Timing timing = timing_for(rate);
    const std::vector<SentBlock> sent = sent_blocks(plan);
    const LoaderProgram loader = loader_program(plan, sent, timing, loader_base(plan));

    Tape out;
    out.major = tape.major;
    out.minor = tape.minor;
    for (std::size_t i = 0; i < plan.program_header; ++i) out.blocks.push_back(tape.blocks[i]);
    std::uint64_t start = put_loader(out, plan.program_name, loader, rate, speed);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const bool last = i + 1 == sent.size();
        out.blocks.push_back(turbo_data(pulse_block(block_pulses(sent[i].bytes, timing), rate,
                                                    start, last ? trailing_pause_ms : 0),
                                        plan.program_name));
    }
    for (std::size_t i = plan.rest; i < tape.blocks.size(); ++i) out.blocks.push_back(tape.blocks[i]);
    std::size_t offset = 10;
    for (Block& block : out.blocks) {
        block.offset = offset;
        offset += block.bytes.size();
    }
    return out;
}

Bytes placed_image(const Bytes& at_8000, const Bytes& at_8100, unsigned base) {
    if (base % 256 != 0 || at_8000.size() != at_8100.size())
        throw TapeError("the turbo loader cannot be placed at " + std::to_string(base));
    Bytes image = at_8000;
    for (std::size_t i = 0; i < image.size(); ++i)
        if (at_8100[i] != image[i]) image[i] = std::uint8_t(image[i] + (base >> 8) - 0x80);
    return image;
}

std::size_t split_stages(const Bytes& image, std::size_t params, LoaderProgram& out) {
    const std::size_t stage_one = std::size_t(image[2]) | std::size_t(image[3]) << 8;
    if (stage_one >= params) throw TapeError("the turbo loader's stage one is out of place");
    out.stage_two.assign(image.begin() + std::ptrdiff_t(stage_one), image.end());
    return stage_one;
}

Bytes rem_line(ByteView stage_one) {
    Bytes rem{token::rem};
    rem.insert(rem.end(), stage_one.begin(), stage_one.end());
    return rem;
}

std::uint64_t put_loader(Tape& out, ByteView name, const LoaderProgram& loader, unsigned rate,
                         Speed speed) {
    const Bytes& program = loader.basic;
    Bytes header{0x00};
    header.insert(header.end(), name.begin(), name.end());
    put_le(header, unsigned(program.size()), 2);
    put_le(header, 2, 2);  // runs from line 2
    put_le(header, unsigned(program.size()), 2);
    const Leeway leeway = leeway_for(speed);
    out.blocks.push_back(rom_speed_block(rom_data(0x00, header),
                                         leeway.rom_pilot_pulses, leeway.header_pause_ms));
    out.blocks.push_back(
        rom_speed_block(rom_data(0xFF, program), leeway.rom_pilot_pulses, 0));

    std::uint64_t start = wav_lead_in;
    play_signal(out, [&start](std::uint64_t duration, bool) { start += duration; });
    out.blocks.push_back(pulse_block(
        stage_two_pulses(loader.stage_two, rate, leeway.first_pilot_seconds), rate, start, 0));
    out.blocks.back().made_kind = "turbo loader";
    out.blocks.back().made_name.assign(name.begin(), name.end());
    return start;
}

Block turbo_data(Block block, ByteView name) {
    block.made_kind = "turbo data";
    block.made_name.assign(name.begin(), name.end());
    return block;
}

}  // namespace tape::turbo
