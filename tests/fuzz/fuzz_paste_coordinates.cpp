// Paste Coordinates over any clipboard text, through the main window's input
// rules: either a message to show, or two field texts that are numbers.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "base/text.h"
#include "models/main_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ombrivo;
    const auto pasted = read_pasted_coordinates(std::string_view(reinterpret_cast<const char*>(data), size));
    if (const auto* message = std::get_if<InputMessage>(&pasted)) {
        if (message->title.empty() || message->text.empty()) std::abort();
    } else {
        const auto& fields = std::get<PastedCoordinates>(pasted);
        if (!parse_real(fields.lat) || !parse_real(fields.lon)) std::abort();
    }
    return 0;
}
