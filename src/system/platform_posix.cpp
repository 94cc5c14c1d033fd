// Platform facts on Linux, macOS and other POSIX systems: uname for the
// system and machine, the environment through setenv, the home folder from
// HOME or else the user database, and the executable's path from
// /proc/self/exe (Linux) or the dynamic loader (macOS); and the large-page
// hint for big buffers (Linux).
#include "system/platform_os.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <vector>

#include <pwd.h>
#include <sys/mman.h>
#include <sys/utsname.h>
#include <unistd.h>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

extern char** environ;

namespace ombrivo::os {
namespace {

class ProcessEnvironment : public Environment {
public:
    std::optional<std::string> get(const std::string& name) const override {
        const char* v = std::getenv(name.c_str());
        if (!v) return std::nullopt;
        return std::string(v);
    }
    void set(const std::string& name, const std::string& value) override {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) override { ::unsetenv(name.c_str()); }
    std::map<std::string, std::string> snapshot() const override {
        std::map<std::string, std::string> out;
        for (char** e = environ; e && *e; ++e) {
            std::string entry(*e);
            const auto eq = entry.find('=');
            if (eq == std::string::npos || eq == 0) continue;
            out.emplace(entry.substr(0, eq), entry.substr(eq + 1));
        }
        return out;
    }
};

std::optional<struct utsname> uname_facts() {
    struct utsname u {};
    if (::uname(&u) != 0) return std::nullopt;
    return u;
}

}  // namespace

std::shared_ptr<Environment> process_environment() { return std::make_shared<ProcessEnvironment>(); }

bool may_execute(const fs::path& p) { return ::access(p.c_str(), X_OK) == 0; }

std::string system_name() {
    if (const auto u = uname_facts()) return u->sysname;
#ifdef __APPLE__
    return "Darwin";
#else
    return "Linux";
#endif
}

std::string machine_name() {
    if (const auto u = uname_facts()) return u->machine;
    return {};
}

fs::path executable_path() {
    std::error_code ec;
#ifdef __APPLE__
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);  // asks for the size the path needs
    std::vector<char> buffer(size + 1, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
    // The loader's path may hold links and "..": the bundle folders are found
    // beside the real file.
    const fs::path exe = fs::canonical(path_from_text(buffer.data()), ec);
    return ec ? path_from_text(buffer.data()) : exe;
#else
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe;
#endif
}

fs::path home_folder(const Environment& env) {
    if (auto h = env.get("HOME"); h && !h->empty()) return *h;
    // No HOME (a service, a cleared environment): the user database has it.
    const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    int rc;
    while ((rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (rc == 0 && found && found->pw_dir && found->pw_dir[0] != '\0') return found->pw_dir;
    return {};
}

std::string user_id_text() { return std::to_string(::getuid()); }

fs::path short_folder_name(const fs::path&) { return {}; }

}  // namespace ombrivo::os

namespace ombrivo {

void advise_large_buffer(void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    // Only the whole large pages inside the buffer; its ragged ends keep
    // small pages. The advice is a hint: a refusal changes nothing.
    constexpr std::uintptr_t LARGE_PAGE = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
    const std::uintptr_t last = (begin + bytes) & ~(LARGE_PAGE - 1);
    if (data && last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

void use_parent_console() {}

namespace {
std::atomic<bool>* interrupt_flag = nullptr;

extern "C" void on_interrupt(int sig) {
    if (interrupt_flag) interrupt_flag->store(true);
    // The next one takes the default action: a second Ctrl+C ends the process.
    std::signal(sig, SIG_DFL);
}
}  // namespace

void set_flag_on_interrupt(std::atomic<bool>* flag) {
    interrupt_flag = flag;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, on_interrupt);
}

}  // namespace ombrivo
