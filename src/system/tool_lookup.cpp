/*
 * Resolves a command-line tool to a path by trying sources in a fixed order and stopping at the
 * first usable one. A bundled path comes first, then the configuration, an environment variable,
 * the platform's usual install locations and last the search path. Except for the bundled path, a
 * candidate that fails its file check is passed over silently, so only when every source is
 * exhausted does the lookup throw. A wrapper turns that failure into a runtime one for callers
 * already in a run.
 */
#include "system/tool_lookup.h"
#include "base/files.h"

#include <algorithm>

#include "base/failures.h"
#include "base/text.h"

namespace ombrivo {
namespace {

// Empty parts are kept: "a::b" gives "a", "", "b", and empty text gives one empty part. Callers
// rely on this, since the two platforms treat an empty search path entry differently.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t at = text.find(sep, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

// The execute check applies only off Windows, and only to tools that ask for it.
bool accepted(const ToolSpec& tool, const Platform& p, const std::string& path) {
    if (path.empty() || !p.files->is_file(path)) return false;
    if (!tool.needs_execute || p.is_windows()) return true;
    return p.files->is_executable(path);
}

// A runnable file for the search path: present, not a folder and, off
// Windows, executable by the user.
bool runnable(const Platform& p, const std::string& path) {
    if (!p.files->exists(path) || p.files->is_dir(path)) return false;
    return p.is_windows() || p.files->is_executable(path);
}

}  // namespace

std::vector<std::string> tool_candidates(const ToolSpec& tool) {
    const auto p = current_platform();
    const std::string& n = tool.name;
    if (p->is_macos()) {
        return {"/opt/homebrew/bin/" + n, "/usr/local/bin/" + n, "/opt/local/bin/" + n,
                "/Applications/MacPorts/QGIS3.app/Contents/MacOS/bin/" + n,
                "/Applications/QGIS.app/Contents/MacOS/bin/" + n};
    }
    if (p->is_windows()) {
        const std::string exe = n + ".exe";
        auto under = [&](std::string base, std::initializer_list<std::string> parts) {
            for (const auto& part : parts) base = p->join(base, part);
            return base;
        };
        std::vector<std::string> out;
        if (auto conda = p->getenv("CONDA_PREFIX"); conda && !conda->empty())
            out.push_back(under(*conda, {"Library", "bin", exe}));
        const std::string bases[] = {under(path_text(p->home), {".conda", "envs"}), "C:/ProgramData/miniconda3/envs"};
        // The environment name is the outer loop, so "lidar" is tried under both bases before
        // "geo" is tried under either.
        for (const char* env_name : {"lidar", "geo", "pdal"})
            for (const auto& base : bases) out.push_back(under(base, {env_name, "Library", "bin", exe}));
        for (const auto& version : tool.qgis_versions)
            out.push_back("C:\\Program Files\\QGIS " + version + "\\bin\\" + exe);
        out.push_back("C:\\OSGeo4W64\\bin\\" + exe);
        out.push_back("C:\\OSGeo4W\\bin\\" + exe);
        return out;
    }
    return {"/usr/bin/" + n, "/usr/local/bin/" + n};
}

std::optional<std::string> which(const std::string& command) {
    const auto p = current_platform();
    if (p->is_windows()) {
        const std::string search = p->getenv("PATH").value_or("");
        std::string pathext = p->getenv("PATHEXT").value_or("");
        // An unset PATHEXT and an empty one both get this default list.
        if (pathext.empty()) pathext = ".COM;.EXE;.BAT;.CMD;.VBS;.JS;.WS;.MSC";
        std::vector<std::string> names;
        std::vector<std::string> exts;
        // An empty extension must not get through: it would match the end of every command in the
        // test below.
        for (const auto& ext : split(pathext, ';'))
            if (!ext.empty()) exts.push_back(ext);
        // A name that already carries an executable extension is tried as it is first.
        const bool has_ext = std::any_of(exts.begin(), exts.end(), [&](const std::string& ext) {
            const std::string lc = ascii_lower(command), le = ascii_lower(ext);
            return lc.size() >= le.size() && lc.compare(lc.size() - le.size(), le.size(), le) == 0;
        });
        if (has_ext) names.push_back(command);
        for (const auto& ext : exts) names.push_back(command + ext);
        for (std::string dir : split(search, ';')) {
            // The size test keeps a lone quote character from being taken for a quoted pair.
            if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
            if (dir.empty()) continue;
            // Every name is tried in one folder before the next, so folder order outranks
            // extension order.
            for (const auto& name : names) {
                const std::string candidate = p->join(dir, name);
                if (runnable(*p, candidate)) return candidate;
            }
        }
        return std::nullopt;
    }
    const auto path_var = p->getenv("PATH");
    // Only an unset PATH gets the default folders; one that is set but empty finds nothing.
    const std::string search = path_var ? *path_var : "/bin:/usr/bin";
    if (search.empty()) return std::nullopt;
    for (std::string dir : split(search, ':')) {
        // An empty entry, as in the middle of "/usr/bin::/opt/bin", stands for the current folder.
        if (dir.empty()) dir = ".";
        const std::string candidate = p->join(dir, command);
        if (runnable(*p, candidate)) return candidate;
    }
    return std::nullopt;
}

// Only the not-found failure is translated, with its message and concern carried over; other
// exceptions pass through unchanged.
std::string find_for_run(const std::function<std::string(const ordered_json&)>& find, const ordered_json& config) {
    try {
        return find(config);
    } catch (const NotFoundFailure& e) {
        throw RuntimeFailure(FailureKind::tool_missing, e.message(), e.concern());
    }
}

std::string find_tool(const ToolSpec& tool, const ordered_json& config, const std::optional<std::string>& bundled) {
    // Returned without any file check, ahead of the user's own settings.
    if (bundled) return *bundled;

    const auto p = current_platform();
    if (config.is_object()) {
        const auto paths = config.find("paths");
        if (paths != config.end() && paths->is_object()) {
            const auto entry = paths->find(tool.name);
            // An entry that is missing or not a string is skipped, not reported.
            if (entry != paths->end() && entry->is_string()) {
                const std::string path = entry->get<std::string>();
                if (accepted(tool, *p, path)) return path;
            }
        }
    }
    if (auto from_env = p->getenv(tool.env_var); from_env && accepted(tool, *p, *from_env)) return *from_env;

    for (const auto& candidate : tool_candidates(tool))
        if (accepted(tool, *p, candidate)) return candidate;

    // Off Windows this step demands execute permission even when the tool's needs_execute is
    // false.
    if (auto found = which(tool.name)) return *found;
    FailureConcern concern;
    concern.tool = tool.name;
    throw NotFoundFailure(tool.not_found_message, concern);
}

}  // namespace ombrivo
