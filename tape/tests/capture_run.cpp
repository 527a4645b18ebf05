// Loads a tape on the emulated 48K Spectrum with any ROM until its program
// takes over, for bench/capture_diff.py: prints where the tape stood and
// writes the machine then as a .z80.
//
// Usage: capture_run ROM TAPE OUT.z80 [--as-original]
// Prints "pc=P sp=S rest=N of=N wait=S left=S": the first block still to
// come, the seconds to it and to the tape's end (less than 0 after it); then
// "at=KIND ..." : the instant's kind, whether it lies before the first
// part's last edge, and what the program did after that edge.
// (--as-original: the state rewritten as capture_program rewrites it, for a
// ROM that is opense-basic's)
#include "capture.h"
#include "files.h"
#include "snapshot.h"
#include "tape_image.h"
#include "tape_signal.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

int main(int argc, char** argv) try {
    const bool as_original = argc == 5 && std::string(argv[4]) == "--as-original";
    if (argc != 4 && !as_original) {
        std::fprintf(stderr, "usage: capture_run ROM TAPE OUT.z80 [--as-original]\n");
        return 2;
    }
    const tape::Tape tape = tape::parse_tape(tape::read_file(argv[2]));
    const auto sent_to = as_original ? tape::turbo::SentTo::original_rom : tape::turbo::SentTo::same_rom;
    tape::turbo::TakeOver taken = tape::turbo::take_over(tape, argv[1], sent_to);
    // As capture_program takes it.
    if (taken.ran_as_original && !taken.rom_read.empty()) taken = tape::turbo::take_over(tape, argv[1], sent_to, false);
    const auto state = as_original ? tape::turbo::as_original_rom(taken).state : taken.state;
    tape::write_file_atomically(argv[3], tape::turbo::write_z80(state, false));
    // From the take-over to the tape's end; less than 0 where the program
    // was taken after the end (its BASIC still busy when the tape stopped).
    std::uint64_t tape_tstates = 0;
    tape::play_signal(tape, [&](std::uint64_t duration, bool) { tape_tstates += duration; });
    std::printf("pc=%u sp=%u rest=%zu of=%zu wait=%.3f left=%.3f\n", unsigned(taken.state.pc),
                unsigned(taken.state.sp), taken.rest, tape.blocks.size(), taken.wait_seconds,
                double(tape_tstates) / 3'500'000 - taken.taken_at_seconds);
    // Why the program was taken where it was: the kind of instant, and what
    // it did after the first part's last edge.
    const char* kinds[] = {"usr", "next_statement", "in_ram", "report", "pause"};
    const tape::turbo::AfterTheTape& after = taken.after_the_tape;
    char rom_read[48] = "-";
    if (after.rom_read.seconds >= 0)
        std::snprintf(rom_read, sizeof rom_read, "%04X:%04X@%.3f", unsigned(after.rom_read.reader),
                      unsigned(after.rom_read.address), after.rom_read.seconds);
    std::printf("at=%s %s in_ram=%llu interrupts=%llu no_room=%llu frame_refused=%llu "
                "boundaries=%llu reset=%d rom_loader=%d last_reading=%.3f last_edge=%.3f "
                "end_pc=%u end_sp=%u end_iff=%d end_im=%u report=%u report_at=%.3f report_line=%d "
                "taken_before=%s rom_read=%s\n",
                kinds[int(taken.at)],
                taken.taken_at_seconds < after.last_edge_seconds ? "before_the_last_edge" : "after_the_last_edge",
                (unsigned long long)after.instructions_in_ram, (unsigned long long)after.interrupts_in_ram,
                (unsigned long long)after.interrupts_no_room, (unsigned long long)after.interrupts_frame_refused,
                (unsigned long long)after.statement_boundaries, int(after.reset), int(after.in_rom_loader),
                after.last_tape_reading_seconds, after.last_edge_seconds, unsigned(after.pc),
                unsigned(after.sp), int(after.interrupts_enabled), unsigned(after.interrupt_mode),
                unsigned(after.report.error), after.report.seconds,
                after.report.line.empty() ? -1 : std::atoi(after.report.line.c_str() + 5),
                taken.taken_before.empty()                                  ? "-"
                : taken.taken_before.find("resets") != std::string::npos ? "reset"
                : taken.taken_before.find("USR") != std::string::npos    ? "usr_frame"
                                                                            : "report",
                rom_read);
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "capture_run: %s\n", error.what());
    return 1;
}
