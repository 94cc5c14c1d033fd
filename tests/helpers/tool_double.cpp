// A tool for the tests of tool runs that behaves the same on every system:
// each step is done in order.
//
// Started as itself, each argument is one step. A copy of it under a tool's
// name (tests/support: write_fake_tool) takes its steps from the file beside
// it, named after the program with ".steps" (on Windows without ".exe"), one
// step a line; its arguments are then the tool's own, as a tool is started
// by the application ("pdal info --metadata x.laz"), and a step may name
// them: $1 to $9 and $last become the argument of that place (nothing when
// there is none).
//
//   out=TEXT       writes TEXT to standard output (\n, \r, \\ and \xHH are
//                  turned into their bytes)
//   err=TEXT       the same on standard error
//   flood=N        writes N bytes to each stream, 1 MiB at a time,
//                  alternating: "o" on standard output, "e" on standard error
//   flood-out=N    writes N bytes "o" to standard output only
//   flood-err=N    writes N bytes "e" to standard error only
//   to=PATH        what the steps after it write to standard output goes
//                  into the file PATH instead (made anew, empty)
//   cat=PATH       writes the bytes of the file PATH to standard output
//                  (nothing when there is no such file)
//   record=PATH    adds a line with the tool's arguments, tab between them,
//                  to the file PATH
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
//   wait-while=PATH  waits as long as the file PATH is there (looked at every
//                  10 ms), so a test holds the tool for as long as it needs
//   forever        waits until it is ended
//   on=WORD        the steps after it, up to the next "on=", are done only
//                  when the tool's first argument is WORD ("on=*": always)
//   exec=PROGRAM   runs PROGRAM with the tool's arguments on the same streams
//                  and ends with its status (POSIX: becomes PROGRAM)
//   exit=N         ends with status N
//
// It ends with status 0 after its last step.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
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

// This program's own file.
fs::path own_file() {
    std::wstring exe(32768, L'\0');
    exe.resize(GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size())));
    return fs::path(exe);
}

// One argument quoted the way the C runtime splits a command line back.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}
#else
fs::path as_path(const std::string& utf8) { return fs::path(utf8); }
fs::path own_file() { return fs::read_symlink("/proc/self/exe"); }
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
    const std::wstring exe = own_file().wstring();
    std::wstring line = L"\"" + exe + L"\" \"pid=" + widen(target) + L"\" forever";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) std::exit(90);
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

// Runs `program` with `args` on this program's streams and returns its status
// (POSIX: this program becomes it).
int run_program(const std::string& program, const std::vector<std::string>& args) {
    std::fflush(stdout);
    std::fflush(stderr);
#ifdef _WIN32
    std::wstring line;
    append_quoted(line, widen(program));
    for (const auto& a : args) {
        line += L' ';
        append_quoted(line, widen(a));
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(widen(program).c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        return 91;
    CloseHandle(pi.hThread);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 91;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
#else
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    return 91;
#endif
}

// `value` with $1 to $9 and $last replaced by the tool's arguments.
std::string with_arguments(const std::string& value, const std::vector<std::string>& tool_args) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '$' && i + 1 < value.size() && value[i + 1] >= '1' && value[i + 1] <= '9') {
            const size_t n = static_cast<size_t>(value[++i] - '0');
            if (n <= tool_args.size()) out += tool_args[n - 1];
        } else if (value.compare(i, 5, "$last") == 0) {
            if (!tool_args.empty()) out += tool_args.back();
            i += 4;
        } else {
            out += value[i];
        }
    }
    return out;
}

// The steps written beside a copy of this program, when there are any.
std::optional<std::vector<std::string>> steps_beside(const fs::path& self) {
    fs::path file = self;
    if (file.extension() == ".exe") file.replace_extension();
    file += ".steps";
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::string> steps;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) steps.push_back(line);
    }
    return steps;
}

// Standard output, or the file a "to=" step named.
class Output {
public:
    ~Output() { close(); }
    FILE* stream() const { return file_ ? file_ : stdout; }
    bool redirect(const std::string& path) {
        close();
#ifdef _WIN32
        file_ = _wfopen(widen(path).c_str(), L"wb");
#else
        file_ = std::fopen(path.c_str(), "wb");
#endif
        return file_ != nullptr;
    }

private:
    void close() {
        if (file_) std::fclose(file_);
        file_ = nullptr;
    }
    FILE* file_ = nullptr;
};

int run(const std::vector<std::string>& args, const std::vector<std::string>& tool_args, const std::string& self) {
    Output output;
    bool active = true;  // inside an "on=" block of another first argument: false
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& step = args[i];
        const auto eq = step.find('=');
        const std::string name = step.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : with_arguments(step.substr(eq + 1), tool_args);
        if (name == "on") {
            active = value == "*" || (!tool_args.empty() && tool_args[0] == step.substr(eq + 1));
            continue;
        }
        if (!active) continue;
        FILE* const out_stream = output.stream();
        if (name == "out") write_all(out_stream, unescape(value));
        else if (name == "err") write_all(stderr, unescape(value));
        else if (name == "flood" || name == "flood-out" || name == "flood-err") {
            size_t left = std::stoull(value);
            const std::string out(size_t(1) << 20, 'o'), err(size_t(1) << 20, 'e');
            while (left > 0) {
                const size_t n = std::min(left, out.size());
                if (name != "flood-err") std::fwrite(out.data(), 1, n, out_stream);
                if (name != "flood-out") std::fwrite(err.data(), 1, n, stderr);
                left -= n;
            }
            std::fflush(out_stream);
            std::fflush(stderr);
        } else if (name == "to") {
            if (!output.redirect(value)) {
                write_all(stderr, "cannot write " + value + "\n");
                return 92;
            }
        } else if (name == "cat") {
            std::ifstream in(as_path(value), std::ios::binary);
            std::ostringstream bytes;
            if (in) bytes << in.rdbuf();
            write_all(out_stream, bytes.str());
        } else if (name == "record") {
            std::string line;
            for (size_t k = 0; k < tool_args.size(); ++k) line += (k ? "\t" : "") + tool_args[k];
            std::ofstream(as_path(value), std::ios::binary | std::ios::app) << line << '\n';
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
            write_all(out_stream, listed);
            return 0;
        } else if (name == "env") {
#ifdef _WIN32
            const wchar_t* v = _wgetenv(widen(value).c_str());
            write_all(out_stream, v ? value + "=" + narrow(v) + "\n" : value + " unset\n");
#else
            const char* v = std::getenv(value.c_str());
            write_all(out_stream, v ? value + "=" + v + "\n" : value + " unset\n");
#endif
        } else if (name == "sleep") std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(value)));
        else if (name == "wait-while") {
            while (fs::exists(as_path(value))) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } else if (name == "forever") wait_forever();
        else if (name == "exec") return run_program(value, tool_args);
        else if (name == "exit") return std::stoi(value);
        else {
            write_all(stderr, "unknown step: " + step + "\n");
            return 99;
        }
    }
    return 0;
}

// Steps from the file beside this program when there is one (the arguments
// are then the tool's), else from the arguments.
int run_with(const std::vector<std::string>& args, const std::string& self) {
    if (const auto steps = steps_beside(own_file())) return run(*steps, args, self);
    return run(args, {}, self);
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
    return run_with(args, narrow(argv[0]));
}
#else
int main(int argc, char** argv) {
    return run_with(std::vector<std::string>(argv + 1, argv + argc), argv[0]);
}
#endif
