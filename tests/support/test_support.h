#pragma once
// Small helpers every test uses: a temporary folder removed at the end, a
// platform whose home folder and application root are private to the test,
// files, scripts and settings written for a test, and captured output.
#include <chrono>
#include <filesystem>
#include <thread>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/json_text.h"
#include "system/platform.h"

namespace ombrivo::testing {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Installs a platform (this machine's, with the real environment and file
// system) whose home is <tmp>/home and whose application root is <tmp>/root.
// The previous platform comes back when it goes out of scope.
class IsolatedPlatform {
public:
    IsolatedPlatform();
    ~IsolatedPlatform();
    const fs::path& home() const { return home_; }
    const fs::path& root() const { return root_; }
    const fs::path& tmp() const { return tmp_.path(); }
    // Where this machine keeps the settings file under the private home.
    fs::path config_file() const {
#ifdef _WIN32
        return home_ / "AppData" / "Roaming" / "Ombrivo" / "config.json";
#else
        return home_ / ".config" / "Ombrivo" / "config.json";
#endif
    }

private:
    TempDir tmp_;
    fs::path home_;
    fs::path root_;
};

// Installs the platform in force with the program `tool_name` hidden from
// every lookup (whatever this machine has installed) and the tool's
// environment variable left out. The IsolatedPlatform in force restores the
// real platform when it ends.
void hide_tool(const std::string& tool_name, const std::string& env_var);

std::string read_file(const fs::path& p);
void write_file(const fs::path& p, const std::string& text);
// The lines of a text file; none when there is no such file (a fake tool
// that records its calls has not been called yet).
std::vector<std::string> read_lines(const fs::path& p);

// A fake tool that runs on every system: the tool double
// (tests/helpers/tool_double.cpp) at `path` (with ".exe" added on Windows),
// doing `steps` each time it is started, one step as the double takes it
// ("out=...", "record=...", "$1" for the tool's first argument, ...).
// Written again, it does the new steps from its next start on. Returns the
// program's path.
fs::path write_fake_tool(const fs::path& path, const std::vector<std::string>& steps);
// The calls a fake tool recorded with "record=<file>", oldest first: each
// call's arguments.
std::vector<std::vector<std::string>> read_calls(const fs::path& record);

// The real gdaldem: Debian's /usr/bin/gdaldem, or the SDK's gdaldem.exe in
// the Windows build.
fs::path system_gdaldem();

// `text` as our JSON writer puts a string into a pipeline file, without the
// quotes: backslashes and quotes escaped, every character outside ASCII as a
// \u escape.
std::string json_escaped(const std::string& text);

// Writes the settings file of the platform in force (normally an isolated one).
void write_config(const ordered_json& settings);

// Runs `body` and returns what it wrote to standard output.
std::string stdout_of(const std::function<void()>& body);

// Sets or removes a variable of this process's environment, where both the
// system and the C runtime (getenv in GDAL, PROJ, curl) see it.
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

// The test HTTPS servers need TLS on the server side, which the Windows
// build lacks (TLS is tested on Linux).
#define OMBRIVO_SKIP_WITHOUT_TEST_HTTPS()                                                        \
    do {                                                                                     \
        if (!::ombrivo::testing::TestHttpServer::https_available())                          \
            GTEST_SKIP() << "no HTTPS test server in this build: TLS is tested on Linux";    \
    } while (0)

// Whether the tests run as the superuser, who writes anywhere (POSIX); never
// on Windows.
bool running_as_superuser();

// A file's access or modification time, in seconds and nanoseconds since
// 1970 (Windows keeps them to 100 ns).
struct FileTime {
    long long sec = 0;
    long nsec = 0;
};
FileTime file_time(const fs::path& p, bool access);
// Sets both times; whether it could.
bool set_file_times(const fs::path& p, FileTime access, FileTime modified);

// Removes a variable from the process environment for the life of this
// object, and puts it back afterwards.
class ScopedUnsetEnv {
public:
    explicit ScopedUnsetEnv(const char* name);
    ~ScopedUnsetEnv();
    ScopedUnsetEnv(const ScopedUnsetEnv&) = delete;
    ScopedUnsetEnv& operator=(const ScopedUnsetEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Sets a variable of the process environment for the life of this object,
// and puts back what was there (or nothing) afterwards.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// This process's id.
long own_process_id();
// Has the process ended (or never been)? A zombie counts as ended.
bool process_gone(long pid);
// Ends the process at once (a test's clean-up of what it started).
void end_process(long pid);
// Whether this process has a live child (not one that has ended) started
// from the program `name` (on Windows `name`.exe): the process tree under
// /proc on Linux, a snapshot of the processes on Windows.
bool has_child_named(const std::string& name);

// The tool that does what its arguments say (tests/helpers/tool_double.cpp).
fs::path tool_double();

// Polls `condition` until it holds or `limit` has passed; whether it held.
template <class Condition>
bool poll_until(std::chrono::milliseconds limit, Condition condition) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Paths to the shared fixtures and to the stand-in tools built for the tests.
fs::path fixtures_dir();
fs::path tools_bin_dir();
// The stand-in pdal built for the tests (pdal.exe on Windows).
fs::path standin_pdal();

// The project's own tool folder with the real pdal and gdaldem, as
// scripts/real_pdal.sh fills it; none when it holds no pdal.
std::optional<fs::path> real_tool_dir();
// Whether tests of the real tools must fail rather than skip when the real
// pdal is missing (the test command sets OMBRIVO_REQUIRE_REAL_PDAL=1 once it
// has built it).
bool real_pdal_required();
// Makes `tool_dir` the tool folder of the development run in force: a link
// bundle_bins/<platform folder> under the platform's project folder.
void install_tool_folder(const fs::path& tool_dir);

}  // namespace ombrivo::testing
