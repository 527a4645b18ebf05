// Tape images of every kind the engine reads, told apart by their content,
// not their names, and each read into the one model: TZX blocks.
#pragma once

#include "tzx.h"

#include <filesystem>

namespace tape {

// TZX by its signature, PZX by its "PZXT" header block, CSW by its
// "Compressed Square Wave" signature, and TAP, which has none, by a chain of
// length-prefixed blocks that covers the file (or whose last block is cut
// short after whole blocks whose checksums hold), where only a block with
// its flag and checksum bytes counts. Throws TapeError "the tape
// is empty: ..." for a file of no bytes, and "not a tape image (TZX, TAP,
// PZX or CSW)" for anything else.
Format detect_format(ByteView file);

// A TAP image: every block a 0x10 block with a pause of 1000 ms, as a TAP
// block plays. A last block cut short is left out with a warning; a block of
// no bytes is read with one.
Tape parse_tap(ByteView file);

// A PZX image (version 1), played pulse-exact: PULS as pure tones and pulse
// sequences, DATA as 0x10 (after the ROM's pilot and sync, with no tail), as
// pure data (bits of two equal pulses) or as generalised data, PAUS as a
// pause or a pulse, BRWS as a text description, STOP as a stop block, the
// texts of PZXT (its title and facts) as archive info, and
// a set signal level wherever a block's starting level is not the one the
// blocks before it leave. Where TZX cannot hold a pulse exactly, the nearest
// is taken with a warning naming the place. Unknown tags are skipped with a
// warning; a last block cut short is left out with one; a major version
// other than 1 is refused.
Tape parse_pzx(ByteView file);

// A CSW image (1.01 or 2.x, RLE or Z-RLE): one CSW recording block holding
// its pulse data unchanged, after a set signal level when its first pulse is
// low. Its data is read through once, here, and the block keeps what it
// holds. A pulse count that disagrees with the data is read with a warning;
// a recording of no pulses is refused as an empty tape.
Tape parse_csw(ByteView file);

// The sample rate of a tape whose sound is all CSW recordings of one rate
// (a CSW image, or a chunk cut from one), at which its edges fall on
// samples; else nothing.
std::optional<unsigned> csw_sample_rate(const Tape& tape);

// Any of the four, by detect_format.
Tape parse_tape(ByteView file);

// Reads and parses a file of any of the four kinds; I/O failures are
// TapeErrors too. Every message starts with the path.
Tape read_tape_file(const std::filesystem::path& path);

}  // namespace tape
