// How far the EAR model (ear_model.h) moves whole cycles: plays a long run of
// pseudo-random cycles, each one of a set of lengths in samples with its
// halves as even as they can be, through the model, and prints for each
// length the shortest and longest cycle the trigger gives, edge to next
// edge of the same direction, against the nominal. For bench/ear_bench.py
// --spread, to choose the loader's symbol lengths from.
//
// Usage: ear_spread RATE LOWPASS_HZ OFFSET SAMPLES...
#include "ear_model.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <random>
#include <vector>

int main(int argc, char** argv) try {
    if (argc < 5) {
        std::fprintf(stderr, "usage: ear_spread RATE LOWPASS_HZ OFFSET SAMPLES...\n");
        return 2;
    }
    const unsigned rate = unsigned(std::atoi(argv[1]));
    const tape::testing::EarModel model{.lowpass_hz = std::atof(argv[2]), .offset = std::atof(argv[3])};
    std::vector<unsigned> lengths;
    for (int i = 4; i < argc; ++i) lengths.push_back(unsigned(std::atoi(argv[i])));

    // A pilot of the longest cycle to let the capacitor settle, then the
    // pseudo-random cycles; the signal's level as samples of full swing.
    std::mt19937 random(1);
    std::vector<unsigned> cycles(400, unsigned(lengths.size() - 1));
    for (int i = 0; i < 40000; ++i) cycles.push_back(unsigned(random() % lengths.size()));
    tape::spectrum::Audio audio{.rate = rate, .samples = std::vector<float>(rate / 10, -1.0f)};
    std::vector<double> starts;  // each cycle's nominal start, in T-states
    int balance = 0;
    const double sample = tape::spectrum::tstates_per_second / double(rate);
    for (const unsigned symbol : cycles) {
        const unsigned samples = lengths[symbol];
        unsigned first = samples / 2;
        if (samples % 2 != 0 && balance <= 0) ++first;
        balance += int(first) - int(samples - first);
        starts.push_back(double(audio.samples.size()) * sample);
        audio.samples.insert(audio.samples.end(), first, 1.0f);
        audio.samples.insert(audio.samples.end(), samples - first, -1.0f);
    }
    audio.samples.insert(audio.samples.end(), rate / 10, -1.0f);
    const tape::spectrum::Edges edges = tape::testing::ear_edges(audio, model);

    // Each nominal cycle start's nearest trigger edge: the cycle as the
    // loader reads it, edge to the next edge of the same direction (an
    // inverted line is the other offset's sign).
    struct Range {
        double least = 1e9, most = -1e9;
    };
    std::vector<Range> ranges(lengths.size());
    std::size_t next = 0;
    const auto nearest = [&](double at) {
        while (next + 1 < edges.at.size() && double(edges.at[next + 1]) <= at) ++next;
        double best = double(edges.at[next]);
        if (next + 1 < edges.at.size() && double(edges.at[next + 1]) - at < at - best)
            best = double(edges.at[next + 1]);
        return best;
    };
    std::vector<double> rising;
    for (const double start : starts) rising.push_back(nearest(start));
    for (std::size_t i = 400; i + 1 < cycles.size(); ++i) {
        const double error = rising[i + 1] - rising[i] - lengths[cycles[i]] * sample;
        Range& r = ranges[cycles[i]];
        r.least = std::min(r.least, error);
        r.most = std::max(r.most, error);
    }
    std::printf("%s at %u Hz:", model.name().c_str(), rate);
    for (std::size_t j = 0; j < lengths.size(); ++j)
        std::printf(" %u:%+.0f..%+.0f", lengths[j], ranges[j].least, ranges[j].most);
    std::printf("\n");
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "ear_spread: %s\n", error.what());
    return 1;
}
