// A tape's program loaded at ROM speed on the emulated 48K Spectrum, from the
// tape's exact signal, and the machine taken once the tape's first part has
// played and the program runs on: a state the state loader sends to a 48K
// with its own ROM, after which the blocks after the first stop follow as
// the tape has them.
//
// The instant is one whose state holds on the original ROM though
// opense-basic ran the load. Code of the program's own running in RAM as it
// takes an interrupt: it runs the same whatever the ROM, and the bytes
// under SP are the interrupt's to overwrite. Or the BASIC between two
// statements: the interpreter's stack is the error return alone, the one
// place in the ROM it stands on is the same in both ROMs, and the BASIC
// goes on from its next statement on either (a menu's key wait, a report,
// "0 OK" after a program that does not run itself all come after one). Or
// the BASIC's PAUSE waiting for a key, at its HALT: the loop is the same
// code at the same place in both ROMs, over the same stack. Or
// the ROM about to print a report, at the error return's first
// instruction, which stands at a place of its own in each ROM.
// Where neither comes within 20 seconds of the part's last edge, the BASIC
// is taken between two statements after an earlier load, and the blocks
// from there on play again at the tape's own speed: the program does the
// rest on the user's machine as it did here.
//
// What the ROM left is the mark of the ROM that ran the load: the return
// addresses and counts of the interpreter and the calculator under the code
// USR started, T_ADDR, D'E', the standard channels' routines, the I register,
// a few system variables it sets at start-up and the error return it put
// under the first RAMTOP, and (for opense-basic) code in the printer buffer
// where nothing was loaded or POKEd since. These are rewritten to the
// original ROM's where the program left them as they were. USR's frame is
// known for the statements whose frame has the same shape in both ROMs
// (RANDOMIZE, PRINT, LET, POKE, the colours, ...); code that may still
// return through another (GO TO USR's, or a USR in the middle of an
// expression) is not taken in RAM. A program that reads the ROM before the
// instant is taken before the read, between two statements, with the
// blocks from there on at the tape's own speed. FRAMES starts from the
// original's count after its start-up, but counts the time opense-basic's
// interpreter took. Still opense-basic's: the bytes below SP that the ROM's
// routines left, SCR_CT where the BASIC scrolled the screen after its last
// load (it may ask "scroll?" at another line), the load's messages that the
// screen does not hold as they were printed (load_messages.h), and what the
// program read from the ROM where no instant before the read can be taken.
#pragma once

#include "basic.h"
#include "load_messages.h"
#include "machine_state.h"
#include "turbo.h"
#include "tzx.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tape::turbo {

// What a USR into RAM left under the code it started, which matters when
// the code returns to the BASIC: the bytes of its frame that the original
// ROM holds otherwise (each byte's opense-basic value and the original's),
// or, for a frame this cannot move, why.
struct UsrFrame {
    struct Byte {
        unsigned address;
        std::uint8_t opense, original;
    };
    std::vector<Byte> bytes;
    std::uint16_t calculator_de = 0, original_calculator_de = 0;  // D'E'
    std::string refused;
    std::uint16_t sp = 0;    // where USR's return lies
    std::uint16_t top = 0;   // ERR_SP then: the frame lies between the two
};

// What the program did after the tape's first part's last edge, for
// telling why no instant after it was taken (bench tools print it).
struct AfterTheTape {
    std::uint64_t instructions_in_ram = 0;
    std::uint64_t interrupts_in_ram = 0;     // taken by code in RAM
    std::uint64_t interrupts_no_room = 0;    // of those, with no room below SP for the loader's tail
    std::uint64_t interrupts_frame_refused = 0;  // of those, over a USR frame that cannot be moved
    std::uint64_t statement_boundaries = 0;
    bool reset = false;
    bool in_rom_loader = false;       // the ROM's tape routines ran
    // From the start of the signal: the last frame in which the program read
    // the EAR port as a loader does (many times a frame), and the machine's
    // state where the run after the tape ended.
    double last_tape_reading_seconds = -1;
    // The latest report the BASIC raised, at any time: ERR_NR, when and in
    // which line ("line 10: ").
    struct Report {
        std::uint8_t error = 0xFF;
        double seconds = -1;
        std::string line;
    } report;
    double last_edge_seconds = 0;
    // The first read of a ROM byte that may differ on the original, at any
    // time: by which instruction, of which address, when (seconds < 0: none).
    struct RomRead {
        std::uint16_t reader = 0, address = 0;
        double seconds = -1;
    } rom_read;
    std::uint16_t pc = 0, sp = 0;
    bool interrupts_enabled = false;
    std::uint8_t interrupt_mode = 0;
};

// The machine when the program runs on after the tape's first part (to its
// first stop block, or the whole tape) has played: its code running in RAM
// as it takes an interrupt, or its BASIC between two statements; where
// neither comes, between two statements after the BASIC's last load. As
// the ROM it ran on left it, and where the tape then stood.
struct TakeOver {
    enum class At { usr, next_statement, in_ram, report, pause };
    MachineState state;
    At at = At::usr;
    std::optional<UsrFrame> usr_frame;  // in RAM: the latest USR's, while the BASIC has not gone on
    // In RAM: the Z80 takes the frame's interrupt before the state's next
    // instruction.
    bool interrupt_taken = false;
    std::size_t rest = 0;       // the first block the tape had not yet played
    double wait_seconds = 0;    // from the take-over to that block's start
    double taken_at_seconds = 0;  // from the start of the tape's signal
    // Which bytes of the printer buffer (0x5B00 to 0x5BFF) were written
    // after LOAD "" was typed, by the tape's loads or the program: the rest
    // hold opense-basic's code.
    std::array<bool, 256> printer_buffer_written{};
    // The system variables' bytes that the tape's loads or the program's code
    // wrote since LOAD "" was typed: what they hold is theirs, not a ROM's.
    std::vector<unsigned> written_by_the_tape;
    // Whether SCR_CT, the scroll count, holds what LOAD set it to: each ROM
    // sets its own there, and the BASIC has not scrolled or POKEd it since.
    bool scroll_count_from_load = false;
    // Whether the error return the start-up put under the first RAMTOP
    // (65364) is still the ROM's: nothing but the ROM's own routines (not
    // its loader) wrote there since. A BASIC that lowered RAMTOP (CLEAR)
    // left it there, and code that sets its stack back may return through it.
    bool start_up_error_return_kept = false;
    // The messages the ROM's LOAD printed before the instant taken, and the
    // ROM's font they were printed with.
    std::vector<LoadMessage> messages;
    RomFont rom_font{};
    // What the program read of opense-basic's ROM before the instant taken,
    // where the original's bytes may differ ("PEEK 1000"); empty for none.
    std::string rom_read;
    // Where the program was taken before the part's last edge because it
    // reset the machine or stopped with a report, which may be the doing of
    // the ROM it ran on, or its code stayed over a USR frame that cannot be
    // moved: that, in a line for the user; empty otherwise.
    std::string taken_before;
    AfterTheTape after_the_tape;
    // Whether the machine was made as the original ROM would have it on the
    // way (as_original_rom.h): registers at the BASIC's jump into the
    // program's code, a control code passed over, a routine of the
    // original's run as there.
    bool ran_as_original = false;
};

// The ROM of the 48K the captured state is sent to: the original 48K ROM,
// or the very ROM it was captured on. A program that returns to BASIC goes
// on only on the one it was made for.
enum class SentTo { original_rom, same_rom };

// Loads `tape` on the emulated 48K with `rom` (LOAD "" typed, the tape's
// first part into EAR at the T-state, its edges made as the machine reaches
// them) until, after that part's last edge, its code runs in RAM at an
// interrupt, its BASIC comes to a statement boundary or waits at PAUSE
// (unless it drew or read the ROM first), within 20 seconds; code that ran
// in RAM with the interrupts off is then taken at its next instruction in
// RAM with room below SP, within 2 seconds more.
// Throws NotTurboable, naming what the program did, where no such instant
// comes, and for a first part of over an hour. Sent to the original ROM,
// code in RAM is taken only where the frame of the USR that started it can
// be moved to that ROM, or the code cannot return through it.
// `run_as_original` false leaves opense-basic's ways as they are (see
// capture_program).
TakeOver take_over(const Tape& tape, const std::filesystem::path& rom,
                   SentTo sent_to = SentTo::original_rom, bool run_as_original = true);

// T-states the tape plays up to its first stop block, or to its end;
// counted no further than a little over an hour.
std::uint64_t first_part_tstates(const Tape& tape);

// The frame USR left in `taken` (taken at USR's jump into RAM), as the
// original ROM's; `line` is where the USR ran ("line 20: ").
UsrFrame usr_frame(const TakeOver& taken, const std::string& line);

struct Capture {
    MachineState state;         // as the original 48K ROM would have left it
    std::size_t rest = 0;
    double wait_seconds = 0;
    // What the state loader draws with the user's own ROM font.
    std::vector<RomFontCell> rom_font_text;
    std::string rom_read;       // as TakeOver's
    std::string taken_before;   // as TakeOver's
    // What the program writes before it reads, run on from the instant
    // taken: where the state loader's tail may go.
    WrittenFirst written_first;
    bool interrupt_taken = false;  // as TakeOver's
};

// What a user is told of a capture, a line each: the blocks that play at the
// tape's own speed after it and for how long, that the tape seems made for
// a 128K, that the program read the ROM before it was taken, and why it was
// taken before the tape's end where it reset the machine or stopped with a
// report.
std::vector<std::string> capture_notes(const Tape& tape, const Capture& capture);

// Why `tape` seems made for a 128K: a block named RAM1, RAM3 (a 128K's
// pages), or OUT 32765 (its paging port) in its BASIC; nullopt where nothing
// says so.
std::optional<std::string> made_for_128k(const Tape& tape);


// take_over on `rom` (Debian's opense-basic ROM, for the original ROM), with
// what that ROM put in the state rewritten to what the original 48K ROM puts
// there. Throws NotTurboable, in one line, for a state that holds a mark of
// `rom` it cannot rewrite.
Capture capture_program(const Tape& tape, const std::filesystem::path& rom,
                        SentTo sent_to = SentTo::original_rom);

// Debian's opense-basic ROM, which the capture runs on (the opense-basic package).
inline constexpr const char* opense_rom = "/usr/share/spectrum-roms/opense.rom";

// The tape, for WAV or live playback at `rate`, that loads `capture`'s state
// through the state loader, then plays the tape's blocks from `capture.rest`
// on, after a pause as long as the program had before them in the ROM-speed
// load. Throws NotTurboable for a state the loader cannot put back.
Tape captured_tape(const Tape& tape, const Capture& capture, unsigned rate, Speed speed);

// The rewriting alone: `taken`, taken on the opense-basic ROM, as the
// original 48K ROM would have left it. Throws NotTurboable.
Capture as_original_rom(const TakeOver& taken);

}  // namespace tape::turbo
