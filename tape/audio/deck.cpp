#include "deck.h"

#include "rules.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <optional>

namespace tape {
namespace {

// The samples of one write to the output: a tenth of a second, so that the
// counter moves smoothly while the output's queue stays full.
std::size_t piece_size(unsigned rate) { return std::max(1u, rate / 10); }

class Deck {
public:
    Deck(const Tape& tape, std::uint64_t samples, const WavFormat& format,
         const DeckOptions& options, SampleOutput& output, DeckConsole& console)
        : tape_(tape), samples_(samples), format_(format), options_(options), output_(output),
          console_(console), block_(options.first_block) {}

    void run() {
        render_samples(
            tape_, samples_, format_, [this](ByteView bytes) { play(bytes); },
            [this](std::size_t block) { block_begins(block); });
        if (!reached_)
            throw TapeError("block " + std::to_string(options_.first_block + 1) +
                            " is never played: the tape's jumps pass it by");
        output_.drain();
        hear_up_to(written_);
        console_.end(reading(heard_));
    }

private:
    struct Marker {
        std::uint64_t sample;
        std::size_t block;
    };

    // The counter at `sample`, which is in the block heard now.
    CounterReading reading(std::uint64_t sample) const {
        return {block_,
                tape_.blocks.size(),
                block_kind(tape_.blocks[block_].id),
                header_name(tape_, block_),
                sample,
                samples_,
                format_.rate};
    }

    void play(ByteView bytes) {
        // Before the block to start from, the samples are rendered, not heard;
        // from the tape's start, its lead-in is heard.
        if (!reached_ && options_.first_block != 0) {
            written_ += bytes.size();
            return;
        }
        while (!bytes.empty()) {
            const ByteView piece = bytes.first(std::min(bytes.size(), piece_size(format_.rate)));
            if (output_.write(piece)) {
                hear_up_to(written_);
                console_.under_run(reading(heard_));
            }
            written_ += piece.size();
            since_stop_ += piece.size();
            bytes = bytes.subspan(piece.size());
            const std::uint64_t queued = std::min(output_.queued(), written_ - start_);
            hear_up_to(written_ - queued);
        }
    }

    void block_begins(std::size_t block) {
        if (!reached_) {
            if (block != options_.first_block) return;
            reached_ = true;
            if (block != 0) start_ = heard_ = written_;
            since_stop_ = 0;
        }
        markers_.push_back({written_, block});
        // A stop with nothing played since the start or the last stop would
        // only make the user press Enter twice.
        if (options_.stops && since_stop_ > 0 && is_stop_block(tape_.blocks[block]) &&
            console_.waits_at_stops()) {
            output_.drain();
            hear_up_to(written_);
            console_.wait_at_stop(reading(heard_));
            since_stop_ = 0;
        }
    }

    // The output has played every sample before `sample`.
    void hear_up_to(std::uint64_t sample) {
        const std::uint64_t before = heard_;
        heard_ = std::max(heard_, sample);
        bool new_block = false;
        while (!markers_.empty() && markers_.front().sample <= heard_) {
            const Marker marker = markers_.front();
            markers_.pop_front();
            block_ = marker.block;
            new_block = true;
            console_.block_heard(reading(marker.sample));
        }
        if (!new_block && heard_ != before) console_.time_heard(reading(heard_));
    }

    const Tape& tape_;
    const std::uint64_t samples_;
    const WavFormat& format_;
    const DeckOptions& options_;
    SampleOutput& output_;
    DeckConsole& console_;
    bool reached_ = false;          // the block to start from has been reached
    std::uint64_t start_ = 0;       // the sample where playing began
    std::uint64_t written_ = 0;     // samples rendered, whether played or not
    std::uint64_t heard_ = 0;       // samples the output has played, from the tape's start
    std::uint64_t since_stop_ = 0;  // samples of blocks played since the start or the last stop
    std::size_t block_;             // the block heard now
    std::deque<Marker> markers_;    // blocks begun in the samples not yet heard
};

}  // namespace

std::string clock_text(std::uint64_t sample, unsigned rate) {
    const unsigned long long seconds = sample / rate;
    char text[40];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", seconds / 3600, seconds / 60 % 60,
                      seconds % 60);
    else
        std::snprintf(text, sizeof text, "%llu:%02llu", seconds / 60, seconds % 60);
    return text;
}

std::string counter_text(const CounterReading& reading) {
    std::string text = "block " + std::to_string(reading.block + 1) + "/" +
                       std::to_string(reading.blocks) + "  " + reading.kind;
    if (!reading.name.empty()) text += "  \"" + reading.name + "\"";
    return text + "  " + clock_text(reading.sample, reading.rate) + " / " +
           clock_text(reading.total_samples, reading.rate);
}

std::string header_name(const Tape& tape, std::size_t index) { return block_name(tape, index); }

bool is_stop_block(const Block& block) { return is_stop(block); }

void play_on_deck(const Tape& tape, std::uint64_t samples, const WavFormat& format,
                  const DeckOptions& options, SampleOutput& output, DeckConsole& console) {
    Deck(tape, samples, format, options, output, console).run();
}

}  // namespace tape
