/*
 * Classifies code points with ICU's property tables, and trims UTF-8 text in one forward pass that
 * notes where content starts and last ends.
 */
#include "base/unicode_text.h"

#include <unicode/uchar.h>

#include "base/text.h"

namespace ombrivo {

bool is_unicode_white_space(char32_t code_point) { return u_isUWhiteSpace(static_cast<UChar32>(code_point)); }

bool is_unicode_letter(char32_t code_point) { return u_isalpha(static_cast<UChar32>(code_point)); }

std::string trim_unicode(std::string_view text) {
    size_t start = 0, end = 0;
    bool inside = false;
    for (size_t i = 0; i < text.size();) {
        const Utf8Char ch = decode_utf8(text, i);
        // An invalid sequence counts as content, so trimming stops at it and keeps its bytes.
        if (!ch.valid || !is_unicode_white_space(ch.code_point)) {
            if (!inside) start = i;
            inside = true;
            end = i + ch.length;
        }
        i += ch.length;
    }
    return inside ? std::string(text.substr(start, end - start)) : std::string();
}

}  // namespace ombrivo
