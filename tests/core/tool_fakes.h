#pragma once
// A made-up machine for tool lookup and environment tests: any system, a
// file system that holds only the entries a test lists, and a map environment.
#include <map>
#include <memory>
#include <string>

#include "system/platform.h"

namespace ombrivo::testing {

enum class Entry { File, Program, Folder };

class FakeFiles : public FileProbe {
public:
    std::map<std::string, Entry> entries;

    bool exists(const fs::path& p) const override { return entries.count(p.string()) > 0; }
    bool is_file(const fs::path& p) const override {
        auto it = entries.find(p.string());
        return it != entries.end() && it->second != Entry::Folder;
    }
    bool is_dir(const fs::path& p) const override {
        auto it = entries.find(p.string());
        return it != entries.end() && it->second == Entry::Folder;
    }
    bool is_executable(const fs::path& p) const override {
        auto it = entries.find(p.string());
        return it != entries.end() && it->second != Entry::File;
    }
};

struct FakeMachine {
    std::string system = "Linux";
    std::string machine = "x86_64";
    bool frozen = false;
    std::string resource_dir;
    std::string executable_dir;
    std::string project_dir;
    std::string home;
    std::map<std::string, std::string> env;
    std::map<std::string, Entry> files;

    // Installs this machine as the platform in force; returns its environment.
    std::shared_ptr<Environment> install() const {
        Platform p;
        p.system = system;
        p.machine = machine;
        p.frozen = frozen;
        p.resource_dir = resource_dir;
        p.executable_dir = executable_dir;
        p.project_dir = project_dir;
        p.home = home;
        p.env = make_map_environment(env);
        auto probe = std::make_shared<FakeFiles>();
        probe->entries = files;
        p.files = probe;
        auto handle = p.env;
        set_platform(std::move(p));
        return handle;
    }
};

// Puts the real platform back at the end of a test.
struct RestorePlatform {
    ~RestorePlatform() { reset_platform(); }
};

}  // namespace ombrivo::testing
