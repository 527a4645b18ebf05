// The turbo loader's packing: what it packs comes back whole, it unpacks in
// place without overtaking its own stream, and what does not pack goes as it is.
#include "pack.h"
#include "tool_runner.h"
#include "turbo_program.h"

#include <gtest/gtest.h>

namespace tape::testing {
namespace {

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(TurboPack, BlocksComeBackWholeAndUnpackInPlace) {
    const std::string rom_text = file_text(SPECTRUM_ROM);
    const Bytes rom(rom_text.begin(), rom_text.end());
    const std::string words = "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG. PRESS ANY KEY TO START. ";
    Bytes text;
    while (text.size() < 3000) text.insert(text.end(), words.begin(), words.end());
    const struct {
        const char* what;
        Bytes block;
        bool packs;
    } cases[] = {
        {"zeros", Bytes(6000, 0), true},
        {"machine code and its font", rom, true},
        {"text", text, true},
        // The packed start runs ahead of the stream, which the random end
        // then slows: that end goes as it is, after the stream.
        {"zeros, then random bytes", joined({Bytes(4000, 0), pseudo_random(3000, 7)}), true},
        {"random bytes, then zeros", joined({pseudo_random(3000, 7), Bytes(4000, 0)}), true},
        {"random bytes", pseudo_random(5000, 11), false},
        {"one byte", Bytes{42}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const turbo::PackedBlock packed = turbo::pack(c.block);
        ASSERT_LE(packed.tail, c.block.size());
        const std::size_t length = c.block.size() - packed.tail;
        if (!c.packs) {
            EXPECT_TRUE(packed.stream.empty());
            EXPECT_EQ(packed.tail, c.block.size());
            continue;
        }
        EXPECT_LT(packed.sent_size(), c.block.size());
        const Bytes unpacked = turbo::unpack(packed.stream, length);
        EXPECT_TRUE(std::equal(unpacked.begin(), unpacked.end(), c.block.begin()));
        EXPECT_EQ(unpacked.size(), length);
        // The stream ends where the tail begins; the unpacking starts far
        // enough below it.
        EXPECT_GE(length - packed.stream.size(), turbo::in_place_gap(packed.stream, length));
    }
}

TEST(TurboPack, RefusesABrokenStream) {
    const Bytes block = joined({Bytes(100, 1), Bytes(100, 2)});
    const turbo::PackedBlock packed = turbo::pack(block);
    ASSERT_FALSE(packed.stream.empty());
    const std::size_t length = block.size() - packed.tail;
    const Bytes cut(packed.stream.begin(), packed.stream.end() - 1);
    EXPECT_THROW(turbo::unpack(cut, length), TapeError);
    EXPECT_THROW(turbo::unpack(packed.stream, length + 1), TapeError);
    // A match as the first element copies from before the block.
    EXPECT_THROW(turbo::unpack(Bytes{0x80, 0x00, 0x00}, 10), TapeError);
}

}  // namespace
}  // namespace tape::testing
