// Turning what a tool wrote into text: universal line ends and UTF-8 with
// replacement characters, so odd bytes in a tool's message never fail a run.
#include <cstdint>
#include <cstring>
#include <string>

#include "utils/process.h"

namespace ombrivo {
namespace {

// CR LF and lone CR become LF, in place.
void normalise_line_ends(std::string& s) {
    const char* first = static_cast<const char*>(std::memchr(s.data(), '\r', s.size()));
    if (!first) return;
    size_t w = static_cast<size_t>(first - s.data());
    for (size_t r = w; r < s.size(); ++r) {
        const char c = s[r];
        if (c == '\r') {
            s[w++] = '\n';
            if (r + 1 < s.size() && s[r + 1] == '\n') ++r;
        } else {
            s[w++] = c;
        }
    }
    s.resize(w);
}

// Length of the valid UTF-8 sequence at s[i], or 0 with `consumed` set to the
// length of the maximal invalid subpart to replace by one U+FFFD.
size_t valid_sequence(const std::string& s, size_t i, size_t& consumed) {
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
        if (i + k >= s.size()) break;
        const unsigned char t = b(i + k);
        const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (t < l || t > h) break;
    }
    if (k == need + 1) return need + 1;
    consumed = k;
    return 0;
}

}  // namespace

std::string decode_tool_output(std::string bytes) {
    normalise_line_ends(bytes);
    // Fast path: pure ASCII or valid UTF-8 is returned as it is.
    size_t i = 0;
    const size_t n = bytes.size();
    size_t consumed = 0;
    while (i < n) {
        // Eight ASCII bytes at a time.
        if (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const size_t len = valid_sequence(bytes, i, consumed);
        if (len == 0) break;
        i += len;
    }
    if (i >= n) return bytes;

    std::string out;
    out.reserve(n + 16);
    out.append(bytes, 0, i);
    static const char REPLACEMENT[] = "\xEF\xBF\xBD";
    while (i < n) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            out.push_back(bytes[i++]);
            continue;
        }
        const size_t len = valid_sequence(bytes, i, consumed);
        if (len) {
            out.append(bytes, i, len);
            i += len;
        } else {
            out.append(REPLACEMENT, 3);
            i += consumed;
        }
    }
    return out;
}

}  // namespace ombrivo
