/*
 * Emulates a 48K Spectrum by stepping libz80ex one opcode or prefix at a time, with memory, ports
 * and interrupts served by static callbacks that receive the Machine through a void pointer. run()
 * is the only place the clock advances; the callbacks add the ULA's delays as wait states, which
 * come back in the T-states of the step. The watches (last writer, first access, first ROM read)
 * are filled inside the memory callbacks and rely on instruction_at_, which run() sets before each
 * instruction. The free function written_first() builds on this: it loads a state, watches its
 * accesses, and tests candidate places by running two machines side by side.
 */
#include "emulator.h"

#include "files.h"

#include <z80ex/z80ex.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace tape::spectrum {
namespace {

// Addresses of the ROM's system variables LAST_K and FLAGS, through which type() hands over keys.
constexpr std::uint16_t last_k = 23560, flags = 23611;

// Little-endian read that starts at the highest byte and shifts down: the bytes 44h, ACh give ACh,
// then AC44h, which is 44100. at() throws std::out_of_range when the field runs past the end of
// the vector.
std::uint32_t le(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | b.at(at + std::size_t(i));
    return value;
}

}  // namespace

unsigned contention(std::uint64_t at) {
    // The ULA fetches the screen in 8-T-state cycles during the 128 T-states
    // of each of the 192 lines, the first at 14335 T-states into the frame.
    static const unsigned delay[8] = {6, 5, 4, 3, 2, 1, 0, 0};
    // Only the place within the frame matters, so an absolute clock can be passed. At 14335 + 224
    // + 9, in_line is 9, the ninth T-state of the second line, and 9 % 8 = 1 gives a delay of 5.
    const std::uint64_t t = at % frame_tstates;
    if (t < 14335 || t >= 14335 + 192 * 224) return 0;
    const std::uint64_t in_line = (t - 14335) % 224;
    return in_line < 128 ? delay[in_line % 8] : 0;
}

Audio Audio::read_wav(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. A file that
    // cannot be opened gives an empty vector, which the size check below turns into the error.
    const std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
    if (b.size() < 12 || std::string(b.begin(), b.begin() + 4) != "RIFF")
        throw std::runtime_error(utf8_name(path) + ": not a WAV file");
    Audio audio;
    unsigned bits = 0, channels = 0;
    // Chunks start after the 12 bytes of the RIFF header. Each has a four-byte name, a four-byte
    // size and then its body; names other than the two handled are skipped.
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::string id(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at) + 4);
        const std::size_t size = le(b, at + 4, 4), body = at + 8;
        if (id == "fmt ") {
            channels = le(b, body + 2, 2);
            audio.rate = le(b, body + 4, 4);
            bits = le(b, body + 14, 2);
        } else if (id == "data") {
            // A data size larger than the file is cut to what is there, so a truncated recording
            // still plays. With no format chunk before the data, channels is still 0 and the check
            // below throws.
            const std::size_t end = std::min(b.size(), body + size);
            if (channels != 1 || (bits != 8 && bits != 16))
                throw std::runtime_error(utf8_name(path) + ": not 8- or 16-bit mono");
            // The condition admits whole samples only. 8-bit samples are unsigned around 128 (192
            // becomes 0.5), 16-bit ones signed (C000h becomes -0.5).
            for (std::size_t i = body; i + bits / 8 <= end; i += bits / 8)
                audio.samples.push_back(bits == 8 ? (float(b[i]) - 128) / 128
                                                  : float(std::int16_t(le(b, i, 2))) / 32768);
            return audio;
        }
        // RIFF pads a chunk of odd size to an even one: a size of 5 moves on by 6 bytes.
        at = body + size + (size & 1);
    }
    throw std::runtime_error(utf8_name(path) + ": no data");
}

// Low before the first sample and for empty audio; from the last sample on, the level stays at
// that sample's.
bool Audio::high_at(double seconds) const {
    const double position = seconds * rate;
    if (position < 0 || samples.empty()) return false;
    const std::size_t i = std::size_t(position);
    if (i + 1 >= samples.size()) return samples.back() > 0;
    const double f = position - double(i);
    // Samples of -0.5 and 0.25 cross zero two thirds of the way between them: f = 0.5 gives
    // -0.125, low, and f = 0.75 gives 0.0625, high. Exactly zero is low.
    return samples[i] + f * (samples[i + 1] - samples[i]) > 0;
}

bool Edges::high_at(std::uint64_t tstate) const {
    // upper_bound counts the edges at or before tstate, and an odd count is high. With edges at
    // 100 and 300, 99 is low, 100 to 299 high, and 300 low again. The search needs the edges in
    // ascending order.
    return ((std::upper_bound(at.begin(), at.end(), tstate) - at.begin()) & 1) != 0;
}

Machine::Machine(const std::filesystem::path& rom) : memory_(65536, 0) {
    std::ifstream in(rom, std::ios::binary);
    in.read(reinterpret_cast<char*>(memory_.data()), 16384);
    // Checked before the CPU is created: the destructor does not run for a constructor that
    // throws, so a context made earlier would leak.
    if (in.gcount() != 16384) throw std::runtime_error(utf8_name(rom) + ": not a 16K ROM");
    // The context keeps this pointer for its callbacks, so the Machine has to stay at one address
    // for as long as the context lives.
    cpu_ = z80ex_create(read_memory, this, write_memory, this, read_port, this, write_port, this,
                        interrupt_vector, this);
}

Machine::~Machine() { z80ex_destroy(cpu_); }

std::uint16_t Machine::pc() const { return z80ex_get_reg(cpu_, regPC); }

std::uint16_t Machine::sp() const { return z80ex_get_reg(cpu_, regSP); }

std::uint16_t Machine::af() const { return z80ex_get_reg(cpu_, regAF); }

// now_ stands at the start of the step while a callback runs; the T-states the step has used so
// far, earlier waits included, give the moment of the access itself.
std::uint64_t Machine::at() const { return now_ + unsigned(z80ex_op_tstate(cpu_)); }

void Machine::contend(std::uint64_t when) {
    if (const unsigned delay = contention(when)) z80ex_w_states(cpu_, delay);
}

std::uint8_t Machine::read_memory(_z80_cpu_context*, std::uint16_t address, int m1, void* self) {
    auto& m = *static_cast<Machine*>(self);
    // m1 marks an opcode fetch, which is not a data read. Once a read is recorded the later ones
    // are ignored, until watch_rom_reads() clears it.
    if (address < 0x4000 && !m1 && m.rom_reader_ && !m.first_rom_read_ &&
        (m.instruction_at_ >= 0x4000 || m.instruction_at_ == *m.rom_reader_) &&
        m.rom_read_counts_(address))
        m.first_rom_read_ = RomRead{m.at(), address, m.instruction_at_};
    // Only the first access sets the mark, so a byte read here stays "read" however often it is
    // written later. Opcode fetches count too.
    if (address >= 0x4000 && !m.first_access_.empty() && !m.first_access_[address - 0x4000])
        m.first_access_[address - 0x4000] = 1;
    if (address >= 0x4000 && address < 0x8000) m.contend(m.at());
    return m.memory_[address];
}

void Machine::write_memory(_z80_cpu_context*, std::uint16_t address, std::uint8_t value,
                           void* self) {
    auto& m = *static_cast<Machine*>(self);
    // Comes before the ROM check below, so that an attempt to write to a ROM address is recorded
    // as well, though memory stays unchanged.
    if (address >= m.watched_from_ && std::size_t(address - m.watched_from_) < m.last_writer_.size())
        m.last_writer_[address - m.watched_from_] = m.instruction_at_;
    if (address < 0x4000) return;
    // What the ROM writes is the ROM's doing, which another ROM may do
    // otherwise: counted as read.
    if (!m.first_access_.empty() && !m.first_access_[address - 0x4000])
        m.first_access_[address - 0x4000] = m.instruction_at_ >= 0x4000 ? 2 : 1;
    if (address < 0x8000) m.contend(m.at());
    m.memory_[address] = value;
}

std::uint8_t Machine::read_port(_z80_cpu_context*, std::uint16_t port, void* self) {
    auto& m = *static_cast<Machine*>(self);
    // The ULA answers even ports only; the rest read as an idle bus.
    if (port & 1) return 0xFF;
    m.contend(m.at() + 1);
    std::uint8_t value = 0xBF;  // no key down, bits 5 and 7 set
    // Each play() clears the other two sources, so at most one of these three tests can set bit 6.
    // The audio one turns T-states since play() into seconds: 3500 are 0.001 s.
    if (m.audio_ && m.audio_->high_at(double(m.at() - m.audio_start_) / tstates_per_second))
        value |= 0x40;
    if (m.edges_ && m.edges_->high_at(m.at() - m.audio_start_)) value |= 0x40;
    if (m.level_ && m.level_(m.at() - m.audio_start_)) value |= 0x40;
    return value;
}

void Machine::write_port(_z80_cpu_context*, std::uint16_t port, std::uint8_t value, void* self) {
    auto& m = *static_cast<Machine*>(self);
    // A0 must be set as well, so a write that passes this test leaves at the odd-port check below
    // and never touches the border. FFFDh has A14 set and selects; BFFDh has it clear and writes.
    if ((port & 0x8003) == 0x8001) {  // an AY's: A15 set, A1 clear; A14 chooses
        if (!m.ay_written_) m.ay_written_.emplace();
        if (port & 0x4000)
            m.ay_written_->selected = value & 15;
        else
            m.ay_written_->registers[m.ay_written_->selected] = value;
    }
    if (port & 1) return;
    m.contend(m.at() + 1);
    m.border_ = value & 7;
}

// What an idle data bus gives: in IM 2 the routine's address is then read from I * 256 + 255, and
// in IM 0 the byte is RST 38h.
std::uint8_t Machine::interrupt_vector(_z80_cpu_context*, void*) { return 0xFF; }

// The last step may carry the clock a little past the end. The limit is checked after each step,
// prefixes included, so a run that times out can stop halfway through a prefixed instruction,
// where state() throws.
bool Machine::run(std::uint64_t tstates, const std::function<bool()>& done) {
    const std::uint64_t end = now_ + tstates;
    while (now_ < end) {
        if (now_ >= next_frame_) {
            // The ULA holds INT for 32 T-states at the start of each frame.
            if (now_ < next_frame_ + 32) {
                // Zero means not accepted, as with interrupts disabled or right after EI. The next
                // instruction then runs and the offer is repeated while the 32 T-states last.
                const int taken = z80ex_int(cpu_);
                if (taken > 0) {
                    now_ += unsigned(taken);
                    // Moving on to the next frame keeps a short interrupt routine from being
                    // interrupted again within the same 32 T-states.
                    next_frame_ += frame_tstates;
                    interrupt_accepted_ = true;
                    continue;
                }
            } else {
                // INT has ended unaccepted: this frame's interrupt is lost, not kept for later.
                next_frame_ += frame_tstates;
            }
        }
        // A prefix is a step of its own. Taking the address only after a complete instruction
        // keeps it at the first prefix, so accesses are credited to the instruction's start.
        if (z80ex_last_op_type(cpu_) == 0) instruction_at_ = pc();
        now_ += unsigned(z80ex_step(cpu_));
        if (z80ex_last_op_type(cpu_) != 0) continue;
        const bool stop = done && done();
        // Cleared only after done has been asked, because ran_after_an_interrupt() must still be
        // true for the routine's first instruction.
        interrupt_accepted_ = false;
        if (stop) return true;
    }
    return false;
}

void Machine::watch_writes(std::uint16_t from, std::uint16_t to) {
    watched_from_ = from;
    // The entries are 32-bit so that -1 differs from all 16-bit addresses. An empty range leaves
    // no entries, which turns the watch off.
    last_writer_.assign(to > from ? to - from : 0, -1);
}

void Machine::watch_first_access() { first_access_.assign(turbo::ram_size, 0); }

std::vector<bool> Machine::written_first() const {
    std::vector<bool> written(first_access_.size());
    for (std::size_t i = 0; i < first_access_.size(); ++i) written[i] = first_access_[i] == 2;
    return written;
}

namespace {

// Whether other bytes in the `run` from `place` change what the program of
// `state` does in the next seconds: any other byte of RAM differs then, or
// one of them still shows on the screen.
bool tail_changes_the_program(const std::filesystem::path& rom, const turbo::MachineState& state,
                              unsigned place, std::size_t run) {
    constexpr double seconds = 5;
    constexpr unsigned screen_end = 0x5B00;
    turbo::MachineState changed = state;
    // Inverting makes each byte of the run differ from its old value, whatever that was.
    for (unsigned at = place; at < place + run; ++at) changed.byte_at(at) ^= 0xFF;
    Machine as_is(rom), otherwise(rom);
    as_is.load(state);
    otherwise.load(changed);
    as_is.run(std::uint64_t(seconds * tstates_per_second));
    otherwise.run(std::uint64_t(seconds * tstates_per_second));
    // Differences inside the run are expected, as they were put there, and count only below
    // screen_end, where they would be visible.
    for (unsigned at = turbo::ram_start; at < 0x10000; ++at)
        if (as_is.memory()[at] != otherwise.memory()[at] &&
            (at < place || at >= place + run || at < screen_end))
            return true;
    try {
        turbo::MachineState now = as_is.state(), then = otherwise.state();
        // RAM was compared above with the run excepted; making it equal here leaves the remaining
        // fields to decide.
        now.ram = then.ram;
        return !(now == then);  // its registers
    } catch (const std::logic_error&) {
        return true;  // halfway through a prefixed instruction in one only
    }
}

}  // namespace

std::vector<bool> written_first(const std::filesystem::path& rom, const turbo::MachineState& state,
                                double seconds, std::size_t run) {
    Machine machine(rom);
    machine.load(state);
    machine.watch_first_access();
    // Counts consecutive true entries and starts again at a false one: for a run of 3, T T F T T T
    // counts 1, 2, 0, 1, 2, 3 and succeeds.
    const auto has_run = [run](const std::vector<bool>& written) {
        std::size_t in_a_row = 0;
        for (const bool first : written)
            if ((in_a_row = first ? in_a_row + 1 : 0) >= run) return true;
        return false;
    };
    // The screen counts only where the program draws over it within two
    // seconds: the tail's bytes there show until it does.
    constexpr std::size_t screen_bytes = 6912;
    constexpr unsigned screen_frames = 100;
    unsigned frame = 0;
    std::vector<bool> screen_soon;  // the screen's, as they stood then
    // Up to frame 100 the screen's marks are saved at each call; later calls put the saved ones
    // back over whatever was drawn since. The loop must therefore call this after each frame.
    const auto written = [&] {
        std::vector<bool> first = machine.written_first();
        const auto screen = std::min(screen_bytes, first.size());
        if (frame <= screen_frames) screen_soon.assign(first.begin(), first.begin() + screen);
        else std::copy(screen_soon.begin(), screen_soon.end(), first.begin());
        return first;
    };
    // A fraction of a frame still runs as a whole one: 1 second is 50.08 frames, so 51 passes.
    for (double frames = seconds * tstates_per_second / frame_tstates; frames > 0; --frames) {
        machine.run(frame_tstates);
        ++frame;
        if (has_run(written())) break;
    }
    std::vector<bool> first = written();
    if (has_run(first)) return first;
    // None: the tail goes below SP, unless what it leaves there changes what
    // the program does (data it keeps under its SP, a sprite it POPs, a
    // stack in the screen). Then the nearest run of bytes the program never
    // touched, off the screen, where it changes nothing, serves instead.
    const unsigned sp = state.sp == 0 ? 0x10000 : state.sp;
    // The first test also guards the subtraction: with too little RAM below SP, the place would
    // fall in the ROM or wrap below zero.
    if (sp < turbo::ram_start + run || !tail_changes_the_program(rom, state, sp - unsigned(run), run))
        return first;
    const auto& accessed = machine.first_access();
    std::vector<unsigned> untouched;  // the top of each run, off the screen
    std::size_t in_a_row = 0;
    // Goes one past the last byte so that an untouched stretch reaching the end of RAM is closed
    // too. For offsets 7000 to 7099 and a run of 50, at is 7100 and the place kept starts at
    // offset 7050.
    for (std::size_t at = screen_bytes; at <= accessed.size(); ++at) {
        if (at < accessed.size() && accessed[at] == 0) {
            ++in_a_row;
            continue;
        }
        if (in_a_row >= run) untouched.push_back(unsigned(turbo::ram_start + at - run));
        in_a_row = 0;
    }
    std::sort(untouched.begin(), untouched.end(), [sp, run](unsigned a, unsigned b) {
        // The distance from the run's end up to SP, modulo 64K. With SP 8000h and a run of 100h, a
        // place at 7E00h is 100h away, while one at 9000h wraps to EF00h, so places above SP sort
        // last.
        return ((sp - a - run) & 0xFFFF) < ((sp - b - run) & 0xFFFF);
    });
    // Each try emulates two machines for five seconds, hence the limit. If none passes, the result
    // is returned without a long enough run.
    constexpr std::size_t places_tried = 4;
    for (std::size_t i = 0; i < std::min(places_tried, untouched.size()); ++i)
        if (!tail_changes_the_program(rom, state, untouched[i], run)) {
            // Marked as if written first, so the caller finds the place in the same way as a real
            // one.
            std::fill_n(first.begin() + (untouched[i] - turbo::ram_start), run, true);
            break;
        }
    return first;
}

void Machine::watch_rom_reads(std::uint16_t reader, std::function<bool(std::uint16_t)> counts) {
    rom_reader_ = reader;
    rom_read_counts_ = std::move(counts);
    first_rom_read_.reset();
}

std::optional<std::uint16_t> Machine::last_writer(std::uint16_t address) const {
    if (address < watched_from_ || std::size_t(address - watched_from_) >= last_writer_.size() ||
        last_writer_[address - watched_from_] < 0)
        return std::nullopt;
    return std::uint16_t(last_writer_[address - watched_from_]);
}

void Machine::type(const std::vector<std::uint8_t>& keys, const std::function<void()>& watch) {
    // The ROM clears bit 5 of FLAGS when it takes a key. The watch is called before the test, so
    // it also sees the instruction that ends the run.
    const auto taken = [&] {
        if (watch) watch();
        return (memory_[flags] & 0x20) == 0;
    };
    // Never ends the run, so the full time passes and the ROM can act on the key.
    const auto watched = [&] {
        if (watch) watch();
        return false;
    };
    for (const std::uint8_t key : keys) {
        // Offered as the keyboard routine offers a key: LAST_K and bit 5 of FLAGS.
        run(frame_tstates * 5, taken);
        // Stored directly, not through write_memory(): no T-states pass and the watches do not see
        // it.
        memory_[last_k] = key;
        memory_[flags] |= 0x20;
        run(frame_tstates * 50, taken);
        run(frame_tstates * 10, watched);
    }
    run(frame_tstates * 5, watched);
}

turbo::MachineState Machine::state() const {
    if (z80ex_last_op_type(cpu_) != 0)
        throw std::logic_error("the machine's state is asked for halfway through an instruction");
    const auto reg = [this](Z80_REG_T name) { return std::uint16_t(z80ex_get_reg(cpu_, name)); };
    turbo::MachineState state;
    std::copy(memory_.begin() + turbo::ram_start, memory_.end(), state.ram.begin());
    state.main = {.af = reg(regAF), .bc = reg(regBC), .de = reg(regDE), .hl = reg(regHL)};
    state.alternate = {.af = reg(regAF_), .bc = reg(regBC_), .de = reg(regDE_), .hl = reg(regHL_)};
    state.ix = reg(regIX);
    state.iy = reg(regIY);
    state.sp = reg(regSP);
    state.pc = reg(regPC);
    state.i = std::uint8_t(reg(regI));
    // libz80ex counts R's low seven bits and keeps bit 7, which only LD R,A
    // sets, apart.
    state.r = std::uint8_t((reg(regR) & 0x7F) | (reg(regR7) & 0x80));
    state.im = std::uint8_t(reg(regIM));
    state.iff1 = reg(regIFF1);
    state.iff2 = reg(regIFF2);
    state.border = border_;
    state.halted = z80ex_doing_halt(cpu_);
    return state;
}

void Machine::load(const turbo::MachineState& state) {
    constexpr std::uint8_t halt = 0x76;
    // The new RAM is not copied yet, so a PC in RAM is looked up in the given state and one in the
    // ROM in the machine's memory. Checking first leaves the machine untouched when this throws.
    const std::uint8_t at_pc =
        state.pc >= turbo::ram_start ? state.byte_at(state.pc) : memory_[state.pc];
    if (state.halted && at_pc != halt)
        throw std::invalid_argument("a halted state with no HALT at its PC");
    std::copy(state.ram.begin(), state.ram.end(), memory_.begin() + turbo::ram_start);
    // From a reset: no prefix half-done, no EI just run.
    z80ex_reset(cpu_);
    // Registers are set after the reset, which would otherwise overwrite them.
    const auto set = [this](Z80_REG_T name, unsigned value) {
        z80ex_set_reg(cpu_, name, Z80EX_WORD(value));
    };
    set(regAF, state.main.af), set(regBC, state.main.bc);
    set(regDE, state.main.de), set(regHL, state.main.hl);
    set(regAF_, state.alternate.af), set(regBC_, state.alternate.bc);
    set(regDE_, state.alternate.de), set(regHL_, state.alternate.hl);
    set(regIX, state.ix), set(regIY, state.iy), set(regSP, state.sp), set(regPC, state.pc);
    set(regI, state.i);
    set(regIM, state.im), set(regIFF1, state.iff1), set(regIFF2, state.iff2);
    border_ = state.border & 7;
    if (!state.halted) {
        set(regR, state.r), set(regR7, state.r & 0x80);
        return;
    }
    // Running the HALT counts one in R, as each of a halted Z80's NOPs does:
    // R starts one lower so that it is state.r once halted.
    const unsigned before = (state.r & 0x80) | ((state.r - 1u) & 0x7F);
    set(regR, before), set(regR7, before & 0x80);
    // Its T-states are not added to now_, so the clock stays. For a state.r of 80h, R starts at
    // FFh; the HALT wraps the low seven bits to 0 and bit 7 stays, giving 80h.
    z80ex_step(cpu_);
}

void Machine::play(const Audio& audio) {
    // Only the address is kept: the audio must outlive its playing, and so must the edges in the
    // overload below.
    audio_ = &audio;
    edges_ = nullptr;
    level_ = nullptr;
    audio_start_ = now_;
}

void Machine::play(const Edges& edges) {
    edges_ = &edges;
    audio_ = nullptr;
    level_ = nullptr;
    audio_start_ = now_;
}

void Machine::play(std::function<bool(std::uint64_t tstate)> level) {
    // The function is moved in and owned by the machine, but whatever it captures by reference
    // must outlive the playing.
    level_ = std::move(level);
    audio_ = nullptr;
    edges_ = nullptr;
    audio_start_ = now_;
}

bool Machine::interrupts_enabled() const { return z80ex_get_reg(cpu_, regIFF1) != 0; }

bool Machine::interrupt_due() const {
    // The same window as in run(), asked without accepting anything, so it can be called between
    // instructions with no effect.
    return now_ >= next_frame_ && now_ < next_frame_ + 32 && z80ex_int_possible(cpu_);
}

}  // namespace tape::spectrum
