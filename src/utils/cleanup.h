#pragma once
// The working files of a run, and their clean-up.
//
// Several instances of the application may run at once on one application
// root (two windows, or two users of one packaged build's folder). Each
// instance therefore works in an output folder of its own under `output`,
// "output/instance-<random>", and its clean-up removes that folder only.
// While an instance lives it holds an exclusive lock on the file
// "output/instance-<random>.lock" beside its folder; the system lets go of
// the lock when the process ends, however it ends, so a folder whose lock
// can be taken belongs to an instance that no longer runs.
#include <filesystem>
#include <memory>
#include <optional>

namespace ombrivo {

// Deletes this instance's output folder (get_output_dir) with everything in
// it, as far as possible, and the `output` folder itself when no other
// instance's folder is left in it.
void cleanup_output_folder();
void cleanup_intermediate_files(const std::optional<std::filesystem::path>& laz_path,
                                const std::optional<std::filesystem::path>& dem_path);

// Removes the output folders of instances that no longer run, under the
// `output` folder of the application root. Called at start. Never fails.
void clear_abandoned_output_folders();

// One instance's claim on a fresh folder under `output_parent`: the lock is
// taken first, then the folder made, so that no clearing of another instance
// can take a folder in the making for an abandoned one. The claim holds the
// lock while it lives; destroying it lets go of the lock and leaves the folder
// as a process that ends without its clean-up would. get_output_dir keeps one
// claim for the process; tests make more to play other instances.
class OutputFolderClaim {
public:
    explicit OutputFolderClaim(const std::filesystem::path& output_parent);
    ~OutputFolderClaim();
    OutputFolderClaim(const OutputFolderClaim&) = delete;
    OutputFolderClaim& operator=(const OutputFolderClaim&) = delete;

    const std::filesystem::path& output_parent() const { return parent_; }
    const std::filesystem::path& path() const { return folder_; }
    // Deletes the folder (as far as possible) and the lock file, and lets go.
    void remove();

    struct Lock;  // the held lock file, one kind per system

private:
    std::filesystem::path parent_;
    std::filesystem::path folder_;
    std::unique_ptr<Lock> lock_;
};

// This process's claim under `output_parent`, made when there is none (or
// when the application root changed); the folder of get_output_dir. Safe from
// any thread.
std::filesystem::path instance_output_folder(const std::filesystem::path& output_parent);

}  // namespace ombrivo
