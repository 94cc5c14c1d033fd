#pragma once
// Where the tools and their data live, and the environments of the
// application and of its child processes.
#include <map>
#include <optional>
#include <string>

#include "base/json_text.h"
#include "system/platform.h"

namespace ombrivo {

// The Homebrew data folders (Apple silicon, then Intel), tried in this order.
inline constexpr const char* HOMEBREW_GDAL_DIRS[] = {"/opt/homebrew/share/gdal", "/usr/local/share/gdal"};
inline constexpr const char* HOMEBREW_PROJ_DIRS[] = {"/opt/homebrew/share/proj", "/usr/local/share/proj"};

using EnvMap = std::map<std::string, std::string>;

std::string get_platform_dir();
std::optional<fs::path> get_bundle_bin_dir();
// Path text of an enabled override or of the program in the tool folder. Never fails.
// The first form reads the settings file; the second takes settings already read.
std::optional<std::string> find_bundled_binary(const std::string& binary_name);
std::optional<std::string> find_bundled_binary(const std::string& binary_name, const ordered_json& config);
// The same for a finder: settings already read are used as they are; null
// settings (absent) are read from the settings file.
std::optional<std::string> find_bundled_binary_for(const std::string& binary_name, const ordered_json& config);
std::optional<fs::path> get_bundled_data_dir(const std::string& data_type);

// Start-up: changes this process's own environment (through the platform).
void setup_bundled_environment();
// The entry module's development-run fallbacks, taken right after the above.
void apply_development_fallbacks();

// The first Homebrew PROJ folder that exists, if any. Reads only.
std::optional<std::string> homebrew_proj_dir();
// Start-up, after the two steps above, on every system: when a Homebrew PROJ
// folder exists, it becomes PROJ_LIB and PROJ_DATA of this process (replacing
// any value), so that the tools started later inherit it. The clip's
// coordinate transformation gives the same folder to its own PROJ context.
// Done once here, because worker threads read the environment while they run.
void adopt_homebrew_proj_dir();

// A fresh child environment for one tool run.
EnvMap get_bundled_lib_env();

}  // namespace ombrivo
