// Packing for the turbo loader: an LZ77 code of our own, short to send and
// simple for the Z80 to unpack in place, in the memory the block loads into.
//
// The stream is bits and whole bytes interleaved in the order the unpacker
// reads them: a bit is taken from the latest bit byte, most significant
// first, and a new bit byte is read when the last one is used up. Numbers
// of 1 and more are Elias gamma codes, interlaced: for each binary digit
// after the leading 1, a 1 and the digit; then a 0.
//
//   element   = flag bit, after a match and at the start: 0 literals, 1 match;
//               after literals a match always follows
//   literals  = gamma(count), then the count bytes
//   match     = gamma(length - 1), gamma(high + 1), then the low byte, where
//               offset - 1 = high * 256 + low: copies length bytes from
//               offset bytes back in the output
//
// The stream ends when its output is as long as the unpacker was told.
#pragma once

#include "bytes.h"

#include <cstddef>
#include <cstdint>

namespace tape::turbo {

// A block packed for unpacking in place: the stream, then the block's last
// bytes as they are. The loader loads the two together so that they end
// where the block ends, then unpacks the stream to where the block begins;
// the block's last `tail` bytes are already in their place.
struct PackedBlock {
    Bytes stream;
    std::size_t tail = 0;
    // The bytes the loader loads: the stream, then the tail.
    std::size_t sent_size() const { return stream.size() + tail; }
};

// The block packed so that unpacking it in place never writes over stream
// bytes not yet read. A block that does not pack smaller comes back as its
// whole self in the tail, with an empty stream.
PackedBlock pack(ByteView block);

// The `length` bytes `stream` unpacks to. Throws TapeError on a stream that
// ends early or copies from before the output's start.
Bytes unpack(ByteView stream, std::size_t length);

// The most T-states the turbo loader's unpacker takes to unpack `stream`,
// loaded at `stream_at`, to `length` bytes at `output_at` (bytes after the
// stream, such as a packed block's tail, are never read): its own time,
// and the most the ULA can delay it where it reads or writes contended
// memory, which is no more than its windows of fetching the screen leave
// room for. Throws TapeError as unpack does.
std::uint64_t unpack_tstates(ByteView stream, std::size_t length, unsigned stream_at,
                             unsigned output_at);

// How far the unpacking of `stream` to `length` bytes must start below the
// stream (in bytes, at least) so that no byte is written before it is read.
std::size_t in_place_gap(ByteView stream, std::size_t length);

}  // namespace tape::turbo
