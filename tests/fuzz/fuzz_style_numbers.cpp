// The numbers of the viewer's custom style (Z-factor, altitude, azimuth,
// radius) as typed: a text is a finite number or a reason, never anything else.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "models/style_choice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto parsed = ombrivo::parse_decimal("Z-factor", text);
    if (const double* value = std::get_if<double>(&parsed)) {
        if (!std::isfinite(*value)) std::abort();
    } else if (std::get<std::string>(parsed).rfind("Z-factor: ", 0) != 0) {
        std::abort();
    }
    return 0;
}
