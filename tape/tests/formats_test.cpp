// The TAP, PZX and CSW readers: telling the formats apart, each format's
// blocks read into TZX blocks that play the same signal, odd images read with
// a warning, refusals; and the tools on all four, against Debian's peers.
#include "block_error.h"
#include "csw.h"
#include "rules.h"
#include "tape_image.h"
#include "tape_signal.h"
#include "tzx_blocks.h"
#include "wav.h"
#include "tool_runner.h"
#include "format_images.h"
#include "tzx_builder.h"
#include "wav_reading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace tape::testing {
namespace {

namespace fs = std::filesystem;

// 19 bytes with flag and checksum, and code below is 5. The expected messages rest on these
// lengths: in a TAP the second block starts at 2 + 19 = 0x15 and takes 2 + 5 = 7 bytes.
const Bytes header = rom_header(0, "hello", 3);
const Bytes code = data_with_checksum(0xFF, {0x3E, 0x02, 0xC9});

// ---- signals ---------------------------------------------------------------

// A signal as stretches of one level, zero lengths dropped and stretches of
// one level joined: what a listener hears, however it was told.
using Signal = std::vector<std::pair<std::uint64_t, bool>>;

// A zero length is dropped before the levels are compared, so 500 low, 0 high, 300 low ends as one
// stretch of 800 low. Built up from an empty signal, the result has alternating levels and no zero
// lengths, which pzx_of_signal() counts on to write one pulse a stretch.
void add(Signal& signal, std::uint64_t duration, bool high) {
    if (duration == 0) return;
    if (!signal.empty() && signal.back().second == high)
        signal.back().first += duration;
    else
        signal.emplace_back(duration, high);
}

// The edges of our WAV's samples at `rate` up to the tape's last edge, the
// ending after it left out.
std::vector<long long> signal_edges(const Bytes& samples, unsigned rate) {
    // The + 1 keeps the first sample of the ending: an edge shows only between two samples, so
    // without it the tape's last edge would be lost.
    return edges(Bytes(samples.begin(), samples.end() - static_cast<long>(ending_samples(rate)) + 1));
}

Signal played(const Tape& tape) {
    Signal signal;
    play_signal(tape, [&](std::uint64_t duration, bool high) { add(signal, duration, high); });
    return signal;
}

// The PZX format's own reading of pulses, told level by level: each pulse
// is followed by an edge, each block says the level it starts at.
struct PzxSignal {
    // The expected signal is worked out straight from the values given to puls(), data_block() and
    // paus(), without the reader under test. Calls are chained in the order of the blocks, and
    // signal collects what they add.
    Signal signal;
    bool level = false;
    // A pulse of 0 adds no time but still turns the level. That is how a leading 0 starts the
    // pulses high, and how a 0 between two pulses joins them into one stretch.
    void pulse(std::uint64_t duration) {
        add(signal, duration, level);
        level = !level;
    }
    PzxSignal& puls(const std::vector<std::pair<unsigned, std::uint32_t>>& entries) {
        level = false;
        for (const auto& [count, duration] : entries)
            for (unsigned k = 0; k < count; ++k) pulse(duration);
        return *this;
    }
    PzxSignal& data(std::uint32_t bits, bool high, unsigned tail, const std::vector<unsigned>& s0,
                    const std::vector<unsigned>& s1, const Bytes& bytes) {
        level = high;
        // Bits are taken from the top of each byte down, and the last byte may be used in part: 11
        // bits of A5 E0 are 10100101 and then 111. The level runs on from bit to bit, so a symbol
        // with an odd number of pulses turns the level its successor starts at.
        for (std::uint32_t bit = 0; bit < bits; ++bit)
            for (unsigned p : (bytes[bit / 8] >> (7 - bit % 8) & 1) ? s1 : s0) pulse(p);
        if (tail) pulse(tail);
        return *this;
    }
    PzxSignal& pause(std::uint32_t duration, bool high) {
        level = high;
        pulse(duration);
        return *this;
    }
};

// ---- detection -------------------------------------------------------------

struct Detected {
    const char* name;
    Bytes image;
    std::optional<Format> format;  // nothing: refused as no tape image
};

TEST(Formats, AreToldApartByContent) {
    Bytes cut_after_sound = tap({header, code});
    cut_after_sound.resize(cut_after_sound.size() - 2);
    // The bytes 0, 1, 2 XOR to 3, where a block with a good checksum gives 0, and the lost last
    // byte keeps the chain from ending where the file ends. Neither sign of a TAP is left.
    Bytes bad_sum_then_cut = tap({Bytes{0, 1, 2}, code});
    bad_sum_then_cut.pop_back();
    // TZX, PZX and CSW images open with a signature. A TAP has none, so the other cases probe its
    // chain of lengths and its checksums from both sides: damaged tapes that must still pass, and
    // other data whose first bytes can be taken for lengths.
    const Detected cases[] = {
        {"tzx", tzx({standard(header)}), Format::tzx},
        {"pzx", pzx({}), Format::pzx},
        {"csw", csw1(44100, true, {5}), Format::csw},
        {"tap covering the file", tap({header, code}), Format::tap},
        {"tap whose last block is cut", cut_after_sound, Format::tap},
        {"tap with blocks of no bytes among its blocks", tap({{}, header, {}, code, {}}), Format::tap},
        {"tap whose checksums hold, then bytes that make no block", concat({tap({header}), {7, 0, 1}}),
         Format::tap},
        // A block of no bytes (or of one zero byte) is what zeros chain into:
        // no evidence of a TAP, though its XOR holds.
        {"blocks of no bytes alone", tap({{}, {}}), std::nullopt},
        {"zeros, then a length past the end (a .z80 whose A and F are 0)",
         concat({Bytes(20, 0), tap({{0}}), le16_of(0x8000), code}), std::nullopt},
        {"a block whose checksum fails, then zeros to the end (a 128K .sna)",
         concat({tap({{1, 2, 4}}), Bytes(100, 0)}), std::nullopt},
        {"text", text_bytes("10 PRINT \"HELLO\"\n"), std::nullopt},
        {"a length past the end", concat({le16_of(100), code}), std::nullopt},
        {"a chain that does not cover the file, checksums wrong", bad_sum_then_cut, std::nullopt},
    };
    for (const Detected& c : cases) {
        if (c.format) {
            EXPECT_EQ(detect_format(c.image), *c.format) << c.name;
        }
        // Comparing optionals checks both ways at once: nothing means the image must be read, a
        // text means it must be refused with exactly that message.
        EXPECT_EQ(refusal(c.image),
                  c.format ? std::nullopt : std::optional<std::string>("not a tape image (TZX, TAP, PZX or CSW)"))
            << c.name;
    }
}

// ---- TAP -------------------------------------------------------------------

TEST(TapReader, EachBlockIsAStandardBlockWithASecondsPause) {
    const Tape tape = parse_tap(tap({header, code}));
    EXPECT_EQ(tape.format, Format::tap);
    EXPECT_TRUE(tape.warnings.empty());
    // The same blocks built as a TZX serve as the expected tape, with the pause of 1000 ms given
    // outright since a TAP stores none.
    const Tape expected = parse_tzx(tzx({standard(header, 1000), standard(code, 1000)}));
    ASSERT_EQ(tape.blocks.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(tape.blocks[i].bytes, expected.blocks[i].bytes);
    // The offset counts in the TAP file as it was read, not in the TZX blocks it is turned into: 2
    // length bytes and 19 of header give 21.
    EXPECT_EQ(tape.blocks[1].offset, 2 + header.size());
    EXPECT_EQ(played(tape), played(expected));
    EXPECT_TRUE(is_rom_header(tape.blocks[0]));
}

struct OddTap {
    const char* name;
    Bytes image;
    std::size_t blocks;
    std::string warning;
};

TEST(TapReader, OddImagesAreReadWithAWarning) {
    Bytes cut = tap({header, code});
    // The second block states 5 bytes of data and 3 are left. The reader counts the two length
    // bytes in, hence 2 of 7 missing in the message.
    cut.resize(cut.size() - 2);
    const OddTap cases[] = {
        {"last block cut", cut, 1,
         "block 2 at offset 0x15: cut short by the end of the file, 2 of its 7 bytes missing; "
         "left out, the blocks before it kept"},
        {"one stray byte", concat({tap({header}), {7}}), 1,
         "after the last block: 1 byte that makes no block, ignored"},
        {"a block of no bytes", tap({header, {}}), 2, "block 2 at offset 0x15: holds no bytes"},
    };
    for (const OddTap& c : cases) {
        const Tape tape = parse_tape(c.image);
        EXPECT_EQ(tape.blocks.size(), c.blocks) << c.name;
        // The whole list is compared, so a second warning fails the case as much as a missing one.
        EXPECT_EQ(tape.warnings, std::vector<std::string>{c.warning}) << c.name;
        EXPECT_EQ(tape.blocks[0].bytes, parse_tzx(tzx({standard(header)})).blocks[0].bytes) << c.name;
    }
}

// ---- PZX -------------------------------------------------------------------

struct PzxCase {
    const char* name;
    Bytes image;
    Signal expected;
    std::vector<std::uint8_t> ids;  // the TZX blocks it is read into
    std::vector<std::string> warnings;
};

std::vector<PzxCase> pzx_cases() {
    // This is the ROM's lead-in to a header. With the ROM's bit lengths and a pause of 3500000
    // T-states, 1000 ms at 3.5 MHz, the first case can be told as one standard block; the second
    // case's tail and its pause of 1234 prevent that.
    const std::vector<std::pair<unsigned, std::uint32_t>> header_lead{{8063, 2168}, {1, 667}, {1, 735}};
    const std::vector<unsigned> zero{855, 855}, one{1710, 1710};
    const std::uint32_t bits = 8 * static_cast<std::uint32_t>(header.size());
    // Traced: 500 low, 500 high, then 500 low, which the 0 joins to the 300 as 800 low; 70000 high
    // and 200000 low; the two 0s turn the level twice and so change nothing, and 1000 follows
    // high. A TZX pulse holds 65535 at most, hence a generalised block for each of the two long
    // ones.
    const std::vector<std::pair<unsigned, std::uint32_t>> mixed{
        {3, 500}, {1, 0}, {1, 300}, {1, 70000}, {1, 200000}, {2, 0}, {1, 1000}};
    // The sum is 4294967294 T-states, 2 short of 2^32. In parts of at most 65535 it takes 65537 of
    // them, so a 16-bit count of parts would not hold it.
    const std::vector<std::pair<unsigned, std::uint32_t>> longest_joined{
        {1, 0x7FFFFFFF}, {1, 0}, {1, 0x7FFFFFFF}};
    // Offsets in the messages follow from the sizes: the PZXT block takes 0x10 bytes and a PULS of
    // one short pulse 10, so a third block starts at 0x1A. In the one-sample case {79, 0} sounds
    // 79 low and {0, 79} 79 high, so 0x0F gives 316 low and 316 high. In the last case the 0 would
    // join the first bit to the next as 600 low, where the tape is expected to play 300 low and
    // 300 high.
    return {
        {"the ROM's pilot, bits and pause: one standard block",
         pzx({puls(header_lead), data_block(bits, true, 0, zero, one, header), paus(3500000, true)}),
         PzxSignal().puls(header_lead).data(bits, true, 0, zero, one, header).pause(3500000, true).signal,
         {id::set_signal_level, id::standard_data}, {}},
        {"ROM bits with a tail, and a pause of no whole ms",
         pzx({puls(header_lead), data_block(bits, true, 945, zero, one, header), paus(1234, false)}),
         PzxSignal().puls(header_lead).data(bits, true, 945, zero, one, header).pause(1234, false).signal,
         {id::set_signal_level, id::pure_tone, id::pulse_sequence, id::pure_data, id::pulse_sequence},
         {}},
        {"pulses joined by a 0, and longer than a TZX pulse",
         pzx({puls(mixed)}), PzxSignal().puls(mixed).signal,
         {id::set_signal_level, id::pure_tone, id::pulse_sequence, id::generalised_data,
          id::generalised_data, id::pulse_sequence},
         {}},
        {"a 0 first starts the pulses high", pzx({puls({{1, 0}, {2, 900}})}),
         PzxSignal().puls({{1, 0}, {2, 900}}).signal, {id::pure_tone}, {}},
        {"bits of three pulses and a partial byte",
         pzx({data_block(11, false, 500, {300, 300, 600}, {900}, {0xA5, 0xE0})}),
         PzxSignal().data(11, false, 500, {300, 300, 600}, {900}, {0xA5, 0xE0}).signal,
         {id::set_signal_level, id::generalised_data, id::set_signal_level, id::pulse_sequence}, {}},
        {"one-sample bits, as a direct recording is told",
         pzx({data_block(16, false, 0, {79, 0}, {0, 79}, {0x0F, 0x3C})}),
         PzxSignal().data(16, false, 0, {79, 0}, {0, 79}, {0x0F, 0x3C}).signal,
         {id::set_signal_level, id::generalised_data}, {}},
        {"a browse point and the stops",
         pzx({pzx_block("BRWS", text_bytes("Level 2")), puls({{1, 1000}}),
              pzx_block("STOP", le16_of(0)), pzx_block("STOP", le16_of(1))}),
         PzxSignal().puls({{1, 1000}}).signal,
         {id::text_description, id::set_signal_level, id::pulse_sequence, id::pause, id::stop_if_48k},
         {}},
        {"an unknown tag is skipped",
         pzx({pzx_block("XTRA", {1, 2, 3}), puls({{1, 1000}})}), PzxSignal().puls({{1, 1000}}).signal,
         {id::set_signal_level, id::pulse_sequence},
         {"PZX block 2 (XTRA) at offset 0x10: skipped: the format lists no block of this tag (3 bytes)"}},
        {"a last block cut short is left out",
         concat({pzx({puls({{1, 1000}})}), text_bytes("PULS"), le32_of(10), {1, 2}}),
         PzxSignal().puls({{1, 1000}}).signal, {id::set_signal_level, id::pulse_sequence},
         {"PZX block 3 (PULS) at offset 0x1A: cut short by the end of the file, 8 of its 18 bytes "
          "missing; left out, the blocks before it kept"}},
        {"two pulses of 2^31-1 T-states joined by a 0: one of 20 min 27 s, in more than 2^16 parts",
         pzx({puls(longest_joined)}), PzxSignal().puls(longest_joined).signal,
         {id::set_signal_level, id::generalised_data}, {}},
        {"a symbol ending in a level-turning 0 is played without it",
         pzx({data_block(2, false, 0, {300, 0}, {300}, {0x40})}),
         PzxSignal().data(2, false, 0, {300}, {300}, {0x40}).signal,
         {id::set_signal_level, id::generalised_data},
         {"PZX block 2 (DATA) at offset 0x10: a bit's pulses end with a 0 that turns the level, "
          "which a TZX symbol cannot hold; played without it"}},
    };
}

TEST(PzxReader, PlaysThePulsesItsBlocksTell) {
    for (const PzxCase& c : pzx_cases()) {
        const Tape tape = parse_tape(c.image);
        EXPECT_EQ(tape.format, Format::pzx) << c.name;
        // The header's title first, as archive info, then the blocks that play.
        ASSERT_FALSE(tape.blocks.empty()) << c.name;
        EXPECT_EQ(tape.blocks[0].id, id::archive_info) << c.name;
        std::vector<std::uint8_t> ids;
        for (const Block& block : tape.blocks) ids.push_back(block.id);
        EXPECT_EQ(std::vector<std::uint8_t>(ids.begin() + 1, ids.end()), c.ids) << c.name;
        EXPECT_EQ(tape.warnings, c.warnings) << c.name;
        // Before the tape the line rests low; the signal then is the PZX's.
        Signal expected{{0, false}};
        // Both lists start from a low stretch of 0 put in by hand: a signal that begins low
        // lengthens it, one that begins high leaves it at 0 and comes after it.
        for (const auto& [duration, high] : c.expected) add(expected, duration, high);
        Signal heard{{0, false}};
        for (const auto& [duration, high] : played(tape)) add(heard, duration, high);
        EXPECT_EQ(heard, expected) << c.name;
        // Its TZX blocks read back as themselves: chunks of it are TZX files.
        EXPECT_EQ(tzx_image(parse_tzx(tzx_image(tape))), tzx_image(tape)) << c.name;
    }
}

// A PZX of nothing but the pulses of a signal, as a pulse-exact copy of any
// tape is made: each stretch one pulse (a 0 first when the first is high, a
// 0 between the parts of one longer than a PZX duration holds).
Bytes pzx_of_signal(const Signal& signal) {
    Bytes body;
    const auto duration = [&body](std::uint64_t d) {
        // A long duration needs its count word even for a single pulse, or its upper half would be
        // taken for the count. 200000 is 0x30D40 and goes as 0x8001, 0x8003, 0x0D40.
        if (d >= 0x8000) {
            put16(body, 0x8001);
            put16(body, static_cast<unsigned>(0x8000 | d >> 16));
        }
        put16(body, static_cast<unsigned>(d & (d >= 0x8000 ? 0xFFFF : 0x7FFF)));
    };
    if (!signal.empty() && signal.front().second) duration(0);
    for (auto [d, high] : signal) {
        // The 0 turns the level back after a full part, so the rest goes on at the same level:
        // 0x80000000 becomes 0x7FFFFFFF, 0, 1. The loop leaves at least 1 over for the pulse
        // written after it.
        for (; d > 0x7FFFFFFF; d -= 0x7FFFFFFF) {
            duration(0x7FFFFFFF);
            duration(0);
        }
        duration(d);
    }
    return pzx({pzx_block("PULS", body)});
}

// Tapes of every kind of TZX sound block, copied pulse by pulse into PZX,
// play back the same signal from their PZX.
TEST(PzxReader, APulseCopyOfAnyTapePlaysItsSignal) {
    const std::vector<std::vector<Bytes>> tapes{
        {standard(header), standard(code, 2000)},
        {turbo_timed(code, 1000, 300, 400, 500, 600, 700), pure_tone(70, 3), pulse_sequence({1, 2, 65535}),
         pure_data(code, 5, 0, 100, 300)},
        {direct_recording(79, {0x0F, 0xF0, 0xAA}, 6, 10), set_level(1), pause(30000)},
        {csw_recording(44100, 1, 3, {10, 20, 30}, 5),
         generalised({{0, {500, 600}}, {1, {700}}}, 2, {{0, 3}, {1, 2}}, {{2, {100}}, {3, {200}}}, 1, 9,
                     {0x5A, 0x80})},
    };
    for (std::size_t k = 0; k < tapes.size(); ++k) {
        const Signal signal = played(parse_tzx(tzx(tapes[k])));
        const Tape copy = parse_tape(pzx_of_signal(signal));
        EXPECT_TRUE(copy.warnings.empty()) << "tape " << k;
        EXPECT_EQ(played(copy), signal) << "tape " << k;
    }
}

TEST(PzxReader, BrowseNamesNameTheBlocksAfterThem) {
    const Tape tape = parse_tape(pzx({pzx_block("BRWS", text_bytes("Level 2")), puls({{1, 1000}})}));
    // The header's title stands before these pulses as well, so the browse name must win over it.
    EXPECT_EQ(block_name(tape, 2), "Level 2");
}

// The header's title and facts are kept as a TZX keeps them, in an archive
// info block: each under the text ID its key names, other keys as comments.
TEST(PzxReader, HeaderTextsBecomeArchiveInfo) {
    using Texts = std::vector<blocks::ArchiveText>;
    const std::string long_title(300, 'T');
    const struct {
        const char* name;
        // The body starts with the two version bytes; then come texts split by zeros, first the
        // title and after it pairs of key and value. An empty title gives no text of its own, and
        // the last text may lack its zero.
        Bytes header_body;
        std::optional<Texts> texts;  // nothing: no archive info block
        std::vector<std::string> warnings;
    } cases[] = {
        {"no texts", {1, 0}, std::nullopt, {}},
        {"a title and facts, the last one unterminated",
         concat({{1, 0}, text_bytes("Game"), {0}, text_bytes("Publisher"), {0}, text_bytes("Ocean"), {0},
                 text_bytes("Year"), {0}, text_bytes("1987"), {0}, text_bytes("Loader"), {0},
                 text_bytes("Speedlock")}),
         Texts{{0x00, text_bytes("Game")}, {0x01, text_bytes("Ocean")}, {0x03, text_bytes("1987")},
               {0xFF, text_bytes("Loader: Speedlock")}},
         {}},
        {"no title, an author", concat({{1, 0}, {0}, text_bytes("Author"), {0}, text_bytes("Me"), {0}}),
         Texts{{0x02, text_bytes("Me")}}, {}},
        {"a title too long", concat({{1, 0}, text_bytes(long_title)}),
         Texts{{0x00, text_bytes(long_title.substr(0, 255))}},
         {"PZX block 1 (PZXT) at offset 0x0: its title of 300 bytes is cut to the 255 an archive "
          "info text holds"}},
    };
    for (const auto& c : cases) {
        // pzx() would put its own title in front, so the PZXT block is built by hand. The pulses
        // give the tape a block even in the case that has no texts.
        const Tape tape = parse_tape(concat({pzx_block("PZXT", c.header_body), puls({{1, 1000}})}));
        EXPECT_EQ(tape.warnings, c.warnings) << c.name;
        ASSERT_FALSE(tape.blocks.empty()) << c.name;
        if (c.texts)
            EXPECT_EQ(tape.blocks[0].bytes, blocks::archive_info(*c.texts, 0).bytes) << c.name;
        else
            EXPECT_NE(tape.blocks[0].id, id::archive_info) << c.name;
    }
}

TEST(PzxReader, RefusesWhatCannotBeReadSafely) {
    // A wrong block refuses the whole tape here, unlike a cut last block or an unknown tag, which
    // cost just that block. DATA's fixed fields take 8 bytes (4 of bit count, 2 of tail, 1 and 1
    // for the pulse counts) and PAUS's duration 4, so bodies of 3 and 2 bytes fall short.
    const std::pair<Bytes, std::string> cases[] = {
        {pzx({}, 2), "PZX block 1 (PZXT) at offset 0x0: unsupported PZX version 2.0 (only version 1 is known)"},
        {pzx({data_block(64, false, 0, {855, 855}, {1710, 1710}, {1, 2})}),
         "PZX block 2 (DATA) at offset 0x10: its 64 bits need 8 bytes where its size leaves 2"},
        {pzx({pzx_block("DATA", {1, 2, 3})}), "PZX block 2 (DATA) at offset 0x10: its size is too small for its fields"},
        {pzx({pzx_block("PAUS", {1, 2})}), "PZX block 2 (PAUS) at offset 0x10: its size is too small for its duration"},
    };
    for (const auto& [image, message] : cases) EXPECT_EQ(refusal(image), message);
}

// ---- CSW -------------------------------------------------------------------

struct CswCase {
    const char* name;
    Bytes image;
    bool first_high;
    std::vector<std::string> warnings;
};

TEST(CswReader, OneRecordingBlockWithItsDataUnchanged) {
    const std::vector<std::uint32_t> pulses{10, 20, 300, 40, 70000};
    const Bytes data = rle(pulses);
    const CswCase cases[] = {
        {"1.01", csw1(44100, true, data), true, {}},
        {"1.01 starting low", csw1(44100, false, data), false, {}},
        {"2.0 RLE", csw2(44100, 5, 1, true, data), true, {}},
        {"2.0 Z-RLE", csw2(44100, 5, 2, false, deflated(data)), false, {}},
        {"2.0 with a pulse count that disagrees", csw2(44100, 7, 1, true, data), true,
         {"the CSW recording: its header says 7 pulses where its data holds 5; those are played"}},
    };
    for (const CswCase& c : cases) {
        const Tape tape = parse_tape(c.image);
        EXPECT_EQ(tape.warnings, c.warnings) << c.name;
        EXPECT_EQ(csw_sample_rate(tape), 44100u) << c.name;
        // A recording that starts high needs no block before it; one that starts low has one more
        // block in front, so the recording is taken from the back of the list.
        ASSERT_EQ(tape.blocks.size(), c.first_high ? 1u : 2u) << c.name;
        const Block& recording = tape.blocks.back();
        ASSERT_EQ(recording.id, id::csw_recording) << c.name;
        // 15 bytes stand before the pulse data in a TZX recording block: 1 of ID, 4 of length, 2
        // of pause, 3 of rate, 1 of compression and 4 of pulse count. What follows must equal the
        // end of the CSW image, still compressed where it was.
        const Bytes stored(recording.bytes.begin() + 15, recording.bytes.end());
        EXPECT_EQ(stored, Bytes(c.image.end() - static_cast<long>(stored.size()), c.image.end())) << c.name;
        // Each pulse lasts its samples at the rate, from the level stated.
        const Signal signal = played(tape);
        ASSERT_EQ(signal.size(), pulses.size()) << c.name;
        EXPECT_EQ(signal[0].second, c.first_high) << c.name;
        // Both sums run from the start, so the check is on where each edge falls and rounding
        // errors cannot add up: the edge after 30 samples belongs at 2380.95 T-states and is
        // expected at 2381. 64 bits are needed, as 70370 samples times 3500000 is past 2^32.
        std::uint64_t samples = 0, tstates = 0;
        for (std::size_t i = 0; i < pulses.size(); ++i) {
            samples += pulses[i];
            tstates += signal[i].first;
            EXPECT_EQ(tstates, (samples * 3'500'000 + 22050) / 44100) << c.name << " pulse " << i;
        }
    }
}

// A recording is inflated once, when it is read; timing the tape reads it no
// more, and gives the times playing it gives. Reading stops as soon as the
// pulses pass the most a recording may hold, without inflating the rest.
TEST(CswReader, IsInflatedOnceAndStopsAtThePulseLimit) {
    std::vector<std::uint32_t> pulses;
    for (std::uint32_t k = 0; k < 300000; ++k) pulses.push_back(1 + k % 7);
    const Bytes data = rle(pulses);
    const Bytes image = csw2(9615, 300000, 2, false, deflated(data));

    // The counter is read before and after, as other tests in the same process may have raised it
    // already.
    std::uint64_t before = csw_bytes_inflated();
    const Tape tape = parse_tape(image);
    EXPECT_EQ(csw_bytes_inflated() - before, data.size());
    before = csw_bytes_inflated();
    const std::uint64_t samples = count_wav_samples(tape, 9615);
    std::uint64_t timed = 0, heard = 0;
    play_timing(tape, [&](std::uint64_t d, bool) { timed += d; });
    // This stands before play_signal(), so that what playing inflates is not counted against
    // timing.
    EXPECT_EQ(csw_bytes_inflated() - before, 0u);
    play_signal(tape, [&](std::uint64_t d, bool) { heard += d; });
    EXPECT_EQ(timed, heard);
    // At the recording's own rate a sample of it is a sample of the WAV: the pulses sum to 42857 *
    // 28 + 1 = 1199997, with the lead-in and the ending around them. The 64-bit zero sets the type
    // accumulate() adds in.
    EXPECT_EQ(samples, lead_in_samples(9615) + std::accumulate(pulses.begin(), pulses.end(), std::uint64_t(0)) +
                           ending_samples(9615));

    before = csw_bytes_inflated();
    try {
        // Lengths of 1 to 7 take one byte each, so 1000 pulses are 1000 bytes. The check below
        // allows a tenth of the data, 30000, which leaves the reader room to inflate in pieces.
        read_csw_recording(deflated(data), CswReader::z_rle, 1000);
        ADD_FAILURE() << "read past the limit";
    } catch (const BlockError& error) {
        EXPECT_EQ(error.reason, "it holds more than the 1000 pulses a recording block counts");
    }
    EXPECT_LT(csw_bytes_inflated() - before, data.size() / 10);
}

// A tape whose sound is all recordings of one rate plays at that rate,
// whether read from a CSW image or from a TZX (a chunk cut from one).
TEST(CswReader, RecordingsOfOneRateGiveTheTapeTheirRate) {
    const Bytes at_48k = csw_recording(48000, 1, 3, {10, 20, 30}),
                at_22k = csw_recording(22050, 1, 3, {10, 20, 30});
    // Blocks without sound, such as a level or a text, do not spoil the common rate. A second rate
    // or a block of another kind of sound does, and a tape with no recording has none to give.
    const std::pair<Bytes, std::optional<unsigned>> cases[] = {
        {tzx({set_level(0), at_48k, text(id::text_description, "side B"), at_48k}), 48000},
        {tzx({at_48k, at_22k}), std::nullopt},
        {tzx({at_48k, standard(code)}), std::nullopt},
        {tzx({standard(code)}), std::nullopt},
    };
    for (const auto& [image, rate] : cases) EXPECT_EQ(csw_sample_rate(parse_tape(image)), rate);
}

TEST(CswReader, RefusesWhatCannotBeRead) {
    const Bytes data = rle({10, 20});
    // The last rate is refused because the TZX recording block has 3 bytes for it, so 0xFFFFFF =
    // 16777215 is its top, while CSW 2 stores 4. The words in brackets after "damaged" are zlib's
    // own.
    const std::pair<Bytes, std::string> cases[] = {
        {csw2(44100, 2, 1, true, data, 3), "unsupported CSW version 3.0 (only versions 1 and 2 are known)"},
        {csw2(44100, 2, 3, true, data), "the CSW recording cannot be read: its compression 3 is neither 1 (RLE) nor 2 (Z-RLE)"},
        {csw2(0, 2, 1, true, data), "the CSW sample rate is 0"},
        {csw2(44100, 2, 2, true, {1, 2, 3}), "the CSW recording cannot be read: its compressed data is damaged (incorrect header check)"},
        {Bytes(csw_signature.begin(), csw_signature.end()), "the CSW header is cut short, inside its version"},
        {csw2(20'000'000, 2, 1, true, data), "the CSW sample rate 20000000 Hz is above the 16777215 a tape's recording block holds"},
    };
    for (const auto& [image, message] : cases) EXPECT_EQ(refusal(image), message);
}

// ---- the tools -------------------------------------------------------------

class FormatTools : public TapeFilesTest {
protected:
    ToolResult run(const std::string& tool, const std::vector<std::string>& arguments) {
        return run_tool(tool, arguments, folder);
    }
    // tzxsplit's chunks of `input`, each converted by tzxtap, joined.
    Bytes split_and_tap(const std::string& input) {
        // EXPECT and not ASSERT, since ASSERT needs a function that returns void. A failed split
        // is reported and the join goes on with what is there.
        EXPECT_EQ(run(TZXSPLIT_PATH, {"-d", "chunks", input}).exit_code, 0);
        Bytes joined;
        for (const std::string& name : names_in(folder / "chunks")) {
            // chunk.tap is written anew for each chunk and read at once. The joined bytes can
            // match the input because the chunks' names are numbered in tape order and a TAP has
            // no file header to repeat.
            const ToolResult converted = run(TZXTAP_PATH, {"-o", "chunk.tap", "chunks/" + name});
            EXPECT_EQ(converted.exit_code, 0) << converted.err;
            const Bytes part = bytes("chunk.tap");
            joined.insert(joined.end(), part.begin(), part.end());
        }
        return joined;
    }
    Bytes wav_of(const std::string& input, const std::vector<std::string>& options = {}) {
        // Each call writes the same out.wav, so two tapes are compared by the returned bytes. The
        // file stays in the folder, which the audio2tape test uses.
        std::vector<std::string> arguments{"-o", "out.wav"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(input);
        const ToolResult played_file = run(TZXPLAY_PATH, arguments);
        EXPECT_EQ(played_file.exit_code, 0) << played_file.err;
        return bytes("out.wav");
    }
};

TEST_F(FormatTools, ATapRoundTripsThroughSplitAndTap) {
    // Two headers make two chunks, each named after its header and holding the code block that
    // follows. Joined again they must give the image byte for byte, with no block lost or doubled
    // at the cut.
    const Bytes image = tap({header, code, rom_header(3, "second", 3), code});
    write("t.tap", image);
    const ToolResult converted = run(TZXTAP_PATH, {"-o", "back.tap", "t.tap"});
    EXPECT_EQ(converted.exit_code, 0) << converted.err;
    EXPECT_EQ(bytes("back.tap"), image);
    EXPECT_EQ(split_and_tap("t.tap"), image);
    EXPECT_EQ(names_in(folder / "chunks"), (std::vector<std::string>{"001-hello.tzx", "002-second.tzx"}));
}

TEST_F(FormatTools, APzxIsCutIntoChunksThatPlayItsSignal) {
    const std::vector<std::pair<unsigned, std::uint32_t>> lead{{8063, 2168}, {1, 667}, {1, 735}};
    const std::vector<unsigned> zero{855, 855}, one{1710, 1710};
    // The blocks with a tail of 945 are not timed just as the ROM writes them, and the second one
    // is followed by a stop and no pause. They must still be known as ROM data: the split goes by
    // the headers, and tzxtap below finds three blocks.
    write("t.pzx", pzx({pzx_block("BRWS", text_bytes("part one")), puls(lead),
                        data_block(8 * 19, true, 945, zero, one, header), paus(3500000, false),
                        puls({{3223, 2168}, {1, 667}, {1, 735}}),
                        data_block(8 * 5, true, 945, zero, one, code), pzx_block("STOP", le16_of(0)),
                        puls(lead), data_block(8 * 19, true, 0, zero, one, rom_header(3, "two", 3))}));
    ASSERT_EQ(run(TZXSPLIT_PATH, {"-d", "chunks", "t.pzx"}).exit_code, 0);
    const auto names = names_in(folder / "chunks");
    ASSERT_EQ(names, (std::vector<std::string>{"001-hello.tzx", "002-two.tzx"}));
    Bytes joined = tzx({});
    for (const std::string& name : names) {
        const Bytes part = bytes("chunks/" + name);
        // A TZX file opens with 10 bytes of signature and version. Dropping them from each chunk
        // and keeping one set in front makes the joined file a TZX again.
        joined.insert(joined.end(), part.begin() + 10, part.end());
    }
    write("joined.tzx", joined);
    EXPECT_EQ(wav_of("joined.tzx"), wav_of("t.pzx"));
    // The first chunk keeps the header's title.
    EXPECT_EQ(parse_tzx(bytes("chunks/" + names[0])).blocks[0].bytes,
              blocks::archive_info({{0x00, text_bytes("title")}}, 0).bytes);

    const ToolResult converted = run(TZXTAP_PATH, {"-o", "t.tap", "t.pzx"});
    EXPECT_EQ(converted.exit_code, 0) << converted.err;
    // The browse point, the pauses and the stop have no place in a TAP and are left out without
    // making the run fail.
    EXPECT_EQ(bytes("t.tap"), tap({header, code, rom_header(3, "two", 3)}));
}

TEST_F(FormatTools, ACswHasNoTapFormAndPlaysAtItsOwnRate) {
    write("t.csw", csw1(22050, true, rle({30, 30, 60, 60, 2000})));
    const ToolResult converted = run(TZXTAP_PATH, {"-o", "t.tap", "t.csw"});
    EXPECT_EQ(converted.exit_code, 1);
    EXPECT_EQ(converted.err, "tzxtap: t.csw: a CSW file is a recording of pulses, not of bytes, and "
                             "has no TAP form; no file written\n");
    EXPECT_FALSE(fs::exists(folder / "t.tap"));
    const Bytes samples = wav_samples(write("rec.wav", wav_of("t.csw")));
    // The lead-in is low and the first pulse high, so heard[0] is where that pulse starts. From
    // there 30, 30, 60 and 60 samples put the next four edges at +30, +60, +120 and +180. The
    // ASSERT makes sure of five edges before iterators to them are formed.
    const auto heard = edges(samples);
    ASSERT_GE(heard.size(), 5u);
    // The lead-in, then each pulse on its own samples.
    EXPECT_EQ(std::vector<long long>(heard.begin() + 1, heard.begin() + 5),
              (std::vector<long long>{heard[0] + 30, heard[0] + 60, heard[0] + 120, heard[0] + 180}));
    // Its chunk plays at the recording's rate too, sample for sample.
    ASSERT_EQ(run(TZXSPLIT_PATH, {"-d", "chunks", "t.csw"}).exit_code, 0);
    EXPECT_EQ(names_in(folder / "chunks"), std::vector<std::string>{"001-headerless.tzx"});
    // The chunk is a TZX, which plays at 22050 Hz because the one recording in it gives the tape
    // its rate.
    EXPECT_EQ(wav_of("chunks/001-headerless.tzx"), wav_of("t.csw"));
}

// A recording played at its own rate has every edge on its own sample: each
// stretch of one level in the WAV, after the lead-in, is one of its pulses,
// one-sample pulses among them, also at a rate whose 100 ms is no whole
// number of samples (9615 Hz: 961.5).
TEST_F(FormatTools, ACswPlaysEveryPulseOnItsOwnSamples) {
    std::vector<std::uint32_t> pulses;
    // A fixed seed gives the same pulses on each run, and unsigned arithmetic wraps at 2^32 by
    // rule. The upper half of the state is used, since the lowest bits of such a generator repeat
    // after few steps.
    std::uint32_t state = 12345;
    for (int k = 0; k < 5000; ++k) {
        state = state * 1103515245 + 12345;
        pulses.push_back(k % 3 == 0 ? 1 : 1 + (state >> 16) % 40);
    }
    // Over 255, so that the long form of RLE is in the recording too.
    pulses.push_back(300);
    for (const unsigned rate : {9615u, 22050u}) {
        for (const bool first_high : {false, true}) {
            write("t.csw", csw2(rate, static_cast<std::uint32_t>(pulses.size()), 2, first_high,
                                deflated(rle(pulses))));
            const Bytes samples = wav_samples(write("rec.wav", wav_of("t.csw")));
            // A WAV too short to hold lead-in and ending would make the range below run backwards,
            // so the test has to stop here.
            ASSERT_GT(samples.size(), lead_in_samples(rate) + ending_samples(rate));
            // The stretches of one level from the lead-in's end to the last edge.
            const Bytes signal(samples.begin() + static_cast<long>(lead_in_samples(rate)),
                               samples.end() - static_cast<long>(ending_samples(rate)));
            // The lead-in was cut off by its sample count and not at the first edge, because a low
            // first pulse follows it with no edge between. The count starts at 1 for signal[0],
            // and the loop compares from the second sample on.
            std::vector<std::uint32_t> runs{1};
            for (std::size_t i = 1; i < signal.size(); ++i) {
                if ((signal[i] > 128) == (signal[i - 1] > 128))
                    ++runs.back();
                else
                    runs.push_back(1);
            }
            // The runs hold lengths without levels; checking the first level fixes the others, as
            // they alternate.
            EXPECT_EQ(signal[0] > 128, first_high) << rate;
            EXPECT_EQ(runs, pulses) << rate << (first_high ? " Hz, first pulse high" : " Hz, first pulse low");
        }
    }
}

// A file of no bytes and a recording of no pulses are empty tapes, and every
// tool says so in one line and writes nothing.
TEST_F(FormatTools, AnEmptyTapeIsSaidToBeEmpty) {
    // The second and third inputs differ in their data: no bytes at all, which is no zlib stream,
    // and a proper stream that inflates to nothing. Both must end in the same message.
    const std::pair<Bytes, std::string> inputs[] = {
        {{}, "the tape is empty: the file holds no bytes"},
        {csw2(44100, 0, 2, true, {}), "the tape is empty: its CSW recording holds no pulses"},
        {csw2(44100, 0, 2, true, deflated({})), "the tape is empty: its CSW recording holds no pulses"},
        {csw1(44100, false, {}), "the tape is empty: its CSW recording holds no pulses"},
    };
    for (const auto& [image, reason] : inputs) {
        EXPECT_EQ(refusal(image), reason);
        write("empty.tape", image);
        const std::pair<std::string, std::vector<std::string>> runs[] = {
            {"tzxsplit", {TZXSPLIT_PATH, "-d", "chunks", "empty.tape"}},
            {"tzxtap", {TZXTAP_PATH, "-o", "out.tap", "empty.tape"}},
            {"tzxplay", {TZXPLAY_PATH, "-o", "out.wav", "empty.tape"}},
            {"tzxplay", {TZXPLAY_PATH, "--list", "empty.tape"}},
        };
        for (const auto& [name, command] : runs) {
            const ToolResult result = run(command[0], {command.begin() + 1, command.end()});
            EXPECT_EQ(result.exit_code, 1) << name << ": " << reason;
            EXPECT_EQ(result.err, name + ": empty.tape: " + reason + "\n");
            EXPECT_EQ(result.out, "") << name;
        }
        // The folder still holds just the input: no chunks folder, no TAP and no WAV. The input
        // keeps one name through the loop, so a single expected list serves for each image.
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"empty.tape"}) << reason;
    }
}

// Debian's audio2tape, which reads the ROM's blocks back from a WAV, finds
// the last block of a tape that ends without a pause: the closing pulse
// after its last edge shows where that edge is.
TEST_F(FormatTools, Audio2tapeReadsBackALastBlockWithoutAPause) {
    const auto audio2tape = on_search_path("audio2tape");
    if (!audio2tape) GTEST_SKIP() << why_no_peer("audio2tape");
    const Bytes second = data_with_checksum(0xFF, {1, 2, 3, 4, 5, 6, 7, 8});
    write("t.tzx", tzx({standard(header, 1000), standard(second, 0)}));
    for (const char* rate : {"44100", "22050"}) {
        // Called for the out.wav it leaves behind; the returned bytes are not needed.
        wav_of("t.tzx", {"-r", rate});
        const ToolResult read_back = run(*audio2tape, {"out.wav", "back.tzx"});
        // ASSERT stops the test at once, because at the second rate a failed run could leave the
        // first rate's files to be compared.
        ASSERT_EQ(read_back.exit_code, 0) << read_back.err;
        const ToolResult converted = run(TZXTAP_PATH, {"-o", "back.tap", "back.tzx"});
        ASSERT_EQ(converted.exit_code, 0) << converted.err;
        EXPECT_EQ(bytes("back.tap"), tap({header, second})) << rate << " Hz";
    }
}

TEST_F(FormatTools, ListingNumbersBlocksAsTheCounter) {
    write("t.tap", tap({header, code}));
    const ToolResult listed = run(TZXPLAY_PATH, {"--list", "t.tap"});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    // The second block, worked out: 3223 pilot pulses of 2168, then 667 and 735 make 6988866
    // T-states; its 5 bytes hold 20 ones at 3420 and 20 zeros at 1710, 102600 more. That is 2.026
    // s at 3.5 MHz, and the pause of 1 s makes 3.026. Its own bytes hold no name, so it is listed
    // under the header's.
    EXPECT_EQ(listed.out,
              "1  standard speed data  Program: \"hello\"  at 0:00.000  lasts 0:06.085\n"
              "2  standard speed data  \"hello\"  at 0:06.085  lasts 0:03.026\n");
    write("t.pzx", pzx({pzx_block("BRWS", text_bytes("intro")), puls({{1, 3500}})}));
    // The numbers count the blocks the PZX is read into, not its own: the two blocks after PZXT
    // become entries 2 to 4, as the pulses need their level set first. 3500 T-states are 1 ms.
    EXPECT_EQ(run(TZXPLAY_PATH, {"--list", "t.pzx"}).out,
              "1  archive info  \"title\"  at 0:00.000  lasts 0:00.000\n"
              "2  text description  \"intro\"  at 0:00.000  lasts 0:00.000\n"
              "3  set signal level  \"intro\"  at 0:00.000  lasts 0:00.000\n"
              "4  pulse sequence  \"intro\"  at 0:00.000  lasts 0:00.001\n");
    write("t.csw", csw1(44100, true, rle({44100})));
    EXPECT_EQ(run(TZXPLAY_PATH, {"--list", "t.csw"}).out, "1  CSW recording  at 0:00.000  lasts 0:01.000\n");
    // Listing and writing a WAV exclude each other; the exit code is 2, where a tape that cannot
    // be converted gives 1.
    EXPECT_EQ(run(TZXPLAY_PATH, {"--list", "-o", "x.wav", "t.csw"}).exit_code, 2);
}

// The peers from Debian as oracles: tapeconv's TZX of a TAP, and its CSW of
// that TZX.
class FormatPeers : public FormatTools {
protected:
    void SetUp() override {
        FormatTools::SetUp();
        for (const char* program : {"zmakebas", "tapeconv"})
            if (!on_search_path(program)) GTEST_SKIP() << why_no_peer(program);
    }
    void peer(const std::string& program, const std::vector<std::string>& arguments) {
        // The search result is dereferenced without a check, so program must be one of those SetUp
        // looked for. A failed ASSERT returns from peer() and not from the test that called it,
        // which goes on.
        const ToolResult result = run(*on_search_path(program), arguments);
        ASSERT_EQ(result.exit_code, 0) << program << ": " << result.err;
    }
};

TEST_F(FormatPeers, TapAndCswPlayAsTheirTzx) {
    write("a.bas", text_bytes("10 PRINT \"HELLO\"\n20 GOTO 10\n"));
    peer("zmakebas", {"-n", "hello", "-o", "a.tap", "a.bas"});
    const Bytes program = bytes("a.tap");
    // TAP files have no header of their own, so they join by simple concatenation. The block in
    // the middle has no header block before it.
    write("t.tap", concat({program, tap({code}), program}));
    peer("tapeconv", {"t.tap", "t.tzx"});
    EXPECT_EQ(wav_of("t.tap"), wav_of("t.tzx"));
    EXPECT_EQ(split_and_tap("t.tap"), bytes("t.tap"));

    // tapeconv's recording rounds each pulse to whole samples: every pulse
    // of it lasts the TZX's to within one sample, and the first, which
    // tapeconv starts low, follows the lead-in without an edge. Its pauses
    // are its own: a few ms longer.
    peer("tapeconv", {"t.tzx", "t.csw"});
    const auto tzx_edges = signal_edges(wav_samples(write("tzx.wav", wav_of("t.tzx"))), 44100);
    const auto csw_edges = signal_edges(wav_samples(write("csw.wav", wav_of("t.csw"))), 44100);
    // The one edge more is the TZX's first, from the lead-in to its first pulse. It shifts the
    // indices, so interval i of the CSW goes with interval i + 1 of the TZX in the loop.
    ASSERT_EQ(tzx_edges.size(), csw_edges.size() + 1);
    for (std::size_t i = 1; i + 1 < csw_edges.size(); ++i) {
        const long long theirs = csw_edges[i] - csw_edges[i - 1], ours = tzx_edges[i + 1] - tzx_edges[i];
        // Stretches of half a second or more are passed over: these are the pauses, about 44100
        // samples on the TZX's side, where the two may differ by more than a sample.
        if (ours < 44100 / 2) {
            ASSERT_LE(std::abs(theirs - ours), 1) << "pulse " << i;
        }
    }
}

}  // namespace
}  // namespace tape::testing
