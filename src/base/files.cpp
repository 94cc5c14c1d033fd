#include "base/files.h"

#include <cerrno>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <system_error>

namespace ombrivo {

namespace fs = std::filesystem;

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

std::string random_name_part() {
    static std::mutex mutex;
    static std::mt19937_64 engine{std::random_device{}()};
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::lock_guard<std::mutex> lock(mutex);
    std::string s(8, 'x');
    for (char& c : s) c = alphabet[engine() % (sizeof alphabet - 1)];
    return s;
}

}  // namespace ombrivo
