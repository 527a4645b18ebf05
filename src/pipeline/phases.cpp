#include "phases.h"

#include "header_repair.h"
#include "log_text.h"

#include <QFile>

#include <functional>
#include <optional>

namespace havrelin {
namespace {

const QString no_chunks_line = "ERRORE: Esegui la FASE A prima!";
constexpr qsizetype most_messages_logged = 20;

QString error_line(char letter, const QString& text) {
    return QString("ERRORE FASE %1: ").arg(letter) + text;
}

// A run that worked: what the tool said about it, in one log call.
void log_messages(const QStringList& messages, const PhaseHost& host) {
    if (messages.isEmpty()) return;
    QStringList lines;
    for (const QString& message : messages.mid(0, most_messages_logged))
        lines.push_back("ATTENZIONE: " + message);
    if (messages.size() > most_messages_logged)
        lines.push_back(QString("ATTENZIONE: ... (%1 righe in più)")
                            .arg(messages.size() - most_messages_logged));
    host.log(lines.join('\n'));
}

// The working folder at `path`, or nothing after logging why the phase
// cannot work in it (a link in its place, a file, no permission).
std::optional<WorkingFolder> open_or_complain(char letter, const QString& path,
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
    QString tool;
    QString extension;  // of the output files
    QString made;       // leads the line of an output made: "Creato: "
    QString not_made;   // follows its name on an error line: " non creato: "
    // Given the output's path and the chunk's name: what ends its line, or
    // the problem that stops it counting as made.
    struct Finished {
        QString ending;
        std::optional<QString> problem;
    };
    std::function<Finished(const QString& output, const QString& name)> finish;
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
    const QStringList chunks = split ? split->phase_files(".tzx") : QStringList();
    if (chunks.isEmpty()) {
        host.log(no_chunks_line);
        return;
    }
    host.log(letter == 'B' ? ">>> FASE B: GENERAZIONE WAV..."
                           : ">>> FASE C: GENERAZIONE TAP + FIX HARDWARE...");
    qsizetype failures = 0;
    for (const QString& chunk : chunks) {
        const QString name = chunk_name(chunk);
        const QString output_name = name + conversion.extension;
        const QString output = output_folder.file_path(output_name);
        const WriteWatch watch = WriteWatch::file(output_folder, output_name);
        const QStringList arguments{"-o", output, "--", split->file_path(chunk)};
        const ToolResult result = run_tool(conversion.tool, arguments, host.stop);
        for (const WorkingFolder* folder : {&*split, &output_folder})
            if (const auto moved = folder->moved_away()) {
                host.log(error_line(letter, *moved));
                return;
            }
        std::optional<QString> problem;
        ChunkConversion::Finished finished;
        if (!result.succeeded()) {
            problem = watch.remove_written() +
                      describe_failure(conversion.tool, arguments, result);
        } else if (watch.written().isEmpty()) {
            const QString said = reason_given(result.messages);
            problem = conversion.tool + " non ha scritto il file" + (said.isEmpty() ? "" : ": " + said);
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
        host.log(error_line(letter, QString("%1 chunk su %2 non riusciti").arg(failures).arg(chunks.size())));
}

}  // namespace

QString phase_banner(char letter) {
    const QString rule(50, u'-');
    return rule + "\nCOMPLETATO: FASE " + letter + " TERMINATA!\n" + rule;
}

void split_phase(const WorkingFolders& folders, const QString& input_file, const PhaseHost& host) {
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
    const QString tool = "tzxsplit";
    const QStringList arguments{"-d", split->path(), "--", input_file};
    const WriteWatch watch = WriteWatch::folder(*split);
    const ToolResult result = run_tool(tool, arguments, host.stop);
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
    if (split->phase_files(".tzx").isEmpty())
        host.log(error_line('A', tool + " non ha ricavato alcun chunk dal nastro"));
    else
        host.log(phase_banner('A'));
}

void wav_phase(const WorkingFolders& folders, const PhaseHost& host) {
    const auto wav = open_or_complain('B', folders.wav, WorkingFolder::IfMissing::create, host);
    if (!wav) return;
    const ChunkConversion conversion{'B', "tzxplay", ".wav", "Creato: ", " non creato: ",
                                     [](const QString&, const QString&) {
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
    const auto repair = [](const QString& tap_file, const QString& name) {
        const tap::RepairResult result =
            tap::force_hardware_header(QFile::encodeName(tap_file).toStdString(), name.toStdString());
        switch (result.outcome) {
        case tap::RepairOutcome::header_added: return ChunkConversion::Finished{" [HEADER FIX]", {}};
        case tap::RepairOutcome::nothing_to_do: return ChunkConversion::Finished{" [OK]", {}};
        case tap::RepairOutcome::failed: break;
        }
        return ChunkConversion::Finished{
            {}, "intestazione non aggiunta: " + printable(QString::fromLocal8Bit(result.reason))};
    };
    const ChunkConversion conversion{'C', "tzxtap", ".tap", "Generato: ", " non generato: ", repair};
    convert_chunks(conversion, folders, *tap, host);
}

}  // namespace havrelin
