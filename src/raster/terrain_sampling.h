#pragma once
// The sampling of one search direction (used by the horizon products in
// terrain_horizons.cpp; not part of the raster interface).
//
// Contract. A direction (azimuth clockwise from north) is followed from the
// centre of each cell along a straight ray in ground metres. Its major axis
// is the one the ray crosses cells along faster; the ray is sampled where it
// has advanced a whole number of cells k = 1, 2, ... along that axis, at the
// distance k * step (step: the metres along the ray per cell of the major
// axis), out to the radius. There the ray lies between two cells of the
// minor axis, and the sample's height is interpolated linearly between them
// (which is the bilinear height at that point, its major fraction being 0;
// a fraction within 1e-9 of a whole number takes the one cell). So every
// cell sees the terrain at the same offsets with the same weights, which is
// exact on a plane: there every sample gives the plane's own slope, and the
// horizon is the same for every cell, whatever the direction, the cell
// sizes or the radius. A sample touching a cell without data, or outside
// the DEM, is left out.
#include <cstddef>
#include <vector>

#include "raster/terrain.h"

namespace ombrivo::terrain_sampling {

struct Sample {
    int dcol, drow;    // the first cell, from the cell looking
    int dcol1, drow1;  // the second (the first again where frac is 0)
    float frac;        // weight of the second
    double dist;       // metres along the ray
};

struct DirectionSamples {
    double azimuth = 0.0;
    double step = 0.0;  // metres along the ray per sample
    std::vector<Sample> samples;
};

DirectionSamples direction_samples(double azimuth_deg, double res_x, double res_y, double radius_m);

// A tile's cells and every cell its samples reach: the core [c0, c0 + cols)
// x [r0, r0 + rows) widened by the halos (and its width padded to a multiple
// of 32 for the kernel), NaN outside the DEM.
struct TileRaster {
    std::vector<float> z;
    std::ptrdiff_t stride = 0;
    int halo_x = 0, halo_y = 0;
    int core_cols = 0, core_rows = 0;  // the core's own size
    int cols = 0;                      // padded to a multiple of 32
    const float* core() const { return z.data() + halo_y * stride + halo_x; }
};

// Halo in cells that holds every sample within the radius.
int sample_halo(double radius_m, double cell_m);
// Floats a TileRaster of a core of cols x rows takes.
std::size_t tile_raster_floats(int cols, int rows, int halo_x, int halo_y);
void copy_tile(const TerrainGrid& dem, int c0, int r0, int cols, int rows, int halo_x, int halo_y, TileRaster& out);

// The horizon slopes (rise over distance; -inf where nothing was seen) of the
// tile's core cells in one direction: up (of the heights) and down (of the
// heights turned upside down) where asked for, each out[row * tile.cols + col].
void sample_direction(const TileRaster& tile, const DirectionSamples& dir, bool up, bool down, HorizonMethod kernel,
                      float* up_out, float* down_out);

}  // namespace ombrivo::terrain_sampling
