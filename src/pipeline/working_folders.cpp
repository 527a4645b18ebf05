#include "working_folders.h"

#include "log_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace havrelin {
namespace {

QString system_reason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

bool is_separator(QChar c) { return c == u'/' || c == QDir::separator(); }

QByteArray local(const QString& path) { return QFile::encodeName(path); }

QString cannot_prepare(const QString& folder, int error) {
    return "impossibile preparare la cartella " + printable(folder) + ": " + system_reason(error);
}

QString is_a_link(const QString& folder) {
    return printable(folder) +
           " è un collegamento simbolico, non una cartella: le fasi non lo seguono";
}

// mkdir with any missing parents; gives errno, or 0.
int make_folders(const QByteArray& path) {
    if (::mkdir(path.constData(), 0777) == 0 || errno == EEXIST) return 0;
    if (errno != ENOENT) return errno;
    qsizetype last = path.size() - 1;
    while (last > 0 && path[last] == '/') --last;
    const qsizetype parent_end = path.lastIndexOf('/', last);
    if (parent_end <= 0) return ENOENT;
    if (const int error = make_folders(path.left(parent_end))) return error;
    return ::mkdir(path.constData(), 0777) == 0 || errno == EEXIST ? 0 : errno;
}

std::optional<struct stat> status_at(int folder, const QString& name, bool follow_links) {
    struct stat status {};
    if (::fstatat(folder, local(name).constData(), &status, follow_links ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return status;
}

bool is_folder_or_link_to_one(int folder, const QString& name) {
    const auto status = status_at(folder, name, false);
    if (!status) return false;
    if (S_ISLNK(status->st_mode)) {
        const auto target = status_at(folder, name, true);
        return target && S_ISDIR(target->st_mode);
    }
    return S_ISDIR(status->st_mode);
}

// The names in the folder behind `folder`, read through a descriptor of its
// own so that reading never moves another's position.
QStringList entry_names(int folder) {
    QStringList names;
    const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return names;
    DIR* listing = ::fdopendir(copy);
    if (!listing) {
        ::close(copy);
        return names;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") names.push_back(QFile::decodeName(name));
    }
    ::closedir(listing);
    return names;
}

FileStamp stamp_of(const struct stat& status) {
    return {status.st_dev, status.st_ino, status.st_mtim};
}

}  // namespace

bool FileStamp::operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

QString join_path(const QString& folder, const QString& name) {
    if (folder.isEmpty()) return name;
    if (is_separator(folder.back())) return folder + name;
    return folder + QDir::separator() + name;
}

std::optional<QString> unreadable_tape(const QString& path) {
    const auto cannot_read = [&](const QString& reason) {
        return "impossibile leggere il nastro " + printable(path) + ": " + reason;
    };
    if (path.isEmpty()) return cannot_read(system_reason(ENOENT));
    const int fd = ::open(local(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return cannot_read(system_reason(errno));
    struct stat status {};
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    ::close(fd);
    if (!regular) return cannot_read("non è un file");
    return std::nullopt;
}

WorkingFolders working_folders_for(const QString& input_file) {
    qsizetype last = -1;
    for (qsizetype i = 0; i < input_file.size(); ++i)
        if (is_separator(input_file[i])) last = i;
    // A file in the root folder keeps its root: "/x.tzx" works in "/".
    const QString folder = last < 0 ? QString() : input_file.left(last == 0 ? 1 : last);
    return {join_path(folder, "tzxsplit"), join_path(folder, "wav"), join_path(folder, "tap")};
}

bool is_phase_file_name(const QString& name, const QString& extension) {
#ifdef Q_OS_WIN
    const Qt::CaseSensitivity letter_case = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity letter_case = Qt::CaseSensitive;
#endif
    // "x.tzx" has the extension ".tzx"; ".tzx" and ".x.tzx", hidden files, do not.
    return !name.startsWith(u'.') && name.endsWith(extension, letter_case);
}

QString chunk_name(const QString& chunk_file) {
    const QString file_name = QFileInfo(chunk_file).fileName();
    const qsizetype dot = file_name.lastIndexOf(u'.');
    return dot <= 0 ? file_name : file_name.left(dot);
}

WorkingFolder::Opening WorkingFolder::open(const QString& path, IfMissing if_missing) {
    const QByteArray encoded = local(path.isEmpty() ? "." : path);
    struct stat status {};
    if (::lstat(encoded.constData(), &status) != 0) {
        if (errno != ENOENT) return {std::nullopt, cannot_prepare(path, errno)};
        if (if_missing == IfMissing::give_nothing) return {};
        if (const int error = make_folders(encoded)) return {std::nullopt, cannot_prepare(path, error)};
        if (::lstat(encoded.constData(), &status) != 0)
            return {std::nullopt, cannot_prepare(path, errno)};
    }
    if (S_ISLNK(status.st_mode)) return {std::nullopt, is_a_link(path)};
    if (!S_ISDIR(status.st_mode)) return {std::nullopt, cannot_prepare(path, ENOTDIR)};
    const int fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {std::nullopt, errno == ELOOP ? is_a_link(path) : cannot_prepare(path, errno)};
    return {WorkingFolder(path, fd), std::nullopt};
}

WorkingFolder::WorkingFolder(WorkingFolder&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_) {
    other.fd_ = -1;
}

WorkingFolder::~WorkingFolder() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<QString> WorkingFolder::moved_away() const {
    const QString folder = "la cartella " + printable(path_);
    struct stat now {}, opened {};
    if (::lstat(local(path_.isEmpty() ? "." : path_).constData(), &now) != 0)
        return folder + " è sparita durante la fase: " + system_reason(errno);
    if (S_ISLNK(now.st_mode))
        return folder + " è stata sostituita da un collegamento simbolico durante la fase";
    if (::fstat(fd_, &opened) != 0 || now.st_dev != opened.st_dev || now.st_ino != opened.st_ino)
        return folder + " è stata sostituita durante la fase";
    return std::nullopt;
}

QStringList WorkingFolder::phase_files(const QString& extension) const {
    QStringList files;
    for (const QString& name : entry_names(fd_)) {
        if (!is_phase_file_name(name, extension)) continue;
        const auto status = status_at(fd_, name, true);
        if (status && S_ISREG(status->st_mode)) files.push_back(name);
    }
    // Plain character order: "part10" before "part2", capitals before small letters.
    std::sort(files.begin(), files.end(),
              [](const QString& a, const QString& b) { return a.compare(b) < 0; });
    return files;
}

std::optional<QString> WorkingFolder::clear(const QString& extension) const {
    for (const QString& name : entry_names(fd_))
        // A link to a folder is the user's; a link named like our files goes
        // as a link, never followed.
        if (is_phase_file_name(name, extension) && !is_folder_or_link_to_one(fd_, name))
            if (auto error = remove(name)) return error;
    return std::nullopt;
}

QMap<QString, FileStamp> WorkingFolder::stamps() const {
    QMap<QString, FileStamp> stamps;
    for (const QString& name : entry_names(fd_))
        if (const auto status = status_at(fd_, name, false); status && !S_ISDIR(status->st_mode))
            stamps.insert(name, stamp_of(*status));
    return stamps;
}

std::optional<FileStamp> WorkingFolder::stamp(const QString& name) const {
    const auto status = status_at(fd_, name, false);
    if (!status) return std::nullopt;
    return stamp_of(*status);
}

std::optional<QString> WorkingFolder::remove(const QString& name) const {
    if (::unlinkat(fd_, local(name).constData(), 0) == 0 || errno == ENOENT) return std::nullopt;
    return "impossibile rimuovere il file " + printable(file_path(name)) + ": " +
           system_reason(errno);
}

WriteWatch WriteWatch::file(const WorkingFolder& folder, const QString& name) {
    WriteWatch watch(folder);
    watch.only_ = name;
    watch.before_[name] = folder.stamp(name);
    return watch;
}

WriteWatch WriteWatch::folder(const WorkingFolder& folder) {
    WriteWatch watch(folder);
    const QMap<QString, FileStamp> stamps = folder.stamps();
    for (auto entry = stamps.begin(); entry != stamps.end(); ++entry)
        watch.before_[entry.key()] = entry.value();
    return watch;
}

QStringList WriteWatch::written() const {
    QStringList written;
    if (only_) {
        const std::optional<FileStamp> now = folder_.stamp(*only_);
        if (now && now != before_.value(*only_)) written.push_back(*only_);
        return written;
    }
    const QMap<QString, FileStamp> now = folder_.stamps();
    for (auto entry = now.begin(); entry != now.end(); ++entry)
        if (before_.value(entry.key()) != entry.value()) written.push_back(entry.key());
    return written;
}

QString WriteWatch::remove_written() const { return remove_written_files(folder_, written()); }

QString remove_written_files(const WorkingFolder& folder, const QStringList& names) {
    QStringList kept;
    for (const QString& name : names)
        if (folder.remove(name)) kept.push_back(printable(name));
    const qsizetype removed = names.size() - kept.size();
    QString note;
    if (removed == 1) note += "rimosso il file scritto dal comando; ";
    if (removed > 1) note += QString("rimossi i %1 file scritti dal comando; ").arg(removed);
    if (!kept.isEmpty()) note += "impossibile rimuovere " + kept.join(", ") + "; ";
    return note;
}

QStringList list_chunks(const QString& split_folder) {
    QStringList chunks;
    const WorkingFolder::Opening opening =
        WorkingFolder::open(split_folder, WorkingFolder::IfMissing::give_nothing);
    if (!opening.folder) return chunks;
    for (const QString& name : opening.folder->phase_files(".tzx"))
        chunks.push_back(opening.folder->file_path(name));
    return chunks;
}

}  // namespace havrelin
