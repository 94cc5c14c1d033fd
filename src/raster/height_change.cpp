/*
 * Subtracts one DEM from another on the same grid, stores the result as a GeoTIFF, and turns such
 * a file into levels and colours for display. Both the writer and the readers load rasters through
 * read_dem and decide with has_height which cells count. The sizes of the changes then go through
 * change_display_range, so a written file and its later display arrive at their scale by the same
 * rule. Levels and colours are two halves of one mapping: read_height_change_picture turns changes
 * into levels, and height_change_level_colour turns a level back into a change and colours it.
 */
#include "raster/height_change.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "raster/gdal_support.h"
#include "base/failures.h"
#include "base/files.h"
#include "base/text_format.h"

namespace ombrivo {

namespace fs = std::filesystem;

namespace {

// The dataset stays open with the cells because write_height_change later copies the projection
// from it.
struct Dem {
    GDALDatasetUniquePtr ds;
    std::array<double, 6> transform{};
    int width = 0, height = 0;
    std::vector<float> cells;
    std::optional<double> nodata;
};

Dem read_dem(const fs::path& path) {
    GdalErrorCapture trap;
    Dem dem;
    dem.ds = open_raster(path);
    if (!dem.ds || dem.ds->GetRasterCount() < 1) trap.fail("Cannot read the DEM " + path_text(path));
    dem.width = dem.ds->GetRasterXSize();
    dem.height = dem.ds->GetRasterYSize();
    // A raster without a geotransform is refused, change files read for display included.
    if (dem.ds->GetGeoTransform(dem.transform.data()) != CE_None) trap.fail("The DEM " + path_text(path) + " has no grid");
    GDALRasterBand* band = dem.ds->GetRasterBand(1);
    int has = 0;
    const double nodata = band->GetNoDataValue(&has);
    if (has) dem.nodata = nodata;
    // Widened before multiplying, so a large raster does not overflow int.
    dem.cells.resize(static_cast<size_t>(dem.width) * dem.height);
    // GDAL converts the band's own type to Float32 here.
    if (band->RasterIO(GF_Read, 0, 0, dem.width, dem.height, dem.cells.data(), dem.width, dem.height, GDT_Float32, 0,
                       0) != CE_None)
        trap.fail("Cannot read the DEM " + path_text(path));
    return dem;
}

bool has_height(const Dem& dem, size_t i) {
    const float v = dem.cells[i];
    // The no-data value is narrowed to float as the cells were; a double such as -9999.9 would
    // otherwise never equal its stored cell.
    return !std::isnan(v) && !(dem.nodata && v == static_cast<float>(*dem.nodata));
}

bool filled(const std::vector<std::uint8_t>& mask, size_t i) { return !mask.empty() && mask[i] != 0; }

// 1, 2, 5, 10, 20, 50 ... times 0.1 m: the first step not below `value`.
double step_up(double value) {
    double decade = 0.1;
    while (true) {
        for (double m : {1.0, 2.0, 5.0}) {
            // Steps are tried in rising order, so the first hit is the smallest: 0.73 passes over
            // 0.1, 0.2 and 0.5 and returns 1. The tolerance absorbs double rounding in m * decade.
            if (m * decade >= value - 1e-12) return m * decade;
        }
        decade *= 10;
    }
}

}  // namespace

// Taken by value because nth_element reorders the list.
double change_display_range(std::vector<float> magnitudes) {
    if (magnitudes.empty()) return 0.1;
    // With 200 values this is index 196, the 197th smallest. The few largest changes therefore do
    // not stretch the scale.
    const size_t at = std::min(magnitudes.size() - 1, magnitudes.size() * 98 / 100);
    std::nth_element(magnitudes.begin(), magnitudes.begin() + static_cast<std::ptrdiff_t>(at), magnitudes.end());
    return step_up(std::max(0.1, static_cast<double>(magnitudes[at])));
}

namespace {

// The scale's ends and middle (ColorBrewer's RdBu ends, white between).
constexpr ChangeColour LOWER{33, 102, 172, 255};
constexpr ChangeColour NO_CHANGE{255, 255, 255, 255};
constexpr ChangeColour HIGHER{178, 24, 43, 255};

std::uint8_t mix(std::uint8_t from, std::uint8_t to, double t) {
    // The difference is an int and may be negative: from 255 to 33 at t = 0.5 gives 144. t must
    // lie in 0..1 for the result to fit a byte.
    return static_cast<std::uint8_t>(std::lround(from + (to - from) * t));
}

}  // namespace

std::string height_change_file_name(const fs::path& first_dem) {
    return path_text(first_dem.stem()) + HEIGHT_CHANGE_SUFFIX + ".tif";
}

bool is_height_change_file(const fs::path& path) {
    const std::string stem = path_text(path.stem());
    const std::string suffix = HEIGHT_CHANGE_SUFFIX;
    // The strict size test leaves out a stem that is nothing but the suffix.
    return stem.size() > suffix.size() && stem.compare(stem.size() - suffix.size(), suffix.size(), suffix) == 0;
}

ChangeColour height_change_colour(double change, double display_range) {
    if (std::isnan(change) || change == HEIGHT_CHANGE_NODATA) return {0, 0, 0, 0};
    // Keeps the division below from meeting a zero or negative range.
    const double range = display_range > 0 ? display_range : 0.1;
    const double t = std::clamp(std::abs(change) / range, 0.0, 1.0);
    // A change of exactly 0 picks HIGHER, but t = 0 still gives white. A change of -0.25 on a
    // range of 0.5 gives (144, 179, 214).
    const ChangeColour& end = change < 0 ? LOWER : HIGHER;
    return {mix(NO_CHANGE.red, end.red, t), mix(NO_CHANGE.green, end.green, t), mix(NO_CHANGE.blue, end.blue, t), 255};
}

std::string height_change_legend(double display_range) {
    const std::string r = format_number(display_range);
    return "blue = " + r + " m lower, white = no change, red = " + r + " m higher";
}

double change_display_range_of_file(const fs::path& path) {
    const Dem change = read_dem(path);
    std::vector<float> magnitudes;
    for (size_t i = 0; i < change.cells.size(); ++i) {
        if (has_height(change, i)) magnitudes.push_back(std::abs(change.cells[i]));
    }
    return change_display_range(std::move(magnitudes));
}

HeightChangePicture read_height_change_picture(const fs::path& path) {
    const Dem change = read_dem(path);
    std::vector<float> magnitudes;
    for (size_t i = 0; i < change.cells.size(); ++i) {
        if (has_height(change, i)) magnitudes.push_back(std::abs(change.cells[i]));
    }
    HeightChangePicture picture;
    picture.display_range = change_display_range(std::move(magnitudes));
    picture.levels = GreyImage(change.width, change.height);
    GreyImage empty(change.width, change.height);
    bool any_empty = false;
    // The top level, 254, is even, so no change falls exactly on level 127.
    const double top = HEIGHT_CHANGE_LEVELS - 1;
    for (size_t i = 0; i < change.cells.size(); ++i) {
        if (!has_height(change, i)) {
            // The cell's level alone cannot tell it from the greatest lowering; only this mask
            // does.
            empty.pixels[i] = 255;
            any_empty = true;
            continue;
        }
        // On a range of 0.5, a change of -0.25 gives t = 0.25 and level 64, and +0.5 or more gives
        // 254.
        const double t = std::clamp((change.cells[i] / picture.display_range + 1.0) / 2.0, 0.0, 1.0);
        picture.levels.pixels[i] = static_cast<std::uint8_t>(std::lround(t * top));
    }
    if (any_empty) picture.nodata = std::move(empty);
    return picture;
}

ChangeColour height_change_level_colour(int level, double display_range) {
    const double top = HEIGHT_CHANGE_LEVELS - 1;
    const double t = std::clamp(level / top, 0.0, 1.0);
    // Undoes the level formula: 0 becomes -display_range, 127 becomes 0 and 254 becomes
    // +display_range.
    return height_change_colour((2.0 * t - 1.0) * display_range, display_range);
}

HeightChangeSummary write_height_change(const fs::path& first_dem, const fs::path& second_dem,
                                        const std::vector<std::uint8_t>& first_filled,
                                        const std::vector<std::uint8_t>& second_filled, const fs::path& out) {
    const Dem a = read_dem(first_dem);
    const Dem b = read_dem(second_dem);
    // Allows a millionth of a cell for rounding, 0.0000005 on a 0.5 cell. abs(cell) is needed
    // because transform[5] is negative in north-up rasters.
    const auto close = [](double p, double q, double cell) { return std::abs(p - q) <= std::abs(cell) * 1e-6; };
    if (a.width != b.width || a.height != b.height || !close(a.transform[0], b.transform[0], a.transform[1]) ||
        !close(a.transform[3], b.transform[3], a.transform[5]) || !close(a.transform[1], b.transform[1], a.transform[1]) ||
        !close(a.transform[5], b.transform[5], a.transform[5]))
        throw RuntimeFailure("The two DEMs are not on one grid: " + path_text(first_dem) + ", " + path_text(second_dem));

    const size_t n = a.cells.size();
    // A mask of another size is ignored as if none were given, which also keeps filled() within
    // its bounds.
    const auto mask_ok = [n](const std::vector<std::uint8_t>& m) { return m.empty() || m.size() == n; };
    // Starts as no data throughout, so skipped cells need no write.
    std::vector<float> change(n, HEIGHT_CHANGE_NODATA);
    std::vector<float> magnitudes;
    HeightChangeSummary summary;
    summary.width = a.width;
    summary.height = a.height;
    bool first = true;
    for (size_t i = 0; i < n; ++i) {
        if (!has_height(a, i) || !has_height(b, i)) continue;
        if ((mask_ok(first_filled) && filled(first_filled, i)) || (mask_ok(second_filled) && filled(second_filled, i)))
            continue;
        const float d = b.cells[i] - a.cells[i];
        change[i] = d;
        magnitudes.push_back(std::abs(d));
        ++summary.measured_cells;
        // The first change seeds both ends; starting from 0 would report a low of 0 when all
        // changes are positive. With no measured cell both stay 0.
        summary.low = first ? d : std::min<double>(summary.low, d);
        summary.high = first ? d : std::max<double>(summary.high, d);
        first = false;
    }
    summary.display_range = change_display_range(std::move(magnitudes));

    // The data goes to the part path, while the error messages name the final file.
    replace_through_part_file(out, [&](const fs::path& part) {
        GdalErrorCapture trap;
        GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
        char compress[] = "COMPRESS=DEFLATE";
        char* options[] = {compress, nullptr};
        GDALDatasetUniquePtr ds(gtiff->Create(path_text(part).c_str(), a.width, a.height, 1, GDT_Float32, options));
        if (!ds) trap.fail("Cannot write " + path_text(out));
        ds->SetGeoTransform(const_cast<double*>(a.transform.data()));
        ds->SetProjection(a.ds->GetProjectionRef());
        GDALRasterBand* band = ds->GetRasterBand(1);
        band->SetNoDataValue(HEIGHT_CHANGE_NODATA);
        if (band->RasterIO(GF_Write, 0, 0, a.width, a.height, change.data(), a.width, a.height, GDT_Float32, 0, 0) !=
            CE_None)
            trap.fail("Cannot write " + path_text(out));
        // Closing flushes what GDAL still holds, so a full disk may show up only now. Hence the
        // check of the trap after it, and the trap is declared before the dataset.
        ds.reset();
        if (trap.failed()) trap.fail("Cannot write " + path_text(out));
    });
    return summary;
}

}  // namespace ombrivo
