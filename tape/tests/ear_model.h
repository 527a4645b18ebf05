// A real Spectrum's EAR input as a model, for the turbo tests and benches:
// the WAV's line (straight between samples), a sound card's low-pass (the
// two-pole filter sox's `lowpass` applies), the coupling capacitor's
// first-order high-pass at 50 Hz, and a Schmitt trigger whose window sits an
// offset of the signal's peak off the middle, with 5 % of the peak of
// hysteresis either side. Its edges come at their exact instants.
#pragma once

#include "emulator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace tape::testing {

struct EarModel {
    double lowpass_hz = 0;      // 0 for none
    double offset = 0;          // of the peak: +0.45 puts the window 45 % of it above the middle
    double highpass_hz = 50;
    double hysteresis = 0.05;   // of the peak, either side of the window's middle
    std::string name() const {
        char text[64];
        std::snprintf(text, sizeof text, "%s, offset %+.0f %%",
                      lowpass_hz > 0 ? (std::to_string(int(lowpass_hz / 1000)) + " kHz low-pass").c_str()
                                     : "no low-pass",
                      offset * 100);
        return text;
    }
};

// The samples through sox's two-pole low-pass at `hz` (a biquad with Q = 1/sqrt 2,
// the audio cookbook's coefficients, as sox makes it), clipped to full scale
// as sox's WAV would be.
inline std::vector<double> low_passed(const std::vector<float>& in, unsigned rate, double hz) {
    std::vector<double> out(in.begin(), in.end());
    if (hz <= 0) return out;
    const double w = 2 * std::numbers::pi * hz / rate, alpha = std::sin(w) / (2 * std::sqrt(0.5));
    const double a0 = 1 + alpha, b0 = (1 - std::cos(w)) / 2 / a0, b1 = (1 - std::cos(w)) / a0,
                 b2 = b0, a1 = -2 * std::cos(w) / a0, a2 = (1 - alpha) / a0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const double x = in[i], y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        out[i] = std::clamp(y, -1.0, 1.0);
    }
    return out;
}

// The edges the model's trigger gives for `audio`, in T-states from its start:
// low at first, as the emulated Spectrum's Edges are.
inline spectrum::Edges ear_edges(const spectrum::Audio& audio, const EarModel& model) {
    std::vector<double> line = low_passed(audio.samples, audio.rate, model.lowpass_hz);
    // The peak is the sound card's, before the capacitor: the volume a user
    // turns. (After it, the first edge after a pause swings twice as far as
    // the tones do, and would set the window's scale by a moment.)
    double peak = 0;
    for (const double v : line) peak = std::max(peak, std::abs(v));
    // A first-order high-pass: the capacitor's charge follows the line with
    // the time constant 1 / (2 pi f). Between samples the line is straight, so
    // it is exact enough at the sample rate for 50 Hz.
    const double dt = 1.0 / audio.rate, rc = 1 / (2 * std::numbers::pi * model.highpass_hz),
                 a = rc / (rc + dt);
    double previous_in = line.empty() ? 0 : line[0], previous_out = 0;
    for (double& v : line) {
        const double out = a * (previous_out + v - previous_in);
        previous_in = v, previous_out = out, v = out;
    }
    const double upper = (model.offset + model.hysteresis) * peak,
                 lower = (model.offset - model.hysteresis) * peak;
    spectrum::Edges edges;
    bool high = false;
    const double tstates_per_sample = spectrum::tstates_per_second / audio.rate;
    for (std::size_t i = 1; i < line.size(); ++i) {
        const double target = high ? lower : upper;
        const bool crossed = high ? line[i] < lower : line[i] > upper;
        if (!crossed) continue;
        // Where the straight line between the samples meets the threshold.
        const double f = (target - line[i - 1]) / (line[i] - line[i - 1]);
        const double at = (double(i - 1) + std::clamp(f, 0.0, 1.0)) * tstates_per_sample;
        edges.at.push_back(std::max<std::uint64_t>(edges.at.empty() ? 0 : edges.at.back(),
                                                   std::uint64_t(std::llround(at))));
        high = !high;
    }
    return edges;
}

// The EAR models a turbo load must pass: the threshold far off the middle
// both ways after a sound card's 15 kHz low-pass, and after a 10 kHz one.
inline const std::vector<EarModel> hard_ears = {
    {.lowpass_hz = 15000, .offset = 0.45},
    {.lowpass_hz = 15000, .offset = -0.45},
    {.lowpass_hz = 10000, .offset = 0.30},
    {.lowpass_hz = 10000, .offset = -0.30},
};

// The audio's length in seconds, and the edges', for a load to wait on.
inline double seconds_of(const spectrum::Audio& audio) {
    return double(audio.samples.size()) / audio.rate;
}
inline double seconds_of(const spectrum::Edges& edges) {
    return edges.at.empty() ? 0 : double(edges.at.back()) / spectrum::tstates_per_second + 0.1;
}

}  // namespace tape::testing
