// Child processes on Windows: CreateProcessW with a Unicode environment
// block, the standard handles set to two pipes, and one reader thread per
// pipe that keeps it drained until the child closes it.
//
// Each child runs in a job object of its own, the Windows counterpart of a
// POSIX process group: ending the job ends whatever the tool started as well
// (a helper program that would otherwise keep the output pipes open and the
// run waiting), and the job is set to end its processes when its last handle
// closes, so no tool outlives the application, even one killed outright.
#include "system/process.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cwctype>
#include <mutex>
#include <set>
#include <vector>
#include <system_error>

#include <windows.h>

namespace ombrivo {

struct ChildProcess::Impl {
    HANDLE process = nullptr;
    HANDLE job = nullptr;
    DWORD pid = 0;
    bool ended = false;
    int status = 0;

    struct Stream {
        HANDLE pipe = nullptr;
        HANDLE thread = nullptr;
        std::string bytes;
        std::atomic<bool> stop{false};
        ChildProcess::Impl* owner = nullptr;
        size_t limit = 0;
        bool overflowed = false;  // read after the reader has ended
    };
    Stream out, err;
};

namespace {

std::mutex g_registry_mutex;
std::set<ChildProcess::Impl*> g_registry;
// Inheritable pipe ends exist only while this is held, so no other child
// started at the same moment can inherit (and keep open) our pipes.
std::mutex g_spawn_mutex;

std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// One argument quoted the way the C runtime splits a command line back.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++i;
            ++backslashes;
        }
        if (i == arg.size()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        line += arg[i];
    }
    line += L'"';
}

std::wstring command_line(const std::vector<std::string>& argv) {
    std::wstring line;
    for (size_t i = 0; i < argv.size(); ++i) {
        if (i) line += L' ';
        append_quoted(line, widen(argv[i]));
    }
    return line;
}

// "NAME=value\0...\0\0", sorted without regard to case as Windows expects.
std::wstring environment_block(const std::map<std::string, std::string>& env) {
    std::vector<std::wstring> entries;
    for (const auto& [k, v] : env) entries.push_back(widen(k) + L"=" + widen(v));
    std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        return _wcsicmp(a.c_str(), b.c_str()) < 0;
    });
    std::wstring block;
    for (const auto& e : entries) {
        block += e;
        block += L'\0';
    }
    block += L'\0';
    return block;
}

// The program to start for argv[0]. A name without a folder is looked up in
// the PATH given to the child, as on POSIX (CreateProcessW itself would search
// the application's folders and its own PATH instead), with ".exe" added when
// the name has no extension. Empty when nothing is found.
std::wstring program_to_start(const std::wstring& name, const std::map<std::string, std::string>& env) {
    if (name.find_first_of(L"\\/:") != std::wstring::npos) return name;
    std::wstring file = name;
    if (file.find(L'.') == std::wstring::npos) file += L".exe";
    std::wstring search;
    for (const auto& [k, v] : env)
        if (_wcsicmp(widen(k).c_str(), L"PATH") == 0) search = widen(v);
    size_t start = 0;
    while (start <= search.size()) {
        size_t end = search.find(L';', start);
        if (end == std::wstring::npos) end = search.size();
        std::wstring dir = search.substr(start, end - start);
        start = end + 1;
        if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
        if (dir.empty()) continue;
        if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
        const DWORD attributes = GetFileAttributesW((dir + file).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return dir + file;
    }
    return {};
}

// A pipe buffer of the size of one read: a tool that writes a lot then fills
// it while the reader works, instead of waiting for each small piece to be
// taken (the default buffer is a few kilobytes).
constexpr DWORD PIPE_BUFFER = 1 << 20;

DWORD WINAPI drain(LPVOID param) {
    auto* stream = static_cast<ChildProcess::Impl::Stream*>(param);
    std::string buffer_bytes(PIPE_BUFFER, '\0');
    char* const buffer = buffer_bytes.data();
    DWORD n = 0;
    while (!stream->stop && ReadFile(stream->pipe, buffer, PIPE_BUFFER, &n, nullptr) && n > 0) {
        if (stream->overflowed) continue;
        // Past the output limit the program is ended and the rest is dropped.
        if (stream->bytes.size() + n > stream->limit) {
            stream->overflowed = true;
            std::lock_guard<std::mutex> lock(g_registry_mutex);
            if (!stream->owner->ended) TerminateJobObject(stream->owner->job, 1);
            continue;
        }
        stream->bytes.append(buffer, n);
    }
    return 0;
}

void close_handle(HANDLE& h) {
    if (h) CloseHandle(h);
    h = nullptr;
}

void refresh_locked(ChildProcess::Impl& impl) {
    if (impl.ended) return;
    if (WaitForSingleObject(impl.process, 0) != WAIT_OBJECT_0) return;
    DWORD code = 0;
    GetExitCodeProcess(impl.process, &code);
    // A program that has ended may have left processes of its own behind
    // (holding its output pipes open, for instance): they end with it.
    TerminateJobObject(impl.job, 1);
    impl.ended = true;
    impl.status = static_cast<int>(code);
    g_registry.erase(&impl);
}

// Ends the child and everything it started.
void end_locked(ChildProcess::Impl& impl) {
    if (impl.ended) return;
    if (!TerminateJobObject(impl.job, 1)) TerminateProcess(impl.process, 1);
}

// A job that ends its processes when its last handle is closed.
HANDLE make_job() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

void stop_stream(ChildProcess::Impl::Stream& s) {
    if (s.thread) {
        // A read may start just after a cancel, so keep cancelling until the reader is gone.
        s.stop = true;
        do {
            CancelSynchronousIo(s.thread);
        } while (WaitForSingleObject(s.thread, 10) == WAIT_TIMEOUT);
    }
    close_handle(s.thread);
    close_handle(s.pipe);
}

void join_stream(ChildProcess::Impl::Stream& s) {
    if (s.thread) WaitForSingleObject(s.thread, INFINITE);
    close_handle(s.thread);
    close_handle(s.pipe);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                           const SpawnOptions& options)
    : impl_(std::make_unique<Impl>()) {
    if (argv.empty()) throw std::system_error(ERROR_FILE_NOT_FOUND, std::system_category(), "empty command");
    std::wstring line = command_line(argv);
    std::wstring block = environment_block(env);
    const std::wstring program = program_to_start(widen(argv[0]), env);
    if (program.empty()) throw std::system_error(ERROR_FILE_NOT_FOUND, std::system_category(), argv[0]);

    impl_->job = make_job();
    if (!impl_->job) throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), argv[0]);
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_write = nullptr, err_write = nullptr, in_dup = nullptr;
    PROCESS_INFORMATION pi{};
    DWORD error = 0;
    {
        std::lock_guard<std::mutex> spawn_lock(g_spawn_mutex);
        if (!CreatePipe(&impl_->out.pipe, &out_write, &inherit, PIPE_BUFFER) ||
            !CreatePipe(&impl_->err.pipe, &err_write, &inherit, PIPE_BUFFER)) {
            error = GetLastError();
        } else {
            SetHandleInformation(impl_->out.pipe, HANDLE_FLAG_INHERIT, 0);
            SetHandleInformation(impl_->err.pipe, HANDLE_FLAG_INHERIT, 0);
            HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
            if (in && in != INVALID_HANDLE_VALUE)
                DuplicateHandle(GetCurrentProcess(), in, GetCurrentProcess(), &in_dup, 0, TRUE,
                                DUPLICATE_SAME_ACCESS);

            STARTUPINFOW si{};
            si.cb = sizeof si;
            si.dwFlags = STARTF_USESTDHANDLES;
            if (options.hide_window) {
                si.dwFlags |= STARTF_USESHOWWINDOW;
                si.wShowWindow = SW_HIDE;
            }
            si.hStdInput = in_dup;
            si.hStdOutput = out_write;
            si.hStdError = err_write;

            std::lock_guard<std::mutex> lock(g_registry_mutex);
            // Started suspended, so that it is in its job before it can start anything.
            if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                               static_cast<DWORD>(options.creation_flags) | CREATE_UNICODE_ENVIRONMENT |
                                   CREATE_SUSPENDED,
                               block.data(), nullptr, &si, &pi)) {
                if (!AssignProcessToJobObject(impl_->job, pi.hProcess)) {
                    error = GetLastError();
                    TerminateProcess(pi.hProcess, 1);
                    WaitForSingleObject(pi.hProcess, INFINITE);
                    CloseHandle(pi.hProcess);
                } else {
                    ResumeThread(pi.hThread);
                    impl_->process = pi.hProcess;
                    impl_->pid = pi.dwProcessId;
                    g_registry.insert(impl_.get());
                }
                CloseHandle(pi.hThread);
            } else {
                error = GetLastError();
            }
        }
        close_handle(out_write);
        close_handle(err_write);
        close_handle(in_dup);
    }
    if (error) {
        close_handle(impl_->out.pipe);
        close_handle(impl_->err.pipe);
        close_handle(impl_->job);
        throw std::system_error(static_cast<int>(error), std::system_category(), argv[0]);
    }
    for (auto* stream : {&impl_->out, &impl_->err}) {
        stream->owner = impl_.get();
        stream->limit = options.output_limit;
    }
    impl_->out.thread = CreateThread(nullptr, 0, drain, &impl_->out, 0, nullptr);
    impl_->err.thread = CreateThread(nullptr, 0, drain, &impl_->err, 0, nullptr);
}

ChildProcess::~ChildProcess() {
    if (!impl_) return;
    if (!poll()) {
        kill();
        wait();
    }
    stop_stream(impl_->out);
    stop_stream(impl_->err);
    close_handle(impl_->process);
    close_handle(impl_->job);
}

std::optional<int> ChildProcess::poll() {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    refresh_locked(*impl_);
    if (impl_->ended) return impl_->status;
    return std::nullopt;
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    WaitForSingleObject(impl_->process, static_cast<DWORD>(std::max<long long>(0, timeout.count())));
    return poll();
}

int ChildProcess::wait() {
    WaitForSingleObject(impl_->process, INFINITE);
    return *poll();
}

void ChildProcess::terminate() {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    end_locked(*impl_);
}

void ChildProcess::kill() { terminate(); }

std::pair<std::string, std::string> ChildProcess::take_output() {
    join_stream(impl_->out);
    join_stream(impl_->err);
    return {std::move(impl_->out.bytes), std::move(impl_->err.bytes)};
}

std::pair<std::string, std::string> ChildProcess::take_text() {
    auto [out, err] = take_output();
    return {decode_tool_output(std::move(out)), decode_tool_output(std::move(err))};
}

void ChildProcess::discard_output() {
    stop_stream(impl_->out);
    stop_stream(impl_->err);
    impl_->out.bytes.clear();
    impl_->err.bytes.clear();
}

long ChildProcess::pid() const { return static_cast<long>(impl_->pid); }

bool ChildProcess::output_overflowed() {
    join_stream(impl_->out);
    join_stream(impl_->err);
    return impl_->out.overflowed || impl_->err.overflowed;
}

void terminate_all_processes(std::chrono::milliseconds grace) {
    // Windows has no polite request to end a console tool: end them at once.
    // Their end takes effect a moment later; it is waited for (up to `grace`),
    // so that no tool still holds a file open when the application goes on
    // to remove its working folder.
    std::vector<HANDLE> ending;
    {
        std::lock_guard<std::mutex> lock(g_registry_mutex);
        for (auto* impl : g_registry) {
            end_locked(*impl);
            HANDLE own = nullptr;
            if (DuplicateHandle(GetCurrentProcess(), impl->process, GetCurrentProcess(), &own, SYNCHRONIZE, FALSE, 0))
                ending.push_back(own);
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (HANDLE process : ending) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        WaitForSingleObject(process, static_cast<DWORD>(std::max<long long>(0, left)));
        CloseHandle(process);
    }
}

}  // namespace ombrivo
