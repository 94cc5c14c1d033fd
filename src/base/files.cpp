#include "base/files.h"

#include <cerrno>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <random>
#include <sstream>
#include <system_error>

#ifndef _WIN32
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

std::string write_failure_sentence(const fs::path& target, const std::string& failure_text) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::current_path();
    const std::string quoted = "\u201C" + path_text(folder) + "\u201D";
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
        const std::error_code code = e.code();
        if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted)
            return "You do not have permission to write in the folder " + quoted + "." + choose;
        if (code == std::errc::read_only_file_system)
            return "The folder " + quoted + " is on a disk that cannot be written to." + choose;
        if (code == std::errc::no_space_on_device)
            return "The disk of the folder " + quoted + " is full." + choose;
        return "The folder " + quoted + " cannot be written to (" + code.message() + ")." + choose;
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
