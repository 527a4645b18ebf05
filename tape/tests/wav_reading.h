// Reading back what tzxplay renders: a WAV's samples and where their level
// changes.
#pragma once

#include "tzx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace tape::testing {

// The samples of a mono 8-bit WAV, found by its chunks.
inline Bytes wav_samples(const std::filesystem::path& path) {
    const Bytes wav = read_file(path);
    for (std::size_t at = 12; at + 8 <= wav.size(); at += 8 + le32(wav, at + 4)) {
        if (std::string(wav.begin() + at, wav.begin() + at + 4) == "data")
            return Bytes(wav.begin() + at + 8,
                         wav.begin() + std::min<std::size_t>(wav.size(), at + 8 + le32(wav, at + 4)));
    }
    ADD_FAILURE() << path << " has no data chunk";
    return {};
}

// The samples where the level changes: above the middle (128) is high, the
// middle itself (an audio output's silence) and below are low.
inline std::vector<long long> edges(const Bytes& samples) {
    std::vector<long long> out;
    for (std::size_t i = 1; i < samples.size(); ++i)
        if ((samples[i] > 128) != (samples[i - 1] > 128)) out.push_back(static_cast<long long>(i));
    return out;
}

}  // namespace tape::testing
