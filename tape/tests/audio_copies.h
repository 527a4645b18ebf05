// What a sound card and cable may do to the audio, as sox does it: the
// copies of a WAV that the turbo tests and figures load.
#pragma once

#include "tool_runner.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace tape::testing {

struct AudioCopy {
    const char* name;
    std::vector<std::string> effect;  // sox's; none for the WAV as written
};

inline const std::vector<AudioCopy> audio_copies = {
    {"as written", {}},
    {"resampled to 48 kHz", {"rate", "48000"}},
    {"low-passed at 15 kHz", {"lowpass", "15000"}},
    {"6 dB quieter", {"vol", "-6dB"}},
    {"inverted", {"vol", "-1"}},
    {"high-passed at 100 Hz, as by a coupling capacitor", {"highpass", "100"}},
};

// `wav` through `copy`'s effect, as copy.wav in `folder` (16-bit); `wav`
// itself for none. Throws std::runtime_error when sox fails.
inline std::filesystem::path audio_copy(const std::string& sox, const std::filesystem::path& wav,
                                        const AudioCopy& copy, const std::filesystem::path& folder) {
    if (copy.effect.empty()) return wav;
    const auto out = folder / "copy.wav";
    std::vector<std::string> arguments{wav.string(), "-b", "16", out.string()};
    arguments.insert(arguments.end(), copy.effect.begin(), copy.effect.end());
    if (run_tool(sox, arguments, folder).exit_code != 0)
        throw std::runtime_error(std::string("sox could not make the copy ") + copy.name);
    return out;
}

}  // namespace tape::testing
