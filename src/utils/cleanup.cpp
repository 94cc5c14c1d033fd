#include "base/console.h"
#include "utils/cleanup.h"

#include <cerrno>
#include <iostream>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/files.h"
#include "system/platform.h"
#include "utils/config.h"

namespace ombrivo {
namespace fs = std::filesystem;
namespace {

// Deletes `path` and everything under it, as far as possible: entries that
// cannot be deleted are left where they are and the rest goes on. Symbolic
// links are removed themselves, never followed.
void remove_tree_best_effort(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec) return;
    if (fs::is_directory(status)) {
        std::vector<fs::path> children;
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
            children.push_back(it->path());
        }
        for (const auto& child : children) remove_tree_best_effort(child);
    }
    fs::remove(path, ec);
}

constexpr const char* INSTANCE_PREFIX = "instance-";
constexpr const char* LOCK_SUFFIX = ".lock";

fs::path lock_file_of(const fs::path& folder) {
    return folder.parent_path() / path_from_text(path_text(folder.filename()) + LOCK_SUFFIX);
}

// This process's claim, made by the first request for the output folder.
std::mutex g_claim_mutex;
std::unique_ptr<OutputFolderClaim> g_claim;

}  // namespace

// An open lock file held exclusively by this process. The system lets go of
// it when the process ends, also when it is killed.
struct OutputFolderClaim::Lock {
#ifdef _WIN32
    HANDLE handle = INVALID_HANDLE_VALUE;
    ~Lock() {
        if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    }
    // Opened without sharing: a second open fails while the holder lives.
    static std::unique_ptr<Lock> take(const fs::path& path, bool create_new) {
        HANDLE h = ::CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 create_new ? CREATE_NEW : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return nullptr;
        auto lock = std::make_unique<Lock>();
        lock->handle = h;
        return lock;
    }
#else
    int fd = -1;
    ~Lock() {
        if (fd >= 0) ::close(fd);
    }
    // flock() locks belong to the open file, not to the process: a second
    // open of the same file, in this process or another, cannot take it. The
    // descriptor is not handed on to the tools the instance runs.
    static std::unique_ptr<Lock> take(const fs::path& path, bool create_new) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create_new ? O_CREAT | O_EXCL : 0), 0600);
        if (fd < 0) return nullptr;
        auto lock = std::make_unique<Lock>();
        lock->fd = fd;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return nullptr;
        // Between the creation and the lock, a clearing instance may have
        // taken the new file for an abandoned one's and removed it: a lock on
        // a file that is no longer at its path claims nothing.
        struct stat held {}, named {};
        if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
            held.st_dev != named.st_dev)
            return nullptr;
        return lock;
    }
#endif
};

OutputFolderClaim::OutputFolderClaim(const fs::path& output_parent) : parent_(output_parent) {
    std::error_code last = std::make_error_code(std::errc::file_exists);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Made again each time: the last instance to clean up removes it when empty.
        fs::create_directories(parent_);
        const fs::path folder = parent_ / (std::string(INSTANCE_PREFIX) + random_name_part());
        lock_ = Lock::take(lock_file_of(folder), true);
        if (!lock_) {
            last = std::error_code(errno, std::generic_category());
            continue;
        }
        folder_ = folder;
        fs::create_directories(folder_);
        return;
    }
    throw fs::filesystem_error("cannot claim an output folder", parent_, last);
}

OutputFolderClaim::~OutputFolderClaim() = default;

void OutputFolderClaim::remove() {
    if (!lock_) return;
    remove_tree_best_effort(folder_);
    // Let go before removing the lock file: a held file cannot be removed on
    // every system. A clearing instance that takes the lock meanwhile finds
    // the folder gone and removes the lock file itself.
    lock_.reset();
    std::error_code ec;
    fs::remove(lock_file_of(folder_), ec);
}

fs::path instance_output_folder(const fs::path& output_parent) {
    std::lock_guard<std::mutex> lock(g_claim_mutex);
    // A test gives each case an application root of its own.
    if (!g_claim || g_claim->output_parent() != output_parent)
        g_claim = std::make_unique<OutputFolderClaim>(output_parent);
    return g_claim->path();
}

void cleanup_output_folder() {
    const fs::path output = get_output_dir();
    {
        std::lock_guard<std::mutex> lock(g_claim_mutex);
        if (g_claim && g_claim->path() == output) {
            g_claim->remove();
            g_claim.reset();
        }
    }
    // Only when no other instance has anything there; a folder that is not
    // empty is not removed.
    std::error_code ec;
    fs::remove(output.parent_path(), ec);
    console_line("Cleaned up output directory: " + path_text(output));
}

void clear_abandoned_output_folders() {
    const fs::path parent = current_platform()->app_root() / "output";
    std::error_code ec;
    if (!fs::is_directory(parent, ec)) return;
    std::vector<fs::path> folders;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        if (path_text(it->path().filename()).rfind(INSTANCE_PREFIX, 0) != 0) continue;
        // A lock file whose folder is gone counts as its folder (instance
        // names have no dot of their own).
        const bool is_lock = it->path().extension() == LOCK_SUFFIX;
        folders.push_back(is_lock ? parent / it->path().stem() : it->path());
    }
    std::lock_guard<std::mutex> lock(g_claim_mutex);
    for (const fs::path& folder : folders) {
        if (g_claim && g_claim->path() == folder) continue;
        const fs::path lock_file = lock_file_of(folder);
        std::unique_ptr<OutputFolderClaim::Lock> held;
        if (fs::exists(lock_file, ec)) {
            held = OutputFolderClaim::Lock::take(lock_file, false);
            if (!held) continue;  // its instance runs (or the file is being removed by it)
        }
        // Its instance ended without its clean-up; a folder without a lock
        // file at all is no instance's, since an instance locks before it
        // makes its folder.
        remove_tree_best_effort(folder);
        held.reset();
        fs::remove(lock_file, ec);
    }
}

void cleanup_intermediate_files(const std::optional<fs::path>& laz_path, const std::optional<fs::path>& dem_path) {
    for (const auto* path : {&laz_path, &dem_path}) {
        if (!*path || (*path)->empty()) continue;
        const fs::path& file = **path;
        std::error_code ec;
        if (!fs::exists(file, ec)) continue;
        fs::remove(file, ec);
        if (ec) {
            console_line("Warning: could not delete " + path_text(file) + ": " + ec.message());
            continue;
        }
        console_line("Cleaned up: " + path_text(file.filename()));
    }
}

}  // namespace ombrivo
