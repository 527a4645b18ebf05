// The system's audio outputs: on Linux PortAudio's ALSA devices, the default
// one among them, which PipeWire and PulseAudio desktops route to their server
// and a plain ALSA system to its sound card; on Windows WinMM's waveOut
// devices, the sound mapper (the system's default) first.
#pragma once

#include "deck.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tape {

// No audio output, or one that cannot be opened or fails while playing.
class AudioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct OutputDevice {
    std::string name;  // as --device takes it
    bool is_default = false;  // the one played through when none is named
};

// The outputs that play sound. Throws AudioError when the audio library
// cannot start.
std::vector<OutputDevice> output_devices();

class AudioDevice;

// An output fed from a queue that the audio device's own thread empties: the
// samples are counted as they leave it, so that a pause stops at a known
// sample and a jump drops exactly the samples not yet played.
class AudioOutput : public SampleOutput {
public:
    // Two seconds of samples queued ride out a busy machine's scheduling
    // delays: with one, a 2-core machine building and testing at once had
    // under-runs.
    static constexpr double queue_seconds = 2.0;
    // What the device itself holds: a pause or a jump is heard this late.
    static constexpr double device_seconds = 0.25;
    static constexpr unsigned periods_a_second = 20;
    // The output starts, and running dry counts as a gap, once this much is
    // queued: the device takes its part at once.
    static constexpr double start_seconds = 0.5;

    // Opens the output called `device`, or the default one when `device` is
    // empty, for mono 8-bit samples at `rate` a second. Throws AudioError,
    // for a device that is not there with the names of those that are.
    AudioOutput(unsigned rate, const std::string& device);
    ~AudioOutput() override;
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    bool write(ByteView samples, const Meanwhile& meanwhile) override;
    std::uint64_t queued() override;
    void pause(bool paused) override;
    void discard() override;
    void drain(const Meanwhile& meanwhile) override;

private:
    // Runs on the audio device's thread: fills `out` from the queue.
    void fill(std::uint8_t* out, std::size_t count, bool device_ran_dry);
    // Waits a little for the device's thread, through `meanwhile`; throws
    // AudioError when that thread has stopped coming for samples.
    void wait_a_little(const Meanwhile& meanwhile);
    std::uint64_t start_samples() const;
    void start();

    unsigned rate_;
    std::unique_ptr<AudioDevice> device_;
    double device_latency_ = 0;  // seconds, as the device reports it
    bool running_ = false;
    bool stopped_by_pause_ = false;
    std::vector<std::uint8_t> queue_;  // a ring: sample n at n % size
    // Counted from the first sample written. Only write() moves written_,
    // only discard() skip_to_ and only fill() read_; the samples queued are
    // those from the later of read_ and skip_to_ to written_.
    std::atomic<std::uint64_t> written_{0}, read_{0}, skip_to_{0};
    std::atomic<std::uint64_t> fills_{0};      // fill() calls, to tell a stalled output
    std::uint64_t fills_seen_ = 0;
    std::chrono::steady_clock::time_point last_fill_seen_;
    std::atomic<bool> paused_{false};
    std::atomic<bool> expecting_{false};       // running dry now is a gap in the sound
    std::atomic<bool> ran_dry_{false};
    std::atomic<bool> filling_{false};         // fill() reads the queue now
};

}  // namespace tape
