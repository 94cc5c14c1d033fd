#include "gdal_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal_priv.h>

namespace standin {
namespace {

const char* const STAGE = "writers.gdal";

struct Grid {
    double minx = 0, miny = 0, resolution = 1;
    int width = 0, height = 0;
    // Rows run north to south as in the raster; row 0 is the top.
    std::vector<std::optional<double>> cells;

    std::optional<double>& at(int col, int row) { return cells[size_t(row) * width + col]; }
    double centre_x(int col) const { return minx + (col + 0.5) * resolution; }
    double centre_y(int row) const { return miny + (height - row - 0.5) * resolution; }
};

// `pdal pipeline` streams a pipeline whose stages all stream, as the DEM
// pipeline does, and writers.gdal then grows its grid point by point: the
// first point makes a grid of one cell whose corner it is, and each later
// point widens the grid by whole cells just enough to hold the point's own
// cell. A point reaches only the cells the grid has when it comes, so cells
// that the grid gains later miss the points that came before. The result
// depends on the order of the points and is what users get; this grid
// follows the same steps.
struct GrowingExtent {
    double x_origin = 0, y_origin = 0, edge = 1;
    int width = 1, height = 1;
    long long x_shift = 0, y_shift = 0;  // cells added so far to the west and to the south
    bool fixed = false;                  // a grid given by the options never grows

    // PDAL's Raster::expandToInclude.
    void include(double x, double y) {
        if (fixed) return;
        const int xi = static_cast<int>(std::floor((x - x_origin) / edge));
        const int yi = static_cast<int>(std::floor((y - y_origin) / edge));
        if (xi >= 0 && yi >= 0 && xi < width && yi < height) return;
        int w = std::max(width, xi + 1), h = std::max(height, yi + 1);
        const int xs = std::max(-xi, 0), ys = std::max(-yi, 0);
        w += xs;
        h += ys;
        x_origin -= xs * edge;
        y_origin -= ys * edge;
        x_shift += xs;
        y_shift += ys;
        width = w;
        height = h;
    }
};

GrowingExtent start_extent(const Point& first, double resolution) {
    GrowingExtent e;
    e.x_origin = first.x;
    e.y_origin = first.y;
    e.edge = resolution;
    return e;
}

// The grid the options give (origin_x, origin_y: its south-west corner).
Grid fixed_layout(const GdalWriterOptions& o) {
    if (!(o.width > 0 && o.height > 0) || double(o.width) * double(o.height) > 4e8)
        throw stage_error(STAGE, "Grid width or height out of range.");
    Grid g;
    g.minx = o.origin_x;
    g.miny = o.origin_y;
    g.resolution = o.resolution;
    g.width = o.width;
    g.height = o.height;
    g.cells.assign(size_t(g.width) * g.height, std::nullopt);
    return g;
}

// The grid as it stands after the last point.
Grid layout(const PointCloud& cloud, double resolution) {
    GrowingExtent e = start_extent(cloud.points.front(), resolution);
    for (const Point& p : cloud.points) e.include(p.x, p.y);
    if (double(e.width) * double(e.height) > 4e8)
        throw stage_error(STAGE, "A grid of " + std::to_string(e.width) + " x " + std::to_string(e.height) +
                                     " cells is too large for this stand-in");
    Grid g;
    g.minx = e.x_origin;
    g.miny = e.y_origin;
    g.resolution = resolution;
    g.width = e.width;
    g.height = e.height;
    g.cells.assign(size_t(g.width) * g.height, std::nullopt);
    return g;
}

// Inverse-distance weights (distance to the power 1, PDAL's default power)
// summed per cell over the points closer than `radius` to the cell's centre,
// each point reaching the cells of the grid as it stood when the point came
// (see GrowingExtent); a point on a cell centre decides the cell.
// With `counts`, the number of points that reached each cell is kept too;
// in bin mode a point reaches the cell it lies in and no other. On a fixed
// grid every point reaches the cells of the whole grid within the radius,
// also a point outside it; the point's own cell only when it is inside.
void interpolate(Grid& g, const PointCloud& cloud, double radius, bool binmode = false,
                 std::vector<double>* counts = nullptr, bool fixed = false) {
    const size_t n = g.cells.size();
    if (counts) counts->assign(n, 0.0);
    std::vector<double> weight(n, 0.0), weighted(n, 0.0);
    std::vector<std::optional<double>> exact(n);
    GrowingExtent e = start_extent(cloud.points.front(), g.resolution);
    if (fixed) e = GrowingExtent{g.minx, g.miny, g.resolution, g.width, g.height, 0, 0, true};
    const double edge = g.resolution;
    const double reach = radius / edge;
    const long long x_total = llround((e.x_origin - g.minx) / edge);  // shifts still to come
    const long long y_total = llround((e.y_origin - g.miny) / edge);
    for (const Point& p : cloud.points) {
        e.include(p.x, p.y);
        // Cell (i, j) of the grid as it stands (j from the south) is cell
        // (i + dx, j + dy) of the final one.
        const long long dx = x_total - e.x_shift, dy = y_total - e.y_shift;
        if (binmode) {
            // PDAL's Raster::xCell and yCell: the cell the point lies in.
            const int i = int(std::floor((p.x - e.x_origin) / edge));
            const int j = int(std::floor((p.y - e.y_origin) / edge));
            if (i < 0 || j < 0 || i >= e.width || j >= e.height) continue;
            const size_t k = size_t(g.height - 1 - int(j + dy)) * g.width + size_t(i + dx);
            if (counts) (*counts)[k] += 1;
            continue;
        }
        const double fx = (p.x - e.x_origin) / edge - 0.5;
        const double fy = (p.y - e.y_origin) / edge - 0.5;
        const int i0 = std::max(0, int(std::floor(fx - reach)));
        const int i1 = std::min(e.width - 1, int(std::ceil(fx + reach)));
        const int j0 = std::max(0, int(std::floor(fy - reach)));
        const int j1 = std::min(e.height - 1, int(std::ceil(fy + reach)));
        for (int j = j0; j <= j1; ++j) {
            const double cy = e.y_origin + (j + 0.5) * edge;
            const int row = g.height - 1 - int(j + dy);
            for (int i = i0; i <= i1; ++i) {
                const double cx = e.x_origin + (i + 0.5) * edge;
                const double d = std::sqrt(std::pow(cx - p.x, 2) + std::pow(cy - p.y, 2));
                if (!(d < radius)) continue;
                const size_t k = size_t(row) * g.width + size_t(i + dx);
                if (counts) (*counts)[k] += 1;
                if (d == 0.0) {
                    if (!exact[k]) exact[k] = p.z;
                    continue;
                }
                weight[k] += 1.0 / d;
                weighted[k] += p.z / d;
            }
        }
    }
    for (size_t i = 0; i < n; ++i) {
        if (exact[i])
            g.cells[i] = exact[i];
        else if (weight[i] > 0)
            g.cells[i] = weighted[i] / weight[i];
    }
}

// The fallback for empty cells: the average of the cells that the first pass
// filled within window_size cells each way, each weighted by 1 / its
// distance counted in cells along the longer axis (a cell two columns and
// one row away is 2 away), as PDAL fills. Filled columns are indexed per row
// so that a sparse grid costs little.
void fill_from_window(Grid& g, int window) {
    if (window <= 0) return;
    const std::vector<std::optional<double>> first = g.cells;
    std::vector<std::vector<int>> filled(g.height);
    for (int row = 0; row < g.height; ++row)
        for (int col = 0; col < g.width; ++col)
            if (first[size_t(row) * g.width + col]) filled[row].push_back(col);
    for (int row = 0; row < g.height; ++row) {
        for (int col = 0; col < g.width; ++col) {
            if (first[size_t(row) * g.width + col]) continue;
            double weight = 0, weighted = 0;
            for (int r = std::max(0, row - window); r <= std::min(g.height - 1, row + window); ++r) {
                const auto& cols = filled[r];
                const int dr = r - row;
                for (auto c = std::lower_bound(cols.begin(), cols.end(), col - window);
                     c != cols.end() && *c <= col + window; ++c) {
                    const int dc = *c - col;
                    const double w = 1.0 / double(std::max(std::abs(dr), std::abs(dc)));
                    weight += w;
                    weighted += w * *first[size_t(r) * g.width + *c];
                }
            }
            if (weight > 0) g.at(col, row) = weighted / weight;
        }
    }
}

// One band per grid, named as PDAL names them.
void write_raster(const GdalWriterOptions& o, const std::vector<std::pair<std::string, const Grid*>>& bands,
                  const std::string& srs_wkt) {
    GDALAllRegister();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(o.driver.c_str());
    if (!driver) throw stage_error(STAGE, "Can't find GDAL driver '" + o.driver + "'");
    const GDALDataType type = o.data_type == "float64" ? GDT_Float64 : GDT_Float32;
    const Grid& g = *bands.front().second;

    CPLStringList options;
    for (const auto& kv : o.creation_options) options.AddString(kv.c_str());
    CPLErrorReset();
    GDALDataset* ds =
        driver->Create(o.filename.c_str(), g.width, g.height, static_cast<int>(bands.size()), type, options.List());
    if (!ds)
        throw stage_error(STAGE, "Unable to open GDAL datasource '" + o.filename + "': " +
                                     CPLGetLastErrorMsg());
    double transform[6] = {g.minx, g.resolution, 0, g.miny + g.height * g.resolution, 0,
                           -g.resolution};
    ds->SetGeoTransform(transform);
    if (!srs_wkt.empty()) ds->SetProjection(srs_wkt.c_str());
    CPLErr err = CE_None;
    for (size_t b = 0; b < bands.size() && err == CE_None; ++b) {
        GDALRasterBand* band = ds->GetRasterBand(static_cast<int>(b) + 1);
        band->SetNoDataValue(o.nodata);
        band->SetDescription(bands[b].first.c_str());
        const Grid& grid = *bands[b].second;
        std::vector<double> values(grid.cells.size());
        std::transform(grid.cells.begin(), grid.cells.end(), values.begin(),
                       [&](const std::optional<double>& v) { return v.value_or(o.nodata); });
        err = band->RasterIO(GF_Write, 0, 0, g.width, g.height, values.data(), g.width, g.height, GDT_Float64, 0, 0);
    }
    GDALClose(ds);
    if (err != CE_None)
        throw stage_error(STAGE, "Unable to write raster '" + o.filename + "': " + CPLGetLastErrorMsg());
}

}  // namespace

void write_gdal(const GdalWriterOptions& options, const PointCloud& cloud) {
    if (cloud.points.empty())
        throw stage_error(STAGE, "Unable to write GDAL data with no points for output.");
    const auto& types = options.output_types;
    const bool idw = std::find(types.begin(), types.end(), "idw") != types.end();
    const bool count = std::find(types.begin(), types.end(), "count") != types.end();
    if (idw && options.binmode)
        throw stage_error(STAGE, "this stand-in grids idw without bin mode only");
    Grid heights = options.fixed_grid ? fixed_layout(options) : layout(cloud, options.resolution);
    Grid counted = heights;
    const double radius = options.radius > 0 ? options.radius : options.resolution * std::sqrt(2.0);
    std::vector<double> counts;
    interpolate(heights, cloud, radius, options.binmode, &counts, options.fixed_grid);
    for (size_t i = 0; i < counts.size(); ++i) counted.cells[i] = counts[i];
    std::vector<std::pair<std::string, const Grid*>> bands;
    if (idw) {
        fill_from_window(heights, options.window_size);
        bands.emplace_back("idw", &heights);
    }
    if (count) bands.emplace_back("count", &counted);
    write_raster(options, bands, cloud.srs_wkt);
}

}  // namespace standin
