// The three folders beside the input tape where the phases work, the chunk
// files that the split phase leaves for the others, and the bookkeeping of
// what a tool run wrote into them.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <sys/stat.h>

namespace havrelin {

struct WorkingFolders {
    QString split;  // chunk files written by tzxsplit
    QString wav;
    QString tap;
};

// Folders named "tzxsplit", "wav" and "tap" in the folder part of `input_file`
// (everything before its last separator); a path with no folder part puts
// them in the current folder. Nothing is checked or created.
WorkingFolders working_folders_for(const QString& input_file);

// The one rule for the files a phase lists and clears: names ending in
// `extension` (".tzx"), except those that begin with a dot. The letter case
// is compared, except on Windows, whose file names ignore it.
bool is_phase_file_name(const QString& name, const QString& extension);

// A chunk's name: its file name without the last extension ("a.b" for a.b.tzx).
QString chunk_name(const QString& chunk_file);

// Joins a folder and a name with the host's separator.
QString join_path(const QString& folder, const QString& name);

// Why the tape at `path` cannot be read, ready for the log ("impossibile
// leggere il nastro PATH: REASON"), or nothing when it is a regular file that
// opens for reading. A FIFO is refused without waiting for a writer.
std::optional<QString> unreadable_tape(const QString& path);

// What tells one version of a file from another: a tool that rewrites it in
// place changes its time, one that renames a new file over it its inode.
struct FileStamp {
    dev_t device;
    ino_t inode;
    timespec modified;

    bool operator==(const FileStamp& other) const;
};

// A working folder opened without following a symbolic link. What the phases
// list, watch and remove in it goes through this descriptor of the folder that
// was checked, never through its path, so that a folder swapped for a link
// while a phase runs reaches nothing outside. The messages it gives are
// ready for the log: they name the path, with control characters escaped.
class WorkingFolder {
public:
    enum class IfMissing { create, give_nothing };

    // The folder at `path`, created with any missing parents when asked;
    // nothing when it is missing and not to be created; the reason when a
    // link, a file or anything else but a folder is in its place, or it
    // cannot be made or opened.
    struct Opening;
    static Opening open(const QString& path, IfMissing if_missing);

    WorkingFolder(WorkingFolder&& other) noexcept;
    WorkingFolder& operator=(WorkingFolder&&) = delete;
    WorkingFolder(const WorkingFolder&) = delete;
    ~WorkingFolder();

    const QString& path() const { return path_; }
    QString file_path(const QString& name) const { return join_path(path_, name); }

    // Why the path no longer leads to this folder (it was removed, or
    // replaced by a link or another folder), or nothing while it does.
    std::optional<QString> moved_away() const;

    // The phase files (is_phase_file_name) in the folder that are regular
    // files or links to them, sorted as plain text: part10 before part2,
    // capitals before small letters.
    QStringList phase_files(const QString& extension) const;

    // Removes the phase files that are not folders or links to folders; a
    // file that is a link goes as a link, its target untouched. Other files
    // and sub-folders stay. Gives the reason of the first removal that failed.
    std::optional<QString> clear(const QString& extension) const;

    // Every entry but the sub-folders, as they are now; links are not followed.
    QMap<QString, FileStamp> stamps() const;
    std::optional<FileStamp> stamp(const QString& name) const;

    // Removes one entry (not a folder); gives the system's reason on failure.
    std::optional<QString> remove(const QString& name) const;

private:
    WorkingFolder(QString path, int descriptor) : path_(std::move(path)), fd_(descriptor) {}

    QString path_;
    int fd_;
};

struct WorkingFolder::Opening {
    std::optional<WorkingFolder> folder;
    std::optional<QString> error;  // with no folder and no error, the folder is missing
};

// The files a tool run wrote or changed among those it is meant to write, in
// one folder: one output file, or every file in it.
class WriteWatch {
public:
    static WriteWatch file(const WorkingFolder& folder, const QString& name);
    static WriteWatch folder(const WorkingFolder& folder);

    QStringList written() const;

    // Removes what a failed run wrote, which would otherwise pass for a result
    // (a TAP without its header, a chunk of half a tape), and says so in a few
    // words that lead the error line; empty when it wrote nothing.
    QString remove_written() const;

private:
    explicit WriteWatch(const WorkingFolder& folder) : folder_(folder) {}

    const WorkingFolder& folder_;
    std::optional<QString> only_;  // the one output watched
    QMap<QString, std::optional<FileStamp>> before_;
};

// Removes `names`, files a failed run left in `folder`, and says so (and
// which could not go) in the words that lead an error line.
QString remove_written_files(const WorkingFolder& folder, const QStringList& names);

// The chunk files (full paths) of `split_folder` in plain text order; empty
// when it is missing or is no folder to read.
QStringList list_chunks(const QString& split_folder);

}  // namespace havrelin
