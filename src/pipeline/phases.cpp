#include "phases.h"

#include "files.h"
#include "header_repair.h"
#include "log_text.h"

#include <functional>
#include <optional>

namespace havrelin {
namespace {

const std::string no_chunks_line = "ERRORE: Esegui la FASE A prima!";
constexpr std::size_t most_messages_logged = 20;

std::string error_line(char letter, const std::string& text) {
    return std::string("ERRORE FASE ") + letter + ": " + text;
}

// A run that worked: what the tool said about it, in one log call.
void log_messages(const std::vector<std::string>& messages, const PhaseHost& host) {
    if (messages.empty()) return;
    std::string lines;
    for (std::size_t i = 0; i < messages.size() && i < most_messages_logged; ++i)
        lines += (i > 0 ? "\nATTENZIONE: " : "ATTENZIONE: ") + messages[i];
    if (messages.size() > most_messages_logged)
        lines += "\nATTENZIONE: ... (" + std::to_string(messages.size() - most_messages_logged) +
                 " righe in più)";
    host.log(lines);
}

// The working folder at `path`, or nothing after logging why the phase
// cannot work in it (a link in its place, a file, no permission).
std::optional<WorkingFolder> open_or_complain(char letter, const std::string& path,
                                              WorkingFolder::IfMissing if_missing,
                                              const PhaseHost& host) {
    WorkingFolder::Opening opening = WorkingFolder::open(path, if_missing);
    if (opening.error) host.log(error_line(letter, *opening.error));
    return std::move(opening.folder);
}

// What a phase over the chunks does with each one: the tool that converts it,
// and the step after a run that wrote the output.
struct ChunkConversion {
    char letter;
    std::string tool;
    std::string extension;  // of the output files
    std::string made;       // leads the line of an output made: "Creato: "
    std::string not_made;   // follows its name on an error line: " non creato: "
    // Given the output's path and the chunk's name: what ends its line, or
    // the problem that stops it counting as made.
    struct Finished {
        std::string ending;
        std::optional<std::string> problem;
    };
    std::function<Finished(const std::string& output, const std::string& name)> finish;
};

// Phases B and C: runs `tool -o OUTPUT -- CHUNK` for each chunk of the split
// folder, in order, into `output_folder`. A file left by an earlier run does
// not pass for this run's; one that a failed run wrote is removed, and so is
// one the finishing step refuses. A folder swapped during the phase ends it.
void convert_chunks(const ChunkConversion& conversion, const WorkingFolders& folders,
                    const WorkingFolder& output_folder, const PhaseHost& host) {
    const char letter = conversion.letter;
    // A split folder that is missing has no chunks; a link in its place is refused.
    const WorkingFolder::Opening split_opening =
        WorkingFolder::open(folders.split, WorkingFolder::IfMissing::give_nothing);
    if (split_opening.error) {
        host.log(error_line(letter, *split_opening.error));
        return;
    }
    const std::optional<WorkingFolder>& split = split_opening.folder;
    const std::vector<std::string> chunks =
        split ? split->phase_files(".tzx") : std::vector<std::string>();
    if (chunks.empty()) {
        host.log(no_chunks_line);
        return;
    }
    host.log(letter == 'B' ? ">>> FASE B: GENERAZIONE WAV..."
                           : ">>> FASE C: GENERAZIONE TAP + FIX HARDWARE...");
    std::size_t failures = 0;
    for (const std::string& chunk : chunks) {
        const std::string name = chunk_name(chunk);
        const std::string output_name = name + conversion.extension;
        const std::string output = output_folder.file_path(output_name);
        const WriteWatch watch = WriteWatch::file(output_folder, output_name);
        const std::vector<std::string> arguments{"-o", output, "--", split->file_path(chunk)};
        const ToolResult result = run_tool(conversion.tool, arguments, host.wait);
        for (const WorkingFolder* folder : {&*split, &output_folder})
            if (const auto moved = folder->moved_away()) {
                host.log(error_line(letter, *moved));
                return;
            }
        std::optional<std::string> problem;
        ChunkConversion::Finished finished;
        if (!result.succeeded()) {
            problem = watch.remove_written() +
                      describe_failure(conversion.tool, arguments, result);
        } else if (watch.written().empty()) {
            const std::string said = reason_given(result.messages);
            problem = conversion.tool + " non ha scritto il file" + (said.empty() ? std::string() : ": " + said);
        } else {
            finished = conversion.finish(output, name);
            if (finished.problem)
                problem = remove_written_files(output_folder, {output_name}) + *finished.problem;
        }
        if (problem) {
            ++failures;
            host.log(error_line(letter, printable(output_name) + conversion.not_made + *problem));
            continue;
        }
        host.log(conversion.made + printable(output_name) + finished.ending);
        log_messages(result.messages, host);
    }
    if (failures == 0)
        host.log(phase_banner(letter));
    else
        host.log(error_line(letter, std::to_string(failures) + " chunk su " +
                                        std::to_string(chunks.size()) + " non riusciti"));
}

}  // namespace

std::string phase_banner(char letter) {
    const std::string rule(50, '-');
    return rule + "\nCOMPLETATO: FASE " + letter + " TERMINATA!\n" + rule;
}

void split_phase(const WorkingFolders& folders, const std::string& input_file, const PhaseHost& host) {
    // A path that names no tape (typed with a "~", pasted as a "file://"
    // address, with a stray space) must not get working folders of its own.
    if (const auto error = unreadable_tape(input_file)) {
        host.log(error_line('A', *error));
        return;
    }
    const auto split = open_or_complain('A', folders.split, WorkingFolder::IfMissing::create, host);
    if (!split) return;
    if (const auto error = split->clear(".tzx")) {
        host.log(error_line('A', *error));
        return;
    }
    host.log(">>> FASE A: AVVIO SPLITTING TZX...");
    const std::string tool = "tzxsplit";
    const std::vector<std::string> arguments{"-d", split->path(), "--", input_file};
    const WriteWatch watch = WriteWatch::folder(*split);
    const ToolResult result = run_tool(tool, arguments, host.wait);
    if (const auto moved = split->moved_away()) {
        host.log(error_line('A', *moved));
        return;
    }
    if (!result.succeeded()) {
        host.log(error_line('A', watch.remove_written() + describe_failure(tool, arguments, result)));
        return;
    }
    log_messages(result.messages, host);
    // Phases B and C would only say that phase A must run first.
    if (split->phase_files(".tzx").empty())
        host.log(error_line('A', tool + " non ha ricavato alcun chunk dal nastro"));
    else
        host.log(phase_banner('A'));
}

void wav_phase(const WorkingFolders& folders, const PhaseHost& host) {
    const auto wav = open_or_complain('B', folders.wav, WorkingFolder::IfMissing::create, host);
    if (!wav) return;
    const ChunkConversion conversion{'B', "tzxplay", ".wav", "Creato: ", " non creato: ",
                                     [](const std::string&, const std::string&) {
                                         return ChunkConversion::Finished{};
                                     }};
    convert_chunks(conversion, folders, *wav, host);
}

void tap_phase(const WorkingFolders& folders, const PhaseHost& host) {
    const auto tap = open_or_complain('C', folders.tap, WorkingFolder::IfMissing::create, host);
    if (!tap) return;
    if (const auto error = tap->clear(".tap")) {
        host.log(error_line('C', *error));
        return;
    }
    const auto repair = [](const std::string& tap_file, const std::string& name) {
        const tap::RepairResult result =
            tap::force_hardware_header(tape::path_from_utf8(tap_file), name);
        switch (result.outcome) {
        case tap::RepairOutcome::header_added: return ChunkConversion::Finished{" [HEADER FIX]", {}};
        case tap::RepairOutcome::nothing_to_do: return ChunkConversion::Finished{" [OK]", {}};
        case tap::RepairOutcome::failed: break;
        }
        return ChunkConversion::Finished{
            {}, "intestazione non aggiunta: " + printable(result.reason)};
    };
    const ChunkConversion conversion{'C', "tzxtap", ".tap", "Generato: ", " non generato: ", repair};
    convert_chunks(conversion, folders, *tap, host);
}

}  // namespace havrelin
