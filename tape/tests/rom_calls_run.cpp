// Loads a tape on the emulated 48K Spectrum with any ROM (LOAD "" typed, the
// tape's first part into EAR) and tells where the program's code in RAM
// enters the ROM and what the RAM holds as it goes, for finding by hand
// where a load on two ROMs parts: a program that calls or jumps to a place
// where two ROMs hold other code runs otherwise on each.
//
// Usage: rom_calls_run ROM TAPE [SECONDS_AFTER]
// Prints every tenth of a second "sum t=S pc=P sp=S 5C=H 6C=H ..." (a hash of
// each 4K of RAM from 5C00h, the system variables' page, on), then
// "enter at=A from=F first=S count=N" for each ROM address that code in RAM
// went to (but the interrupt's 0038h), the first time from PLAY in seconds,
// then "end pc=P t=S" and "reset t=S" for the first reset, if any. As they
// come, "reads_r at=A t=S" and "writes_r at=A t=S" for the first 20 times
// code in RAM read or set the R register (LD A,R; LD R,A), which the time
// the ROM took before sets.
#include "emulator.h"
#include "files.h"
#include "tape_image.h"
#include "tape_signal.h"
#include "rules.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <algorithm>
#include <map>
#include <string>

namespace {

struct Entry {
    std::uint16_t from = 0;
    double first = 0;
    unsigned long long count = 0;
};

struct PartEnded {};

}  // namespace

int main(int argc, char** argv) try {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: rom_calls_run ROM TAPE [SECONDS_AFTER]\n");
        return 2;
    }
    const double after = argc == 4 ? std::atof(argv[3]) : 20;
    const tape::Tape tape = tape::parse_tape(tape::read_file(argv[2]));
    tape::spectrum::Edges edges;
    std::uint64_t end = 0;
    bool level = false;
    try {
        tape::play_signal(
            tape,
            [&](std::uint64_t duration, bool high) {
                if (high != level) edges.at.push_back(end);
                level = high;
                end += duration;
            },
            [&](std::size_t index) {
                if (tape::is_stop(tape.blocks[index])) throw PartEnded{};
            });
    } catch (const PartEnded&) {
    }
    tape::spectrum::Machine machine(argv[1]);
    machine.run(std::uint64_t(2.5 * tape::spectrum::tstates_per_second));
    machine.type({0xEF, '"', '"', 0x0D});
    machine.play(edges);
    const auto seconds = [&] { return double(machine.now() - machine.audio_start()) / 3'500'000; };
    std::map<std::uint16_t, Entry> entries;
    std::uint16_t last = machine.pc();
    double reset = -1;
    unsigned r_events = 0;
    std::uint64_t next_sum = machine.now();
    machine.run(end + std::uint64_t(after * tape::spectrum::tstates_per_second), [&] {
        const std::uint16_t pc = machine.pc();
        if (pc < 0x4000 && last >= 0x4000 && pc != 0x38) {
            Entry& entry = entries[pc];
            if (entry.count++ == 0) {
                entry.from = last;
                entry.first = seconds();
            }
        }
        if (pc == 0 && last != 0 && reset < 0) reset = seconds();
        if (last >= 0x4000 && machine.memory()[last] == 0xED &&
            (machine.memory()[std::uint16_t(last + 1)] | 0x10) == 0x5F && r_events < 20) {
            ++r_events;
            std::printf("%s at=%u t=%.3f\n", machine.memory()[std::uint16_t(last + 1)] == 0x5F ? "reads_r" : "writes_r",
                        unsigned(last), seconds());
        }
        last = pc;
        if (machine.now() >= next_sum) {
            next_sum += 350'000;
            std::printf("sum t=%.1f pc=%u sp=%u", seconds(), unsigned(pc), unsigned(machine.sp()));
            for (unsigned page = 0x5C; page < 0x100; page += 0x10) {
                unsigned long sum = 0;
                for (unsigned a = page << 8; a < std::min(0x10000u, (page + 0x10) << 8); ++a)
                    sum = sum * 31 + machine.memory()[a];
                std::printf(" %02X=%04lX", page, sum & 0xFFFF);
            }
            std::printf("\n");
        }
        return false;
    });
    for (const auto& [at, entry] : entries)
        std::printf("enter at=%u from=%u first=%.3f count=%llu\n", unsigned(at), unsigned(entry.from),
                    entry.first, entry.count);
    std::printf("end pc=%u t=%.3f\n", unsigned(machine.pc()), seconds());
    if (reset >= 0) std::printf("reset t=%.3f\n", reset);
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "rom_calls_run: %s\n", error.what());
    return 1;
}
