// The ground under a point of a DEM (see ground_probe.h).
#include "raster/ground_probe.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <ogr_spatialref.h>

#include "raster/gdal_support.h"

namespace ombrivo {

namespace {

constexpr double PI = 3.14159265358979323846;

struct TransformDeleter {
    void operator()(OGRCoordinateTransformation* ct) const { OGRCoordinateTransformation::DestroyCT(ct); }
};

// Null when GDAL finds no way between the two systems; the constructor tests for that.
std::unique_ptr<OGRCoordinateTransformation> make_transform(const OGRSpatialReference& from,
                                                            const OGRSpatialReference& to) {
    return std::unique_ptr<OGRCoordinateTransformation>(OGRCreateCoordinateTransformation(&from, &to));
}

}  // namespace

// Every early return leaves both transforms null. The probe then still gives heights, but
// to_lat_lon and from_lat_lon return none and north_angle 0.
GroundProbe::GroundProbe(TerrainDem dem, std::vector<std::uint8_t> filled)
    : dem_(std::move(dem)), filled_(std::move(filled)) {
    // filled() indexes the mask by the DEM's cells, so one of another size is dropped and no cell
    // counts as filled.
    if (filled_.size() != dem_.grid.cells.size()) filled_.clear();
    if (!dem_.has_transform || dem_.projection.empty()) return;
    register_gdal_drivers();
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    OGRSpatialReference source;
    OGRSpatialReference wgs84;
    if (source.importFromWkt(dem_.projection.c_str()) != OGRERR_NONE || wgs84.importFromEPSG(4326) != OGRERR_NONE)
        return;
    // x = longitude, y = latitude, whatever the system's own axis order.
    source.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    // Without this, EPSG:4326 would put latitude first and to_lat_lon would return the two
    // swapped. Both mappings are set before the transforms are built from them.
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    to_wgs84_ = make_transform(source, wgs84);
    from_wgs84_ = make_transform(wgs84, source);
    // Both or neither: georeferenced() looks at to_wgs84_ alone.
    if (!to_wgs84_ || !from_wgs84_) to_wgs84_.reset(), from_wgs84_.reset();
}

// Defaulted here because the header only forward-declares OGRCoordinateTransformation, and
// unique_ptr needs the complete type to delete it.
GroundProbe::~GroundProbe() = default;
GroundProbe::GroundProbe(GroundProbe&&) noexcept = default;
GroundProbe& GroundProbe::operator=(GroundProbe&&) noexcept = default;

// GDAL's affine geotransform. With t = {500000, 0.5, 0, 4100000, 0, -0.5}, the point (10, 20) maps
// to (500005, 4099990).
std::array<double, 2> GroundProbe::to_map(double x, double y) const {
    const auto& t = dem_.transform;
    return {t[0] + x * t[1] + y * t[2], t[3] + x * t[4] + y * t[5]};
}

std::optional<LatLon> GroundProbe::to_lat_lon(double x, double y) const {
    if (!to_wgs84_) return std::nullopt;
    auto [mx, my] = to_map(x, y);
    // Transform overwrites mx and my in place: longitude and latitude afterwards.
    if (!to_wgs84_->Transform(1, &mx, &my)) return std::nullopt;
    return LatLon{my, mx};
}

std::optional<std::array<double, 2>> GroundProbe::from_lat_lon(LatLon at) const {
    if (!from_wgs84_) return std::nullopt;
    double mx = at.lon, my = at.lat;
    if (!from_wgs84_->Transform(1, &mx, &my)) return std::nullopt;
    // The inverse of the geotransform (rotation terms included).
    const auto& t = dem_.transform;
    const double det = t[1] * t[5] - t[2] * t[4];
    // A zero determinant means the geotransform squashes the grid to a line or point and has no
    // inverse.
    if (det == 0) return std::nullopt;
    const double dx = mx - t[0], dy = my - t[3];
    // With the transform of the example at to_map, (500005, 4099990) gives dx = 5, dy = -10 and
    // det = -0.25, hence (10, 20) again.
    return std::array<double, 2>{(t[5] * dx - t[2] * dy) / det, (-t[4] * dx + t[1] * dy) / det};
}

// The right and bottom edges are excluded, so a truncated coordinate is a valid cell index. NaN
// fails the comparisons and counts as outside.
bool GroundProbe::inside(double x, double y) const {
    return x >= 0 && y >= 0 && x < dem_.grid.width && y < dem_.grid.height;
}

bool GroundProbe::filled(int col, int row) const {
    return !filled_.empty() && filled_[static_cast<std::size_t>(row) * dem_.grid.width + col] != 0;
}

double GroundProbe::scale_at(double y) const {
    // The grid's cell sizes are ground metres at the DEM's centre; other rows
    // of a Web Mercator grid have their own ground scale.
    if (dem_.ground_scale == 1.0) return 1.0;
    return ground_metres_per_unit(dem_.projection, to_map(0, y)[1]);
}

double GroundProbe::ground_cell_size(double y) const {
    const auto& t = dem_.transform;
    // Lengths of one column step and one row step in map units, which holds for rotated grids too.
    const double unit = std::max(std::hypot(t[1], t[4]), std::hypot(t[2], t[5]));
    return unit * scale_at(y);
}

std::optional<double> GroundProbe::slope(int col, int row) const {
    const TerrainGrid& g = dem_.grid;
    // The 3x3 window must lie wholly inside the grid.
    if (col < 1 || row < 1 || col + 1 >= g.width || row + 1 >= g.height) return std::nullopt;
    float z[3][3];
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            z[dy + 1][dx + 1] = value(col + dx, row + dy);
            if (std::isnan(z[dy + 1][dx + 1])) return std::nullopt;
        }
    // Horn's weights, the cell sizes in ground metres at this row.
    const double row_scale = dem_.ground_scale == 0.0 ? 1.0 : scale_at(row + 0.5) / dem_.ground_scale;
    const double rx = g.res_x * row_scale;
    const double ry = g.res_y * row_scale;
    // Each side's weights add up to 4 and the sides lie two cells apart, hence 8. On 1 m cells
    // rising 1 m per column, (8 - 0) / 8 = 1, a slope of 45 degrees.
    const double dzdx = ((z[0][2] + 2 * z[1][2] + z[2][2]) - (z[0][0] + 2 * z[1][0] + z[2][0])) / (8 * rx);
    const double dzdy = ((z[2][0] + 2 * z[2][1] + z[2][2]) - (z[0][0] + 2 * z[0][1] + z[0][2])) / (8 * ry);
    return std::atan(std::hypot(dzdx, dzdy)) * 180.0 / PI;
}

GroundSample GroundProbe::nearest(double x, double y) const {
    GroundSample s;
    if (!inside(x, y)) return s;
    // Truncation equals floor here, since inside() has ruled out negative values.
    const int col = static_cast<int>(x);
    const int row = static_cast<int>(y);
    const float v = value(col, row);
    s.filled = filled(col, row);
    if (std::isnan(v)) {
        s.kind = GroundSample::Kind::no_data;
        return s;
    }
    s.kind = GroundSample::Kind::data;
    s.height_m = v;
    s.slope_deg = slope(col, row);
    return s;
}

GroundSample GroundProbe::bilinear(double x, double y) const {
    GroundSample s;
    if (!inside(x, y)) return s;
    const TerrainGrid& g = dem_.grid;
    // Between cell centres; the outer half cell takes the edge value.
    const double fx = std::clamp(x - 0.5, 0.0, g.width - 1.0);
    const double fy = std::clamp(y - 0.5, 0.0, g.height - 1.0);
    const int c0 = static_cast<int>(fx), r0 = static_cast<int>(fy);
    // At the last column or row the second neighbour is the cell itself, with weight 0.
    const int c1 = std::min(c0 + 1, g.width - 1), r1 = std::min(r0 + 1, g.height - 1);
    const double ax = fx - c0, ay = fy - r0;
    const double v00 = value(c0, r0), v10 = value(c1, r0), v01 = value(c0, r1), v11 = value(c1, r1);
    // A neighbour that takes no part (weight 0) does not spoil the sample.
    const auto used = [](double w) { return w > 0.0; };
    // For x = 2.75, y = 3.5: fx = 2.25, fy = 3, so ax = 0.25 and ay = 0. Cell (2, 3) weighs 0.75,
    // cell (3, 3) 0.25 and the other two nothing.
    const double w00 = (1 - ax) * (1 - ay), w10 = ax * (1 - ay), w01 = (1 - ax) * ay, w11 = ax * ay;
    s.kind = GroundSample::Kind::data;
    double h = 0.0;
    const std::array<std::array<double, 4>, 4> parts{{{w00, v00, double(c0), double(r0)},
                                                      {w10, v10, double(c1), double(r0)},
                                                      {w01, v01, double(c0), double(r1)},
                                                      {w11, v11, double(c1), double(r1)}}};
    for (const auto& [w, v, c, r] : parts) {
        if (!used(w)) continue;
        // The loop goes on after a NaN so that `filled` still covers the remaining neighbours.
        if (std::isnan(v)) s.kind = GroundSample::Kind::no_data;
        s.filled = s.filled || filled(static_cast<int>(c), static_cast<int>(r));
        h += w * v;
    }
    if (s.kind == GroundSample::Kind::data) s.height_m = h;
    return s;
}

double GroundProbe::north_angle(double x, double y) const {
    const auto at = to_lat_lon(x, y);
    if (!at) return 0.0;
    // A step of about 100 m towards the pole, never across it.
    const double step = at->lat < 89.0 ? 0.001 : -0.001;
    const auto ahead = from_lat_lon({at->lat + step, at->lon});
    if (!ahead) return 0.0;
    double dx = (*ahead)[0] - x, dy = (*ahead)[1] - y;
    // Beyond 89 degrees the step went south, so the vector is turned round to point north.
    if (step < 0) dx = -dx, dy = -dy;
    // y grows downwards, hence -dy: north straight up gives 0, north to the right pi/2.
    return std::atan2(dx, -dy);
}

double GroundProbe::ground_distance(double x0, double y0, double x1, double y1) const {
    const auto a = to_map(x0, y0);
    const auto b = to_map(x1, y1);
    const double mid = (y0 + y1) / 2.0;
    // One scale, taken at the middle row, serves the whole segment.
    return std::hypot(b[0] - a[0], b[1] - a[1]) * scale_at(mid);
}

}  // namespace ombrivo
