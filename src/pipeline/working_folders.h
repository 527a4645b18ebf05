// The three folders beside the input tape where the phases work, and the
// chunk files that the split phase leaves for the others.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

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

// The "*.tzx" files directly in `split_folder`, names starting with a dot left
// out, sorted as plain text. A missing folder gives an empty list.
QStringList list_chunks(const QString& split_folder);

// A chunk's name: its file name without the last extension ("a.b" for a.b.tzx).
QString chunk_name(const QString& chunk_file);

// Joins a folder and a name with the host's separator.
QString join_path(const QString& folder, const QString& name);

// Makes `folder` exist (with any missing parents) and hold no file named
// "*<extension>" directly in it, whatever the letter case: what an earlier
// run wrote there goes, other files and sub-folders stay. Gives the reason on
// failure. Something that is not a folder in its place is an error, never
// deleted.
std::optional<QString> clear_folder_of(const QString& folder, const QString& extension);

// Creates `folder` with any missing parents unless it is there already.
std::optional<QString> ensure_folder(const QString& folder);

}  // namespace havrelin
