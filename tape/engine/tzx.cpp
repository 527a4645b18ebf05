// The TZX format: its blocks, their lengths and oddities, and its image.
#include "tzx.h"

#include "block_error.h"
#include "csw.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>

namespace tape {
namespace {

constexpr std::array<std::uint8_t, 8> signature = {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A};
constexpr std::size_t header_size = 10;

// Why a block body cannot be right; thrown inside body_length and given its
// place by the reader.
struct BadBody {
    std::string reason;
};

// The file ends inside a body that needs `wanted` bytes, or at least that
// many when its length fields are themselves cut off.
struct CutShort {
    std::size_t wanted;
    bool at_least;
};

// The body must hold `wanted` bytes; `rest` is all the file has after the ID.
void need(ByteView rest, std::size_t wanted, bool at_least = true) {
    if (rest.size() < wanted) throw CutShort{wanted, at_least};
}

// A length field that counts the rest of the body, starting after the field.
std::size_t counted(ByteView rest, std::size_t field_at, std::size_t field_size,
                    std::size_t value) {
    std::size_t size = field_at + field_size + value;
    need(rest, size, false);
    return size;
}

// Generalised data: the symbol tables and streams must fit the block length.
void check_generalised(ByteView body) {
    const std::uint32_t totp = le32(body, 2), totd = le32(body, 8);
    const unsigned npp = body[6], asp = body[7] ? body[7] : 256;
    const unsigned npd = body[12], asd = body[13] ? body[13] : 256;
    std::uint64_t size = 14;
    if (totp > 0) size += std::uint64_t(asp) * (1 + 2 * npp) + std::uint64_t(totp) * 3;
    if (totd > 0) {
        unsigned bits = 0;
        while ((1u << bits) < asd) ++bits;
        size += std::uint64_t(asd) * (1 + 2 * npd) + (std::uint64_t(totd) * bits + 7) / 8;
    }
    if (size > body.size()) throw BadBody{"its symbol tables and data run past its length"};
}

// A body's length by its own fields, and by its length field where that
// disagrees: the two candidate ends of a select, archive info, 0x2A or 0x2B.
// Either may run past the end of the file.
struct BodyLength {
    std::size_t size = 0;
    std::optional<std::size_t> by_field;
    std::size_t field_end = 0;  // where the bytes the length field counts begin
};

// Select and archive info: a 2-byte length, a count, and entries of `head`
// bytes whose last gives the length of the text after it. The entries are
// walked in the file, not inside the length, to find where they end.
BodyLength entries_length(ByteView rest, std::size_t head) {
    need(rest, 2);
    const std::size_t by_field = 2 + le16(rest, 0);
    if (by_field == 2) return {2};  // no count byte: an empty block
    if (rest.size() < 3) throw CutShort{by_field, false};
    std::size_t at = 3;
    for (unsigned i = 0; i < rest[2] && at <= rest.size(); ++i)
        at += at + head <= rest.size() ? head + rest[at + head - 1] : head;
    if (at == by_field) {
        need(rest, at, false);
        return {at};
    }
    return {at, by_field, 2};
}

// 0x2A and 0x2B: a 4-byte length field that must say `fixed`.
BodyLength fixed_length(ByteView rest, std::uint32_t fixed) {
    need(rest, 4);
    const std::uint32_t field = le32(rest, 0);
    if (field == fixed) {
        need(rest, 4 + fixed, false);
        return {4 + fixed};
    }
    return {4 + fixed, 4 + std::size_t(field), 4};
}

// The length of the body of a block with `id`, given the bytes after the ID.
BodyLength body_length(std::uint8_t block_id, ByteView rest) {
    switch (block_id) {
    case id::standard_data: need(rest, 4); return {counted(rest, 2, 2, le16(rest, 2))};
    case id::turbo_data: need(rest, 18); return {counted(rest, 15, 3, le24(rest, 15))};
    case id::pure_tone: need(rest, 4); return {4};
    case id::pulse_sequence: need(rest, 1); return {counted(rest, 0, 1, 2 * rest[0])};
    case id::pure_data: need(rest, 10); return {counted(rest, 7, 3, le24(rest, 7))};
    case id::direct_recording: need(rest, 8); return {counted(rest, 5, 3, le24(rest, 5))};
    case id::csw_recording: {
        need(rest, 4);
        const std::uint32_t length = le32(rest, 0);
        if (length < 10) throw BadBody{"its length is too small for its fields"};
        return {counted(rest, 0, 4, length)};
    }
    case id::generalised_data: {
        need(rest, 4);
        const std::uint32_t length = le32(rest, 0);
        if (length < 14) throw BadBody{"its length is too small for its fields"};
        const std::size_t size = counted(rest, 0, 4, length);
        check_generalised(rest.subspan(4, length));
        return {size};
    }
    case id::pause: case id::jump: case id::loop_start: need(rest, 2); return {2};
    case id::group_start: need(rest, 1); return {counted(rest, 0, 1, rest[0])};
    case id::group_end: case id::loop_end: case id::return_from_sequence: return {0};
    case id::call_sequence: need(rest, 2); return {counted(rest, 0, 2, 2 * le16(rest, 0))};
    case id::select: return entries_length(rest, 3);
    case id::stop_if_48k: return fixed_length(rest, 0);
    case id::set_signal_level: return fixed_length(rest, 1);
    case id::text_description: need(rest, 1); return {counted(rest, 0, 1, rest[0])};
    case id::message: need(rest, 2); return {counted(rest, 1, 1, rest[1])};
    case id::archive_info: return entries_length(rest, 2);
    case id::hardware_type: need(rest, 1); return {counted(rest, 0, 1, 3 * rest[0])};
    case id::emulation_info: need(rest, 8); return {8};
    case id::custom_info: need(rest, 20); return {counted(rest, 16, 4, le32(rest, 16))};
    case id::snapshot: need(rest, 4); return {counted(rest, 1, 3, le24(rest, 1))};
    case id::glue: need(rest, 9); return {9};
    default:  // 0x16, 0x17 and every ID the format does not list
        need(rest, 4);
        return {counted(rest, 0, 4, le32(rest, 0))};
    }
}

bool is_known(std::uint8_t block_id) { return block_kind(block_id) != "unknown block"; }

// The most bytes after the last whole block that are dropped whatever they are.
constexpr std::size_t stray_bytes = 4;

// How reading the rest of a file from a block start turns out, best first:
// in whole blocks up to the end or up to padding; with bytes that make no
// block or a block cut short; or at a block that cannot be read.
enum class Ending { clean, tail, fails };

// What lies at a block start: a block with one end or two, the tail, or a
// block that cannot be read.
struct Step {
    enum Kind { block, two_ends, tail, fails } kind = block;
    std::size_t end = 0;                      // the block's end, or its preferred one
    std::optional<std::size_t> other_end;     // the length field's end (two_ends)
    BodyLength length;                        // two_ends
    std::string reason;                       // tail and fails
    Ending tail_ending = Ending::tail;        // tail: clean for padding
    bool block_cut = false;                   // tail: a block cut short, named by its place
};

// Reads the blocks of an image. Where a block has two candidate ends, the
// rest of the file is read from each, as far as needed to see how it ends;
// those readings are remembered by position, so that every byte is read a
// bounded number of times however the candidates chain.
class Reader {
public:
    explicit Reader(ByteView file) : file_(file), padding_from_(file.size()) {
        endings_[file.size()] = Ending::clean;
        if (!file.empty() && (file.back() == 0x00 || file.back() == 0x1A))
            while (padding_from_ > header_size && file[padding_from_ - 1] == file.back())
                --padding_from_;
    }

    Tape read() {
        Tape tape;
        tape.major = file_[8];
        tape.minor = file_[9];
        std::size_t at = header_size;
        while (at < file_.size()) {
            const std::string place = block_place(tape.blocks.size(), file_[at], at);
            Step next = step(at);
            switch (next.kind) {
            case Step::fails: throw TapeError(place + next.reason);
            case Step::tail: {
                tape.warnings.push_back((next.block_cut ? place : "at offset " + hex(at, 0) + ", ") +
                                        next.reason);
                tape.tail.assign(file_.begin() + static_cast<long>(at), file_.end());
                at = file_.size();
                continue;
            }
            case Step::two_ends: {
                const std::size_t end = choose(next);
                tape.warnings.push_back(place + two_ends_warning(file_[at], next, end - at - 1));
                next.end = end;
                break;
            }
            case Step::block: break;
            }
            const auto whole = file_.subspan(at, next.end - at);
            tape.blocks.push_back(Block{file_[at], at, Bytes(whole.begin(), whole.end()), {}});
            if (auto odd = odd_value(tape.blocks.back())) tape.warnings.push_back(place + *odd);
            at = next.end;
        }
        return tape;
    }

private:
    Step step(std::size_t at) const {
        const std::size_t left = file_.size() - at;
        if (at >= padding_from_)
            return {Step::tail, 0, {}, {},
                    "after the last block: " + std::to_string(left) + " bytes of padding (all " +
                        hex(file_.back(), 2) + ") ignored",
                    Ending::clean};
        const std::uint8_t block_id = file_[at];
        const ByteView rest = file_.subspan(at + 1);
        try {
            BodyLength length = body_length(block_id, rest);
            if (!length.by_field) return {Step::block, at + 1 + length.size};
            const bool size_fits = length.size <= rest.size();
            const bool field_fits = *length.by_field <= rest.size();
            if (!size_fits && !field_fits) throw CutShort{*length.by_field, false};
            Step two{Step::two_ends, at + 1 + length.size, at + 1 + *length.by_field, length};
            if (!size_fits) {
                two.end = *two.other_end;
                two.other_end.reset();
            } else if (!field_fits) {
                two.other_end.reset();
            }
            return two;
        } catch (const CutShort& cut) {
            if (left <= stray_bytes && !is_known(block_id))
                return {Step::tail, 0, {}, {}, stray_reason(left)};
            if (!is_known(block_id)) return {Step::fails, 0, {}, {}, "runs past the end of the file"};
            const std::string missing =
                cut.at_least ? "inside its fields, " + std::to_string(left) + " bytes into it"
                             : std::to_string(1 + cut.wanted - left) + " of its " +
                                   std::to_string(1 + cut.wanted) + " bytes missing";
            return {Step::tail, 0, {}, {},
                    "cut short by the end of the file, " + missing +
                        "; left out, the blocks before it kept",
                    Ending::tail, true};
        } catch (const BadBody& bad) {
            if (left <= stray_bytes) return {Step::tail, 0, {}, {}, stray_reason(left)};
            return {Step::fails, 0, {}, {}, bad.reason};
        }
    }

    static std::string stray_reason(std::size_t left) {
        return "after the last block: " + std::to_string(left) +
               (left == 1 ? " byte that makes" : " bytes that make") + " no block, ignored";
    }

    // The end of a block with two candidates: the preferred one unless the
    // other reads the rest of the file better. When neither reads, the
    // preferred one is followed to the block that cannot be read.
    std::size_t choose(const Step& two) {
        if (!two.other_end) return two.end;
        return ending(*two.other_end) < ending(two.end) ? *two.other_end : two.end;
    }

    static std::string two_ends_warning(std::uint8_t block_id, const Step& two, std::size_t taken) {
        const BodyLength& length = two.length;
        const bool entries = block_id == id::select || block_id == id::archive_info;
        return "its length field says " + std::to_string(*length.by_field - length.field_end) +
               " where its " + (entries ? "entries need " : "fixed size is ") +
               std::to_string(length.size - length.field_end) + "; read to the end " +
               (taken == length.size ? (entries ? "of its entries" : "of its fixed size")
                                     : "its length field gives");
    }

    // How the rest of the file reads from the block start `from`, choosing at
    // each block with two ends as read() does. Walks without recursion: a
    // start whose walk meets a block with an unknown ending waits on a stack
    // until that ending is known.
    Ending ending(std::size_t from) {
        std::vector<std::size_t> waiting{from};
        while (!waiting.empty()) {
            const std::size_t start = waiting.back();
            std::vector<std::size_t> path;
            std::optional<Ending> found;
            for (std::size_t at = start; !found;) {
                if (const auto known = endings_.find(at); known != endings_.end()) {
                    found = known->second;
                    break;
                }
                path.push_back(at);
                if (const auto ahead = decisions_.find(at); ahead != decisions_.end() && ahead->second != at) {
                    at = ahead->second;
                    continue;
                }
                const Step next = step(at);
                if (next.kind == Step::block) {
                    at = next.end;
                } else if (next.kind != Step::two_ends) {
                    found = next.kind == Step::tail ? next.tail_ending : Ending::fails;
                } else {
                    const std::size_t before = waiting.size();
                    for (std::optional<std::size_t> end : {std::optional(next.end), next.other_end})
                        if (end && !endings_.contains(*end)) waiting.push_back(*end);
                    if (waiting.size() > before) {
                        for (std::size_t p : path) decisions_[p] = at;
                        break;
                    }
                    found = std::min(endings_.at(next.end),
                                     next.other_end ? endings_.at(*next.other_end) : Ending::fails);
                }
            }
            if (!found) continue;
            for (std::size_t p : path) endings_[p] = *found;
            waiting.pop_back();
        }
        return endings_.at(from);
    }

    // A CSW recording read once, here, and kept with its block; a pulse count
    // that disagrees with its data is named. Data that cannot be read is left
    // for the player to refuse.
    static std::optional<std::string> read_recording(Block& block) {
        const ByteView b = block.body();
        try {
            const CswRecording held = read_csw_recording(b.subspan(14), b[9]);
            block.recording = std::make_shared<const CswRecording>(held);
            return csw_pulse_count_disagreement(held, le32(b, 10));
        } catch (const BlockError&) {
            return std::nullopt;
        }
    }

    // What a player must take in its own way, or a block it skips.
    static std::optional<std::string> odd_value(Block& block) {
        const ByteView b = block.body();
        std::optional<unsigned> used_bits;
        switch (block.id) {
        case id::turbo_data: used_bits = b[12]; break;
        case id::pure_data: used_bits = b[4]; break;
        case id::direct_recording: used_bits = b[4]; break;
        case id::set_signal_level:
            if (b.size() > 4 && b[4] > 1)
                return "its level " + std::to_string(b[4]) + " is neither 0 (low) nor 1 (high); "
                       "played as high";
            return std::nullopt;
        case id::csw_recording: return read_recording(block);
        default:
            if (!is_known(block.id))
                return "skipped: the format lists no block of this ID (" +
                       std::to_string(block.bytes.size()) + " bytes)";
            return std::nullopt;
        }
        if (*used_bits <= 8) return std::nullopt;
        return "it uses " + std::to_string(*used_bits) +
               " bits of its last byte, which has 8; played as 8";
    }

    ByteView file_;
    std::size_t padding_from_;  // where the run of 0x00 or 0x1A bytes that ends the file starts
    std::unordered_map<std::size_t, Ending> endings_;
    std::unordered_map<std::size_t, std::size_t> decisions_;  // start -> its next block with two ends
};

}  // namespace

std::string format_name(Format format) {
    switch (format) {
    case Format::tzx: return "TZX";
    case Format::tap: return "TAP";
    case Format::pzx: return "PZX";
    case Format::csw: return "CSW";
    }
    return "unknown";
}

std::string block_kind(const Block& block) {
    return block.made_kind.empty() ? block_kind(block.id) : block.made_kind;
}

std::string block_kind(std::uint8_t block_id) {
    switch (block_id) {
    case id::standard_data: return "standard speed data";
    case id::turbo_data: return "turbo speed data";
    case id::pure_tone: return "pure tone";
    case id::pulse_sequence: return "pulse sequence";
    case id::pure_data: return "pure data";
    case id::direct_recording: return "direct recording";
    case id::c64_rom: return "C64 ROM data";
    case id::c64_turbo: return "C64 turbo data";
    case id::csw_recording: return "CSW recording";
    case id::generalised_data: return "generalised data";
    case id::pause: return "pause";
    case id::group_start: return "group start";
    case id::group_end: return "group end";
    case id::jump: return "jump";
    case id::loop_start: return "loop start";
    case id::loop_end: return "loop end";
    case id::call_sequence: return "call sequence";
    case id::return_from_sequence: return "return from sequence";
    case id::select: return "select";
    case id::stop_if_48k: return "stop the tape if in 48K mode";
    case id::set_signal_level: return "set signal level";
    case id::text_description: return "text description";
    case id::message: return "message";
    case id::archive_info: return "archive info";
    case id::hardware_type: return "hardware type";
    case id::emulation_info: return "emulation info";
    case id::custom_info: return "custom info";
    case id::snapshot: return "snapshot";
    case id::glue: return "glue";
    default: return "unknown block";
    }
}

std::string block_place(std::size_t index, std::uint8_t block_id, std::size_t offset) {
    return "block " + std::to_string(index + 1) + " (ID " + hex(block_id, 2) + ", " +
           block_kind(block_id) + ") at offset " + hex(offset, 0) + ": ";
}

bool makes_sound(std::uint8_t block_id) {
    return (block_id >= id::standard_data && block_id <= id::direct_recording) ||
           block_id == id::csw_recording || block_id == id::generalised_data;
}

Tape parse_tzx(ByteView file) {
    if (file.size() < signature.size() ||
        !std::equal(signature.begin(), signature.end(), file.begin()))
        throw TapeError("not a TZX file (no ZXTape! signature)");
    if (file.size() < header_size) throw TapeError("the TZX header is cut short");
    if (file[8] != 1)
        throw TapeError("unsupported TZX version " + std::to_string(file[8]) + "." +
                        std::to_string(file[9]) + " (only version 1 is known)");
    return Reader(file).read();
}

std::optional<ByteView> data_bytes(const Block& block) {
    std::size_t fields = 0;
    switch (block.id) {
    case id::standard_data: fields = 4; break;
    case id::turbo_data: fields = 18; break;
    case id::pure_data: fields = 10; break;
    default: return std::nullopt;
    }
    if (block.bytes.size() < 1 + fields)
        throw TapeError(block_kind(block.id) + " block at offset " + hex(block.offset, 0) +
                        " is shorter than its fields");
    return block.body().subspan(fields);
}

Bytes tzx_image(const Tape& tape) {
    Bytes image(signature.begin(), signature.end());
    image.push_back(tape.major);
    image.push_back(tape.minor);
    for (const Block& block : tape.blocks)
        image.insert(image.end(), block.bytes.begin(), block.bytes.end());
    image.insert(image.end(), tape.tail.begin(), tape.tail.end());
    return image;
}

std::vector<int> select_offsets(const Block& block) {
    const ByteView body = block.body();
    std::vector<int> offsets;
    if (block.id != id::select || body.size() < 3) return offsets;
    for (std::size_t k = 0, at = 3; k < body[2] && at + 3 <= body.size(); ++k) {
        offsets.push_back(sle16(body, at));
        at += 3 + body[at + 2];
    }
    return offsets;
}

}  // namespace tape
