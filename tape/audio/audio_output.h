// The system's default audio output, through PortAudio: on Linux its ALSA
// default device, which PipeWire and PulseAudio desktops route to their
// server and a plain ALSA system to its sound card.
#pragma once

#include "deck.h"

#include <stdexcept>

namespace tape {

// No audio output, or one that cannot be opened or fails while playing.
class AudioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class AudioOutput : public SampleOutput {
public:
    // Two seconds of samples queued ride out a busy machine's scheduling
    // delays: with one, a 2-core machine building and testing at once had
    // under-runs.
    static constexpr double queue_seconds = 2.0;
    // The output begins to play once a period of samples is queued.
    static constexpr unsigned periods_a_second = 20;

    // Opens the default output for mono 8-bit samples at `rate` a second.
    // Throws AudioError.
    explicit AudioOutput(unsigned rate);
    ~AudioOutput() override;
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    bool write(ByteView samples) override;
    std::uint64_t queued() override;
    void drain() override;

private:
    void start();

    void* stream_ = nullptr;
    unsigned rate_;
    long capacity_ = 0;  // samples the queue holds when empty
    bool running_ = false;
    bool just_started_ = false;
};

}  // namespace tape
