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

// Path text of `base` followed by `parts`, joined with the platform's separator.
std::string path_of(const Platform& p, std::string base, std::initializer_list<std::string> parts) {
    for (const auto& part : parts) base = p.join(base, part);
    return base;
}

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

std::optional<std::string> env_get(const EnvMap& env, const std::string& name) {
    const auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
}

void set_proj_pair(Environment& env, const std::string& folder) {
    env.set("PROJ_LIB", folder);
    env.set("PROJ_DATA", folder);
}

void set_proj_pair(EnvMap& env, const std::string& folder) {
    env["PROJ_LIB"] = folder;
    env["PROJ_DATA"] = folder;
}

// The folders that exist among `candidates`, in order.
std::vector<std::string> existing_folders(const Platform& p, const std::vector<std::string>& candidates) {
    std::vector<std::string> out;
    for (const auto& c : candidates)
        if (p.files->exists(c)) out.push_back(c);
    return out;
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
        const auto enabled = entry->find("enabled");
        if (enabled == entry->end() || !truth_of(*enabled)) return std::nullopt;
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
enum class OnSystem { any, windows, macos };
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
    Environment& env = *p->env;
    if (p->frozen) {
        const std::string res = path_text(p->resource_dir);
        if (p->is_windows()) {
            put_on_windows_path_once(*p, existing_folders(*p, {path_of(*p, res, {"bin", "libs"}), path_of(*p, res, {"bin"})}));
            if (!env.get("GDAL_DATA")) {
                if (auto d = first_existing(*p, {path_of(*p, res, {"gdal_data"}), path_of(*p, res, {"share", "gdal"})}))
                    env.set("GDAL_DATA", *d);
            }
            if (!env.get("PROJ_LIB")) {
                if (auto d = first_existing(*p, {path_of(*p, res, {"proj_data"}), path_of(*p, res, {"share", "proj"})}))
                    set_proj_pair(env, *d);
            }
        } else if (p->is_macos()) {
            if (!env.get("GDAL_DATA")) {
                if (auto d = first_existing(*p, {path_of(*p, res, {"share", "gdal"}), HOMEBREW_GDAL_DIRS[0], HOMEBREW_GDAL_DIRS[1]}))
                    env.set("GDAL_DATA", *d);
            }
            if (!env.get("PROJ_LIB")) {
                if (auto d = first_existing(*p, {path_of(*p, res, {"share", "proj"}), HOMEBREW_PROJ_DIRS[0], HOMEBREW_PROJ_DIRS[1]}))
                    set_proj_pair(env, *d);
            }
            const std::string libs = path_of(*p, res, {"bin", "libs"});
            const auto old = env.get("DYLD_LIBRARY_PATH");
            if (p->files->exists(libs) && old.value_or("").find(libs) == std::string::npos)
                env.set("DYLD_LIBRARY_PATH", in_front(libs, old, ":"));
        }
        return;
    }
    if (!p->is_windows()) return;
    const auto tool_dir = get_bundle_bin_dir();
    if (!tool_dir) return;
    const std::string tool = path_text(*tool_dir);
    std::vector<std::string> folders = existing_folders(*p, {path_of(*p, tool, {"libs"})});
    folders.push_back(tool);
    put_on_windows_path_once(*p, folders);
    const std::string gdal = path_of(*p, tool, {"gdal_data"});
    if (p->files->exists(gdal) && !env.get("GDAL_DATA")) env.set("GDAL_DATA", gdal);
    const std::string proj = path_of(*p, tool, {"proj_data"});
    if (p->files->exists(proj) && !env.get("PROJ_LIB")) set_proj_pair(env, proj);
}

void apply_development_fallbacks() {
    const auto p = current_platform();
    if (p->frozen) return;
    Environment& env = *p->env;
    if (p->is_macos()) {
        if (!env.get("GDAL_DATA")) {
            if (auto d = first_existing(*p, {HOMEBREW_GDAL_DIRS[0], HOMEBREW_GDAL_DIRS[1]})) env.set("GDAL_DATA", *d);
        }
        // Only PROJ_LIB here: PROJ_DATA is left as it is.
        if (!env.get("PROJ_LIB")) {
            if (auto d = first_existing(*p, {HOMEBREW_PROJ_DIRS[0], HOMEBREW_PROJ_DIRS[1]})) env.set("PROJ_LIB", *d);
        }
    } else if (p->is_windows()) {
        const auto conda = env.get("CONDA_PREFIX");
        if (!conda || conda->empty()) return;
        const std::string gdal = path_of(*p, *conda, {"Library", "share", "gdal"});
        if (!env.get("GDAL_DATA") && p->files->exists(gdal)) env.set("GDAL_DATA", gdal);
        const std::string proj = path_of(*p, *conda, {"Library", "share", "proj"});
        if (!env.get("PROJ_LIB") && p->files->exists(proj)) set_proj_pair(env, proj);
        const std::string bin = path_of(*p, *conda, {"Library", "bin"});
        const std::string old = env.get("PATH").value_or("");
        if (old.find(bin) == std::string::npos) env.set("PATH", bin + ";" + old);
    }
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
    EnvMap env = p->env->snapshot();

    if (p->frozen) {
        const std::string res = path_text(p->resource_dir);
        if (p->is_windows()) {
            const auto folders = existing_folders(*p, {path_of(*p, res, {"bin", "libs"}), path_of(*p, res, {"bin"})});
            // Always in front for the child, even when PATH already holds them.
            if (!folders.empty()) env["PATH"] = join_list(folders, ";") + ";" + env_get(env, "PATH").value_or("");
            if (auto d = first_existing(*p, {path_of(*p, res, {"gdal_data"}), path_of(*p, res, {"share", "gdal"})}))
                env["GDAL_DATA"] = *d;
            if (auto d = first_existing(*p, {path_of(*p, res, {"proj_data"}), path_of(*p, res, {"share", "proj"})}))
                set_proj_pair(env, *d);
        } else if (p->is_macos()) {
            const auto folders = existing_folders(*p, {path_of(*p, res, {"bin", "libs"}), res});
            if (auto d = first_existing(*p, {HOMEBREW_GDAL_DIRS[0], HOMEBREW_GDAL_DIRS[1]})) env["GDAL_DATA"] = *d;
            if (auto d = first_existing(*p, {HOMEBREW_PROJ_DIRS[0], HOMEBREW_PROJ_DIRS[1]})) set_proj_pair(env, *d);
            if (!folders.empty()) {
                const std::string joined = join_list(folders, ":");
                for (const char* var : {"DYLD_LIBRARY_PATH", "DYLD_FALLBACK_LIBRARY_PATH"})
                    env[var] = in_front(joined, env_get(env, var), ":");
            }
        } else if (p->is_linux()) {
            const std::string libs = path_of(*p, res, {"bin", "libs"});
            if (p->files->exists(libs)) env["LD_LIBRARY_PATH"] = in_front(libs, env_get(env, "LD_LIBRARY_PATH"), ":");
        }
        return env;
    }

    if (const auto tool_dir = get_bundle_bin_dir()) {
        const std::string tool = path_text(*tool_dir);
        const std::string libs = path_of(*p, tool, {"libs"});
        const bool has_libs = p->files->exists(libs);
        if (p->is_windows()) {
            std::vector<std::string> folders;
            if (has_libs) folders.push_back(libs);
            folders.push_back(tool);
            env["PATH"] = join_list(folders, ";") + ";" + env_get(env, "PATH").value_or("");
            const std::string gdal = path_of(*p, tool, {"gdal_data"});
            if (p->files->exists(gdal)) env["GDAL_DATA"] = gdal;
            const std::string proj = path_of(*p, tool, {"proj_data"});
            if (p->files->exists(proj)) set_proj_pair(env, proj);
        } else if (p->is_macos()) {
            if (has_libs) env["DYLD_LIBRARY_PATH"] = in_front(libs, env_get(env, "DYLD_LIBRARY_PATH"), ":");
        } else if (p->is_linux()) {
            if (has_libs) env["LD_LIBRARY_PATH"] = in_front(libs, env_get(env, "LD_LIBRARY_PATH"), ":");
        }
    }

    std::vector<std::string> gdal_candidates, proj_candidates;
    if (p->is_windows()) {
        if (auto conda = env_get(env, "CONDA_PREFIX"); conda && !conda->empty()) {
            gdal_candidates.push_back(path_of(*p, *conda, {"Library", "share", "gdal"}));
            proj_candidates.push_back(path_of(*p, *conda, {"Library", "share", "proj"}));
        }
    }
    gdal_candidates.insert(gdal_candidates.end(), std::begin(HOMEBREW_GDAL_DIRS), std::end(HOMEBREW_GDAL_DIRS));
    proj_candidates.insert(proj_candidates.end(), std::begin(HOMEBREW_PROJ_DIRS), std::end(HOMEBREW_PROJ_DIRS));
    if (!env.count("GDAL_DATA")) {
        if (auto d = first_existing(*p, gdal_candidates)) env["GDAL_DATA"] = *d;
    }
    if (!env.count("PROJ_LIB")) {
        if (auto d = first_existing(*p, proj_candidates)) set_proj_pair(env, *d);
    }
    return env;
}

}  // namespace ombrivo
