// A tape's signal rendered as a mono 8-bit WAV: a full-scale square wave in
// bounded memory, each edge on the sample nearest its exact time after a
// lead-in of whole samples.
#pragma once

#include "tape_signal.h"

#include <cstdint>
#include <filesystem>
#include <functional>

namespace tape {

struct WavFormat {
    static constexpr unsigned min_rate = 8000, max_rate = 192000;

    static constexpr unsigned min_volume = 1, max_volume = 100;

    unsigned rate = 44100;
    bool invert = false;  // high below the middle level and low above it
    // The swing around the middle level (128, an audio output's silence) in
    // percent of the full one: 50 plays high as 192 and low as 64.
    unsigned volume = max_volume;
};

// The sample value of the high or low level in `format`. Throws TapeError for
// a volume outside min_volume to max_volume.
std::uint8_t level_sample(const WavFormat& format, bool high);

// The middle level, an audio output's silence, whatever the format.
inline constexpr std::uint8_t middle_sample = 128;

// The most samples a WAV can hold: its RIFF size field counts 36 bytes of
// header besides them in 32 bits.
inline constexpr std::uint64_t max_wav_samples = 0xFFFFFFFFu - 36;

// The WAV begins with the line at rest, low, for 100 ms before the tape's
// first pulse: that shows the edge that begins it, which readers of WAV files
// such as audio2tape miss when the first pulse starts at the first sample.
inline constexpr std::uint64_t wav_lead_in = tstates_per_second / 10;

// The sample nearest to `tstates` from the start, at `rate` samples a second.
std::uint64_t nearest_sample(std::uint64_t tstates, unsigned rate);

// The lead-in in whole samples, the nearest to 100 ms: the tape's signal
// starts on a sample, so that a recording played at its own rate has every
// edge on its own sample even where 100 ms is no whole number of them.
std::uint64_t lead_in_samples(unsigned rate);

// After the tape's last edge, the level it leaves holds for a closing pulse
// of 1 ms, and the closing edge ends that pulse: a reader of the WAV, such as
// audio2tape or a program that watches the line after its last block, knows
// the last pulse has ended only from a pulse after it. The other level holds
// for as long again, and then the line rests at the middle level, silent, for
// 100 ms.
inline constexpr std::uint64_t wav_closing_pulse = tstates_per_second / 1000;
inline constexpr std::uint64_t wav_closing_silence = tstates_per_second / 10;

// The samples after the tape's last edge: the closing pulse, the level after
// the closing edge, and the silence (each pulse at least one sample).
std::uint64_t ending_samples(unsigned rate);

// How many samples the tape's WAV holds: the lead-in, the signal, and the
// ending (none for a silent tape).
// Reads the whole signal, so that a tape which cannot be played, or whose WAV
// would pass the limit, is refused before anything is written. Throws TapeError.
std::uint64_t count_wav_samples(const Tape& tape, unsigned rate, const SignalLimits& limits = {});

// Renders the samples of the tape's WAV, its data without the header, into
// `write` in pieces of bounded size. When `block_sink` is given, it is told of
// each block (as play_signal tells it) once `write` has had every sample before
// the block, so that a player can stop or show the counter at the right sample.
void render_samples(const Tape& tape, std::uint64_t samples, const WavFormat& format,
                    const std::function<void(ByteView)>& write, const BlockSink& block_sink = {});

// Renders the WAV of `tape` holding `samples` samples (from count_wav_samples)
// into `write`, in pieces of bounded size.
void render_wav(const Tape& tape, std::uint64_t samples, const WavFormat& format,
                const std::function<void(ByteView)>& write);

// Renders into `path` through an AtomicFile: no partial file on failure.
void write_wav_file(const Tape& tape, std::uint64_t samples, const WavFormat& format,
                    const std::filesystem::path& path);

}  // namespace tape
