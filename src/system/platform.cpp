/*
 * Gathers the facts about the running machine into one Platform value and shares it through a
 * mutex-guarded pointer. The first call to current_platform runs detection, which takes system
 * facts from the os functions and looks for the resource folder beside the executable; later calls
 * return the same object until set_platform or reset_platform changes it. The path rules test the
 * value's own system field, not the build target, so a substituted Platform steers them on any
 * host.
 */
#include "system/platform.h"
#include "base/files.h"

#include <mutex>
#include <system_error>

#include "system/platform_os.h"

namespace ombrivo {
namespace {

class MapEnvironment : public Environment {
public:
    explicit MapEnvironment(std::map<std::string, std::string> vars) : vars_(std::move(vars)) {}
    std::optional<std::string> get(const std::string& name) const override {
        auto it = vars_.find(name);
        if (it == vars_.end()) return std::nullopt;
        return it->second;
    }
    void set(const std::string& name, const std::string& value) override { vars_[name] = value; }
    void unset(const std::string& name) override { vars_.erase(name); }
    std::map<std::string, std::string> snapshot() const override { return vars_; }

private:
    std::map<std::string, std::string> vars_;
};

class RealFileProbe : public FileProbe {
public:
    // The error_code overloads keep a failed query, such as a denied folder, from throwing: it
    // simply answers false.
    bool exists(const fs::path& p) const override {
        std::error_code ec;
        return fs::exists(p, ec);
    }
    bool is_file(const fs::path& p) const override {
        std::error_code ec;
        return fs::is_regular_file(p, ec);
    }
    bool is_dir(const fs::path& p) const override {
        std::error_code ec;
        return fs::is_directory(p, ec);
    }
    bool is_executable(const fs::path& p) const override { return os::may_execute(p); }
};

// Guards the pointer, not the Platform behind it, which is const. A caller keeps its own
// shared_ptr, so a swap never frees a value still in use.
std::mutex g_mutex;
std::shared_ptr<const Platform> g_platform;

}  // namespace

std::shared_ptr<Environment> make_process_environment() { return os::process_environment(); }
std::shared_ptr<Environment> make_map_environment(std::map<std::string, std::string> vars) {
    return std::make_shared<MapEnvironment>(std::move(vars));
}
std::shared_ptr<FileProbe> make_real_file_probe() { return std::make_shared<RealFileProbe>(); }

fs::path Platform::app_root() const {
    if (!frozen) return project_dir;
    if (is_windows()) {
        // The user's own local (not roaming) application data: a temporary
        // folder's clean-up may empty it under a running application.
        if (auto local = getenv("LOCALAPPDATA"); local && !local->empty()) return path_from_text(join(*local, "Ombrivo"));
        if (!home.empty()) return path_from_text(join(join(join(path_text(home), "AppData"), "Local"), "Ombrivo"));
    } else {
        // The variable alone is not enough: if its folder does not exist, the temporary folder is
        // used instead.
        if (auto runtime = getenv("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && files->is_dir(*runtime))
            return path_from_text(*runtime) / "ombrivo";
    }
    std::string tmp;
    // The first non-empty variable wins, so TMPDIR hides TEMP and TMP.
    for (const char* name : {"TMPDIR", "TEMP", "TMP"}) {
        if (auto v = getenv(name); v && !v->empty()) {
            tmp = *v;
            break;
        }
    }
    if (tmp.empty()) tmp = is_windows() ? path_text(home) : "/tmp";
    if (is_windows()) return path_from_text(join(tmp, "ombrivo"));
    // The user id keeps users of a shared temporary folder apart: user 1000 with no variables set
    // gets /tmp/ombrivo-1000.
    return path_from_text(tmp) / ("ombrivo-" + os::user_id_text());
}

fs::path tool_safe_folder(const fs::path& existing) {
    const std::string text = path_text(existing);
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative, and without the cast this
        // test would never be true.
        if (static_cast<unsigned char>(c) >= 0x80) {
            const fs::path short_name = os::short_folder_name(existing);
            return short_name.empty() ? existing : short_name;
        }
    }
    return existing;
}

std::string Platform::join(const std::string& base, const std::string& part) const {
    if (base.empty()) return part;
    const char sep = path_separator();
    const char last = base.back();
    // Adds no second separator: on Windows "C:\" and "x" give "C:\x". A trailing backslash counts
    // only there, as POSIX allows it in a file name.
    if (last == sep || last == '/' || (is_windows() && last == '\\')) return base + part;
    return base + sep + part;
}

Platform detect_platform() {
    Platform p;
    p.system = os::system_name();
    p.machine = os::machine_name();
    p.env = make_process_environment();
    p.files = make_real_file_probe();
    // Reads through p.env, so the environment must be set before this.
    p.home = os::home_folder(*p.env);
    p.executable_dir = os::executable_path().parent_path();

    // A packaged build unpacks its resources into "ombrivo_resources" beside
    // the executable; a development run works from the project folder.
    const fs::path packaged = p.executable_dir / "ombrivo_resources";
    std::error_code ec;
    if (!p.executable_dir.empty() && fs::is_directory(packaged, ec)) {
        p.frozen = true;
        p.resource_dir = packaged;
    }
#ifdef OMBRIVO_PROJECT_DIR
    p.project_dir = OMBRIVO_PROJECT_DIR;
#endif
    if (p.project_dir.empty()) p.project_dir = p.executable_dir;
    return p;
}

std::shared_ptr<const Platform> current_platform() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Detection runs under the lock, so it happens once even when threads race here.
    // detect_platform must not call current_platform: the mutex is not recursive.
    if (!g_platform) g_platform = std::make_shared<const Platform>(detect_platform());
    return g_platform;
}

void set_platform(Platform p) {
    // getenv and app_root use these pointers without a null check, so a partly filled Platform
    // gets the real ones.
    if (!p.env) p.env = make_process_environment();
    if (!p.files) p.files = make_real_file_probe();
    std::lock_guard<std::mutex> lock(g_mutex);
    g_platform = std::make_shared<const Platform>(std::move(p));
}

void reset_platform() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_platform.reset();
}

}  // namespace ombrivo
