#include "working_folders.h"

#include "log_text.h"

#include <algorithm>

namespace havrelin {
namespace {

std::string cannot_prepare(const std::string& folder, const std::string& reason) {
    return "impossibile preparare la cartella " + printable(folder) + ": " + reason;
}

std::string is_a_link(const std::string& folder) {
    return printable(folder) +
           " è un collegamento simbolico, non una cartella: le fasi non lo seguono";
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool ends_with(const std::string& name, const std::string& ending, bool ignore_case) {
    if (name.size() < ending.size()) return false;
    return std::equal(ending.begin(), ending.end(), name.end() - std::ptrdiff_t(ending.size()),
                      [&](char a, char b) {
                          return ignore_case ? lower_ascii(a) == lower_ascii(b) : a == b;
                      });
}

std::size_t last_separator(const std::string& path) {
    for (std::size_t i = path.size(); i > 0; --i)
        if (platform::is_separator(path[i - 1])) return i - 1;
    return std::string::npos;
}

bool is_folder_or_link_to_one(const platform::OpenFolder& folder, const std::string& name) {
    const auto status = platform::entry_status(folder, name, false);
    if (!status) return false;
    if (status->kind == platform::Kind::link) {
        const auto target = platform::entry_status(folder, name, true);
        return target && target->kind == platform::Kind::folder;
    }
    return status->kind == platform::Kind::folder;
}

}  // namespace

std::string join_path(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (platform::is_separator(folder.back())) return folder + name;
    return folder + platform::separator() + name;
}

std::optional<std::string> unreadable_tape(const std::string& path) {
    const platform::Readability readability = platform::readability(path);
    if (readability.opens && readability.regular) return std::nullopt;
    return "impossibile leggere il nastro " + printable(path) + ": " +
           (readability.opens ? std::string("non è un file") : readability.reason);
}

WorkingFolders working_folders_for(const std::string& input_file) {
    const std::size_t last = last_separator(input_file);
    // A file in the root folder keeps its root: "/x.tzx" works in "/".
    const std::string folder = last == std::string::npos ? std::string()
                                                         : input_file.substr(0, last == 0 ? 1 : last);
    return {join_path(folder, "tzxsplit"), join_path(folder, "wav"), join_path(folder, "tap")};
}

bool is_phase_file_name(const std::string& name, const std::string& extension) {
    // "x.tzx" has the extension ".tzx"; ".tzx" and ".x.tzx", hidden files, do not.
    return !name.starts_with('.') && ends_with(name, extension, platform::names_ignore_case());
}

std::string chunk_name(const std::string& chunk_file) {
    const std::size_t last = last_separator(chunk_file);
    const std::string file_name = last == std::string::npos ? chunk_file : chunk_file.substr(last + 1);
    const std::size_t dot = file_name.rfind('.');
    return dot == std::string::npos || dot == 0 ? file_name : file_name.substr(0, dot);
}

WorkingFolder::Opening WorkingFolder::open(const std::string& path, IfMissing if_missing) {
    platform::PathStatus status = platform::status_of(path);
    if (status.error) return {std::nullopt, cannot_prepare(path, *status.error)};
    if (status.kind == platform::Kind::missing) {
        if (if_missing == IfMissing::give_nothing) return {};
        if (const auto error = platform::make_folders(path)) return {std::nullopt, cannot_prepare(path, *error)};
        status = platform::status_of(path);
        if (status.error) return {std::nullopt, cannot_prepare(path, *status.error)};
    }
    if (status.kind == platform::Kind::link) return {std::nullopt, is_a_link(path)};
    if (status.kind != platform::Kind::folder)
        return {std::nullopt, cannot_prepare(path, platform::not_a_folder_reason())};
    platform::FolderOpening opening = platform::open_folder(path);
    if (opening.is_link) return {std::nullopt, is_a_link(path)};
    if (!opening.folder) return {std::nullopt, cannot_prepare(path, opening.error.value_or(""))};
    return {WorkingFolder(std::move(*opening.folder)), std::nullopt};
}

std::optional<std::string> WorkingFolder::moved_away() const {
    const std::string folder = "la cartella " + printable(path());
    const platform::FolderCheck check = platform::check_folder(folder_);
    switch (check.whereabouts) {
    case platform::Whereabouts::same: return std::nullopt;
    case platform::Whereabouts::gone: return folder + " è sparita durante la fase: " + check.reason;
    case platform::Whereabouts::link:
        return folder + " è stata sostituita da un collegamento simbolico durante la fase";
    case platform::Whereabouts::other: break;
    }
    return folder + " è stata sostituita durante la fase";
}

std::vector<std::string> WorkingFolder::phase_files(const std::string& extension) const {
    std::vector<std::string> files;
    for (const std::string& name : platform::entry_names(folder_)) {
        if (!is_phase_file_name(name, extension)) continue;
        const auto status = platform::entry_status(folder_, name, true);
        if (status && status->kind == platform::Kind::regular) files.push_back(name);
    }
    // Plain character order: "part10" before "part2", capitals before small letters.
    std::sort(files.begin(), files.end());
    return files;
}

std::optional<std::string> WorkingFolder::clear(const std::string& extension) const {
    for (const std::string& name : platform::entry_names(folder_))
        // A link to a folder is the user's; a link named like our files goes
        // as a link, never followed.
        if (is_phase_file_name(name, extension) && !is_folder_or_link_to_one(folder_, name))
            if (auto error = remove(name)) return error;
    return std::nullopt;
}

std::map<std::string, FileStamp> WorkingFolder::stamps() const {
    std::map<std::string, FileStamp> stamps;
    for (const std::string& name : platform::entry_names(folder_))
        if (const auto status = platform::entry_status(folder_, name, false);
            status && status->kind != platform::Kind::folder)
            stamps.emplace(name, status->stamp);
    return stamps;
}

std::optional<FileStamp> WorkingFolder::stamp(const std::string& name) const {
    const auto status = platform::entry_status(folder_, name, false);
    if (!status) return std::nullopt;
    return status->stamp;
}

std::optional<std::string> WorkingFolder::remove(const std::string& name) const {
    const auto error = platform::remove_entry(folder_, name);
    if (!error) return std::nullopt;
    return "impossibile rimuovere il file " + printable(file_path(name)) + ": " + *error;
}

WriteWatch WriteWatch::file(const WorkingFolder& folder, const std::string& name) {
    WriteWatch watch(folder);
    watch.only_ = name;
    watch.before_[name] = folder.stamp(name);
    return watch;
}

WriteWatch WriteWatch::folder(const WorkingFolder& folder) {
    WriteWatch watch(folder);
    for (const auto& [name, stamp] : folder.stamps()) watch.before_[name] = stamp;
    return watch;
}

std::vector<std::string> WriteWatch::written() const {
    const auto before = [&](const std::string& name) {
        const auto found = before_.find(name);
        return found == before_.end() ? std::nullopt : found->second;
    };
    std::vector<std::string> written;
    if (only_) {
        const std::optional<FileStamp> now = folder_.stamp(*only_);
        if (now && now != before(*only_)) written.push_back(*only_);
        return written;
    }
    for (const auto& [name, stamp] : folder_.stamps())
        if (before(name) != stamp) written.push_back(name);
    return written;
}

std::string WriteWatch::remove_written() const { return remove_written_files(folder_, written()); }

std::string remove_written_files(const WorkingFolder& folder, const std::vector<std::string>& names) {
    std::vector<std::string> kept;
    for (const std::string& name : names)
        if (folder.remove(name)) kept.push_back(printable(name));
    const std::size_t removed = names.size() - kept.size();
    std::string note;
    if (removed == 1) note += "rimosso il file scritto dal comando; ";
    if (removed > 1) note += "rimossi i " + std::to_string(removed) + " file scritti dal comando; ";
    if (!kept.empty()) {
        note += "impossibile rimuovere ";
        for (std::size_t i = 0; i < kept.size(); ++i) note += (i > 0 ? ", " : "") + kept[i];
        note += "; ";
    }
    return note;
}

std::vector<std::string> list_chunks(const std::string& split_folder) {
    std::vector<std::string> chunks;
    const WorkingFolder::Opening opening =
        WorkingFolder::open(split_folder, WorkingFolder::IfMissing::give_nothing);
    if (!opening.folder) return chunks;
    for (const std::string& name : opening.folder->phase_files(".tzx"))
        chunks.push_back(opening.folder->file_path(name));
    return chunks;
}

}  // namespace havrelin
