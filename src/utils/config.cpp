#include "base/console.h"
#include "utils/config.h"

#include <cerrno>
#include <fstream>
#include <iostream>
#include <sstream>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/files.h"
#include "utils/cleanup.h"
#include "utils/dem_fill_fields.h"
#include "system/platform.h"

namespace ombrivo {
namespace {

constexpr const char* APP_FOLDER = "Ombrivo";
constexpr const char* CONFIG_FILE_NAME = "config.json";
const char* const OUTPUT_SUBFOLDERS[] = {"laz", "dem", HILLSHADES_FOLDER, "logs"};

// The per-user settings folder for the platform in force (not created here).
// Without a home folder there is none: a folder relative to wherever the
// program was started would scatter the settings and the cache.
fs::path settings_folder_path() {
    const auto platform = current_platform();
    const auto home = [&] {
        if (platform->home.empty()) {
            throw fs::filesystem_error("no home folder for the settings",
                                       std::make_error_code(std::errc::no_such_file_or_directory));
        }
        return platform->home;
    };
    if (platform->is_macos()) {
        return home() / "Library" / "Application Support" / APP_FOLDER;
    }
    if (platform->is_windows()) {
        const auto appdata = platform->getenv("APPDATA");
        if (appdata && !appdata->empty()) return path_from_text(*appdata) / APP_FOLDER;
        return home() / "AppData" / "Roaming" / APP_FOLDER;
    }
    return home() / ".config" / APP_FOLDER;
}

#ifndef _WIN32
std::system_error errno_failure(const std::string& what) {
    return std::system_error(errno, std::generic_category(), what);
}
#endif

// A packaged build's working folder lives in a shared temporary area: create
// it for this user alone, and refuse one that another user (or a link) put
// there first.
void make_private_folder(const fs::path& dir) {
    fs::create_directories(dir.parent_path());
#ifndef _WIN32
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw errno_failure("cannot create " + dir.string());
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) throw errno_failure("cannot inspect " + dir.string());
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        throw fs::filesystem_error("not a private folder of this user", dir,
                                   std::make_error_code(std::errc::permission_denied));
    }
    if ((st.st_mode & 0077) != 0) ::chmod(dir.c_str(), 0700);
#else
    fs::create_directories(dir);
#endif
}

// The number literals of the settings file that a double does not hold as
// written (a huge integer, 1e400). The record only has their values; a save
// writes these texts back where the record still holds those very values, so
// that a member nobody changed keeps what its author wrote.
JsonLiterals literals_in(const fs::path& file) {
    JsonLiterals literals;
    try {
        std::error_code ec;
        if (fs::is_regular_file(file, ec)) parse_json_document(read_whole_file(file), &literals);
    } catch (const std::exception&) {
        literals.clear();  // an unreadable file has nothing to keep
    }
    return literals;
}

}  // namespace

fs::path get_config_dir() {
    const fs::path dir = settings_folder_path();
    fs::create_directories(dir);
    return dir;
}

fs::path get_config_file() { return get_config_dir() / CONFIG_FILE_NAME; }

fs::path get_cache_dir() { return get_config_dir(); }

fs::path get_output_dir() {
    const auto platform = current_platform();
    const fs::path root = platform->app_root();
    if (platform->frozen) make_private_folder(root);
    // Each instance works in a folder of its own under output (see cleanup.h),
    // named so that the tools can open it.
    const fs::path output = instance_output_folder(tool_safe_folder(root) / "output");
    for (const char* sub : OUTPUT_SUBFOLDERS) fs::create_directories(output / sub);
    return output;
}

fs::path get_hillshades_dir() { return get_output_dir() / HILLSHADES_FOLDER; }

ordered_json get_default_config() {
    ordered_json config = ordered_json::object();
    config["version"] = 1;
    config["last_location"] = ordered_json::object();
    config["last_location"]["lat"] = nullptr;
    config["last_location"]["lon"] = nullptr;
    config["last_location"]["size_sqmi"] = 0.25;
    config["preferences"] = ordered_json::object();
    config["preferences"]["smart_select"] = true;
    config["preferences"]["show_log"] = false;
    config["ui"] = ordered_json::object();
    config["ui"]["window_geometry"] = "500x550";
    config["paths"] = ordered_json::object();
    config["paths"]["pdal"] = nullptr;
    config["paths"]["gdaldem"] = nullptr;
    config["dem_fill"] = ordered_json::object();
    for (const DemFillField& field : DEM_FILL_FIELDS) config["dem_fill"][field.member] = field.default_value;
    config["dem_fill"]["deterministic"] = false;
    config["aws_renewal_days"] = 30;
    return config;
}

void _deep_merge(ordered_json& base, const ordered_json& updates) {
    for (auto it = updates.begin(); it != updates.end(); ++it) {
        auto existing = base.find(it.key());
        if (existing != base.end() && existing->is_object() && it.value().is_object()) {
            _deep_merge(*existing, it.value());
        } else {
            // Replaces in place when the name exists, appends when it is new.
            base[it.key()] = it.value();
        }
    }
}

ordered_json load_config() {
    ordered_json defaults = get_default_config();
    try {
        const fs::path file = get_config_file();
        if (!fs::exists(file)) return defaults;
        const ordered_json parsed = parse_json_document(read_whole_file(file));
        if (!parsed.is_object()) {
            throw std::runtime_error(std::string("top-level value is a JSON ") + parsed.type_name() +
                                     ", not an object");
        }
        ordered_json merged = defaults;
        _deep_merge(merged, parsed);
        return merged;
    } catch (const std::exception& e) {
        console_line(std::string("Warning: Could not load config (") + e.what() + "), using defaults");
        return defaults;
    }
}

bool save_config(const ordered_json& config) {
    try {
        const fs::path file = get_config_file();
        const JsonLiterals literals = literals_in(file);
        write_file_atomically(file, to_json_text(config, JsonEscape::Utf8AsIs, &literals));
        return true;
    } catch (const std::exception& e) {
        console_line(std::string("Warning: Could not save config (") + e.what() + ")");
        return false;
    }
}

#ifdef _WIN32

void write_file_atomically(const fs::path& target, const std::string& bytes) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    fs::path name = ".";
    name += target.filename();
    name += ".tmp-" + random_name_part();
    const fs::path temp = folder / name;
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

#else

namespace {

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

#endif

}  // namespace ombrivo
