#include "raster/terrain_legend.h"

#include <limits>

#include "base/text_format.h"

namespace ombrivo {

namespace {

constexpr double NO_BOUND = std::numeric_limits<double>::infinity();

// How each view's values read: the unit after a number, the values it can
// take at all (an end of the stretch there has nothing beyond it), and what
// the two ends look like on the ground.
struct LegendWords {
    TerrainStyle style;
    const char* unit;  // after the number ("°", " m"); the number is then shown without ".0"
    double lowest, highest;
    const char* low_words;
    const char* high_words;
};
constexpr LegendWords WORDS[] = {
    {TerrainStyle::SkyView, "", 0.0, 1.0, "enclosed", "open sky"},
    {TerrainStyle::OpennessPositive, "\u00B0", 0.0, 180.0, "hollows", "ridges"},
    {TerrainStyle::OpennessNegative, "\u00B0", 0.0, 180.0, "ridges", "hollows"},
    {TerrainStyle::LocalRelief, " m", -NO_BOUND, NO_BOUND, "below its surroundings", "above its surroundings"},
    {TerrainStyle::Slope, "\u00B0", 0.0, 90.0, "flat", "steep"},
};

std::string value_text(double value, const LegendWords& words) {
    std::string text = format_number(value);
    const bool whole_with_unit = words.unit[0] && text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0;
    if (whole_with_unit) text.resize(text.size() - 2);
    if (text[0] == '-') text = "\u2212" + text.substr(1);  // a real minus sign
    else if (words.lowest < 0 && value > 0) text = "+" + text;
    return text + words.unit;
}

}  // namespace

TerrainLegend terrain_legend(const TerrainStyleInfo& style) {
    const LegendWords* words = &WORDS[0];
    for (const LegendWords& w : WORDS)
        if (w.style == style.style) words = &w;
    TerrainLegend legend;
    legend.black = "black = " + value_text(style.display_min, *words) +
                   (style.display_min > words->lowest ? " or less" : "") + " (" + words->low_words + ")";
    legend.white = "white = " + value_text(style.display_max, *words) +
                   (style.display_max < words->highest ? " or more" : "") + " (" + words->high_words + ")";
    return legend;
}

}  // namespace ombrivo
