// .sna snapshots: a 27-byte header of registers and the 48K of RAM, with the
// PC pushed on the machine's stack, where a RETN pops it once the snapshot
// is in. A 128K .sna is longer by its PC, its paging and five more pages.
#include "snapshot.h"
#include "snapshot_parts.h"

#include <algorithm>

namespace tape::turbo {
namespace {

constexpr std::size_t header_size = 27, size_48k = header_size + ram_size;
constexpr std::size_t sizes_128k[] = {131103, 147487};  // without or with a page twice

[[noreturn]] void fail(const std::string& why) { refuse(SnapshotFormat::sna, why); }

std::uint16_t word(ByteView file, std::size_t at) { return std::uint16_t(le16(file, at)); }

}  // namespace

bool is_sna(ByteView file) {
    return (file.size() == size_48k && file[25] <= 2) ||
           std::find(std::begin(sizes_128k), std::end(sizes_128k), file.size()) != std::end(sizes_128k);
}

Snapshot read_sna(ByteView file) {
    if (std::find(std::begin(sizes_128k), std::end(sizes_128k), file.size()) != std::end(sizes_128k))
        fail("is of a Spectrum 128; only 48K snapshots are taken");
    if (file.size() != size_48k)
        fail("is " + std::to_string(file.size()) + " bytes, not " + std::to_string(size_48k));
    Snapshot read;
    MachineState& state = read.state;
    state.i = file[0];
    state.alternate = {.af = word(file, 7), .bc = word(file, 5), .de = word(file, 3),
                       .hl = word(file, 1)};
    state.main = {.af = word(file, 21), .bc = word(file, 13), .de = word(file, 11),
                  .hl = word(file, 9)};
    state.iy = word(file, 15);
    state.ix = word(file, 17);
    state.iff2 = state.iff1 = file[19] & 0x04;
    state.r = file[20];
    state.im = interrupt_mode(SnapshotFormat::sna, file[25]);
    take_border(SnapshotFormat::sna, file[26], read);
    std::copy(file.begin() + header_size, file.end(), state.ram.begin());
    const unsigned sp = le16(file, 23);
    if (sp < ram_start || sp > 0xFFFE)
        fail("has its stack pointer at " + hex(sp, 4) + ", where the PC it holds is not all in RAM");
    state.pc = std::uint16_t(state.byte_at(sp) | state.byte_at(sp + 1) << 8);
    state.sp = std::uint16_t(sp + 2);
    return read;
}

}  // namespace tape::turbo
