// Loads a WAV into the emulated 48K Spectrum as a user would (LOAD "" typed,
// then PLAY: the audio played into EAR), or puts a snapshot's machine in
// place at once, and tells what a user would see, for bench/turbo_survey.py:
// the screen at every frame start from the audio's last edge on, the error
// reports raised, and whether the machine was reset.
//
// Usage: spectrum_run ROM WAV|SNAPSHOT [--late SECONDS] [--after SECONDS]
//                     [--screen SECONDS PATH]...
// Runs until --after seconds (default 10) after the audio's end; a snapshot
// is put in place where PLAY would be pressed, as a zero-length audio.
// --late presses PLAY that much later after LOAD "": a user's hand, which no
// program should depend on. Times are seconds from PLAY. Prints
//   audio end=S last_edge=S
//   frame t=S screen=H err=N pc=P border=B   (each frame start from last_edge on)
//   run reset=S|- reports=N,N...|-
// err is ERR_NR (255: no report; else the report's code less one), reports
// the reports shown after PLAY: ERR_NR 0 to 26 (1 to R) at a frame start
// with the PC in the ROM, as where the ROM waits for a key under a report (a
// game that keeps its own data over the system variables runs in RAM), reset
// the first time the ROM's start at address 0 ran after PLAY. --screen writes
// the screen (6912 bytes) of the first frame start at or after SECONDS.
#include "emulator.h"
#include "snapshot.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

using tape::spectrum::frame_tstates;
using tape::spectrum::tstates_per_second;

constexpr unsigned tape_loading_error = 26;  // ERR_NR of "R Tape loading error", the last report

// FNV-1a: a digest to compare two runs by, not a checksum to trust.
std::uint64_t digest(std::span<const std::uint8_t> bytes) {
    std::uint64_t hash = 1469598103934665603ull;
    for (const std::uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
    return hash;
}

bool is_wav(const char* path) {
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    return std::string(magic, 4) == "RIFF";
}

// Seconds from the start of `audio` to just after its last change of level
// as EAR reads it; 0 for a silent one.
double last_edge(const tape::spectrum::Audio& audio) {
    for (std::size_t i = audio.samples.size(); i-- > 1;)
        if ((audio.samples[i] > 0) != (audio.samples[i - 1] > 0)) return double(i) / audio.rate;
    return 0;
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc < 3) {
        std::fprintf(stderr, "usage: spectrum_run ROM WAV|SNAPSHOT [--late SECONDS] "
                             "[--after SECONDS] [--screen SECONDS PATH]...\n");
        return 2;
    }
    double late = 0, after = 10;
    std::vector<std::pair<double, std::string>> screens;
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--late" && i + 1 < argc) {
            late = std::atof(argv[++i]);
        } else if (option == "--after" && i + 1 < argc) {
            after = std::atof(argv[++i]);
        } else if (option == "--screen" && i + 2 < argc) {
            screens.emplace_back(std::atof(argv[i + 1]), argv[i + 2]);
            i += 2;
        } else {
            std::fprintf(stderr, "spectrum_run: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    tape::spectrum::Audio audio;
    std::optional<tape::turbo::MachineState> snapshot;
    if (is_wav(argv[2])) audio = tape::spectrum::Audio::read_wav(argv[2]);
    else snapshot = tape::turbo::read_snapshot_file(argv[2]).state;

    tape::spectrum::Machine machine(argv[1]);
    machine.run(std::uint64_t(2.5 * tstates_per_second));  // the ROM's start-up
    if (!snapshot) machine.type({0xEF, '"', '"', 0x0D});    // LOAD "" and ENTER
    machine.run(std::uint64_t(late * tstates_per_second));
    if (snapshot) machine.load(*snapshot);
    machine.play(audio);
    const std::uint64_t play = machine.audio_start();
    const auto at_seconds = [&](double seconds) {
        return play + std::uint64_t(seconds * tstates_per_second);
    };
    const double audio_seconds = audio.rate ? double(audio.samples.size()) / audio.rate : 0;
    const double edge = audio.rate ? last_edge(audio) : 0;
    std::printf("audio end=%.3f last_edge=%.3f\n", audio_seconds, edge);

    const std::uint64_t end = at_seconds(audio_seconds + after);
    const auto& memory = machine.memory();
    const std::span<const std::uint8_t> screen(memory.data() + 0x4000, 6912);
    std::optional<double> reset;
    std::set<unsigned> reports;
    const auto seconds_now = [&] { return double(machine.now() - play) / tstates_per_second; };
    const auto at_reset = [&] { return machine.pc() == 0; };
    std::uint64_t frame = (machine.now() / frame_tstates + 1) * frame_tstates;
    for (; frame <= end; frame += frame_tstates) {
        while (machine.now() < frame) {
            if (machine.run(frame - machine.now(), at_reset) && !reset) reset = seconds_now();
        }
        const unsigned err = memory[23610];
        if (err <= tape_loading_error && machine.pc() < 0x4000) reports.insert(err);
        const double t = seconds_now();
        if (t >= edge)
            std::printf("frame t=%.3f screen=%016llx err=%u pc=%u border=%u\n", t,
                        static_cast<unsigned long long>(digest(screen)), err,
                        unsigned(machine.pc()), unsigned(machine.border()));
        for (auto& [when, path] : screens) {
            if (path.empty() || t < when) continue;
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(screen.data()), std::streamsize(screen.size()));
            path.clear();
        }
    }
    std::string listed;
    for (const unsigned r : reports) listed += (listed.empty() ? "" : ",") + std::to_string(r);
    std::printf("run reset=%s reports=%s\n", reset ? std::to_string(*reset).c_str() : "-",
                listed.empty() ? "-" : listed.c_str());
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "spectrum_run: %s\n", error.what());
    return 1;
}
