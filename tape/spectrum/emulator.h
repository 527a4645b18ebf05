// An emulated 48K Spectrum: libz80ex's Z80 with the ULA's memory and I/O
// contention, a ROM, the keyboard's last key, the border, and the EAR bit
// read from audio samples. No tape traps: the ROM and our loader read the
// signal's edges as on the real machine. Its whole state can be taken out
// and put back.
#pragma once

#include "machine_state.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct _z80_cpu_context;

namespace tape::spectrum {

inline constexpr std::uint64_t frame_tstates = 69888;
inline constexpr double tstates_per_second = 3'500'000;

// A WAV file's samples as levels from -1 to 1, for the EAR input. The line is
// continuous between samples, as after a sound card's converter: the level at
// a moment is the straight line between the samples around it.
struct Audio {
    unsigned rate = 0;
    std::vector<float> samples;
    // 8- or 16-bit PCM, mono. Throws std::runtime_error.
    static Audio read_wav(const std::filesystem::path& path);
    bool high_at(double seconds) const;
};

// A signal as its edges, for the EAR input at the T-state's exactness: low
// from the start, flipping at each edge.
struct Edges {
    std::vector<std::uint64_t> at;  // T-states from the start, ascending
    bool high_at(std::uint64_t tstate) const;
};

class Machine {
public:
    explicit Machine(const std::filesystem::path& rom);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Runs until `done` is true after an instruction, or `tstates` more have
    // passed; true when `done` ended the run.
    bool run(std::uint64_t tstates, const std::function<bool()>& done = {});
    // Types `keys` as the ROM's keyboard routine would pass them on (a key
    // code each, tokens for keywords), each taken before the next is offered;
    // `watch` is called after each instruction meanwhile.
    void type(const std::vector<std::uint8_t>& keys, const std::function<void()>& watch = {});
    // Plays `audio` into EAR from now on.
    void play(const Audio& audio);
    // Plays `edges` into EAR from now on.
    void play(const Edges& edges);
    // Plays into EAR from now on the level `level` gives for each T-state
    // counted from now, asked in the order the machine reads the port.
    void play(std::function<bool(std::uint64_t tstate)> level);
    // Whether the Z80 takes the frame's interrupt before its next
    // instruction: the ULA holds INT and the Z80 accepts it there.
    bool interrupt_due() const;
    // IFF1: whether the Z80 takes interrupts.
    bool interrupts_enabled() const;
    // Whether the Z80 accepted an interrupt right before the instruction
    // that just ran (the first of its routine), for a `done` of run().
    bool ran_after_an_interrupt() const { return interrupt_accepted_; }

    std::uint64_t now() const { return now_; }
    std::uint64_t audio_start() const { return audio_start_; }
    std::uint16_t pc() const;
    std::uint16_t sp() const;
    std::uint16_t af() const;
    std::uint8_t border() const { return border_; }
    const std::vector<std::uint8_t>& memory() const { return memory_; }
    // Keeps, from now on, which instruction last wrote each address from
    // `from` up to `to`, whatever the value.
    void watch_writes(std::uint16_t from, std::uint16_t to);
    // That instruction's address, or none since the watch began.
    std::optional<std::uint16_t> last_writer(std::uint16_t address) const;
    // Keeps, from now on, whether each RAM byte is first written by code in
    // RAM, or first read (fetched as code, or as data) or written by the
    // ROM; written_first() tells which code in RAM wrote before anything
    // read them.
    void watch_first_access();
    std::vector<bool> written_first() const;
    // The same watch's bytes: 0 not accessed yet, 1 read first, 2 written first.
    const std::vector<std::uint8_t>& first_access() const { return first_access_; }
    // What the program has written to an AY's ports (FFFDh chooses a
    // register, BFFDh writes it), which this 48K has none of; none before
    // the first write.
    const std::optional<turbo::AyState>& ay_written() const { return ay_written_; }

    // Keeps, from now on, the first read of the ROM as data (not fetched as
    // an instruction) by an instruction in RAM or at `reader` in the ROM,
    // of an address `counts` says.
    struct RomRead {
        std::uint64_t at;  // T-states since power on
        std::uint16_t address, reader;
    };
    void watch_rom_reads(std::uint16_t reader, std::function<bool(std::uint16_t)> counts);
    const std::optional<RomRead>& first_rom_read() const { return first_rom_read_; }

    // The RAM, every register, the interrupt state and the border, between
    // two instructions: after run(), or from its `done`. Throws
    // std::logic_error halfway through a prefixed instruction.
    turbo::MachineState state() const;
    // Puts `state` in place of the machine's own, as from its next
    // instruction on: the ROM, the clock and the audio stay. A halted state
    // runs its HALT once to halt. Throws std::invalid_argument for one that
    // is halted with no HALT at its PC.
    void load(const turbo::MachineState& state);

private:
    static std::uint8_t read_memory(_z80_cpu_context*, std::uint16_t, int, void*);
    static void write_memory(_z80_cpu_context*, std::uint16_t, std::uint8_t, void*);
    static std::uint8_t read_port(_z80_cpu_context*, std::uint16_t, void*);
    static void write_port(_z80_cpu_context*, std::uint16_t, std::uint8_t, void*);
    static std::uint8_t interrupt_vector(_z80_cpu_context*, void*);
    void contend(std::uint64_t at);
    std::uint64_t at() const;

    _z80_cpu_context* cpu_ = nullptr;
    std::vector<std::uint8_t> memory_;
    std::uint64_t now_ = 0;          // T-states since power on, at the start of the step
    std::uint64_t next_frame_ = 0;
    std::uint8_t border_ = 7;
    const Audio* audio_ = nullptr;
    const Edges* edges_ = nullptr;
    std::function<bool(std::uint64_t)> level_;
    std::uint64_t audio_start_ = 0;
    std::uint16_t instruction_at_ = 0;      // the address of the instruction running
    bool interrupt_accepted_ = false;
    std::uint16_t watched_from_ = 0;
    std::vector<std::int32_t> last_writer_;  // from watched_from_ on; -1 for none
    std::vector<std::uint8_t> first_access_;  // a RAM byte each: 0 none yet, 1 read, 2 written
    std::optional<turbo::AyState> ay_written_;
    std::optional<std::uint16_t> rom_reader_;
    std::function<bool(std::uint16_t)> rom_read_counts_;
    std::optional<RomRead> first_rom_read_;
};

// Which RAM bytes the program of `state` writes before it reads them, run on
// from it on `rom` with no key down and a silent EAR: bytes whose values
// cannot matter to it then. Only its code in RAM counts: what the ROM
// writes, another ROM may not; and the screen only where written within two
// seconds. It runs a frame at a time until `run` such bytes lie in
// a row, or for `seconds` at most. Where none do, and bytes other than its
// own below its SP would change what it does, the nearest `run` of bytes it
// never touched that would not, off the screen, counts.
std::vector<bool> written_first(const std::filesystem::path& rom, const turbo::MachineState& state,
                                double seconds, std::size_t run);

// The ULA's delay of a contended access at T-state `at` of a frame.
unsigned contention(std::uint64_t at);

}  // namespace tape::spectrum
