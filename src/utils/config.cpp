#include "base/console.h"
#include "utils/config.h"

#include <cerrno>
#include <ctime>
#include <optional>
#include <fstream>
#include <iostream>
#include <sstream>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/files.h"
#include "utils/cleanup.h"
#include "utils/dem_fill_fields.h"
#include "system/platform.h"

namespace ombrivo {
namespace {

constexpr const char* APP_FOLDER = "Ombrivo";
constexpr const char* CONFIG_FILE_NAME = "config.json";
const char* const OUTPUT_SUBFOLDERS[] = {"laz", "dem", HILLSHADES_FOLDER, "logs"};

// The per-user settings folder for the platform in force (not created here).
// Without a home folder there is none: a folder relative to wherever the
// program was started would scatter the settings and the cache.
fs::path settings_folder_path() {
    const auto platform = current_platform();
    const auto home = [&] {
        if (platform->home.empty()) {
            throw fs::filesystem_error("no home folder for the settings",
                                       std::make_error_code(std::errc::no_such_file_or_directory));
        }
        return platform->home;
    };
    if (platform->is_macos()) {
        return home() / "Library" / "Application Support" / APP_FOLDER;
    }
    if (platform->is_windows()) {
        const auto appdata = platform->getenv("APPDATA");
        if (appdata && !appdata->empty()) return path_from_text(*appdata) / APP_FOLDER;
        return home() / "AppData" / "Roaming" / APP_FOLDER;
    }
    return home() / ".config" / APP_FOLDER;
}

#ifndef _WIN32
std::system_error errno_failure(const std::string& what) {
    return std::system_error(errno, std::generic_category(), what);
}
#endif

// A packaged build's working folder lives in a shared temporary area: create
// it for this user alone, and refuse one that another user (or a link) put
// there first.
void make_private_folder(const fs::path& dir) {
    fs::create_directories(dir.parent_path());
#ifndef _WIN32
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw errno_failure("cannot create " + path_text(dir));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) throw errno_failure("cannot inspect " + path_text(dir));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        throw fs::filesystem_error("not a private folder of this user", dir,
                                   std::make_error_code(std::errc::permission_denied));
    }
    if ((st.st_mode & 0077) != 0) ::chmod(dir.c_str(), 0700);
#else
    fs::create_directories(dir);
#endif
}

// The number literals of the settings file that a double does not hold as
// written (a huge integer, 1e400). The record only has their values; a save
// writes these texts back where the record still holds those very values, so
// that a member nobody changed keeps what its author wrote.
JsonLiterals literals_in(const fs::path& file) {
    JsonLiterals literals;
    try {
        std::error_code ec;
        if (fs::is_regular_file(file, ec)) parse_json_document(read_whole_file(file), &literals);
    } catch (const std::exception&) {
        literals.clear();  // an unreadable file has nothing to keep
    }
    return literals;
}

}  // namespace

fs::path get_config_dir() {
    const fs::path dir = settings_folder_path();
    fs::create_directories(dir);
    return dir;
}

fs::path get_config_file() { return get_config_dir() / CONFIG_FILE_NAME; }

fs::path get_cache_dir() { return get_config_dir(); }

fs::path get_output_dir() {
    const auto platform = current_platform();
    const fs::path root = platform->app_root();
    if (platform->frozen) make_private_folder(root);
    // Each instance works in a folder of its own under output (see cleanup.h),
    // named so that the tools can open it.
    const fs::path output = instance_output_folder(tool_safe_folder(root) / "output");
    for (const char* sub : OUTPUT_SUBFOLDERS) fs::create_directories(output / sub);
    return output;
}

fs::path get_hillshades_dir() { return get_output_dir() / HILLSHADES_FOLDER; }

ordered_json get_default_config() {
    ordered_json config = ordered_json::object();
    config["version"] = 1;
    config["last_location"] = ordered_json::object();
    config["last_location"]["lat"] = nullptr;
    config["last_location"]["lon"] = nullptr;
    config["last_location"]["size_sqmi"] = 0.25;
    config["preferences"] = ordered_json::object();
    config["preferences"]["smart_select"] = true;
    config["preferences"]["show_log"] = false;
    config["ui"] = ordered_json::object();
    config["ui"]["window_geometry"] = "500x550";
    config["paths"] = ordered_json::object();
    config["paths"]["pdal"] = nullptr;
    config["paths"]["gdaldem"] = nullptr;
    config["dem_fill"] = ordered_json::object();
    for (const DemFillField& field : DEM_FILL_FIELDS) config["dem_fill"][field.member] = field.default_value;
    config["dem_fill"]["deterministic"] = false;
    config["aws_renewal_days"] = 30;
    return config;
}

void _deep_merge(ordered_json& base, const ordered_json& updates) {
    for (auto it = updates.begin(); it != updates.end(); ++it) {
        auto existing = base.find(it.key());
        if (existing != base.end() && existing->is_object() && it.value().is_object()) {
            _deep_merge(*existing, it.value());
        } else {
            // Replaces in place when the name exists, appends when it is new.
            base[it.key()] = it.value();
        }
    }
}

namespace {

// The settings file merged over the defaults; absent when there is no file.
// Throws when the file cannot be read or parsed, or holds no object.
std::optional<ordered_json> read_settings_file(const fs::path& file) {
    if (!fs::exists(file)) return std::nullopt;
    const ordered_json parsed = parse_json_document(read_whole_file(file));
    if (!parsed.is_object()) {
        throw std::runtime_error(std::string("top-level value is a JSON ") + parsed.type_name() + ", not an object");
    }
    ordered_json merged = get_default_config();
    _deep_merge(merged, parsed);
    return merged;
}

void warn_unreadable(const std::exception& e) {
    console_line(std::string("Warning: Could not load config (") + e.what() + "), using defaults");
}

// "20261231-193650": the local time, as the user's clock shows it.
std::string local_time_text() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// Moves `file` to `target` unless something is already there. False when
// the name is taken; throws on any other failure.
bool move_without_replacing(const fs::path& file, const fs::path& target) {
#ifdef _WIN32
    if (MoveFileW(file.c_str(), target.c_str())) return true;
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
    throw fs::filesystem_error("cannot keep the settings file", file, target,
                               std::error_code(static_cast<int>(error), std::system_category()));
#else
    // A second name for the file, refused when taken, then the old name goes:
    // no moment at which an earlier copy could be replaced.
    if (::link(file.c_str(), target.c_str()) != 0) {
        if (errno == EEXIST) return false;
        throw fs::filesystem_error("cannot keep the settings file", file, target,
                                   std::error_code(errno, std::generic_category()));
    }
    ::unlink(file.c_str());
    return true;
#endif
}

// Keeps the unreadable settings file under a name of its own beside it.
fs::path keep_unreadable_file(const fs::path& file) {
    const std::string stem = path_text(file.filename()) + ".broken-" + local_time_text();
    for (int n = 1; n < 1000; ++n) {
        const fs::path target = file.parent_path() / path_from_text(n == 1 ? stem : stem + "-" + std::to_string(n));
        if (move_without_replacing(file, target)) return target;
    }
    throw fs::filesystem_error("no free name to keep the settings file", file,
                               std::make_error_code(std::errc::file_exists));
}

}  // namespace

ordered_json load_config() {
    try {
        if (auto merged = read_settings_file(get_config_file())) return std::move(*merged);
    } catch (const std::exception& e) {
        warn_unreadable(e);
    }
    return get_default_config();
}

StartupSettings load_config_at_start() {
    StartupSettings start{get_default_config(), {}, {}};
    fs::path file;
    try {
        file = get_config_file();
        if (auto merged = read_settings_file(file)) start.config = std::move(*merged);
        return start;
    } catch (const std::exception& e) {
        warn_unreadable(e);
        start.problem = e.what();
    }
    if (file.empty()) return start;  // no settings folder: nothing to keep
    try {
        start.kept_as = keep_unreadable_file(file);
    } catch (const std::exception& e) {
        console_line(std::string("Warning: Could not keep the unreadable settings file (") + e.what() + ")");
    }
    return start;
}

bool save_config(const ordered_json& config) {
    try {
        const fs::path file = get_config_file();
        const JsonLiterals literals = literals_in(file);
        write_file_atomically(file, to_json_text(config, JsonEscape::Utf8AsIs, &literals));
        return true;
    } catch (const std::exception& e) {
        console_line(std::string("Warning: Could not save config (") + e.what() + ")");
        return false;
    }
}

}  // namespace ombrivo
