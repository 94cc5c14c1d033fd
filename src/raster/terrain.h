#pragma once
// Terrain visualisations computed from a run's DEM in this process: sky-view
// factor, positive and negative openness, the local relief model, and slope
// (the last through `gdaldem slope`). Each style has a fixed file name in
// output/hillshades beside the hillshades, a layer name for exports and a
// fixed display stretch.
//
// Horizons: every cell looks along each direction at the same offsets with
// the same interpolation weights, so a plane gives the same value at every
// cell (see terrain_sampling.h for the sampling of a direction and
// terrain_horizons.cpp for the products over the directions).
#include <array>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/callbacks.h"
#include "raster/resampler.h"

namespace ombrivo {

enum class TerrainStyle {
    SkyView,
    OpennessPositive,
    OpennessNegative,
    LocalRelief,
    Slope,
    VatGeneral,
    VatFlat,
};

struct TerrainStyleInfo {
    TerrainStyle style;
    std::string_view label;        // as the viewer lists it
    std::string_view layer_name;   // as the export dialogs and the KMZ writer name it (UTF-8)
    std::string_view file_suffix;  // "{stem}{suffix}.tif" in output/hillshades
    double display_min;            // fixed linear stretch: min -> black ...
    double display_max;            // ... max -> white (dark = closed / low)
    bool uses_radius;              // the search radius changes the result
    bool inverted;                 // shown with the stretch reversed (min -> white); the file keeps the values
    std::string_view guidance;     // one plain line under the view list: what the view shows well
};

// In the order the viewer lists them; the first is the viewer's default.
// The blends (VAT) are 8-bit files: 0 is no data, 1..255 the picture.
inline constexpr std::array<TerrainStyleInfo, 7> TERRAIN_STYLES{{
    {TerrainStyle::SkyView, "Sky-view factor", "Sky-view factor", "_svf", 0.65, 1.0, true, false,
     "How much of the sky each spot sees: ditches, banks and hollow ways stand out on any slope."},
    {TerrainStyle::OpennessPositive, "Openness (positive)", "Openness +", "_openness_pos", 60.0, 95.0, true, false,
     "How open the view above each spot is: ridges and banks bright, cuts dark, with no light direction."},
    {TerrainStyle::OpennessNegative, "Openness (negative)", "Openness \u2212", "_openness_neg", 60.0, 95.0, true,
     true, "How far each spot sees down into the ground, shown inverted: pits, ditches and hollows come out dark."},
    {TerrainStyle::LocalRelief, "Local relief", "Local relief", "_local_relief", -1.0, 1.0, true, false,
     "Height above the ground around it: low mounds, platforms and faint banks on level or sloping land."},
    {TerrainStyle::Slope, "Slope", "Slope", "_slope", 0.0, 50.0, false, false,
     "Steepness: terrace edges, scarps and the sides of banks; flat ground dark."},
    {TerrainStyle::VatGeneral, "VAT (general)", "VAT", "_vat", 0.0, 255.0, true, false,
     "Hillshade, slope, openness and sky view blended: a first overall reading of any terrain."},
    {TerrainStyle::VatFlat, "VAT (flat terrain)", "VAT flat", "_vat_flat", 0.0, 255.0, true, false,
     "The same blend tuned for level ground: subtle earthworks on plains and valley floors."},
}};

inline constexpr double DEFAULT_TERRAIN_RADIUS_M = 10.0;

const TerrainStyleInfo& terrain_style_info(TerrainStyle style);
// The entry whose label is exactly `label`, or null.
const TerrainStyleInfo* find_terrain_style(std::string_view label);

// ---- options (one struct per algorithm family, with defaults) ----

// Which kernel scans the samples: automatically AVX2 when the processor has
// it, else SSE2 (every x86-64 has it), else the plain one; or one of them
// named (all give the same bits; a kernel the build or the processor lacks
// falls back to the plain one).
enum class HorizonMethod {
    Automatic,
    Plain,
    Sse2,
    Avx2,
};

struct HorizonOptions {
    double radius_m = DEFAULT_TERRAIN_RADIUS_M;  // search radius in metres
    int svf_directions = 16;                     // evenly spaced, the first due north
    int openness_directions = 8;
    int threads = 0;  // 0: std::thread::hardware_concurrency()
    int tile = 0;     // cells per side of one unit of work (plus the halo of the radius); 0: 256
    // The memory the tiles being worked on may take together (each holds its
    // cells with the halo, one direction's horizons and its counts); fewer
    // threads work when more would not fit, one at least.
    std::size_t work_budget_bytes = std::size_t{64} << 20;
    HorizonMethod method = HorizonMethod::Automatic;
};

// The local relief box is the odd number of cells nearest to the window
// along each axis (20 m at 0.25 m: 81 cells); half of it less the centre:
int box_half_width(double window_m, double cell_m);

struct LocalReliefOptions {
    double window_m = 2.0 * DEFAULT_TERRAIN_RADIUS_M;  // side of the averaging box
    int threads = 0;
};

// Cancel check and progress for one computation. The cancel check and the
// progress callback are called on the calling thread only, between tiles
// (progress: tiles done, tiles in all). A noticed cancel throws
// RuntimeFailure("Cancelled by user").
struct TerrainRunHooks {
    CancelCheck cancel_check;
    std::function<void(int, int)> progress;
};

// ---- in-memory computation ----

// A DEM in memory: row by row, north first; NaN marks no data. Cell sizes
// in metres (absolute values of the geotransform's pixel sizes).
struct TerrainGrid {
    int width = 0;
    int height = 0;
    double res_x = 1.0;
    double res_y = 1.0;
    std::vector<float> cells;
    float at(int col, int row) const { return cells[static_cast<size_t>(row) * width + col]; }
};

// Results share the grid's layout; NaN where the DEM has no data or no
// direction found a cell to look at.
struct HorizonProducts {
    std::vector<float> sky_view;           // 0..1, empty unless asked for
    std::vector<float> openness_positive;  // degrees
    std::vector<float> openness_negative;  // degrees
};

struct HorizonRequest {
    bool sky_view = false;
    bool openness_positive = false;
    bool openness_negative = false;
};

// How a computation is cut up: the tile side, the halos in cells, the bytes
// one tile holds while it is worked on and the number of tiles worked on at
// once (threads within the work budget).
struct HorizonPlan {
    int tile = 0;
    int halo_x = 0, halo_y = 0;
    std::size_t tile_bytes = 0;
    int workers = 0;
};
HorizonPlan horizon_plan(const TerrainGrid& dem, const HorizonRequest& want, const HorizonOptions& options);

// The azimuths of n evenly spaced directions, the first due north.
std::vector<double> direction_azimuths(int n);

HorizonProducts compute_horizon_products(const TerrainGrid& dem, const HorizonRequest& want,
                                         const HorizonOptions& options = {}, const TerrainRunHooks& hooks = {});

std::vector<float> compute_local_relief(const TerrainGrid& dem, const LocalReliefOptions& options = {},
                                        const TerrainRunHooks& hooks = {});

// ---- the blended view (VAT) ----
//
// Four layers stretched to 0..1 and blended from the bottom up: hillshade
// (sun at 315 degrees, 35 degrees high), slope (inverted: steep is dark),
// positive openness, sky-view factor. The general and the flat-terrain
// recipes differ in the sky-view factor's stretch only.

enum class BlendMode { Normal, Multiply, Overlay, Luminosity };

struct VatLayer {
    double stretch_min, stretch_max;  // value -> (v - min) / (max - min), clipped to 0..1
    bool inverted;                    // 1 - that
    BlendMode mode;
    double opacity;
};

struct VatRecipe {
    VatLayer hillshade, slope, openness_positive, sky_view;
};

inline constexpr double VAT_SUN_AZIMUTH = 315.0;
inline constexpr double VAT_SUN_ALTITUDE = 35.0;

inline constexpr VatRecipe VAT_GENERAL{{0.0, 1.0, false, BlendMode::Normal, 1.0},
                                       {0.0, 50.0, true, BlendMode::Luminosity, 0.5},
                                       {68.0, 93.0, false, BlendMode::Overlay, 0.5},
                                       {0.7, 1.0, false, BlendMode::Multiply, 0.25}};
inline constexpr VatRecipe VAT_FLAT{{0.0, 1.0, false, BlendMode::Normal, 1.0},
                                    {0.0, 50.0, true, BlendMode::Luminosity, 0.5},
                                    {68.0, 93.0, false, BlendMode::Overlay, 0.5},
                                    {0.9, 1.0, false, BlendMode::Multiply, 0.25}};

// The recipe of a VAT style (the general one for any other style).
const VatRecipe& vat_recipe(TerrainStyle style);
bool is_vat_style(TerrainStyle style);

// A value stretched by a layer: NaN stays NaN.
double vat_stretch(double value, const VatLayer& layer);

// One grey pixel `top` (0..1) blended onto `base` (0..1) with a mode and
// opacity: opacity * mode(base, top) + (1 - opacity) * base, where Normal
// gives top, Multiply base * top, Overlay 2 base top below a base of 0.5 and
// 1 - 2 (1 - base)(1 - top) from it, and Luminosity the top's lightness,
// which for grey pictures is the top. No data (NaN) in the base gives no
// data; no data in the top leaves the base as it is.
double blend_pixel(double base, double top, BlendMode mode, double opacity);

// Slope in degrees and hillshade (0..1, the sun at the azimuth, clockwise
// from north, and altitude in degrees) from the 3 x 3 neighbourhood of each
// cell (Horn's weights), in the grid's cell sizes; a missing neighbour takes
// the cell's own height, so edges and cells beside holes have values too.
std::vector<float> compute_slope_degrees(const TerrainGrid& dem, int threads = 0);
std::vector<float> compute_hillshade(const TerrainGrid& dem, double azimuth_deg, double altitude_deg,
                                     int threads = 0);

// The blend as 8-bit grey: 0 where the DEM has no data, else
// 1 + round(254 * blended value). `slope` (degrees), `sky_view` and
// `openness_positive` share the grid's layout; an empty slope is computed
// here (the horizons must be given).
std::vector<std::uint8_t> compute_vat(const TerrainGrid& dem, const VatRecipe& recipe,
                                      const std::vector<float>& sky_view,
                                      const std::vector<float>& openness_positive,
                                      const std::vector<float>& slope, int threads = 0);

// The status line while a style renders: "Computing Sky-view factor... 42%".
std::string terrain_progress_text(TerrainStyle style, int done, int total);

}  // namespace ombrivo
