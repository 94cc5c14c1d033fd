#pragma once
// Disks that tests can fill or that refuse writing: a file system of a few
// kilobytes (tmpfs) mounted over a folder, or a read-only one. Mounting is
// done in a mount namespace of the test program's own, so that nothing is
// seen outside the program and nothing stays mounted when it ends, however
// it ends.
#include <filesystem>
#include <optional>
#include <string>

namespace ombrivo::testing {

// Gives this process a mount namespace of its own, once; call it before any
// thread starts (a test program's static initialiser does). True when the
// process has one; otherwise `why_not_mounted` says why.
bool own_mount_namespace();
const std::string& why_not_mounted();

// A tmpfs mounted over `folder` (created if missing) with mount `options`
// ("size=80k", "ro"); unmounted when the value goes.
class MountedDisk {
public:
    // Absent, with the reason in `why`, when mounting is not possible here
    // (not root, no namespace of our own).
    static std::optional<MountedDisk> mount(const std::filesystem::path& folder, const std::string& options,
                                            std::string& why);
    MountedDisk(MountedDisk&& other) noexcept : folder_(std::move(other.folder_)) { other.folder_.clear(); }
    MountedDisk& operator=(MountedDisk&&) = delete;
    MountedDisk(const MountedDisk&) = delete;
    ~MountedDisk();

    const std::filesystem::path& folder() const { return folder_; }
    // Fills the disk to its last byte with the file "filler" in it.
    void fill() const;

private:
    explicit MountedDisk(std::filesystem::path folder) : folder_(std::move(folder)) {}
    std::filesystem::path folder_;
};

}  // namespace ombrivo::testing
