#include "deck.h"

#include "rules.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <optional>
#include <vector>

namespace tape {
namespace {

// The samples of one write to the output: a tenth of a second, so that the
// counter moves smoothly while the output's queue stays full.
std::size_t piece_size(unsigned rate) { return std::max(1u, rate / 10); }

// A block as the player comes to it, in the order it plays: a block met again
// through a jump or loop has a start each time.
struct BlockStart {
    std::uint64_t sample;  // where the block's signal begins in the WAV's samples
    std::size_t block;
};

std::vector<BlockStart> block_starts(const Tape& tape, std::uint64_t samples,
                                     const WavFormat& format) {
    std::vector<BlockStart> starts;
    std::uint64_t written = 0;
    render_samples(
        tape, samples, format, [&written](ByteView bytes) { written += bytes.size(); },
        [&](std::size_t block) { starts.push_back({written, block}); });
    return starts;
}

// Where playing begins: at a block start, from a sample at or before it (the
// tape's start plays its lead-in).
struct Place {
    std::size_t start;  // in the block starts
    std::uint64_t sample;
};

// Thrown out of a pass over the tape, which the deck begins again elsewhere.
struct Jump {
    Place to;
};
struct Quit {};

class Deck {
public:
    Deck(const Tape& tape, std::uint64_t samples, const WavFormat& format,
         const DeckOptions& options, SampleOutput& output, DeckConsole& console)
        : tape_(tape), samples_(samples), format_(format), options_(options), output_(output),
          console_(console), starts_(block_starts(tape, samples, format)),
          block_(options.first_block), meanwhile_([this] { attend(); }) {}

    void run() {
        Place place{0, 0};
        if (options_.first_block != 0) {
            const auto first = std::find_if(starts_.begin(), starts_.end(),
                                             [this](const BlockStart& start) {
                                                 return start.block == options_.first_block;
                                             });
            if (first == starts_.end())
                throw TapeError("block " + std::to_string(options_.first_block + 1) +
                                " is never played: the tape's jumps pass it by");
            place = {static_cast<std::size_t>(first - starts_.begin()), first->sample};
        }
        for (;;) {
            try {
                pass(place);
                console_.end(reading(heard_));
                return;
            } catch (const Jump& jump) {
                place = jump.to;
            } catch (const Quit&) {
                console_.end(reading(heard_));
                return;
            }
        }
    }

private:
    struct Marker {
        std::uint64_t sample;
        std::size_t start;  // in the block starts
    };

    // Plays from `place` to the tape's end.
    void pass(const Place& place) {
        output_.discard();
        markers_.clear();
        place_ = place;
        written_ = 0;
        next_start_ = 0;
        start_ = heard_ = place.sample;
        since_stop_ = 0;
        // Heard from here on: during the tape's lead-in, before its first
        // block starts, the counter and the keys are at that block.
        if (!starts_.empty()) {
            current_ = place.start;
            block_ = starts_[current_].block;
        }
        render_samples(
            tape_, samples_, format_, [this](ByteView bytes) { play(bytes); },
            [this](std::size_t block) { block_begins(block); });
        drain();
    }

    // The counter at `sample`, which is in the block heard now.
    CounterReading reading(std::uint64_t sample) const {
        return {block_,
                tape_.blocks.size(),
                block_kind(tape_.blocks[block_].id),
                header_name(tape_, block_),
                sample,
                samples_,
                format_.rate,
                paused_};
    }

    void play(ByteView bytes) {
        // Before the place to play from, the samples are rendered, not heard.
        if (written_ < place_.sample) {
            const auto skipped =
                static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), place_.sample - written_));
            written_ += skipped;
            bytes = bytes.subspan(skipped);
        }
        while (!bytes.empty()) {
            const ByteView piece = bytes.first(std::min(bytes.size(), piece_size(format_.rate)));
            if (output_.write(piece, meanwhile_)) {
                hear_up_to(written_);
                console_.under_run(reading(heard_));
            }
            written_ += piece.size();
            since_stop_ += piece.size();
            bytes = bytes.subspan(piece.size());
            hear_what_was_played();
        }
    }

    void block_begins(std::size_t block) {
        const std::size_t index = next_start_++;
        if (index >= starts_.size() || starts_[index].block != block ||
            starts_[index].sample != written_)
            throw TapeError("the tape played differently the second time");
        if (index < place_.start) return;
        if (index == place_.start) since_stop_ = 0;  // the tape's lead-in is no block
        markers_.push_back({written_, index});
        // A stop with nothing played since the start, a jump or the last stop
        // would only make the user press Enter twice.
        if (options_.stops && since_stop_ > 0 && is_stop_block(tape_.blocks[block]) &&
            console_.takes_keys())
            wait_at_stop();
    }

    void wait_at_stop() {
        drain();
        console_.stopped(reading(heard_));
        for (;;) {
            const auto key = console_.key(key_wait);
            if (key == DeckKey::play_on || key == DeckKey::pause) break;
            if (key) act(*key);
        }
        since_stop_ = 0;
    }

    void drain() {
        output_.drain(meanwhile_);
        hear_up_to(written_);
    }

    // While the output waits: the counter kept up, keys acted on, and a pause
    // held here until it ends.
    void attend() {
        hear_what_was_played();
        if (const auto key = console_.key(std::chrono::milliseconds(0))) act(*key);
        while (paused_)
            if (const auto key = console_.key(key_wait)) act(*key);
    }

    void act(DeckKey key) {
        switch (key) {
        case DeckKey::pause:
            paused_ = !paused_;
            output_.pause(paused_);
            console_.time_heard(reading(heard_));
            break;
        case DeckKey::next:
            if (current_ + 1 < starts_.size())
                throw Jump{{current_ + 1, starts_[current_ + 1].sample}};
            break;
        case DeckKey::back: {
            std::size_t first = group_start(current_);
            if (first > 0 &&
                heard_ < starts_[first].sample + std::uint64_t(back_to_previous_seconds) * format_.rate)
                first = group_start(first - 1);
            throw Jump{{first, starts_[first].sample}};
        }
        case DeckKey::tape_start:
            throw Jump{{0, 0}};
        case DeckKey::quit:
            throw Quit{};
        case DeckKey::play_on:
            break;
        }
    }

    // The first of the block starts at the same sample as `index`: blocks
    // that play no sound share the place of the block after them.
    std::size_t group_start(std::size_t index) const {
        while (index > 0 && starts_[index - 1].sample == starts_[index].sample) --index;
        return index;
    }

    void hear_what_was_played() {
        const std::uint64_t queued = std::min(output_.queued(), written_ - start_);
        hear_up_to(written_ - queued);
    }

    // The output has played every sample before `sample`.
    void hear_up_to(std::uint64_t sample) {
        const std::uint64_t before = heard_;
        heard_ = std::max(heard_, sample);
        bool new_block = false;
        while (!markers_.empty() && markers_.front().sample <= heard_) {
            const Marker marker = markers_.front();
            markers_.pop_front();
            current_ = marker.start;
            block_ = starts_[current_].block;
            new_block = true;
            console_.block_heard(reading(marker.sample));
        }
        if (!new_block && heard_ != before) console_.time_heard(reading(heard_));
    }

    // How long a wait for a key lasts while nothing plays: the counter is
    // redrawn after it, as after a change of the terminal's width.
    static constexpr std::chrono::milliseconds key_wait{250};

    const Tape& tape_;
    const std::uint64_t samples_;
    const WavFormat& format_;
    const DeckOptions& options_;
    SampleOutput& output_;
    DeckConsole& console_;
    const std::vector<BlockStart> starts_;
    Place place_{0, 0};             // where this pass plays from
    std::size_t next_start_ = 0;    // the block start this pass comes to next
    std::uint64_t start_ = 0;       // the sample where this pass began to play
    std::uint64_t written_ = 0;     // samples rendered in this pass, whether played or not
    std::uint64_t heard_ = 0;       // samples the output has played, from the tape's start
    std::uint64_t since_stop_ = 0;  // samples played since this pass began or the last stop
    std::size_t current_ = 0;       // the block start heard now
    std::size_t block_;             // the block heard now
    bool paused_ = false;
    std::deque<Marker> markers_;    // block starts in the samples not yet heard
    const SampleOutput::Meanwhile meanwhile_;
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

std::string counter_text(const CounterReading& reading, std::size_t width) {
    const std::string place =
        "block " + std::to_string(reading.block + 1) + "/" + std::to_string(reading.blocks);
    // In the whole seconds shown, so that the time played and the time left
    // add up to the total.
    const std::uint64_t left =
        (reading.total_samples / reading.rate - std::min(reading.sample, reading.total_samples) / reading.rate) *
        reading.rate;
    const std::string times = std::string(reading.paused ? "  paused" : "") + "  " +
                              clock_text(reading.sample, reading.rate) + " / " +
                              clock_text(reading.total_samples, reading.rate) + "  -" +
                              clock_text(left, reading.rate);
    std::string kind = reading.kind, name = reading.name;
    // Columns for the kind and the name with the two spaces and, for the name,
    // the quotes before each.
    const auto middle = [&] { return (kind.empty() ? 0 : 2 + kind.size()) + (name.empty() ? 0 : 4 + name.size()); };
    const std::size_t fixed = place.size() + times.size();
    if (width > 0 && fixed + middle() >= width) {
        const std::size_t room = width - 1 > fixed ? width - 1 - fixed : 0;
        if (name.empty() || 2 + kind.size() + 4 + 1 > room)
            name.clear();
        else
            name.resize(room - (2 + kind.size() + 4));
        if (name.empty() && 2 + kind.size() > room) kind.resize(room > 2 ? room - 2 : 0);
    }
    std::string text = place;
    if (!kind.empty()) text += "  " + kind;
    if (!name.empty()) text += "  \"" + name + "\"";
    text += times;
    if (width > 0 && text.size() >= width) text.resize(width - 1);
    return text;
}

std::string header_name(const Tape& tape, std::size_t index) { return block_name(tape, index); }

bool is_stop_block(const Block& block) { return is_stop(block); }

void play_on_deck(const Tape& tape, std::uint64_t samples, const WavFormat& format,
                  const DeckOptions& options, SampleOutput& output, DeckConsole& console) {
    Deck(tape, samples, format, options, output, console).run();
}

}  // namespace tape
