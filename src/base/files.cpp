#include "base/files.h"

#include <cerrno>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <vector>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ombrivo {

namespace fs = std::filesystem;

std::string path_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string shown_path(const std::filesystem::path& path) {
    std::filesystem::path shown = path;
    return path_text(shown.make_preferred());
}

std::filesystem::path path_from_text(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string read_whole_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw fs::filesystem_error("cannot open file", path, std::error_code(errno, std::generic_category()));
    }
    // One read into a buffer of the file's size: the coverage index is megabytes.
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    std::string text;
    if (size > 0) {
        text.resize(static_cast<size_t>(size));
        in.read(text.data(), size);
        text.resize(static_cast<size_t>(in.gcount()));
    }
    // A file that grew since its size was taken: take the rest too.
    if (in && in.peek() != std::char_traits<char>::eof()) {
        std::ostringstream rest;
        rest << in.rdbuf();
        text += rest.str();
    }
    if (in.bad()) {
        throw fs::filesystem_error("cannot read file", path, std::error_code(EIO, std::generic_category()));
    }
    return text;
}

void write_text_file(const fs::path& path, const std::string& text) {
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) {
        // The streams keep the reason to themselves; errno still holds it.
        throw fs::filesystem_error("cannot write file", path,
                                   std::error_code(errno ? errno : EIO, std::generic_category()));
    }
}

namespace {

bool is_disk_full(const std::error_code& code) {
#ifdef _WIN32
    // ERROR_DISK_QUOTA_EXCEEDED, which mingw-w64's headers lack.
    constexpr int disk_quota_exceeded = 1295;
    if (code.category() == std::system_category() &&
        (code.value() == ERROR_HANDLE_DISK_FULL || code.value() == ERROR_DISK_FULL ||
         code.value() == disk_quota_exceeded))
        return true;
#else
    if (code.category() == std::generic_category() && code.value() == EDQUOT) return true;
#endif
    return code == std::errc::no_space_on_device;
}

bool is_permission(const std::error_code& code) {
#ifdef _WIN32
    if (code.category() == std::system_category() && code.value() == ERROR_ACCESS_DENIED) return true;
#endif
    return code == std::errc::permission_denied || code == std::errc::operation_not_permitted;
}

bool is_read_only_disk(const std::error_code& code) {
#ifdef _WIN32
    if (code.category() == std::system_category() && code.value() == ERROR_WRITE_PROTECT) return true;
#endif
    return code == std::errc::read_only_file_system;
}

// The sentence for a reason that concerns the folder, if it is one.
std::optional<std::string> folder_sentence(const std::string& quoted, const std::error_code& code) {
    const std::string lead = "Could not save in the folder " + quoted + " because ";
    if (is_disk_full(code)) return lead + "the disk is full. Free some space there, or choose another folder.";
    if (is_permission(code))
        return lead + "the folder cannot be written: you do not have permission to write in it. Choose another folder.";
    if (is_read_only_disk(code))
        return lead + "the folder cannot be written: its disk is read-only. Choose another folder.";
    return std::nullopt;
}

}  // namespace

std::string write_failure_sentence(const fs::path& target, const std::string& failure_text, std::error_code failure_code) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::current_path();
    const std::string quoted = "\u201C" + path_text(folder) + "\u201D";
    if (auto sentence = folder_sentence(quoted, failure_code)) return *sentence;
    const std::string choose = " Choose another folder.";
    std::error_code ec;
    const fs::file_status status = fs::status(folder, ec);
    if (!fs::exists(status)) return "The folder " + quoted + " does not exist." + choose;
    if (!fs::is_directory(status)) return quoted + " is not a folder." + choose;
    // Whether the folder takes a new file: the one test every system answers truly.
    const fs::path probe = folder / (".write-test-" + random_name_part());
    try {
        write_text_file(probe, "");
    } catch (const fs::filesystem_error& e) {
        if (auto sentence = folder_sentence(quoted, e.code())) return *sentence;
        return "Could not save in the folder " + quoted + " because the folder cannot be written (" +
               e.code().message() + ")." + choose;
    }
    fs::remove(probe, ec);
    return failure_text;
}

std::string random_name_part() {
    static std::mutex mutex;
    static std::mt19937_64 engine{std::random_device{}()};
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::lock_guard<std::mutex> lock(mutex);
    std::string s(8, 'x');
    for (char& c : s) c = alphabet[engine() % (sizeof alphabet - 1)];
    return s;
}

#ifndef _WIN32

namespace {

constexpr const char* TEMPORARY_MARK = ".tmp-";
constexpr size_t RANDOM_PART_LENGTH = 8;

bool is_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The writer's process id in a temporary name of `target`'s, or -1 when the
// name is not one: prefix, decimal id without leading zero, '-', random part.
pid_t temporary_name_writer(const std::string& name, const std::string& prefix) {
    if (name.compare(0, prefix.size(), prefix) != 0) return -1;
    const size_t id_start = prefix.size();
    const size_t dash = name.find('-', id_start);
    if (dash == std::string::npos || dash == id_start || dash - id_start > 9 || name[id_start] == '0') return -1;
    long id = 0;
    for (size_t i = id_start; i < dash; ++i) {
        if (name[i] < '0' || name[i] > '9') return -1;
        id = id * 10 + (name[i] - '0');
    }
    const std::string random = name.substr(dash + 1);
    if (random.size() != RANDOM_PART_LENGTH) return -1;
    for (char c : random) {
        if (!is_name_char(c)) return -1;
    }
    return static_cast<pid_t>(id);
}

// True unless the system says there is no such process; a process of another
// user (EPERM) runs too.
bool process_runs(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

std::string temporary_prefix(const fs::path& target) {
    return "." + target.filename().string() + TEMPORARY_MARK;
}

}  // namespace

fs::path temporary_path_beside(const fs::path& target) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    return folder / (temporary_prefix(target) + std::to_string(::getpid()) + "-" + random_name_part());
}

void remove_stale_temporaries(const fs::path& target) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string prefix = temporary_prefix(target);
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path path = it->path();
        const pid_t writer = temporary_name_writer(path.filename().string(), prefix);
        if (writer <= 0 || process_runs(writer)) continue;
        // Only a plain file: a link or a folder of that name is nothing we wrote.
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        ::unlink(path.c_str());
    }
}

#endif

#ifdef _WIN32

void write_file_atomically(const fs::path& target, const std::string& bytes) {
    const fs::path temp = part_file_beside(target);
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) throw std::system_error(errno, std::generic_category(), "cannot create " + path_text(temp));
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            out.close();
            std::error_code ignored;
            fs::remove(temp, ignored);
            throw std::system_error(EIO, std::generic_category(), "cannot write " + path_text(temp));
        }
    }
    // One call that replaces an existing file, written through to the disk
    // before it returns.
    if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const auto error = std::error_code(static_cast<int>(GetLastError()), std::system_category());
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw fs::filesystem_error("cannot replace file", target, error);
    }
}

fs::path part_file_beside(const fs::path& target) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    fs::path name = ".";
    name += target.filename();
    name += ".tmp-" + random_name_part();
    return folder / name;
}

namespace {

void rename_onto(const fs::path& part, const fs::path& target) {
    if (!MoveFileExW(part.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        throw fs::filesystem_error("cannot replace file", target,
                                   std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    }
}

}  // namespace

void copy_file_atomically(const fs::path& source, const fs::path& target) {
    replace_through_part_file(target, [&](const fs::path& part) {
        // Content, attributes and the modification time, in one call.
        if (!CopyFileW(source.c_str(), part.c_str(), TRUE)) {
            throw fs::filesystem_error("cannot copy file", source, target,
                                       std::error_code(static_cast<int>(GetLastError()), std::system_category()));
        }
    });
}

#else

namespace {

std::system_error errno_failure(const std::string& what) {
    return std::system_error(errno, std::generic_category(), what);
}

// The file that writing `target` changes: the end of its chain of symbolic
// links, or `target` itself. A link that points nowhere names the file to create.
fs::path end_of_links(const fs::path& target) {
    fs::path path = target;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        const fs::path link = fs::read_symlink(path);
        path = link.is_absolute() ? link : path.parent_path() / link;
    }
    errno = ELOOP;
    throw errno_failure("cannot follow " + target.string());
}

}  // namespace

void write_file_atomically(const fs::path& target, const std::string& bytes) {
    // A link (a settings file kept in a dotfiles folder, say) stays a link:
    // its target is replaced, with the temporary file beside it so that the
    // rename stays within one file system.
    const fs::path file = end_of_links(target);
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    struct stat old {};
    const bool replacing = ::stat(file.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    fs::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = temporary_path_beside(file);
        // A new file gets 0666 less the umask, as any newly created file; a
        // replacement starts private and gets the old file's bits below.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, replacing ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) throw errno_failure("cannot create " + temp.string());
    }
    if (fd < 0) throw errno_failure("cannot create a temporary file in " + folder.string());

    auto fail = [&](const std::string& what) {
        const int saved = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        errno = saved;
        throw errno_failure(what);
    };
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write " + temp.string());
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    if (replacing) {
        // The owner first (only a privileged process may give a file away;
        // the group alone may still be allowed), then the permission bits,
        // which a change of owner can clear.
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)!::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        if (::fchmod(fd, old.st_mode & 07777) != 0) fail("cannot set the permissions of " + temp.string());
    }
    if (::fsync(fd) != 0) fail("cannot flush " + temp.string());
    if (::close(fd) != 0) {
        const int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        throw errno_failure("cannot close " + temp.string());
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        throw errno_failure("cannot replace " + file.string());
    }
    // What writers killed before their rename left behind goes now.
    remove_stale_temporaries(file);
}

fs::path part_file_beside(const fs::path& target) { return temporary_path_beside(end_of_links(target)); }

namespace {

void rename_onto(const fs::path& part, const fs::path& target) {
    if (::rename(part.c_str(), end_of_links(target).c_str()) != 0) {
        throw fs::filesystem_error("cannot replace file", target, std::error_code(errno, std::generic_category()));
    }
}

}  // namespace

void copy_file_atomically(const fs::path& source, const fs::path& target) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw fs::filesystem_error("cannot open file", source, std::error_code(errno, std::generic_category()));
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        const int saved = errno;
        ::close(in);
        throw fs::filesystem_error("cannot read file", source, std::error_code(saved, std::generic_category()));
    }
    try {
        replace_through_part_file(target, [&](const fs::path& part) {
            const int out = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (out < 0) throw fs::filesystem_error("cannot create file", target, std::error_code(errno, std::generic_category()));
            // Every failure names the file the user chose, with the system's reason.
            const auto fail = [&](const char* what) {
                const int saved = errno;
                ::close(out);
                throw fs::filesystem_error(what, target, std::error_code(saved, std::generic_category()));
            };
            std::vector<char> buffer(1 << 20);
            for (;;) {
                const ssize_t n = ::read(in, buffer.data(), buffer.size());
                if (n < 0) {
                    if (errno == EINTR) continue;
                    fail("cannot read the file to copy");
                }
                if (n == 0) break;
                for (ssize_t done = 0; done < n;) {
                    const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
                    if (w < 0) {
                        if (errno == EINTR) continue;
                        fail("cannot write file");
                    }
                    done += w;
                }
            }
            // The bits last in spirit but set on the open file: a read-only
            // source still gives a copy whose writing is finished.
            if (::fchmod(out, st.st_mode & 07777) != 0) fail("cannot set the permissions of file");
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            if (::futimens(out, times) != 0) fail("cannot set the times of file");
            if (::fsync(out) != 0) fail("cannot write file");
            if (::close(out) != 0) throw fs::filesystem_error("cannot write file", target, std::error_code(errno, std::generic_category()));
        });
    } catch (...) {
        ::close(in);
        throw;
    }
    ::close(in);
}

#endif

void replace_through_part_file(const fs::path& target, const std::function<void(const fs::path& part)>& fill) {
    const fs::path part = part_file_beside(target);
    try {
        fill(part);
        rename_onto(part, target);
    } catch (...) {
        std::error_code ignored;
        fs::remove(part, ignored);
        throw;
    }
}

namespace {

bool says_any(const std::string& text, std::initializer_list<const char*> words) {
    std::string lower = text;
    for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    for (const char* word : words) {
        std::string w = word;
        for (char& c : w) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower.find(w) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

bool says_disk_full(const std::string& failure_text) {
    // ENOSPC, EDQUOT; ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL.
    return says_any(failure_text, {"No space left on device", "Disk quota exceeded",
                                   "There is not enough space on the disk", "The disk is full"});
}

bool says_not_writable(const std::string& failure_text) {
    // EROFS, EACCES; ERROR_WRITE_PROTECT, ERROR_ACCESS_DENIED.
    return says_any(failure_text, {"Read-only file system", "Permission denied", "The media is write protected",
                                   "Access is denied"});
}

}  // namespace ombrivo
