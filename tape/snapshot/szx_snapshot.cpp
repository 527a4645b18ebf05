// .szx snapshots: an 8-byte header naming the machine, then blocks of a
// 4-character ID, a 32-bit length and a body: Z80R the Z80's registers, SPCR
// the ULA's, RAMP a 16K RAM page, zlib-compressed or not, AY the sound chip's
// registers; others the machine's interfaces and the emulator's settings.
#include "snapshot.h"
#include "snapshot_parts.h"

#include <algorithm>
#include <cstring>

#include <zlib.h>

namespace tape::turbo {
namespace {

constexpr std::size_t header_size = 8, block_header_size = 8, page_size = 0x4000;
constexpr std::size_t z80r_size = 37, spcr_size = 8, ramp_header_size = 3, ay_size = 18;
constexpr unsigned machine_48k = 1, machine_48k_ntsc = 15;
constexpr unsigned halted_flag = 2, compressed_flag = 1;
constexpr std::uint8_t halt_opcode = 0x76;

[[noreturn]] void fail(const std::string& why) { refuse(SnapshotFormat::szx, why); }

std::uint16_t word(ByteView bytes, std::size_t at) { return std::uint16_t(le16(bytes, at)); }

std::string machine_name(unsigned id) {
    static const char* const names[] = {
        "16K Spectrum", "48K", "Spectrum 128", "Spectrum +2", "Spectrum +2A", "Spectrum +3",
        "Spectrum +3e", "Pentagon 128", "Timex TC2048", "Timex TC2068", "Scorpion 256",
        "Spectrum SE", "Timex TS2068", "Pentagon 512", "Pentagon 1024", "48K (NTSC)",
        "Spectrum 128Ke"};
    return id < std::size(names) ? std::string("a ") + names[id]
                                 : "an unknown machine (ID " + std::to_string(id) + ")";
}

// The address of a 48K's RAM page; 0 for any other page.
unsigned page_address(unsigned page) {
    return page == 5 ? 0x4000 : page == 2 ? 0x8000 : page == 0 ? 0xC000 : 0;
}

// A block's ID as a message shows it: "AY" for "AY\0\0", '?' for any other
// character that cannot be printed.
std::string block_id(ByteView bytes) {
    std::string id;
    for (const std::uint8_t c : bytes) id += c >= 32 && c < 127 ? char(c) : c == 0 ? '\0' : '?';
    return id.substr(0, id.find('\0'));
}

void read_registers(ByteView body, Snapshot& read) {
    if (body.size() < z80r_size) fail("has a Z80R block of " + std::to_string(body.size()) + " bytes");
    MachineState& state = read.state;
    state.main = {.af = word(body, 0), .bc = word(body, 2), .de = word(body, 4), .hl = word(body, 6)};
    state.alternate = {.af = word(body, 8), .bc = word(body, 10), .de = word(body, 12),
                       .hl = word(body, 14)};
    state.ix = word(body, 16);
    state.iy = word(body, 18);
    state.sp = word(body, 20);
    state.pc = word(body, 22);
    state.i = body[24];
    state.r = body[25];
    take_iff1(SnapshotFormat::szx, body[26] != 0, body[27] != 0, read);
    state.im = interrupt_mode(SnapshotFormat::szx, body[28]);
    state.halted = body[34] & halted_flag;
}

void read_page(ByteView body, MachineState& state, bool (&seen)[3]) {
    if (body.size() < ramp_header_size)
        fail("has a RAMP block of " + std::to_string(body.size()) + " bytes");
    const unsigned page = body[2];
    const unsigned address = page_address(page);
    if (!address) fail("holds RAM page " + std::to_string(page) + ", which a 48K does not have");
    bool& page_seen = seen[(address - ram_start) / page_size];
    if (page_seen) fail("holds RAM page " + std::to_string(page) + " twice");
    page_seen = true;
    const ByteView data = body.subspan(ramp_header_size);
    std::uint8_t* const out = state.ram.data() + (address - ram_start);
    if (!(le16(body, 0) & compressed_flag)) {
        if (data.size() != page_size)
            fail("has a RAM page " + std::to_string(page) + " of " + std::to_string(data.size()) +
                 " bytes");
        std::copy(data.begin(), data.end(), out);
        return;
    }
    uLongf unpacked = page_size;
    uLong used = data.size();
    if (uncompress2(out, &unpacked, data.data(), &used) != Z_OK || unpacked != page_size)
        fail("has a compressed RAM page " + std::to_string(page) + " that is not 16K when unpacked");
}

// The AY block: its flags, the register last chosen and the 16 registers.
AyState read_ay(ByteView body) {
    if (body.size() < ay_size) fail("has an AY block of " + std::to_string(body.size()) + " bytes");
    AyState ay;
    ay.selected = body[1];
    std::copy_n(body.begin() + 2, ay.registers.size(), ay.registers.begin());
    return ay;
}

// An interface that would be in the machine as the snapshot stood: its ROM
// paged in (by its flags, a 16- or 32-bit word at the start of its block), a
// cartridge's or a custom ROM in place of the Spectrum's. Empty for any other
// block, or one whose flags say it is not.
std::string interface_in_place(const std::string& id, ByteView body) {
    const struct {
        const char* id;
        std::size_t flags_size;
        unsigned paged;
        const char* what;
    } paged_blocks[] = {
        {"IF1", 2, 0x04, "Interface 1's ROM paged in"},
        {"MFCE", 2, 0x0100, "the Multiface's ROM paged in"},  // its model byte comes first
        {"PLSD", 4, 0x01, "the +D's ROM paged in"},
        {"B128", 4, 0x04, "the Beta 128's ROM paged in"},
        {"OPUS", 4, 0x01, "the Opus Discovery's ROM paged in"},
    };
    for (const auto& block : paged_blocks) {
        if (id != block.id) continue;
        if (body.size() < block.flags_size)
            fail("has its " + id + " block only " + std::to_string(body.size()) + " bytes long");
        const unsigned flags = block.flags_size == 2 ? le16(body, 0) : le32(body, 0);
        return flags & block.paged ? block.what : "";
    }
    if (id == "IF2R") return "an Interface 2 cartridge in place of the ROM";
    if (id == "ROM") return "a custom ROM in place of the Spectrum's";
    return "";
}

// The PC of a halted Z80 is its HALT's address (as Fuse writes it); one that
// points past the HALT is taken back to it, so that going on from it halts.
void place_halt(MachineState& state) {
    if (!state.halted || state.pc < ram_start) return;
    if (state.byte_at(state.pc) == halt_opcode) return;
    if (state.pc > ram_start && state.byte_at(state.pc - 1u) == halt_opcode) {
        --state.pc;
        return;
    }
    fail("is halted, but there is no HALT at its PC " + hex(state.pc, 4));
}

}  // namespace

bool is_szx(ByteView file) { return file.size() >= 4 && std::memcmp(file.data(), "ZXST", 4) == 0; }

Snapshot read_szx(ByteView file) {
    if (file.size() < header_size) fail("is cut short in its header");
    if (file[4] != 1)
        fail("is of version " + std::to_string(file[4]) + "." + std::to_string(file[5]) +
             ", not 1.x");
    const unsigned machine = file[6];
    if (machine != machine_48k && machine != machine_48k_ntsc)
        fail("is of " + machine_name(machine) + "; only 48K snapshots are taken");
    Snapshot read;
    MachineState& state = read.state;
    bool registers = false, ula = false, seen[3] = {};
    for (std::size_t at = header_size; at < file.size();) {
        if (file.size() - at < block_header_size) fail("is cut short in a block's header");
        const std::string id = block_id(file.subspan(at, 4));
        const std::uint32_t size = le32(file, at + 4);
        at += block_header_size;
        if (file.size() - at < size) fail("is cut short in its " + id + " block");
        const ByteView body = file.subspan(at, size);
        at += size;
        if (id == "Z80R") {
            read_registers(body, read);
            registers = true;
        } else if (id == "SPCR") {
            if (body.size() < spcr_size)
                fail("has an SPCR block of " + std::to_string(size) + " bytes");
            take_border(SnapshotFormat::szx, body[0], read);
            ula = true;
        } else if (id == "RAMP") {
            read_page(body, state, seen);
        } else if (id == "AY") {
            state.ay = read_ay(body);
        } else if (const std::string in_place = interface_in_place(id, body); !in_place.empty()) {
            fail("has " + in_place + ", which a 48K cannot put back");
        }
    }
    // What a block left out leaves as a newly made machine has it, as Fuse
    // reads such a file, with a line that says so.
    const auto missing = [&read](const std::string& what) {
        read.warnings.push_back("the .szx snapshot " + what);
    };
    if (!registers) {
        state.iff1 = state.iff2 = true;  // the rest stays 0
        state.im = 1;
        missing("has no Z80R block; its registers are taken as 0, the PC at the ROM's start, "
                "with interrupts enabled in mode 1");
    }
    if (!ula) {
        state.border = 0;
        missing("has no SPCR block; its border is taken as black (0)");
    }
    std::string pages;
    for (const unsigned page : {5u, 2u, 0u})
        if (!seen[(page_address(page) - ram_start) / page_size])
            pages += (pages.empty() ? "" : ", ") + std::to_string(page);
    if (!pages.empty())
        missing(std::string("lacks RAM page") + (pages.size() > 1 ? "s " : " ") + pages +
                "; taken as zeros");
    place_halt(state);
    return read;
}

}  // namespace tape::turbo
