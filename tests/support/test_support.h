#pragma once
// Small helpers every test uses: a temporary folder removed at the end, and a
// platform whose home folder and application root are private to the test.
#include <filesystem>
#include <string>

#include "utils/platform.h"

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

private:
    TempDir tmp_;
    fs::path home_;
    fs::path root_;
};

std::string read_file(const fs::path& p);
void write_file(const fs::path& p, const std::string& text);

// Paths to the shared fixtures and to the stand-in tools built for the tests.
fs::path fixtures_dir();
fs::path tools_bin_dir();

}  // namespace ombrivo::testing
