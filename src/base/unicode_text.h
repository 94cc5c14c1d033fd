#pragma once
// Unicode character classes for text from outside (the coverage index), where
// ASCII's white space and letters are not enough: a no-break space is white
// space, and a letter may be of any script.
#include <string>
#include <string_view>

namespace ombrivo {

// Unicode's White_Space property (space, tab, no-break space, em space, ...).
bool is_unicode_white_space(char32_t code_point);
// A letter of any script (general category L).
bool is_unicode_letter(char32_t code_point);

// The UTF-8 text without Unicode white space at either end.
std::string trim_unicode(std::string_view text);

}  // namespace ombrivo
