#pragma once
// Terrain visualisations computed from a run's DEM in this process: sky-view
// factor, positive and negative openness, the local relief model, and slope
// (the last through `gdaldem slope`). Each style has a fixed file name in
// output/hillshades beside the hillshades, a layer name for exports and a
// fixed display stretch.
//
// Horizons come from a sweep along lines of cells that keeps the upper
// convex hull of the profile ahead of each cell, so their cost does not grow
// with the search radius; see terrain.cpp for the sampling of a direction.
#include <array>
#include <cmath>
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

enum class TerrainStyle { SkyView, OpennessPositive, OpennessNegative, LocalRelief, Slope };

struct TerrainStyleInfo {
    TerrainStyle style;
    std::string_view label;        // as the viewer lists it
    std::string_view layer_name;   // as the export dialogs and the KMZ writer name it (UTF-8)
    std::string_view file_suffix;  // "{stem}{suffix}.tif" in output/hillshades
    double display_min;            // fixed linear stretch: min -> black ...
    double display_max;            // ... max -> white (dark = closed / low)
    bool uses_radius;              // the search radius changes the result
};

// In the order the viewer lists them; the first is the viewer's default.
inline constexpr std::array<TerrainStyleInfo, 5> TERRAIN_STYLES{{
    {TerrainStyle::SkyView, "Sky-view factor", "Sky-view factor", "_svf", 0.65, 1.0, true},
    {TerrainStyle::OpennessPositive, "Openness (positive)", "Openness +", "_openness_pos", 60.0, 95.0, true},
    {TerrainStyle::OpennessNegative, "Openness (negative)", "Openness \u2212", "_openness_neg", 60.0, 95.0, true},
    {TerrainStyle::LocalRelief, "Local relief", "Local relief", "_local_relief", -1.0, 1.0, true},
    {TerrainStyle::Slope, "Slope", "Slope", "_slope", 0.0, 50.0, false},
}};

inline constexpr double DEFAULT_TERRAIN_RADIUS_M = 10.0;

const TerrainStyleInfo& terrain_style_info(TerrainStyle style);
// The entry whose label is exactly `label`, or null.
const TerrainStyleInfo* find_terrain_style(std::string_view label);

// ---- options (one struct per algorithm family, with defaults) ----

// How the horizons of a direction are found. Both give the same bits; the
// automatic choice takes the faster one for each direction (see
// horizon_scan_reach_limit).
enum class HorizonMethod {
    Automatic,
    Sweep,      // the hull sweep, for every direction
    Scan,       // the direct scan, for every direction (AVX2 when the processor has it)
    ScanPlain,  // the direct scan without AVX2, as on a processor without it
};

struct HorizonOptions {
    double radius_m = DEFAULT_TERRAIN_RADIUS_M;  // search radius in metres
    int svf_directions = 16;                     // evenly spaced, the first due north
    int openness_directions = 8;
    int threads = 0;  // 0: std::thread::hardware_concurrency()
    // Cells per side of one unit of work (plus a halo of the radius); 0: about
    // 512, or 8 halos up to 1024 when that is more, so that a long radius
    // does not make the halos most of the work, evened out over the DEM.
    int tile = 0;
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

HorizonProducts compute_horizon_products(const TerrainGrid& dem, const HorizonRequest& want,
                                         const HorizonOptions& options = {}, const TerrainRunHooks& hooks = {});

std::vector<float> compute_local_relief(const TerrainGrid& dem, const LocalReliefOptions& options = {},
                                        const TerrainRunHooks& hooks = {});

// ---- sampling of one search direction ----
//
// A direction is walked along digital lines: the axis the direction moves
// along faster is the major axis; a line holds exactly one cell per major
// index, at minor = line + round(mu * major) (global indices, rounding half
// up). The cells ahead of a cell are the next cells of its line in the
// direction of view, and the distance to them is measured along the
// direction: along(q) - along(p), with along(col, row) = col * along_col +
// row * along_row in metres. The search keeps the cells with
// 0 < distance <= radius. Both the sweep and any reference must use these
// positions and distances.
struct HorizonDirection {
    bool x_major = true;    // lines advance by columns (true) or by rows
    int step = 1;           // +1 or -1 along the major axis towards the view
    double mu = 0.0;        // minor cells per major cell, |mu| <= 1
    double along_col = 0.0; // metres along the direction per column
    double along_row = 0.0; // metres along the direction per row (rows go south)

    int minor_of(int major) const { return static_cast<int>(std::floor(mu * major + 0.5)); }
    double along(int col, int row) const { return col * along_col + row * along_row; }
    // The cell k >= 1 positions ahead of (col, row) on its line.
    void ahead(int col, int row, int k, int& out_col, int& out_row) const {
        if (x_major) {
            out_col = col + k * step;
            out_row = row - minor_of(col) + minor_of(out_col);
        } else {
            out_row = row + k * step;
            out_col = col - minor_of(row) + minor_of(out_row);
        }
    }
};

// Azimuth in degrees clockwise from north.
HorizonDirection horizon_direction(double azimuth_deg, double res_x, double res_y);
// The azimuths of n evenly spaced directions, the first due north.
std::vector<double> direction_azimuths(int n);

// The automatic choice scans a direction when a cell looks at most this many
// major indices ahead in it (the radius over the distance one major index
// advances along the direction), and sweeps it otherwise.
int horizon_scan_reach_limit();
// Major indices a cell looks ahead in direction `d` within `radius_m`: an
// upper bound, the scan checks each distance.
int horizon_scan_reach(const HorizonDirection& d, double radius_m);
// The largest radius (metres, to 0.01 m) at which the automatic choice
// still scans every one of `directions` evenly spaced directions on cells of
// this size.
double horizon_scan_crossover_radius(double res_x, double res_y, int directions);

// The status line while a style renders: "Computing Sky-view factor... 42%".
std::string terrain_progress_text(TerrainStyle style, int done, int total);

}  // namespace ombrivo
