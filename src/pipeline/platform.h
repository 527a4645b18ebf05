// What the pipeline needs from the system, one source file per system
// (platform_posix.cpp, platform_windows.cpp): folders held open, their
// entries, and the tools run as processes. Text is UTF-8 throughout; a
// reason is the system's own words for an error.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace havrelin::platform {

// The host's path separator, and whether `c` separates names ('/' everywhere,
// '\\' too on Windows).
char separator();
bool is_separator(char c);

// Whether the system's file names ignore letter case (Windows).
bool names_ignore_case();

// What is at a path, a link never followed: a symbolic link, and on Windows
// a junction or any other reparse point, is a link.
enum class Kind { missing, regular, folder, link, other };

// What tells one version of a file from another: a tool that rewrites it in
// place changes its time, one that renames a new file over it its identity.
struct Stamp {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    std::int64_t modified = 0;  // nanoseconds on POSIX, 100 ns units on Windows
    std::uint64_t size = 0;

    bool operator==(const Stamp&) const = default;
};

struct Status {
    Kind kind = Kind::missing;
    Stamp stamp;
};

// The status of `path` itself; the reason when it cannot be looked at for
// another cause than its being missing.
struct PathStatus {
    Kind kind = Kind::missing;
    std::optional<std::string> error;
};
PathStatus status_of(const std::string& path);

// Makes the folder `path` with any missing parents; the reason when it fails.
std::optional<std::string> make_folders(const std::string& path);

// The reason for "not a folder" in the system's words.
std::string not_a_folder_reason();

// A folder held open: what is done in it reaches the folder that was checked,
// even when its path is later made to lead elsewhere. Move-only.
class OpenFolder {
public:
    OpenFolder(std::string path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}
    OpenFolder(OpenFolder&& other) noexcept;
    OpenFolder& operator=(OpenFolder&&) = delete;
    OpenFolder(const OpenFolder&) = delete;
    ~OpenFolder();

    const std::string& path() const { return path_; }
    std::intptr_t handle() const { return handle_; }

private:
    std::string path_;
    std::intptr_t handle_;
};

// Opens the folder at `path` without following a link in its place: `is_link`
// tells that one is there, `error` any other reason it did not open.
struct FolderOpening {
    std::optional<OpenFolder> folder;
    bool is_link = false;
    std::optional<std::string> error;
};
FolderOpening open_folder(const std::string& path);

// Where the path of an open folder leads now.
enum class Whereabouts { same, gone, link, other };
struct FolderCheck {
    Whereabouts whereabouts = Whereabouts::same;
    std::string reason;  // for gone
};
FolderCheck check_folder(const OpenFolder& folder);

// The names in the folder, "." and ".." left out, in no order.
std::vector<std::string> entry_names(const OpenFolder& folder);

// One entry's status, a link followed when asked; nothing when it is missing
// or cannot be looked at.
std::optional<Status> entry_status(const OpenFolder& folder, const std::string& name,
                                   bool follow_links);

// Removes one entry that is not a folder (a link goes as a link); a missing
// one is no failure. The reason when it fails.
std::optional<std::string> remove_entry(const OpenFolder& folder, const std::string& name);

// Whether the file at `path` opens for reading and is a regular file; a FIFO
// is refused without waiting for a writer.
struct Readability {
    bool opens = false;
    bool regular = false;
    std::string reason;  // why it did not open
};
Readability readability(const std::string& path);

// What a face does while a tool runs: `keep_going` paints its windows and
// handles what the system asks of them, never user input; `stop_requested`
// says that the tool must be ended (the window is going away).
struct ToolWait {
    std::function<void()> keep_going;
    std::function<bool()> stop_requested;
};

// How a process ended, and everything it wrote to its standard error.
struct ProcessEnd {
    bool started = false;
    int exit_status = -1;  // when it exited by itself
    int signal = 0;        // when a signal ended it (POSIX)
    bool ended_early = false;  // by wait.stop_requested, whatever its status says
    std::string error;     // why it did not start
    std::string error_output;
};

// Starts `program`, looked up on the search path, with `arguments` as
// separate items and no shell in between, and waits for its end with no time
// limit, calling wait.keep_going often. The tool shares this program's
// standard input and output; what it writes to standard error reaches this
// program's standard error too, when it has one. When wait.stop_requested
// turns true, the tool and every process it started are ended (on POSIX its
// process group gets SIGTERM, then SIGKILL 2 s later; on Windows its job
// object is ended).
ProcessEnd run_process(const std::string& program, const std::vector<std::string>& arguments,
                       const ToolWait& wait);

// "SIGTERM (Terminated)" for a signal number.
std::string signal_name(int signal);

}  // namespace havrelin::platform
