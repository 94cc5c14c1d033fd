// The legend of a terrain view: the ends of its display stretch in words.
#include <gtest/gtest.h>

#include "raster/terrain_legend.h"

namespace ombrivo {
namespace {

TEST(TerrainLegend, EachViewSaysWhatBlackAndWhiteMean) {
    const struct {
        TerrainStyle style;
        const char* black;
        const char* white;
    } cases[] = {
        {TerrainStyle::SkyView, "black = 0.65 or less (enclosed)", "white = 1.0 (open sky)"},
        {TerrainStyle::OpennessPositive, "black = 60\u00B0 or less (hollows)", "white = 95\u00B0 or more (ridges)"},
        // Shown inverted: its high end is black.
        {TerrainStyle::OpennessNegative, "black = 95\u00B0 or more (hollows)", "white = 60\u00B0 or less (ridges)"},
        {TerrainStyle::LocalRelief, "black = \u22121 m or less (below its surroundings)",
         "white = +1 m or more (above its surroundings)"},
        {TerrainStyle::Slope, "black = 0\u00B0 (flat)", "white = 50\u00B0 or more (steep)"},
    };
    for (const auto& c : cases) {
        const TerrainLegend legend = terrain_legend(terrain_style_info(c.style));
        EXPECT_EQ(legend.black, c.black);
        EXPECT_EQ(legend.white, c.white);
    }
    // A blend has no one value per grey: it says what makes it dark or light.
    const struct {
        TerrainStyle style;
        const char* svf;
    } blends[] = {{TerrainStyle::VatGeneral, "0.7"}, {TerrainStyle::VatFlat, "0.9"}};
    for (const auto& b : blends) {
        const TerrainLegend legend = terrain_legend(terrain_style_info(b.style));
        EXPECT_EQ(legend.black, std::string("dark = slopes turned away from the north-west light, steep ground "
                                            "(50\u00B0 or more), hollows and enclosed spots (sky view ") +
                                    b.svf + " or less)");
        EXPECT_EQ(legend.white, "light = slopes facing the north-west light, level ground, ridges and open sky");
    }
    // The numbers are the display table's own: a changed stretch changes the legend.
    TerrainStyleInfo wider = terrain_style_info(TerrainStyle::Slope);
    wider.display_max = 70.0;
    EXPECT_EQ(terrain_legend(wider).white, "white = 70\u00B0 or more (steep)");
}

}  // namespace
}  // namespace ombrivo
