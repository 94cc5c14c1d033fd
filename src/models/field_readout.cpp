// The pointer readout's texts and the scale bar's steps (see field_readout.h).
#include "models/field_readout.h"

#include <cmath>

#include "base/text_format.h"

namespace ombrivo {

namespace {

// d°mm'ss.ss"H with the hemisphere letter.
std::string dms(double value, char positive, char negative) {
    const char hemisphere = value < 0 ? negative : positive;
    // Rounded once, in hundredths of a second, so 59.999" never shows as 60.
    long long hundredths = std::llround(std::fabs(value) * 360000.0);
    const long long degrees = hundredths / 360000;
    hundredths %= 360000;
    const long long minutes = hundredths / 6000;
    hundredths %= 6000;
    std::string mm = std::to_string(minutes);
    if (mm.size() < 2) mm = "0" + mm;
    std::string ss = format_fixed(hundredths / 100.0, 2);
    if (ss.size() < 5) ss = "0" + ss;
    return std::to_string(degrees) + "\u00b0" + mm + "'" + ss + "\"" + hemisphere;
}

}  // namespace

std::string format_position(LatLon at, AngleForm form) {
    if (form == AngleForm::dms) return dms(at.lat, 'N', 'S') + ", " + dms(at.lon, 'E', 'W');
    return format_fixed(at.lat, 6) + ", " + format_fixed(at.lon, 6);
}

std::string pointer_readout_text(const std::optional<LatLon>& at, const GroundSample& ground, AngleForm form) {
    std::string text = at ? format_position(*at, form) : std::string();
    const auto add = [&text](const std::string& part) { text += (text.empty() ? "" : "    ") + part; };
    switch (ground.kind) {
        case GroundSample::Kind::outside:
            add("outside the data");
            break;
        case GroundSample::Kind::no_data:
            add("Height: no data");
            break;
        case GroundSample::Kind::data:
            add("Height: " + format_fixed(ground.height_m, 1) + " m" + (ground.filled ? " (interpolated)" : ""));
            if (ground.slope_deg) add("Slope: " + format_fixed(*ground.slope_deg, 1) + "\u00b0");
            break;
    }
    return text;
}

std::string ground_length_text(double metres) {
    const auto plain = [](double v) {
        // Whole numbers without a fraction, others with as few digits as they need.
        if (v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
        return format_number(v);
    };
    if (metres >= 1000.0) return plain(metres / 1000.0) + " km";
    return plain(metres) + " m";
}

std::optional<ScaleBar> scale_bar_for(double metres_per_pixel, double longest_pixels) {
    if (!(metres_per_pixel > 0) || !std::isfinite(metres_per_pixel) || !(longest_pixels > 0)) return std::nullopt;
    const double most = metres_per_pixel * longest_pixels;
    double power = std::pow(10.0, std::floor(std::log10(most)));
    double best = power;
    for (const double step : {1.0, 2.0, 5.0, 10.0}) {
        // Steps are made from the power's digits so that 0.1 * 2 reads "0.2".
        const double length = step * power;
        if (length <= most * (1 + 1e-12)) best = length;
    }
    // Round away the binary noise of powers below one (0.30000000000000004).
    const double digits = std::pow(10.0, std::max(0.0, -std::floor(std::log10(best))));
    best = std::round(best * digits) / digits;
    return ScaleBar{best, best / metres_per_pixel, ground_length_text(best)};
}

}  // namespace ombrivo
