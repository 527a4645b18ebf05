// libFuzzer target for the readers of all four formats, the chunking and the
// TAP conversion: whatever the input, no crash; a TZX that reads is written
// back as it was; and any tape that reads is cut losslessly into chunks that
// each make sound and read back into their own bytes.
#include "split.h"
#include "tap.h"
#include "tape_image.h"
#include "tzx.h"

#include <cstdlib>

namespace {

void expect(bool holds) {
    if (!holds) std::abort();
}

void check_chunks(const tape::Tape& tape) {
    const auto chunks = tape::split_into_chunks(tape);
    tape::Bytes joined = tape::tzx_image(tape::Tape{tape.major, tape.minor, {}});
    std::size_t next = 0;
    for (const tape::Chunk& chunk : chunks) {
        expect(chunk.first == next && chunk.end > chunk.first);
        next = chunk.end;
        const tape::Tape part = tape::chunk_tape(tape, chunk);
        bool sound = false;
        for (const tape::Block& block : part.blocks) {
            sound = sound || tape::makes_sound(block.id);
            joined.insert(joined.end(), block.bytes.begin(), block.bytes.end());
        }
        joined.insert(joined.end(), part.tail.begin(), part.tail.end());
        expect(sound);
        const tape::Bytes image = tape::tzx_image(part);
        expect(tape::tzx_image(tape::parse_tzx(image)) == image);
    }
    if (!chunks.empty()) {
        expect(next == tape.blocks.size());
        expect(joined == tape::tzx_image(tape));
    }
    expect(tape::chunk_file_names(tape, chunks).size() == chunks.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const tape::ByteView input(data, size);
    tape::Tape tape;
    try {
        tape = tape::parse_tape(input);
    } catch (const tape::TapeError&) {
        return 0;
    }
    if (tape.format == tape::Format::tzx)
        expect(tape::tzx_image(tape) == tape::Bytes(input.begin(), input.end()));
    // What the other readers make must read back as TZX into the same blocks.
    expect(tape::tzx_image(tape::parse_tzx(tape::tzx_image(tape))) == tape::tzx_image(tape));
    for (const tape::Block& block : tape.blocks) tape::select_offsets(block);
    check_chunks(tape);
    const tape::TapConversion tap = tape::tap_image(tape);
    if (tape.format == tape::Format::tap && tape.warnings.empty() && tap.warnings.empty())
        expect(tap.image == tape::Bytes(input.begin(), input.end()));
    return 0;
}
