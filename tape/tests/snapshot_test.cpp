// 48K snapshots read to a machine state: every .z80 version, .sna and .szx,
// compressed and not, told apart by their content, with an AY's registers;
// rules broken over whole data read with a warning; files cut short, junk,
// other machines and interfaces in place refused in one line; none taken for
// a tape; the .z80 writer read back by our reader and by Fuse's snapconv, and
// snapconv's own files read by ours.
#include "machine_states.h"
#include "snapshot.h"
#include "tape_image.h"
#include "tool_runner.h"

#include <functional>

#include <gtest/gtest.h>
#include <zlib.h>

namespace tape::testing {
namespace {

using turbo::MachineState;
using turbo::Snapshot;
using turbo::SnapshotFormat;

using Reader = std::function<Snapshot(ByteView)>;
const Reader any = [](ByteView file) { return turbo::read_snapshot(file); };

constexpr std::size_t z80_v3_header = 86;  // 30, the extra header's length, and 54
constexpr std::size_t z80_page = 3 + 0x4000;  // a page stored as it is, with its header

Bytes with(Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes.at(at) = value;
    return bytes;
}

Bytes cut(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

Bytes joined(Bytes bytes, const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return bytes;
}

// Version 1: the header write_z80 makes with the PC in it and the memory in
// one piece, compressed and ended by 00 ED ED 00 or as it is.
Bytes z80_version1(const MachineState& state, bool compressed) {
    Bytes file = cut(turbo::write_z80(state), 30);
    file[6] = std::uint8_t(state.pc), file[7] = std::uint8_t(state.pc >> 8);
    if (!compressed) return joined(file, Bytes(state.ram.begin(), state.ram.end()));
    file[12] |= 0x20;
    return joined(joined(file, turbo::z80_rle(state.ram)), {0x00, 0xED, 0xED, 0x00});
}

// Version 2: the first 23 bytes of version 3's extra header, and its pages
// (which sample_state's RAM makes compressed ones).
Bytes z80_version2(const MachineState& state) {
    const Bytes v3 = turbo::write_z80(state);
    Bytes file(v3.begin(), v3.begin() + 32 + 23);
    file[30] = 23;
    return joined(file, Bytes(v3.begin() + z80_v3_header, v3.end()));
}

// Version 3 with the 55-byte extra header, whose last byte is the +3's port.
Bytes z80_version3_55(const MachineState& state) {
    const Bytes v3 = turbo::write_z80(state);
    Bytes file = with(cut(v3, z80_v3_header), 30, 55);
    file.push_back(0);
    return joined(file, Bytes(v3.begin() + z80_v3_header, v3.end()));
}

// .sna: the PC pushed below SP, as a snapshot's saver does.
Bytes sna(const MachineState& state) {
    Bytes file{state.i};
    for (const unsigned pair : {state.alternate.hl, state.alternate.de, state.alternate.bc,
                                state.alternate.af, state.main.hl, state.main.de, state.main.bc,
                                state.iy, state.ix})
        put_le(file, pair, 2);
    file.push_back(state.iff2 ? 0x04 : 0x00);
    file.push_back(state.r);
    put_le(file, state.main.af, 2);
    put_le(file, std::uint16_t(state.sp - 2), 2);
    file.push_back(state.im);
    file.push_back(state.border);
    MachineState pushed = state;
    pushed.byte_at(state.sp - 2u) = std::uint8_t(state.pc);
    pushed.byte_at(state.sp - 1u) = std::uint8_t(state.pc >> 8);
    return joined(file, Bytes(pushed.ram.begin(), pushed.ram.end()));
}

// What a .sna of `state` reads back as: the PC's bytes below SP in RAM, and
// IFF1 as IFF2.
MachineState as_sna_holds_it(MachineState state) {
    state.byte_at(state.sp - 2u) = std::uint8_t(state.pc);
    state.byte_at(state.sp - 1u) = std::uint8_t(state.pc >> 8);
    state.iff1 = state.iff2;
    return state;
}

std::vector<Bytes> joined_blocks(std::vector<Bytes> blocks, const std::vector<Bytes>& more) {
    blocks.insert(blocks.end(), more.begin(), more.end());
    return blocks;
}

Bytes szx_block(const std::string& id, const Bytes& body) {
    Bytes block(id.begin(), id.end());
    block.resize(4, 0);
    put_le(block, body.size(), 4);
    return joined(block, body);
}

Bytes szx_page(const MachineState& state, unsigned page, bool compressed) {
    const unsigned address = page == 5 ? 0x4000 : page == 2 ? 0x8000 : 0xC000;
    const std::uint8_t* data = state.ram.data() + (address - turbo::ram_start);
    Bytes body{std::uint8_t(compressed), 0, std::uint8_t(page)};
    if (!compressed) return szx_block("RAMP", joined(body, Bytes(data, data + 0x4000)));
    Bytes packed(compressBound(0x4000));
    uLongf size = packed.size();
    EXPECT_EQ(compress2(packed.data(), &size, data, 0x4000, 9), Z_OK);
    packed.resize(size);
    return szx_block("RAMP", joined(body, packed));
}

// The blocks of a .szx of `state`: a creator's block, the registers, the
// ULA's, the pages in another order than their addresses', and a keyboard
// block; a reader takes the three it needs and passes over the others.
std::vector<Bytes> szx_blocks(const MachineState& state, bool compressed) {
    Bytes creator(32, 0);
    std::copy_n("Havrelin tests", 14, creator.begin());
    put_le(creator, 1, 2), put_le(creator, 0, 2);
    Bytes registers;
    for (const unsigned pair : {state.main.af, state.main.bc, state.main.de, state.main.hl,
                                state.alternate.af, state.alternate.bc, state.alternate.de,
                                state.alternate.hl, state.ix, state.iy, state.sp, state.pc})
        put_le(registers, pair, 2);
    registers.insert(registers.end(), {state.i, state.r, state.iff1, state.iff2, state.im});
    put_le(registers, 1234, 4);                              // T-states into the frame
    registers.insert(registers.end(), {0, std::uint8_t(state.halted ? 2 : 0)});
    put_le(registers, 0, 2);                                 // MEMPTR
    std::vector<Bytes> blocks{szx_block("CRTR", creator), szx_block("Z80R", registers),
                              szx_block("SPCR", {state.border, 0, 0, 0, 0, 0, 0, 0}),
                              szx_page(state, 0, compressed), szx_page(state, 5, compressed),
                              szx_page(state, 2, compressed), szx_block("KEYB", {0, 0, 0, 0, 1})};
    if (state.ay) {
        Bytes ay{0, state.ay->selected};  // no flags: a Melodik's, not Fuller's or a 128's
        blocks.push_back(szx_block("AY", joined(ay, Bytes(state.ay->registers.begin(),
                                                          state.ay->registers.end()))));
    }
    return blocks;
}

Bytes szx_file(const std::vector<Bytes>& blocks, std::uint8_t machine = 1) {
    Bytes file{'Z', 'X', 'S', 'T', 1, 4, machine, 0};
    for (const Bytes& block : blocks) file = joined(file, block);
    return file;
}

Bytes szx(const MachineState& state, bool compressed) {
    return szx_file(szx_blocks(state, compressed));
}

// sample_state with IFF2 as IFF1, which every format reads back as it is.
MachineState whole_state(std::uint32_t seed) {
    MachineState state = sample_state(seed);
    state.iff2 = state.iff1;
    return state;
}

// `state` with an AY whose registers are all told apart.
MachineState with_ay(MachineState state) {
    turbo::AyState ay;
    for (std::size_t i = 0; i < ay.registers.size(); ++i) ay.registers[i] = std::uint8_t(0x30 + i);
    ay.selected = 14;
    state.ay = ay;
    return state;
}

// The message read_snapshot, or `read`, refuses `file` with; empty when it does not.
std::string refusal(const Bytes& file, const Reader& read) {
    try {
        read(file);
    } catch (const TapeError& error) {
        return error.what();
    }
    return "";
}

TEST(Snapshot, EachFormatAndVersionReadsToTheState) {
    const MachineState state = whole_state(1), ay = with_ay(state);
    const Bytes v3 = turbo::write_z80(state);
    const struct {
        const char* name;
        Bytes file;
        SnapshotFormat format;
        MachineState expected;
    } cases[] = {
        {".z80 version 1, compressed", z80_version1(state, true), SnapshotFormat::z80, state},
        {".z80 version 1, as it is", z80_version1(state, false), SnapshotFormat::z80, state},
        {".z80 version 2", z80_version2(state), SnapshotFormat::z80, state},
        {".z80 version 3, compressed", turbo::write_z80(state, true), SnapshotFormat::z80, state},
        {".z80 version 3, as it is", turbo::write_z80(state, false), SnapshotFormat::z80, state},
        {".z80 version 3, 55-byte header", z80_version3_55(state), SnapshotFormat::z80, state},
        {".z80 version 3, 48K with Interface 1", with(turbo::write_z80(state), 34, 1),
         SnapshotFormat::z80, state},
        {".z80 version 3, 48K with a disk interface", with(turbo::write_z80(state), 34, 3),
         SnapshotFormat::z80, state},
        {".sna", sna(state), SnapshotFormat::sna, as_sna_holds_it(state)},
        {".szx, compressed", szx(state, true), SnapshotFormat::szx, state},
        {".szx, as it is", szx(state, false), SnapshotFormat::szx, state},
        {".szx, NTSC 48K", szx_file(szx_blocks(state, true), 15), SnapshotFormat::szx, state},
        {".z80 version 2 with an AY", z80_version2(ay), SnapshotFormat::z80, ay},
        {".z80 version 3 with an AY", turbo::write_z80(ay), SnapshotFormat::z80, ay},
        {".szx with an AY", szx(ay, true), SnapshotFormat::szx, ay},
        // Writers fill these for a plain 48K: no Interface 1 to page in, and
        // the ROM's two halves left unset.
        {".z80 version 3, plain 48K, 0xFF for Interface 1's ROM", with(v3, 36, 0xFF),
         SnapshotFormat::z80, state},
        {".z80 version 3, ROM's halves unset", with(with(v3, 61, 0), 62, 0), SnapshotFormat::z80,
         state},
        {".szx with Interface 1 and a Multiface, neither paged in",
         szx_file(joined_blocks(szx_blocks(state, true),
                                {szx_block("IF1", joined({0x01, 0x00, 8}, Bytes(37))),
                                 szx_block("MFCE", {0, 0x02})})),
         SnapshotFormat::szx, state},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(turbo::detect_snapshot(c.file), c.format);
        const Snapshot read = turbo::read_snapshot(c.file);
        EXPECT_EQ(differences(read.state, c.expected), "");
        EXPECT_TRUE(read.warnings.empty()) << read.warnings.front();
    }
}

// A rule broken where the data is whole: read as the machine most likely
// stood, with one line that says so.
TEST(Snapshot, BrokenRulesOverWholeDataReadWithAWarning) {
    const MachineState state = whole_state(9);
    MachineState enabled = state, disabled = state, differing = state;
    enabled.iff1 = enabled.iff2 = true;
    disabled.iff1 = disabled.iff2 = false;
    differing.iff1 = true, differing.iff2 = false;
    MachineState only_iff2 = state;
    only_iff2.iff1 = false, only_iff2.iff2 = true;
    MachineState border_2 = as_sna_holds_it(state), border_1 = state;
    border_2.border = 2, border_1.border = 1;
    const Bytes szx_border_9 = szx_file([&] {
        std::vector<Bytes> blocks = szx_blocks(state, true);
        blocks[2] = szx_block("SPCR", {9, 0, 0, 0, 0, 0, 0, 0});
        return blocks;
    }());
    // Blocks left out of a .szx read as a newly made machine has them.
    const auto szx_without = [&](std::size_t index) {
        std::vector<Bytes> blocks = szx_blocks(state, true);
        blocks.erase(blocks.begin() + std::ptrdiff_t(index));
        return szx_file(blocks);
    };
    MachineState no_registers;
    no_registers.ram = state.ram, no_registers.border = state.border;
    no_registers.iff1 = no_registers.iff2 = true, no_registers.im = 1;
    MachineState black = state, no_page_2 = state;
    black.border = 0;
    std::fill_n(no_page_2.ram.begin() + 0x4000, 0x4000, 0);
    const struct {
        const char* name;
        Bytes file;
        MachineState expected;
        const char* warning;
    } cases[] = {
        {".z80, IFF1 without IFF2", turbo::write_z80(differing), enabled,
         "the .z80 snapshot's IFF1 and IFF2 differ; both are taken as IFF1's, interrupts enabled"},
        {".z80, IFF2 without IFF1", turbo::write_z80(only_iff2), disabled,
         "IFF1's, interrupts disabled"},
        {".szx, IFF1 without IFF2", szx(differing, true), enabled, "the .szx snapshot's IFF1 and IFF2"},
        {".sna, border byte 10", with(sna(state), 26, 10), border_2,
         "the .sna snapshot's border byte is 10; read as colour 2, its low three bits"},
        {".szx, border byte 9", szx_border_9, border_1, "read as colour 1"},
        {".szx without registers", szx_without(1), no_registers,
         "the .szx snapshot has no Z80R block; its registers are taken as 0"},
        {".szx without the border", szx_without(2), black, "no SPCR block; its border is taken as black"},
        {".szx without page 2", szx_without(5), no_page_2, "lacks RAM page 2; taken as zeros"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Snapshot read = turbo::read_snapshot(c.file);
        EXPECT_EQ(differences(read.state, c.expected), "");
        ASSERT_EQ(read.warnings.size(), 1u);
        EXPECT_NE(read.warnings[0].find(c.warning), std::string::npos) << read.warnings[0];
    }
}

// Zeros at a snapshot's start chain into TAP blocks of no bytes whose XOR
// holds: such a file is a snapshot, not a tape.
TEST(Snapshot, ZerosAtTheStartDoNotMakeATape) {
    MachineState state = whole_state(10);
    state.main = {}, state.sp = 0xC000;  // A, F, C, B, L, H and the PC of version 3: ten zeros
    MachineState sna_state = state;
    sna_state.i = 0, sna_state.alternate.hl = 0x3100;  // I and L' 0, then H' and E' a block's length
    for (const Bytes& file : {turbo::write_z80(state), turbo::write_z80(state, false), sna(sna_state)}) {
        EXPECT_THROW(detect_format(file), TapeError);
        EXPECT_TRUE(turbo::detect_snapshot(file));
    }
}

TEST(Snapshot, CutJunkAndOtherMachinesAreRefusedInOneLine) {
    const MachineState state = whole_state(2);
    const Bytes v3 = turbo::write_z80(state);
    const Bytes v3_plain = turbo::write_z80(state, false);
    const Bytes v1 = z80_version1(state, true);
    const Bytes snapshot_sna = sna(state);
    const std::vector<Bytes> blocks = szx_blocks(state, true);
    const Bytes whole_szx = szx_file(blocks);
    const auto szx_with = [&blocks](std::size_t index, const Bytes& block) {
        std::vector<Bytes> changed = blocks;
        changed.insert(changed.begin() + std::ptrdiff_t(index), block);
        return szx_file(changed);
    };
    MachineState not_at_halt = state;
    not_at_halt.halted = true;
    not_at_halt.byte_at(state.pc) = not_at_halt.byte_at(state.pc - 1u) = 0;
    std::vector<Bytes> halted_blocks = szx_blocks(not_at_halt, true);
    Bytes tap_header{19,  0,   0x00, 3,   'p', 'r', 'o', 'g',  'r', 'a',
                     'm', ' ', ' ',  ' ', 0,   0x40, 0, 0x40, 0,   0x80};
    tap_header.push_back(xor_sum(ByteView(tap_header).subspan(2)));
    const struct {
        const char* name;
        Bytes file;
        const char* message;
        Reader read;
    } cases[] = {
        {".z80 of a 128", with(v3, 34, 4), "the .z80 snapshot is of a Spectrum 128;", any},
        {".z80 version 2 of a 128", with(z80_version2(state), 34, 3), "of a Spectrum 128;", any},
        {".z80 of a +3", with(v3, 34, 7), "of a Spectrum +3;", any},
        {".z80 of a +2A", with(with(v3, 34, 7), 37, 0x80), "of a Spectrum +2A;", any},
        {".z80 of a Pentagon", with(v3, 34, 9), "of a Pentagon 128;", any},
        {".z80 of a TC2048", with(v3, 34, 14), "of a Timex TC2048;", any},
        {".z80 of a 16K", with(v3, 37, 0x80), "of a 16K Spectrum;", any},
        {".z80 of a machine no version has", with(v3, 34, 99),
         "the .z80 snapshot is of an unknown machine (hardware mode 99);", any},
        {".z80 with Interface 1 paged in", with(with(v3, 34, 1), 36, 0xFF), "Interface 1's ROM", any},
        {".z80 with a disk interface paged in", with(with(v3, 34, 3), 59, 0xFF), "disk interface", any},
        {".z80 with RAM over the ROM's upper half", with(v3, 62, 0),
         "has RAM over the ROM at 8192 to 16383, which a 48K cannot put back", any},
        {".z80 with interrupt mode 3", with(v3, 29, 3), "interrupt mode 3", turbo::read_z80},
        {".z80 cut in its header", cut(v3, 50), "cut short in its header", turbo::read_z80},
        {".z80 cut in a page", cut(v3, v3.size() - 100), "cut short in memory page 5", any},
        {".z80 without page 5", cut(v3_plain, z80_v3_header + 2 * z80_page), "lacks memory page 5",
         any},
        {".z80 with a 128's page", with(v3_plain, z80_v3_header + 2, 3), "memory page 3,", any},
        {".z80 with page 8 twice", with(v3_plain, z80_v3_header + z80_page + 2, 8), "page 8 twice",
         any},
        {".z80 with stray bytes", joined(v3, {1, 2}), "ends in 2 bytes", any},
        {".z80 with a page short of 16K", joined(cut(v3, z80_v3_header), {4, 0, 8, 0xED, 0xED, 5, 0}),
         "page 8 that is not 16K", any},
        {".z80 version 1 cut", cut(v1, v1.size() - 1000), "(version 1)", turbo::read_z80},
        {".sna of a 128", Bytes(131103), "the .sna snapshot is of a Spectrum 128;", any},
        {".sna cut", cut(snapshot_sna, 49178), "is 49178 bytes, not 49179", turbo::read_sna},
        {".sna with its stack in the ROM", with(with(snapshot_sna, 23, 0xFF), 24, 0x3F), "0x3FFF", any},
        {".sna with interrupt mode 3", with(snapshot_sna, 25, 3), "interrupt mode 3", turbo::read_sna},
        {".szx of a 128", szx_file(blocks, 2), "the .szx snapshot is of a Spectrum 128;", any},
        {".szx of a Pentagon", szx_file(blocks, 7), "of a Pentagon 128;", any},
        {".szx of a 16K", szx_file(blocks, 0), "of a 16K Spectrum;", any},
        {".szx of a machine no version has", szx_file(blocks, 99),
         "the .szx snapshot is of an unknown machine (ID 99);", any},
        {".szx of version 2", with(szx_file(blocks), 4, 2), "version 2.4", any},
        {".szx cut in its last block", cut(whole_szx, whole_szx.size() - 3), "in its KEYB block", any},
        {".szx cut in a page", cut(whole_szx, whole_szx.size() - 20), "in its RAMP block", any},
        {".szx with a 128's page", szx_with(3, szx_block("RAMP", {0, 0, 7})), "RAM page 7,", any},
        {".szx with junk for a page", szx_with(3, szx_block("RAMP", {1, 0, 0, 'j', 'u', 'n', 'k'})),
         "compressed RAM page 0", any},
        {".szx with Interface 1's ROM paged in", szx_with(3, szx_block("IF1", {0x05, 0x00, 8})),
         "has Interface 1's ROM paged in, which a 48K cannot put back", any},
        {".szx with the Multiface's ROM paged in", szx_with(3, szx_block("MFCE", {0, 0x01})),
         "Multiface's ROM paged in", any},
        {".szx with the +D's ROM paged in", szx_with(3, szx_block("PLSD", {0x01, 0, 0, 0, 2})),
         "+D's ROM paged in", any},
        {".szx with the Beta 128's ROM paged in", szx_with(3, szx_block("B128", {0x05, 0, 0, 0})),
         "Beta 128's ROM paged in", any},
        {".szx with the Opus's ROM paged in", szx_with(3, szx_block("OPUS", {0x01, 0, 0, 0})),
         "Opus Discovery's ROM paged in", any},
        {".szx with an Interface 2 cartridge", szx_with(3, szx_block("IF2R", {0, 0x40, 0, 0})),
         "an Interface 2 cartridge in place of the ROM", any},
        {".szx with a custom ROM", szx_with(3, szx_block("ROM", {0, 0, 0, 0x40, 0, 0})),
         "a custom ROM in place of the Spectrum's", any},
        {".szx with a +D block cut short", szx_with(3, szx_block("PLSD", {0x01})),
         "has its PLSD block only 1 bytes long", any},
        {".szx with an AY block cut short", szx_with(3, szx_block("AY", Bytes(17))),
         "has an AY block of 17 bytes", any},
        {".szx halted off its HALT", szx_file(halted_blocks), "no HALT at its PC", any},
        {"nothing", {}, "not a snapshot (.z80, .sna or .szx)", any},
        {"noise", pseudo_random(5000, 7), "not a snapshot (.z80, .sna or .szx)", any},
        {"a TZX", joined({'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20}, Bytes(100)),
         "not a snapshot (.z80, .sna or .szx)", any},
        {"a TAP", tap_header, "not a snapshot (.z80, .sna or .szx)", any},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = refusal(c.file, c.read);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        EXPECT_EQ(message.find(" a an "), std::string::npos) << message;
    }
}

// A .z80 version 1 cut short or a .sna of the wrong size has nothing else to
// tell it by, so it is not taken for a snapshot at all.
TEST(Snapshot, FilesWithoutASignatureAreNotDetectedWhenCut) {
    const MachineState state = whole_state(3);
    const Bytes v1 = z80_version1(state, true), plain = z80_version1(state, false);
    EXPECT_FALSE(turbo::detect_snapshot(cut(v1, v1.size() - 1)));
    EXPECT_FALSE(turbo::detect_snapshot(cut(plain, plain.size() - 1)));
    EXPECT_FALSE(turbo::detect_snapshot(cut(sna(state), 49178)));
    // A version 1 without its end marker, as a few writers left it, is read.
    EXPECT_EQ(differences(turbo::read_snapshot(cut(v1, v1.size() - 4)).state, state), "");
}

// The PC of a halted .szx is its HALT's address, where it points past it too.
TEST(Snapshot, HaltedSzxPointsAtItsHalt) {
    MachineState halted = whole_state(4);
    halted.halted = true;
    halted.byte_at(halted.pc) = 0x76;
    halted.byte_at(halted.pc + 1u) = 0x00;
    EXPECT_EQ(differences(turbo::read_szx(szx(halted, true)).state, halted), "");
    MachineState past = halted;
    ++past.pc;
    EXPECT_EQ(differences(turbo::read_szx(szx(past, true)).state, halted), "");
}

TEST(Snapshot, WrittenZ80ReadsBackAsTheState) {
    for (const std::uint32_t seed : {5u, 6u}) {
        MachineState state = seed == 5 ? whole_state(seed) : with_ay(whole_state(seed));
        state.r |= 0x80;
        state.halted = seed == 6;
        const Bytes compressed = turbo::write_z80(state, true), plain = turbo::write_z80(state, false);
        EXPECT_LT(compressed.size(), plain.size());
        MachineState expected = state;
        expected.halted = false;  // a .z80 has no place for it
        EXPECT_EQ(differences(turbo::read_z80(compressed).state, expected), "");
        EXPECT_EQ(differences(turbo::read_z80(plain).state, expected), "");
    }
}

TEST(Snapshot, RunLengthCodeKeepsEdBytesApartFromRuns) {
    const struct {
        Bytes in, out;
    } cases[] = {
        {Bytes(5, 0x41), {0xED, 0xED, 5, 0x41}},
        {Bytes(4, 0x41), Bytes(4, 0x41)},
        {{0xED, 0xED}, {0xED, 0xED, 2, 0xED}},
        {{0xED, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41}, {0xED, 0x41, 0xED, 0xED, 5, 0x41}},
        {Bytes(300, 0), {0xED, 0xED, 255, 0, 0xED, 0xED, 45, 0}},
        {{0x41, 0xED}, {0x41, 0xED}},
    };
    for (const auto& c : cases) EXPECT_EQ(turbo::z80_rle(c.in), c.out);
}

// tzxplay --turbo takes a snapshot for one, even where its bytes start as a
// TAP's might, says in one line what it read over a broken rule, and refuses
// a 128K snapshot, or a file named as a snapshot that is none, saying why.
class SnapshotThroughTzxplay : public ScratchTest {};

TEST_F(SnapshotThroughTzxplay, IsToldFromATapeAndRefusedSayingWhy) {
    MachineState zeros = whole_state(11);
    zeros.main = {}, zeros.sp = 0xC000, zeros.pc = 0x9000, zeros.halted = false;
    MachineState differing = zeros;
    differing.main.af = 0x1234, differing.iff1 = true, differing.iff2 = false;
    Bytes spectrum_128(131103, 0);  // a block whose checksum fails, then zeros
    const std::uint8_t bad_block[] = {3, 0, 1, 2, 4};
    std::copy(std::begin(bad_block), std::end(bad_block), spectrum_128.begin());
    const struct {
        const char* name;
        Bytes file;
        int exit_code;
        std::string err;
    } cases[] = {
        {"zeros.z80", turbo::write_z80(zeros), 0, ""},
        {"iffs.z80", turbo::write_z80(differing), 0,
         "tzxplay: iffs.z80: warning: the .z80 snapshot's IFF1 and IFF2 differ; both are taken as "
         "IFF1's, interrupts enabled\n"},
        {"text.z80", {'l', 'd', ' ', 'a', ',', 'b', '\n'}, 1,
         "tzxplay: text.z80: the .z80 snapshot is cut short in its header\n"},
        {"game.sna", spectrum_128, 1,
         "tzxplay: game.sna: the .sna snapshot is of a Spectrum 128; only 48K snapshots are taken\n"},
        {"CUT.SNA", cut(sna(zeros), 49178), 1,
         "tzxplay: CUT.SNA: the .sna snapshot is 49178 bytes, not 49179\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file_atomically(folder / c.name, c.file);
        const ToolResult listed = run_tool(TZXPLAY_PATH, {"--turbo", "--list", c.name}, folder);
        EXPECT_EQ(listed.exit_code, c.exit_code);
        EXPECT_EQ(listed.err, c.err);
        EXPECT_EQ(listed.out.find("turbo loader") != std::string::npos, c.exit_code == 0) << listed.out;
    }
}

// Fuse's snapconv reads our .z80 (with an AY) and writes it again as .szx,
// .sna and .z80, compressed and not: ours read each of them as the state.
class SnapshotWithSnapconv : public ScratchTest {};

TEST_F(SnapshotWithSnapconv, ReadsWhatItWritesFromOurZ80) {
    if (!peers_run_here) GTEST_SKIP() << why_no_peer("snapconv");
    const auto snapconv = on_search_path("snapconv");
    ASSERT_TRUE(snapconv) << "snapconv (fuse-emulator-utils) is needed";
    MachineState state = with_ay(sample_state(8));
    state.iff1 = state.iff2 = true;  // .sna keeps IFF2 only
    const auto ours = folder / "ours.z80";
    write_file_atomically(ours, turbo::write_z80(state));
    for (const char* option : {"-c", "-n"})
        for (const char* name : {"theirs.szx", "theirs.sna", "theirs.z80"}) {
            SCOPED_TRACE(std::string(name) + " " + option);
            const auto theirs = folder / name;
            const ToolResult result =
                run_tool(*snapconv, {option, ours.string(), theirs.string()}, folder);
            ASSERT_EQ(result.exit_code, 0) << result.err;
            MachineState expected = state;
            if (theirs.extension() == ".sna") {
                expected = as_sna_holds_it(state);
                expected.ay.reset();  // nor has it a place for an AY
            }
            EXPECT_EQ(differences(turbo::read_snapshot_file(theirs).state, expected), "");
        }
}

}  // namespace
}  // namespace tape::testing
