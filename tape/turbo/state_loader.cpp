#include "state_loader.h"

#include "basic.h"
#include "loader_image.h"
#include "pack.h"
#include "rules.h"
#include "turbo_parts.h"
#include "wav.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <stdexcept>
#include <string>

namespace tape::turbo {
namespace {

// What loader.asm fixes: its parameters at the image's end (the thresholds,
// the block table, then the state's registers), and the tail's fields.
constexpr unsigned table_at = 8, alt_at = table_at + 1 + 8 * max_blocks;
// The text the loader draws with the ROM font: a block of its own into the
// second gadget page, from its third byte.
constexpr unsigned text_offset = 0x102, text_size = 160;
constexpr unsigned ay_at = alt_at + 8 + 2 + 2 + 3;
constexpr unsigned params_size = ay_at + 1 + 17 + 2 + state_tail_size;
constexpr unsigned tail_reads = 3, tail_page = 26, tail_r = 30, tail_words_at = 34, tail_sp = 41,
                   tail_ei = 43, tail_halt = 44, tail_pc = 46, tail_words = 48;
// From the tail's LD R,A to the PC: LD SP, four pops, LD SP, EI or NOP, NOP, JP.
constexpr unsigned tail_fetches = 9;
// Below SP, what the interrupt routine pushes while the tail halts (its
// return, the registers it saves, the calls it makes): the tail waits there
// only where it lies clear of them.
constexpr unsigned interrupt_stack_room = 64;
constexpr std::uint8_t ei = 0xFB, halt = 0x76;

// The tail's bit timing, in T-states: a whole cycle a bit (4 and 7 samples
// at 44.1 kHz), with a read of the line every 32 T-states, and the first 46
// after the cycle's start before them; a byte's end costs 45 more. A tail
// that runs in contended memory tells its bits apart as if a 1 were 635, and
// sends a 1 that outlasts the reads of one even where the ULA slows them and
// the tail's work by half (the emulated 48K slows them by 0.41 at most: with
// that count of reads a 1 of 714 reads right, one of 635 does not), with
// room for the widest spread the EAR model gives a cycle.
constexpr double tail_zero = 317, tail_one = 556, tail_one_contended_read = 635;
constexpr double contended_slowdown = 1.5, tail_spare = 27;
constexpr double tail_read = 32, tail_first_read = 46, tail_byte_end = 45;
// The loader's work from the sync's last edge to the tail's first read,
// beyond a bit's: the first half-period is made that much longer.
constexpr double tail_start = 84;
// The loader's work before it listens for the tail's pilot, beyond the
// unpacking, with room for the 16 pilot half-periods it wants.
constexpr double setup_tstates = 120'000;
// Drawing a character with the ROM font, with room to spare.
constexpr double rom_font_tstates_per_cell = 450;

std::string hex4(unsigned value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text(4, '0');
    for (int i = 3; i >= 0; --i, value >>= 4) text[std::size_t(i)] = digits[value & 15];
    return text + "h";
}

void put_word(Bytes& image, std::size_t at, unsigned value) {
    image.at(at) = std::uint8_t(value);
    image.at(at + 1) = std::uint8_t(value >> 8);
}

// The loader's text: runs of cells, each its first cell's screen address,
// its count and its codes (bit 7 for inverse), then an address of 0.
Bytes rom_font_runs(const std::vector<RomFontCell>& cells) {
    Bytes out;
    std::size_t count_at = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const RomFontCell& cell = cells[i];
        if (cell.row >= 24 || cell.column >= 32 || cell.code < 32 || cell.code > 127)
            throw std::invalid_argument("a ROM font cell off the screen or the font");
        if (i == 0 || cell.row != cells[i - 1].row ||
            cell.column != cells[i - 1].column + 1) {
            const unsigned address =
                0x4000 | (cell.row & 0x18) << 8 | (cell.row & 7) << 5 | cell.column;
            out.insert(out.end(), {std::uint8_t(address), std::uint8_t(address >> 8), 0});
            count_at = out.size() - 1;
        }
        ++out[count_at];
        out.push_back(std::uint8_t(cell.code | (cell.inverse ? 0x80 : 0)));
    }
    out.insert(out.end(), {0, 0});
    return out;
}

// Where the tail may go, best first: the top of each run of bytes the
// program writes before it reads that holds it, uncontended ones first (the
// tail's bits are shorter there), each kind the nearest below SP first.
std::vector<unsigned> tail_places(const WrittenFirst& written_first, unsigned sp) {
    std::vector<unsigned> places;
    const std::size_t end = std::min<std::size_t>(written_first.size(), ram_size);
    unsigned run = 0;
    for (std::size_t at = 0; at <= end; ++at) {
        if (at < end && written_first[at]) {
            ++run;
            continue;
        }
        if (run >= state_tail_size) places.push_back(unsigned(ram_start + at) - state_tail_size);
        run = 0;
    }
    const auto rank = [sp](unsigned place) {
        return std::pair{place < uncontended, (sp - place - state_tail_size) & 0xFFFF};
    };
    std::sort(places.begin(), places.end(),
              [&](unsigned a, unsigned b) { return rank(a) < rank(b); });
    return places;
}

}  // namespace

bool rom_font_cells_fit(const std::vector<RomFontCell>& cells) {
    return rom_font_runs(cells).size() <= text_size;
}

StatePlan plan_state(const MachineState& state, const WrittenFirst& written_first) {
    if (state.iff1 != state.iff2)
        throw NotTurboable("the state's IFF1 and IFF2 differ, which the loader cannot put back");
    if (state.im > 2) throw NotTurboable("the state's interrupt mode is not 0, 1 or 2");
    // A HALT in the ROM is the user's ROM's to hold: the tail jumps to it as
    // to one in RAM, and the machine halts there again.
    if (state.halted && state.pc >= ram_start && state.byte_at(state.pc) != halt)
        throw NotTurboable("the state is halted with no HALT at its PC");
    const unsigned sp = state.sp == 0 ? 0x10000 : state.sp;
    StatePlan plan;
    plan.footprint = loader_origin + unsigned(state_loader_at_8000.size()) + 1;
    // The loader's page clear of the tail; 0 for none. The tail reads the
    // state's bytes under the loader back a bit a cycle, a 1 longer
    // than a 0: the page where they hold fewest 1s, the highest of those.
    const auto base_clear_of = [&](unsigned tail_at) {
        unsigned best = 0;
        std::size_t fewest_ones = SIZE_MAX;
        for (unsigned base = (0x10000 - plan.footprint) & 0xFF00; base >= uncontended; base -= 0x100)
            if (base + plan.footprint <= tail_at || tail_at + state_tail_size <= base) {
                std::size_t ones = 0;
                for (unsigned at = base; at < base + plan.footprint; ++at)
                    ones += unsigned(std::popcount(state.byte_at(at)));
                if (ones < fewest_ones) best = base, fewest_ones = ones;
            }
        return best;
    };
    for (const unsigned place : tail_places(written_first, sp))
        if (!(state.pc >= place && state.pc < place + state_tail_size) && base_clear_of(place)) {
            plan.tail_at = place;
            break;
        }
    if (plan.tail_at == 0) {
        if (sp < ram_start + state_tail_size)
            throw NotTurboable("the state's SP, " + hex4(state.sp) + ", leaves no " +
                               std::to_string(state_tail_size) +
                               " bytes of RAM below it for the loader's tail");
        plan.tail_at = sp - state_tail_size;
        if (state.pc >= plan.tail_at && state.pc < sp)
            throw NotTurboable("the state's PC, " + hex4(state.pc) + ", lies in the " +
                               std::to_string(state_tail_size) +
                               " bytes below its SP that the loader's tail takes");
    }
    plan.base = base_clear_of(plan.tail_at);
    if (plan.base == 0) throw NotTurboable("no room above 8000h for the turbo loader");

    // The RAM in ascending runs around the loader and the tail.
    struct Run {
        unsigned from, to;
    };
    std::vector<Run> holes = {{plan.base, plan.base + plan.footprint},
                              {plan.tail_at, plan.tail_at + state_tail_size}};
    std::sort(holes.begin(), holes.end(), [](const Run& a, const Run& b) { return a.from < b.from; });
    unsigned at = ram_start;
    const auto send = [&](unsigned to) {
        if (to > at)
            plan.sent.push_back(
                sent_block(at, ByteView(state.ram).subspan(at - ram_start, to - at), true));
    };
    for (const Run& hole : holes) {
        send(hole.from);
        at = std::max(at, hole.to);
    }
    send(0x10000);
    return plan;
}

Tape state_tape(const MachineState& state, unsigned rate, Speed speed, ByteView name,
                const std::vector<RomFontCell>& rom_font, const WrittenFirst& written_first,
                bool interrupt_first) {
    const Bytes text = rom_font_runs(rom_font);
    if (text.size() > text_size) throw std::invalid_argument("too many ROM font cells to draw");
    const StatePlan plan = plan_state(state, written_first);
    const Timing timing = timing_for(rate);
    Bytes image = placed_image(state_loader_at_8000, state_loader_at_8100, plan.base);
    const std::size_t params = image.size() - params_size, tail = image.size() - state_tail_size;
    if (image[tail + 2] != 0x1E || image[tail + tail_page - 1] != 0xFE ||
        image[tail + tail_r - 1] != 0x3E || image[tail + tail_words_at - 1] != 0x31 ||
        image[tail + tail_sp - 1] != 0x31 || image[tail + tail_pc - 1] != 0xC3)
        throw TapeError("the state loader's tail is out of place");

    for (std::size_t j = 0; j < timing.thresholds.size(); ++j)
        image[params + j] = std::uint8_t(timing.thresholds[j]);
    std::vector<SentBlock> sent = plan.sent;
    if (!rom_font.empty()) sent.insert(sent.begin(), sent_block(plan.base + text_offset, text, false));
    put_block_table(image, params + table_at, sent);
    std::size_t at = params + alt_at;
    for (const unsigned word : {state.alternate.af, state.alternate.bc, state.alternate.de,
                                state.alternate.hl, state.ix, state.iy}) {
        put_word(image, at, word);
        at += 2;
    }
    image[at++] = state.i;
    image[at++] = state.im;
    image[at++] = state.border & 7;
    // The AY's registers, where the state has them, then the one it had chosen.
    image[at++] = state.ay ? 1 : 0;
    if (state.ay) {
        std::copy(state.ay->registers.begin(), state.ay->registers.end(), image.begin() + std::ptrdiff_t(at));
        image[at + 16] = state.ay->selected & 15;
    }
    at += 17;
    put_word(image, at, plan.tail_at);
    if (at + 2 != tail) throw TapeError("the state loader's parameters are out of place");

    // The tail's bits: the reads that tell a 1 lie between a 0's and a 1's
    // at the end of a byte.
    const double sample = double(tstates_per_second) / rate;
    const auto length = [&](double tstates) { return samples_for(tstates, rate) * sample; };
    const bool contended = plan.tail_at < uncontended;
    const double one_read = length(contended ? tail_one_contended_read : tail_one);
    const double middle = (length(tail_zero) + one_read - tail_byte_end) / 2;
    const unsigned reads = unsigned(std::ceil((middle - tail_first_read) / tail_read)) + 1;
    const double last_read = tail_first_read + tail_read * (reads - 1);  // a 1 outlasts it
    image[tail + tail_reads] = std::uint8_t(128 - reads);
    image[tail + tail_page] = std::uint8_t((plan.base >> 8) - 1);
    const unsigned fetches = tail_fetches + (state.halted ? 1 : 0);  // the HALT counts one more
    image[tail + tail_r] = std::uint8_t((state.r & 0x80) | ((state.r - fetches) & 0x7F));
    image[tail + tail_ei] = state.iff1 ? ei : 0x00;
    const unsigned sp = state.sp == 0 ? 0x10000 : state.sp;
    const bool clear_of_the_stack =
        plan.tail_at >= sp || plan.tail_at + state_tail_size + interrupt_stack_room <= sp;
    if (interrupt_first && state.iff1 && !state.halted && clear_of_the_stack) image[tail + tail_halt] = halt;
    put_word(image, tail + tail_words_at, plan.tail_at + tail_words);
    put_word(image, tail + tail_sp, state.sp);
    put_word(image, tail + tail_pc, state.pc);
    at = tail + tail_words;
    for (const unsigned word : {state.main.bc, state.main.de, state.main.hl, state.main.af}) {
        put_word(image, at, word);
        at += 2;
    }

    put_stage_one_counts(image, rate);
    LoaderProgram loader;
    const std::size_t stage_one = split_stages(image, params, loader);
    loader.basic = basic_line(1, rem_line(ByteView(image).first(stage_one)));
    Bytes start_line{token::randomize, token::usr};
    const Bytes usr_address = val_number(rem_address);
    start_line.insert(start_line.end(), usr_address.begin(), usr_address.end());
    const Bytes line = basic_line(2, start_line);
    loader.basic.insert(loader.basic.end(), line.begin(), line.end());

    Tape out;
    out.major = 1;
    out.minor = 20;
    std::uint64_t start = put_loader(out, name, loader, rate, speed);
    std::uint64_t unpacking = 0;
    for (const SentBlock& block : sent) {
        out.blocks.push_back(
            turbo_data(pulse_block(block_pulses(block.bytes, timing), rate, start, 0), name));
        if (block.unpack_to)
            unpacking += unpack_tstates(block.bytes, (block.unpack_end - block.unpack_to) & 0xFFFF,
                                        block.load_address, block.unpack_to);
    }

    // The tail's signal: a pilot while the loader unpacks and sets up, the
    // sync, then the loader's memory from its last byte down, a bit each.
    const unsigned pilot = samples_for(pilot_tstates, rate);
    const double pilot_needed = double(unpacking) + setup_tstates +
                                rom_font_tstates_per_cell * double(rom_font.size());
    std::vector<unsigned> pulses(unsigned(pilot_needed / (pilot * sample)) | 1u, pilot);
    pulses.push_back(samples_for(sync_tstates, rate));
    const unsigned zero = samples_for(tail_zero, rate);
    const unsigned one =
        contended ? unsigned(std::ceil((contended_slowdown * (last_read + tail_byte_end) + tail_spare) / sample))
                  : samples_for(tail_one, rate);
    const std::size_t first_bit = pulses.size();
    int balance = 0;
    for (unsigned address = plan.base + plan.footprint; address-- > plan.base;) {
        const std::uint8_t b = state.byte_at(address);
        for (int bit = 7; bit >= 0; --bit) put_cycle(pulses, (b >> bit) & 1 ? one : zero, balance);
    }
    pulses[first_bit] += samples_for(tail_start, rate);
    out.blocks.push_back(turbo_data(pulse_block(pulses, rate, start, trailing_pause_ms), name));

    std::size_t offset = 10;
    for (Block& block : out.blocks) {
        block.offset = offset;
        offset += block.bytes.size();
    }
    return out;
}

}  // namespace tape::turbo
