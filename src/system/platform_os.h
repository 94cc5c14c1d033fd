#pragma once
// What each system's own platform file (platform_posix.cpp, platform_win32.cpp)
// gives the shared platform code: the facts only the operating system knows.
#include <filesystem>
#include <memory>
#include <string>

#include "system/platform.h"

namespace ombrivo::os {

// The environment of this process, read and written through the system's own calls.
std::shared_ptr<Environment> process_environment();
// May the user execute this file? (Windows: does it exist.)
bool may_execute(const fs::path& p);

// The system's name ("Linux", "Darwin", "Windows", ...) and the machine as
// the system reports it ("x86_64", "arm64", "aarch64", "AMD64", "ARM64", ...).
std::string system_name();
std::string machine_name();
// The running executable's full path, or empty when the system does not say.
fs::path executable_path();
// The user's home folder as the environment gives it (POSIX: HOME, else the
// user database); empty when nothing names one.
fs::path home_folder(const Environment& env);
// The user id as decimal text (POSIX); empty where there is none.
std::string user_id_text();
// An existing folder's short (8.3) name (Windows); empty where there is none.
fs::path short_folder_name(const fs::path& folder);

}  // namespace ombrivo::os
