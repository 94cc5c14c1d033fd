#include "raster/terrain_legend.h"

#include <cmath>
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

const LegendWords& words_of(TerrainStyle style) {
    for (const LegendWords& w : WORDS)
        if (w.style == style) return w;
    return WORDS[0];
}

// The point of the compass a sun azimuth (degrees clockwise from north) is nearest.
const char* compass_name(double azimuth) {
    static const char* const NAMES[] = {"north", "north-east", "east", "south-east",
                                        "south", "south-west", "west", "north-west"};
    const double a = std::fmod(std::fmod(azimuth, 360.0) + 360.0, 360.0);
    return NAMES[static_cast<int>(std::lround(a / 45.0)) % 8];
}

// A blend has no one value per grey: what makes it dark or light is each of
// its layers, taken from the recipe.
TerrainLegend vat_legend(TerrainStyle style) {
    const VatRecipe& recipe = vat_recipe(style);
    const std::string sun = compass_name(VAT_SUN_AZIMUTH);
    TerrainLegend legend;
    legend.black = "dark = slopes turned away from the " + sun + " light, steep ground (" +
                   value_text(recipe.slope.stretch_max, words_of(TerrainStyle::Slope)) + " or more), hollows and enclosed spots (sky view " +
                   format_number(recipe.sky_view.stretch_min) + " or less)";
    legend.white = "light = slopes facing the " + sun + " light, level ground, ridges and open sky";
    return legend;
}

}  // namespace

TerrainLegend terrain_legend(const TerrainStyleInfo& style) {
    if (is_vat_style(style.style)) return vat_legend(style.style);
    const LegendWords* words = &words_of(style.style);
    const std::string low = value_text(style.display_min, *words) +
                            (style.display_min > words->lowest ? " or less" : "") + " (" + words->low_words + ")";
    const std::string high = value_text(style.display_max, *words) +
                             (style.display_max < words->highest ? " or more" : "") + " (" + words->high_words + ")";
    // An inverted view draws its low end white and its high end black.
    TerrainLegend legend;
    legend.black = "black = " + (style.inverted ? high : low);
    legend.white = "white = " + (style.inverted ? low : high);
    return legend;
}

}  // namespace ombrivo
