/*
 * Gives tests private folders, platforms, environment variables and fake programs, and cleans up
 * after them. TempDir, IsolatedPlatform and the scoped environment classes make their change when
 * built and undo it in their destructors. hide_tool, write_config and install_tool_folder act on
 * the platform in force, so an IsolatedPlatform has to be built before them if the change is to
 * stay private. The process environment is shared by all threads and outlives a test unless a
 * scoped object restores it. File times and process checks have separate branches for Windows and
 * POSIX.
 */
#include "test_support.h"

#include "utils/binary_paths.h"
#include "base/files.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
// after windows.h
#include <tlhelp32.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "utils/config.h"

namespace ombrivo::testing {

namespace {

// The file system of `real` without any entry named `hidden_name`.
class HidingProbe : public FileProbe {
public:
    HidingProbe(std::shared_ptr<FileProbe> real, std::string hidden_name)
        : real_(std::move(real)), hidden_(std::move(hidden_name)) {}
    bool exists(const fs::path& p) const override { return !hidden(p) && real_->exists(p); }
    bool is_file(const fs::path& p) const override { return !hidden(p) && real_->is_file(p); }
    bool is_dir(const fs::path& p) const override { return !hidden(p) && real_->is_dir(p); }
    bool is_executable(const fs::path& p) const override { return !hidden(p) && real_->is_executable(p); }

private:
    // On Windows the program is found with an ending from PATHEXT too, and
    // file names are the same in any case.
    bool hidden(const fs::path& p) const {
#ifdef _WIN32
        std::string name = path_text(p.filename());
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        return name == hidden_ || name == hidden_ + ".exe";
#else
        // Only the last part of the path is compared: with the name pdal, /usr/bin/pdal is hidden
        // and /opt/pdal/run is not.
        return p.filename() == hidden_;
#endif
    }
    std::shared_ptr<FileProbe> real_;
    std::string hidden_;
};

}  // namespace

TempDir::TempDir() {
    // The process id keeps test programs running side by side apart, the counter the folders
    // within one program, and the random number helps against leftovers of an earlier process with
    // the same id.
    static std::atomic<int> counter{0};
    std::random_device rd;
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = base / ("ombrivo-test-" + std::to_string(own_process_id()) + "-" +
                                     std::to_string(counter++) + "-" + std::to_string(rd() % 100000));
        std::error_code ec;
        // create_directory returns false for a folder that already exists, so a name in use is not
        // taken over and the loop tries another.
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    // The error_code overloads report failures here instead of throwing, as an exception leaving a
    // destructor would end the test program.
    std::error_code ec;
    // Make everything writable again so that permission tests do not leave litter.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code pec;
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, pec);
    }
    // remove_all deletes a symbolic link itself and not what it points to, so a tool folder linked
    // by install_tool_folder keeps its files.
    fs::remove_all(path_, ec);
}

IsolatedPlatform::IsolatedPlatform() {
    home_ = tmp_.path() / "home";
    root_ = tmp_.path() / "root";
    fs::create_directories(home_);
    fs::create_directories(root_);
    Platform p = detect_platform();
    p.home = home_;
#ifdef _WIN32
    // Windows keeps the settings under %APPDATA%: the private home's.
    auto vars = p.env->snapshot();
    vars["APPDATA"] = path_text(home_ / "AppData" / "Roaming");
    p.env = make_map_environment(vars);
#endif
    // The private root serves as the project folder, so the bundle_bins folder that
    // install_tool_folder makes lands inside the temporary folder.
    p.project_dir = root_;
    p.frozen = false;
    p.resource_dir.clear();
    set_platform(std::move(p));
}

// The body runs before the members are destroyed, so the platform is reset while the folders in
// tmp_ still exist.
IsolatedPlatform::~IsolatedPlatform() { reset_platform(); }

void hide_tool(const std::string& tool_name, const std::string& env_var) {
    // Works on a copy of the platform in force and then installs it. Calls add up: each new probe
    // wraps the one before, and each snapshot already lacks the variables erased earlier.
    Platform p = *current_platform();
    p.files = std::make_shared<HidingProbe>(p.files, tool_name);
    auto vars = p.env->snapshot();
    vars.erase(env_var);
    p.env = make_map_environment(vars);
    set_platform(std::move(p));
}

std::string read_file(const fs::path& p) {
    // Binary mode gives the bytes as they are on disk; text mode on Windows would turn CR LF into
    // LF.
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const fs::path& p, const std::string& text) {
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + p.string());
    out << text;
}

std::vector<std::string> read_lines(const fs::path& p) {
    std::vector<std::string> lines;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string stdout_of(const std::function<void()>& body) {
    ::testing::internal::CaptureStdout();
    body();
    return ::testing::internal::GetCapturedStdout();
}

fs::path write_fake_tool(const fs::path& path, const std::vector<std::string>& steps) {
#ifdef _WIN32
    fs::path program = path;
    program += ".exe";
#else
    const fs::path& program = path;
#endif
    fs::create_directories(program.parent_path());
    // A copy, not a link: Wine names a process after the first name its
    // program file was started under, so a link would run as "tool_double".
    if (!fs::exists(program)) fs::copy_file(tool_double(), program);
    std::string text;
    for (const auto& step : steps) text += step + "\n";
    // The steps lie beside the program under the path without ".exe": for /tmp/pdal the file is
    // /tmp/pdal.steps on either system. A second call rewrites this file and leaves the program as
    // it is.
    fs::path steps_file = path;
    steps_file += ".steps";
    write_file(steps_file, text);
    return program;
}

std::vector<std::vector<std::string>> read_calls(const fs::path& record) {
    std::vector<std::vector<std::string>> calls;
    for (const std::string& line : read_lines(record)) {
        std::vector<std::string> args;
        size_t start = 0;
        // Splits at tabs and keeps empty arguments: a, tab, tab, b gives "a", "" and "b". The last
        // argument has no tab after it and is added below; an empty line is a call without
        // arguments.
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            args.push_back(line.substr(start, tab - start));
        if (!line.empty()) args.push_back(line.substr(start));
        calls.push_back(std::move(args));
    }
    return calls;
}

fs::path system_gdaldem() {
#ifdef OMBRIVO_REAL_TOOL_DIR
    return fs::path(OMBRIVO_REAL_TOOL_DIR) / "gdaldem.exe";
#else
    return "/usr/bin/gdaldem";
#endif
}

std::string json_escaped(const std::string& text) {
    const std::string quoted = to_json_text(ordered_json(text), JsonEscape::AsciiEscapes);
    // The writer returns a whole JSON string, so the quotes at both ends are cut off: a"b is
    // written as "a\"b" and returned as a\"b.
    return quoted.substr(1, quoted.size() - 2);
}

void write_config(const ordered_json& settings) {
    write_file(get_config_file(), to_json_text(settings, JsonEscape::Utf8AsIs));
}

void set_env(const std::string& name, const std::string& value) { make_process_environment()->set(name, value); }
void unset_env(const std::string& name) { make_process_environment()->unset(name); }

bool running_as_superuser() {
#ifdef _WIN32
    return false;
#else
    // The effective user id is the one asked for, because it and not the real id governs file
    // access.
    return ::geteuid() == 0;
#endif
}

#ifdef _WIN32
namespace {
// FILETIME counts 100 ns from 1601; the Unix epoch is 11644473600 s later.
constexpr long long EPOCH_DIFFERENCE_100NS = 116444736000000000LL;

FILETIME to_filetime(FileTime t) {
    // A second is 10,000,000 ticks, and what is below 100 ns is dropped: 1 s and 250 ns give
    // 10,000,002 ticks after the Unix epoch.
    const long long ticks = t.sec * 10000000LL + t.nsec / 100 + EPOCH_DIFFERENCE_100NS;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xffffffffULL);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<unsigned long long>(ticks) >> 32);
    return ft;
}

FileTime from_filetime(const FILETIME& ft) {
    const long long ticks =
        static_cast<long long>((static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) -
        EPOCH_DIFFERENCE_100NS;
    return {ticks / 10000000LL, static_cast<long>((ticks % 10000000LL) * 100)};
}

HANDLE open_for_times(const fs::path& p, DWORD access) {
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder as well as a file. Sharing
    // every kind of access avoids blocking others who read, write or delete the file meanwhile.
    return CreateFileW(p.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}
}  // namespace
#endif

FileTime file_time(const fs::path& p, bool access) {
#ifdef _WIN32
    HANDLE h = open_for_times(p, FILE_READ_ATTRIBUTES);
    if (h == INVALID_HANDLE_VALUE) return {};
    FILETIME accessed{}, modified{};
    GetFileTime(h, nullptr, &accessed, &modified);
    CloseHandle(h);
    return from_filetime(access ? accessed : modified);
#else
    struct stat st {};
    // A path that cannot be examined gives {0, 0}, which reads as the start of 1970.
    if (::stat(p.c_str(), &st) != 0) return {};
    const struct timespec& t = access ? st.st_atim : st.st_mtim;
    return {static_cast<long long>(t.tv_sec), static_cast<long>(t.tv_nsec)};
#endif
}

bool set_file_times(const fs::path& p, FileTime access, FileTime modified) {
#ifdef _WIN32
    HANDLE h = open_for_times(p, FILE_WRITE_ATTRIBUTES);
    if (h == INVALID_HANDLE_VALUE) return false;
    const FILETIME a = to_filetime(access), m = to_filetime(modified);
    // The null pointer stands for the creation time, which is left unchanged.
    const bool ok = SetFileTime(h, nullptr, &a, &m) != 0;
    CloseHandle(h);
    return ok;
#else
    const struct timespec times[2] = {{static_cast<time_t>(access.sec), access.nsec},
                                      {static_cast<time_t>(modified.sec), modified.nsec}};
    // Flags of 0 follow a symbolic link, as stat does in file_time, so both functions work on the
    // same file.
    return ::utimensat(AT_FDCWD, p.c_str(), times, 0) == 0;
#endif
}

// The pointer is kept and the text is not copied, so the name must outlive this object; a string
// literal does.
ScopedUnsetEnv::ScopedUnsetEnv(const char* name) : name_(name) {
    const auto env = make_process_environment();
    old_ = env->get(name);
    env->unset(name);
}

ScopedUnsetEnv::~ScopedUnsetEnv() {
    if (old_) make_process_environment()->set(name_, *old_);
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    const auto env = make_process_environment();
    // The old value has to be read before the new one is set. Nested objects for the same name
    // unwind properly, since the inner one is destroyed first and puts back the outer one's value.
    old_ = env->get(name_);
    env->set(name_, value);
}

ScopedEnv::~ScopedEnv() {
    const auto env = make_process_environment();
    // With no old value the variable was absent, and it is removed rather than set to an empty
    // text, because getenv tells the two apart.
    if (old_) env->set(name_, *old_);
    else env->unset(name_);
}

long own_process_id() {
#ifdef _WIN32
    return static_cast<long>(GetCurrentProcessId());
#else
    return static_cast<long>(::getpid());
#endif
}

bool process_gone(long pid) {
#ifdef _WIN32
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!h) return true;
    // An ended process can still be opened while a handle to it exists, so opening it proves
    // nothing. A wait of 0 ms returns at once and tells whether it has ended.
    const bool ended = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    CloseHandle(h);
    return ended;
#else
    // A zombie has ended (it is left for its parent to reap).
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // The process can end between the kill call and this read; a stat file that is no longer there
    // counts as gone.
    if (!stat || !std::getline(stat, line)) return true;
    // The program name stands in brackets and may hold brackets itself, so the last one is
    // searched for. The state letter is two characters further on: "12 (a) b) Z 1" gives Z.
    return line.substr(line.rfind(')') + 2, 1) == "Z";
#endif
}

void end_process(long pid) {
#ifdef _WIN32
    if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
        TerminateProcess(h, 1);
        CloseHandle(h);
    }
#else
    ::kill(static_cast<pid_t>(pid), SIGKILL);
#endif
}

bool has_child_named(const std::string& name) {
#ifdef _WIN32
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    const std::wstring program = path_from_text(name + ".exe").wstring();
    const DWORD self = GetCurrentProcessId();
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is filled in beforehand.
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry))
        found = entry.th32ParentProcessID == self && _wcsicmp(entry.szExeFile, program.c_str()) == 0 &&
                !process_gone(static_cast<long>(entry.th32ProcessID));
    CloseHandle(snapshot);
    return found;
#else
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // /proc also holds entries that are not processes, and a process may end during the walk;
        // without a readable stat line the entry is passed over.
        if (!stat || !std::getline(stat, line)) continue;
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        // After the name come the state letter and the parent's id: "12 (pdal) S 7" gives S and 7.
        std::istringstream rest(line.substr(close + 2));
        char state;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == ::getpid() && line.substr(open + 1, close - open - 1) == name && state != 'Z') return true;
    }
    return false;
#endif
}

fs::path tool_double() { return OMBRIVO_TOOL_DOUBLE; }

fs::path fixtures_dir() { return OMBRIVO_FIXTURES_DIR; }
fs::path tools_bin_dir() { return OMBRIVO_TOOLS_BIN_DIR; }
fs::path standin_pdal() {
#ifdef _WIN32
    return tools_bin_dir() / "pdal.exe";
#else
    return tools_bin_dir() / "pdal";
#endif
}

std::optional<fs::path> real_tool_dir() {
#ifdef OMBRIVO_REAL_TOOL_DIR
    // The Windows SDK's own pdal.exe and gdaldem.exe, with their DLLs.
    const fs::path dir = OMBRIVO_REAL_TOOL_DIR;
    if (!fs::is_regular_file(dir / "pdal.exe")) return std::nullopt;
#else
    const fs::path dir = fs::path(OMBRIVO_SOURCE_DIR) / "bundle_bins" / get_platform_dir();
    if (!fs::is_regular_file(dir / "pdal")) return std::nullopt;
#endif
    return dir;
}

bool real_pdal_required() {
    const char* v = std::getenv("OMBRIVO_REQUIRE_REAL_PDAL");
    // getenv returns null for an unset variable, from which no std::string may be built, so v is
    // tested first. Values other than 1, such as "yes", do not count.
    return v && std::string(v) == "1";
}

void install_tool_folder(const fs::path& tool_dir) {
    const fs::path link = current_platform()->project_dir / "bundle_bins" / get_platform_dir();
    // Only the parent is made here, because the link's own name must still be free on Linux:
    // creating a symbolic link over an existing entry throws. Call this once for each project
    // folder.
    fs::create_directories(link.parent_path());
#ifdef _WIN32
    // Wine makes no symbolic links: the folder's files are linked one by one
    // (hard links; copies where the folder is on another file system), and
    // PROJ's data beside them where PROJ looks from its DLL (../share/proj).
    const auto link_files = [](const fs::path& from, const fs::path& to) {
        fs::create_directories(to);
        for (const auto& entry : fs::directory_iterator(from)) {
            if (!entry.is_regular_file()) continue;
            std::error_code ec;
            fs::create_hard_link(entry.path(), to / entry.path().filename(), ec);
            // A failed hard link is not yet an error; the copy is tried next and throws if it
            // fails too.
            if (ec) fs::copy_file(entry.path(), to / entry.path().filename());
        }
    };
    link_files(tool_dir, link);
    if (fs::is_directory(tool_dir.parent_path() / "share" / "proj"))
        link_files(tool_dir.parent_path() / "share" / "proj", link.parent_path() / "share" / "proj");
#else
    fs::create_directory_symlink(tool_dir, link);
#endif
}

}  // namespace ombrivo::testing
