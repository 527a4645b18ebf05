// A TAP file read on POSIX: open with O_NOFOLLOW and O_NONBLOCK, then fstat.
#include "regular_file.h"

#include "tzx.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace havrelin::tap {
namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { ::close(fd_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

}  // namespace

RegularFile read_regular_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int reason = errno;
        throw tape::TapeError(path.string() + ": cannot open: " +
                              (reason == ELOOP ? std::string("it is a symbolic link, not followed")
                                               : std::strerror(reason)));
    }
    const Descriptor file(fd);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0)
        throw tape::TapeError(path.string() + ": cannot read its status: " + std::strerror(errno));
    if (!S_ISREG(status.st_mode))
        throw tape::TapeError(path.string() + ": is " + kind_of(status.st_mode) +
                              ", not a regular file");
    RegularFile regular{{}, std::filesystem::perms(status.st_mode & 07777)};
    std::uint8_t buffer[65536];
    while (true) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) throw tape::TapeError(path.string() + ": cannot read: " + std::strerror(errno));
        if (count == 0) return regular;
        regular.content.insert(regular.content.end(), buffer, buffer + count);
    }
}

}  // namespace havrelin::tap
