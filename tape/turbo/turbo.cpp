#include "turbo.h"
#include "turbo_parts.h"

#include "basic.h"
#include "pack.h"
#include "rules.h"
#include "tape_signal.h"
#include "wav.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

namespace tape::turbo {
namespace {

constexpr unsigned edge_pass = 16;            // T-states of a pass of the edge loop
// From the read that sees a cycle's end to the next loop's first read is 232
// T-states (the handler's 208 among them), and crossing the cycle's middle
// adds 8: the n-th read after a cycle's end comes edge_to_loop + edge_pass *
// (n - 1) after it.
constexpr unsigned edge_to_loop = 240;
constexpr unsigned max_passes = 128;          // the loader's table holds 1 to 128 passes
// The rates the loader takes: from this one up, where each cycle is
// still read right when the edge comes a whole pass early or late.
constexpr unsigned lowest_rate = 32000;
constexpr double least_margin = edge_pass;
constexpr double lead_tstates = 1905;
// The ROM stage's bits, shorter than the ROM's own 855 and 1710: its
// LD-8-BITS reads a whole cycle as 1 from some 2550 T-states (2500 reads as
// 0, 2700 as 1), and each half must outlast the 490 T-states it can take
// after one edge to look for the next. The 1's cycle stays 450 T-states
// above, for the ULA's delays of the port reads.
constexpr unsigned rom_stage_zero = 600, rom_stage_one = 1500;
// Stage one's pairs of bits: a whole cycle of 4, 6, 8 or 10 of the data's
// units (samples at 44.1 and 48 kHz), after a sync half-period of 1587
// T-states. It runs past contended memory, in a loop of 40 T-states a pass
// whose n-th read after a cycle's end comes boot_first_read + boot_pass *
// (n - 1) after it; two units apart leave the EAR input's spread
// (ear_spread) and a pass room either way.
constexpr unsigned boot_pair_units[4] = {4, 6, 8, 10};
constexpr double boot_first_read = 120, boot_pass = 40, boot_least_margin = 20;
constexpr double boot_sync_tstates = 1587;

}  // namespace

Leeway leeway_for(Speed speed) {
    return speed == Speed::fast ? Leeway{2200, 50, 0.15} : Leeway{2300, 100, 0.3};
}

Block rom_speed_block(ByteView data, unsigned pilot_pulses, unsigned pause_ms) {
    Block block;
    block.id = id::turbo_data;
    block.bytes = {id::turbo_data};
    for (const unsigned value : {rom::pilot, rom::sync1, rom::sync2, rom_stage_zero, rom_stage_one, pilot_pulses})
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
    // The rounded quotient can be a T-state whose nearest sample is a neighbour, so the loops step
    // it until the renderer's own rounding agrees. A sample spans many T-states, about 79 at 44100
    // Hz, so there is one to find.
    std::uint64_t t = (sample * tstates_per_second + rate / 2) / rate;
    while (nearest_sample(t, rate) > sample) --t;
    while (nearest_sample(t, rate) < sample) ++t;
    return t;
}

}  // namespace

Block pulse_block(const std::vector<unsigned>& samples, unsigned rate, std::uint64_t& start,
                  unsigned pause_ms) {
    std::vector<unsigned> lengths;
    // Samples are counted from the block's start and each edge is placed from that sum, so
    // rounding does not pile up. At 44100 Hz a pulse of one sample comes out as 79 or 80 T-states,
    // as its place requires.
    std::uint64_t sample = nearest_sample(start, rate), at = start;
    for (const unsigned count : samples) {
        sample += count;
        const std::uint64_t end = tstate_of_sample(sample, rate);
        if (end - at > 0xFFFF) throw NotTurboable("a turbo pulse too long for its block");
        lengths.push_back(unsigned(end - at));
        at = end;
    }
    // This is the block's last edge; the pause after it is not included.
    start = at;
    // The map drops repeated lengths and keeps the rest in ascending order. The numbers given here
    // follow that order, and so does the table written below, so they agree.
    std::map<unsigned, unsigned> symbol;
    for (const unsigned length : lengths) symbol.emplace(length, 0);
    // A symbol takes at least one bit, even when there is one length; five lengths take three
    // bits.
    unsigned next = 0, bits = 1;
    for (auto& [length, index] : symbol) index = next++;
    while ((1u << bits) < symbol.size()) ++bits;
    // The count is stored in one byte, where the format reads 0 as 256, so 256 lengths still fit.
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
    // With three bits a symbol, the third brings `filled` to 9: one byte goes out and one bit
    // waits. Bits already sent stay in `acc` above the waiting ones, and the cast to a byte drops
    // them.
    unsigned acc = 0, filled = 0;
    for (const unsigned length : lengths) {
        acc = acc << bits | symbol[length];
        filled += bits;
        while (filled >= 8) {
            body.push_back(std::uint8_t(acc >> (filled - 8)));
            filled -= 8;
        }
    }
    // The last bits move to the top of their byte, since symbols are read from the most
    // significant bit.
    if (filled > 0) body.push_back(std::uint8_t(acc << (8 - filled)));

    Block block;
    block.id = id::generalised_data;
    block.bytes = {id::generalised_data};
    put_le(block.bytes, body.size(), 4);
    block.bytes.insert(block.bytes.end(), body.begin(), body.end());
    return block;
}

unsigned samples_for(double tstates, unsigned rate) {
    // A pulse of no samples would lose its edge, hence the minimum. The pilot's 476 T-states are
    // 5.998 samples at 44100 Hz, so 6.
    return std::max(1u, unsigned(std::lround(tstates * rate / tstates_per_second)));
}

void put_cycle(std::vector<unsigned>& pulses, unsigned samples, int& balance) {
    unsigned first = samples / 2;
    if (samples % 2 != 0 && balance <= 0) ++first;
    balance += int(first) - int(samples - first);
    pulses.push_back(first);
    pulses.push_back(samples - first);
}

std::vector<unsigned> block_pulses(ByteView bytes, const Timing& timing) {
    const unsigned rate = timing.rate;
    std::vector<unsigned> pulses(later_pilot_pulses + 1, samples_for(pilot_tstates, rate));
    pulses.push_back(samples_for(sync_tstates, rate));
    pulses.push_back(samples_for(lead_tstates, rate));
    int balance = 0;
    const auto symbol = [&](unsigned length) {
        put_cycle(pulses, timing.symbol_units[length] * timing.unit_samples, balance);
    };
    // The bytes and their checksum as one run of bits, most significant
    // first, cut into the code's words, the last one filled out with 0s;
    // then a cycle whose end ends the last word's.
    unsigned pending = 0, held = 0;
    const auto words = [&](unsigned at_least) {
        while (held >= at_least && held > 0) {
            const unsigned top = (held >= max_code_bits ? pending >> (held - max_code_bits)
                                                        : pending << (max_code_bits - held)) &
                                 ((1u << max_code_bits) - 1);
            const unsigned length = code_length_of(top);
            symbol(length);
            held -= std::min(held, code_words[length].bits);
            pending &= (1u << held) - 1;
        }
    };
    for (const std::uint8_t b : bytes) {
        pending = pending << 8 | b, held += 8;
        words(max_code_bits);
    }
    pending = pending << 8 | xor_sum(bytes), held += 8;
    words(1);
    symbol(0);
    return pulses;
}

std::vector<unsigned> stage_two_pulses(ByteView bytes, unsigned rate, double pilot_seconds) {
    const unsigned pilot = samples_for(pilot_tstates, rate), unit = timing_for(rate).unit_samples;
    std::vector<unsigned> pulses(unsigned(pilot_seconds * rate / pilot) | 1u, pilot);
    pulses.push_back(samples_for(boot_sync_tstates, rate));
    int balance = 0;
    for (const std::uint8_t b : bytes)
        for (int shift = 6; shift >= 0; shift -= 2)
            put_cycle(pulses, boot_pair_units[(b >> shift) & 3] * unit, balance);
    return pulses;
}

void put_stage_one_counts(Bytes& image, unsigned rate) {
    const double unit = timing_for(rate).unit_tstates;
    std::vector<double> durations;
    for (const unsigned units : boot_pair_units) durations.push_back(units * unit);
    const CycleReading reading = cycle_reading(durations, boot_first_read, boot_pass, 255);
    if (std::min(reading.margin_short, reading.margin_long) < boot_least_margin)
        throw NotTurboable("at " + std::to_string(rate) +
                           " Hz the samples fall too close to the loader's first stage's thresholds");
    for (std::size_t j = 0; j < reading.above.size(); ++j)
        image.at(image.at(4 + j)) = std::uint8_t(reading.above[j] + 1);
}

Bytes rom_data(std::uint8_t flag, ByteView bytes) {
    Bytes data(bytes.size() + 2);
    data[0] = flag;
    std::copy(bytes.begin(), bytes.end(), data.begin() + 1);
    // The checksum covers the flag too, so the XOR of the whole result is zero.
    data.back() = xor_sum(ByteView(data).first(data.size() - 1));
    return data;
}

std::optional<Speed> speed_named(const std::string& name) {
    if (name == "standard") return Speed::standard;
    if (name == "fast") return Speed::fast;
    return std::nullopt;
}

unsigned code_length_of(unsigned top) {
    for (unsigned length = 0; length < code_words.size(); ++length) {
        const CodeWord word = code_words[length];
        if (top >> (max_code_bits - word.bits) == word.bits_value) return length;
    }
    throw std::logic_error("the data's code leaves a word out");
}

double Timing::bits_per_second() const {
    // Each word as likely as its bits make it: one of n bits, 2^-n.
    double bits = 0, units = 0;
    for (std::size_t length = 0; length < symbol_units.size(); ++length) {
        const double share = std::ldexp(1.0, -int(code_words[length].bits));
        bits += share * code_words[length].bits;
        units += share * symbol_units[length];
    }
    return bits * rate / (units * unit_samples);
}

CycleReading cycle_reading(const std::vector<double>& durations, double first_read, double pass,
                           unsigned max_reads) {
    CycleReading out;
    const std::size_t lengths = durations.size();
    for (std::size_t j = 0; j + 1 < lengths; ++j) {
        const double middle = (durations[j] + durations[j + 1]) / 2;
        out.above.push_back(unsigned(std::floor((middle - first_read + pass) / pass)));
    }
    for (std::size_t j = 0; j < lengths; ++j) {
        if (j > 0)
            out.margin_short =
                std::min(out.margin_short, durations[j] - (first_read + pass * out.above[j - 1]));
        const double upper = first_read + pass * (j + 1 < lengths ? out.above[j] : max_reads) - pass;
        out.margin_long = std::min(out.margin_long, upper - durations[j]);
    }
    // The shortest cycle must also outlast the loop's work after its start,
    // which takes its first read up to a pass after first_read.
    out.margin_short = std::min(out.margin_short, durations[0] - first_read);
    return out;
}

Timing timing_for(unsigned rate) {
    const auto refuse = [rate](const std::string& why) {
        return NotTurboable("at " + std::to_string(rate) + " Hz " + why +
                            "; 32000, 44100, 48000 and 96000 Hz do");
    };
    if (rate < lowest_rate)
        throw refuse("the cycles are too long for the turbo loader");
    Timing timing;
    timing.rate = rate;
    const double sample = double(tstates_per_second) / rate;
    // A unit must leave room for the edge loop's pass and the edge's jitter.
    timing.unit_samples = unsigned(std::ceil(70 / sample));
    timing.unit_tstates = timing.unit_samples * sample;
    timing.symbol_units = {4, 5, 6, 7, 8, 9, 10, 11};
    std::vector<double> durations;
    for (const unsigned units : timing.symbol_units) durations.push_back(units * timing.unit_tstates);
    const CycleReading reading = cycle_reading(durations, edge_to_loop, edge_pass, max_passes);
    std::copy(reading.above.begin(), reading.above.end(), timing.thresholds.begin());
    if (timing.thresholds.back() + 4 > max_passes)
        throw refuse("the cycles are too long for the turbo loader");
    timing.margin_short = reading.margin_short;
    timing.margin_long = reading.margin_long;
    if (std::min(timing.margin_short, timing.margin_long) < least_margin)
        throw refuse("the samples fall too close to the loader's thresholds for it to read them safely");
    return timing;
}

SentBlock sent_block(unsigned address, ByteView bytes, bool may_pack) {
    SentBlock out;
    const std::size_t end = address + bytes.size();
    // When packing is not allowed, an empty stream leads to the same plain branch as a block that
    // pack leaves unpacked.
    PackedBlock packed = may_pack ? pack(bytes) : PackedBlock{{}, bytes.size()};
    if (packed.stream.empty()) {
        out.load_address = address;
        out.bytes.assign(bytes.begin(), bytes.end());
    } else {
        // A packed block loads against the end of its final place: 1000h bytes for 8000h, sent as
        // 600h, load at 8A00h. The plain tail is then already where it belongs, and unpacking
        // stops before it.
        out.load_address = unsigned(end - packed.sent_size());
        out.bytes = std::move(packed.stream);
        out.bytes.insert(out.bytes.end(), bytes.end() - std::ptrdiff_t(packed.tail), bytes.end());
        out.unpack_to = address;
        // A block without a tail that reaches the top of memory ends at 10000h, which is stored as
        // 0.
        out.unpack_end = unsigned(end - packed.tail) & 0xFFFF;
    }
    return out;
}

void put_block_table(Bytes& image, std::size_t at, const std::vector<SentBlock>& sent) {
    // One count byte and eight bytes a block, low byte first. at() throws if the table would run
    // past the image, which must already have room for it.
    image.at(at++) = std::uint8_t(sent.size());
    for (const SentBlock& block : sent)
        for (const unsigned field : {block.load_address, unsigned(block.bytes.size()) + 2,
                                     block.unpack_to, block.unpack_end}) {
            image.at(at++) = std::uint8_t(field);
            image.at(at++) = std::uint8_t(field >> 8);
        }
}

Bytes placed_image(const Bytes& at_8000, const Bytes& at_8100, unsigned base) {
    if (base % 256 != 0 || at_8000.size() != at_8100.size())
        throw TapeError("the turbo loader cannot be placed at " + std::to_string(base));
    Bytes image = at_8000;
    // The two assemblies lie one page apart, so a byte that differs is the high byte of an address
    // and moves with the base: for 9000h, 82h becomes 92h. Low bytes are left alone, which is why
    // the base must be a whole page.
    for (std::size_t i = 0; i < image.size(); ++i)
        if (at_8100[i] != image[i]) image[i] = std::uint8_t(image[i] + (base >> 8) - 0x80);
    return image;
}

std::size_t split_stages(const Bytes& image, std::size_t params, LoaderProgram& out) {
    const std::size_t stage_one = std::size_t(image[2]) | std::size_t(image[3]) << 8;
    // The parameters have to lie in stage two, so it must begin before them.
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
    // The ROM stage: the two blocks the ROM itself loads, our BASIC and stage
    // one of the loader in it, listed and counted as that.
    out.blocks.push_back(rom_speed_block(rom_data(0x00, header),
                                         leeway.rom_pilot_pulses, leeway.header_pause_ms));
    out.blocks.push_back(
        rom_speed_block(rom_data(0xFF, program), leeway.rom_pilot_pulses, 0));
    for (const std::size_t rom_block : {out.blocks.size() - 2, out.blocks.size() - 1})
        out.blocks[rom_block].made_kind = "ROM stage";

    std::uint64_t start = wav_lead_in;
    play_signal(out, [&start](std::uint64_t duration, bool) { start += duration; });
    out.blocks.push_back(pulse_block(
        stage_two_pulses(loader.stage_two, rate, leeway.first_pilot_seconds), rate, start, 0));
    out.blocks.back().made_kind = "turbo loader";
    out.blocks.back().made_name.assign(name.begin(), name.end());
    return start;
}

// The block is passed by value and handed back, so the result of pulse_block can be named and
// appended in one expression.
Block turbo_data(Block block, ByteView name) {
    block.made_kind = "turbo data";
    block.made_name.assign(name.begin(), name.end());
    return block;
}

}  // namespace tape::turbo
