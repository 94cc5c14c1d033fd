#pragma once
// What the ground is at a point of a DEM: its position in WGS 84, its height
// (nearest cell or bilinear between cell centres), whether the cell was
// filled rather than measured, and its slope; and distances on the ground
// between points of the grid.
//
// Points are in the DEM's cell coordinates: x to the right, y down, 0 at the
// top-left corner of the top-left cell (cell (c, r) spans c..c+1, r..r+1;
// its centre is c+0.5, r+0.5), as SquareOnGrid places them.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/coordinate_text.h"
#include "raster/terrain_files.h"

class OGRCoordinateTransformation;

namespace ombrivo {

struct GroundSample {
    enum class Kind { outside, no_data, data };
    Kind kind = Kind::outside;
    double height_m = 0.0;   // meaningful for data only
    bool filled = false;     // the cell (any cell of a bilinear sample) was interpolated by the fill
    // Degrees from horizontal (Horn's 3x3 estimate on ground metres); absent
    // at the edge or next to a cell without data, and for bilinear samples.
    std::optional<double> slope_deg;
};

class GroundProbe {
public:
    // The DEM as read by read_terrain_dem, and its filled-cells mask (one
    // byte per cell, non-zero = filled; empty when there is none or its size
    // differs from the DEM's).
    GroundProbe(TerrainDem dem, std::vector<std::uint8_t> filled);
    ~GroundProbe();
    GroundProbe(GroundProbe&&) noexcept;
    GroundProbe& operator=(GroundProbe&&) noexcept;

    int width() const { return dem_.grid.width; }
    int height() const { return dem_.grid.height; }
    // True when the DEM is georeferenced in a system that reaches WGS 84.
    bool georeferenced() const { return to_wgs84_ != nullptr; }

    // The map coordinates (the DEM's system) of a point.
    std::array<double, 2> to_map(double x, double y) const;
    // WGS 84 degrees of a point; none without georeferencing.
    std::optional<LatLon> to_lat_lon(double x, double y) const;
    // The point of WGS 84 degrees; none without georeferencing.
    std::optional<std::array<double, 2>> from_lat_lon(LatLon at) const;

    // The cell holding the point, as the readout under the pointer shows it.
    GroundSample nearest(double x, double y) const;
    // Bilinear between the four cell centres around the point (a point
    // within half a cell of the edge takes the edge cells' value along that
    // axis); no data when any of the four has none; outside beyond the grid.
    GroundSample bilinear(double x, double y) const;

    // Ground metres between two points: the map distance times the ground
    // metres per map unit at their mid-point (cos(latitude) for Web
    // Mercator, 1 for a metric system).
    double ground_distance(double x0, double y0, double x1, double y1) const;
    // Ground metres per cell at row `y` (the larger side of a cell).
    double ground_cell_size(double y) const;
    // Which way true north lies at a point: radians clockwise from the
    // grid's up (0 for Web Mercator and any grid aligned to the meridians);
    // 0 without georeferencing.
    double north_angle(double x, double y) const;

private:
    bool inside(double x, double y) const;
    float value(int col, int row) const { return dem_.grid.at(col, row); }
    bool filled(int col, int row) const;
    std::optional<double> slope(int col, int row) const;
    double scale_at(double y) const;

    TerrainDem dem_;
    std::vector<std::uint8_t> filled_;
    std::unique_ptr<OGRCoordinateTransformation> to_wgs84_;
    std::unique_ptr<OGRCoordinateTransformation> from_wgs84_;
};

}  // namespace ombrivo
