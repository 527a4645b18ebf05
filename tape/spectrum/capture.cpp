#include "capture.h"

#include "emulator.h"
#include "rom_alike.h"
#include "as_original_rom.h"
#include "state_loader.h"
#include "turbo_parts.h"
#include "rules.h"
#include "tzx_blocks.h"
#include "tape_signal.h"

#include <zlib.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tape::turbo {
namespace {

constexpr unsigned printer_buffer = 0x5B00;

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
// The HALT of PAUSE's loop, the same code at the same place in both ROMs,
// under STMT-RET and the error return.
constexpr unsigned pause_halt = 0x1F3D;
// PLOT, DRAW and CIRCLE, whose statements start at the same place in both
// ROMs, though their lines and arcs may fall on other pixels.
constexpr unsigned plot_statement = 0x22DC, draw_statement = 0x2382, circle_statement = 0x2320;
// Where the start-up puts the error return, under its RAMTOP of 65367.
constexpr unsigned start_up_error_return = 0xFF54;
// The instruction of opense-basic's PEEK that reads the byte.
constexpr std::uint16_t opense_peek_reads_at = 0x348F;

// FRAMES, the frames counted since the interrupts began, as the original
// ROM's start-up leaves it 2.5 s after power on: it tests the RAM for 1.4 s
// longer than opense-basic's first. A program that seeds RND from it
// (RANDOMIZE) or times by it counts from there.
constexpr unsigned frames = 23672;
constexpr std::uint32_t original_start_up_frames = 43;

// "8000h".
std::string hex_word(unsigned value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(value >> shift) & 15];
    return (out[0] > '9' ? "0" : "") + out + "h";
}

// USR's return to STACK-BC, the same in both ROMs, which lies under the code
// USR starts.
constexpr unsigned usr_return = 0x2D2B;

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
    const auto& written = taken.written_by_the_tape;
    for (const Mark& mark : marks)
        if (std::find(written.begin(), written.end(), mark.address) == written.end())
            rewrite(state, mark.address, mark);
    if (state.i == opense_i) state.i = original_i;
    const unsigned channels = value_at(state, chans, 2);
    if (channels >= ram_start && channels + 20 < 0x10000)
        for (const Mark& mark : channel_marks) rewrite(state, channels + mark.address, mark);
    // The original ROM runs a line with the L mode flags set.
    state.byte_at(flags) |= 0x0C;
    if (taken.scroll_count_from_load && state.byte_at(scroll_count) == opense_load_scroll_count)
        state.byte_at(scroll_count) = original_load_scroll_count;
    if (taken.start_up_error_return_kept && value_at(state, start_up_error_return, 2) == opense_main_4)
        put(state, start_up_error_return, 2, original_main_4);

    // opense-basic keeps code in the printer buffer, which the original ROM
    // leaves clear: where the tape or the program put nothing since.
    for (unsigned i = 0; i < 256; ++i)
        if (!taken.printer_buffer_written[i]) state.byte_at(printer_buffer + i) = 0;
}

// A state between two statements: the error return alone on the stack.
MachineState next_statement_as_original_rom(const TakeOver& taken) {
    MachineState state = taken.state;
    const unsigned error_return = value_at(state, state.sp, 2);
    if (state.pc != statement_return || value_at(state, err_sp, 2) != state.sp ||
        (error_return != opense_main_4 && error_return < ram_start))
        throw NotTurboable("the BASIC is taken where the original ROM's interpreter would not be");
    // An error return of the program's own, in RAM, stays.
    if (error_return == opense_main_4) put(state, state.sp, 2, original_main_4);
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
    // Known only where USR's expression ends the line or the statement: its
    // frame then lies right above the character after it.
    bool ends_statement = true;
};

// The frames of the statements that take a number (RANDOMIZE, CLEAR, RUN,
// RESTORE), two (POKE, OUT), a stream or none (LIST, LLIST) and a colour
// (INK to OVER); the colours' word above the number is their token's.
const std::vector<FrameWord> number_frame = {{FrameWord::same, 0x1B76}, {FrameWord::same, 0x1B52},
                                             {FrameWord::any}, {FrameWord::same, 0x1C85},
                                             {FrameWord::address, 0x000A, 0x0009}};
const std::vector<FrameWord> two_numbers_frame = {{FrameWord::same, 0x1B76}, {FrameWord::same, 0x1B52},
                                                  {FrameWord::same, 0x1C85}, {FrameWord::same, 0x002C}};
const std::vector<FrameWord> listing_frame = {{FrameWord::same, 0x1B76}, {FrameWord::same, 0x1822},
                                              {FrameWord::same, 0x1C85}, {FrameWord::any}};
FrameWord colour_word(unsigned token) { return {FrameWord::same, 0x0002 | (token - 0xD9 + 0x10) << 8}; }
std::vector<FrameWord> colour_frame(unsigned token) {
    return {{FrameWord::same, 0x1B76}, {FrameWord::address, 0x1CA5, 0x1CAA}, colour_word(token),
            {FrameWord::same, 0x2202}, {FrameWord::same, 0x1C85}, {FrameWord::address, 0x0053, 0x008E}};
}

const UsrStatement usr_statements[] = {
    {"RANDOMIZE USR", 0x1AAB, 0x1AB6, number_frame},
    {"PRINT USR",
     0x1A92,
     0x1A9D,
     {{FrameWord::same, 0x1B76}, {FrameWord::same, 0x1FDB}, {FrameWord::same, 0x1FED},
      {FrameWord::same, 0x202F}},
     false},
    {"LET = USR",
     0x1A74,
     0x1A7D,
     {{FrameWord::same, 0x1B76}, {FrameWord::address, 0x1CBC, 0x1C52}, {FrameWord::flags},
      {FrameWord::same, 0x1C5D}, {FrameWord::same, 0x0052}},
     false},
    {"CLEAR USR", 0x1AB1, 0x1ABC, number_frame},
    {"RUN USR", 0x1AA1, 0x1AAC, number_frame},
    {"RESTORE USR", 0x1B05, 0x1AD0, number_frame},
    {"POKE , USR", 0x1AA7, 0x1AB2, two_numbers_frame},
    {"OUT , USR", 0x1AF7, 0x1AF2, two_numbers_frame},
    {"LIST USR", 0x1AA4, 0x1AAF, listing_frame},
    {"LLIST USR", 0x1AC4, 0x1ADD, listing_frame},
    {"INK USR", 0x1B12, 0x1AEC, colour_frame(0xD9)},
    {"PAPER USR", 0x1B13, 0x1AED, colour_frame(0xDA)},
    {"FLASH USR", 0x1B14, 0x1AEE, colour_frame(0xDB)},
    {"BRIGHT USR", 0x1B15, 0x1AEF, colour_frame(0xDC)},
    {"INVERSE USR", 0x1B16, 0x1AF0, colour_frame(0xDD)},
    {"OVER USR", 0x1B17, 0x1AF1, colour_frame(0xDE)},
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
    if (sp >= ram_start && top > sp + 10 && top < 0xFFFF && word(sp) == usr_return &&
        word(sp + 2) == 0x336C && word(sp + 4) == 0xFFFF && word(sp + 6) == 0x10ED &&
        word(top) == opense_main_4)
        for (const UsrStatement& candidate : usr_statements) {
            const unsigned frame_bottom = top - 2 * unsigned(candidate.frame.size());
            if (value_at(state, t_addr, 2) == candidate.t_addr_opense &&
                frame_bottom >= sp + 10 && frame_bottom <= sp + 12 &&
                frame_matches(state, top, candidate.frame))
                statement = &candidate;
        }
    if (statement && statement->ends_statement) {
        const unsigned after = word(sp + 8);
        if (top != sp + 10 + 2 * unsigned(statement->frame.size()) || (after != 0x0D && after != ':'))
            statement = nullptr;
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

// A state at PAUSE's HALT: STMT-RET, then the error return that ERR_SP
// points at.
MachineState pause_as_original_rom(const TakeOver& taken) {
    MachineState state = taken.state;
    const unsigned error_at = state.sp + 2u;
    if (state.pc != pause_halt || value_at(state, state.sp, 2) != statement_return ||
        value_at(state, err_sp, 2) != error_at)
        throw NotTurboable("the BASIC's PAUSE is taken where the original ROM's would not be");
    if (value_at(state, error_at, 2) == opense_main_4) put(state, error_at, 2, original_main_4);
    rewrite_common_marks(state, taken);
    return state;
}

// A state at the error return's first instruction (MAIN-4), a report to
// print in ERR_NR: the same instruction of the original ROM's.
MachineState report_as_original_rom(const TakeOver& taken) {
    MachineState state = taken.state;
    if (state.pc == opense_main_4) state.pc = original_main_4;
    if (value_at(state, state.sp - 2, 2) == opense_main_4) put(state, state.sp - 2, 2, original_main_4);
    rewrite_common_marks(state, taken);
    return state;
}

// Whether code running with `sp` may still return through `frame`: USR's
// return (`at_frame_sp` the word there now) in place, the stack not moved
// away from it.
bool may_return_through(const UsrFrame& frame, unsigned sp, unsigned at_frame_sp) {
    return sp <= frame.sp && frame.sp - sp < 1024 && at_frame_sp == usr_return;
}

// A state of code running in RAM: the latest USR's frame, where the code
// left it as it was, moved to the original ROM's. A frame that cannot be
// moved stops the capture only while the code may still return through it:
// its return still in place, the stack not moved away.
MachineState in_ram_as_original_rom(const TakeOver& taken) {
    MachineState state = taken.state;
    if (const auto& frame = taken.usr_frame) {
        if (!frame->refused.empty()) {
            if (may_return_through(*frame, state.sp, value_at(state, frame->sp, 2)))
                throw NotTurboable(frame->refused);
        } else {
            for (const UsrFrame::Byte& byte : frame->bytes)
                if (state.byte_at(byte.address) == byte.opense) state.byte_at(byte.address) = byte.original;
            if (state.alternate.de == frame->calculator_de)
                state.alternate.de = frame->original_calculator_de;
        }
    }
    rewrite_common_marks(state, taken);
    return state;
}

}  // namespace

UsrFrame usr_frame(const TakeOver& taken, const std::string& line) {
    UsrFrame frame;
    frame.sp = taken.state.sp;
    frame.top = std::uint16_t(value_at(taken.state, err_sp, 2));
    MachineState common = taken.state;
    rewrite_common_marks(common, taken);
    try {
        const MachineState moved = usr_as_original_rom(taken);
        for (unsigned address = ram_start; address < 0x10000; ++address)
            if (moved.byte_at(address) != common.byte_at(address))
                frame.bytes.push_back({address, taken.state.byte_at(address), moved.byte_at(address)});
        frame.calculator_de = taken.state.alternate.de;
        frame.original_calculator_de = moved.alternate.de;
    } catch (const NotTurboable&) {
        frame.refused = line + "USR starts the program where its return to the BASIC cannot be "
                               "moved to the original ROM (a USR in GO TO, GO SUB, BORDER or "
                               "PAUSE, or in the middle of an expression); --rom with the "
                               "original ROM takes it";
    }
    return frame;
}

Capture as_original_rom(const TakeOver& taken) {
    MachineState state;
    switch (taken.at) {
    case TakeOver::At::usr: state = usr_as_original_rom(taken); break;
    case TakeOver::At::next_statement: state = next_statement_as_original_rom(taken); break;
    case TakeOver::At::in_ram: state = in_ram_as_original_rom(taken); break;
    case TakeOver::At::report: state = report_as_original_rom(taken); break;
    case TakeOver::At::pause: state = pause_as_original_rom(taken); break;
    }
    Capture out{std::move(state), taken.rest, taken.wait_seconds, {}, taken.rom_read, taken.taken_before};
    out.rom_font_text = redraw_for_original_rom(out.state, taken.messages, taken.rom_font);
    return out;
}

namespace {

void count_frames_as_original_rom(spectrum::Machine& machine) {
    MachineState state = machine.state();
    for (unsigned i = 0; i < 3; ++i)
        state.byte_at(frames + i) = std::uint8_t(original_start_up_frames >> 8 * i);
    machine.load(state);
}

}  // namespace

Capture capture_program(const Tape& tape, const std::filesystem::path& rom, SentTo sent_to) {
    TakeOver taken = take_over(tape, rom, sent_to);
    // A program made to run as on the original ROM that then read
    // opense-basic's ROM may make of those bytes what the original's would
    // not: such a program is taken as opense-basic runs it, which ends as
    // its ROM-speed load there does (taken earlier where it resets).
    if (taken.ran_as_original && !taken.rom_read.empty()) taken = take_over(tape, rom, sent_to, false);
    Capture capture = sent_to == SentTo::original_rom
                          ? as_original_rom(taken)
                          : Capture{taken.state, taken.rest, taken.wait_seconds, {}, {}, taken.taken_before, {}};
    capture.written_first =
        spectrum::written_first(rom, taken.state, written_first_seconds, state_tail_size);
    capture.interrupt_taken = taken.interrupt_taken;
    return capture;
}

namespace {

// Whether a BASIC program's lines hold OUT 32765, a 128K's paging port.
bool outs_to_paging_port(ByteView program) {
    constexpr std::uint8_t out_token = 0xDF;
    constexpr std::string_view port = "32765";
    for (std::size_t at = 0; at < program.size(); ++at) {
        if (program[at] != out_token) continue;
        std::size_t digit = at + 1;
        while (digit < program.size() && program[digit] == ' ') ++digit;
        if (digit + port.size() <= program.size() &&
            std::equal(port.begin(), port.end(), program.begin() + std::ptrdiff_t(digit)))
            return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> made_for_128k(const Tape& tape) {
    for (std::size_t i = 0; i < tape.blocks.size(); ++i) {
        auto name = header_file_name(tape.blocks[i]);
        if (!name) continue;
        name->erase(name->find_last_not_of(' ') + 1);
        for (const char page : std::string_view("13467"))
            if (name->find(std::string("RAM") + page) != std::string::npos)
                return "a block named \"" + *name + "\"";
        // A program's BASIC, in the data block after its header.
        const auto header = data_bytes(tape.blocks[i]);
        if (!header || header->size() < 2 || (*header)[1] != 0 || i + 1 == tape.blocks.size())
            continue;
        if (const auto program = data_bytes(tape.blocks[i + 1]); program && outs_to_paging_port(*program))
            return "OUT 32765 in the BASIC of \"" + *name + "\"";
    }
    return std::nullopt;
}

std::vector<std::string> capture_notes(const Tape& tape, const Capture& capture) {
    std::vector<std::string> notes;
    if (!capture.rom_read.empty())
        notes.push_back("the program read the ROM before it was taken (" + capture.rom_read +
                        "), where opense-basic may hold other bytes than your ROM: where it ends "
                        "otherwise, play it with --rom and your ROM's file");
    if (!capture.taken_before.empty()) notes.push_back(capture.taken_before);
    if (const auto why = made_for_128k(tape))
        notes.push_back("the tape seems made for a 128K (" + *why +
                        "); turbo sends a 48K's machine");
    if (capture.rest < tape.blocks.size()) {
        Tape rest;
        rest.blocks.assign(tape.blocks.begin() + std::ptrdiff_t(capture.rest), tape.blocks.end());
        std::uint64_t tstates = 0;
        std::string length;
        try {
            play_timing(rest, [&](std::uint64_t duration, bool) { tstates += duration; });
            const auto seconds = unsigned(double(tstates) / spectrum::tstates_per_second + 0.5);
            length = ": " + (seconds >= 60 ? std::to_string(seconds / 60) + " min " : std::string()) +
                     std::to_string(seconds % 60) + " s";
        } catch (const TapeError&) {
        }
        const bool stop = is_stop(tape.blocks[capture.rest]);
        const std::size_t first = capture.rest + (stop ? 2 : 1), last = tape.blocks.size();
        const std::string blocks = first == last ? "block " + std::to_string(last)
                                                 : "blocks " + std::to_string(first) + " to " +
                                                       std::to_string(last);
        if (first <= last)
            notes.push_back((stop ? "after the stop at block " + std::to_string(first - 1) + ", "
                                  : std::string("after the turbo load, ")) +
                            blocks + (first == last ? " plays" : " play") + " at the tape's own speed" + length);
    }
    return notes;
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
    Tape out = state_tape(capture.state, rate, speed, name, capture.rom_font_text, capture.written_first,
                          capture.interrupt_taken);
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

namespace {

// The longest first part the capture plays: a real game's loads within it,
// and a tape longer than that is a recording of something else.
constexpr std::uint64_t longest_first_part = 60 * 60 * std::uint64_t(spectrum::tstates_per_second);
// How long after the first part's last edge the program has to come to an
// instant that can be taken: a game unpacks and draws its screen within it.
constexpr std::uint64_t after_the_tape = 20 * std::uint64_t(spectrum::tstates_per_second);
// The machine runs this far behind the signal made so far: an instruction
// reads the port within its 23 T-states, never beyond.
constexpr std::uint64_t signal_lead = 256;
// The longest last stretch whose closing edge may still end a bit: longer,
// it is a pause.
constexpr std::uint64_t closing_edge_counts = std::uint64_t(spectrum::tstates_per_second) / 10;
// How long code in RAM that keeps the interrupts off is run on, after
// that, for an instruction in RAM with room below SP.
constexpr std::uint64_t interrupts_off_search = 2 * std::uint64_t(spectrum::tstates_per_second);
// Reads of EAR in one frame that tell a loader at work from the keyboard's scan.
constexpr std::uint64_t tape_reads_a_frame = 200;


// Thrown from the signal's block sink to end its playing: the first part's
// stop block has come.
struct PartEnded {};

// The edges the machine has not yet passed, and the level before them.
class EdgeWindow {
public:
    void edge(std::uint64_t at) { edges_.push_back(at); }
    // The level at `tstate`, for reads in ascending order.
    bool high_at(std::uint64_t tstate) {
        while (!edges_.empty() && edges_.front() <= tstate) {
            edges_.pop_front();
            level_ = !level_;
        }
        return level_;
    }

private:
    std::deque<std::uint64_t> edges_;
    bool level_ = false;
};

// A block as it played, in the order the tape played them (a jump or loop
// plays a block again, or leaves one out).
struct PlayedBlock {
    std::size_t index = 0;
    std::uint64_t start = 0, last_stretch = 0;
};

// How long a block's pilot tone plays, for the blocks that have one at the
// ROM's pulse (0x10, 0x11); 0 for others.
std::uint64_t pilot_tone_tstates(const Block& block) {
    const ByteView body = block.body();
    if (block.id == id::standard_data && body.size() > 4)
        return (body[4] < 128 ? 8063u : 3223u) * std::uint64_t(2168);
    if (block.id == id::turbo_data && body.size() >= 12)
        return std::uint64_t(body[0] | body[1] << 8) * unsigned(body[10] | body[11] << 8);
    return 0;
}

// The pilot a ROM loader needs to find a block, and some: a boundary later
// than this in a block's pilot tone is taken as inside the block.
constexpr std::uint64_t pilot_lead = std::uint64_t(spectrum::tstates_per_second) / 2;

// Statement boundaries kept while the tape plays: where on the tape each
// came, and the machine there.
using KeptBoundaries = std::deque<std::pair<std::uint64_t, TakeOver>>;

// The latest of `kept` that falls between two blocks, or early in a ROM
// block's pilot tone, which then plays again whole; those after it are
// dropped. `next` is the first block still to come then, of those
// `played`, in the order they played; `inside` the block the latest of
// all fell inside, where one did.
struct BetweenBlocks {
    std::size_t next = 0;
    std::optional<std::size_t> inside;
};
BetweenBlocks latest_between_blocks(KeptBoundaries& kept, const std::vector<PlayedBlock>& played,
                                    const Tape& tape) {
    BetweenBlocks out;
    while (!kept.empty()) {
        const std::uint64_t at = kept.back().first;
        std::size_t& next = out.next;
        next = 0;
        while (next < played.size() && played[next].start <= at) ++next;
        if (next == 0 || at >= played[next - 1].last_stretch) break;
        const PlayedBlock& playing = played[next - 1];
        if (at + pilot_lead < playing.start + pilot_tone_tstates(tape.blocks[playing.index])) {
            --next;
            break;
        }
        if (!out.inside) out.inside = playing.index;
        kept.pop_back();
    }
    return out;
}

// Whether the two bytes at `address` hold what the ROM put there: written
// since the watch began by none but the ROM's own routines, not its loader.
bool the_roms_own(const spectrum::Machine& machine, unsigned address, unsigned size = 2) {
    for (unsigned at = address; at < address + size; ++at) {
        const auto writer = machine.last_writer(std::uint16_t(at));
        if (writer && (*writer >= ram_start || (*writer >= rom_loader_start && *writer < rom_loader_end)))
            return false;
    }
    return true;
}

// The line the BASIC runs, from PPC: "line 20: ", or nothing
// for the line typed in.
std::string line_of(const spectrum::Machine& machine) {
    const auto& m = machine.memory();
    const unsigned ppc = m[23621] | unsigned(m[23622]) << 8;
    return ppc < 10000 ? "line " + std::to_string(ppc) + ": " : std::string();
}

// "2:05", from the start of the tape's signal.
std::string tape_clock(double seconds) {
    const auto whole = unsigned(seconds);
    const std::string secs = std::to_string(whole % 60);
    return std::to_string(whole / 60) + ":" + (secs.size() < 2 ? "0" : "") + secs;
}

// Why a program taken at `taken_seconds`, before the part's last edge, was
// not taken later, where it reset the machine or stopped with a report
// after that: in a line for the user, or empty. Run on opense-basic for
// the original ROM, either may be opense-basic's doing.
std::string taken_before_because(double reset_seconds, const AfterTheTape::Report& report,
                                 double taken_seconds, SentTo sent_to) {
    static constexpr std::string_view codes = "0123456789ABCDEFGHIJKLMNOPQR";
    std::string what;
    if (reset_seconds > taken_seconds)
        what = "the program resets the machine at " + tape_clock(reset_seconds);
    else if (report.seconds > taken_seconds && report.error != 0xFF)
        what = report.line + "the BASIC stops with " +
               (report.error + 1u < codes.size() ? "report " + std::string(1, codes[report.error + 1u])
                                                 : std::string("a report")) +
               " at " + tape_clock(report.seconds);
    else
        return {};
    if (sent_to == SentTo::same_rom) return what + ", and is taken before that";
    return what + " as opense-basic runs it, and is taken before that: where it loads on "
                  "your ROM, --rom with your ROM's file takes it after the tape";
}

}  // namespace

std::uint64_t first_part_tstates(const Tape& tape) {
    std::uint64_t total = 0;
    try {
        play_timing(
            tape,
            [&](std::uint64_t duration, bool) {
                total += duration;
                if (total > longest_first_part) throw PartEnded{};
            },
            [&](std::size_t index) {
                if (is_stop(tape.blocks[index])) throw PartEnded{};
            });
    } catch (const PartEnded&) {
    }
    return total;
}

TakeOver take_over(const Tape& tape, const std::filesystem::path& rom, SentTo sent_to, bool run_as_original) {
    if (first_part_tstates(tape) > longest_first_part)
        throw NotTurboable("the tape plays for over an hour before its first stop, longer than "
                           "the capture runs");
    spectrum::Machine machine(rom);
    machine.run(std::uint64_t(2.5 * spectrum::tstates_per_second));  // the ROM's start-up
    if (sent_to == SentTo::original_rom) count_frames_as_original_rom(machine);
    RomFont rom_font;
    std::copy_n(machine.memory().begin() + 0x3D00, rom_font.size(), rom_font.begin());
    // What the printer buffer and the system variables are written by.
    machine.watch_writes(printer_buffer, start_up_error_return + 2);
    // Whether the ROM is the opense-basic release whose bytes were compared
    // with the original's (rom_alike): only then is it known where they differ.
    const bool rom_compared = sent_to == SentTo::original_rom &&
                              crc32(0, machine.memory().data(), 0x4000) == spectrum::rom_alike_opense_crc;
    // What the program reads of the ROM, by PEEK or by its code, but for
    // what both ROMs hold alike: the tape routines, and every byte the two
    // share where the ROM was compared (else most of the font).
    if (sent_to == SentTo::original_rom) {
        machine.watch_rom_reads(opense_peek_reads_at, [compared = rom_compared](std::uint16_t address) {
            if (address >= rom_loader_start && address < rom_loader_end) return false;
            if (compared) return !spectrum::opense_holds_original_byte(address);
            if (address < rom_font_start) return true;
            const char c = char(32 + (address - rom_font_start) / 8);
            return glyphs_that_differ.find(c) != std::string_view::npos;
        });
    }
    // LOAD "" and ENTER: the ROM's loader starts at once, waiting for the tape.
    LoadMessageWatch messages(rom_font);
    machine.type({0xEF, '"', '"', 0x0D}, [&] { messages.step(machine); });
    EdgeWindow window;
    // The frames in which the program reads EAR as a loader does, many
    // times a frame (the keyboard's scan reads the port a few times).
    AfterTheTape after;
    std::uint64_t reading_frame = 0, reads_in_frame = 0;
    machine.play([&](std::uint64_t tstate) {
        const std::uint64_t frame = tstate / spectrum::frame_tstates;
        if (frame != reading_frame) {
            reading_frame = frame;
            reads_in_frame = 0;
        }
        if (++reads_in_frame == tape_reads_a_frame)
            after.last_tape_reading_seconds = double(tstate) / spectrum::tstates_per_second;
        return window.high_at(tstate);
    });
    const auto tape_at = [&] { return machine.now() - machine.audio_start(); };
    const auto word = [&](unsigned address) {
        return unsigned(machine.memory()[address & 0xFFFF]) |
               unsigned(machine.memory()[(address + 1) & 0xFFFF]) << 8;
    };

    // The machine now, with what the ROM left in it since LOAD was typed.
    const auto taken_now = [&](MachineState state, TakeOver::At at) {
        TakeOver taken;
        taken.state = std::move(state);
        taken.at = at;
        taken.interrupt_taken = at == TakeOver::At::in_ram && machine.interrupt_due();
        taken.scroll_count_from_load =
            machine.last_writer(scroll_count) == opense_load_sets_scroll_count_at;
        taken.start_up_error_return_kept = the_roms_own(machine, start_up_error_return);
        for (const Mark& mark : marks)
            if (!the_roms_own(machine, mark.address, mark.size)) taken.written_by_the_tape.push_back(mark.address);
        for (unsigned i = 0; i < 256; ++i)
            taken.printer_buffer_written[i] =
                machine.last_writer(std::uint16_t(printer_buffer + i)).has_value();
        taken.messages = messages.messages();
        taken.rom_font = rom_font;
        return taken;
    };

    std::vector<PlayedBlock> played;
    std::uint64_t signal_end = 0, last_edge = 0;
    bool signal_done = false;
    std::optional<std::size_t> stop_block;
    // What the program did that a refusal names.
    bool reset = false;
    double reset_seconds = -1;  // the latest reset
    std::string error_address_moved, frame_refused;
    // The latest USR into RAM whose frame may still be under the program.
    std::optional<UsrFrame> usr;
    // While no instant after the tape can be taken: the machine at the first
    // statement boundary after each time the ROM's loader ran, the latest kept.
    // The few latest kept, for one that does not fall inside a block.
    constexpr std::size_t kept_boundaries = 8;
    KeptBoundaries between_statements;
    // The same, before the program first read the ROM.
    KeptBoundaries before_rom_read;
    bool loaded_since = false, drew_since_load = false;
    std::optional<TakeOver> out, report;
    std::uint64_t report_at = 0;
    std::uint16_t last_pc = machine.pc();

    // The first instant that can be taken since the latest edge the signal
    // has made so far: taken once that edge proves the part's last.
    std::uint64_t pending_at = 0;
    // Since the latest edge: the program's latest step from its code into
    // the ROM, kept until the ROM runs code that opense-basic holds otherwise
    // (outside an interrupt and the tape routines); the machine is then taken
    // at that step, before what the user's ROM would do another way.
    std::optional<TakeOver> into_the_rom;
    std::uint64_t into_the_rom_at = 0;
    bool in_interrupt = false, rom_ran_otherwise = false;
    // What takes the machine runs out of line, here and below: a
    // MachineState on the frame of the check made at every instruction would
    // make Windows probe each page of that frame every time.
    const auto take = [&](TakeOver::At kind) __attribute__((noinline)) {
        if (out) return;
        out = taken_now(machine.state(), kind);
        if (kind == TakeOver::At::in_ram) out->usr_frame = usr;
        pending_at = tape_at();
    };
    // The program's own code: RAM, but for the code opense-basic keeps in
    // the printer buffer, where nothing was written since LOAD was typed.
    const auto program_code = [&](std::uint16_t pc) {
        return pc >= ram_start &&
               !(pc >= printer_buffer && pc < printer_buffer + 256 && !machine.last_writer(pc));
    };
    // Whether the instruction at `pc` calls or jumps into the ROM, which may
    // keep the program there (a key wait): with the interrupts on, the
    // bytes under SP are the ROM's and the interrupts' to overwrite.
    const auto calls_the_rom = [&](std::uint16_t pc) {
        const auto& m = machine.memory();
        const std::uint8_t op = m[pc];
        const unsigned target = m[(pc + 1) & 0xFFFF] | unsigned(m[(pc + 2) & 0xFFFF]) << 8;
        if (op == 0xCD || op == 0xC3) return target < ram_start;  // CALL nn, JP nn
        return (op & 0xC7) == 0xC7 && op != 0xFF;                 // RST but RST 38h
    };
    // Whether the instruction at `pc` may go on in the ROM: a call, jump or
    // return (conditional ones too) whose address lies there, or a jump
    // through a register.
    const auto may_leave_for_the_rom = [&](std::uint16_t pc) {
        const auto& m = machine.memory();
        const std::uint8_t op = m[pc];
        const unsigned target = m[(pc + 1) & 0xFFFF] | unsigned(m[(pc + 2) & 0xFFFF]) << 8;
        if (op == 0xCD || op == 0xC3 || (op & 0xC7) == 0xC4 || (op & 0xC7) == 0xC2)
            return target < ram_start;                                     // CALL, JP (cc) nn
        if (op == 0xC9 || (op & 0xC7) == 0xC0) return word(machine.sp()) < ram_start;  // RET (cc)
        if (op == 0xE9) return true;                                       // JP (HL)
        if ((op == 0xDD || op == 0xFD) && m[(pc + 1) & 0xFFFF] == 0xE9) return true;
        if (op == 0xED && (m[(pc + 1) & 0xFFFF] & 0xC7) == 0x45) return word(machine.sp()) < ram_start;
        return (op & 0xC7) == 0xC7 && op != 0xFF;                          // RST but RST 38h
    };
    const auto keep_step_into_the_rom = [&]() __attribute__((noinline)) {
        into_the_rom = taken_now(machine.state(), TakeOver::At::in_ram);
        into_the_rom->usr_frame = usr;
        into_the_rom_at = tape_at();
    };
    // Whether the state loader's tail has room below SP, away from the PC.
    const auto loader_has_room = [&] {
        const unsigned sp = machine.sp(), pc = machine.pc();
        return sp >= ram_start + state_tail_size + 2 && !(pc < sp && pc + state_tail_size >= sp);
    };
    const auto note_report = [&]() __attribute__((noinline)) {
        after.report = {machine.memory()[23610], tape_at() / spectrum::tstates_per_second, line_of(machine)};
    };
    const auto keep_report = [&]() __attribute__((noinline)) {
        report = taken_now(machine.state(), TakeOver::At::report);
        report_at = tape_at();
    };
    const auto keep_usr = [&]() __attribute__((noinline)) {
        usr = usr_frame(taken_now(machine.state(), TakeOver::At::usr), line_of(machine));
    };
    // The BASIC's first jump into the program's code since it last ran a
    // statement: the registers the original ROM leaves otherwise, as it
    // leaves them, so that the code runs on as it would there.
    // (opense-basic's calculator goes on whatever D'E' holds where the code
    // returns to it, and its IM 1 never reads I.)
    bool handed_over = false;
    // Whether any of these changed the machine on the way.
    bool ran_as_original = false;
    // The machine changed by `change`, where it changes anything.
    const auto change_state = [&](bool (*change)(MachineState&)) __attribute__((noinline)) {
        MachineState state = machine.state();
        if (!change(state)) return;
        machine.load(state);
        ran_as_original = true;
    };
    // Where the ROM is opense-basic's: a control code in a line that its
    // interpreter would stop at, passed over as the original's does, and a
    // call of the original's lone RET, returned from as there.
    const auto opense_holds = [&](std::uint16_t from, const auto& bytes) {
        return run_as_original && sent_to == SentTo::original_rom &&
               std::equal(bytes.begin(), bytes.end(), machine.memory().begin() + from);
    };
    const bool skips_as_opense = opense_holds(opense_skip_over, opense_skip_over_starts);
    const bool rets_as_opense = opense_holds(opense_bytes_at_lone_ret_from, opense_bytes_at_lone_ret);
    // And the interrupt routine called past its first PUSH: HL and SP at
    // the call, where one is under way.
    const bool pushes_as_opense = opense_holds(interrupt_routine, opense_interrupt_routine_starts);
    // And PEEK of a byte of the printer buffer that opense-basic's
    // start-up wrote and nothing since.
    const bool peeks_as_opense = opense_holds(opense_peek_reads_at, opense_peek_read_starts);
    const auto peeks_printer_buffer_left_clear = [&]() __attribute__((noinline)) {
        const unsigned address = machine.state().main.bc;
        return address >= printer_buffer && address < printer_buffer + 256 &&
               !machine.last_writer(std::uint16_t(address));
    };
    std::optional<std::pair<std::uint16_t, std::uint16_t>> past_push;
    const auto interrupt_routine_past_push_called = [&]() __attribute__((noinline)) {
        const MachineState state = machine.state();
        past_push = {state.main.hl, state.sp};
    };
    const auto interrupt_routine_past_push_ends = [&]() __attribute__((noinline)) {
        MachineState state = machine.state();
        end_interrupt_routine_as_the_original(state, past_push->first);
        machine.load(state);
        ran_as_original = true;
        past_push.reset();
    };
    const auto keep_boundary = [&]() __attribute__((noinline)) {
        between_statements.emplace_back(tape_at(), taken_now(machine.state(), TakeOver::At::next_statement));
        if (between_statements.size() > kept_boundaries) between_statements.pop_front();
        if (!machine.first_rom_read()) {
            before_rom_read.push_back(between_statements.back());
            if (before_rom_read.size() > kept_boundaries) before_rom_read.pop_front();
        }
    };
    // The BASIC's PAUSE at its HALT, the interrupts on, over STMT-RET and
    // an error return that can be moved to the original ROM.
    const auto pausing = [&] {
        const unsigned sp = machine.sp(), error_return = word(sp + 2);
        return machine.interrupts_enabled() && word(sp) == statement_return && word(err_sp) == sp + 2 &&
               (sent_to == SentTo::same_rom || error_return == opense_main_4 || error_return >= ram_start);
    };
    // What the program does from the latest edge on, counted again at each.
    const auto since_edge = [&] {
        into_the_rom.reset();
        rom_ran_otherwise = false;
        AfterTheTape next;
        next.last_tape_reading_seconds = after.last_tape_reading_seconds;
        next.report = std::move(after.report);
        after = std::move(next);
    };
    const auto count_in_ram = [&]() __attribute__((noinline)) {
        ++after.instructions_in_ram;
        if (!machine.interrupt_due()) return;
        ++after.interrupts_in_ram;
        if (!loader_has_room()) ++after.interrupts_no_room;
        else if (usr && !usr->refused.empty() && may_return_through(*usr, machine.sp(), word(usr->sp)))
            ++after.interrupts_frame_refused;
    };
    const auto step = [&] {
        const std::uint16_t pc = machine.pc();
        const std::uint16_t from = std::exchange(last_pc, pc);
        messages.step(machine);
        const bool after_last_edge = tape_at() >= last_edge;
        if (pc >= rom_loader_start && pc < rom_loader_end) {
            loaded_since = true;
            drew_since_load = false;
            after.in_rom_loader = after.in_rom_loader || after_last_edge;
            return false;
        }
        if (program_code(pc)) {
            in_interrupt = false;
        } else if ((pc == 0x0038 && program_code(from)) || machine.ran_after_an_interrupt()) {
            in_interrupt = true;  // IM 1's, or RST 38h: the same work in both ROMs
        } else if (rom_compared && after_last_edge && !in_interrupt && !rom_ran_otherwise &&
                   !(pc < ram_start && spectrum::opense_holds_original_byte(pc))) {
            rom_ran_otherwise = true;
            if (!out && into_the_rom) {
                out = std::move(into_the_rom);
                pending_at = into_the_rom_at;
            }
        }
        if (pc == opense_skip_over && skips_as_opense && only_the_original_skips(machine.af() >> 8)) {
            change_state(skip_as_the_original);
            return false;
        }
        // (Not an interrupt's: its routine runs from its start, and `from`
        // is then where it came.)
        if (pc == interrupt_routine_past_push && pushes_as_opense && program_code(from) &&
            !machine.ran_after_an_interrupt())
            interrupt_routine_past_push_called();
        // Its RET, with the address popped: SP two above where it was.
        if (pc == opense_interrupt_routine_ret && past_push && machine.sp() == past_push->second + 2u)
            interrupt_routine_past_push_ends();
        if (pc == opense_peek_reads_at && peeks_as_opense && peeks_printer_buffer_left_clear()) {
            change_state(peek_clear_byte_as_the_original);
            return false;
        }
        if (pc == original_lone_ret && rets_as_opense) {
            change_state(return_now);
            return false;
        }
        if (pc == 0 && from != 0) {
            reset = true;
            reset_seconds = tape_at() / spectrum::tstates_per_second;
        }
        after.reset = after.reset || (after_last_edge && pc == 0 && from != 0);
        // The error return, just reached from ERR_SP's place: a report to
        // print. Taken only where nothing else comes: a program may go on
        // after it (opense-basic's ON ERROR), which the original ROM would not.
        if ((pc == opense_main_4 || pc == original_main_4) && word(machine.sp() - 2) == pc &&
            word(err_sp) == unsigned(machine.sp() - 2)) {
            if (after_last_edge && !report) keep_report();
            note_report();
            return false;
        }
        if (program_code(pc)) {
            // USR's jump, or a return into the code that USR started
            // (from a ROM routine it called) on the same stack.
            if (sent_to == SentTo::original_rom && !program_code(from) &&
                word(machine.sp()) == usr_return &&
                (!usr || usr->sp != machine.sp()))
                keep_usr();
            if (run_as_original && sent_to == SentTo::original_rom && !handed_over && !program_code(from)) {
                handed_over = true;
                change_state(hand_over_as_original_rom);
            }
            if (after_last_edge) count_in_ram();
            if (after_last_edge &&
                (machine.interrupt_due() || (machine.interrupts_enabled() && calls_the_rom(pc))) &&
                loader_has_room()) {
                if (usr && !usr->refused.empty() &&
                    may_return_through(*usr, machine.sp(), word(usr->sp)))
                    frame_refused = usr->refused;
                else
                    take(TakeOver::At::in_ram);
            }
            if (rom_compared && after_last_edge && !out && !rom_ran_otherwise && may_leave_for_the_rom(pc) &&
                loader_has_room() && !(usr && !usr->refused.empty() && may_return_through(*usr, machine.sp(), word(usr->sp))))
                keep_step_into_the_rom();
            return signal_done && out.has_value();
        }
        if (pc == plot_statement || pc == draw_statement || pc == circle_statement) drew_since_load = true;
        // A PAUSE after the BASIC drew since its last load, or after the
        // program read the ROM, is not taken: what it drew or made of the
        // ROM's bytes would hold opense-basic's pixels.
        if (pc == pause_halt) {
            if (pausing() && !drew_since_load && !machine.first_rom_read()) {
                usr.reset();
                if (after_last_edge) take(TakeOver::At::pause);
            }
            return signal_done && out.has_value();
        }
        if (pc != statement_return) return false;
        const unsigned sp = machine.sp();
        if (word(err_sp) != sp) {
            if (error_address_moved.empty() && word(word(err_sp)) != opense_main_4)
                error_address_moved = line_of(machine);
            return false;
        }
        usr.reset();  // the BASIC runs on: no USR's frame is under it
        handed_over = false;
        if (after_last_edge) ++after.statement_boundaries;
        // The error return in a ROM is movable where it is opense-basic's
        // MAIN-4, or the ROM the capture runs on is the user's.
        const unsigned error_return = word(sp);
        if (sent_to == SentTo::original_rom && error_return < ram_start && error_return != opense_main_4)
            return false;
        if (after_last_edge) take(TakeOver::At::next_statement);
        if (loaded_since) {
            keep_boundary();
            loaded_since = false;
        }
        return signal_done && out.has_value();
    };
    const auto run_to = [&](std::uint64_t until) {
        if (until > tape_at()) machine.run(until - tape_at(), step);
    };

    bool level = false;
    std::optional<bool> level_after_end;  // where the tape ends, not a stop
    try {
        level_after_end = play_signal(
            tape,
            [&](std::uint64_t duration, bool high) {
                if (high != level) {
                    window.edge(last_edge = signal_end);
                    out.reset();
                    report.reset();
                    since_edge();
                }
                level = high;
                played.back().last_stretch = signal_end;
                signal_end += duration;
                if (signal_end > signal_lead) run_to(signal_end - signal_lead);
            },
            [&](std::size_t index) {
                if (is_stop(tape.blocks[index])) {
                    stop_block = index;
                    throw PartEnded{};
                }
                played.push_back({index, signal_end, signal_end});
            });
    } catch (const PartEnded&) {
    }
    // Where the tape ends, the line takes the level the last pulse's edge
    // leaves, then the other, a millisecond each, and falls silent (low), as
    // the WAV has it: with no pause, those edges end the last bit; after a
    // pause, they come once the program has read them all.
    const bool no_pause = signal_end - last_edge < closing_edge_counts;
    if (stop_block && no_pause) {
        // At a stop with no pause before it, the edge that ends the last bit
        // is the one the next part's first pulse begins with.
        window.edge(last_edge = signal_end);
        if (pending_at < last_edge) out.reset();
        if (report_at < last_edge) report.reset();
        since_edge();
    }
    if (level_after_end) {
        const std::uint64_t pulse = std::uint64_t(spectrum::tstates_per_second) / 1000;
        for (const auto& [at, high] : {std::pair{signal_end, *level_after_end},
                                       std::pair{signal_end + pulse, !*level_after_end},
                                       std::pair{signal_end + 2 * pulse, false}}) {
            if (high == level) continue;
            window.edge(at);
            level = high;
            if (no_pause) last_edge = at;
        }
        if (no_pause && pending_at < last_edge) out.reset();
        if (no_pause && report_at < last_edge) report.reset();
        if (no_pause) since_edge();
    }
    signal_done = true;
    if (!out) run_to(std::max(signal_end, last_edge) + after_the_tape);
    if (!out && report) {
        out = std::move(report);
        pending_at = report_at;
    }
    std::uint64_t at = out ? pending_at : tape_at();
    const std::size_t part_end = stop_block ? *stop_block : tape.blocks.size();
    if (!out && after.instructions_in_ram > 0) {
        // Code of its own that keeps the interrupts off: taken at its next
        // instruction in RAM with room below SP, as it runs at ROM speed,
        // though it may be in a routine of the ROM's now (a key scan, a
        // beep) or have its SP away for a while (drawing with the stack).
        const auto takeable_in_ram = [&] {
            return program_code(machine.pc()) && loader_has_room() &&
                   !(usr && !usr->refused.empty() && may_return_through(*usr, machine.sp(), word(usr->sp)));
        };
        machine.run(interrupts_off_search, [&] { return step() || takeable_in_ram(); });
        if (!out && takeable_in_ram()) {
            out = taken_now(machine.state(), TakeOver::At::in_ram);
            out->usr_frame = usr;
            at = tape_at();
        } else if (out) {
            at = pending_at;
        }
    }
    // A kept boundary, the blocks from the first still to come then (`next`
    // of those played) played again at the tape's own speed.
    const auto take_kept = [&](KeptBoundaries& kept, std::size_t next) {
        const std::uint64_t kept_at = kept.back().first;
        out = std::move(kept.back().second);
        out->rest = next < played.size() ? played[next].index : part_end;
        const std::uint64_t next_start = next < played.size() ? played[next].start : signal_end;
        out->wait_seconds =
            next_start > kept_at ? double(next_start - kept_at) / spectrum::tstates_per_second : 0;
    };
    if (!out) {
        // Where nothing after the tape can be taken, the BASIC between two
        // statements after a load, the blocks from there on played again at
        // the tape's own speed: the program does the rest as it did here.
        const std::uint16_t pc = machine.pc();
        const auto [next, inside] = latest_between_blocks(between_statements, played, tape);
        if (!between_statements.empty()) at = between_statements.back().first;
        // A program's header, or a block whose bytes only a loader can tell
        // (a recording, generalised data), that may hold one.
        const bool program_played = std::any_of(played.begin(), played.end(), [&](const PlayedBlock& b) {
            const Block& block = tape.blocks[b.index];
            if (block.id == id::direct_recording || block.id == id::csw_recording ||
                block.id == id::generalised_data)
                return true;
            const auto header = data_bytes(block);
            return header && header->size() == 19 && (*header)[0] == 0 && (*header)[1] == 0;
        });
        if (!program_played)
            throw NotTurboable("the tape holds no program for LOAD \"\" before its first stop "
                               "(its blocks are for a loader on another tape or side)");
        if (between_statements.empty() && inside)
            throw NotTurboable("the program is taken while block " + std::to_string(*inside + 1) +
                               " plays");
        if (between_statements.empty()) {
            if (!frame_refused.empty()) throw NotTurboable(frame_refused);
            if (reset) throw NotTurboable("the program resets the machine");
            if (!error_address_moved.empty())
                throw NotTurboable(error_address_moved +
                                   "the BASIC moves the error address (ERR_SP, 23613)");
            if (pc >= rom_loader_start && pc < rom_loader_end)
                throw NotTurboable("the program waits for a block after the tape has ended");
            throw NotTurboable("the program neither runs code of its own nor goes on in BASIC "
                               "after the tape's last block");
        }
        take_kept(between_statements, next);
        out->taken_before = taken_before_because(reset_seconds, after.report,
                                                 double(at) / spectrum::tstates_per_second, sent_to);
        if (out->taken_before.empty() && !frame_refused.empty())
            out->taken_before = "the program is taken before the tape's end: " + frame_refused;
    } else {
        out->wait_seconds =
            signal_end > at ? double(signal_end - at) / spectrum::tstates_per_second : 0;
        out->rest = part_end;
    }
    const auto& read = machine.first_rom_read();
    if (read && read->at < machine.audio_start() + at) {
        // What the program read of the ROM may differ on the user's: taken
        // before it, the program reads the user's ROM there.
        const auto before = latest_between_blocks(before_rom_read, played, tape);
        if (!before_rom_read.empty()) {
            at = before_rom_read.back().first;
            take_kept(before_rom_read, before.next);
        }
    }
    after.last_edge_seconds = double(last_edge) / spectrum::tstates_per_second;
    if (read)
        after.rom_read = {read->reader, read->address,
                          double(read->at - machine.audio_start()) / spectrum::tstates_per_second};
    after.pc = machine.pc();
    after.sp = machine.sp();
    after.interrupts_enabled = machine.interrupts_enabled();
    try {
        after.interrupt_mode = machine.state().im;
    } catch (const std::logic_error&) {
    }
    out->after_the_tape = after;
    out->ran_as_original = ran_as_original;
    out->taken_at_seconds = double(at) / spectrum::tstates_per_second;
    if (read && read->at < machine.audio_start() + at)
        out->rom_read = read->reader == opense_peek_reads_at
                            ? "PEEK " + std::to_string(read->address)
                            : "its code at " + hex_word(read->reader) + " read " + hex_word(read->address);
    return std::move(*out);
}

}  // namespace tape::turbo
