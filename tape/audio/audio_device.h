// The platform's side of an AudioOutput: the device that plays the queue's
// samples, one file per platform behind it (PortAudio on Linux, WinMM's
// waveOut on Windows), and the messages both give when an output is not there.
#pragma once

#include "audio_output.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tape {

class AudioDevice {
public:
    // Called on the device's own thread for the next `count` samples;
    // `ran_dry` when the device had played all it held before this call.
    using Fill = std::function<void(std::uint8_t* out, std::size_t count, bool ran_dry)>;

    virtual ~AudioDevice() = default;
    // Begins playing, asking for samples period by period from now on.
    // Throws AudioError.
    virtual void start() = 0;
    // Stops at once: what the device holds is dropped unheard, and no more is
    // asked for until the next start. Throws AudioError.
    virtual void stop() = 0;
    // How late a sample is heard after it was handed over, in seconds.
    virtual double latency() const = 0;
};

// Opens the output called `name`, or the default one for an empty name, for
// mono 8-bit samples at `rate` a second, holding about `seconds` of sound
// asked for in periods of `period` samples. Throws AudioError.
std::unique_ptr<AudioDevice> open_audio_device(unsigned rate, const std::string& name,
                                               double seconds, std::size_t period,
                                               AudioDevice::Fill fill);

// The error for an output called `name` that is not among `outputs`.
AudioError no_such_output(const std::string& name, const std::vector<std::string>& outputs);

}  // namespace tape
