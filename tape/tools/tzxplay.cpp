// tzxplay: plays a tape's signal through an audio output, like a tape deck,
// or renders it into a mono WAV file.
#include "audio_output.h"
#include "capture.h"
#include "cli.h"
#include "cli_platform.h"
#include "console.h"
#include "deck.h"
#include "emulator.h"
#include "files.h"
#include "listing.h"
#include "rom_location.h"
#include "snapshot.h"
#include "state_loader.h"
#include "tape_image.h"
#include "turbo.h"
#include "wav.h"

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <cstring>
#include <iostream>

namespace {

const tape::cli::Tool tool{
    "tzxplay",
    "Usage: tzxplay [OPTION]... [--] FILE\n"
    "  or:  tzxplay --list [--turbo[=fallback]] [--] FILE\n"
    "  or:  tzxplay --list-devices\n"
    "Plays the signal of the tape FILE (TZX, TAP, PZX or CSW, told apart by their\n"
    "content) through an audio output, like a tape deck, or renders it into a\n"
    "mono 8-bit WAV file.\n"
    "\n"
    "  -o, --output OUT.wav  write the WAV file instead of playing (replaced only\n"
    "                        on success), or to standard output when OUT.wav is '-'\n"
    "  -r, --rate RATE       samples a second, 8000 to 192000 (default 44100, or a\n"
    "                        CSW recording's own rate)\n"
    "      --invert          swap the high and low levels\n"
    "      --volume PERCENT  the swing around the middle level, 1 to 100 or 1% to\n"
    "                        100% (default 100), in the sound played and the WAV\n"
    "                        file alike\n"
    "      --no-stop         play through the stop blocks\n"
    "      --from N          start playing at block N, as the counter numbers them\n"
    "      --device NAME     play through the audio output NAME, not the default\n"
    "      --list-devices    list the audio outputs, the default marked, and exit\n"
    "      --turbo[=fallback]  play the tape's program through our own turbo loader,\n"
    "                        for a 48K Spectrum with its own ROM: LOAD \"\" loads a\n"
    "                        short BASIC program at ROM speed, whose loader then\n"
    "                        loads the program's blocks in seconds. The tape is\n"
    "                        first loaded on an emulated 48K (opense-basic's ROM)\n"
    "                        to its first stop block, or its end, until its program\n"
    "                        runs on: that machine is sent, and the blocks after the\n"
    "                        stop follow at their own speed. Where that cannot be,\n"
    "                        tzxplay says why and fails, or with =fallback warns and\n"
    "                        plays the tape at ROM speed. A 48K snapshot FILE (.z80,\n"
    "                        .sna, .szx) plays only this way: the loader loads the\n"
    "                        whole machine, which runs on\n"
    "      --turbo-speed SPEED  standard (the default, try it first) or fast\n"
    "      --rom FILE        with --turbo, load the tape on the emulated 48K with the\n"
    "                        ROM FILE (the original 48K ROM, say) instead of\n"
    "                        opense-basic's, and make the machine for that ROM\n"
    "      --list            print one line per block instead of playing: its\n"
    "                        number, kind, header name (after Program:, Bytes:\n"
    "                        ...) or text, start time and length, or that the\n"
    "                        tape stops there; with --turbo, the tape as the turbo\n"
    "                        loader plays it\n"
    "  -h, --help            show this help and exit\n"
    "      --version         show the version and exit\n"
    "\n"
    "While the tape plays, a counter on standard error shows the block heard, its\n"
    "kind and header name, the time played of the whole tape and the time left:\n"
    "one line kept up to date on a terminal, one line per block otherwise. At a\n"
    "stop block (a pause of 0 or \"stop the tape if in 48K mode\") playback stops\n"
    "until Enter is pressed when standard input is a terminal, and plays on\n"
    "otherwise. " + std::string(tape::stop_keys_help) +
    "\n"
    "Keys, with standard input a terminal:\n"
    "  space             pause, and play on from the very sample where it paused\n"
    "  right arrow, n    the next block\n"
    "  left arrow, p     back to the start of this block, or of the block before\n"
    "                    when pressed within 2 seconds of a block's start\n"
    "  Home, 0           back to the start of the tape\n"
    "  Enter             play on from a stop block\n"
    "  q                 stop playing and exit\n"
    "\n"
    "Exit status: 0 on success, 1 on failure, 2 on bad usage; stopped by Ctrl-C,\n" +
    std::string(tape::stopped_status_help),
    {{'o', "output", true},
     {'r', "rate", true},
     {0, "invert", false},
     {0, "no-stop", false},
     {0, "from", true},
     {0, "volume", true},
     {0, "device", true},
     {0, "list-devices", false},
     {0, "turbo", true, true},
     {0, "turbo-speed", true},
     {0, "rom", true},
     {0, "list", false}},
};

unsigned parse_number(const std::string& text, unsigned low, unsigned high,
                      const std::string& what) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        throw tape::cli::UsageError(what + " must be a whole number from " + std::to_string(low) +
                                    " to " + std::to_string(high) + ", not '" + text + "'");
    return value;
}

int list_devices(const tape::cli::Arguments& arguments) {
    if (!arguments.operands.empty() || arguments.values.size() > 1)
        throw tape::cli::UsageError("--list-devices takes nothing else");
    const std::vector<tape::OutputDevice> devices = tape::output_devices();
    if (devices.empty()) throw tape::AudioError("no audio output device was found");
    // The name alone on its line, as --device takes it; the default marked after it.
    for (const tape::OutputDevice& device : devices)
        std::cout << device.name << (device.is_default ? "  (default)" : "") << "\n";
    return tape::cli::success;
}

// --turbo's value: none, or "fallback".
const std::string& turbo_mode(const tape::cli::Arguments& arguments) {
    const std::string& mode = arguments.values.at("turbo");
    if (mode != "" && mode != "fallback")
        throw tape::cli::UsageError("--turbo takes no value or '=fallback', not '" + mode + "'");
    return mode;
}

// The --turbo-speed asked for, standard when none is.
tape::turbo::Speed turbo_speed(const tape::cli::Arguments& arguments) {
    if (!arguments.has("turbo-speed")) return tape::turbo::Speed::standard;
    const auto named = tape::turbo::speed_named(arguments.values.at("turbo-speed"));
    if (!named)
        throw tape::cli::UsageError("--turbo-speed is standard or fast, not '" +
                                    arguments.values.at("turbo-speed") + "'");
    return *named;
}

// The tape that plays `tape`'s program through our turbo loader: the machine
// its program takes over, captured on opense-basic's ROM; where that is
// refused (or the ROM is not there), with --turbo=fallback, `tape` itself.
tape::Tape through_turbo_loader(const tape::Tape& tape, const tape::cli::Arguments& arguments,
                                unsigned rate, const std::string& input) {
    const std::string& mode = turbo_mode(arguments);
    const tape::turbo::Speed speed = turbo_speed(arguments);
    std::string why;
    // The emulation runs on the user's own ROM where --rom names it, and the
    // machine is made for that ROM; else on opense-basic's, made for the
    // original 48K ROM.
    const bool own_rom = arguments.has("rom");
    const std::filesystem::path rom = own_rom ? tape::path_from_utf8(arguments.values.at("rom"))
                                              : tape::turbo::opense_rom_location();
    // A tape too long for a WAV is refused at once, as -o refuses it.
    tape::count_wav_samples(tape, rate);
    if (!own_rom && !std::filesystem::exists(rom)) {
        why = "turbo from a tape needs Debian's opense-basic ROM (" + tape::utf8_name(rom) +
              ") or --rom FILE";
        if (mode != "fallback") throw tape::TapeError(why);
    } else {
        const bool terminal = tape::cli::platform::error_is_terminal();
        const std::string capturing = tool.name + ": " + input + ": capturing...";
        if (terminal) std::cerr << capturing << std::flush;
        // The line "capturing..." took, cleared for what follows.
        const auto done = [&] {
            if (terminal) std::cerr << '\r' << std::string(capturing.size(), ' ') << '\r' << std::flush;
        };
        try {
            const tape::turbo::Capture capture = tape::turbo::capture_program(
                tape, rom,
                own_rom ? tape::turbo::SentTo::same_rom : tape::turbo::SentTo::original_rom);
            done();
            for (const std::string& note : tape::turbo::capture_notes(tape, capture))
                std::cerr << tool.name << ": " << input << ": " << note << "\n";
            return tape::turbo::captured_tape(tape, capture, rate, speed);
        } catch (const tape::turbo::NotTurboable& refused) {
            done();
            if (mode != "fallback") throw tape::TapeError(std::string("no turbo: ") + refused.what());
            why = refused.what();
        }
    }
    std::cerr << tool.name << ": " << input << ": warning: no turbo, playing at ROM speed: " << why
              << "\n";
    return tape;
}

// The snapshot format of `image`, nullopt for a tape: told by its content,
// after a tape's, which a tape image as long as a .sna passes; a file that is
// neither by its content but named as a snapshot is that snapshot, so that
// its reader says what is wrong with it.
std::optional<tape::turbo::SnapshotFormat> snapshot_format(const tape::Bytes& image,
                                                           const std::string& input) {
    const auto format = tape::turbo::detect_snapshot(image);
    const auto named = tape::turbo::snapshot_format_named(tape::path_from_utf8(input));
    if (!format && !named) return std::nullopt;
    try {
        tape::parse_tape(image);
        return std::nullopt;
    } catch (const tape::TapeError&) {
        return format ? format : named;
    }
}

// The turbo tape that loads the snapshot `image`'s whole machine.
tape::Tape snapshot_tape(const tape::Bytes& image, tape::turbo::SnapshotFormat format,
                         const tape::cli::Arguments& arguments, unsigned rate) {
    const tape::turbo::Snapshot snapshot = tape::turbo::read_snapshot(image, format);
    if (!arguments.has("turbo"))
        throw tape::TapeError("a snapshot plays only through the turbo loader: add --turbo");
    turbo_mode(arguments);  // a snapshot has no ROM-speed tape to fall back on
    const tape::turbo::Speed speed = turbo_speed(arguments);
    try {
        // The tail goes where the program, run on in the emulated 48K, writes
        // before it reads; without a ROM to run it on, below its SP.
        const std::filesystem::path rom = arguments.has("rom")
                                              ? tape::path_from_utf8(arguments.values.at("rom"))
                                              : tape::turbo::opense_rom_location();
        const tape::turbo::WrittenFirst written_first =
            std::filesystem::exists(rom)
                ? tape::spectrum::written_first(rom, snapshot.state, tape::turbo::written_first_seconds,
                                                tape::turbo::state_tail_size)
                : tape::turbo::WrittenFirst{};
        tape::Tape tape = tape::turbo::state_tape(snapshot.state, rate, speed, tape::turbo::snapshot_name,
                                                  {}, written_first);
        tape.warnings.insert(tape.warnings.begin(), snapshot.warnings.begin(),
                             snapshot.warnings.end());
        return tape;
    } catch (const tape::turbo::NotTurboable& why) {
        throw tape::TapeError(std::string("no turbo: ") + why.what());
    }
}

int play(const tape::cli::Arguments& arguments) {
    if (arguments.has("list-devices")) return list_devices(arguments);
    const std::string input = tape::cli::single_operand(arguments, "tape file");
    const bool live = !arguments.has("output");
    // A turbo tape is listed as it would play: its blocks and their times
    // depend on the rate and the turbo speed too.
    if (arguments.has("list"))
        for (const auto& [option, value] : arguments.values)
            if (option != "list" && option != "turbo" && option != "turbo-speed" &&
                option != "rate" && option != "rom")
                throw tape::cli::UsageError("--list takes no other option but --turbo, "
                                            "--turbo-speed, --rom and --rate");
    if (!live && (arguments.has("no-stop") || arguments.has("from") || arguments.has("device")))
        throw tape::cli::UsageError("--no-stop, --from and --device are for playing, not with -o");
    tape::WavFormat format;
    if (arguments.has("rate"))
        format.rate = parse_number(arguments.values.at("rate"), tape::WavFormat::min_rate,
                                   tape::WavFormat::max_rate, "the rate");
    format.invert = arguments.has("invert");
    if (arguments.has("volume")) {
        // A percentage, with its sign or without.
        const std::string& volume = arguments.values.at("volume");
        const bool sign = volume.size() > 1 && volume.back() == '%';
        try {
            format.volume = parse_number(sign ? volume.substr(0, volume.size() - 1) : volume,
                                         tape::WavFormat::min_volume, tape::WavFormat::max_volume,
                                         "the volume");
        } catch (const tape::cli::UsageError&) {
            const std::string low = std::to_string(tape::WavFormat::min_volume),
                              high = std::to_string(tape::WavFormat::max_volume);
            throw tape::cli::UsageError("the volume must be a whole number from " + low + " to " +
                                        high + ", or from " + low + "% to " + high + "%, not '" +
                                        volume + "'");
        }
    }
    if (arguments.has("turbo-speed") && !arguments.has("turbo"))
        throw tape::cli::UsageError("--turbo-speed is for --turbo");
    if (arguments.has("rom") && !arguments.has("turbo"))
        throw tape::cli::UsageError("--rom is for --turbo");

    const tape::Bytes image = tape::read_file(tape::path_from_utf8(input));  // its errors name the file
    tape::Tape tape;
    std::uint64_t samples = 0;
    try {
        const auto snapshot = snapshot_format(image, input);
        tape = snapshot ? snapshot_tape(image, *snapshot, arguments, format.rate)
                        : tape::parse_tape(image);
        tape::cli::print_warnings(tool.name, input, tape.warnings);
        // A recording plays at its own rate, so that its edges fall on samples.
        const auto recorded = tape::csw_sample_rate(tape);
        if (!arguments.has("rate") && recorded && *recorded >= tape::WavFormat::min_rate &&
            *recorded <= tape::WavFormat::max_rate)
            format.rate = *recorded;
        if (arguments.has("turbo") && !snapshot)
            tape = through_turbo_loader(tape, arguments, format.rate, input);
        samples = tape::count_wav_samples(tape, format.rate);
    } catch (const tape::TapeError& error) {
        throw tape::TapeError(input + ": " + error.what());
    }
    if (arguments.has("list")) {
        try {
            std::cout << tape::listing_text(tape) << std::flush;
        } catch (const tape::TapeError& error) {
            throw tape::TapeError(input + ": " + error.what());
        }
        return tape::cli::success;
    }
    tape::DeckOptions deck;
    if (arguments.has("from")) {
        if (tape.blocks.empty()) throw tape::cli::UsageError("--from: the tape has no blocks");
        deck.first_block = parse_number(arguments.values.at("from"), 1,
                                        static_cast<unsigned>(tape.blocks.size()),
                                        "the block to start from") - 1;
    }
    deck.stops = !arguments.has("no-stop");
    if (samples == 0) std::cerr << tool.name << ": " << input << ": the tape plays no sound\n";

    if (!live) {
        const std::filesystem::path output = tape::path_from_utf8(arguments.values.at("output"));
        tape::cli::refuse_output_over_input(tape::path_from_utf8(input), output);
        tape::cli::write_output(output, [&](const tape::cli::Writer& write) {
            tape::render_wav(tape, samples, format, write);
        });
        return tape::cli::success;
    }
    if (samples == 0) return tape::cli::success;
    // The output first: a device that is not there is told before the
    // terminal's keys are taken.
    tape::AudioOutput output(format.rate,
                             arguments.has("device") ? arguments.values.at("device") : "");
    tape::TerminalConsole console(tool.name);
    try {
        tape::play_on_deck(tape, samples, format, deck, output, console);
    } catch (const tape::TapeError& error) {
        throw tape::TapeError(input + ": " + error.what());
    }
    return tape::cli::success;
}

}  // namespace

int main(int argc, char** argv) {
    return tape::cli::run(tool, argc, argv, play);
}
