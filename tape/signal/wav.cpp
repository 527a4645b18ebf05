/*
 * Turns a tape's signal into 8-bit samples in two passes. The first adds up pulse durations to
 * learn the exact sample count, which the WAV header needs before any data. The second plays the
 * tape again and fills a fixed buffer, handing each full piece to the caller's writer. Both passes
 * round the running total of T-states, not single pulses, so rounding errors do not build up and
 * the two counts agree when given the same rate.
 */
#include "wav.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace tape {
namespace {

// The 44-byte header of a mono 8-bit PCM WAV holding `samples` samples.
std::array<std::uint8_t, 44> wav_header(std::uint64_t samples, unsigned rate) {
    Bytes h;
    // Copies exactly four characters, leaving out the terminating zero.
    const auto text = [&](const char* s) { h.insert(h.end(), s, s + 4); };
    const auto number = [&](std::uint32_t value, unsigned size) { put_le(h, value, size); };
    text("RIFF");
    // RIFF's size leaves out its own first 8 bytes: 44 - 8 = 36 besides the samples. The sum fits
    // 32 bits only for samples up to max_wav_samples.
    number(static_cast<std::uint32_t>(36 + samples), 4);
    text("WAVE");
    text("fmt ");
    number(16, 4);
    number(1, 2);     // PCM
    number(1, 2);     // mono
    number(rate, 4);
    number(rate, 4);  // bytes a second
    number(1, 2);     // bytes a frame
    number(8, 2);     // bits a sample
    text("data");
    number(static_cast<std::uint32_t>(samples), 4);
    std::array<std::uint8_t, 44> header{};
    std::copy(h.begin(), h.end(), header.begin());
    return header;
}

// Rounds down to whole minutes: max_wav_samples at 44100 Hz is 97391 s, shown as "27 h 3 min".
std::string duration_text(std::uint64_t samples, unsigned rate) {
    const std::uint64_t minutes = samples / rate / 60;
    return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}

}  // namespace

// Adding half the divisor before dividing rounds to nearest, halves up: 3500 T-states at 44100 Hz
// are 44.1 samples, giving 44.
std::uint64_t nearest_sample(std::uint64_t tstates, unsigned rate) {
    return (tstates * rate * 2 + tstates_per_second) / (2 * tstates_per_second);
}

std::uint64_t lead_in_samples(unsigned rate) { return nearest_sample(wav_lead_in, rate); }

namespace {

std::uint64_t closing_pulse_samples(unsigned rate) {
    return std::max<std::uint64_t>(1, nearest_sample(wav_closing_pulse, rate));
}

}  // namespace

std::uint64_t ending_samples(unsigned rate) {
    return 2 * closing_pulse_samples(rate) + nearest_sample(wav_closing_silence, rate);
}

std::uint8_t level_sample(const WavFormat& format, bool high) {
    if (format.volume < WavFormat::min_volume || format.volume > WavFormat::max_volume)
        throw TapeError("the volume must be from " + std::to_string(WavFormat::min_volume) +
                        " to " + std::to_string(WavFormat::max_volume) + " %, not " +
                        std::to_string(format.volume));
    // The full swing goes 128 down to 0 and, clipped to the byte, up to 255.
    const unsigned swing = (128 * format.volume + 50) / 100;
    // Inverting swaps the two levels around 128. At volume 1 the swing is 1, giving 129 and 127;
    // at 100 it is 128, so 256 is clipped to 255.
    return static_cast<std::uint8_t>(high != format.invert ? std::min(255u, 128 + swing)
                                                           : 128 - swing);
}

std::uint64_t count_wav_samples(const Tape& tape, unsigned rate, const SignalLimits& limits) {
    const auto too_long = [rate] {
        return TapeError("the tape plays for longer than a WAV file can hold (" +
                         duration_text(max_wav_samples, rate) + " at " + std::to_string(rate) +
                         " Hz)");
    };
    const std::uint64_t around = lead_in_samples(rate) + ending_samples(rate);
    // The longest signal whose samples fit besides the lead-in and the
    // ending; stopping there also keeps every product in nearest_sample
    // below 2^64.
    const std::uint64_t room = max_wav_samples - around;
    // The largest duration that nearest_sample still rounds to at most `room`: 2 * duration * rate
    // must stay below (2 * room + 1) * tstates_per_second, hence the - 1 before dividing.
    const std::uint64_t longest = ((room * 2 + 1) * tstates_per_second - 1) / (2 * std::uint64_t(rate));
    std::uint64_t total = 0;
    bool played = false;
    play_timing(tape, [&](std::uint64_t duration, bool) {
        total += duration;
        played = true;
        if (total > longest) throw too_long();
    }, {}, limits);
    // A tape without a single stretch gets no lead-in or ending either; render_samples takes 0 the
    // same way.
    if (!played) return 0;
    return around + nearest_sample(total, rate);
}

void render_samples(const Tape& tape, std::uint64_t samples, const WavFormat& format,
                    const std::function<void(ByteView)>& write, const BlockSink& block_sink) {
    std::array<std::uint8_t, 65536> buffer;
    std::size_t filled = 0;
    std::uint64_t total = 0, written = 0;
    const std::uint8_t high_sample = level_sample(format, true), low_sample = level_sample(format, false);
    // `end` is an absolute position, so a pulse too short to reach the next sample writes nothing.
    // The buffer is emptied as soon as it is full, which leaves room for at least one byte on
    // every turn of the loop.
    const auto fill = [&](std::uint64_t end, std::uint8_t value) {
        if (end > samples) throw TapeError("the tape played longer the second time");
        while (written < end) {
            const std::size_t n = static_cast<std::size_t>(
                std::min<std::uint64_t>(end - written, buffer.size() - filled));
            std::memset(buffer.data() + filled, value, n);
            filled += n;
            written += n;
            if (filled == buffer.size()) {
                write(ByteView(buffer.data(), filled));
                filled = 0;
            }
        }
    };
    const auto level = [&](bool high) { return high ? high_sample : low_sample; };
    const std::uint64_t lead_in = samples > 0 ? lead_in_samples(format.rate) : 0;
    fill(lead_in, low_sample);
    // Hands over the partly filled buffer first, so the writer has every earlier sample when the
    // block is announced.
    const auto flush_before_block = [&](std::size_t block) {
        if (filled > 0) write(ByteView(buffer.data(), filled));
        filled = 0;
        block_sink(block);
    };
    const bool after_end = play_signal(
        tape,
        [&](std::uint64_t duration, bool high) {
            total += duration;
            fill(lead_in + nearest_sample(total, format.rate), level(high));
        },
        block_sink ? BlockSink(flush_before_block) : BlockSink{});
    // These three stretches must add up to ending_samples, or the check below fails.
    if (samples > 0) {
        const std::uint64_t closing = closing_pulse_samples(format.rate);
        fill(written + closing, level(after_end));
        fill(written + closing, level(!after_end));
        fill(written + nearest_sample(wav_closing_silence, format.rate), middle_sample);
    }
    if (written != samples) throw TapeError("the tape played shorter the second time");
    // The last piece may be empty, as for a silent tape.
    write(ByteView(buffer.data(), filled));
}

void render_wav(const Tape& tape, std::uint64_t samples, const WavFormat& format,
                const std::function<void(ByteView)>& write) {
    const auto header = wav_header(samples, format.rate);
    write(header);
    render_samples(tape, samples, format, write);
}

void write_wav_file(const Tape& tape, std::uint64_t samples, const WavFormat& format,
                    const std::filesystem::path& path) {
    AtomicFile file(path);
    render_wav(tape, samples, format, [&file](ByteView bytes) { file.write(bytes); });
    // Reached only when rendering has not thrown, including its check of the sample count.
    file.commit();
}

}  // namespace tape
