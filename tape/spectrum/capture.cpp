#include "capture.h"

#include "emulator.h"
#include "state_loader.h"
#include "turbo_parts.h"
#include "rules.h"
#include "tzx_blocks.h"
#include "tape_signal.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tape::turbo {
namespace {

// The tape's signal as edges, and where each block's signal starts and where
// its last stretch (its pause, for a block that has one) starts.
struct TapeEdges {
    spectrum::Edges edges;
    std::vector<std::uint64_t> block_start, last_stretch;
    std::uint64_t end = 0;
};

constexpr unsigned printer_buffer = 0x5B00;

TapeEdges tape_edges(const Tape& tape) {
    TapeEdges out;
    out.block_start.assign(tape.blocks.size() + 1, ~std::uint64_t(0));
    out.last_stretch.assign(tape.blocks.size(), 0);
    bool level = false;
    std::size_t block = 0;
    play_signal(
        tape,
        [&](std::uint64_t duration, bool high) {
            if (high != level) out.edges.at.push_back(out.end);
            level = high;
            out.last_stretch[block] = out.end;
            out.end += duration;
        },
        [&](std::size_t index) {
            // A block met again through a jump or loop keeps its first start.
            block = index;
            if (out.block_start[index] == ~std::uint64_t(0)) out.block_start[index] = out.end;
        });
    out.block_start.back() = out.end;
    // Where the tape ends on a high level with no pause, the line falls
    // silent after it, as after a WAV's last sample: the edge that ends the
    // last bit.
    if (level) out.edges.at.push_back(out.end);
    return out;
}

// Where the opense-basic ROM leaves a mark that the original 48K ROM would
// not: a system variable or a channel's routine, the value the one puts there
// and the value the other does. Where the value found is another, the tape
// put it there, and it stays.
struct Mark {
    unsigned address;
    unsigned size;       // 1 or 2 bytes
    unsigned opense, original;
};
constexpr Mark marks[] = {
    {23561, 1, 0x19, 0x23},      // REPDEL: the keys' repeat delay
    {23562, 1, 0x02, 0x05},      // REPPER: and period
    {23608, 1, 0x3C, 0x40},      // RASP: the warning buzz
    {23679, 1, 0x00, 0x21},      // P_POSN: the printer's column
    {23680, 2, 0x00FF, 0x5B00},  // PR_CC: the printer buffer's next byte
};
// The I register each ROM's start-up sets.
constexpr std::uint8_t opense_i = 0x06, original_i = 0x3F;
// The standard channels' routines, at their place from CHANS: the keyboard's
// input, the R channel's output and the printer's output.
constexpr Mark channel_marks[] = {
    {2, 2, 0x10A6, 0x10A8},
    {10, 2, 0x3963, 0x0F81},
    {15, 2, 0x33A5, 0x09F4},
};
constexpr unsigned chans = 23631, err_sp = 23613, flags = 23611, t_addr = 23668;
// SCR_CT, the scroll count, and what each ROM's LOAD sets it to: where
// opense-basic's LOAD did last, the original's leaves 3 and asks "scroll?"
// after fewer lines.
constexpr unsigned scroll_count = 23692, opense_load_sets_scroll_count_at = 0x077D;
constexpr std::uint8_t opense_load_scroll_count = 0xFF, original_load_scroll_count = 3;
// STMT-RET, where the interpreter goes on after each statement, and the
// error return (MAIN-4) that ERR_SP points at, in each ROM.
constexpr unsigned statement_return = 0x1B76, opense_main_4 = 0x1301, original_main_4 = 0x1303;

unsigned value_at(const MachineState& state, unsigned address, unsigned size) {
    return size == 1 ? state.byte_at(address)
                     : state.byte_at(address) | unsigned(state.byte_at(address + 1)) << 8;
}

void put(MachineState& state, unsigned address, unsigned size, unsigned value) {
    state.byte_at(address) = std::uint8_t(value);
    if (size == 2) state.byte_at(address + 1) = std::uint8_t(value >> 8);
}

void rewrite(MachineState& state, unsigned address, const Mark& mark) {
    if (value_at(state, address, mark.size) == mark.opense) put(state, address, mark.size, mark.original);
}

// The marks of the start-up, the channels and the printer buffer, which a
// state taken at any instant carries.
void rewrite_common_marks(MachineState& state, const TakeOver& taken) {
    for (const Mark& mark : marks) rewrite(state, mark.address, mark);
    if (state.i == opense_i) state.i = original_i;
    const unsigned channels = value_at(state, chans, 2);
    if (channels >= ram_start && channels + 20 < 0x10000)
        for (const Mark& mark : channel_marks) rewrite(state, channels + mark.address, mark);
    // The original ROM runs a line with the L mode flags set.
    state.byte_at(flags) |= 0x0C;
    if (taken.scroll_count_from_load && state.byte_at(scroll_count) == opense_load_scroll_count)
        state.byte_at(scroll_count) = original_load_scroll_count;

    // opense-basic keeps code in the printer buffer, which the original ROM
    // leaves clear: where the tape or the program put nothing since.
    for (unsigned i = 0; i < 256; ++i)
        if (!taken.printer_buffer_written[i]) state.byte_at(printer_buffer + i) = 0;
}

// A state between two statements: the error return alone on the stack.
MachineState next_statement_as_original_rom(const TakeOver& taken) {
    MachineState state = taken.state;
    if (state.pc != statement_return || value_at(state, err_sp, 2) != state.sp ||
        value_at(state, state.sp, 2) != opense_main_4)
        throw NotTurboable("the BASIC is taken where the original ROM's interpreter would not be");
    put(state, state.sp, 2, original_main_4);
    rewrite_common_marks(state, taken);
    return state;
}

// A word of the interpreter's frame under a USR: the same in both ROMs
// (kept), any value (kept), one ROM address for another, or a copy of
// FLAGS in its high byte, where the original has the L mode bits set.
struct FrameWord {
    enum Kind { same, any, address, flags } kind;
    unsigned opense = 0, original = 0;
};

// A statement that calls USR, as the stack shows it when USR jumps into
// RAM: T_ADDR in each ROM (where the interpreter reads on in the statement's
// parameter table), and the words of the frame from the one below ERR_SP's
// error return (MAIN-4) down.
struct UsrStatement {
    const char* name;
    unsigned t_addr_opense, t_addr_original;
    std::vector<FrameWord> frame;
};

const UsrStatement usr_statements[] = {
    {"RANDOMIZE USR",
     0x1AAB,
     0x1AB6,
     {{FrameWord::same, 0x1B76}, {FrameWord::same, 0x1B52}, {FrameWord::any},
      {FrameWord::same, 0x1C85}, {FrameWord::address, 0x000A, 0x0009}}},
    {"PRINT USR",
     0x1A92,
     0x1A9D,
     {{FrameWord::same, 0x1B76}, {FrameWord::same, 0x1FDB}, {FrameWord::same, 0x1FED},
      {FrameWord::same, 0x202F}}},
    {"LET = USR",
     0x1A74,
     0x1A7D,
     {{FrameWord::same, 0x1B76}, {FrameWord::address, 0x1CBC, 0x1C52}, {FrameWord::flags},
      {FrameWord::same, 0x1C5D}, {FrameWord::same, 0x0052}}},
};

bool frame_matches(const MachineState& state, unsigned top, const std::vector<FrameWord>& frame) {
    for (std::size_t i = 0; i < frame.size(); ++i) {
        const unsigned at = top - 2 * unsigned(i + 1);
        if (at < unsigned(state.sp) + 4) return false;
        const unsigned word = value_at(state, at, 2);
        if ((frame[i].kind == FrameWord::same || frame[i].kind == FrameWord::address) &&
            word != frame[i].opense)
            return false;
        if (frame[i].kind == FrameWord::flags && (word & 0xFF) != 0xBA) return false;
    }
    return true;
}

// A state at the USR that starts the program: USR's return to STACK-BC,
// the calculator's return and its two words, the character after the
// expression, at most one word more, then the statement's frame under the
// error return that ERR_SP points at. Any other is a place in the ROM's
// interpreter that this capture cannot move to the original.
MachineState usr_as_original_rom(const TakeOver& taken) {
    MachineState state = taken.state;
    const unsigned sp = state.sp, top = value_at(state, err_sp, 2);
    const auto word = [&](unsigned at) { return value_at(state, at, 2); };
    const UsrStatement* statement = nullptr;
    if (sp >= ram_start && top > sp + 10 && top < 0xFFFF && word(sp) == 0x2D2B &&
        word(sp + 2) == 0x336C && word(sp + 4) == 0xFFFF && word(sp + 6) == 0x10ED &&
        word(top) == opense_main_4)
        for (const UsrStatement& candidate : usr_statements) {
            const unsigned frame_bottom = top - 2 * unsigned(candidate.frame.size());
            if (value_at(state, t_addr, 2) == candidate.t_addr_opense &&
                frame_bottom >= sp + 10 && frame_bottom <= sp + 12 &&
                frame_matches(state, top, candidate.frame))
                statement = &candidate;
        }
    // RANDOMIZE's frame is known only where USR's expression ends the line
    // or the statement: its frame then lies right above the character after it.
    if (statement == &usr_statements[0]) {
        const unsigned after = word(sp + 8);
        if (top != sp + 20 || (after != 0x0D && after != ':')) statement = nullptr;
    }
    if (!statement)
        throw NotTurboable("the program is not started by a USR at the end of a RANDOMIZE or "
                           "PRINT statement, or of a LET, the starts that can be moved to the "
                           "original ROM");
    put(state, t_addr, 2, statement->t_addr_original);
    put(state, sp + 2, 2, 0x3365);
    for (std::size_t i = 0; i < statement->frame.size(); ++i) {
        const unsigned at = top - 2 * unsigned(i + 1);
        if (statement->frame[i].kind == FrameWord::address)
            put(state, at, 2, statement->frame[i].original);
        if (statement->frame[i].kind == FrameWord::flags) state.byte_at(at + 1) |= 0x0C;
    }
    put(state, top, 2, original_main_4);
    // The calculator's next literal, in D'E'.
    if (state.alternate.de != 0x3670)
        throw NotTurboable("the calculator stands where the original ROM's would not");
    state.alternate.de = 0x369B;
    rewrite_common_marks(state, taken);
    return state;
}

}  // namespace

Capture as_original_rom(const TakeOver& taken) {
    Capture out{taken.at == TakeOver::At::next_statement ? next_statement_as_original_rom(taken)
                                                         : usr_as_original_rom(taken),
                taken.rest, taken.wait_seconds, {}};
    out.rom_font_text = redraw_for_original_rom(out.state, taken.messages, taken.rom_font);
    return out;
}

Capture capture_program(const Tape& tape, const std::filesystem::path& rom, SentTo sent_to) {
    const TakeOver taken = take_over(tape, rom);
    if (sent_to == SentTo::original_rom) return as_original_rom(taken);
    return {taken.state, taken.rest, taken.wait_seconds, {}};
}

Tape captured_tape(const Tape& tape, const Capture& capture, unsigned rate, Speed speed) {
    // The loader carries the name of the tape's first program, or of its
    // first file of any kind.
    Bytes name(snapshot_name.begin(), snapshot_name.end());
    for (const Block& block : tape.blocks)
        if (const auto header_name = header_file_name(block)) {
            name.assign(header_name->begin(), header_name->end());
            break;
        }
    Tape out = state_tape(capture.state, rate, speed, name, capture.rom_font_text);
    if (capture.rest < tape.blocks.size()) {
        // The state tape ends in a pause of its own; a pause of 0 would be a stop.
        const double wait_ms = capture.wait_seconds * 1000 - trailing_pause_ms;
        out.blocks.push_back(blocks::pause(wait_ms < 1 ? 1 : unsigned(wait_ms), 0));
        out.blocks.insert(out.blocks.end(), tape.blocks.begin() + std::ptrdiff_t(capture.rest),
                          tape.blocks.end());
    }
    std::size_t offset = 10;
    for (Block& block : out.blocks) {
        block.offset = offset;
        offset += block.bytes.size();
    }
    return out;
}

TakeOver take_over(const Tape& tape, const std::filesystem::path& rom) {
    const TapeEdges signal = tape_edges(tape);
    spectrum::Machine machine(rom);
    machine.run(std::uint64_t(2.5 * spectrum::tstates_per_second));  // the ROM's start-up
    RomFont rom_font;
    std::copy_n(machine.memory().begin() + 0x3D00, rom_font.size(), rom_font.begin());
    // What the printer buffer and the system variables are written by.
    machine.watch_writes(printer_buffer, scroll_count + 1);
    // LOAD "" and ENTER: the ROM's loader starts at once, waiting for the tape.
    LoadMessageWatch messages(rom_font);
    machine.type({0xEF, '"', '"', 0x0D}, [&] { messages.step(machine); });
    machine.play(signal.edges);
    const std::uint64_t limit = signal.end + 10 * std::uint64_t(spectrum::tstates_per_second);
    const auto tape_at = [&] { return machine.now() - machine.audio_start(); };

    // The machine now, with what the ROM left in it since LOAD was typed.
    const auto taken_now = [&](MachineState state, TakeOver::At at) {
        TakeOver taken;
        taken.state = std::move(state);
        taken.at = at;
        taken.scroll_count_from_load =
            machine.last_writer(scroll_count) == opense_load_sets_scroll_count_at;
        for (unsigned i = 0; i < 256; ++i)
            taken.printer_buffer_written[i] =
                machine.last_writer(std::uint16_t(printer_buffer + i)).has_value();
        taken.messages = messages.messages();
        taken.rom_font = rom_font;
        return taken;
    };

    // While no machine code runs, the machine at the first statement boundary
    // after each time the ROM's loader ran, the latest kept.
    std::optional<TakeOver> between_statements;
    std::uint64_t between_at = 0;
    bool loaded_since = false;
    const auto at_statement_boundary = [&] {
        const std::uint16_t pc = machine.pc();
        messages.step(machine);
        if (pc >= rom_loader_start && pc < rom_loader_end) {
            loaded_since = true;
        } else if (loaded_since && pc == statement_return) {
            MachineState state = machine.state();
            if (value_at(state, err_sp, 2) == state.sp) {
                between_statements = taken_now(std::move(state), TakeOver::At::next_statement);
                between_at = tape_at();
                loaded_since = false;
            }
        }
        return pc >= ram_start;
    };
    TakeOver out;
    std::uint64_t at = 0;
    if (machine.run(limit, at_statement_boundary)) {
        at = tape_at();
        out = taken_now(machine.state(), TakeOver::At::usr);
    } else if (!between_statements) {
        throw NotTurboable("the program does not start machine code within the tape, nor does "
                           "its BASIC go on after a load");
    } else if (loaded_since) {
        throw NotTurboable("the program waits for a block after the tape has ended");
    } else {
        at = between_at;
        out = std::move(*between_statements);
    }
    // The block that played last, and the first one still to come.
    std::size_t rest = 0;
    while (rest < tape.blocks.size() && signal.block_start[rest] <= at) ++rest;
    if (rest > 0 && at < signal.last_stretch[rest - 1])
        throw NotTurboable("the program is taken while block " + std::to_string(rest) + " plays");
    out.rest = rest;
    out.taken_at_seconds = double(at) / spectrum::tstates_per_second;
    const std::uint64_t next = rest < tape.blocks.size() ? signal.block_start[rest] : signal.end;
    out.wait_seconds = next > at ? double(next - at) / spectrum::tstates_per_second : 0;
    return out;
}

}  // namespace tape::turbo
