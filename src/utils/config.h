#pragma once
// The settings file (config.json in the per-user settings folder) and the
// working folders: settings/cache folder and the output folder.
#include <filesystem>
#include <optional>
#include <string>

#include "base/files.h"  // write_file_atomically, which the settings and the index cache use
#include "base/json_text.h"

namespace ombrivo {

std::filesystem::path get_config_dir();   // created if missing
std::filesystem::path get_config_file();  // folder created, file not
std::filesystem::path get_cache_dir();    // created if missing
// This instance's own folder under output/ (see utils/cleanup.h), with laz,
// dem, hillshades and logs created.
std::filesystem::path get_output_dir();
// The folder under get_output_dir() that holds every hillshade and terrain
// view of this instance (created with it).
inline constexpr const char* HILLSHADES_FOLDER = "hillshades";
std::filesystem::path get_hillshades_dir();

ordered_json get_default_config();
// Never fails: unreadable or malformed files give the defaults with a warning.
ordered_json load_config();
// The main window's reading of the settings at start. As load_config, but a
// file that cannot be read or parsed is first kept aside as
// "config.json.broken-<local time>" ("-2", "-3"... added when that name is
// taken: an earlier copy is never replaced), so that the defaults written
// later do not destroy the user's settings.
struct StartupSettings {
    ordered_json config;
    std::string problem;                     // why the file could not be read; empty when it was
    std::optional<std::filesystem::path> kept_as;  // where it was kept; absent when that failed
};
StartupSettings load_config_at_start();

// True when written; false (with a warning on standard output) otherwise.
bool save_config(const ordered_json& config);
// Merges updates into base in place (objects recursively, everything else replaced).
void _deep_merge(ordered_json& base, const ordered_json& updates);


}  // namespace ombrivo
