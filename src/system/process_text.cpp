// Turning what a tool wrote into text: universal line ends and UTF-8 with
// replacement characters, so odd bytes in a tool's message never fail a run.
//
// Tool output can be hundreds of megabytes and is nearly always plain text
// already, so the common case is one quick scan that finds nothing to change
// and hands the bytes back untouched; only from the first byte that needs a
// look (a CR, or one that is not ASCII) does the byte-by-byte work begin.
#include <cstdint>
#include <cstring>
#include <string>

#include "system/process.h"

namespace ombrivo {
namespace {

// Is c a byte the plain-text scan must stop at?
inline bool needs_look(unsigned char c) { return c >= 0x80 || c == '\r'; }

// Length of the leading run of ASCII bytes other than CR in [p, p + n).
size_t plain_run(const char* p, size_t n) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    constexpr size_t STRIDE = 64;
    size_t i = 0;
    // Whole strides first, in a form the compiler turns into vector compares.
    // (The high bit of `flag` collects both kinds of byte: kept in bytes, the
    // compare stays sixteen or more lanes wide.)
    for (; i + STRIDE <= n; i += STRIDE) {
        unsigned char flag = 0;
        for (size_t k = 0; k < STRIDE; ++k) flag |= u[i + k] | (u[i + k] == '\r' ? 0x80 : 0);
        if (flag & 0x80) break;
    }
    while (i < n && !needs_look(u[i])) ++i;
    return i;
}

// Length of the valid UTF-8 sequence at s[i] (s holding n bytes), or 0 with
// `consumed` set to the length of the maximal invalid subpart to replace by
// one U+FFFD.
size_t valid_sequence(const char* s, size_t n, size_t i, size_t& consumed) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        consumed = 1;
        return 0;
    }
    size_t k = 1;
    for (; k <= need; ++k) {
        if (i + k >= n) break;
        const unsigned char t = b(i + k);
        const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (t < l || t > h) break;
    }
    if (k == need + 1) return need + 1;
    consumed = k;
    return 0;
}

}  // namespace

size_t text_prefix_length(const char* data, size_t n) {
    size_t i = 0;
    size_t consumed = 0;
    while (true) {
        i += plain_run(data + i, n - i);
        if (i == n || data[i] == '\r') return i;
        const size_t len = valid_sequence(data, n, i, consumed);
        if (len == 0) return i;
        i += len;
    }
}

std::string decode_tool_output(std::string bytes, size_t known_text) {
    const size_t n = bytes.size();
    const char* const data = bytes.data();
    size_t consumed = 0;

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
        const size_t len = valid_sequence(data, n, i, consumed);
        if (len) {
            out.append(data + i, len);
            i += len;
        } else {
            out.append(REPLACEMENT, 3);
            i += consumed;
        }
    }
    return out;
}

}  // namespace ombrivo
