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

// The block starts are numbered in the order the player comes to them: a
// block met again through a jump, loop or call has a start each time. A tape
// of loops and calls can have tens of millions of them, so none is kept
// beyond the few the deck still needs: every pass renders the tape from its
// start and counts them again.

// Where a pass begins to play.
struct Place {
    enum class At {
        tape_start,  // sample 0, the tape's lead-in
        start,       // the block start numbered `value`
        block,       // the first start of block `value`
    };
    At at = At::tape_start;
    std::size_t value = 0;
    // Played from this sample on, when it comes after the start.
    std::uint64_t from_sample = 0;
    // A stop met before any sound is played is a stop: a jump to the next
    // block lands on the stop that comes next.
    bool stop_there = false;
};

// Thrown out of a pass over the tape, which the deck begins again elsewhere:
// at `to`, or at `otherwise` when the tape ends before `to`.
struct Jump {
    Place to;
    std::optional<Place> otherwise;
};
struct Quit {};

// What the keys need of a block start heard: its number and block, and the
// first start of its group (the starts at the same sample: blocks that play
// no sound share the place of the block after them) and of the group before.
struct StartHeard {
    std::size_t start = 0;
    std::size_t block = 0;
    std::uint64_t sample = 0;
    std::size_t group = 0;
    std::optional<std::size_t> group_before;
};

class Deck {
public:
    Deck(const Tape& tape, std::uint64_t samples, const WavFormat& format,
         const DeckOptions& options, SampleOutput& output, DeckConsole& console)
        : tape_(tape), samples_(samples), format_(format), options_(options), output_(output),
          console_(console), block_(options.first_block), meanwhile_([this](std::chrono::milliseconds wait) { attend(wait); }) {}

    void run() {
        Jump jump{options_.first_block != 0 ? Place{Place::At::block, options_.first_block}
                                            : Place{}};
        for (;;) {
            try {
                pass(jump);
                console_.end(reading(heard_));
                return;
            } catch (Jump& next) {
                jump = std::move(next);
            } catch (const Quit&) {
                console_.end(reading(heard_));
                return;
            }
        }
    }

private:
    // A block start not yet heard. So many starts may lie in the samples
    // queued (a loop of blocks that play no sound) that past this many, a
    // start takes the place of the one before it, which is never shown.
    static constexpr std::size_t max_markers = 4096;

    // Plays from `jump.to` to the tape's end.
    void pass(const Jump& jump) {
        output_.discard();
        markers_.clear();
        place_ = jump.to;
        written_ = 0;
        next_start_ = 0;
        group_ = {};
        rendered_all_ = false;
        landed_ = false;
        if (place_.at == Place::At::tape_start) {
            // During the tape's lead-in, before its first block starts, the
            // counter and the keys are at that block, which is block 0.
            land(StartHeard{});
        }
        render_samples(
            tape_, samples_, format_, [this](ByteView bytes) { play(bytes); },
            [this](std::size_t block) { block_begins(block); });
        rendered_all_ = true;
        if (!landed_) {
            if (jump.otherwise) throw Jump{*jump.otherwise, std::nullopt};
            if (place_.at == Place::At::block)
                throw TapeError("block " + std::to_string(place_.value + 1) +
                                " is never played: the tape's jumps pass it by");
            return;
        }
        drain();
    }

    // Playing begins at the start `at`, or at the tape's start.
    void land(const StartHeard& at) {
        landed_ = true;
        current_ = at;
        block_ = at.block;
        play_from_ = std::max(at.sample, place_.from_sample);
        start_ = heard_ = play_from_;
        since_stop_ = place_.stop_there ? 1 : 0;
    }

    // The counter at `sample`, which is in the block heard now.
    CounterReading reading(std::uint64_t sample) const {
        return {block_,
                tape_.blocks.size(),
                block_kind(tape_.blocks[block_]),
                header_name(tape_, block_),
                sample,
                samples_,
                format_.rate,
                paused_};
    }

    void play(ByteView bytes) {
        // Before the place to play from, the samples are rendered, not heard.
        if (!landed_) {
            written_ += bytes.size();
            return;
        }
        if (written_ < play_from_) {
            const auto skipped =
                static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), play_from_ - written_));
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
        if (index == 0 || written_ != group_.sample) {
            group_before_ = index == 0 ? std::nullopt : std::optional<std::size_t>(group_.start);
            group_ = {index, written_};
        }
        const StartHeard start{index, block, written_, group_.start, group_before_};
        if (!landed_) {
            const bool here = place_.at == Place::At::start ? index == place_.value
                                                            : block == place_.value;
            if (!here) return;
            land(start);
        } else if (index == 0) {
            since_stop_ = 0;  // the tape's lead-in is no block
        }
        if (markers_.size() < max_markers || markers_.back().sample != written_)
            markers_.push_back(start);
        else
            markers_.back() = start;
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

    // While the output waits: the counter kept up, a key waited for and acted
    // on, and a pause held here until it ends.
    void attend(std::chrono::milliseconds wait) {
        hear_what_was_played();
        if (const auto key = console_.key(wait)) act(*key);
        while (paused_)
            if (const auto key = console_.key(key_wait)) act(*key);
    }

    void act(DeckKey key) {
        switch (key) {
        case DeckKey::pause:
            paused_ = !paused_;
            console_.time_heard(reading(heard_));
            output_.pause(paused_);
            break;
        case DeckKey::next: {
            const std::size_t next = current_.start + 1;
            const Place there{Place::At::start, next, 0, true};
            if (next < next_start_) throw Jump{there, std::nullopt};
            // Not rendered yet: the next pass looks for it, and plays on from
            // here when the tape has no start after this one.
            if (!rendered_all_)
                throw Jump{there, Place{Place::At::start, current_.start, heard_, false}};
            break;
        }
        case DeckKey::back: {
            std::size_t first = current_.group;
            if (current_.group_before &&
                heard_ < current_.sample + std::uint64_t(back_to_previous_seconds) * format_.rate)
                first = *current_.group_before;
            throw Jump{{Place::At::start, first}, std::nullopt};
        }
        case DeckKey::tape_start:
            throw Jump{{}, std::nullopt};
        case DeckKey::suspend:
            // The output holds where it is while the process is stopped.
            output_.pause(true);
            console_.suspend();
            output_.pause(paused_);
            break;
        case DeckKey::quit:
            throw Quit{};
        case DeckKey::play_on:
            break;
        }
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
            current_ = markers_.front();
            markers_.pop_front();
            block_ = current_.block;
            new_block = true;
            console_.block_heard(reading(current_.sample));
        }
        if (!new_block && heard_ != before) console_.time_heard(reading(heard_));
    }

    // How long a wait for a key lasts while nothing plays, paused or at a
    // stop. The console's signals end it early (a change of the terminal's
    // width, Ctrl-Z): waking up seldom keeps a pause's CPU time low.
    static constexpr std::chrono::milliseconds key_wait{1000};

    struct Group {
        std::size_t start = 0;
        std::uint64_t sample = 0;
    };

    const Tape& tape_;
    const std::uint64_t samples_;
    const WavFormat& format_;
    const DeckOptions& options_;
    SampleOutput& output_;
    DeckConsole& console_;
    Place place_;                   // where this pass plays from
    bool landed_ = false;           // this pass has come to its place
    bool rendered_all_ = false;     // this pass has rendered the tape to its end
    std::uint64_t play_from_ = 0;   // the sample where this pass begins to play
    std::size_t next_start_ = 0;    // the block start this pass comes to next
    Group group_;                   // of the last block start rendered
    std::optional<std::size_t> group_before_;  // the first start of the group before it
    std::uint64_t start_ = 0;       // the sample where this pass began to play
    std::uint64_t written_ = 0;     // samples rendered in this pass, whether played or not
    std::uint64_t heard_ = 0;       // samples the output has played, from the tape's start
    std::uint64_t since_stop_ = 0;  // samples played since this pass began or the last stop
    StartHeard current_;            // the block start heard now
    std::size_t block_;             // the block heard now
    bool paused_ = false;
    std::deque<StartHeard> markers_;  // block starts in the samples not yet heard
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
