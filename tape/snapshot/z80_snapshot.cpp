// .z80 snapshots: a 30-byte header of registers; in version 1 the 48K of
// memory after it, compressed or not; in versions 2 and 3 an extra header
// (PC, the machine, its interfaces) and 16K pages, each compressed or not.
#include "snapshot.h"
#include "snapshot_parts.h"

#include <algorithm>
#include <span>

namespace tape::turbo {
namespace {

constexpr std::size_t header_size = 30, page_size = 0x4000;
constexpr std::uint8_t version1_end[] = {0x00, 0xED, 0xED, 0x00};
// An extra header of 54 bytes; 55 adds the +3's port 0x1FFD.
constexpr unsigned extra_v2 = 23, extra_v3 = 54, extra_v3_plus3 = 55;
constexpr unsigned stored_as_it_is = 0xFFFF;  // a page's length when not compressed
constexpr unsigned with_interface1 = 1;         // the hardware mode of a 48K with one
constexpr std::uint8_t ay_in_use = 0x04;        // in byte 37
constexpr std::size_t ay_registers = 39;        // after the last OUT to FFFDh at 38

[[noreturn]] void fail(const std::string& why) { refuse(SnapshotFormat::z80, why); }

// Decodes the run-length code in `in` until `out` is full; the bytes of `in`
// used, or nullopt when `in` ends first or a run goes past the end of `out`.
std::optional<std::size_t> unpack(ByteView in, std::span<std::uint8_t> out) {
    std::size_t at = 0, put = 0;
    while (put < out.size()) {
        if (at + 1 < in.size() && in[at] == 0xED && in[at + 1] == 0xED) {
            if (at + 3 >= in.size() || in[at + 2] > out.size() - put) return std::nullopt;
            std::fill_n(out.begin() + std::ptrdiff_t(put), in[at + 2], in[at + 3]);
            put += in[at + 2];
            at += 4;
        } else {
            if (at >= in.size()) return std::nullopt;
            out[put++] = in[at++];
        }
    }
    return at;
}

std::uint16_t word(ByteView file, std::size_t at) { return std::uint16_t(le16(file, at)); }

// The flags byte 12; 255 stands for 1, as some early writers stored it.
std::uint8_t flags_of(ByteView file) { return file[12] == 0xFF ? 1 : file[12]; }

// The length of the extra header of versions 2 and 3; 0 for version 1.
unsigned extra_length(ByteView file) { return le16(file, 6) != 0 ? 0 : le16(file, 30); }

bool is_extra_length(unsigned length) {
    return length == extra_v2 || length == extra_v3 || length == extra_v3_plus3;
}

// Version 1's 48K: as it is, or compressed and then its end marker (which a
// few writers left out). False when the file holds anything else after its header.
bool version1_memory(ByteView file, std::span<std::uint8_t> ram) {
    const ByteView stored = file.subspan(header_size);
    if (!(flags_of(file) & 0x20)) {
        if (stored.size() != ram_size) return false;
        std::copy(stored.begin(), stored.end(), ram.begin());
        return true;
    }
    const auto used = unpack(stored, ram);
    if (!used) return false;
    const ByteView rest = stored.subspan(*used);
    return rest.empty() || std::equal(rest.begin(), rest.end(), std::begin(version1_end),
                                      std::end(version1_end));
}

// The machine of a version 2 or 3 header's hardware mode, as "48K" for a
// 48K Spectrum (with Interface 1 or a disk interface or not); empty for a
// mode the format does not know. The "modify hardware" bit makes a 48K a
// 16K, a 128 a +2 and a +3 a +2A.
std::string machine_of(unsigned extra, unsigned mode, bool modified) {
    const bool v2 = extra == extra_v2;
    if (mode == 0 || mode == 1 || (!v2 && mode == 3)) return modified ? "16K Spectrum" : "48K";
    if ((v2 && (mode == 3 || mode == 4)) || (!v2 && mode >= 4 && mode <= 6))
        return modified ? "Spectrum +2" : "Spectrum 128";
    if (mode == 7 || mode == 8) return modified ? "Spectrum +2A" : "Spectrum +3";
    switch (mode) {
    case 2: return "Spectrum with SamRam";
    case 9: return "Pentagon 128";
    case 10: return "Scorpion 256";
    case 11: return "Didaktik Kompakt";
    case 12: return "Spectrum +2";
    case 13: return "Spectrum +2A";
    case 14: return "Timex TC2048";
    case 15: return "Timex TC2068";
    case 128: return "Timex TS2068";
    }
    return "";
}

// Where bytes 61 and 62 of version 3 (0xFF where the ROM lies at 0 to 8191,
// and at 8192 to 16383) put RAM over the ROM; empty where they do not. Both
// 0 is what writers that leave the two unset give a plain 48K, so it is read
// as the ROM.
std::string ram_over_rom(std::uint8_t low, std::uint8_t high) {
    if ((low == 0xFF && high == 0xFF) || (low == 0 && high == 0)) return "";
    return low == 0xFF ? "8192 to 16383" : high == 0xFF ? "0 to 8191" : "0 to 16383";
}

// The address of a 48K's RAM page in versions 2 and 3; 0 for any other page.
unsigned page_address(unsigned page) {
    return page == 8 ? 0x4000 : page == 4 ? 0x8000 : page == 5 ? 0xC000 : 0;
}

void read_pages(ByteView file, std::size_t at, MachineState& state) {
    bool seen[3] = {};
    while (at < file.size()) {
        if (file.size() - at < 3)
            fail("ends in " + std::to_string(file.size() - at) + " bytes that are not a memory page");
        const unsigned length = le16(file, at), page = file[at + 2];
        const unsigned address = page_address(page);
        if (!address) fail("holds memory page " + std::to_string(page) + ", which a 48K does not have");
        const std::size_t stored = length == stored_as_it_is ? page_size : length;
        at += 3;
        if (file.size() - at < stored) fail("is cut short in memory page " + std::to_string(page));
        bool& page_seen = seen[(address - ram_start) / page_size];
        if (page_seen) fail("holds memory page " + std::to_string(page) + " twice");
        page_seen = true;
        const ByteView data = file.subspan(at, stored);
        const std::span<std::uint8_t> out(state.ram.data() + (address - ram_start), page_size);
        if (length == stored_as_it_is)
            std::copy(data.begin(), data.end(), out.begin());
        else if (unpack(data, out) != stored)
            fail("has a memory page " + std::to_string(page) + " that is not 16K when unpacked");
        at += stored;
    }
    for (const unsigned page : {8u, 4u, 5u})
        if (!seen[(page_address(page) - ram_start) / page_size])
            fail("lacks memory page " + std::to_string(page));
}

}  // namespace

bool is_z80(ByteView file) {
    if (file.size() < header_size + 2 || (file[29] & 3) == 3) return false;
    const unsigned extra = extra_length(file);
    if (le16(file, 6) != 0) {
        Bytes ram(ram_size);
        return version1_memory(file, ram);
    }
    return is_extra_length(extra) && file.size() >= header_size + 2 + extra;
}

Snapshot read_z80(ByteView file) {
    if (file.size() < header_size) fail("is cut short in its header");
    Snapshot read;
    MachineState& state = read.state;
    const std::uint8_t flags = flags_of(file);
    // A and F, and A' and F', are stored A first; the pairs low byte first.
    state.main = {.af = std::uint16_t(file[0] << 8 | file[1]), .bc = word(file, 2),
                  .de = word(file, 13), .hl = word(file, 4)};
    state.alternate = {.af = std::uint16_t(file[21] << 8 | file[22]), .bc = word(file, 15),
                       .de = word(file, 17), .hl = word(file, 19)};
    state.pc = word(file, 6);
    state.sp = word(file, 8);
    state.i = file[10];
    state.r = std::uint8_t((file[11] & 0x7F) | (flags & 1) << 7);
    state.border = (flags >> 1) & 7;
    state.iy = word(file, 23);
    state.ix = word(file, 25);
    take_iff1(SnapshotFormat::z80, file[27] != 0, file[28] != 0, read);
    state.im = interrupt_mode(SnapshotFormat::z80, file[29] & 3);

    if (state.pc != 0) {
        if (!version1_memory(file, state.ram))
            fail(flags & 0x20 ? "(version 1) has compressed memory that is not 48K and its end"
                              : "(version 1) is " + std::to_string(file.size()) + " bytes, not " +
                                    std::to_string(header_size + ram_size));
        return read;
    }
    if (file.size() < header_size + 2) fail("is cut short in its header");
    const unsigned extra = extra_length(file);
    if (!is_extra_length(extra))
        fail("has an extra header of " + std::to_string(extra) + " bytes, which no version has");
    if (file.size() < header_size + 2 + extra) fail("is cut short in its header");
    const unsigned mode = file[34];
    const bool modified = file[37] & 0x80;
    const std::string machine = machine_of(extra, mode, modified);
    if (machine != "48K")
        fail("is of " +
             (machine.empty() ? "an unknown machine (hardware mode " + std::to_string(mode) + ")"
                              : "a " + machine) +
             "; only 48K snapshots are taken");
    // Byte 36 tells Interface 1's ROM paged only of a machine that has one;
    // writers fill it with 0xFF for a plain 48K too.
    if (mode == with_interface1 && file[36] == 0xFF) fail("has Interface 1's ROM paged in");
    if (extra >= extra_v3 && file[59] == 0xFF) fail("has the disk interface's ROM paged in");
    if (extra >= extra_v3 && file[60] == 0xFF) fail("has the Multiface's ROM paged in");
    if (const std::string ram = extra >= extra_v3 ? ram_over_rom(file[61], file[62]) : "";
        !ram.empty())
        fail("has RAM over the ROM at " + ram + ", which a 48K cannot put back");
    if (file[37] & ay_in_use) {
        AyState ay;
        ay.selected = file[38];
        std::copy_n(file.begin() + ay_registers, ay.registers.size(), ay.registers.begin());
        state.ay = ay;
    }
    state.pc = word(file, 32);
    read_pages(file, header_size + 2 + extra, state);
    return read;
}

Bytes z80_rle(ByteView bytes) {
    Bytes out;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::uint8_t value = bytes[at];
        std::size_t run = 1;
        while (at + run < bytes.size() && bytes[at + run] == value && run < 255) ++run;
        if (run >= 5 || (value == 0xED && run >= 2)) {
            out.insert(out.end(), {0xED, 0xED, std::uint8_t(run), value});
            at += run;
        } else if (value == 0xED) {
            out.push_back(value);
            if (++at < bytes.size()) out.push_back(bytes[at++]);
        } else {
            out.push_back(value);
            ++at;
        }
    }
    return out;
}

Bytes write_z80(const MachineState& state, bool compressed) {
    Bytes out{std::uint8_t(state.main.af >> 8), std::uint8_t(state.main.af)};
    put_le(out, state.main.bc, 2);
    put_le(out, state.main.hl, 2);
    put_le(out, 0, 2);  // PC 0: the extra header follows
    put_le(out, state.sp, 2);
    out.push_back(state.i);
    out.push_back(state.r & 0x7F);
    out.push_back(std::uint8_t(state.r >> 7 | (state.border & 7) << 1));
    put_le(out, state.main.de, 2);
    put_le(out, state.alternate.bc, 2);
    put_le(out, state.alternate.de, 2);
    put_le(out, state.alternate.hl, 2);
    out.push_back(std::uint8_t(state.alternate.af >> 8));
    out.push_back(std::uint8_t(state.alternate.af));
    put_le(out, state.iy, 2);
    put_le(out, state.ix, 2);
    out.push_back(state.iff1);
    out.push_back(state.iff2);
    out.push_back(state.im & 3);
    put_le(out, extra_v3, 2);
    put_le(out, state.pc, 2);
    out.resize(header_size + 2 + extra_v3, 0);  // a plain 48K, no interface paged in
    out[61] = out[62] = 0xFF;                   // the ROM at 0 to 16383
    if (state.ay) {
        out[37] |= ay_in_use;
        out[38] = state.ay->selected;
        std::copy(state.ay->registers.begin(), state.ay->registers.end(), out.begin() + ay_registers);
    }
    for (const unsigned page : {8u, 4u, 5u}) {
        const ByteView ram(state.ram.data() + (page_address(page) - ram_start), page_size);
        const Bytes packed = compressed ? z80_rle(ram) : Bytes{};
        const bool as_it_is = !compressed || packed.size() >= page_size;
        put_le(out, as_it_is ? stored_as_it_is : packed.size(), 2);
        out.push_back(std::uint8_t(page));
        if (as_it_is)
            out.insert(out.end(), ram.begin(), ram.end());
        else
            out.insert(out.end(), packed.begin(), packed.end());
    }
    return out;
}

}  // namespace tape::turbo
