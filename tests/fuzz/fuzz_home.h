#pragma once
// A private home for a fuzz target: HOME points at a fresh temporary folder
// (removed at exit) before anything reads it, and the settings there send
// every download to a closed port on 127.0.0.1, so no input can reach a
// network or the user's own settings.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace ombrivo::fuzzing {

inline const std::filesystem::path& fuzz_home() {
    static const std::filesystem::path home = [] {
        char pattern[] = "/tmp/ombrivo-fuzz-XXXXXX";
        if (!::mkdtemp(pattern)) std::abort();
        const std::filesystem::path dir = pattern;
        ::setenv("HOME", pattern, 1);
        std::filesystem::create_directories(dir / ".config" / "Ombrivo");
        std::atexit([] { std::filesystem::remove_all(fuzz_home()); });
        return dir;
    }();
    return home;
}

inline std::filesystem::path settings_folder() { return fuzz_home() / ".config" / "Ombrivo"; }

inline void write_bytes(const std::filesystem::path& file, const uint8_t* data, size_t size) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline void write_offline_settings() {
    std::ofstream(settings_folder() / "config.json")
        << R"({"aws_index_url": "http://127.0.0.1:9/index.geojson", "aws_base_url": "http://127.0.0.1:9"})";
}

}  // namespace ombrivo::fuzzing
