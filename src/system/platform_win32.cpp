// Platform facts on Windows: the native machine from GetNativeSystemInfo,
// the executable from GetModuleFileNameW, the home folder from USERPROFILE,
// and the environment through the wide-character calls (UTF-8 outside).
#include "system/platform_os.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

#include <windows.h>

namespace ombrivo::os {
namespace {

std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

std::string narrow(const wchar_t* s, size_t length) {
    if (length == 0) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(length), out.data(), n, nullptr, nullptr);
    return out;
}

class ProcessEnvironment : public Environment {
public:
    std::optional<std::string> get(const std::string& name) const override {
        const std::wstring wname = widen(name);
        SetLastError(ERROR_SUCCESS);
        DWORD size = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
        if (size == 0) {
            // Zero is both "unset" and "set to empty"; the error code tells them apart.
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        std::vector<wchar_t> buffer(size);
        const DWORD length = GetEnvironmentVariableW(wname.c_str(), buffer.data(), size);
        if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return narrow(buffer.data(), length < size ? length : 0);
    }
    // _wputenv_s changes the C runtime's copy (read by getenv in GDAL and
    // PROJ) and the process environment block together.
    void set(const std::string& name, const std::string& value) override {
        if (value.empty()) {
            // The runtime cannot hold an empty value: it would remove the variable.
            SetEnvironmentVariableW(widen(name).c_str(), L"");
            return;
        }
        _wputenv_s(widen(name).c_str(), widen(value).c_str());
    }
    void unset(const std::string& name) override { _wputenv_s(widen(name).c_str(), L""); }
    std::map<std::string, std::string> snapshot() const override {
        std::map<std::string, std::string> out;
        wchar_t* block = GetEnvironmentStringsW();
        if (!block) return out;
        for (const wchar_t* e = block; *e; e += wcslen(e) + 1) {
            const std::wstring entry(e);
            // Entries such as "=C:=C:\\work" name drive folders, not variables.
            const auto eq = entry.find(L'=');
            if (eq == std::wstring::npos || eq == 0) continue;
            out.emplace(narrow(entry.data(), eq), narrow(entry.data() + eq + 1, entry.size() - eq - 1));
        }
        FreeEnvironmentStringsW(block);
        return out;
    }
};

}  // namespace

std::shared_ptr<Environment> process_environment() { return std::make_shared<ProcessEnvironment>(); }

bool may_execute(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

std::string system_name() { return "Windows"; }

std::string machine_name() {
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
        case PROCESSOR_ARCHITECTURE_AMD64: return "AMD64";
        case PROCESSOR_ARCHITECTURE_ARM64: return "ARM64";
        case PROCESSOR_ARCHITECTURE_INTEL: return "x86";
        case PROCESSOR_ARCHITECTURE_ARM: return "ARM";
        case PROCESSOR_ARCHITECTURE_IA64: return "IA64";
        default: return {};
    }
}

fs::path executable_path() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) return fs::path(std::wstring(buffer.data(), n));
        // Cut off: try again with room for a long (\\?\) path.
        if (buffer.size() >= 32768) return {};
        buffer.resize(buffer.size() * 2);
    }
}

fs::path home_folder(const Environment& env) {
    if (auto h = env.get("USERPROFILE"); h && !h->empty()) return path_from_text(*h);
    const auto drive = env.get("HOMEDRIVE"), path = env.get("HOMEPATH");
    if (drive && path) return path_from_text(*drive + *path);
    return {};
}

std::string user_id_text() { return {}; }

fs::path short_folder_name(const fs::path& folder) {
    const std::wstring name = folder.wstring();
    const DWORD n = GetShortPathNameW(name.c_str(), nullptr, 0);
    if (n == 0) return {};
    std::vector<wchar_t> buffer(n);
    const DWORD length = GetShortPathNameW(name.c_str(), buffer.data(), n);
    if (length == 0 || length >= n) return {};
    return fs::path(std::wstring(buffer.data(), length));
}

}  // namespace ombrivo::os

namespace ombrivo {

// Large pages on Windows need a privilege users do not have: no hint.
void advise_large_buffer(void*, std::size_t) {}

void use_parent_console() {
    // A handle of a known type (a pipe, a file, a console) is kept as it is.
    if (GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) != FILE_TYPE_UNKNOWN) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    if (!std::freopen("CONOUT$", "w", stdout) || !std::freopen("CONOUT$", "w", stderr)) return;
    std::ios::sync_with_stdio();
}

namespace {
std::atomic<bool>* interrupt_flag = nullptr;
std::atomic<int> interrupts{0};

BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    // The second one is left to the default handler, which ends the process.
    if (interrupts.fetch_add(1) > 0) return FALSE;
    if (interrupt_flag) interrupt_flag->store(true);
    return TRUE;
}
}  // namespace

void set_flag_on_interrupt(std::atomic<bool>* flag) {
    interrupt_flag = flag;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace ombrivo
