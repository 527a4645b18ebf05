// A TAP file read on Windows: CreateFileW on the UTF-16 name, a reparse point
// opened as itself and refused, anything but a disk file refused.
#include "regular_file.h"

#include "tzx.h"

#include <windows.h>

#include <string>
#include <system_error>

namespace havrelin::tap {
namespace {

// In the words the tape tools use for the same errors.
std::string system_reason(DWORD error) {
    return std::error_code(int(error), std::system_category()).message();
}

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { ::CloseHandle(handle_); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

}  // namespace

RegularFile read_regular_file(const std::filesystem::path& path) {
    const std::string name = tape::utf8_name(path);
    const HANDLE opened = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        throw tape::TapeError(name + ": cannot open: " + system_reason(::GetLastError()));
    const Handle file(opened);
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(file.get(), &information))
        throw tape::TapeError(name + ": cannot read its status: " + system_reason(::GetLastError()));
    if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        throw tape::TapeError(name + ": cannot open: it is a link, not followed");
    if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        throw tape::TapeError(name + ": is a folder, not a regular file");
    if (::GetFileType(file.get()) != FILE_TYPE_DISK)
        throw tape::TapeError(name + ": is not a regular file");
    RegularFile regular{{}, std::nullopt};
    std::uint8_t buffer[65536];
    while (true) {
        DWORD count = 0;
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &count, nullptr))
            throw tape::TapeError(name + ": cannot read: " + system_reason(::GetLastError()));
        if (count == 0) return regular;
        regular.content.insert(regular.content.end(), buffer, buffer + count);
    }
}

}  // namespace havrelin::tap
