#include "gdal_writer.h"

#include <algorithm>
#include <cmath>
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

Grid layout(const PointCloud& cloud, double resolution) {
    double minx = cloud.points.front().x, maxx = minx;
    double miny = cloud.points.front().y, maxy = miny;
    for (const Point& p : cloud.points) {
        minx = std::min(minx, p.x);
        maxx = std::max(maxx, p.x);
        miny = std::min(miny, p.y);
        maxy = std::max(maxy, p.y);
    }
    Grid g;
    g.minx = minx;
    g.miny = miny;
    g.resolution = resolution;
    const double width = std::floor((maxx - minx) / resolution) + 1;
    const double height = std::floor((maxy - miny) / resolution) + 1;
    if (width * height > 4e8)
        throw stage_error(STAGE, "A grid of " + std::to_string(width) + " x " +
                                     std::to_string(height) + " cells is too large for this stand-in");
    g.width = static_cast<int>(width);
    g.height = static_cast<int>(height);
    g.cells.assign(size_t(g.width) * g.height, std::nullopt);
    return g;
}

// Shepard's weights summed per cell; a point on a cell centre decides the cell.
void interpolate(Grid& g, const PointCloud& cloud, double radius) {
    const size_t n = g.cells.size();
    std::vector<double> weight(n, 0.0), weighted(n, 0.0);
    std::vector<std::optional<double>> exact(n);
    const double r2 = radius * radius;
    for (const Point& p : cloud.points) {
        const double fx = (p.x - g.minx) / g.resolution - 0.5;
        const double fy = (p.y - g.miny) / g.resolution - 0.5;
        const double reach = radius / g.resolution;
        const int c0 = std::max(0, int(std::ceil(fx - reach)));
        const int c1 = std::min(g.width - 1, int(std::floor(fx + reach)));
        const int k0 = std::max(0, int(std::ceil(fy - reach)));
        const int k1 = std::min(g.height - 1, int(std::floor(fy + reach)));
        for (int k = k0; k <= k1; ++k) {      // k counts rows from the south
            const int row = g.height - 1 - k;
            for (int c = c0; c <= c1; ++c) {
                const double dx = p.x - g.centre_x(c), dy = p.y - g.centre_y(row);
                const double d2 = dx * dx + dy * dy;
                if (d2 > r2) continue;
                const size_t i = size_t(row) * g.width + c;
                if (d2 == 0.0) {
                    if (!exact[i]) exact[i] = p.z;
                    continue;
                }
                weight[i] += 1.0 / d2;
                weighted[i] += p.z / d2;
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

// The fallback for empty cells: inverse-distance average (in cell units) of
// the cells that the first pass filled, within window_size cells each way.
// Filled columns are indexed per row so that a sparse grid costs little.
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
                    const double w = 1.0 / double(dr * dr + dc * dc);
                    weight += w;
                    weighted += w * *first[size_t(r) * g.width + *c];
                }
            }
            if (weight > 0) g.at(col, row) = weighted / weight;
        }
    }
}

void write_raster(const GdalWriterOptions& o, const Grid& g, const std::string& srs_wkt) {
    GDALAllRegister();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(o.driver.c_str());
    if (!driver) throw stage_error(STAGE, "Can't find GDAL driver '" + o.driver + "'");
    const GDALDataType type = o.data_type == "float64" ? GDT_Float64 : GDT_Float32;

    CPLStringList options;
    for (const auto& kv : o.creation_options) options.AddString(kv.c_str());
    CPLErrorReset();
    GDALDataset* ds = driver->Create(o.filename.c_str(), g.width, g.height, 1, type, options.List());
    if (!ds)
        throw stage_error(STAGE, "Unable to open GDAL datasource '" + o.filename + "': " +
                                     CPLGetLastErrorMsg());
    double transform[6] = {g.minx, g.resolution, 0, g.miny + g.height * g.resolution, 0,
                           -g.resolution};
    ds->SetGeoTransform(transform);
    if (!srs_wkt.empty()) ds->SetProjection(srs_wkt.c_str());
    GDALRasterBand* band = ds->GetRasterBand(1);
    band->SetNoDataValue(o.nodata);
    std::vector<double> values(g.cells.size());
    std::transform(g.cells.begin(), g.cells.end(), values.begin(),
                   [&](const std::optional<double>& v) { return v.value_or(o.nodata); });
    const CPLErr err = band->RasterIO(GF_Write, 0, 0, g.width, g.height, values.data(), g.width,
                                      g.height, GDT_Float64, 0, 0);
    GDALClose(ds);
    if (err != CE_None)
        throw stage_error(STAGE, "Unable to write raster '" + o.filename + "': " + CPLGetLastErrorMsg());
}

}  // namespace

void write_gdal(const GdalWriterOptions& options, const PointCloud& cloud) {
    if (cloud.points.empty())
        throw stage_error(STAGE, "Unable to write GDAL data with no points for output.");
    Grid grid = layout(cloud, options.resolution);
    const double radius = options.radius > 0 ? options.radius : options.resolution * std::sqrt(2.0);
    interpolate(grid, cloud, radius);
    fill_from_window(grid, options.window_size);
    write_raster(options, grid, cloud.srs_wkt);
}

}  // namespace standin
