#include "phases.h"

#include "header_repair.h"

#include <optional>
#include <sys/stat.h>

namespace havrelin {
namespace {

const QString no_chunks_line = "ERRORE: Esegui la FASE A prima!";

// What tells one version of a file from another: a tool that rewrites it in
// place changes its time, one that renames a new file over it its inode.
struct FileStamp {
    dev_t device;
    ino_t inode;
    timespec modified;
};

std::optional<FileStamp> file_stamp(const QString& path) {
    struct stat status {};
    if (::stat(path.toLocal8Bit().constData(), &status) != 0) return std::nullopt;
    return FileStamp{status.st_dev, status.st_ino, status.st_mtim};
}

bool written_since(const QString& path, const std::optional<FileStamp>& before) {
    const std::optional<FileStamp> now = file_stamp(path);
    if (!now) return false;
    if (!before) return true;
    return now->device != before->device || now->inode != before->inode ||
           now->modified.tv_sec != before->modified.tv_sec ||
           now->modified.tv_nsec != before->modified.tv_nsec;
}

// Runs `tool -o output chunk`. Gives what went wrong, or nothing when the
// tool ended well and wrote the file: a file left by an earlier run does not
// pass for this run's.
QString run_converter(const QString& tool, const QString& output, const QString& chunk,
                      const PhaseHost& host) {
    const auto before = file_stamp(output);
    const QStringList arguments{"-o", output, chunk};
    const ToolResult result = run_tool(tool, arguments, host.while_waiting);
    if (!result.succeeded()) return describe_failure(tool, arguments, result);
    if (!written_since(output, before)) return tool + " non ha scritto il file";
    return {};
}

// Ends a phase that went through every chunk: the banner when all of them
// worked, else one line counting the failures.
void finish(char letter, qsizetype failures, qsizetype chunks, const PhaseHost& host) {
    if (failures == 0)
        host.log(phase_banner(letter));
    else
        host.log(QString("ERRORE FASE %1: %2 chunk su %3 non riusciti")
                     .arg(letter).arg(failures).arg(chunks));
}

// The chunks to work on, or nothing after logging that phase A must run first.
std::optional<QStringList> chunks_or_complain(const WorkingFolders& folders,
                                              const PhaseHost& host) {
    QStringList chunks = list_chunks(folders.split);
    if (chunks.isEmpty()) {
        host.log(no_chunks_line);
        return std::nullopt;
    }
    return chunks;
}

}  // namespace

QString phase_banner(char letter) {
    const QString rule(50, u'-');
    return rule + "\nCOMPLETATO: FASE " + letter + " TERMINATA!\n" + rule;
}

void split_phase(const WorkingFolders& folders, const QString& input_file, const PhaseHost& host) {
    if (const auto error = recreate_folder(folders.split)) {
        host.log("ERRORE FASE A: impossibile ricreare la cartella " + *error);
        return;
    }
    host.log(">>> FASE A: AVVIO SPLITTING TZX...");
    const QString tool = "tzxsplit";
    const QStringList arguments{"-d", folders.split, input_file};
    const ToolResult result = run_tool(tool, arguments, host.while_waiting);
    if (result.succeeded())
        host.log(phase_banner('A'));
    else
        host.log("ERRORE FASE A: " + describe_failure(tool, arguments, result));
}

void wav_phase(const WorkingFolders& folders, const PhaseHost& host) {
    if (const auto error = ensure_folder(folders.wav)) {
        host.log("ERRORE FASE B: impossibile creare la cartella " + *error);
        return;
    }
    const auto chunks = chunks_or_complain(folders, host);
    if (!chunks) return;
    host.log(">>> FASE B: GENERAZIONE WAV...");
    qsizetype failures = 0;
    for (const QString& chunk : *chunks) {
        const QString wav_name = chunk_name(chunk) + ".wav";
        const QString problem =
            run_converter("tzxplay", join_path(folders.wav, wav_name), chunk, host);
        if (problem.isEmpty()) {
            host.log("Creato: " + wav_name);
        } else {
            ++failures;
            host.log("ERRORE FASE B: " + wav_name + " non creato: " + problem);
        }
    }
    finish('B', failures, chunks->size(), host);
}

void tap_phase(const WorkingFolders& folders, const PhaseHost& host) {
    if (const auto error = recreate_folder(folders.tap)) {
        host.log("ERRORE FASE C: impossibile ricreare la cartella " + *error);
        return;
    }
    const auto chunks = chunks_or_complain(folders, host);
    if (!chunks) return;
    host.log(">>> FASE C: GENERAZIONE TAP + FIX HARDWARE...");
    qsizetype failures = 0;
    for (const QString& chunk : *chunks) {
        const QString name = chunk_name(chunk);
        const QString tap_name = name + ".tap";
        const QString tap_file = join_path(folders.tap, tap_name);
        const QString problem = run_converter("tzxtap", tap_file, chunk, host);
        if (!problem.isEmpty()) {
            ++failures;
            host.log("ERRORE FASE C: " + tap_name + " non generato: " + problem);
            continue;
        }
        const tap::RepairResult repair =
            tap::force_hardware_header(tap_file.toStdString(), name.toStdString());
        switch (repair.outcome) {
        case tap::RepairOutcome::header_added:
            host.log("Generato: " + tap_name + " [HEADER FIX]");
            break;
        case tap::RepairOutcome::nothing_to_do:
            host.log("Generato: " + tap_name + " [OK]");
            break;
        case tap::RepairOutcome::failed:
            ++failures;
            host.log("ERRORE FASE C: " + tap_name + ": intestazione non aggiunta: " +
                     QString::fromStdString(repair.reason));
            break;
        }
    }
    finish('C', failures, chunks->size(), host);
}

}  // namespace havrelin
