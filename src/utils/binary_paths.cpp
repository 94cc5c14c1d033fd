#include "base/console.h"
#include "utils/binary_paths.h"
#include "base/files.h"

#include <algorithm>
#include <array>
#include <iostream>
#include <vector>

#include "base/text.h"
#include "utils/config.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace ombrivo {
namespace {

std::optional<std::string> first_existing(const Platform& p, const std::vector<std::string>& candidates) {
    for (const auto& c : candidates)
        if (p.files->exists(c)) return c;
    return std::nullopt;
}

std::string join_list(const std::vector<std::string>& items, const std::string& sep) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += sep;
        out += item;
    }
    return out;
}

// `front`, then `sep` and the old value; `front` alone when the old value is unset or empty.
std::string in_front(const std::string& front, const std::optional<std::string>& old, const std::string& sep) {
    if (!old || old->empty()) return front;
    return front + sep + *old;
}

void set_proj_pair(Environment& env, const std::string& folder) {
    env.set("PROJ_LIB", folder);
    env.set("PROJ_DATA", folder);
}

// Windows start-up: the folders go in front of PATH unless PATH already
// holds them as one piece of text, and become DLL search folders either way.
void put_on_windows_path_once(const Platform& p, const std::vector<std::string>& folders) {
    if (folders.empty()) return;
    const std::string joined = join_list(folders, ";");
    const std::string old = p.env->get("PATH").value_or("");
    if (old.find(joined) == std::string::npos) p.env->set("PATH", joined + ";" + old);
#ifdef _WIN32
    for (const auto& folder : folders) {
        const int n = MultiByteToWideChar(CP_UTF8, 0, folder.c_str(), -1, nullptr, 0);
        if (n <= 0) continue;
        std::wstring wide(static_cast<size_t>(n), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, folder.c_str(), -1, wide.data(), n);
        AddDllDirectory(wide.c_str());  // a folder that cannot be added is skipped
    }
#endif
}

// The override for `binary_name` in the settings record `config`, when
// enabled with a non-empty path.
std::optional<std::string> enabled_override(const std::string& binary_name, const ordered_json& config) {
    try {
        if (!config.is_object()) return std::nullopt;
        const auto overrides = config.find("binary_overrides");
        if (overrides == config.end() || !overrides->is_object()) return std::nullopt;
        const auto entry = overrides->find(binary_name);
        if (entry == overrides->end() || !entry->is_object()) return std::nullopt;
        if (!settings_flag_member(*entry, "enabled", "binary_overrides." + binary_name + ".enabled"))
            return std::nullopt;
        const auto path = entry->find("path");
        if (path == entry->end() || !path->is_string()) return std::nullopt;
        std::string text = path->get<std::string>();
        if (text.empty()) return std::nullopt;
        return text;
    } catch (...) {
        // Settings that cannot be read or have an odd shape simply mean "no override".
        return std::nullopt;
    }
}

// ---- where the bundled tools and their data folders are looked for ----

enum class BundleFolder { tools, data };
enum class RunMode { packaged, development };
enum class OnSystem { any, windows, macos, linux_os };
enum class StartAt { resources, executable, project };

// One candidate folder: for which folder, in which mode, on which system,
// from which folder on, the parts below it. In a part, "{platform}" stands
// for the platform folder name, "{type}" for the data type ("gdal",
// "proj") and "{data}" for its data folder name ("gdal_data"). Candidates
// are tried in the order of the table.
struct BundleFolderRow {
    BundleFolder folder;
    RunMode mode;
    OnSystem system;
    StartAt start;
    std::array<const char*, 3> parts;  // unused parts are null
};

constexpr BundleFolderRow BUNDLE_FOLDER_ROWS[] = {
    // The tool folder of a packaged build.
    {BundleFolder::tools, RunMode::packaged, OnSystem::any, StartAt::resources, {"bin"}},
    {BundleFolder::tools, RunMode::packaged, OnSystem::macos, StartAt::executable, {"bin"}},
    {BundleFolder::tools, RunMode::packaged, OnSystem::macos, StartAt::executable, {"..", "Frameworks", "bin"}},
    {BundleFolder::tools, RunMode::packaged, OnSystem::macos, StartAt::executable, {"..", "Resources", "bin"}},
    {BundleFolder::tools, RunMode::packaged, OnSystem::macos, StartAt::resources, {"..", "Frameworks", "bin"}},
    {BundleFolder::tools, RunMode::packaged, OnSystem::macos, StartAt::resources, {"..", "Resources", "bin"}},
    {BundleFolder::tools, RunMode::packaged, OnSystem::windows, StartAt::executable, {"_internal", "bin"}},
    {BundleFolder::tools, RunMode::packaged, OnSystem::windows, StartAt::executable, {"bin"}},
    // The tool folder of a development run.
    {BundleFolder::tools, RunMode::development, OnSystem::any, StartAt::project, {"bundle_bins", "{platform}"}},
    // The data folders of a packaged build (the tool folder comes after them).
    {BundleFolder::data, RunMode::packaged, OnSystem::any, StartAt::resources, {"{data}"}},
    {BundleFolder::data, RunMode::packaged, OnSystem::any, StartAt::resources, {"share", "{type}"}},
    {BundleFolder::data, RunMode::packaged, OnSystem::windows, StartAt::executable, {"_internal", "{data}"}},
    {BundleFolder::data, RunMode::packaged, OnSystem::windows, StartAt::executable, {"{data}"}},
    {BundleFolder::data, RunMode::packaged, OnSystem::macos, StartAt::executable, {"..", "Frameworks", "{data}"}},
    {BundleFolder::data, RunMode::packaged, OnSystem::macos, StartAt::executable, {"..", "Resources", "{data}"}},
};

// The name of the platform's folder below bundle_bins.
std::string platform_dir_of(const Platform& p) {
    const std::string machine = ascii_lower(p.machine);
    const bool arm = machine == "arm64" || machine == "aarch64";
    if (p.is_macos()) return arm ? "macos-arm64" : "macos-x86_64";
    if (p.is_windows()) return "windows-x86_64";
    if (p.is_linux()) return arm ? "linux-arm64" : "linux-x86_64";
    return ascii_lower(p.system) + "-" + machine;
}

// The candidates for `folder` on this platform, in order; `data_type`
// fills the data folders' names.
std::vector<std::string> bundle_folder_candidates(const Platform& p, BundleFolder folder,
                                                  const std::string& data_type = {}) {
    const RunMode mode = p.frozen ? RunMode::packaged : RunMode::development;
    const auto on_this_system = [&p](OnSystem system) {
        return system == OnSystem::any || (system == OnSystem::windows && p.is_windows()) ||
               (system == OnSystem::macos && p.is_macos());
    };
    const auto part_text = [&](const std::string& part) {
        if (part == "{platform}") return platform_dir_of(p);
        if (part == "{type}") return data_type;
        if (part == "{data}") return data_type + "_data";
        return part;
    };
    std::vector<std::string> out;
    for (const BundleFolderRow& row : BUNDLE_FOLDER_ROWS) {
        if (row.folder != folder || row.mode != mode || !on_this_system(row.system)) continue;
        std::string path = path_text(row.start == StartAt::resources    ? p.resource_dir
                                     : row.start == StartAt::executable ? p.executable_dir
                                                                        : p.project_dir);
        for (const char* part : row.parts)
            if (part) path = p.join(path, part_text(part));
        out.push_back(std::move(path));
    }
    return out;
}


// ---- the environment the bundled tools and their libraries need ----

// When a row applies: the application's start (the bundle's folders), the
// development fallbacks right after it, or the environment of each tool run.
enum class EnvMoment { startup, startup_fallback, child };
// Where a folder starts: the packaged resources, the tool folder, conda's
// prefix (CONDA_PREFIX, on Windows), or nowhere (the parts are the folder).
enum class EnvBase { resources, tool_folder, conda, absolute };
// What a row sets: GDAL_DATA; PROJ_LIB and PROJ_DATA together; PROJ_LIB
// alone; PATH (with the folders also made DLL search folders, or not); the
// macOS library path, or both of its variables; the Linux library path.
enum class EnvVar { gdal_data, proj_pair, proj_lib, path_and_dlls, path, dyld, dyld_both, ld };
// How: a data variable only when it is unset, or whatever it holds; a list
// of folders put in front unless the variable already holds them, or always.
enum class EnvPut { if_unset, replace, in_front_once, in_front };

struct EnvFolder {
    EnvBase base;
    std::array<const char*, 3> parts;  // unused parts are null
};

struct EnvRow {
    EnvMoment moment;
    RunMode mode;
    OnSystem system;
    EnvVar var;
    EnvPut put;
    std::array<EnvFolder, 3> folders;  // unused folders have no part
    bool must_exist = true;            // false: a folder is used even when it is not there
};

constexpr EnvFolder NONE{EnvBase::absolute, {}};
constexpr EnvFolder HB_GDAL_0{EnvBase::absolute, {HOMEBREW_GDAL_DIRS[0]}};
constexpr EnvFolder HB_GDAL_1{EnvBase::absolute, {HOMEBREW_GDAL_DIRS[1]}};
constexpr EnvFolder HB_PROJ_0{EnvBase::absolute, {HOMEBREW_PROJ_DIRS[0]}};
constexpr EnvFolder HB_PROJ_1{EnvBase::absolute, {HOMEBREW_PROJ_DIRS[1]}};

// For data variables the first folder that exists is used; for library
// lists every folder that exists, in order. Rows apply in the table's order.
constexpr EnvRow ENV_ROWS[] = {
    // A packaged build's start.
    {EnvMoment::startup, RunMode::packaged, OnSystem::windows, EnvVar::path_and_dlls, EnvPut::in_front_once,
     {{{EnvBase::resources, {"bin", "libs"}}, {EnvBase::resources, {"bin"}}, NONE}}},
    {EnvMoment::startup, RunMode::packaged, OnSystem::windows, EnvVar::gdal_data, EnvPut::if_unset,
     {{{EnvBase::resources, {"gdal_data"}}, {EnvBase::resources, {"share", "gdal"}}, NONE}}},
    {EnvMoment::startup, RunMode::packaged, OnSystem::windows, EnvVar::proj_pair, EnvPut::if_unset,
     {{{EnvBase::resources, {"proj_data"}}, {EnvBase::resources, {"share", "proj"}}, NONE}}},
    {EnvMoment::startup, RunMode::packaged, OnSystem::macos, EnvVar::gdal_data, EnvPut::if_unset,
     {{{EnvBase::resources, {"share", "gdal"}}, HB_GDAL_0, HB_GDAL_1}}},
    {EnvMoment::startup, RunMode::packaged, OnSystem::macos, EnvVar::proj_pair, EnvPut::if_unset,
     {{{EnvBase::resources, {"share", "proj"}}, HB_PROJ_0, HB_PROJ_1}}},
    {EnvMoment::startup, RunMode::packaged, OnSystem::macos, EnvVar::dyld, EnvPut::in_front_once,
     {{{EnvBase::resources, {"bin", "libs"}}, NONE, NONE}}},
    // A development run's start: the tool folder's libraries and data (Windows).
    {EnvMoment::startup, RunMode::development, OnSystem::windows, EnvVar::path_and_dlls, EnvPut::in_front_once,
     {{{EnvBase::tool_folder, {"libs"}}, {EnvBase::tool_folder, {}}, NONE}}},
    {EnvMoment::startup, RunMode::development, OnSystem::windows, EnvVar::gdal_data, EnvPut::if_unset,
     {{{EnvBase::tool_folder, {"gdal_data"}}, NONE, NONE}}},
    {EnvMoment::startup, RunMode::development, OnSystem::windows, EnvVar::proj_pair, EnvPut::if_unset,
     {{{EnvBase::tool_folder, {"proj_data"}}, NONE, NONE}}},
    // A development run's fallbacks: Homebrew's data (macOS, PROJ_LIB
    // alone), conda's data and programs (Windows).
    {EnvMoment::startup_fallback, RunMode::development, OnSystem::macos, EnvVar::gdal_data, EnvPut::if_unset,
     {{HB_GDAL_0, HB_GDAL_1, NONE}}},
    {EnvMoment::startup_fallback, RunMode::development, OnSystem::macos, EnvVar::proj_lib, EnvPut::if_unset,
     {{HB_PROJ_0, HB_PROJ_1, NONE}}},
    {EnvMoment::startup_fallback, RunMode::development, OnSystem::windows, EnvVar::gdal_data, EnvPut::if_unset,
     {{{EnvBase::conda, {"Library", "share", "gdal"}}, NONE, NONE}}},
    {EnvMoment::startup_fallback, RunMode::development, OnSystem::windows, EnvVar::proj_pair, EnvPut::if_unset,
     {{{EnvBase::conda, {"Library", "share", "proj"}}, NONE, NONE}}},
    {EnvMoment::startup_fallback, RunMode::development, OnSystem::windows, EnvVar::path, EnvPut::in_front_once,
     {{{EnvBase::conda, {"Library", "bin"}}, NONE, NONE}}, false},
    // A tool run of a packaged build: the bundle's folders always win.
    {EnvMoment::child, RunMode::packaged, OnSystem::windows, EnvVar::path, EnvPut::in_front,
     {{{EnvBase::resources, {"bin", "libs"}}, {EnvBase::resources, {"bin"}}, NONE}}},
    {EnvMoment::child, RunMode::packaged, OnSystem::windows, EnvVar::gdal_data, EnvPut::replace,
     {{{EnvBase::resources, {"gdal_data"}}, {EnvBase::resources, {"share", "gdal"}}, NONE}}},
    {EnvMoment::child, RunMode::packaged, OnSystem::windows, EnvVar::proj_pair, EnvPut::replace,
     {{{EnvBase::resources, {"proj_data"}}, {EnvBase::resources, {"share", "proj"}}, NONE}}},
    {EnvMoment::child, RunMode::packaged, OnSystem::macos, EnvVar::gdal_data, EnvPut::replace,
     {{HB_GDAL_0, HB_GDAL_1, NONE}}},
    {EnvMoment::child, RunMode::packaged, OnSystem::macos, EnvVar::proj_pair, EnvPut::replace,
     {{HB_PROJ_0, HB_PROJ_1, NONE}}},
    {EnvMoment::child, RunMode::packaged, OnSystem::macos, EnvVar::dyld_both, EnvPut::in_front,
     {{{EnvBase::resources, {"bin", "libs"}}, {EnvBase::resources, {}}, NONE}}},
    {EnvMoment::child, RunMode::packaged, OnSystem::linux_os, EnvVar::ld, EnvPut::in_front,
     {{{EnvBase::resources, {"bin", "libs"}}, NONE, NONE}}},
    // A tool run of a development run: the tool folder's libraries and data,
    // then conda's (Windows) or Homebrew's data where none is set.
    {EnvMoment::child, RunMode::development, OnSystem::windows, EnvVar::path, EnvPut::in_front,
     {{{EnvBase::tool_folder, {"libs"}}, {EnvBase::tool_folder, {}}, NONE}}},
    {EnvMoment::child, RunMode::development, OnSystem::windows, EnvVar::gdal_data, EnvPut::replace,
     {{{EnvBase::tool_folder, {"gdal_data"}}, NONE, NONE}}},
    {EnvMoment::child, RunMode::development, OnSystem::windows, EnvVar::proj_pair, EnvPut::replace,
     {{{EnvBase::tool_folder, {"proj_data"}}, NONE, NONE}}},
    {EnvMoment::child, RunMode::development, OnSystem::macos, EnvVar::dyld, EnvPut::in_front,
     {{{EnvBase::tool_folder, {"libs"}}, NONE, NONE}}},
    {EnvMoment::child, RunMode::development, OnSystem::linux_os, EnvVar::ld, EnvPut::in_front,
     {{{EnvBase::tool_folder, {"libs"}}, NONE, NONE}}},
    {EnvMoment::child, RunMode::development, OnSystem::any, EnvVar::gdal_data, EnvPut::if_unset,
     {{{EnvBase::conda, {"Library", "share", "gdal"}}, HB_GDAL_0, HB_GDAL_1}}},
    {EnvMoment::child, RunMode::development, OnSystem::any, EnvVar::proj_pair, EnvPut::if_unset,
     {{{EnvBase::conda, {"Library", "share", "proj"}}, HB_PROJ_0, HB_PROJ_1}}},
};

bool on_system(const Platform& p, OnSystem system) {
    switch (system) {
        case OnSystem::any: return true;
        case OnSystem::windows: return p.is_windows();
        case OnSystem::macos: return p.is_macos();
        case OnSystem::linux_os: return p.is_linux();
    }
    return false;
}

// The row's folders as path text, in order; a folder whose start is missing
// (no tool folder, no conda prefix) is left out, and so is one that does not
// exist when the row needs it to.
std::vector<std::string> row_folders(const Platform& p, const EnvRow& row, const Environment& env,
                                     const std::optional<std::string>& tool_folder) {
    std::vector<std::string> out;
    for (const EnvFolder& f : row.folders) {
        if (f.base == EnvBase::absolute && !f.parts[0]) continue;  // an unused slot
        std::string path;
        switch (f.base) {
            case EnvBase::resources: path = path_text(p.resource_dir); break;
            case EnvBase::tool_folder:
                if (!tool_folder) continue;
                path = *tool_folder;
                break;
            case EnvBase::conda: {
                const auto prefix = env.get("CONDA_PREFIX");
                if (!p.is_windows() || !prefix || prefix->empty()) continue;
                path = *prefix;
                break;
            }
            case EnvBase::absolute: path = f.parts[0]; break;
        }
        for (std::size_t i = f.base == EnvBase::absolute ? 1 : 0; i < f.parts.size(); ++i)
            if (f.parts[i]) path = p.join(path, f.parts[i]);
        if (!row.must_exist || p.files->exists(path)) out.push_back(std::move(path));
    }
    return out;
}

// Puts `folders` in front of the list variable `var`: on Windows PATH as
// "folders;old" (the old value may be empty), elsewhere with ":" and without
// a separator when the old value is unset or empty.
void put_in_front(Environment& env, const std::string& var, const std::vector<std::string>& folders, bool windows_path,
                  bool once) {
    const std::string joined = join_list(folders, windows_path ? ";" : ":");
    const auto old = env.get(var);
    if (once && old.value_or("").find(joined) != std::string::npos) return;
    env.set(var, windows_path ? joined + ";" + old.value_or("") : in_front(joined, old, ":"));
}

void apply_env_rows(const Platform& p, EnvMoment moment, Environment& env) {
    const RunMode mode = p.frozen ? RunMode::packaged : RunMode::development;
    std::optional<std::string> tool_folder;
    bool tool_folder_looked_up = false;
    for (const EnvRow& row : ENV_ROWS) {
        if (row.moment != moment || row.mode != mode || !on_system(p, row.system)) continue;
        if (!tool_folder_looked_up &&
            std::any_of(row.folders.begin(), row.folders.end(),
                        [](const EnvFolder& f) { return f.base == EnvBase::tool_folder; })) {
            if (const auto dir = get_bundle_bin_dir()) tool_folder = path_text(*dir);
            tool_folder_looked_up = true;
        }
        const std::vector<std::string> folders = row_folders(p, row, env, tool_folder);
        if (folders.empty()) continue;
        switch (row.var) {
            case EnvVar::gdal_data:
            case EnvVar::proj_pair:
            case EnvVar::proj_lib: {
                const char* checked = row.var == EnvVar::gdal_data ? "GDAL_DATA" : "PROJ_LIB";
                if (row.put == EnvPut::if_unset && env.get(checked)) break;
                env.set(checked, folders.front());
                if (row.var == EnvVar::proj_pair) env.set("PROJ_DATA", folders.front());
                break;
            }
            case EnvVar::path_and_dlls:
                put_on_windows_path_once(p, folders);
                break;
            case EnvVar::path: put_in_front(env, "PATH", folders, true, row.put == EnvPut::in_front_once); break;
            case EnvVar::dyld:
                put_in_front(env, "DYLD_LIBRARY_PATH", folders, false, row.put == EnvPut::in_front_once);
                break;
            case EnvVar::dyld_both:
                for (const char* var : {"DYLD_LIBRARY_PATH", "DYLD_FALLBACK_LIBRARY_PATH"})
                    put_in_front(env, var, folders, false, row.put == EnvPut::in_front_once);
                break;
            case EnvVar::ld: put_in_front(env, "LD_LIBRARY_PATH", folders, false, row.put == EnvPut::in_front_once); break;
        }
    }
}

}  // namespace

std::string get_platform_dir() { return platform_dir_of(*current_platform()); }

std::optional<fs::path> get_bundle_bin_dir() {
    const auto p = current_platform();
    if (auto found = first_existing(*p, bundle_folder_candidates(*p, BundleFolder::tools))) return path_from_text(*found);
    return std::nullopt;
}

std::optional<std::string> find_bundled_binary(const std::string& binary_name) {
    return find_bundled_binary(binary_name, load_config());
}

std::optional<std::string> find_bundled_binary(const std::string& binary_name, const ordered_json& config) {
    const auto p = current_platform();
    if (auto custom = enabled_override(binary_name, config); custom && p->files->exists(*custom)) {
        console_line("Using custom " + std::string(binary_name) + " binary: " + *custom);
        return custom;
    }
    const auto tool = get_bundle_bin_dir();
    if (!tool) return std::nullopt;
    const std::string program = p->join(path_text(*tool), binary_name);
    if (p->files->exists(program) && (p->is_windows() || p->files->is_executable(program))) return program;
    const bool has_exe = binary_name.size() >= 4 && binary_name.compare(binary_name.size() - 4, 4, ".exe") == 0;
    if (p->is_windows() && !has_exe) {
        const std::string with_exe = program + ".exe";
        if (p->files->exists(with_exe)) return with_exe;
    }
    return std::nullopt;
}

std::optional<std::string> find_bundled_binary_for(const std::string& binary_name, const ordered_json& config) {
    return config.is_null() ? find_bundled_binary(binary_name) : find_bundled_binary(binary_name, config);
}

std::optional<fs::path> get_bundled_data_dir(const std::string& data_type) {
    const auto p = current_platform();
    for (const auto& c : bundle_folder_candidates(*p, BundleFolder::data, data_type))
        if (p->files->exists(c) && p->files->is_dir(c)) return path_from_text(c);
    if (const auto tool = get_bundle_bin_dir()) {
        const std::string folder = p->join(path_text(*tool), data_type + "_data");
        if (p->files->exists(folder)) return path_from_text(folder);
    }
    return std::nullopt;
}

void setup_bundled_environment() {
    const auto p = current_platform();
    apply_env_rows(*p, EnvMoment::startup, *p->env);
}

void apply_development_fallbacks() {
    const auto p = current_platform();
    apply_env_rows(*p, EnvMoment::startup_fallback, *p->env);
}

std::optional<std::string> homebrew_proj_dir() {
    const auto p = current_platform();
    return first_existing(*p, {HOMEBREW_PROJ_DIRS[0], HOMEBREW_PROJ_DIRS[1]});
}

void adopt_homebrew_proj_dir() {
    if (const auto dir = homebrew_proj_dir()) set_proj_pair(*current_platform()->env, *dir);
}

EnvMap get_bundled_lib_env() {
    const auto p = current_platform();
    // A fresh copy of the application's environment each time.
    const auto env = make_map_environment(p->env->snapshot());
    apply_env_rows(*p, EnvMoment::child, *env);
    // pdal.exe and gdaldem.exe read their data folders from the environment
    // in the ANSI code page: a folder with letters outside ASCII (the zip
    // unpacked into C:\Öl) is named by its short name, as their
    // working files are.
    if (p->is_windows()) {
        for (const char* var : {"GDAL_DATA", "PROJ_LIB", "PROJ_DATA"}) {
            if (const auto folder = env->get(var); folder && !folder->empty())
                env->set(var, path_text(tool_safe_folder(path_from_text(*folder))));
        }
    }
    return env->snapshot();
}

}  // namespace ombrivo
