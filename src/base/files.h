#pragma once
// Whole-file reading and writing, the random part of temporary names, and
// paths as UTF-8 text.
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace ombrivo {

// A path's text in UTF-8, on every system. (On Windows a path is UTF-16
// inside, and its string() is in the ANSI code page, which cannot hold every
// letter of a user's name.)
std::string path_text(const std::filesystem::path& path);
// A path as messages and log lines show it: its UTF-8 text with the system's
// own separators (a path joined from "C:/Users/x" and "output\\laz" shows
// as "C:\\Users\\x\\output\\laz" on Windows).
std::string shown_path(const std::filesystem::path& path);
// The path that UTF-8 text names.
std::filesystem::path path_from_text(const std::string& utf8);

// The file's bytes. std::filesystem::filesystem_error when it cannot be
// opened or read.
std::string read_whole_file(const std::filesystem::path& path);

// Creates or replaces the file with `text` as it is (no line-end changes).
// std::filesystem::filesystem_error, with the system's reason, on failure.
void write_text_file(const std::filesystem::path& path, const std::string& text);

// Why a file could not be written at `target`, as one plain sentence about
// its folder, for the user who chose it: "Could not save in the folder
// “/srv/maps” because the disk is full. ...", "... because the folder cannot
// be written: you do not have permission to write in it. ...". Found from
// `failure_code` (the system's reason of the failure, when known) and by
// looking at the folder itself: whether it exists, is a folder, and takes a
// new file. When neither tells, the failure lies elsewhere and its own text
// is given.
std::string write_failure_sentence(const std::filesystem::path& target, const std::string& failure_text,
                                   std::error_code failure_code = {});

// Eight random characters from a-z and 0-9, for names of temporary files and
// folders that must not collide with another run's. Safe from any thread.
std::string random_name_part();

// Replaces `target` with `bytes` so that a reader only ever sees the old or
// the new file whole: a temporary file in the same folder, flushed to the
// disk, renamed onto it (a symbolic link stays a link; its target is
// replaced). std::filesystem::filesystem_error / std::system_error, with the
// system's reason, on failure; the temporary file is gone then.
void write_file_atomically(const std::filesystem::path& target, const std::string& bytes);

// A file that others write, brought into place the same way: `fill` writes
// the part file whose path it is given (beside `target`, not yet existing),
// which is then renamed onto `target`. On any failure, of `fill` or of the
// rename, the part file is removed and the failure passed on; an earlier
// `target` then stays as it was.
void replace_through_part_file(const std::filesystem::path& target,
                               const std::function<void(const std::filesystem::path& part)>& fill);

// Copies `source` to `target` through a part file: its content, permission
// bits and access and modification times. Failures are
// std::filesystem::filesystem_error naming `target`, with the system's reason
// (a full disk is no_space_on_device), and leave no part file behind.
void copy_file_atomically(const std::filesystem::path& source, const std::filesystem::path& target);

// The name of a part file beside `target` (for the end of its links).
std::filesystem::path part_file_beside(const std::filesystem::path& target);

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
