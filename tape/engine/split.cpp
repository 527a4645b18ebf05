#include "split.h"

#include <algorithm>
#include <memory>
#include <system_error>

namespace tape {
namespace {

// Blocks that introduce the header after them and so travel with it; the
// glue block begins a second tape joined to the first.
bool leads_header(const Block& block) {
    return block.id == id::text_description || block.id == id::message ||
           block.id == id::group_start || block.id == id::glue;
}

// Which cuts the tape's structure forbids. A cut at p falls between blocks
// p - 1 and p; a span of blocks [a, b] that must stay together forbids the
// cuts a + 1 to b. Spans are counted in a difference array, so a tape with
// many wide jumps costs no more than its size.
class Spans {
public:
    explicit Spans(std::size_t blocks) : depth_(blocks + 1, 0) {}

    void keep_together(std::size_t a, std::size_t b) {
        if (a > b) std::swap(a, b);
        if (a == b) return;
        ++depth_[a + 1];
        --depth_[b + 1];
    }

    // Whether a cut is allowed at each position; call once, after every span.
    std::vector<bool> allowed_cuts() const {
        std::vector<bool> allowed(depth_.size() - 1);
        long depth = 0;
        for (std::size_t p = 0; p < allowed.size(); ++p) {
            depth += depth_[p];
            allowed[p] = p > 0 && depth == 0;
        }
        return allowed;
    }

private:
    std::vector<long> depth_;
};

// The block a jump, call or select offset reaches; one that points outside
// the tape is taken to reach its nearest end.
std::size_t target(std::size_t from, int offset, std::size_t blocks) {
    const long reached = static_cast<long>(from) + offset;
    return static_cast<std::size_t>(std::clamp(reached, 0L, static_cast<long>(blocks) - 1));
}

// Group start to group end and loop start to loop end; a span left open runs
// to the end of the tape.
void keep_brackets(const Tape& tape, std::uint8_t open, std::uint8_t close, Spans& spans) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < tape.blocks.size(); ++i) {
        if (tape.blocks[i].id == open) {
            starts.push_back(i);
        } else if (tape.blocks[i].id == close && !starts.empty()) {
            spans.keep_together(starts.back(), i);
            starts.pop_back();
        }
    }
    for (std::size_t start : starts) spans.keep_together(start, tape.blocks.size() - 1);
}

// Jumps, selects and calls with the blocks they reach; a call reaches on to
// the return that ends the called blocks, or the end of the tape.
void keep_references(const Tape& tape, Spans& spans) {
    const std::size_t n = tape.blocks.size();
    std::vector<std::size_t> next_return(n + 1, n - 1);
    for (std::size_t i = n; i-- > 0;)
        next_return[i] = tape.blocks[i].id == id::return_from_sequence ? i : next_return[i + 1];

    for (std::size_t i = 0; i < n; ++i) {
        const ByteView body = tape.blocks[i].body();
        switch (tape.blocks[i].id) {
        case id::jump: spans.keep_together(i, target(i, sle16(body, 0), n)); break;
        case id::call_sequence:
            for (std::size_t k = 0; k < le16(body, 0); ++k) {
                const std::size_t called = target(i, sle16(body, 2 + 2 * k), n);
                spans.keep_together(std::min(i, called), std::max(i, next_return[called]));
            }
            break;
        case id::select:
            for (int offset : select_offsets(tape.blocks[i]))
                spans.keep_together(i, target(i, offset, n));
            break;
        default: break;
        }
    }
}

// Where a chunk would start if structure allowed it.
std::vector<bool> wanted_cuts(const Tape& tape) {
    const std::size_t n = tape.blocks.size();
    std::vector<bool> wanted(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        // A ROM header and a glue block (a second tape joined on) each begin a chunk.
        if (is_rom_header(tape.blocks[i]) || tape.blocks[i].id == id::glue) {
            std::size_t start = i;
            // A header in a pure data block brings its own pilot and sync:
            // a pulse sequence, a pure tone and the level they start at.
            if (tape.blocks[i].id == id::pure_data)
                for (const std::uint8_t lead : {id::pulse_sequence, id::pure_tone, id::set_signal_level})
                    if (start > 0 && tape.blocks[start - 1].id == lead) --start;
            while (start > 0 && leads_header(tape.blocks[start - 1])) --start;
            wanted[start] = true;
        }
        if (is_stop(tape.blocks[i]) && i + 1 < n) wanted[i + 1] = true;
    }
    return wanted;
}

bool has_sound(const Tape& tape, const Chunk& chunk) {
    return std::any_of(tape.blocks.begin() + static_cast<long>(chunk.first),
                       tape.blocks.begin() + static_cast<long>(chunk.end),
                       [](const Block& block) { return makes_sound(block.id); });
}

// Chunks without sound join the chunk before them, or the next one when
// they lead the tape or begin with a glue block (the start of a second tape);
// silent chunks that nothing follows join the last.
std::vector<Chunk> join_silent(const Tape& tape, const std::vector<Chunk>& chunks) {
    std::vector<Chunk> joined;
    std::optional<std::size_t> silent_lead;
    for (const Chunk& chunk : chunks) {
        if (has_sound(tape, chunk)) {
            joined.push_back({silent_lead.value_or(chunk.first), chunk.end});
            silent_lead.reset();
        } else if (!silent_lead && (joined.empty() || tape.blocks[chunk.first].id == id::glue)) {
            silent_lead = chunk.first;
        } else if (!silent_lead) {
            joined.back().end = chunk.end;
        }
    }
    if (silent_lead && !joined.empty()) joined.back().end = chunks.back().end;
    return joined;
}

std::string zero_padded(std::size_t value, std::size_t width) {
    std::string digits = std::to_string(value);
    return std::string(width > digits.size() ? width - digits.size() : 0, '0') + digits;
}

}  // namespace

std::vector<Chunk> split_into_chunks(const Tape& tape) {
    const std::size_t n = tape.blocks.size();
    if (n == 0) return {};
    Spans spans(n);
    keep_brackets(tape, id::group_start, id::group_end, spans);
    keep_brackets(tape, id::loop_start, id::loop_end, spans);
    keep_references(tape, spans);
    const std::vector<bool> allowed = spans.allowed_cuts();
    const std::vector<bool> wanted = wanted_cuts(tape);

    std::vector<Chunk> chunks{{0, n}};
    for (std::size_t p = 1; p < n; ++p) {
        if (wanted[p] && allowed[p]) {
            chunks.back().end = p;
            chunks.push_back({p, n});
        }
    }
    return join_silent(tape, chunks);
}

std::string safe_file_name(std::string_view name) {
    static constexpr std::string_view unsafe = "/\\:*?\"<>|";
    std::string safe;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        const bool printable = byte >= 0x20 && byte < 0x7F;
        safe.push_back(printable && unsafe.find(c) == std::string_view::npos ? c : '_');
    }
    const auto first = safe.find_first_not_of(". ");
    if (first == std::string::npos) return "unnamed";
    return safe.substr(first, safe.find_last_not_of(". ") + 1 - first);
}

std::vector<std::string> chunk_file_names(const Tape& tape, const std::vector<Chunk>& chunks) {
    const std::size_t width = std::max<std::size_t>(3, std::to_string(chunks.size()).size());
    std::vector<std::string> names;
    for (std::size_t k = 0; k < chunks.size(); ++k) {
        std::string name = "headerless";
        for (std::size_t i = chunks[k].first; i < chunks[k].end; ++i) {
            if (const auto header = header_file_name(tape.blocks[i])) {
                name = safe_file_name(*header);
                break;
            }
        }
        names.push_back(zero_padded(k + 1, width) + "-" + name + ".tzx");
    }
    return names;
}

Tape chunk_tape(const Tape& tape, const Chunk& chunk) {
    Tape part{tape.major, tape.minor, {}};
    part.blocks.assign(tape.blocks.begin() + static_cast<long>(chunk.first),
                       tape.blocks.begin() + static_cast<long>(chunk.end));
    if (chunk.end == tape.blocks.size()) part.tail = tape.tail;
    return part;
}

std::vector<std::filesystem::path> write_chunks(const Tape& tape, const std::vector<Chunk>& chunks,
                                                const std::filesystem::path& folder) {
    std::error_code error;
    // Made absolute first: on Windows the walk up a drive-relative name's
    // parents (Z:new) does not stop at the drive, and fails.
    const std::filesystem::path whole = std::filesystem::absolute(folder, error);
    if (!error) std::filesystem::create_directories(whole, error);
    if (error) throw TapeError(utf8_name(folder) + ": cannot create the folder: " + error.message());
    if (!std::filesystem::is_directory(folder))
        throw TapeError(utf8_name(folder) + ": is not a folder");

    const std::vector<std::string> names = chunk_file_names(tape, chunks);
    std::vector<std::filesystem::path> paths;
    std::vector<std::unique_ptr<AtomicFile>> files;
    for (std::size_t k = 0; k < chunks.size(); ++k) {
        paths.push_back(folder / path_from_utf8(names[k]));
        files.push_back(std::make_unique<AtomicFile>(paths.back()));
        files.back()->write(tzx_image(chunk_tape(tape, chunks[k])));
        files.back()->finish();
    }
    std::size_t committed = 0;
    try {
        for (; committed < files.size(); ++committed) files[committed]->commit();
    } catch (const TapeError&) {
        // All or nothing: take back the chunks already renamed into place.
        std::error_code ignored;
        for (std::size_t k = 0; k < committed; ++k) std::filesystem::remove(paths[k], ignored);
        throw;
    }
    return paths;
}

}  // namespace tape
