#pragma once
// Whole-file reading and writing, and the random part of temporary names.
#include <filesystem>
#include <string>

namespace ombrivo {

// The file's bytes. std::filesystem::filesystem_error when it cannot be
// opened or read.
std::string read_whole_file(const std::filesystem::path& path);

// Creates or replaces the file with `text` as it is (no line-end changes).
// std::filesystem::filesystem_error, with the system's reason, on failure.
void write_text_file(const std::filesystem::path& path, const std::string& text);

// Eight random characters from a-z and 0-9, for names of temporary files and
// folders that must not collide with another run's. Safe from any thread.
std::string random_name_part();

}  // namespace ombrivo
