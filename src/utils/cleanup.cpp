#include "utils/cleanup.h"

#include "base/files.h"

#include <iostream>
#include <system_error>
#include <vector>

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

}  // namespace

void cleanup_output_folder() {
    const fs::path output = get_output_dir();
    std::error_code ec;
    if (fs::exists(output, ec)) remove_tree_best_effort(output);
    std::cout << "Cleaned up output directory: " << path_text(output) << std::endl;
}

void cleanup_intermediate_files(const std::optional<fs::path>& laz_path, const std::optional<fs::path>& dem_path) {
    for (const auto* path : {&laz_path, &dem_path}) {
        if (!*path || (*path)->empty()) continue;
        const fs::path& file = **path;
        std::error_code ec;
        if (!fs::exists(file, ec)) continue;
        fs::remove(file, ec);
        if (ec) {
            std::cout << "Warning: could not delete " << path_text(file) << ": " << ec.message() << std::endl;
            continue;
        }
        std::cout << "Cleaned up: " << path_text(file.filename()) << std::endl;
    }
}

}  // namespace ombrivo
