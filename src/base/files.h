#pragma once
// Whole-file reading and writing, the random part of temporary names, and
// paths as UTF-8 text.
#include <filesystem>
#include <string>

namespace ombrivo {

// A path's text in UTF-8, on every system. (On Windows a path is UTF-16
// inside, and its string() is in the ANSI code page, which cannot hold every
// letter of a user's name.)
std::string path_text(const std::filesystem::path& path);
// The path that UTF-8 text names.
std::filesystem::path path_from_text(const std::string& utf8);

// The file's bytes. std::filesystem::filesystem_error when it cannot be
// opened or read.
std::string read_whole_file(const std::filesystem::path& path);

// Creates or replaces the file with `text` as it is (no line-end changes).
// std::filesystem::filesystem_error, with the system's reason, on failure.
void write_text_file(const std::filesystem::path& path, const std::string& text);

// Why a file could not be written at `target`, as one plain sentence about
// its folder ("You do not have permission to write in the folder
// “/srv/maps”. Choose another folder."), found by looking at the folder
// itself: whether it exists, is a folder, and takes a new file. When the
// folder is fine, the failure lies elsewhere and its own text is given.
std::string write_failure_sentence(const std::filesystem::path& target, const std::string& failure_text);

// Eight random characters from a-z and 0-9, for names of temporary files and
// folders that must not collide with another run's. Safe from any thread.
std::string random_name_part();

#ifndef _WIN32
// A temporary file beside `target` for a write that ends in a rename onto it:
// ".<target name>.tmp-<process id>-<random part>". The process id tells a later
// write whether the writer of a file left behind may still be running.
std::filesystem::path temporary_path_beside(const std::filesystem::path& target);

// Removes the temporary files that writes of `target` left beside it when
// their process was killed before the rename: names of exactly the form above
// whose process no longer runs. Any other file, and one whose writer is still
// running (in this process or another), stays. Never fails.
void remove_stale_temporaries(const std::filesystem::path& target);
#endif

// Whether the text of a failure (a tool's output, a library's message) tells
// that a write found the disk full, or found the place not writable, in the
// systems' own words (POSIX and Windows), whatever the case.
bool says_disk_full(const std::string& failure_text);
bool says_not_writable(const std::string& failure_text);

}  // namespace ombrivo
