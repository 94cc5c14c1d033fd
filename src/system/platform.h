#pragma once
// Every fact about the machine the application runs on comes from one
// Platform value: which system, which machine, which home folder, which
// environment, where the executable and the resources are, and whether this
// is a packaged build. Tests replace it to exercise the Windows and macOS
// branches on Linux, with a fake environment and a fake file-system probe.
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"

namespace ombrivo {

namespace fs = std::filesystem;

// The process environment, or a map standing in for it.
class Environment {
public:
    virtual ~Environment() = default;
    virtual std::optional<std::string> get(const std::string& name) const = 0;
    virtual void set(const std::string& name, const std::string& value) = 0;
    virtual void unset(const std::string& name) = 0;
    virtual std::map<std::string, std::string> snapshot() const = 0;
};

// File-system questions asked by tool lookup and environment set-up.
class FileProbe {
public:
    virtual ~FileProbe() = default;
    virtual bool exists(const fs::path& p) const = 0;
    virtual bool is_file(const fs::path& p) const = 0;
    virtual bool is_dir(const fs::path& p) const = 0;
    // May the user execute it? (Callers apply the Windows rule themselves.)
    virtual bool is_executable(const fs::path& p) const = 0;

    // The same for path text in UTF-8, as the lookup builds it. (A plain
    // conversion to a path would read it in the Windows ANSI code page.)
    bool exists(const std::string& p) const { return exists(path_from_text(p)); }
    bool is_file(const std::string& p) const { return is_file(path_from_text(p)); }
    bool is_dir(const std::string& p) const { return is_dir(path_from_text(p)); }
    bool is_executable(const std::string& p) const { return is_executable(path_from_text(p)); }
    bool exists(const char* p) const { return exists(path_from_text(p)); }
    bool is_file(const char* p) const { return is_file(path_from_text(p)); }
    bool is_dir(const char* p) const { return is_dir(path_from_text(p)); }
    bool is_executable(const char* p) const { return is_executable(path_from_text(p)); }
};

std::shared_ptr<Environment> make_process_environment();
std::shared_ptr<Environment> make_map_environment(std::map<std::string, std::string> vars = {});
std::shared_ptr<FileProbe> make_real_file_probe();

struct Platform {
    std::string system;   // "Linux", "Darwin", "Windows", or another system's name
    std::string machine;  // as the system reports it ("x86_64", "arm64", "AMD64", ...)
    fs::path home;
    bool frozen = false;       // packaged build
    fs::path resource_dir;     // packaged build only
    fs::path executable_dir;   // folder of the running executable
    fs::path project_dir;      // development run: the project folder
    std::shared_ptr<Environment> env;
    std::shared_ptr<FileProbe> files;

    bool is_windows() const { return system == "Windows"; }
    bool is_macos() const { return system == "Darwin"; }
    bool is_linux() const { return system == "Linux"; }

    // The folder that holds the output folder: the project folder in a
    // development run. A packaged build is installed read-only (/opt/ombrivo,
    // Program Files) and unpacks nothing, so it works in a per-user private
    // folder instead: <XDG_RUNTIME_DIR>/ombrivo, else <temporary
    // folder>/ombrivo-<user id>; on Windows <LOCALAPPDATA>\Ombrivo, else
    // <home>\AppData\Local\Ombrivo, else <TEMP>\ombrivo. get_output_dir
    // creates it, owner-only.
    fs::path app_root() const;

    // The separator Windows or POSIX paths are joined with on this platform.
    char path_separator() const { return is_windows() ? '\\' : '/'; }
    // Joins path parts with this platform's separator as plain text, so that
    // Windows paths can be built and compared on any host.
    std::string join(const std::string& base, const std::string& part) const;

    std::optional<std::string> getenv(const std::string& name) const { return env->get(name); }
};

// The same existing folder under a name the tools can take: pdal.exe and
// gdaldem.exe read their arguments and open their files in the Windows ANSI
// code page, so a folder whose path has letters outside ASCII (a user named
// "J\u00fcrgen") is given by its short (8.3) name, where the volume has one.
// Otherwise, and on other systems, the folder as given.
fs::path tool_safe_folder(const fs::path& existing);

// The platform of this process as detected at first use.
Platform detect_platform();

// A hint for memory that is reserved but not yet touched and will be filled
// whole, such as a raster of a few hundred megabytes: where the system offers
// it (Linux), the memory is backed by large pages, so that filling it takes a
// few hundred page faults instead of tens of thousands. Elsewhere, and for
// buffers of less than a few megabytes, it does nothing.
void advise_large_buffer(void* data, std::size_t bytes);

// Answers written without a window (--version, --check) reach the console the
// program was started from: a Windows window program has no console of its
// own, so it attaches to its parent's unless its output is already a pipe or
// a file. Elsewhere there is nothing to do.
void use_parent_console();

// From now on the first interrupt (Ctrl+C; on POSIX also SIGTERM and SIGHUP)
// only sets `flag`, so that a run without a window can end its work cleanly;
// a second one ends the process at once. `flag` must outlive the process's
// use of it.
void set_flag_on_interrupt(std::atomic<bool>* flag);

// n copies of `value`, in memory given the large-buffer hint before the fill
// first touches it (a DEM or a raster of a square mile at 0.25 m is 165 MB).
template <class T>
std::vector<T> large_filled(std::size_t n, T value) {
    std::vector<T> v;
    v.reserve(n);
    advise_large_buffer(v.data(), n * sizeof(T));
    v.assign(n, value);
    return v;
}

// The platform in force. Tests swap it with set_platform (before any worker
// thread runs); everybody else only reads it.
std::shared_ptr<const Platform> current_platform();
void set_platform(Platform p);
void reset_platform();

}  // namespace ombrivo
