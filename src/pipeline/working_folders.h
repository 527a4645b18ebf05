// The three folders beside the input tape where the phases work, the chunk
// files that the split phase leaves for the others, and the bookkeeping of
// what a tool run wrote into them. Paths and names are UTF-8 text.
#pragma once

#include "platform.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace havrelin {

struct WorkingFolders {
    std::string split;  // chunk files written by tzxsplit
    std::string wav;
    std::string tap;
};

// Folders named "tzxsplit", "wav" and "tap" in the folder part of `input_file`
// (everything before its last separator); a path with no folder part puts
// them in the current folder. Nothing is checked or created.
WorkingFolders working_folders_for(const std::string& input_file);

// The one rule for the files a phase lists and clears: names ending in
// `extension` (".tzx"), except those that begin with a dot. The letter case
// is compared, except on Windows, whose file names ignore it.
bool is_phase_file_name(const std::string& name, const std::string& extension);

// A chunk's name: its file name without the last extension ("a.b" for a.b.tzx).
std::string chunk_name(const std::string& chunk_file);

// Joins a folder and a name with the host's separator.
std::string join_path(const std::string& folder, const std::string& name);

// Why the tape at `path` cannot be read, ready for the log ("impossibile
// leggere il nastro PATH: REASON"), or nothing when it is a regular file that
// opens for reading. A FIFO is refused without waiting for a writer.
std::optional<std::string> unreadable_tape(const std::string& path);

using FileStamp = platform::Stamp;

// A working folder opened without following a link. What the phases list,
// watch and remove in it goes through the folder that was checked, held
// open, never through a path that may since lead elsewhere, so that a folder
// swapped for a link while a phase runs reaches nothing outside. The messages
// it gives are ready for the log: they name the path, with control
// characters escaped.
class WorkingFolder {
public:
    enum class IfMissing { create, give_nothing };

    // The folder at `path`, created with any missing parents when asked;
    // nothing when it is missing and not to be created; the reason when a
    // link, a file or anything else but a folder is in its place, or it
    // cannot be made or opened.
    struct Opening;
    static Opening open(const std::string& path, IfMissing if_missing);

    const std::string& path() const { return folder_.path(); }
    std::string file_path(const std::string& name) const { return join_path(path(), name); }

    // Why the path no longer leads to this folder (it was removed, or
    // replaced by a link or another folder), or nothing while it does.
    std::optional<std::string> moved_away() const;

    // The phase files (is_phase_file_name) in the folder that are regular
    // files or links to them, sorted as plain text: part10 before part2,
    // capitals before small letters.
    std::vector<std::string> phase_files(const std::string& extension) const;

    // Removes the phase files that are not folders or links to folders; a
    // file that is a link goes as a link, its target untouched. Other files
    // and sub-folders stay. Gives the reason of the first removal that failed.
    std::optional<std::string> clear(const std::string& extension) const;

    // Every entry but the sub-folders, as they are now; links are not followed.
    std::map<std::string, FileStamp> stamps() const;
    std::optional<FileStamp> stamp(const std::string& name) const;

    // Removes one entry (not a folder); gives the system's reason on failure.
    std::optional<std::string> remove(const std::string& name) const;

private:
    explicit WorkingFolder(platform::OpenFolder folder) : folder_(std::move(folder)) {}

    platform::OpenFolder folder_;
};

struct WorkingFolder::Opening {
    std::optional<WorkingFolder> folder;
    std::optional<std::string> error;  // with no folder and no error, the folder is missing
};

// The files a tool run wrote or changed among those it is meant to write, in
// one folder: one output file, or every file in it.
class WriteWatch {
public:
    static WriteWatch file(const WorkingFolder& folder, const std::string& name);
    static WriteWatch folder(const WorkingFolder& folder);

    std::vector<std::string> written() const;

    // Removes what a failed run wrote, which would otherwise pass for a result
    // (a TAP without its header, a chunk of half a tape), and says so in a few
    // words that lead the error line; empty when it wrote nothing.
    std::string remove_written() const;

private:
    explicit WriteWatch(const WorkingFolder& folder) : folder_(folder) {}

    const WorkingFolder& folder_;
    std::optional<std::string> only_;  // the one output watched
    std::map<std::string, std::optional<FileStamp>> before_;
};

// Removes `names`, files a failed run left in `folder`, and says so (and
// which could not go) in the words that lead an error line.
std::string remove_written_files(const WorkingFolder& folder, const std::vector<std::string>& names);

// The chunk files (full paths) of `split_folder` in plain text order; empty
// when it is missing or is no folder to read.
std::vector<std::string> list_chunks(const std::string& split_folder);

}  // namespace havrelin
