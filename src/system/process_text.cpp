// Turning what a tool wrote into text: universal line ends and UTF-8 with
// replacement characters, so odd bytes in a tool's message never fail a run.
// Text that needs no change (the usual case) is handed back as it is.
#include <string>

#include "base/text.h"
#include "system/process.h"

namespace ombrivo {
namespace {

// Is c a byte the plain-text scan must stop at?
inline bool needs_look(unsigned char c) { return c >= 0x80 || c == '\r'; }

// Length of the leading run of ASCII bytes other than CR in [p, p + n).
size_t plain_run(const char* p, size_t n) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    size_t i = 0;
    while (i < n && !needs_look(u[i])) ++i;
    return i;
}

}  // namespace

size_t text_prefix_length(const char* data, size_t n) {
    size_t i = 0;
    while (true) {
        i += plain_run(data + i, n - i);
        if (i == n || data[i] == '\r') return i;
        const Utf8Char ch = decode_utf8(std::string_view(data, n), i);
        if (!ch.valid) return i;
        i += ch.length;
    }
}

std::string decode_tool_output(std::string bytes, size_t known_text) {
    const size_t n = bytes.size();
    const char* const data = bytes.data();

    // Valid UTF-8 without CR is the text as it is.
    size_t i = known_text + text_prefix_length(data + known_text, n - known_text);
    if (i == n) return bytes;

    // From the first CR or invalid byte on, the text is written anew.
    static const char REPLACEMENT[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(n + 16);
    out.append(data, i);
    while (i < n) {
        const size_t run = plain_run(data + i, n - i);
        out.append(data + i, run);
        i += run;
        if (i == n) break;
        if (data[i] == '\r') {
            out.push_back('\n');
            i += (i + 1 < n && data[i + 1] == '\n') ? 2 : 1;
            continue;
        }
        const Utf8Char ch = decode_utf8(std::string_view(data, n), i);
        if (ch.valid) out.append(data + i, ch.length);
        else out.append(REPLACEMENT, 3);
        i += ch.length;
    }
    return out;
}

}  // namespace ombrivo
