#pragma once
// A message box a window's model asks for: its kind, title and text.
#include <string>

namespace ombrivo {

struct InputMessage {
    enum class Kind { information, warning, error };
    Kind kind = Kind::error;
    std::string title;
    std::string text;
};

}  // namespace ombrivo
