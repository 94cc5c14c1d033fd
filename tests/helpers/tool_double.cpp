// A tool for the tests of tool runs that behaves the same on every system:
// each argument is one step, done in order.
//
//   out=TEXT       writes TEXT to standard output (\n, \r, \\ and \xHH are
//                  turned into their bytes)
//   err=TEXT       the same on standard error
//   flood=N        writes N bytes to each stream, 1 MiB at a time,
//                  alternating: "o" on standard output, "e" on standard error
//   flood-out=N    writes N bytes "o" to standard output only
//   flood-err=N    writes N bytes "e" to standard error only
//   touch=PATH     creates an empty file
//   mkdir=PATH     creates a folder
//   pid=PATH       writes its own process id to PATH (atomically: complete
//                  when it appears)
//   spawn=PATH     starts a copy of itself that writes its id to PATH and then
//                  waits for ever; the copy inherits both output streams, as
//                  a helper program of a real tool would. Goes on once PATH
//                  is there.
//   ignore-term    ignores the polite request to end (POSIX SIGTERM; nothing
//                  can refuse the end a Windows tool is given)
//   args           writes each of its arguments after this one on a line of
//                  its own to standard output, as the C runtime received them,
//                  and stops
//   env=NAME       writes NAME=value or NAME unset, and a line end
//   sleep=MS       waits MS milliseconds
//   forever        waits until it is ended
//   exit=N         ends with status N
//
// It ends with status 0 after its last step.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        if (c == 'n') out += '\n';
        else if (c == 'r') out += '\r';
        else if (c == 'x' && i + 2 < text.size() + 1) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else out += c;
    }
    return out;
}

void write_all(FILE* stream, const std::string& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

long own_pid() {
#ifdef _WIN32
    return static_cast<long>(GetCurrentProcessId());
#else
    return static_cast<long>(getpid());
#endif
}

#ifdef _WIN32
std::wstring widen(const std::string& s) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}
std::string narrow(const std::wstring& w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}
fs::path as_path(const std::string& utf8) { return fs::path(widen(utf8)); }
#else
fs::path as_path(const std::string& utf8) { return fs::path(utf8); }
#endif

void write_pid(const std::string& target) {
    const fs::path path = as_path(target);
    fs::path part = path;
    part += ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << own_pid();
    }
    fs::rename(part, path);
}

[[noreturn]] void wait_forever() {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
}

// Starts this program again with the steps "pid=<target>" and "forever".
void spawn_copy(const std::string& self, const std::string& target) {
#ifdef _WIN32
    (void)self;
    wchar_t exe[32768];
    const DWORD n = GetModuleFileNameW(nullptr, exe, 32768);
    std::wstring line = L"\"" + std::wstring(exe, n) + L"\" \"pid=" + widen(target) + L"\" forever";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) std::exit(90);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
#else
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string step = "pid=" + target;
        execl("/proc/self/exe", self.c_str(), step.c_str(), "forever", static_cast<char*>(nullptr));
        _exit(90);
    }
    if (pid < 0) std::exit(90);
#endif
}

int run(const std::vector<std::string>& args, const std::string& self) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& step = args[i];
        const auto eq = step.find('=');
        const std::string name = step.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : step.substr(eq + 1);
        if (name == "out") write_all(stdout, unescape(value));
        else if (name == "err") write_all(stderr, unescape(value));
        else if (name == "flood" || name == "flood-out" || name == "flood-err") {
            size_t left = std::stoull(value);
            const std::string out(size_t(1) << 20, 'o'), err(size_t(1) << 20, 'e');
            while (left > 0) {
                const size_t n = std::min(left, out.size());
                if (name != "flood-err") std::fwrite(out.data(), 1, n, stdout);
                if (name != "flood-out") std::fwrite(err.data(), 1, n, stderr);
                left -= n;
            }
            std::fflush(stdout);
            std::fflush(stderr);
        } else if (name == "touch") std::ofstream(as_path(value), std::ios::binary | std::ios::trunc);
        else if (name == "mkdir") fs::create_directories(as_path(value));
        else if (name == "pid") write_pid(value);
        else if (name == "spawn") {
            spawn_copy(self, value);
            while (!fs::exists(as_path(value))) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        else if (name == "ignore-term") {
#ifndef _WIN32
            std::signal(SIGTERM, SIG_IGN);
#endif
        } else if (name == "args") {
            std::string listed;
            for (size_t k = i + 1; k < args.size(); ++k) listed += args[k] + "\n";
            write_all(stdout, listed);
            return 0;
        } else if (name == "env") {
#ifdef _WIN32
            const wchar_t* v = _wgetenv(widen(value).c_str());
            write_all(stdout, v ? value + "=" + narrow(v) + "\n" : value + " unset\n");
#else
            const char* v = std::getenv(value.c_str());
            write_all(stdout, v ? value + "=" + v + "\n" : value + " unset\n");
#endif
        } else if (name == "sleep") std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(value)));
        else if (name == "forever") wait_forever();
        else if (name == "exit") return std::stoi(value);
        else {
            write_all(stderr, "unknown step: " + step + "\n");
            return 99;
        }
    }
    return 0;
}

}  // namespace

#ifdef _WIN32
// The wide entry point: the arguments arrive as the C runtime splits the
// command line, without a detour through the ANSI code page.
int wmain(int argc, wchar_t** argv) {
    // Bytes as given: no line-end translation on the way out.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(narrow(argv[i]));
    return run(args, narrow(argv[0]));
}
#else
int main(int argc, char** argv) {
    return run(std::vector<std::string>(argv + 1, argv + argc), argv[0]);
}
#endif
