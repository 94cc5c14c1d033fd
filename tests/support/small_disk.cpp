/*
 * Mounts small or read-only tmpfs disks for tests, after moving the process into a mount namespace
 * of its own. The outcome of that move is kept for the whole run, and its failure text sits in one
 * shared string that mount copies to its caller. A MountedDisk owns its mount through the folder
 * path; an empty path marks a moved-from value, for which the destructor unmounts nothing.
 */
#include "small_disk.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#endif

namespace ombrivo::testing {

namespace fs = std::filesystem;

namespace {

std::string& reason() {
    static std::string text = "own_mount_namespace() was not called";
    return text;
}

}  // namespace

bool own_mount_namespace() {
    // The static initialiser runs this lambda on the first call only, so later calls return the
    // first outcome, a failure included.
    static const bool own = [] {
#ifdef __linux__
        if (::unshare(CLONE_NEWNS) != 0) {
            reason() = std::string("cannot have a mount namespace of its own (unshare: ") + std::strerror(errno) +
                       "); mounting a small disk needs root";
            return false;
        }
        // Nothing mounted here reaches the system's namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            reason() = std::string("cannot make the mounts private (") + std::strerror(errno) + ")";
            return false;
        }
        reason().clear();
        return true;
#else
        reason() = "mounting a small disk is done on Linux only";
        return false;
#endif
    }();
    return own;
}

const std::string& why_not_mounted() { return reason(); }

std::optional<MountedDisk> MountedDisk::mount(const fs::path& folder, const std::string& options, std::string& why) {
    if (!own_mount_namespace()) {
        why = why_not_mounted();
        return std::nullopt;
    }
#ifdef __linux__
    fs::create_directories(folder);
    unsigned long flags = MS_NOSUID | MS_NODEV;
    std::string data = options;
    // "ro" becomes a mount flag and leaves no data string; other options, such as "size=80k", go
    // to tmpfs as they stand.
    if (options == "ro") {
        flags |= MS_RDONLY;
        data.clear();
    }
    if (::mount("tmpfs", folder.c_str(), "tmpfs", flags, data.empty() ? nullptr : data.c_str()) != 0) {
        why = std::string("cannot mount a tmpfs (") + std::strerror(errno) + ")";
        return std::nullopt;
    }
    return MountedDisk(folder);
#else
    (void)folder;
    (void)options;
    why = why_not_mounted();
    return std::nullopt;
#endif
}

void MountedDisk::fill() const {
    std::FILE* f = std::fopen((folder_ / "filler").string().c_str(), "wb");
    if (!f) return;
    // Without buffering each write goes straight to the disk, so a short count or EOF shows at
    // once that it is full.
    std::setvbuf(f, nullptr, _IONBF, 0);
    const std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
    }
    // The last part of a block, byte by byte.
    while (std::fputc('f', f) != EOF) {
    }
    std::fclose(f);
}

MountedDisk::~MountedDisk() {
#ifdef __linux__
    // MNT_DETACH takes the mount out of the tree even while a file on it is still open.
    if (!folder_.empty()) ::umount2(folder_.c_str(), MNT_DETACH);
#endif
}

}  // namespace ombrivo::testing
