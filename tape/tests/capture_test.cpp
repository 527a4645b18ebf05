// A tape's program captured at the USR that starts it and sent through the
// state loader: it must end as the ROM-speed load of the same tape ends, and
// the state must hold what the original 48K ROM leaves, not opense-basic's.
#include "capture.h"
#include "emulator.h"
#include "rom_alike.h"
#include "tape_image.h"
#include "tool_runner.h"
#include "tzx_builder.h"
#include "turbo_program.h"
#include "tzx_blocks.h"
#include "wav.h"

#include <algorithm>
#include <map>
#include <tuple>

#include <gtest/gtest.h>
#include <zlib.h>

namespace tape::testing {
namespace {

const std::filesystem::path rom_path = SPECTRUM_ROM;
// The capture runs on opense-basic's ROM and is made for the ROM the tests
// load on: the same, or (in a build pointed at it by hand) the original.
const turbo::SentTo sent_to = rom_path == turbo::opense_rom ? turbo::SentTo::same_rom
                                                            : turbo::SentTo::original_rom;
const std::filesystem::path demo_tape = DEMO_TAPE;

// The screen, the border and the bytes at 40000 to 40255, 2 and 4 seconds
// after `wav` has played, LOAD "" typed.
struct Ending {
    std::vector<std::uint8_t> screen;
    std::uint8_t border = 0;
    std::vector<std::uint8_t> loaded;
    bool operator==(const Ending&) const = default;
};
constexpr unsigned loaded_at = 40000;
std::vector<Ending> endings(const std::filesystem::path& wav) {
    const auto audio = spectrum::Audio::read_wav(wav);
    spectrum::Machine machine(rom_path);
    machine.run(std::uint64_t(2.5 * spectrum::tstates_per_second));
    machine.type({0xEF, '"', '"', 0x0D});
    machine.play(audio);
    const auto end = machine.audio_start() +
        std::uint64_t(double(audio.samples.size()) / audio.rate * spectrum::tstates_per_second);
    std::vector<Ending> out;
    for (const double after : {2.0, 4.0}) {
        const auto until = end + std::uint64_t(after * spectrum::tstates_per_second);
        if (until > machine.now()) machine.run(until - machine.now());
        const auto& memory = machine.memory();
        out.push_back({{memory.begin() + 0x4000, memory.begin() + 0x4000 + 6912}, machine.border(),
                       {memory.begin() + loaded_at, memory.begin() + loaded_at + 256}});
    }
    return out;
}

// A number in a BASIC line as the ROM stores it: its digits, then 0x0E and
// the small-integer form.
Bytes literal(unsigned value) {
    const std::string digits = std::to_string(value);
    Bytes out(digits.begin(), digits.end());
    out.insert(out.end(), {0x0E, 0, 0, std::uint8_t(value), std::uint8_t(value >> 8), 0});
    return out;
}

void add(Bytes& to, std::initializer_list<Bytes> parts) {
    for (const Bytes& part : parts) to.insert(to.end(), part.begin(), part.end());
}

// The BASIC program `lines` saved with its autostart line 10.
Tape basic_tape(const Bytes& lines) {
    Tape tape;
    for (Block& block : rom_file(0, "capture", lines, 10, unsigned(lines.size())))
        tape.blocks.push_back(block);
    return tape;
}

// 10 BORDER 1: FOR i=1 TO 3: PRINT i: NEXT i: POKE 23658,8: LOAD "" CODE:
//    POKE 23692,255: RANDOMIZE USR 40000
// 20 PRINT "back"
// and the code, which paints the border green and returns to the BASIC.
Tape for_poke_print_loader() {
    Bytes line;
    add(line, {{0xE7}, literal(1), {':', 0xEB, 'i', '='}, literal(1), {0xCC}, literal(3),
               {':', 0xF5, 'i', ':', 0xF3, 'i', ':', 0xF4}, literal(23658), {','}, literal(8),
               {':', 0xEF, '"', '"', 0xAF, ':', 0xF4}, literal(23692), {','}, literal(255),
               {':', 0xF9, 0xC0}, literal(loaded_at)});
    Bytes lines = turbo::basic_line(10, line);
    add(lines, {turbo::basic_line(20, Bytes{0xF5, '"', 'b', 'a', 'c', 'k', '"'})});
    Tape tape = basic_tape(lines);
    Bytes code{0x3E, 0x04, 0xD3, 0xFE, 0xC9};  // LD A,4: OUT (254),A: RET
    code.resize(256, 0xA5);
    for (Block& block : rom_file(3, "code", code, loaded_at, 32768)) tape.blocks.push_back(block);
    return tape;
}

// The statements that start the stub below and show what it loaded:
// RANDOMIZE USR 23760: CLS: PRINT PEEK 40255, PRINT USR 23760: PRINT PEEK
// 40255, and LET a=USR 23760: PRINT a, PEEK 40255; or that start it alone:
// POKE 23300,USR 23760, LIST USR 23760 and INK USR 23760.
enum class UsrIn { randomize, print, let, poke, list, ink };

// 10 REM (code)
// 20 (the statement) USR 23760 ...
// (after POKE 23692,255 where `poke_scroll_count` says so)
// where the code loads a headerless block of 256 bytes to 40000 through the
// ROM's LD-BYTES, paints the border green when it came right, red
// otherwise, waits a second with the interrupts on, and returns to the
// BASIC: the machine is taken in that wait, with USR's frame under it.
Tape rem_code_loading_headerless_block(UsrIn statement, bool poke_scroll_count = false) {
    const Bytes code{0xDD, 0x21, 0x40, 0x9C,  // LD IX,40000
                     0x11, 0x00, 0x01,        // LD DE,256
                     0x3E, 0xFF, 0x37,        // LD A,255: SCF
                     0xCD, 0x56, 0x05,        // CALL LD-BYTES
                     0x3E, 0x04, 0x38, 0x02,  // LD A,4: JR C,+2
                     0x3E, 0x02,              // LD A,2
                     0xD3, 0xFE,              // OUT (254),A
                     0xFB, 0x06, 0x32,        // EI: LD B,50
                     0x76, 0x10, 0xFD,        // wait: HALT: DJNZ wait
                     0x01, 0x01, 0x00, 0xC9}; // LD BC,1: RET
    Bytes rem{0xEA};
    add(rem, {code});
    Bytes lines = turbo::basic_line(10, rem);
    Bytes line;
    if (poke_scroll_count) add(line, {{0xF4}, literal(23692), {','}, literal(255), {':'}});
    switch (statement) {
    case UsrIn::randomize:
        add(line, {{0xF9, 0xC0}, literal(23760), {':', 0xFB, ':', 0xF5, 0xBE}, literal(loaded_at + 255)});
        break;
    case UsrIn::print:
        add(line, {{0xF5, 0xC0}, literal(23760), {':', 0xF5, 0xBE}, literal(loaded_at + 255)});
        break;
    case UsrIn::let:
        add(line, {{0xF1, 'a', '=', 0xC0}, literal(23760), {':', 0xF5, 'a', ',', 0xBE},
                   literal(loaded_at + 255)});
        break;
    case UsrIn::poke: add(line, {{0xF4}, literal(23300), {',', 0xC0}, literal(23760)}); break;
    case UsrIn::list: add(line, {{0xF0, 0xC0}, literal(23760)}); break;
    case UsrIn::ink: add(line, {{0xD9, 0xC0}, literal(23760)}); break;
    }
    add(lines, {turbo::basic_line(20, line)});
    Tape tape = basic_tape(lines);
    const Bytes payload = pseudo_random(256, 12345);
    tape.blocks.push_back(blocks::standard_data(turbo::rom_data(0xFF, payload), 1000, 0));
    return tape;
}

// 10 REM (code)
// 20 CLEAR 44799: LOAD "" CODE: LOAD "" CODE: RANDOMIZE USR 23760
// where the two blocks fill memory from 44800 to its top, and the code
// sums them and paints the border green when the sum is right, red
// otherwise, and stays.
Tape rem_code_under_blocks_to_the_top() {
    constexpr unsigned from = 44800, split = 55000, size = 0x10000 - from;
    const Bytes data = pseudo_random(size, 4480);
    std::uint8_t sum = 0;
    for (const std::uint8_t b : data) sum = std::uint8_t(sum + b);
    const Bytes code{0x21, 0x00, 0xAF,        // LD HL,44800
                     0x01, 0x00, 0x51,        // LD BC,20736
                     0xAF,                    // XOR A
                     0x86, 0x23, 0x0B,        // loop: ADD A,(HL): INC HL: DEC BC
                     0x57, 0x78, 0xB1, 0x7A,  // LD D,A: LD A,B: OR C: LD A,D
                     0x20, 0xF7,              // JR NZ,loop
                     0xFE, sum,               // CP sum
                     0x3E, 0x04, 0x28, 0x02,  // LD A,4: JR Z,+2
                     0x3E, 0x02,              // LD A,2
                     0xD3, 0xFE, 0x18, 0xFE}; // OUT (254),A: JR $
    Bytes rem{0xEA};
    add(rem, {code});
    Bytes lines = turbo::basic_line(10, rem);
    Bytes line{0xFD};
    add(line, {literal(from - 1), {':', 0xEF, '"', '"', 0xAF, ':', 0xEF, '"', '"', 0xAF, ':', 0xF9, 0xC0},
               literal(23760)});
    add(lines, {turbo::basic_line(20, line)});
    Tape tape = basic_tape(lines);
    const ByteView all(data);
    for (Block& block : rom_file(3, "low", all.first(split - from), from, 32768)) tape.blocks.push_back(block);
    for (Block& block : rom_file(3, "high", all.subspan(split - from), split, 32768)) tape.blocks.push_back(block);
    return tape;
}

// 10 LOAD "" CODE
// 20 BORDER PEEK 40000: PRINT PEEK 40001
// 30 GO TO 30
// and its code block: a BASIC that goes on after its load and never starts
// machine code.
Tape basic_going_on_after_its_load() {
    Bytes lines = turbo::basic_line(10, Bytes{0xEF, '"', '"', 0xAF});
    Bytes line{0xE7, 0xBE};
    add(line, {literal(loaded_at), {':', 0xF5, 0xBE}, literal(loaded_at + 1)});
    add(lines, {turbo::basic_line(20, line)});
    Bytes loop{0xEC};
    add(loop, {literal(30)});
    add(lines, {turbo::basic_line(30, loop)});
    Tape tape = basic_tape(lines);
    Bytes code = pseudo_random(256, 777);
    code[0] = 4;
    code[1] = 123;
    for (Block& block : rom_file(3, "code", code, loaded_at, 32768)) tape.blocks.push_back(block);
    return tape;
}

// 10 `line`
// 20 PAUSE 0
Tape basic_tape_waiting_after(const Bytes& line) {
    Bytes lines = turbo::basic_line(10, line);
    Bytes pause{0xF2};
    add(pause, {literal(0)});
    add(lines, {turbo::basic_line(20, pause)});
    return basic_tape(lines);
}

// 10 PRINT "dada": LOAD "" CODE
// 20 PAUSE 0
// and a number array, a character array and a code block, each behind its
// header: LOAD "" CODE prints a message for each header it meets.
Tape basic_meeting_each_kind_of_header() {
    Bytes line{0xF5, '"', 'd', 'a', 'd', 'a', '"', ':', 0xEF, '"', '"', 0xAF};
    Tape tape = basic_tape_waiting_after(line);
    const Bytes data = pseudo_random(20, 99);
    // The array's name holds GO TO and COPY, which opense-basic spells GOTO
    // and CALL; the CODE's begins with INVERSE 1, which the ROM obeys as it
    // prints.
    for (const auto& [type, name] :
         {std::pair{1, "numbers"}, {2, "\xEC\xFF"}, {3, "\x14\x01"
                                                          "code"}})
        for (Block& block : rom_file(std::uint8_t(type), name, data, type == 3 ? loaded_at : 0xC100,
                                     32768))
            tape.blocks.push_back(block);
    return tape;
}

// A block of 256 bytes and their XOR for edge_loader.asm, at its timings:
// as one turbo block (0x11), or as a tone, two pulses and pure data (0x12,
// 0x13, 0x14).
std::vector<Block> edge_loader_blocks(bool pure_data) {
    Bytes data = pseudo_random(256, 4242);
    std::uint8_t sum = 0;
    for (const std::uint8_t b : data) sum ^= b;
    data.push_back(sum);
    const Bytes image =
        pure_data ? tzx({testing::pure_tone(1100, 3000), pulse_sequence({330, 367}),
                         testing::pure_data(data, 8, 1000, 427, 855)})
                  : tzx({turbo_timed(data, 1100, 3000, 330, 367, 427, 855, 8, 1000)});
    return parse_tape(image).blocks;
}

// 10 LOAD "" CODE: RANDOMIZE USR 32768
// and edge_loader.asm's code, then its block.
Tape edge_loader_tape(bool pure_data) {
    Bytes line{0xEF, '"', '"', 0xAF, ':', 0xF9, 0xC0};
    add(line, {literal(32768)});
    Tape tape = basic_tape(turbo::basic_line(10, line));
    for (Block& block : rom_file(3, "loader", read_file(EDGE_LOADER_CODE), 32768, 32768))
        tape.blocks.push_back(block);
    for (Block& block : edge_loader_blocks(pure_data)) tape.blocks.push_back(block);
    return tape;
}

// The demo tape whose first level's block has no pause before the stop:
// the edge that ends its last bit is the one the next part begins with.
Tape demo_with_no_pause_before_its_stop() {
    Tape tape = read_tape_file(demo_tape);
    tape.blocks.at(4).bytes.at(1) = tape.blocks.at(4).bytes.at(2) = 0;  // its pause, in ms
    return tape;
}

// `lines` followed by a code block of 256 bytes for 40000.
Tape basic_and_code(const Bytes& lines, unsigned autostart = 10) {
    Tape tape;
    for (Block& block : rom_file(0, "capture", lines, autostart, unsigned(lines.size())))
        tape.blocks.push_back(block);
    for (Block& block : rom_file(3, "code", pseudo_random(256, 31), loaded_at, 32768))
        tape.blocks.push_back(block);
    return tape;
}

// 10 PRINT "no auto-run": LOAD "" CODE, saved to be run by hand: LOAD ""
// stops with "0 OK" once the program is in, and the code block after it
// stays on the tape.
Tape basic_without_auto_run() {
    return basic_and_code(
        turbo::basic_line(10, Bytes{0xF5, '"', 'n', 'o', ' ', 'r', 'u', 'n', '"', ':', 0xEF, '"', '"', 0xAF}),
        0x8000);
}

// 10 LOAD "" CODE: PRINT 1/0: a report once the code is in.
Tape basic_ending_with_a_report() {
    Bytes line{0xEF, '"', '"', 0xAF, ':', 0xF5};
    add(line, {literal(1), {'/'}, literal(0)});
    return basic_and_code(turbo::basic_line(10, line));
}

// 10 LOAD "" CODE: PRINT "press a key"
// 20 IF INKEY$="" THEN GO TO 20
// 30 PRINT "pressed"
Tape menu_waiting_for_a_key() {
    Bytes lines = turbo::basic_line(10, Bytes{0xEF, '"', '"', 0xAF, ':', 0xF5, '"', 'k', 'e', 'y', '"'});
    Bytes wait{0xFA, 0xA6, '=', '"', '"', 0xCB, 0xEC};
    add(wait, {literal(20)});
    add(lines, {turbo::basic_line(20, wait),
                turbo::basic_line(30, Bytes{0xF5, '"', 'p', 'r', 'e', 's', 's', 'e', 'd', '"'})});
    return basic_and_code(lines);
}

// The demo tape with a jump over a block of noise before its first level:
// the blocks already played are counted in the order they played.
Tape demo_with_a_jump() {
    Tape tape = read_tape_file(demo_tape);
    const Tape jump = parse_tape(tzx({word_block(id::jump, 2), standard(data_with_checksum(0xFF, pseudo_random(300, 5)))}));
    tape.blocks.insert(tape.blocks.begin() + 2, jump.blocks.begin(), jump.blocks.end());
    return tape;
}

// 10 REM (`code` at 23760)
// 20 `statement` USR 23760
Tape rem_code_started_by(const Bytes& statement, const Bytes& code) {
    Bytes rem{0xEA};
    add(rem, {code});
    Bytes lines = turbo::basic_line(10, rem);
    Bytes line = statement;
    add(line, {{0xC0}, literal(23760)});
    add(lines, {turbo::basic_line(20, line)});
    return basic_tape(lines);
}

// 10 REM (code)
// 20 RANDOMIZE USR 23760
// and a headerless block of 200 bytes that the code loads to BF00h and keeps
// right under the stack it then sets: it waits a second with the interrupts
// on (where it is taken), clears the screen's top third, sums the data but
// its top 32 bytes (the interrupts' to write), and paints the border green
// when the sum is right, red otherwise.
Tape rem_code_keeping_data_under_its_stack() {
    const Bytes data = pseudo_random(200, 2000);
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < 168; ++i) sum = std::uint8_t(sum + data[i]);
    const Bytes code{0xDD, 0x21, 0x00, 0xBF,  // LD IX,BF00h
                     0x11, 0xC8, 0x00,        // LD DE,200
                     0x3E, 0xFF, 0x37,        // LD A,255: SCF
                     0xCD, 0x56, 0x05,        // CALL LD-BYTES
                     0xF3, 0x31, 0xC8, 0xBF,  // DI: LD SP,BFC8h
                     0xFB, 0x06, 0x32,        // EI: LD B,50
                     0x76, 0x10, 0xFD,        // wait: HALT: DJNZ wait
                     0x21, 0x00, 0x40,        // LD HL,4000h
                     0x11, 0x01, 0x40,        // LD DE,4001h
                     0x01, 0xFF, 0x07,        // LD BC,2047
                     0x75, 0xED, 0xB0,        // LD (HL),L: LDIR
                     0x21, 0x00, 0xBF,        // LD HL,BF00h
                     0x06, 0xA8, 0xAF,        // LD B,168: XOR A
                     0x86, 0x23, 0x10, 0xFC,  // sum: ADD A,(HL): INC HL: DJNZ sum
                     0xFE, sum,               // CP sum
                     0x3E, 0x04, 0x28, 0x02,  // LD A,4: JR Z,+2
                     0x3E, 0x02,              // LD A,2
                     0xD3, 0xFE, 0x18, 0xFE}; // OUT (254),A: JR $
    Tape tape = rem_code_started_by({0xF9}, code);
    tape.blocks.push_back(blocks::standard_data(turbo::rom_data(0xFF, data), 1000, 0));
    return tape;
}

// 10 REM (`code` at 23760)
// 20 RANDOMIZE USR 23760: LOAD "" CODE
// and its code block.
Tape rem_code_then_load(const Bytes& code) {
    Bytes rem{0xEA};
    add(rem, {code});
    Bytes lines = turbo::basic_line(10, rem);
    Bytes line{0xF9, 0xC0};
    add(line, {literal(23760), {':', 0xEF, '"', '"', 0xAF}});
    add(lines, {turbo::basic_line(20, line)});
    return basic_and_code(lines);
}

// The same, where the code resets the machine unless I and D'E'
// hold what the original ROM leaves at USR's jump (3Fh and 369Bh), as a
// loader that decodes itself with them would go wrong, and returns to the
// BASIC otherwise.
Tape rem_code_keyed_on_the_original_roms_registers() {
    const Bytes code{0xED, 0x57, 0xFE, 0x3F,  // LD A,I: CP 3Fh
                     0xC2, 0x00, 0x00,        // JP NZ,0
                     0xD9, 0x7A, 0xFE, 0x36,  // EXX: LD A,D: CP 36h
                     0xC2, 0x00, 0x00,        // JP NZ,0
                     0x7B, 0xFE, 0x9B,        // LD A,E: CP 9Bh
                     0xC2, 0x00, 0x00,        // JP NZ,0
                     0xD9, 0xC9};             // EXX: RET
    return rem_code_then_load(code);
}

// `tape` followed by a code block of 256 bytes for 40000 that nothing loads.
Tape with_a_code_block(Tape tape) {
    for (Block& block : rom_file(3, "code", pseudo_random(256, 32), loaded_at, 32768))
        tape.blocks.push_back(block);
    return tape;
}

// 10 (NUL, 1Fh) BORDER (NUL) 1: LOAD "" CODE
// 20 PAUSE 0
// and its code block: codes the original ROM's interpreter passes over, as
// a loader's line hidden from LIST holds them, where opense-basic reports
// "C Nonsense in BASIC".
Tape line_hidden_behind_control_codes() {
    Bytes line{0x00, 0x1F, 0xE7, 0x00};
    add(line, {literal(1), {':', 0xEF, '"', '"', 0xAF}});
    return with_a_code_block(basic_tape_waiting_after(line));
}

// 10 POKE 23739,82: POKE 23740,0: LOAD "" CODE
// 20 PAUSE 0
// and its code block: the screen's channel output pointed at the original
// ROM's RET at 0052h, which hides what LOAD prints.
Tape loading_with_the_screen_channel_on_a_ret() {
    Bytes line{0xF4};
    add(line, {literal(23739), {','}, literal(82), {':', 0xF4}, literal(23740), {','}, literal(0),
               {':', 0xEF, '"', '"', 0xAF}});
    return with_a_code_block(basic_tape_waiting_after(line));
}

// The same, where the code runs the ROM's interrupt routine past
// its first PUSH (PUSH AF: JP 0039h, as a frame's interrupt would have it
// with the return address under AF), and resets the machine unless HL comes
// back as it went in, as on the original ROM.
Tape rem_code_calling_the_interrupt_routine_past_its_push() {
    const Bytes code{0xF3, 0x21, 0x34, 0x12,  // DI: LD HL,1234h
                     0x01, 0xDC, 0x5C, 0xC5,  // LD BC,back: PUSH BC
                     0xF5, 0xC3, 0x39, 0x00,  // PUSH AF: JP 0039h
                     0x7C, 0xFE, 0x12,        // back: LD A,H: CP 12h
                     0xC2, 0x00, 0x00,        // JP NZ,0
                     0x7D, 0xFE, 0x34,        // LD A,L: CP 34h
                     0xC2, 0x00, 0x00,        // JP NZ,0
                     0xFB, 0xC9};             // EI: RET
    return rem_code_then_load(code);
}

// The same, where the code waits for a few interrupts, each taken in
// RAM, and resets the machine unless A and HL come back from each as they
// went in (an interrupt's routine keeps every register).
Tape rem_code_waiting_for_interrupts() {
    const Bytes code{0x21, 0x34, 0x12,  // LD HL,1234h
                     0x06, 0x05,        // LD B,5
                     0xAF, 0x76,        // wait: XOR A: HALT
                     0xA7,              // AND A
                     0xC2, 0x00, 0x00,  // JP NZ,0
                     0x7C, 0xFE, 0x12,  // LD A,H: CP 12h
                     0xC2, 0x00, 0x00,  // JP NZ,0
                     0x10, 0xF2,        // DJNZ wait
                     0xC9};             // RET
    return rem_code_then_load(code);
}

// 10 IF PEEK 23296 THEN STOP
// 20 LOAD "" CODE
// and its code block: a BASIC that loads on only where the printer buffer
// is clear, as the original ROM's start-up leaves it (a 48K told from a
// 128K).
Tape basic_loading_where_the_printer_buffer_is_clear() {
    Bytes check{0xFA, 0xBE};
    add(check, {literal(23296), {0xCB, 0xE2}});
    Bytes lines = turbo::basic_line(10, check);
    add(lines, {turbo::basic_line(20, Bytes{0xEF, '"', '"', 0xAF})});
    return basic_and_code(lines);
}

// A program whose block arrives wrong: "R Tape loading error".
Tape program_arriving_wrong() {
    Tape tape = basic_tape_waiting_after(Bytes{0xF5, '"', 'x', '"'});
    tape.blocks.back().bytes.at(10) ^= 0xFF;  // a byte of the program
    return tape;
}

// 10 REM (EI: HALT: JR -3)
// 20 BORDER USR 23760
// and a code block that nothing loads: the code stays over BORDER's frame.
Tape border_usr_staying() { return with_a_code_block(rem_code_started_by({0xE7}, {0xFB, 0x76, 0x18, 0xFD})); }

// 10 REM (DI: loop: LD HL,512: LD DE,1024: CALL BEEPER: DI: JR loop)
// 20 RANDOMIZE USR 23760
// and a code block that nothing loads: code that keeps the interrupts off
// and spends its time in a routine of the ROM's, a beep of over a second,
// where the 20 seconds after the tape end.
Tape beeping_with_interrupts_off() {
    return with_a_code_block(rem_code_started_by(
        {0xF9}, {0xF3, 0x21, 0x00, 0x02, 0x11, 0x00, 0x04, 0xCD, 0xB5, 0x03, 0xF3, 0x18, 0xF4}));
}

// 10 `line`
// 20 PAUSE 0
// and a code block that nothing loads: the BASIC waits for a key at PAUSE
// while the tape plays on.
Tape pausing_while_the_tape_plays_on(const Bytes& line) {
    return with_a_code_block(basic_tape_waiting_after(line));
}

// 10 POKE 23614,0: LOAD "" CODE: PAUSE 0
// and its code block: after the POKE, ERR_SP points into the ROM.
Tape moves_error_address() {
    Bytes line{0xF4};
    add(line, {literal(23614), {','}, literal(0), {':', 0xEF, '"', '"', 0xAF, ':', 0xF2}, literal(0)});
    return basic_and_code(turbo::basic_line(10, line));
}

class Capture : public ScratchTest {
protected:
    std::filesystem::path play(const std::filesystem::path& tape, std::vector<std::string> options,
                               const std::string& name) {
        const auto wav = folder / name;
        options.insert(options.end(), {"-o", wav.string(), tape.string()});
        const ToolResult result = run_tool(TZXPLAY_PATH, options, folder);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        return wav;
    }
};

// Each program starts machine code with RANDOMIZE USR, which returns to
// the BASIC: the demo's then loads its next level through the ROM, the REM
// code loads a headerless block itself first; or it stays, as the REM code
// that sums what fills memory from 44800 up does. The capture's later blocks and
// the BASIC it returns to must both be right: the turbo load ends as the
// ROM-speed one does.
TEST_F(Capture, TapesEndAsTheirRomSpeedLoadsDo) {
    // Each with the first block it leaves to play at the tape's own speed.
    const std::tuple<std::string, Tape, std::size_t> cases[] = {
        {"demo", read_tape_file(demo_tape), 5},  // its stop before level 2
        {"for_poke_print", for_poke_print_loader(), 4},
        {"demo_with_a_jump", demo_with_a_jump(), 7},
        {"demo_with_no_pause_before_its_stop", demo_with_no_pause_before_its_stop(), 5},
        {"rem_code_randomize", rem_code_loading_headerless_block(UsrIn::randomize), 3},
        {"rem_code_print", rem_code_loading_headerless_block(UsrIn::print), 3},
        {"rem_code_let", rem_code_loading_headerless_block(UsrIn::let), 3},
        {"rem_code_poke", rem_code_loading_headerless_block(UsrIn::poke), 3},
        {"rem_code_list", rem_code_loading_headerless_block(UsrIn::list), 3},
        {"rem_code_ink", rem_code_loading_headerless_block(UsrIn::ink), 3},
        {"rem_code_under_blocks_to_the_top", rem_code_under_blocks_to_the_top(), 6},
        {"rem_code_keeping_data_under_its_stack", rem_code_keeping_data_under_its_stack(), 3},
        {"basic_going_on", basic_going_on_after_its_load(), 4},
        {"edge_loader_turbo", edge_loader_tape(false), 5},
        {"edge_loader_pure_data", edge_loader_tape(true), 7},
        {"no_auto_run", basic_without_auto_run(), 2},  // LOAD "" stops before the code
        {"report", basic_ending_with_a_report(), 4},
        {"menu", menu_waiting_for_a_key(), 4},
        {"beeping_with_interrupts_off", beeping_with_interrupts_off(), 4},
        // PRINT "x" / PRINT PEEK 1000 / PLOT 10,10 before the PAUSE: taken at
        // its HALT after the tape, but where what the BASIC made of the ROM
        // or drew may be opense-basic's.
        {"pause", pausing_while_the_tape_plays_on({0xF5, '"', 'x', '"'}), 4},
        {"pause_after_a_peek_of_the_rom", pausing_while_the_tape_plays_on([] {
             Bytes line{0xF5, 0xBE};
             add(line, {literal(1000)});
             return line;
         }()), sent_to == turbo::SentTo::same_rom ? 4 : 2},
        {"pause_after_a_plot", pausing_while_the_tape_plays_on([] {
             Bytes line{0xF6};
             add(line, {literal(10), {','}, literal(10)});
             return line;
         }()), 2},
        // What cannot be taken after the tape is taken before it, right after
        // the BASIC's load, and the rest plays at the tape's own speed: code
        // that stays in RAM over BORDER USR's frame (for the original ROM;
        // for the same ROM it is taken after the tape), a reset, a BASIC that
        // moves the error address.
        {"border_usr_stays", border_usr_staying(), sent_to == turbo::SentTo::same_rom ? 4 : 2},
        {"reset", with_a_code_block(rem_code_started_by({0xF9}, {0xC7})), 2},
        {"moves_error_address", moves_error_address(), 2},
        // Taken as the ROM is about to print its report.
        {"tape_loading_error", program_arriving_wrong(), 2},
    };
    for (const auto& [name, tape, rest] : cases) {
        SCOPED_TRACE(name);
        const auto path = folder / (name + ".tzx");
        write_file_atomically(path, tzx_image(tape));
        const auto rom_wav = play(path, {}, name + "_rom.wav");
        // What tzxplay --turbo plays, for the ROM the tests load on.
        const turbo::Capture capture = turbo::capture_program(tape, turbo::opense_rom, sent_to);
        EXPECT_EQ(capture.rest, rest);
        const Tape turbo = turbo::captured_tape(tape, capture, 44100, turbo::Speed::standard);
        const auto turbo_wav = folder / (name + "_turbo.wav");
        write_wav_file(turbo, count_wav_samples(turbo, 44100), WavFormat{}, turbo_wav);
        const auto at_rom = endings(rom_wav);
        const auto at_turbo = endings(turbo_wav);
        bool same = false;
        for (const Ending& r : at_rom)
            for (const Ending& t : at_turbo) same = same || r == t;
        EXPECT_TRUE(same) << "borders " << int(at_rom.back().border) << " and "
                          << int(at_turbo.back().border);
    }
}

// A BASIC that goes on after its load is taken between two statements,
// with the original ROM's error return under the interpreter.
// Also where the tape's last block has no pause: the line's closing pulse
// after the tape ends the block's last bit, whichever level it ends on.
TEST_F(Capture, BasicIsTakenBetweenStatementsAfterItsLastLoad) {
    Tape no_last_pause = basic_going_on_after_its_load();
    Block& last = no_last_pause.blocks.back();
    last.bytes.at(1) = last.bytes.at(2) = 0;  // its pause, in ms
    // The same block at ROM timings with one pilot pulse less, so that its
    // last pulse is low: the edge that ends it comes as the WAV's closing one.
    Tape ending_low = no_last_pause;
    const auto data = data_bytes(ending_low.blocks.back());
    ending_low.blocks.back() =
        parse_tape(tzx({turbo_timed(Bytes(data->begin(), data->end()), 2168, 3222, 667, 735, 855, 1710)}))
            .blocks.at(0);
    for (const Tape& tape : {basic_going_on_after_its_load(), no_last_pause, ending_low}) {
        const turbo::Capture capture = turbo::capture_program(tape, turbo::opense_rom);
        const turbo::MachineState& s = capture.state;
        const auto word = [&s](unsigned a) { return unsigned(s.byte_at(a) | s.byte_at(a + 1) << 8); };
        EXPECT_EQ(s.pc, 0x1B76);                 // STMT-RET
        EXPECT_EQ(word(23613), s.sp);            // ERR_SP
        EXPECT_EQ(word(s.sp), 0x1303u);          // MAIN-4
        EXPECT_EQ(s.i, 0x3F);
        EXPECT_EQ(s.byte_at(loaded_at + 1), 123);
        EXPECT_EQ(capture.rest, 4u);             // the whole tape played
    }
}

// SCR_CT, the lines the ROM scrolls before it asks "scroll?": what the
// original ROM's LOAD sets, unless the BASIC POKEd it after its load (here
// the very value opense-basic's LOAD sets) before the instant taken; the
// loader's POKE comes after it.
TEST_F(Capture, ScrollCountIsTheOriginalLoadsUnlessTheBasicSetsIt) {
    constexpr unsigned scroll_count = 23692;
    const std::pair<Tape, unsigned> cases[] = {
        {basic_going_on_after_its_load(), 3},
        {for_poke_print_loader(), 3},
        {rem_code_loading_headerless_block(UsrIn::randomize, true), 255},
    };
    for (const auto& [tape, wanted] : cases)
        EXPECT_EQ(turbo::capture_program(tape, turbo::opense_rom).state.byte_at(scroll_count), wanted);
}

// 10 CLEAR 39999: LOAD "" CODE
// 20 PAUSE 0
// The error return the start-up put under the first RAMTOP (65364) stays
// there after CLEAR moves the stack, for code that sets its stack back:
// the original ROM's, unless the tape loaded other bytes there (here
// opense-basic's very address, in a code block from 65280).
TEST_F(Capture, StartUpErrorReturnLeftByClearIsTheOriginalRoms) {
    Bytes line{0xFD};
    add(line, {literal(39999), {':', 0xEF, '"', '"', 0xAF}});
    for (const unsigned code_at : {40000u, 65280u}) {
        Tape tape = basic_tape_waiting_after(line);
        Bytes code = pseudo_random(256, 6);
        code[0xFF54 - 65280] = 0x01, code[0xFF55 - 65280] = 0x13;
        for (Block& block : rom_file(3, "code", code, code_at, 32768)) tape.blocks.push_back(block);
        const turbo::MachineState state = turbo::capture_program(tape, turbo::opense_rom).state;
        EXPECT_EQ(state.byte_at(0xFF54) | state.byte_at(0xFF55) << 8, code_at == 40000 ? 0x1303 : 0x1301);
    }
}

// 10 POKE 23300,7: LOAD "" CODE
// 20 PAUSE 0
// and 16 bytes of code for 23312: the printer buffer, where opense-basic
// keeps code and the original ROM keeps nothing, holds what the program put
// there and nothing else.
TEST_F(Capture, PrinterBufferHoldsWhatTheProgramPutThereAlone) {
    Bytes line{0xF4};
    add(line, {literal(23300), {','}, literal(7), {':', 0xEF, '"', '"', 0xAF}});
    Tape tape = basic_tape_waiting_after(line);
    const Bytes code = pseudo_random(16, 5);
    for (Block& block : rom_file(3, "code", code, 23312, 32768)) tape.blocks.push_back(block);
    const turbo::MachineState state = turbo::capture_program(tape, turbo::opense_rom).state;
    for (unsigned address = 0x5B00; address < 0x5C00; ++address) {
        const unsigned wanted = address == 23300                       ? 7
                                : address >= 23312 && address < 23328 ? code[address - 23312]
                                                                      : 0;
        EXPECT_EQ(state.byte_at(address), wanted) << address;
    }
}

// The load messages and the text the ROM printed are drawn again by the
// user's ROM: each message in the original's words, and the characters whose
// glyphs differ between the ROMs. Until then the state shows the original's
// words in opense-basic's glyphs, and where its words were longer, what was
// there before.
TEST_F(Capture, LoadMessagesAreRedrawnInTheOriginalRomsWords) {
    const turbo::Capture capture =
        turbo::capture_program(basic_meeting_each_kind_of_header(), turbo::opense_rom);
    // The rows of characters drawn, spaces left as they are, and which of
    // them are inverse.
    std::map<unsigned, std::string> rows, inverse;
    for (const turbo::RomFontCell& cell : capture.rom_font_text) {
        std::string& row = rows[cell.row];
        row.resize(cell.column, ' ');
        row += char(cell.code);
        if (cell.inverse) inverse[cell.row] += char(cell.code);
    }
    const std::map<unsigned, std::string> wanted = {
        {1, "Program: capture"},         {2, "dada"},
        {4, "Number array: numbers"},    {5, "Character array: GO TO COPY"},
        {6, "Bytes: code"},
    };
    EXPECT_EQ(rows, wanted);
    EXPECT_EQ(inverse, (std::map<unsigned, std::string>{{6, "code"}}));
    const auto screen = [&](unsigned row, unsigned column, unsigned line) {
        return capture.state.byte_at(0x4000 | (row & 0x18) << 8 | (row & 7) << 5 | line << 8 |
                                     column);
    };
    const Bytes rom = read_file(turbo::opense_rom);
    for (unsigned line = 0; line < 8; ++line) {
        EXPECT_EQ(screen(1, 1, line), rom[0x3C00 + 8 * 'r' + line]);  // "Program"
        EXPECT_EQ(screen(4, 21, line), 0);  // where "Numeric array: " ran longer
    }
    // A message on the last line, after the screen scrolled up for it by
    // one line, or by two from a print position below the upper screen on
    // paper of another colour than the lower screen's:
    // 10 FOR i=1 TO 21: PRINT i: NEXT i: LOAD "" CODE
    // 10 PAPER 5: CLS: PRINT AT 21,0;"xx...x": LOAD "" CODE
    Bytes by_one_line{0xEB, 'i', '='};
    add(by_one_line, {literal(1), {0xCC}, literal(21), {':', 0xF5, 'i', ':', 0xF3, 'i', ':'}});
    Bytes by_two_lines{0xDA};
    add(by_two_lines, {literal(5), {':', 0xFB, ':', 0xF5, 0xAC}, literal(21), {','}, literal(0),
                       {';', '"'}, Bytes(32, 'x'), {'"', ':'}});
    for (Bytes line : {by_one_line, by_two_lines}) {
        add(line, {{0xEF, '"', '"', 0xAF}});
        Tape scrolling = basic_tape_waiting_after(line);
        for (Block& block : rom_file(3, "code", pseudo_random(20, 98), loaded_at, 32768))
            scrolling.blocks.push_back(block);
        std::string last_row;
        for (const turbo::RomFontCell& cell :
             turbo::capture_program(scrolling, turbo::opense_rom).rom_font_text)
            if (cell.row == 21) last_row += char(cell.code);
        EXPECT_EQ(last_row, "Bytes:code");
    }

    // Names that back over what they printed, on the row below the print
    // position (each message begins with a new line): seven backspaces and
    // three spaces leave "   es: " of the original's "Bytes: "; DRAW and
    // SCREEN$ with the spaces the ROM puts after each, two backspaces and
    // spaces leave "DRAW SCREEN"; and one that prints the rest of itself
    // AT 0,0 leaves the words alone on their row.
    // 10 PRINT AT 7,0;: LOAD "" CODE
    Bytes at_row_7{0xF5, 0xAC};
    add(at_row_7, {literal(7), {','}, literal(0), {';', ':', 0xEF, '"', '"', 0xAF}});
    for (const auto& [name, text] : {std::pair{std::string(7, '\x08') + "   ", "   es:"},
                                      {"\xFC\xAA\x08\x08      ", "Bytes: DRAW SCREEN"},
                                      {std::string("\x16\x00\x00xyz    ", 10), "Bytes:"}}) {
        Tape hidden = basic_tape_waiting_after(at_row_7);
        for (Block& block : rom_file(3, name, pseudo_random(20, 97), loaded_at, 32768))
            hidden.blocks.push_back(block);
        std::map<unsigned, std::string> hidden_rows;
        for (const turbo::RomFontCell& cell :
             turbo::capture_program(hidden, turbo::opense_rom).rom_font_text) {
            std::string& row = hidden_rows[cell.row];
            row.resize(cell.column, ' ');
            row += char(cell.code);
        }
        EXPECT_EQ(hidden_rows[8], text);
    }

    // Each load's message printed in the same place, over the last one,
    // which changes only the cells where the names differ:
    // 10 FOR i=1 TO 2: PRINT AT 0,0;: LOAD "" CODE: NEXT i
    Bytes same_place{0xEB, 'i', '='};
    add(same_place, {literal(1), {0xCC}, literal(2), {':', 0xF5, 0xAC}, literal(0), {','}, literal(0),
                     {';', ':', 0xEF, '"', '"', 0xAF, ':', 0xF3, 'i'}});
    Tape over_the_last = basic_tape_waiting_after(same_place);
    for (unsigned i = 1; i <= 2; ++i)
        for (Block& block : rom_file(3, "block" + std::to_string(i), pseudo_random(20, 90 + i), loaded_at, 32768))
            over_the_last.blocks.push_back(block);
    std::string row_1;
    for (const turbo::RomFontCell& cell : turbo::capture_program(over_the_last, turbo::opense_rom).rom_font_text)
        if (cell.row == 1) row_1 += char(cell.code);
    EXPECT_EQ(row_1, "Bytes:block2");

    // A message printed with OVER 1 over what the row held, drawn in the
    // state over it in the original's words:
    // 10 OVER 1: PRINT AT 8,0;"xx...x": PRINT AT 7,0;: LOAD "" CODE
    Bytes over_text{0xDE};
    add(over_text, {literal(1), {':', 0xF5, 0xAC}, literal(8), {','}, literal(0), {';', '"'},
                    Bytes(16, 'x'), {'"', ':'}, at_row_7});
    Tape over_it = basic_tape_waiting_after(over_text);
    for (Block& block : rom_file(3, "code", pseudo_random(20, 96), loaded_at, 32768)) over_it.blocks.push_back(block);
    const turbo::Capture over_capture = turbo::capture_program(over_it, turbo::opense_rom);
    const std::string over_wanted = "Bytes: code";
    for (unsigned column = 0; column < over_wanted.size(); ++column)
        for (unsigned line = 0; line < 8; ++line)
            EXPECT_EQ(over_capture.state.byte_at(0x4800 | line << 8 | column),
                      rom[0x3C00 + 8 * 'x' + line] ^ rom[0x3C00 + 8 * over_wanted[column] + line])
                << column;
    for (const turbo::RomFontCell& cell : over_capture.rom_font_text) EXPECT_NE(cell.row, 8u);

    // A message printed in a font of the program's own in RAM, drawn in
    // the state in that font:
    // 10 LOAD "" CODE: POKE 23607,127: PRINT AT 7,0;: LOAD "" CODE
    Bytes own_font_text{0xEF, '"', '"', 0xAF, ':', 0xF4};
    add(own_font_text, {literal(23607), {','}, literal(127), {':'}, at_row_7});
    Tape own_font = basic_tape_waiting_after(own_font_text);
    Bytes font(rom.begin() + 0x3D00, rom.begin() + 0x4000);
    for (std::uint8_t& line : font) line = std::uint8_t(~line);
    for (Block& block : rom_file(3, "font", font, 32768, 32768)) own_font.blocks.push_back(block);
    for (Block& block : rom_file(3, "code", pseudo_random(20, 95), loaded_at, 32768)) own_font.blocks.push_back(block);
    const turbo::Capture own_font_capture = turbo::capture_program(own_font, turbo::opense_rom);
    for (unsigned column = 0; column < over_wanted.size(); ++column)
        for (unsigned line = 0; line < 8; ++line)
            EXPECT_EQ(own_font_capture.state.byte_at(0x4800 | line << 8 | column),
                      font[8 * (over_wanted[column] - 32) + line])
                << column;
    for (const turbo::RomFontCell& cell : own_font_capture.rom_font_text) EXPECT_NE(cell.row, 8u);

    // More messages than the loader has room for: those left over are
    // still in the original's words, drawn in the state; and more than the
    // screen holds: the last ones scroll it up, and the earlier ones are
    // rewritten where the scrolling left them.
    // 10 FOR i=1 TO 12: LOAD "" CODE: NEXT i
    Bytes twelve_loads{0xEB, 'i', '='};
    add(twelve_loads, {literal(1), {0xCC}, literal(12), {':', 0xEF, '"', '"', 0xAF, ':', 0xF3, 'i'}});
    Tape many = basic_tape_waiting_after(twelve_loads);
    for (unsigned i = 1; i <= 12; ++i)
        for (Block& block : rom_file(3, "block" + std::to_string(i), pseudo_random(20, i), loaded_at, 32768))
            many.blocks.push_back(block);
    const turbo::Capture many_messages = turbo::capture_program(many, turbo::opense_rom);
    const auto text_at = [&](unsigned row) {
        std::string text;
        for (unsigned column = 0; column < 32; ++column) {
            char c = '?';
            for (unsigned code = 32; code < 128; ++code) {
                bool same = true;
                for (unsigned line = 0; same && line < 8; ++line)
                    same = many_messages.state.byte_at(0x4000 | (row & 0x18) << 8 | (row & 7) << 5 |
                                                       line << 8 | column) ==
                           rom[0x3C00 + 8 * code + line];
                if (same) c = char(code);
                if (same) break;
            }
            text += c;
        }
        return text.substr(0, text.find_last_not_of(' ') + 1);
    };
    // Each message has a row to itself and a blank one above it.
    for (unsigned i = 2; i <= 12; ++i)
        EXPECT_EQ(text_at(2 * i - 3), "Bytes: block" + std::to_string(i));
    EXPECT_LT(many_messages.rom_font_text.size(), 11u * 12);

    // Sent to the ROM it was taken on, nothing is drawn again.
    EXPECT_TRUE(turbo::capture_program(basic_meeting_each_kind_of_header(), turbo::opense_rom,
                                       turbo::SentTo::same_rom)
                    .rom_font_text.empty());
}

// The code USR started, taken as it waits in RAM, over the frame of the
// statement that called USR, which it returns to: the frame holds what the
// original ROM's interpreter and calculator leave there (T_ADDR is the
// original's place in the statement's parameter table), and so do the
// system variables, the channels, the I register and the printer buffer.
// A statement of each kind of frame: a number, two, a listing's stream, a
// colour, PRINT's and LET's.
TEST_F(Capture, UsrFrameUnderCodeInRamIsMovedToTheOriginalRom) {
    const std::tuple<UsrIn, unsigned, std::vector<unsigned>> cases[] = {
        {UsrIn::randomize, 0x1AB6, {0x1B76, 0x1B52, 0x1C10, 0x1C85, 0x0009}},
        {UsrIn::print, 0x1A9D, {0x1B76, 0x1FDB, 0x1FED, 0x202F}},
        {UsrIn::let, 0x1A7D, {0x1B76, 0x1C52, 0xCDBA, 0x1C5D, 0x0052}},
        {UsrIn::poke, 0x1AB2, {0x1B76, 0x1B52, 0x1C85, 0x002C}},
        {UsrIn::list, 0x1AAF, {0x1B76, 0x1822, 0x1C85, 0x0053}},
        {UsrIn::ink, 0x1AEC, {0x1B76, 0x1CAA, 0x1002, 0x2202, 0x1C85, 0x008E}},
    };
    for (const auto& [statement, t_addr, frame] : cases) {
        SCOPED_TRACE(t_addr);
        const Tape tape = rem_code_loading_headerless_block(statement);
        const turbo::Capture capture = turbo::capture_program(tape, turbo::opense_rom);
        const turbo::MachineState& s = capture.state;
        const auto word = [&s](unsigned a) { return unsigned(s.byte_at(a) | s.byte_at(a + 1) << 8); };
        EXPECT_EQ(s.pc, 0x5CE8);  // its HALT
        EXPECT_EQ(capture.rest, tape.blocks.size());
        EXPECT_EQ(word(s.sp), 0x2D2Bu);          // USR's return to STACK-BC
        EXPECT_EQ(word(s.sp + 2), 0x3365u);      // the calculator's
        const unsigned top = word(23613);        // ERR_SP
        EXPECT_EQ(word(top), 0x1303u);           // MAIN-4
        for (std::size_t i = 0; i < frame.size(); ++i)
            EXPECT_EQ(word(top - 2 * unsigned(i + 1)), frame[i]) << i;
        EXPECT_EQ(word(23668), t_addr);          // T_ADDR
        EXPECT_EQ(s.alternate.de, 0x369B);       // the calculator's next literal
        EXPECT_EQ(word(word(23631) + 2), 0x10A8u);  // the keyboard's input
        EXPECT_EQ(s.i, 0x3F);                    // as the start-up sets it
        for (unsigned a = 0x5B00; a < 0x5C00; ++a) ASSERT_EQ(s.byte_at(a), 0) << a;
    }
    // BORDER USR's frame is another in the original ROM: code that stays
    // over it is taken before the USR, between two statements.
    // Also where the code block's header follows with no pause, so that
    // the BASIC stands between two statements early in its pilot tone: the
    // header then plays again whole.
    Tape no_pause = border_usr_staying();
    no_pause.blocks.at(1).bytes.at(1) = no_pause.blocks.at(1).bytes.at(2) = 0;  // its pause, in ms
    for (const Tape& tape : {border_usr_staying(), no_pause}) {
        const turbo::Capture before = turbo::capture_program(tape, turbo::opense_rom);
        EXPECT_EQ(before.state.pc, 0x1B76);
        EXPECT_EQ(before.rest, 2u);
    }
}

// Where the program resets the machine or stops with a report while the
// tape plays on, or its code stays over a USR frame that cannot be moved to
// the original ROM, it is taken before, and the user is told why in a line
// (the ROM the capture runs on may be the cause); not where it is taken
// after the tape.
TEST_F(Capture, SaysWhyItIsTakenBeforeTheTapesEnd) {
    const std::string on_opense = " as opense-basic runs it, and is taken before that: where it "
                                  "loads on your ROM, --rom with your ROM's file takes it after "
                                  "the tape";
    const std::tuple<std::string, Tape, std::string, std::string> cases[] = {
        {"reset", with_a_code_block(rem_code_started_by({0xF9}, {0xC7})),
         "the program resets the machine at 0:", on_opense},
        {"report", with_a_code_block(basic_ending_with_a_report()),
         "line 10: the BASIC stops with report 6 at 0:", on_opense},
        {"border_usr", border_usr_staying(),
         "the program is taken before the tape's end: line 20: USR starts the program where its "
         "return to the BASIC cannot be moved to the original ROM",
         "--rom with the original ROM takes it"},
        {"taken_after_the_tape", basic_going_on_after_its_load(), "", ""},
        // Code that checks the registers the original ROM leaves at USR's
        // jump, and returns to the BASIC, which loads on.
        {"keyed_on_the_original_roms_registers", rem_code_keyed_on_the_original_roms_registers(), "", ""},
        {"line_hidden_behind_control_codes", line_hidden_behind_control_codes(), "", ""},
        {"screen_channel_on_a_ret", loading_with_the_screen_channel_on_a_ret(), "", ""},
        {"interrupt_routine_past_its_push", rem_code_calling_the_interrupt_routine_past_its_push(), "", ""},
        // An interrupt's routine, not a jump into it past its PUSH.
        {"interrupts_taken_in_ram", rem_code_waiting_for_interrupts(), "", ""},
        {"peek_of_the_printer_buffer", basic_loading_where_the_printer_buffer_is_clear(), "", ""},
        // The same check of I after the code read the ROM, whose bytes may
        // be another's: taken between the statements before the read, and
        // not as one that resets (the user's ROM runs the rest).
        {"keyed_on_i_after_reading_the_rom",
         rem_code_then_load({0x3A, 0x00, 0x10, 0xED, 0x57, 0xFE, 0x3F, 0xC2, 0x00, 0x00, 0xC9}), "", ""},
    };
    for (const auto& [name, tape, starts, ends] : cases) {
        SCOPED_TRACE(name);
        const turbo::Capture capture = turbo::capture_program(tape, turbo::opense_rom);
        EXPECT_TRUE(capture.taken_before.starts_with(starts)) << capture.taken_before;
        EXPECT_TRUE(capture.taken_before.ends_with(ends)) << capture.taken_before;
        EXPECT_EQ(capture.taken_before.empty(), starts.empty());
        const auto notes = turbo::capture_notes(tape, capture);
        EXPECT_EQ(std::count(notes.begin(), notes.end(), capture.taken_before), starts.empty() ? 0 : 1);
    }
}

// What the capture refuses, in one line that names what stops it: a tape
// whose LOAD "" finds no program (a CODE file alone, or a later side's
// blocks for a game's own loader), which loads at ROM speed neither.
TEST_F(Capture, RefusesWhatDoesNotRunAfterTheTape) {
    Tape code_alone;
    for (Block& block : rom_file(3, "code", pseudo_random(256, 3), loaded_at, 32768))
        code_alone.blocks.push_back(block);
    Tape side_b;
    for (Block& block : edge_loader_blocks(false)) side_b.blocks.push_back(block);
    const std::string no_program = "the tape holds no program for LOAD \"\" before its first stop "
                                   "(its blocks are for a loader on another tape or side)";
    const std::pair<Tape, std::string> cases[] = {
        {code_alone, no_program},
        {side_b, no_program},
    };
    for (const auto& [tape, message] : cases) {
        try {
            turbo::capture_program(tape, turbo::opense_rom);
            ADD_FAILURE() << "captured: " << message;
        } catch (const turbo::NotTurboable& why) {
            EXPECT_EQ(why.what(), message);
        }
    }
}

// What the program reads of the ROM, where the original ROM holds other
// bytes (a BASIC's PEEK of the ROM, not of RAM; its code reading the ROM):
// the machine is taken before the read, between two statements right after
// the BASIC's load, and the code block plays at the tape's own speed. A
// read of a byte both ROMs hold alike (the DI at 0), a read after the
// instant taken, or for --rom, changes nothing.
TEST_F(Capture, TakesTheProgramBeforeItReadsTheRom) {
    Bytes peek_first{0xF5, 0xBE};  // PRINT PEEK 1005: LOAD "" CODE
    add(peek_first, {literal(1005), {':', 0xEF, '"', '"', 0xAF}});
    Bytes peek_after{0xEF, '"', '"', 0xAF, ':', 0xF5, 0xBE};  // LOAD "" CODE: PRINT PEEK 1005
    add(peek_after, {literal(1005)});
    // 10 REM (LD A,(address): RET)
    // 20 RANDOMIZE USR 23760: LOAD "" CODE
    const auto code_reading = [&](std::uint16_t address) {
        Bytes basic = turbo::basic_line(
            10, Bytes{0xEA, 0x3A, std::uint8_t(address), std::uint8_t(address >> 8), 0xC9});
        Bytes usr_then_load{0xF9, 0xC0};
        add(usr_then_load, {literal(23760), {':', 0xEF, '"', '"', 0xAF}});
        add(basic, {turbo::basic_line(20, usr_then_load)});
        return basic_and_code(basic);
    };
    const std::pair<Tape, bool> cases[] = {
        {basic_and_code(turbo::basic_line(10, peek_first)), true},
        {basic_and_code(turbo::basic_line(10, peek_after)), false},
        {basic_going_on_after_its_load(), false},  // PEEK 40000
        {code_reading(4096), true},
        {code_reading(0), false},
    };
    for (const auto& [tape, before] : cases) {
        const turbo::Capture capture = turbo::capture_program(tape, turbo::opense_rom);
        EXPECT_EQ(capture.rom_read, "");
        EXPECT_EQ(capture.rest, before ? 2 : tape.blocks.size());
        if (before) {
            EXPECT_EQ(capture.state.pc, 0x1B76);  // STMT-RET
        }
        const turbo::Capture same_rom =
            turbo::capture_program(tape, turbo::opense_rom, turbo::SentTo::same_rom);
        EXPECT_EQ(same_rom.rest, tape.blocks.size());
    }
}

// 10 REM (code)
// 20 RANDOMIZE USR 23760
// where the code loads a headerless block through the ROM's LD-BYTES, then,
// its interrupts off, calls the ROM's CLS, whose code opense-basic holds
// otherwise, and waits with them on: taken at that call, where the user's
// ROM runs its own CLS, and not in the wait after opense-basic's. For the
// same ROM, taken in the wait.
TEST_F(Capture, TakesTheProgramBeforeTheRomRunsCodeOfItsOwnAfterTheTape) {
    const Bytes code{0xDD, 0x21, 0x40, 0x9C,  // LD IX,40000
                     0x11, 0x00, 0x01,        // LD DE,256
                     0x3E, 0xFF, 0x37,        // LD A,255: SCF
                     0xCD, 0x56, 0x05,        // CALL LD-BYTES
                     0xF3, 0xCD, 0x6B, 0x0D,  // DI: CALL CLS
                     0xFB, 0x06, 0x32,        // EI: LD B,50
                     0x76, 0x10, 0xFD,        // wait: HALT: DJNZ wait
                     0x01, 0x01, 0x00, 0xC9}; // LD BC,1: RET
    Tape tape = rem_code_started_by({0xF9}, code);
    tape.blocks.push_back(blocks::standard_data(turbo::rom_data(0xFF, pseudo_random(256, 3)), 1000, 0));
    constexpr unsigned call_cls = 23760 + 14, wait = 23760 + 20;
    const turbo::Capture capture = turbo::capture_program(tape, turbo::opense_rom);
    EXPECT_EQ(capture.state.pc, call_cls);
    EXPECT_EQ(capture.rest, tape.blocks.size());
    const turbo::Capture same_rom = turbo::capture_program(tape, turbo::opense_rom, turbo::SentTo::same_rom);
    EXPECT_GE(same_rom.state.pc, wait);
    EXPECT_EQ(same_rom.rest, tape.blocks.size());
}

// The system variables where opense-basic's start-up leaves other values than
// the original's are the original's in the machine taken, but for those the
// program wrote: P_POSN and REPDEL set by its code to what opense-basic
// leaves there stay so; REPPER, left alone, is the original's. (Taken in
// its code's wait after the block it loads.)
TEST_F(Capture, KeepsTheSystemVariablesTheProgramWrote) {
    const Bytes code{0xAF, 0x32, 0x7F, 0x5C,        // XOR A: LD (P_POSN),A
                     0x3E, 0x19, 0x32, 0x09, 0x5C,  // LD A,19h: LD (REPDEL),A
                     0xDD, 0x21, 0x40, 0x9C,        // LD IX,40000
                     0x11, 0x00, 0x01,              // LD DE,256
                     0x3E, 0xFF, 0x37,              // LD A,255: SCF
                     0xCD, 0x56, 0x05,              // CALL LD-BYTES
                     0xFB, 0x76, 0x18, 0xFD};       // EI: wait: HALT: JR wait
    Tape tape = rem_code_started_by({0xF9}, code);
    tape.blocks.push_back(blocks::standard_data(turbo::rom_data(0xFF, pseudo_random(256, 4)), 1000, 0));
    const turbo::Capture capture = turbo::capture_program(tape, turbo::opense_rom);
    ASSERT_GE(capture.state.pc, 23760u);  // in its code, after the tape
    EXPECT_EQ(capture.state.byte_at(23679), 0x00);
    EXPECT_EQ(capture.state.byte_at(23561), 0x19);
    EXPECT_EQ(capture.state.byte_at(23562), 0x05);
}

// The ranges of bytes opense-basic shares with the original ROM were read
// from the release installed: another release must have them read again
// (scripts/rom_alike.py), or the capture falls back to the font alone.
TEST(RomAlike, WasReadFromTheOpenseBasicInstalled) {
    const Bytes rom = read_file(turbo::opense_rom);
    ASSERT_EQ(rom.size(), 0x4000u);
    EXPECT_EQ(crc32(0, rom.data(), rom.size()), spectrum::rom_alike_opense_crc);
    EXPECT_TRUE(spectrum::opense_holds_original_byte(0x0000));   // DI
    EXPECT_FALSE(spectrum::opense_holds_original_byte(0x0002));
    EXPECT_TRUE(spectrum::opense_holds_original_byte(0x3FFF));
}

// A tape that plays for hours before its first stop (here a loop of tones,
// 3.4 hours from a few bytes) is refused at once, before any of it is
// emulated or its signal made.
TEST_F(Capture, RefusesAFirstPartOfOverAnHourAtOnce) {
    const Tape hours = parse_tape(tzx({word_block(id::loop_start, 10), testing::pure_tone(65535, 65535),
                                       block(id::loop_end)}));
    EXPECT_GT(turbo::first_part_tstates(hours), 3600 * 3'500'000ull);
    try {
        turbo::capture_program(hours, turbo::opense_rom);
        ADD_FAILURE() << "captured";
    } catch (const turbo::NotTurboable& why) {
        EXPECT_STREQ(why.what(), "the tape plays for over an hour before its first stop, longer "
                                 "than the capture runs");
    }
}

}  // namespace
}  // namespace tape::testing
