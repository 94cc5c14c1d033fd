#include "test_support.h"

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

namespace ombrivo::testing {

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    std::random_device rd;
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = base / ("ombrivo-test-" + std::to_string(::getpid()) + "-" +
                                     std::to_string(counter++) + "-" + std::to_string(rd() % 100000));
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // Make everything writable again so that permission tests do not leave litter.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code pec;
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, pec);
    }
    fs::remove_all(path_, ec);
}

IsolatedPlatform::IsolatedPlatform() {
    home_ = tmp_.path() / "home";
    root_ = tmp_.path() / "root";
    fs::create_directories(home_);
    fs::create_directories(root_);
    Platform p = detect_platform();
    p.home = home_;
    p.project_dir = root_;
    p.frozen = false;
    p.resource_dir.clear();
    set_platform(std::move(p));
}

IsolatedPlatform::~IsolatedPlatform() { reset_platform(); }

std::string read_file(const fs::path& p) {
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

fs::path fixtures_dir() { return OMBRIVO_FIXTURES_DIR; }
fs::path tools_bin_dir() { return OMBRIVO_TOOLS_BIN_DIR; }

}  // namespace ombrivo::testing
