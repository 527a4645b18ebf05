#include "phases.h"

#include "header_repair.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <optional>
#include <sys/stat.h>

namespace havrelin {
namespace {

const QString no_chunks_line = "ERRORE: Esegui la FASE A prima!";
constexpr qsizetype most_messages_logged = 20;

// What tells one version of a file from another: a tool that rewrites it in
// place changes its time, one that renames a new file over it its inode.
struct FileStamp {
    dev_t device;
    ino_t inode;
    timespec modified;

    bool operator==(const FileStamp& other) const {
        return device == other.device && inode == other.inode &&
               modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};

std::optional<FileStamp> file_stamp(const QString& path) {
    struct stat status {};
    if (::stat(path.toLocal8Bit().constData(), &status) != 0) return std::nullopt;
    return FileStamp{status.st_dev, status.st_ino, status.st_mtim};
}

// The files a tool run wrote or changed, among those it is meant to write: one
// output file, or every file directly in the folder it writes into.
class WriteWatch {
public:
    static WriteWatch file(const QString& path) {
        WriteWatch watch;
        watch.before_[path] = file_stamp(path);
        return watch;
    }
    static WriteWatch folder(const QString& folder) {
        WriteWatch watch;
        watch.folder_ = folder;
        for (const QString& file : files_in(folder)) watch.before_[file] = file_stamp(file);
        return watch;
    }

    QStringList written() const {
        QStringList written;
        for (const QString& file : folder_.isEmpty() ? before_.keys() : files_in(folder_)) {
            const std::optional<FileStamp> now = file_stamp(file);
            if (now && now != before_.value(file)) written.push_back(file);
        }
        return written;
    }

private:
    static QStringList files_in(const QString& folder) {
        QStringList files;
        for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
            files.push_back(join_path(folder, name));
        return files;
    }

    QString folder_;
    QMap<QString, std::optional<FileStamp>> before_;
};

// Removes what a failed run wrote, which would otherwise pass for a result
// (a TAP without its header, a chunk of half a tape), and says so in a few
// words that lead the error line.
QString remove_written(const QStringList& written) {
    QStringList kept;
    for (const QString& file : written)
        if (!QFile::remove(file)) kept.push_back(QFileInfo(file).fileName());
    const qsizetype removed = written.size() - kept.size();
    QString note;
    if (removed == 1) note += "rimosso il file scritto dal comando; ";
    if (removed > 1) note += QString("rimossi i %1 file scritti dal comando; ").arg(removed);
    if (!kept.isEmpty()) note += "impossibile rimuovere " + kept.join(", ") + "; ";
    return note;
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

struct ConverterRun {
    QString problem;       // empty when the tool ended well and wrote the file
    QStringList messages;  // of a run that worked
};

// Runs `tool -o output chunk`. A file left by an earlier run does not pass for
// this run's, and one that a failed run wrote is removed.
ConverterRun run_converter(const QString& tool, const QString& output, const QString& chunk,
                           const PhaseHost& host) {
    const WriteWatch watch = WriteWatch::file(output);
    const QStringList arguments{"-o", output, chunk};
    const ToolResult result = run_tool(tool, arguments, host.stop);
    if (!result.succeeded())
        return {remove_written(watch.written()) + describe_failure(tool, arguments, result), {}};
    if (watch.written().isEmpty()) {
        const QString reason = result.messages.isEmpty() ? QString() : ": " + result.messages.last();
        return {tool + " non ha scritto il file" + reason, {}};
    }
    return {{}, result.messages};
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
    if (const auto error = clear_folder_of(folders.split, ".tzx")) {
        host.log("ERRORE FASE A: impossibile preparare la cartella " + *error);
        return;
    }
    host.log(">>> FASE A: AVVIO SPLITTING TZX...");
    const QString tool = "tzxsplit";
    const QStringList arguments{"-d", folders.split, input_file};
    const WriteWatch watch = WriteWatch::folder(folders.split);
    const ToolResult result = run_tool(tool, arguments, host.stop);
    if (!result.succeeded()) {
        host.log("ERRORE FASE A: " + remove_written(watch.written()) +
                 describe_failure(tool, arguments, result));
        return;
    }
    log_messages(result.messages, host);
    // Phases B and C would only say that phase A must run first.
    if (list_chunks(folders.split).isEmpty())
        host.log("ERRORE FASE A: " + tool + " non ha ricavato alcun chunk dal nastro");
    else
        host.log(phase_banner('A'));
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
        const ConverterRun run =
            run_converter("tzxplay", join_path(folders.wav, wav_name), chunk, host);
        if (run.problem.isEmpty()) {
            host.log("Creato: " + wav_name);
            log_messages(run.messages, host);
        } else {
            ++failures;
            host.log("ERRORE FASE B: " + wav_name + " non creato: " + run.problem);
        }
    }
    finish('B', failures, chunks->size(), host);
}

void tap_phase(const WorkingFolders& folders, const PhaseHost& host) {
    if (const auto error = clear_folder_of(folders.tap, ".tap")) {
        host.log("ERRORE FASE C: impossibile preparare la cartella " + *error);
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
        const ConverterRun run = run_converter("tzxtap", tap_file, chunk, host);
        if (!run.problem.isEmpty()) {
            ++failures;
            host.log("ERRORE FASE C: " + tap_name + " non generato: " + run.problem);
            continue;
        }
        const tap::RepairResult repair =
            tap::force_hardware_header(tap_file.toStdString(), name.toStdString());
        if (repair.outcome == tap::RepairOutcome::failed) {
            ++failures;
            host.log("ERRORE FASE C: " + tap_name + ": intestazione non aggiunta: " +
                     QString::fromStdString(repair.reason));
            continue;
        }
        const bool header_added = repair.outcome == tap::RepairOutcome::header_added;
        host.log("Generato: " + tap_name + (header_added ? " [HEADER FIX]" : " [OK]"));
        log_messages(run.messages, host);
    }
    finish('C', failures, chunks->size(), host);
}

}  // namespace havrelin
