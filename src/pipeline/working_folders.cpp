#include "working_folders.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace havrelin {
namespace {

namespace fs = std::filesystem;

fs::path to_path(const QString& text) { return fs::path(text.toStdString()); }

QString folder_error(const QString& folder, const std::error_code& error) {
    return folder + ": " + QString::fromStdString(error.message());
}

bool is_separator(QChar c) { return c == u'/' || c == QDir::separator(); }

// "x.tzx" has the extension ".tzx"; ".tzx" and ".x.tzx", hidden files, do not.
bool has_extension(const QString& name, const QString& extension, Qt::CaseSensitivity letter_case) {
    return !name.startsWith(u'.') && name.endsWith(extension, letter_case);
}

}  // namespace

QString join_path(const QString& folder, const QString& name) {
    if (folder.isEmpty()) return name;
    if (is_separator(folder.back())) return folder + name;
    return folder + QDir::separator() + name;
}

WorkingFolders working_folders_for(const QString& input_file) {
    qsizetype last = -1;
    for (qsizetype i = 0; i < input_file.size(); ++i)
        if (is_separator(input_file[i])) last = i;
    // A file in the root folder keeps its root: "/x.tzx" works in "/".
    const QString folder = last < 0 ? QString() : input_file.left(last == 0 ? 1 : last);
    return {join_path(folder, "tzxsplit"), join_path(folder, "wav"), join_path(folder, "tap")};
}

QStringList list_chunks(const QString& split_folder) {
    QStringList chunks;
    const QDir folder(split_folder);
    if (!folder.exists()) return chunks;
#ifdef Q_OS_WIN
    const Qt::CaseSensitivity extension_case = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity extension_case = Qt::CaseSensitive;
#endif
    for (const QFileInfo& entry : folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QString name = entry.fileName();
        if (has_extension(name, ".tzx", extension_case))
            chunks.push_back(join_path(split_folder, name));
    }
    // Plain character order: "part10" before "part2", capitals before small letters.
    std::sort(chunks.begin(), chunks.end(),
              [](const QString& a, const QString& b) { return a.compare(b) < 0; });
    return chunks;
}

QString chunk_name(const QString& chunk_file) {
    const QString file_name = QFileInfo(chunk_file).fileName();
    const qsizetype dot = file_name.lastIndexOf(u'.');
    return dot <= 0 ? file_name : file_name.left(dot);
}

std::optional<QString> clear_folder_of(const QString& folder, const QString& extension) {
    if (const auto error = ensure_folder(folder)) return error;
    std::vector<fs::path> doomed;
    std::error_code error;
    for (fs::directory_iterator entry(to_path(folder), error), end; !error && entry != end;
         entry.increment(error)) {
        const QString name = QString::fromStdString(entry->path().filename().string());
        std::error_code kind_error;
        // A link to a folder is the user's; a link named like our files is not.
        if (has_extension(name, extension, Qt::CaseInsensitive) &&
            !fs::is_directory(entry->path(), kind_error))
            doomed.push_back(entry->path());
    }
    if (error) return folder_error(folder, error);
    for (const fs::path& file : doomed)
        if (!fs::remove(file, error) && error)
            return folder_error(QString::fromStdString(file.string()), error);
    return std::nullopt;
}

std::optional<QString> ensure_folder(const QString& folder) {
    std::error_code error;
    fs::create_directories(to_path(folder), error);
    if (error) return folder_error(folder, error);
    if (!fs::is_directory(to_path(folder), error))
        return folder_error(folder, std::make_error_code(std::errc::not_a_directory));
    return std::nullopt;
}

}  // namespace havrelin
