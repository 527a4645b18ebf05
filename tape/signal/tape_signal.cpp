#include "tape_signal.h"

#include "block_error.h"
#include "csw.h"
#include "rules.h"

#include <algorithm>

namespace tape {
namespace {

constexpr std::uint64_t tstates_per_ms = tstates_per_second / 1000;

// Where the tape is: the block to play next, and the loop and call sequence
// it is inside. Nothing else decides which block comes next, so meeting the
// same position twice means the tape would go round forever.
struct Position {
    std::size_t block = 0;
    bool in_loop = false;
    std::size_t loop_body = 0;
    unsigned loop_left = 0;
    bool in_call = false;
    std::size_t call_block = 0;
    unsigned call_next = 0;

    bool operator==(const Position&) const = default;
};

class Player {
public:
    Player(const Tape& tape, const PulseSink& sink, const BlockSink& block_sink,
           const SignalLimits& limits, bool timing)
        : blocks_(tape.blocks), sink_(sink), block_sink_(block_sink), limits_(limits),
          timing_(timing) {}

    bool run() {
        // Brent's cycle finding: compare each position with one saved at
        // growing intervals, which finds any cycle in bounded memory.
        Position at, saved;
        std::uint64_t interval = 1, steps = 0;
        while (at.block < blocks_.size()) {
            const std::size_t index = at.block;
            if (block_sink_) block_sink_(index);
            try {
                count_work();
                at = step(at);
            } catch (const BlockError& error) {
                throw TapeError(place(index) + error.reason);
            }
            if (at == saved)
                throw TapeError(place(at.block) +
                                "the tape's jumps, loops or calls come back here forever");
            if (++steps == interval) {
                saved = at;
                interval *= 2;
                steps = 0;
            }
        }
        return level_;
    }

private:
    std::string place(std::size_t index) const {
        return block_place(index, blocks_[index].id, blocks_[index].offset);
    }

    void count_work(std::uint64_t steps = 1) {
        work_ += steps;
        if (work_ > limits_.max_work)
            throw BlockError{"the tape needs more than " + std::to_string(limits_.max_work) +
                             " steps to play"};
    }

    void stretch(std::uint64_t duration, bool high) {
        count_work();
        sink_(duration, high);
    }

    // A pulse begins with an edge: it holds `level_`, and the next one the other level.
    void pulse(std::uint64_t duration) {
        stretch(duration, level_);
        level_ = !level_;
    }

    void pause(unsigned ms) {
        if (ms > 0) pulse(ms * tstates_per_ms);
    }

    std::size_t target(std::size_t from, int offset) const {
        const long long to = static_cast<long long>(from) + offset;
        if (to < 0 || to >= static_cast<long long>(blocks_.size()))
            throw BlockError{"it leads to block " + std::to_string(to + 1) +
                             ", outside the tape's " + std::to_string(blocks_.size()) + " blocks"};
        return static_cast<std::size_t>(to);
    }

    Position step(Position at) {
        const Block& block = blocks_[at.block];
        const ByteView body = block.body();
        switch (block.id) {
        case id::jump:
            at.block = target(at.block, sle16(body, 0));
            return at;
        case id::loop_start:
            // A loop inside a loop replaces it, and 0 repetitions play the
            // body once, as tape2wav plays them.
            at.in_loop = true;
            at.loop_body = at.block + 1;
            at.loop_left = le16(body, 0);
            ++at.block;
            return at;
        case id::loop_end:
            if (at.in_loop && at.loop_left > 1) {
                --at.loop_left;
                at.block = at.loop_body;
            } else {
                at.in_loop = false;
                ++at.block;
            }
            return at;
        case id::call_sequence:
            if (le16(body, 0) == 0) {
                ++at.block;
                return at;
            }
            if (at.in_call) throw BlockError{"a call sequence inside a called sequence"};
            at.in_call = true;
            at.call_block = at.block;
            at.call_next = 1;
            at.block = target(at.block, sle16(body, 2));
            return at;
        case id::return_from_sequence:
            // Outside a call there is nowhere to return to: play on.
            if (!at.in_call) {
                ++at.block;
                return at;
            }
            return after_call(at);
        default:
            play(block);
            ++at.block;
            return at;
        }
    }

    Position after_call(Position at) const {
        const ByteView call = blocks_[at.call_block].body();
        if (at.call_next < le16(call, 0)) {
            at.block = target(at.call_block, sle16(call, 2 + 2 * at.call_next));
            ++at.call_next;
        } else {
            at.in_call = false;
            at.block = at.call_block + 1;
        }
        return at;
    }

    void play(const Block& block) {
        const ByteView b = block.body();
        switch (block.id) {
        case id::standard_data: {
            const ByteView data = b.subspan(4, le16(b, 2));
            data_block(rom::pilot, rom::pilots(data), rom::sync1, rom::sync2, rom::zero, rom::one,
                       8, data);
            pause(le16(b, 0));
            break;
        }
        case id::turbo_data:
            data_block(le16(b, 0), le16(b, 10), le16(b, 2), le16(b, 4), le16(b, 6), le16(b, 8),
                       b[12], b.subspan(18, le24(b, 15)));
            pause(le16(b, 13));
            break;
        case id::pure_tone:
            for (unsigned i = 0, n = le16(b, 2); i < n; ++i) pulse(le16(b, 0));
            break;
        case id::pulse_sequence:
            for (unsigned i = 0; i < b[0]; ++i) pulse(le16(b, 1 + 2 * i));
            break;
        case id::pure_data:
            bits(le16(b, 0), le16(b, 2), b[4], b.subspan(10, le24(b, 7)));
            pause(le16(b, 5));
            break;
        case id::direct_recording:
            direct_recording(le16(b, 0), b[4], b.subspan(8, le24(b, 5)));
            pause(le16(b, 2));
            break;
        case id::csw_recording:
            csw_recording(b.subspan(4, le32(b, 0)), block.recording.get());
            pause(le16(b, 4));
            break;
        case id::generalised_data:
            generalised_data(b.subspan(4, le32(b, 0)));
            pause(le16(b, 4));
            break;
        case id::pause:
            pause(le16(b, 0));
            break;
        case id::set_signal_level:
            // A level above 1 is high; a block read without its level byte sets none.
            if (b.size() > 4) level_ = b[4] != 0;
            break;
        default:  // blocks that carry no sound, the stop blocks among them
            break;
        }
    }

    void data_block(unsigned pilot, unsigned pilots, unsigned sync1, unsigned sync2,
                    unsigned zero, unsigned one, unsigned used_bits, ByteView data) {
        for (unsigned i = 0; i < pilots; ++i) pulse(pilot);
        pulse(sync1);
        pulse(sync2);
        bits(zero, one, used_bits, data);
    }

    // Bits of `data`, most significant first, each as two equal pulses.
    void bits(unsigned zero, unsigned one, unsigned used_bits, ByteView data) {
        for (std::size_t i = 0; i < data.size(); ++i) {
            const unsigned count = i + 1 == data.size() ? last_byte_bits(used_bits) : 8;
            for (unsigned bit = 0; bit < count; ++bit) {
                const unsigned length = data[i] << bit & 0x80 ? one : zero;
                pulse(length);
                pulse(length);
            }
        }
    }

    // More used bits than a byte has play the whole byte.
    static unsigned last_byte_bits(unsigned used_bits) { return std::min(used_bits, 8u); }

    // Samples of one bit each, 1 high; a run of equal samples is one stretch.
    void direct_recording(unsigned tstates_per_sample, unsigned used_bits, ByteView data) {
        std::uint64_t run = 0;
        bool run_high = false;
        for (std::size_t i = 0; i < data.size(); ++i) {
            const unsigned count = i + 1 == data.size() ? last_byte_bits(used_bits) : 8;
            for (unsigned bit = 0; bit < count; ++bit) {
                const bool high = data[i] << bit & 0x80;
                if (run > 0 && high != run_high) {
                    stretch(run * tstates_per_sample, run_high);
                    run = 0;
                }
                run_high = high;
                ++run;
            }
        }
        if (run == 0) return;
        stretch(run * tstates_per_sample, run_high);
        level_ = !run_high;
    }

    // The T-states from a recording's start to the end of its sample
    // `samples`, to the nearest: each edge's time comes from the running total
    // of samples, so that rounding does not build up over a long recording.
    static std::uint64_t recording_tstates(std::uint64_t samples, std::uint64_t rate) {
        // 64 bits hold the product for any recording shorter than a WAV
        // can hold; 128 beyond, where a pulse of 2^32 samples can take it.
        if (samples < (std::uint64_t(1) << 40))
            return (samples * tstates_per_second * 2 + rate) / (2 * rate);
        __extension__ typedef unsigned __int128 uint128;
        return static_cast<std::uint64_t>(
            (static_cast<uint128>(samples) * tstates_per_second * 2 + rate) / (2 * rate));
    }

    // `b`: the block after its length field. The pulses its data holds are
    // played, whatever count its header gives. When only the timing is
    // wanted and the reader has read the data through, it is not read again:
    // the recording is one stretch as long as all its pulses, after which
    // the level is the one they leave.
    void csw_recording(ByteView b, const CswRecording* held) {
        const std::uint64_t rate = le24(b, 2);
        if (rate == 0) throw BlockError{"its sample rate is 0"};
        if (timing_ && held) {
            if (held->pulses == 0) return;
            count_work(held->pulses - 1);
            stretch(recording_tstates(held->samples, rate), level_);
            if (held->pulses % 2 == 1) level_ = !level_;
            return;
        }
        CswReader reader(b.subspan(10), b[5]);
        std::uint64_t samples = 0, played = 0;
        while (const auto length = reader.next()) {
            samples += *length;
            const std::uint64_t end = recording_tstates(samples, rate);
            pulse(end - played);
            played = end;
        }
    }

    struct SymbolTable {
        ByteView bytes;      // the symbol definitions
        unsigned count;      // symbols in the table
        unsigned max_pulses; // pulses per symbol, a 0 ends a shorter one
        const char* name;

        std::size_t size() const { return std::size_t(count) * (1 + 2 * max_pulses); }
    };

    void symbol(const SymbolTable& table, unsigned index) {
        count_work();  // a symbol may play no pulse
        if (index >= table.count)
            throw BlockError{std::string("its ") + table.name + " names symbol " +
                             std::to_string(index) + " of a table of " +
                             std::to_string(table.count)};
        const ByteView s = table.bytes.subspan(index * (1 + 2 * table.max_pulses));
        for (unsigned k = 0; k < table.max_pulses; ++k) {
            const unsigned length = le16(s, 1 + 2 * k);
            if (length == 0) break;
            if (k == 0) {
                switch (s[0] & 3) {
                case 1: level_ = !level_; break;  // no edge: the previous pulse goes on
                case 2: level_ = false; break;
                case 3: level_ = true; break;
                default: break;
                }
            }
            pulse(length);
        }
    }

    // `b`: the block after its length field; parse_tzx has checked that the
    // tables and streams fit in it.
    void generalised_data(ByteView b) {
        const std::uint32_t pilot_symbols = le32(b, 2), data_symbols = le32(b, 8);
        std::size_t at = 14;
        if (pilot_symbols > 0) {
            const SymbolTable pilot{b.subspan(at), b[7] ? b[7] : 256u, b[6], "pilot and sync stream"};
            at += pilot.size();
            for (std::uint32_t i = 0; i < pilot_symbols; ++i, at += 3)
                for (unsigned n = 0, repeats = le16(b, at + 1); n < repeats; ++n)
                    symbol(pilot, b[at]);
        }
        if (data_symbols > 0) {
            const SymbolTable data{b.subspan(at), b[13] ? b[13] : 256u, b[12], "data stream"};
            at += data.size();
            unsigned width = 0;
            while ((1u << width) < data.count) ++width;
            std::uint64_t bit = std::uint64_t(at) * 8;
            for (std::uint32_t i = 0; i < data_symbols; ++i) {
                unsigned value = 0;
                for (unsigned k = 0; k < width; ++k, ++bit)
                    value = value << 1 | (b[bit / 8] >> (7 - bit % 8) & 1);
                symbol(data, value);
            }
        }
    }

    const std::vector<Block>& blocks_;
    const PulseSink& sink_;
    const BlockSink& block_sink_;
    const SignalLimits& limits_;
    const bool timing_;  // the sink wants the durations only
    std::uint64_t work_ = 0;
    bool level_ = true;  // the level the next pulse holds
};

}  // namespace

bool play_signal(const Tape& tape, const PulseSink& sink, const SignalLimits& limits) {
    return play_signal(tape, sink, BlockSink{}, limits);
}

bool play_signal(const Tape& tape, const PulseSink& sink, const BlockSink& block_sink,
                 const SignalLimits& limits) {
    return Player(tape, sink, block_sink, limits, false).run();
}

bool play_timing(const Tape& tape, const PulseSink& sink, const BlockSink& block_sink,
                 const SignalLimits& limits) {
    return Player(tape, sink, block_sink, limits, true).run();
}

}  // namespace tape
