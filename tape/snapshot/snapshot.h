// 48K Spectrum snapshots read to a machine state, told apart by their
// content: .z80 (versions 1 to 3, compressed or not), .sna and .szx. Other
// machines (16K, 128K, +3, Pentagon, Timex, ...) are refused in one line;
// and a .z80 written, so that a state can be kept in a file.
#pragma once

#include "bytes.h"
#include "machine_state.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tape::turbo {

enum class SnapshotFormat { z80, sna, szx };

// ".z80", ".sna", ".szx".
std::string snapshot_format_name(SnapshotFormat format);

// A snapshot read: the machine, and a line for each rule the file broke
// where its data was still whole (IFF1 and IFF2 that differ, a border byte
// above 7), read as the machine most likely stood.
struct Snapshot {
    MachineState state;
    std::vector<std::string> warnings;
};

// The snapshot format of `file` by its content, nullopt for anything else:
// .szx by its "ZXST" signature; .z80 version 2 or 3 by a header with PC 0 and
// an extra header of 23, 54 or 55 bytes; .z80 version 1 by a header whose
// memory, compressed or not, fills the rest of the file; .sna by its size
// (48K, or either 128K size). A file cut short or of another machine may
// pass, for its reader to refuse saying why. Tape images carry a signature or
// a chain of blocks that none of these has, so a caller that tells tapes
// from snapshots asks for a tape first.
std::optional<SnapshotFormat> detect_snapshot(ByteView file);

// The snapshot format a file's name ends in (".z80", ".SNA", ...), nullopt
// for any other: what a file that no format's content matches was meant to
// be, so that its refusal can say what is wrong with it.
std::optional<SnapshotFormat> snapshot_format_named(const std::filesystem::path& path);

// The readers: each throws TapeError, in one line, for a file cut short or
// malformed, or of a machine other than the 48K Spectrum (a 48K with its
// Interface 1, disk or Multiface ROM paged in, a custom ROM, a cartridge or
// RAM over its ROM, included). IFF1 and IFF2 that differ are both read as IFF1, with a warning:
// the state loader puts back one, and IFF1 is the one that takes interrupts.
// An AY's registers are read where the file says there is an AY.
//
// .z80: the memory pages 8, 4 and 5 of versions 2 and 3; no place for halted.
Snapshot read_z80(ByteView file);
// .sna: the PC is popped from the stack as the snapshot's loader pops it: pc
// and sp are the machine's after that pop, and the RAM stays as in the file,
// the PC's two bytes below sp included. IFF1 is IFF2, the only one stored. A
// border byte above 7 is read as its low three bits, as the ULA takes it.
Snapshot read_sna(ByteView file);
// .szx: its Z80R, SPCR, RAMP (RAM pages 5, 2 and 0, compressed or not) and AY
// blocks; the blocks of an interface refuse the file where its ROM is paged
// in, and others are passed over. Where Z80R, SPCR or a page is missing, it
// is read as Fuse reads it, with a warning: registers 0 with interrupts
// enabled in mode 1, a black border, a page of zeros.
Snapshot read_szx(ByteView file);
// The reader of `format`.
Snapshot read_snapshot(ByteView file, SnapshotFormat format);
// By detect_snapshot; TapeError "not a snapshot (.z80, .sna or .szx)" for
// anything else.
Snapshot read_snapshot(ByteView file);
// Reads a file of any of the three; every message starts with the path.
Snapshot read_snapshot_file(const std::filesystem::path& path);

// A .z80 version 3 of a 48K Spectrum (with its AY, where it has one) that
// read_z80 reads back as `state` (but halted, which the format cannot hold:
// a halted state comes back not halted, at its HALT, which behaves the same). Its pages compressed, each
// where that makes it shorter, or all stored as they are.
Bytes write_z80(const MachineState& state, bool compressed = true);

// The run-length code of .z80 memory: a run of five or more equal bytes, or
// of two or more 0xED, is ED ED count byte; the byte after a lone 0xED is
// never the start of a run. Version 1 ends its memory with 00 ED ED 00.
Bytes z80_rle(ByteView bytes);

}  // namespace tape::turbo
