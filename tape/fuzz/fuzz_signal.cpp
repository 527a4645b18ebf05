// libFuzzer target for the signal and its WAV rendering: whatever the input,
// no crash and no hang (the work per input is bounded), and a tape that plays
// renders exactly the samples counted for it.
#include "tape_image.h"
#include "tape_signal.h"
#include "wav.h"

#include <cstdlib>

namespace {

void expect(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tape::Tape tape;
    try {
        tape = tape::parse_tape(tape::ByteView(data, size));
    } catch (const tape::TapeError&) {
        return 0;
    }
    const tape::SignalLimits limits{200000};
    const unsigned rate = 8000;
    std::uint64_t samples = 0;
    try {
        samples = tape::count_wav_samples(tape, rate, limits);
    } catch (const tape::TapeError&) {
        return 0;
    }
    if (samples > 2'000'000) return 0;  // long silences: counted, not rendered
    std::uint64_t written = 0;
    tape::render_wav(tape, samples, {rate, false},
                     [&written](tape::ByteView piece) { written += piece.size(); });
    expect(written == 44 + samples);
    return 0;
}
