// Reading PZX images: pulses at 3.5 MHz, told block by block with their
// levels, read into TZX blocks that play the same signal.
#include "rules.h"
#include "tape_image.h"
#include "tzx_blocks.h"

#include <algorithm>
#include <string_view>

namespace tape {
namespace {

constexpr std::size_t block_head = 8;  // tag and size
constexpr std::uint64_t longest_pulse = 0xFFFF;
constexpr std::uint64_t tstates_per_ms = 3500;
constexpr std::size_t longest_sequence = 255;
constexpr std::size_t longest_text = 255;
constexpr std::size_t most_archive_texts = 255;

struct PzxBlock {
    std::string tag;
    std::size_t offset = 0;
    ByteView body;
    std::string place;
};

// `count` pulses of `length` T-states, each followed by an edge.
struct Run {
    std::uint64_t length = 0;
    std::uint64_t count = 0;
};

// A PULS block's pulses with its zero-length pulses taken out: a 0 before
// the first pulse turns the starting level, one between two pulses joins
// them into one.
struct Pulses {
    bool first_high = false;
    std::vector<Run> runs;
};

Pulses read_pulses(const PzxBlock& block, std::vector<std::string>& warnings) {
    const ByteView b = block.body;
    Pulses pulses;
    bool joined = false;
    std::size_t at = 0;
    while (at < b.size()) {
        const std::size_t entry = at;
        const auto word = [&]() -> std::optional<unsigned> {
            if (b.size() - at < 2) return std::nullopt;
            at += 2;
            return le16(b, at - 2);
        };
        auto d = word();
        std::uint64_t count = 1, length = 0;
        if (d && *d > 0x8000) {
            count = *d & 0x7FFF;
            d = word();
        }
        if (d) {
            length = *d;
            if (*d >= 0x8000) {
                const auto low = word();
                d = low;
                length = (std::uint64_t(length & 0x7FFF) << 16) | low.value_or(0);
            }
        }
        if (!d) {
            warnings.push_back(block.place + "its last entry, at byte " + std::to_string(entry) +
                               ", is cut short by its size; the pulses before it kept");
            break;
        }
        if (count == 0) continue;
        if (length == 0) {
            if (count % 2 == 0) continue;
            if (pulses.runs.empty())
                pulses.first_high = !pulses.first_high;
            else
                joined = !joined;
            continue;
        }
        if (joined) {
            const std::uint64_t longer = pulses.runs.back().length + length;
            if (pulses.runs.back().count > 1) {
                --pulses.runs.back().count;
                pulses.runs.push_back({longer, 1});
            } else {
                pulses.runs.back().length = longer;
            }
            --count;
            joined = false;
        }
        if (count == 0) continue;
        if (!pulses.runs.empty() && pulses.runs.back().length == length)
            pulses.runs.back().count += count;
        else
            pulses.runs.push_back({length, count});
    }
    return pulses;
}

struct DataBlock {
    std::uint64_t bits = 0;
    bool first_high = false;
    unsigned tail = 0;
    std::vector<unsigned> s0, s1;
    ByteView data;
};

DataBlock read_data(const PzxBlock& block, std::vector<std::string>& warnings) {
    const ByteView b = block.body;
    if (b.size() < 8) throw TapeError(block.place + "its size is too small for its fields");
    DataBlock d;
    const std::uint32_t count = le32(b, 0);
    d.bits = count & 0x7FFFFFFF;
    d.first_high = count >> 31;
    d.tail = le16(b, 4);
    const unsigned p0 = b[6], p1 = b[7];
    std::size_t at = 8;
    if (b.size() < at + 2 * (p0 + p1))
        throw TapeError(block.place + "its size is too small for its pulse sequences");
    for (unsigned k = 0; k < p0 + p1; ++k, at += 2) (k < p0 ? d.s0 : d.s1).push_back(le16(b, at));
    const std::size_t bytes = (d.bits + 7) / 8;
    if (b.size() - at < bytes)
        throw TapeError(block.place + "its " + std::to_string(d.bits) + " bits need " +
                        std::to_string(bytes) + " bytes where its size leaves " +
                        std::to_string(b.size() - at));
    d.data = b.subspan(at, bytes);
    if (b.size() - at > bytes)
        warnings.push_back(block.place + std::to_string(b.size() - at - bytes) +
                           " bytes after its data, ignored");
    return d;
}

// The archive info text ID of a PZX header's key: the keys the format names
// have one each.
std::optional<std::uint8_t> archive_text_id(std::string_view key) {
    static constexpr std::pair<std::string_view, std::uint8_t> ids[] = {
        {"Publisher", 0x01}, {"Author", 0x02}, {"Year", 0x03}, {"Language", 0x04},
        {"Type", 0x05}, {"Price", 0x06}, {"Protection", 0x07}, {"Origin", 0x08}, {"Comment", 0xFF}};
    for (const auto& [name, text_id] : ids)
        if (name == key) return text_id;
    return std::nullopt;
}

bool is_rom_bits(const DataBlock& d) {
    return d.s0 == std::vector<unsigned>{rom::zero, rom::zero} &&
           d.s1 == std::vector<unsigned>{rom::one, rom::one};
}

// The level after all the bits' pulses, each followed by an edge.
bool level_after_bits(const DataBlock& d) {
    std::uint64_t ones = 0;
    for (std::uint64_t bit = 0; bit < d.bits; ++bit) ones += d.data[bit / 8] >> (7 - bit % 8) & 1;
    const std::uint64_t edges = ones * d.s1.size() + (d.bits - ones) * d.s0.size();
    return d.first_high != (edges % 2 == 1);
}

class PzxReader {
public:
    explicit PzxReader(ByteView file) : file_(file), budget_(64 * file.size() + 65536) {}

    Tape read() {
        tape_.format = Format::pzx;
        const std::vector<PzxBlock> blocks = split_blocks();
        for (std::size_t i = 0; i < blocks.size();) {
            const PzxBlock& block = blocks[i];
            offset_ = block.offset;
            place_ = block.place;
            if (block.tag == "PULS") {
                const Pulses pulses = read_pulses(block, tape_.warnings);
                if (const std::size_t taken = standard_block(pulses, blocks, i)) {
                    i += taken;
                    continue;
                }
                play_pulses(pulses);
            } else if (block.tag == "DATA") {
                play_data(read_data(block, tape_.warnings));
            } else if (block.tag == "PAUS") {
                play_pause(block);
            } else if (block.tag == "BRWS") {
                browse_point(block);
            } else if (block.tag == "STOP") {
                stop(block);
            } else if (block.tag == "PZXT") {
                check_version(block);
                archive_info(block);
            } else {
                tape_.warnings.push_back(block.place + "skipped: the format lists no block of this tag (" +
                                         std::to_string(block.body.size()) + " bytes)");
            }
            ++i;
        }
        flush_sequence();
        return std::move(tape_);
    }

private:
    std::vector<PzxBlock> split_blocks() {
        std::vector<PzxBlock> blocks;
        std::size_t at = 0;
        while (at < file_.size()) {
            const std::size_t left = file_.size() - at;
            if (left < block_head) {
                tape_.warnings.push_back("after the last block: " + std::to_string(left) +
                                         (left == 1 ? " byte that makes" : " bytes that make") +
                                         " no block, ignored");
                break;
            }
            std::string tag;
            for (std::size_t k = 0; k < 4; ++k) {
                const std::uint8_t c = file_[at + k];
                tag += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
            }
            const std::string place = "PZX block " + std::to_string(blocks.size() + 1) + " (" +
                                      tag + ") at offset " + hex(at) + ": ";
            const std::uint64_t size = le32(file_, at + 4);
            if (size > left - block_head) {
                tape_.warnings.push_back(place + "cut short by the end of the file, " +
                                         std::to_string(size + block_head - left) + " of its " +
                                         std::to_string(size + block_head) +
                                         " bytes missing; left out, the blocks before it kept");
                break;
            }
            blocks.push_back({tag, at, file_.subspan(at + block_head, size), place});
            at += block_head + size;
        }
        return blocks;
    }

    void check_version(const PzxBlock& block) {
        if (block.body.size() < 2) throw TapeError(block.place + "its size is too small for its version");
        if (block.body[0] != 1)
            throw TapeError(block.place + "unsupported PZX version " + std::to_string(block.body[0]) +
                            "." + std::to_string(block.body[1]) + " (only version 1 is known)");
    }

    // The header's title and its key and value pairs, as the archive info
    // block a TZX keeps them in: each under the text ID its key names, a key
    // of another name as a comment "key: value". Nothing when it holds no text.
    void archive_info(const PzxBlock& block) {
        std::vector<Bytes> strings;
        for (std::size_t at = 2; at < block.body.size();) {
            const auto end = std::find(block.body.begin() + static_cast<long>(at), block.body.end(), 0);
            strings.emplace_back(block.body.begin() + static_cast<long>(at), end);
            at = static_cast<std::size_t>(end - block.body.begin()) + 1;
        }
        std::vector<blocks::ArchiveText> texts;
        const auto add = [&](std::uint8_t text_id, Bytes text, const std::string& what) {
            if (text.empty() || texts.size() == most_archive_texts) return;
            if (text.size() > longest_text) {
                tape_.warnings.push_back(block.place + "its " + what + " of " + std::to_string(text.size()) +
                                         " bytes is cut to the 255 an archive info text holds");
                text.resize(longest_text);
            }
            texts.push_back({text_id, std::move(text)});
        };
        if (!strings.empty()) add(0x00, strings[0], "title");
        for (std::size_t k = 1; k + 1 < strings.size(); k += 2) {
            const std::string key(strings[k].begin(), strings[k].end());
            if (const auto text_id = archive_text_id(key))
                add(*text_id, strings[k + 1], key);
            else
                add(0xFF, concat_text(key + ": ", strings[k + 1]), key);
        }
        if (!texts.empty()) push(blocks::archive_info(texts, block.offset));
    }

    static Bytes concat_text(const std::string& lead, const Bytes& text) {
        Bytes joined(lead.begin(), lead.end());
        joined.insert(joined.end(), text.begin(), text.end());
        return joined;
    }

    void push(Block block) {
        const std::size_t size = block.bytes.size();
        if (size > budget_)
            throw TapeError(place_ + "its pulses need more TZX blocks than a tape of this size can hold");
        budget_ -= size;
        tape_.blocks.push_back(std::move(block));
    }

    void flush_sequence() {
        if (sequence_.empty()) return;
        push(blocks::pulse_sequence(sequence_, sequence_offset_));
        sequence_.clear();
    }

    // The next pulse begins at `high`: a set signal level where the blocks
    // before leave another level.
    void start_at(bool high) {
        if (level_ == high) return;
        flush_sequence();
        push(blocks::signal_level(high, offset_));
        level_ = high;
    }

    void pulses(std::uint64_t length, std::uint64_t count) {
        if (level_ && count % 2 == 1) level_ = !*level_;
        if (length <= longest_pulse && count == 1) {
            if (sequence_.empty()) sequence_offset_ = offset_;
            sequence_.push_back(static_cast<unsigned>(length));
            if (sequence_.size() == longest_sequence) flush_sequence();
            return;
        }
        flush_sequence();
        if (length <= longest_pulse) {
            for (; count > 0; count -= std::min<std::uint64_t>(count, 0xFFFF))
                push(blocks::pure_tone(static_cast<unsigned>(length),
                                       static_cast<unsigned>(std::min<std::uint64_t>(count, 0xFFFF)),
                                       offset_));
            return;
        }
        // Longer than a TZX pulse field: its first part begins with an edge,
        // the rest go on without one, as many as a pulse of 2^32 T-states and
        // more needs, in repeats of at most 16 bits each.
        const std::uint64_t parts = (length - 1) / longest_pulse;
        const std::vector<blocks::Symbol> table{
            {0, {static_cast<unsigned>(length - parts * longest_pulse)}},
            {1, {static_cast<unsigned>(longest_pulse)}}};
        std::vector<std::pair<std::uint8_t, std::uint16_t>> stream{{0, 1}};
        for (std::uint64_t left = parts; left > 0;) {
            const auto repeats = static_cast<std::uint16_t>(std::min<std::uint64_t>(left, 0xFFFF));
            stream.emplace_back(1, repeats);
            left -= repeats;
        }
        for (std::uint64_t k = 0; k < count; ++k) push(blocks::generalised_pilot(table, stream, offset_));
    }

    void play_pulses(const Pulses& p) {
        if (p.runs.empty()) return;
        start_at(p.first_high);
        for (const Run& run : p.runs) pulses(run.length, run.count);
    }

    // The ROM's pilot and sync in a PULS block, its bits in the DATA block
    // after it with no tail, and the pause after that: the one 0x10 block
    // that plays them. Returns the PZX blocks it takes, 0 when they are not.
    std::size_t standard_block(const Pulses& p, const std::vector<PzxBlock>& all, std::size_t i) {
        if (p.runs.size() != 3 || i + 1 >= all.size() || all[i + 1].tag != "DATA")
            return 0;
        if (p.runs[0].length != rom::pilot || p.runs[1].length != rom::sync1 ||
            p.runs[1].count != 1 || p.runs[2].length != rom::sync2 || p.runs[2].count != 1)
            return 0;
        std::vector<std::string> data_warnings;
        DataBlock d;
        try {
            d = read_data(all[i + 1], data_warnings);
        } catch (const TapeError&) {
            return 0;  // refused where it is read on its own
        }
        const bool data_high = p.first_high != ((p.runs[0].count + 2) % 2 == 1);
        if (!is_rom_bits(d) || d.tail != 0 || d.bits == 0 || d.bits % 8 != 0 ||
            d.data.size() > 0xFFFF || d.first_high != data_high ||
            p.runs[0].count != rom::pilots(d.data) || !data_warnings.empty())
            return 0;
        std::size_t taken = 2;
        unsigned ms = 0;
        if (i + 2 < all.size() && all[i + 2].tag == "PAUS" && all[i + 2].body.size() == 4) {
            const std::uint32_t v = le32(all[i + 2].body, 0);
            const std::uint32_t length = v & 0x7FFFFFFF;
            if (bool(v >> 31) == data_high && length > 0 && length % tstates_per_ms == 0 &&
                length / tstates_per_ms <= 0xFFFF) {
                ms = static_cast<unsigned>(length / tstates_per_ms);
                taken = 3;
            }
        }
        start_at(p.first_high);
        flush_sequence();
        push(blocks::standard_data(d.data, ms, all[i].offset));
        level_ = ms > 0 ? !data_high : data_high;
        return taken;
    }

    void play_data(const DataBlock& d) {
        if (d.bits > 0) {
            start_at(d.first_high);
            flush_sequence();
            if (d.s0.size() == 2 && d.s1.size() == 2 && d.s0[0] == d.s0[1] && d.s1[0] == d.s1[1] &&
                d.s0[0] > 0 && d.s1[0] > 0 && d.data.size() <= 0xFFFFFF) {
                push(blocks::pure_data(d.s0[0], d.s1[0], d.bits, d.data, offset_));
            } else {
                generalised_bits(d);
                level_.reset();
            }
        }
        if (d.tail > 0) {
            start_at(level_after_bits(d));
            pulses(d.tail, 1);
        }
    }

    // Bits whose pulses are not two equal ones: a generalised data block of
    // two symbols. When both symbols turn the level an even number of times,
    // every bit starts at the block's starting level, and each symbol's first
    // pulse is given its level outright; otherwise each follows the one before.
    void generalised_bits(const DataBlock& d) {
        const bool settled = d.s0.size() % 2 == 0 && d.s1.size() % 2 == 0;
        std::vector<blocks::Symbol> table;
        for (const auto* s : {&d.s0, &d.s1}) table.push_back(symbol(*s, settled, d.first_high));
        push(blocks::generalised_bits(table, d.bits, d.data, offset_));
    }

    blocks::Symbol symbol(const std::vector<unsigned>& sequence, bool settled, bool start_high) {
        blocks::Symbol s;
        bool turned = false, joined = false;
        for (const unsigned length : sequence) {
            if (length == 0) {
                (s.pulses.empty() ? turned : joined) ^= true;
                continue;
            }
            if (joined && !s.pulses.empty()) {
                const unsigned longer = s.pulses.back() + length;
                if (longer > longest_pulse) {
                    nearest("a bit's pulses joined by a 0 last " + std::to_string(longer) +
                            " T-states, more than a TZX symbol holds; played as " +
                            std::to_string(longest_pulse));
                }
                s.pulses.back() = std::min<unsigned>(longer, longest_pulse);
                joined = false;
                continue;
            }
            s.pulses.push_back(length);
        }
        if (settled) {
            s.flag = start_high != turned ? 3 : 2;
        } else {
            s.flag = turned ? 1 : 0;
            if (joined || (turned && s.pulses.empty()))
                nearest("a bit's pulses end with a 0 that turns the level, which a TZX symbol "
                        "cannot hold; played without it");
        }
        return s;
    }

    void nearest(const std::string& what) {
        const std::string warning = place_ + what;
        if (tape_.warnings.empty() || tape_.warnings.back() != warning) tape_.warnings.push_back(warning);
    }

    void play_pause(const PzxBlock& block) {
        if (block.body.size() < 4) throw TapeError(block.place + "its size is too small for its duration");
        const std::uint32_t v = le32(block.body, 0);
        const std::uint32_t length = v & 0x7FFFFFFF;
        if (length == 0) return;
        start_at(v >> 31);
        if (length % tstates_per_ms == 0 && length / tstates_per_ms <= 0xFFFF) {
            flush_sequence();
            push(blocks::pause(static_cast<unsigned>(length / tstates_per_ms), offset_));
            level_ = !*level_;
            return;
        }
        pulses(length, 1);
    }

    void browse_point(const PzxBlock& block) {
        flush_sequence();
        ByteView text = block.body;
        if (text.size() > longest_text) {
            tape_.warnings.push_back(block.place + "its name of " + std::to_string(text.size()) +
                                     " bytes is cut to the 255 a text description holds");
            text = text.first(longest_text);
        }
        push(blocks::text(text, offset_));
    }

    void stop(const PzxBlock& block) {
        flush_sequence();
        unsigned flags = 0;
        if (block.body.size() < 2)
            tape_.warnings.push_back(block.place + "its size is too small for its flags; read as a stop");
        else
            flags = le16(block.body, 0);
        push(flags == 1 ? blocks::stop_if_48k(offset_) : blocks::pause(0, offset_));
    }

    ByteView file_;
    std::size_t budget_;  // bytes of blocks still allowed, so that no input makes a huge tape
    Tape tape_;
    std::optional<bool> level_ = true;  // the level the next pulse holds, when it is known
    std::size_t offset_ = 0;
    std::string place_;
    std::vector<unsigned> sequence_;  // single pulses waiting for their pulse sequence block
    std::size_t sequence_offset_ = 0;
};

}  // namespace

Tape parse_pzx(ByteView file) {
    return PzxReader(file).read();
}

}  // namespace tape
