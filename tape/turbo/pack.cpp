#include "pack.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace tape::turbo {
namespace {

// The unpacker counts in 16 bits: lengths and counts up to 65535.
constexpr std::size_t max_count = 0xFFFF;
constexpr std::size_t max_offset = 0x10000;
// How far the packer looks for a match, and the length it settles for.
constexpr unsigned chain_depth = 256;
constexpr std::size_t good_enough = 512;
// Literal runs up to this long are weighed one by one; a longer run is
// weighed from the best start at least this far back.
constexpr std::size_t short_run = 256;

// The binary digits of n (n >= 1) after its leading 1.
unsigned digits_after_leading_one(std::size_t n) {
    unsigned digits = 0;
    while (n >> (digits + 1)) ++digits;
    return digits;
}

unsigned gamma_bits(std::size_t n) { return 2 * digits_after_leading_one(n) + 1; }

unsigned match_bits(std::size_t length, std::size_t offset) {
    return gamma_bits(length - 1) + gamma_bits((offset - 1) / 256 + 1) + 8;
}

class BitWriter {
public:
    void bit(bool value) {
        if (left_ == 0) {
            bit_byte_ = out_.size();
            out_.push_back(0);
            left_ = 8;
        }
        --left_;
        if (value) out_[bit_byte_] |= std::uint8_t(1u << left_);
    }
    void byte(std::uint8_t value) { out_.push_back(value); }
    void gamma(std::size_t n) {
        for (unsigned digits = digits_after_leading_one(n); digits-- > 0;) {
            bit(true);
            bit((n >> digits) & 1);
        }
        bit(false);
    }
    std::size_t size() const { return out_.size(); }
    Bytes take() { return std::move(out_); }

private:
    Bytes out_;
    std::size_t bit_byte_ = 0;
    unsigned left_ = 0;
};

struct Candidate {
    std::size_t length, offset;
};

// Earlier occurrences of the bytes at each position, nearest first, through
// chains of the positions that begin with the same two bytes.
class MatchFinder {
public:
    explicit MatchFinder(ByteView data) : data_(data), head_(0x10000, none), previous_(data.size(), none) {}

    // The matches at `at`, each longer than the one before and as near as
    // any of its length; then `at` joins the chains.
    std::vector<Candidate> find_and_add(std::size_t at) {
        std::vector<Candidate> found;
        if (at + 1 >= data_.size()) return found;
        const unsigned key = unsigned(data_[at]) << 8 | data_[at + 1];
        // Inside a long match the same offset matches one byte less: in a
        // long run this saves comparing the rest of the run at every byte.
        if (previous_match_.length > good_enough) {
            previous_match_.length -= 1;
            found.push_back(previous_match_);
            previous_[at] = head_[key];
            head_[key] = at;
            return found;
        }
        const std::size_t limit = std::min(data_.size() - at, max_count + 1);
        std::size_t best = 1;
        unsigned depth = 0;
        for (std::size_t from = head_[key]; from != none && depth < chain_depth;
             from = previous_[from], ++depth) {
            const std::size_t offset = at - from;
            if (offset > max_offset) break;
            std::size_t length = 2;
            while (length < limit && data_[from + length] == data_[at + length]) ++length;
            if (length > best) {
                best = length;
                found.push_back({length, offset});
                if (length >= good_enough || length == limit) break;
            }
        }
        previous_match_ = found.empty() ? Candidate{0, 0} : found.back();
        previous_[at] = head_[key];
        head_[key] = at;
        return found;
    }

private:
    static constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    ByteView data_;
    std::vector<std::size_t> head_, previous_;
    Candidate previous_match_{0, 0};
};

// A match (offset > 0) or a run of literals, covering `length` bytes from `from`.
struct Element {
    std::size_t from, length, offset;
};

// The cheapest elements for `data` that this parse finds: the cost in bits
// of each prefix, ended by a match or by literals, weighed forwards.
std::vector<Element> parse(ByteView data) {
    const std::size_t n = data.size();
    constexpr std::uint64_t unreached = std::numeric_limits<std::uint64_t>::max() / 2;
    struct Step {
        std::uint64_t cost = unreached;
        std::size_t from = 0;            // where the element began
        std::size_t offset = 0;          // a match's offset; 0 for literals
        bool after_literals = false;     // a match that follows literals
    };
    std::vector<Step> by_match(n + 1), by_literals(n + 1);
    by_match[0].cost = 0;  // the start reads a flag, as after a match
    MatchFinder finder(data);
    std::size_t best_far_start = 0;
    std::int64_t best_far_value = std::numeric_limits<std::int64_t>::max();
    const auto offer = [](Step& step, std::uint64_t cost, Step how) {
        if (cost < step.cost) {
            how.cost = cost;
            step = how;
        }
    };
    for (std::size_t at = 0; at < n; ++at) {
        // A long run of literals ending here, from the best start far enough back.
        if (at >= short_run) {
            const std::size_t start = at - short_run;
            if (by_match[start].cost < unreached) {
                const std::int64_t value = std::int64_t(by_match[start].cost) - 8 * std::int64_t(start);
                if (value < best_far_value) best_far_value = value, best_far_start = start;
            }
            if (best_far_value < std::numeric_limits<std::int64_t>::max()) {
                const std::size_t count = at - best_far_start;
                if (count <= max_count)
                    offer(by_literals[at],
                          by_match[best_far_start].cost + 1 + gamma_bits(count) + 8 * count,
                          {.from = best_far_start});
            }
        }
        const std::vector<Candidate> matches = finder.find_and_add(at);
        const std::uint64_t from_match = by_match[at].cost, from_literals = by_literals[at].cost;
        if (from_match < unreached)
            for (std::size_t count = 1; count <= short_run && at + count <= n; ++count)
                offer(by_literals[at + count], from_match + 1 + gamma_bits(count) + 8 * count,
                      {.from = at});
        const bool after_literals = from_literals < from_match + 1;
        const std::uint64_t base = after_literals ? from_literals : from_match + 1;
        if (base >= unreached) continue;
        std::size_t shorter = 1;
        for (const Candidate& match : matches) {
            // Every length up to a short run's, and beyond that only the longest.
            for (std::size_t length = shorter + 1; length <= match.length;
                 length = length < short_run ? length + 1 : std::max(length + 1, match.length)) {
                offer(by_match[at + length], base + match_bits(length, match.offset),
                      {.from = at, .offset = match.offset, .after_literals = after_literals});
            }
            shorter = match.length;
        }
    }

    std::vector<Element> elements;
    bool by_literals_now = by_literals[n].cost < by_match[n].cost;
    for (std::size_t at = n; at > 0;) {
        const Step& step = by_literals_now ? by_literals[at] : by_match[at];
        elements.push_back({step.from, at - step.from, step.offset});
        by_literals_now = step.offset != 0 && step.after_literals;
        at = step.from;
    }
    std::reverse(elements.begin(), elements.end());
    return elements;
}

// What unpacking tells of its work, one step at a time; each does nothing
// here, and a watch that wants one hides it.
struct UnpackWatch {
    // Output byte `written` is written when `read` stream bytes have been read.
    void write(std::size_t /*written*/, std::size_t /*read*/) {}
    // Stream byte `at` is read: for its bits when `for_bits`, else as a byte.
    void stream_byte(std::size_t /*at*/, bool /*for_bits*/) {}
    // A bit is taken from the bit byte.
    void bit() {}
    // A gamma code is read, with `digits` binary digits after its leading 1.
    void gamma(unsigned /*digits*/) {}
    // Literals, or a match (`offset` back), of `count` bytes.
    void literals(std::size_t /*count*/) {}
    void match(std::size_t /*count*/, std::size_t /*offset*/) {}
};

// Unpacks `stream`, telling `watch` of each step.
template <class Watch>
Bytes unpack_with(ByteView stream, std::size_t length, Watch& watch) {
    Bytes out;
    out.reserve(length);
    std::size_t read = 0;
    std::uint8_t bit_byte = 0;
    unsigned bits_left = 0;
    const auto byte = [&](bool for_bits) {
        if (read >= stream.size()) throw TapeError("the packed stream ends early");
        watch.stream_byte(read, for_bits);
        return stream[read++];
    };
    const auto bit = [&] {
        watch.bit();
        if (bits_left == 0) bit_byte = byte(true), bits_left = 8;
        return (bit_byte >> --bits_left & 1) != 0;
    };
    const auto gamma = [&] {
        std::size_t value = 1;
        unsigned digits = 0;
        while (bit()) {
            value = value * 2 + (bit() ? 1 : 0);
            ++digits;
            if (value > max_count) throw TapeError("a packed number runs past 16 bits");
        }
        watch.gamma(digits);
        return value;
    };
    bool after_literals = false;
    while (out.size() < length) {
        const std::size_t room = length - out.size();
        if (!after_literals && !bit()) {
            const std::size_t count = gamma();
            if (count > room) throw TapeError("packed literals run past the block's end");
            watch.literals(count);
            for (std::size_t i = 0; i < count; ++i) {
                const std::uint8_t value = byte(false);
                watch.write(out.size(), read);
                out.push_back(value);
            }
            after_literals = true;
            continue;
        }
        const std::size_t count = gamma() + 1;
        const std::size_t high = gamma() - 1;
        const std::size_t offset = high * 256 + byte(false) + 1;
        if (count > room) throw TapeError("a packed match runs past the block's end");
        if (offset > out.size()) throw TapeError("a packed match copies from before the block");
        watch.match(count, offset);
        for (std::size_t i = 0; i < count; ++i) {
            watch.write(out.size(), read);
            out.push_back(out[out.size() - offset]);
        }
        after_literals = false;
    }
    return out;
}

// The loader's unpacker in loader.asm, instruction by instruction: the
// T-states of each of its paths, and the memory it touches on them, which
// the ULA delays by up to 6 T-states a cycle where it is contended. The
// loader's own code, variables and stack lie above 8000h, never contended.
struct UnpackTime : UnpackWatch {
    static constexpr std::uint64_t ula_delay = 6;
    unsigned stream_at, output_at;
    std::size_t written = 0;
    std::uint64_t tstates = 7;  // ld a,80h
    std::uint64_t delays = 0;   // the ULA's, at most, apart from `tstates`

    static bool contended(unsigned address) { return (address & 0xC000) == 0x4000; }
    std::uint64_t delay(unsigned address, unsigned cycles = 1) const {
        return contended(address & 0xFFFF) ? ula_delay * cycles : 0;
    }
    // up_bit: 16, and 12 more where it reads the next bit byte, ld a,(hl).
    void bit() { tstates += 16; }
    void stream_byte(std::size_t at, bool for_bits) {
        tstates += for_bits ? 12 : 0;
        delays += delay(stream_at + unsigned(at));
    }
    // up_gamma: ld bc,1 and the last bit's ret nc; each digit's two bits
    // with ret nc, rl c, rl b and jr.
    void gamma(unsigned digits) { tstates += 10 + 11 + std::uint64_t(digits) * (5 + 8 + 8 + 12); }
    // jr c to literals, call up_gamma, call up_done and its work, ret z;
    // then LDIR.
    void literals(std::size_t count) {
        tstates += 7 + 17 + 17 + 66 + 11;
        copy(count, std::nullopt);
    }
    // jr c to a match (or none after literals), call up_gamma twice, the
    // work between, ld c,(hl) (its delay with its byte's), call up_done and
    // its work, jr nz (or the last one's ret); then LDIR.
    void match(std::size_t count, std::size_t offset) {
        tstates += 12 + 17 + 6 + 11 + 17 + 4 + 4 + 7 + 6 + 16 + 4 + 4 + 4 + 15 + 10 + 16 + 17 + 66 + 17;
        copy(count, offset);
    }
    // LDIR: 21 T-states a byte, 16 for the last; a read, a write, and seven
    // single T-states with DE on the address bus.
    void copy(std::size_t count, std::optional<std::size_t> offset) {
        tstates += 21 * count - 5;
        for (std::size_t i = 0; i < count; ++i, ++written) {
            const unsigned to = output_at + unsigned(written);
            if (offset) delays += delay(to - unsigned(*offset));
            delays += delay(to, 1 + 7);
        }
    }

    // The ULA holds the CPU only while it fetches the screen, 128 T-states
    // of each of a frame's 192 lines of 224, so its delays lie within those
    // windows: an unpacking of T-states `tstates` and delays D takes no more
    // window time than a share s of tstates + D and one frame's windows
    // more, so D <= (s * tstates + W) / (1 - s), however its reads and
    // writes meet the windows.
    std::uint64_t most() const {
        constexpr double window = 192 * 128, frame = 69888, share = window / frame;
        const double bound = (share * double(tstates) + window) / (1 - share);
        return tstates + std::min(delays, std::uint64_t(std::ceil(bound)));
    }
};

}  // namespace

Bytes unpack(ByteView stream, std::size_t length) {
    UnpackWatch watch;
    return unpack_with(stream, length, watch);
}

std::size_t in_place_gap(ByteView stream, std::size_t length) {
    // Writing output byte `w` when `r` stream bytes have been read is safe
    // when w < gap + r: the byte written lies below the first unread one.
    struct Gap : UnpackWatch {
        std::size_t gap = 0;
        void write(std::size_t written, std::size_t read) {
            if (written + 1 > read) gap = std::max(gap, written + 1 - read);
        }
    } watch;
    unpack_with(stream, length, watch);
    return watch.gap;
}

std::uint64_t unpack_tstates(ByteView stream, std::size_t length, unsigned stream_at,
                             unsigned output_at) {
    UnpackTime watch;
    watch.stream_at = stream_at;
    watch.output_at = output_at;
    unpack_with(stream, length, watch);
    return watch.most();
}

PackedBlock pack(ByteView block) {
    const std::vector<Element> elements = parse(block);
    // The stream may stop after any element, the rest of the block going as
    // it is: the cut that sends least among those that unpack in place. A
    // cut after `written` output bytes and `read` stream bytes is in place
    // when no write came closer to the stream than the room it leaves,
    // written - read.
    BitWriter out;
    bool after_literals = false;
    std::size_t written = 0, best_written = 0, best_size = block.size(), best_bytes = 0;
    std::int64_t closest = 0;
    const auto signed_size = [](std::size_t n) { return std::int64_t(n); };
    for (const Element& element : elements) {
        const bool match = element.offset != 0;
        if (!after_literals) out.bit(match);
        if (match) {
            out.gamma(element.length - 1);
            out.gamma((element.offset - 1) / 256 + 1);
            out.byte(std::uint8_t((element.offset - 1) % 256));
            // its last write comes closest
            closest = std::max(closest, signed_size(written + element.length) - signed_size(out.size()));
        } else {
            out.gamma(element.length);
            out.byte(block[element.from]);
            // every write of a run is as close as its first
            closest = std::max(closest, signed_size(written + 1) - signed_size(out.size()));
            for (std::size_t j = 1; j < element.length; ++j) out.byte(block[element.from + j]);
        }
        after_literals = !match;
        written += element.length;
        const std::size_t read = out.size();
        if (read < written && closest <= signed_size(written - read) &&
            read + block.size() - written < best_size) {
            best_size = read + block.size() - written;
            best_written = written;
            best_bytes = read;
        }
    }
    if (best_written == 0) return {{}, block.size()};
    Bytes stream = out.take();
    stream.resize(best_bytes);
    return {std::move(stream), block.size() - best_written};
}

}  // namespace tape::turbo
