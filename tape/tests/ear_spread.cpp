// How far the EAR model (ear_model.h) moves whole cycles: plays a long run of
// pseudo-random cycles, each one of a set of lengths in samples with its
// halves as even as they can be, through the model, and prints for each
// length the shortest and longest cycle the trigger gives, edge to next
// edge of the same direction, against the nominal. For bench/ear_bench.py
// --spread, to choose the loader's symbol lengths from.
//
// With --edges line or --edges area the lengths may be fractions of a
// sample and each half is exactly half its cycle: the sample nearest an edge
// takes the value that puts the straight line's middle crossing at the edge's
// instant (line), or the share of the sample's span spent high (area), so
// that a cycle need not be whole samples.
//
// Usage: ear_spread RATE LOWPASS_HZ OFFSET [--edges line|area] SAMPLES...
#include "ear_model.h"

#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <random>
#include <string>
#include <vector>

int main(int argc, char** argv) try {
    const auto usage = [] {
        std::fprintf(stderr, "usage: ear_spread RATE LOWPASS_HZ OFFSET [--edges line|area] SAMPLES...\n");
        return 2;
    };
    if (argc < 5) return usage();
    const unsigned rate = unsigned(std::atoi(argv[1]));
    const tape::testing::EarModel model{.lowpass_hz = std::atof(argv[2]), .offset = std::atof(argv[3])};
    int first_length = 4;
    std::string edges_kind;
    if (std::string(argv[4]) == "--edges") {
        if (argc < 7) return usage();
        edges_kind = argv[5];
        if (edges_kind != "line" && edges_kind != "area") return usage();
        first_length = 6;
    }
    std::vector<double> lengths;
    for (int i = first_length; i < argc; ++i) lengths.push_back(std::atof(argv[i]));

    // A pilot of the longest cycle to let the capacitor settle, then the
    // pseudo-random cycles; the signal's level as samples of full swing.
    std::mt19937 random(1);
    std::vector<unsigned> cycles(400, unsigned(lengths.size() - 1));
    for (int i = 0; i < 40000; ++i) cycles.push_back(unsigned(random() % lengths.size()));
    tape::spectrum::Audio audio{.rate = rate, .samples = std::vector<float>(rate / 10, -1.0f)};
    std::vector<double> starts;  // each cycle's nominal start, in T-states
    int balance = 0;
    const double sample = tape::spectrum::tstates_per_second / double(rate);
    if (edges_kind.empty()) {
        for (const unsigned symbol : cycles) {
            const unsigned samples = unsigned(lengths[symbol]);
            unsigned first = samples / 2;
            if (samples % 2 != 0 && balance <= 0) ++first;
            balance += int(first) - int(samples - first);
            starts.push_back(double(audio.samples.size()) * sample);
            audio.samples.insert(audio.samples.end(), first, 1.0f);
            audio.samples.insert(audio.samples.end(), samples - first, -1.0f);
        }
        audio.samples.insert(audio.samples.end(), rate / 10, -1.0f);
    } else {
        // Each edge's instant in samples, where the line's level changes
        // midway between two whole-sample edges at `at - 0.5` and `at + 0.5`.
        std::vector<double> edge_at;
        double at = double(audio.samples.size());
        for (const unsigned symbol : cycles) {
            starts.push_back(at * sample);
            edge_at.push_back(at);
            edge_at.push_back(at + lengths[symbol] / 2);
            at += lengths[symbol];
        }
        const std::size_t lead = audio.samples.size();
        audio.samples.resize(std::size_t(at) + 2 + rate / 10, -1.0f);
        for (std::size_t j = 0; j < edge_at.size(); ++j) {
            const float level = j % 2 == 0 ? 1.0f : -1.0f;
            const std::size_t end = j + 1 < edge_at.size() ? std::size_t(std::ceil(edge_at[j + 1] - 0.5)) : lead;
            for (std::size_t k = std::size_t(std::ceil(edge_at[j] - 0.5)); k < end; ++k) audio.samples[k] = level;
        }
        for (std::size_t j = 0; j < edge_at.size(); ++j) {
            const double crossing = edge_at[j] - 0.5, nearest = std::round(crossing), d = crossing - nearest;
            const double rising = j % 2 == 0 ? 1 : -1;
            const double value = edges_kind == "line" ? -d / (1 - std::abs(d)) : -2 * d;
            audio.samples[std::size_t(nearest)] = float(rising * value);
        }
    }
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
        std::printf(" %g:%+.0f..%+.0f", lengths[j], ranges[j].least, ranges[j].most);
    std::printf("\n");
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "ear_spread: %s\n", error.what());
    return 1;
}
