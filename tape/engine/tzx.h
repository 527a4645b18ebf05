// Reading and writing TZX tape images, block by block, keeping every block's
// exact bytes so that a tape can be cut and written back losslessly.
#pragma once

#include "bytes.h"
#include "files.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tape {

// What a CSW recording's data holds: its pulses and their samples.
struct CswRecording {
    std::uint64_t pulses = 0;
    std::uint64_t samples = 0;
};

struct Block {
    std::uint8_t id = 0;
    std::size_t offset = 0;  // file offset of the ID byte
    Bytes bytes;             // the block as stored: the ID byte, then its body
    // A CSW recording block (0x18) whose data the reader has read to its end:
    // what it holds, so that timing the tape does not read it again.
    std::shared_ptr<const CswRecording> recording;
    // Blocks made here rather than read (the turbo loader's) say what they
    // are and whose program they carry, for the listing and the counter;
    // both are empty for blocks read from a tape.
    std::string made_kind;
    std::string made_name;

    ByteView body() const { return ByteView(bytes).subspan(1); }
};

// The kinds of tape image the engine reads. Every one is read into the same
// model, TZX blocks, so that what works on a tape needs no format of its own.
enum class Format { tzx, tap, pzx, csw };

// "TZX", "TAP", "PZX", "CSW".
std::string format_name(Format format);

struct Tape {
    std::uint8_t major = 1;
    std::uint8_t minor = 20;
    std::vector<Block> blocks;
    // The bytes after the last whole block (padding, or a last block cut
    // short), kept as stored so that the image is written back unchanged.
    Bytes tail;
    // What the reader found odd but could read, one line each, starting with
    // the place it concerns as block_place gives it.
    std::vector<std::string> warnings;
    // The kind of image the blocks were read from; a block's offset is its
    // place in that image.
    Format format = Format::tzx;
};

// Block IDs of TZX 1.20.
namespace id {
inline constexpr std::uint8_t standard_data = 0x10, turbo_data = 0x11, pure_tone = 0x12,
    pulse_sequence = 0x13, pure_data = 0x14, direct_recording = 0x15, c64_rom = 0x16,
    c64_turbo = 0x17, csw_recording = 0x18, generalised_data = 0x19, pause = 0x20,
    group_start = 0x21, group_end = 0x22, jump = 0x23, loop_start = 0x24, loop_end = 0x25,
    call_sequence = 0x26, return_from_sequence = 0x27, select = 0x28, stop_if_48k = 0x2A,
    set_signal_level = 0x2B, text_description = 0x30, message = 0x31, archive_info = 0x32,
    hardware_type = 0x33, emulation_info = 0x34, custom_info = 0x35, snapshot = 0x40,
    glue = 0x5A;
}

// "turbo speed data" for 0x11, "unknown block" for an ID the format does not list.
std::string block_kind(std::uint8_t id);
// The same for a block, or what a block made here says it is.
std::string block_kind(const Block& block);

// "block 3 (ID 0x11, turbo speed data) at offset 0x1A2: ", the start of every
// message about one block; `index` counts from 0.
std::string block_place(std::size_t index, std::uint8_t id, std::size_t offset);

// True for the blocks that put a signal on the tape (0x10 to 0x15, 0x18, 0x19).
bool makes_sound(std::uint8_t id);

// The data bytes of a block that carries whole bytes (0x10, 0x11, 0x14), as
// stored; nullopt for every other block.
std::optional<ByteView> data_bytes(const Block& block);

// Parses a whole TZX image; never reads outside `file`. Real tapes break the
// format's rules in ways that leave their data intact; those are read, each
// with a line in the tape's warnings:
// - a select (0x28) or archive info (0x32) whose length field disagrees with
//   its entries, or a 0x2A or 0x2B whose length field disagrees with its fixed
//   size, has two candidate ends: its entries' (or fixed size's) end is taken
//   when the rest of the file reads from there, else its length field's; a
//   reading in whole blocks (up to padding) beats one that ends in stray bytes
//   or a block cut short. A length field of 0 in 0x28 or 0x32 is an empty block.
// - bytes after the last whole block that are all 0x00 or all 0x1A, fewer than
//   5, or a block of a known ID cut short become the tape's tail;
// - unknown blocks, used bits above 8, signal levels above 1 and CSW pulse
//   counts that disagree with the data are named.
// Throws TapeError, naming the block number (1-based), its ID and file offset,
// for what cannot be read: an unknown block running past the end, lengths that
// cannot be right, or a major version other than 1.
Tape parse_tzx(ByteView file);

// Reads and parses a tape image of any kind the engine knows (see
// read_tape_file in tape_image.h); kept for the callers that read "TZX" files.
Tape read_tzx_file(const std::filesystem::path& path);

// The TZX image of `tape`: a header with its version, each block's bytes, and
// the tail.
Bytes tzx_image(const Tape& tape);

// The block offsets of a select block's entries, relative to it; only the
// entries that lie inside its body, which may hold fewer than its count when
// it was read to the end its length field gives.
std::vector<int> select_offsets(const Block& block);

}  // namespace tape
