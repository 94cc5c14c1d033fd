// DEM generation: resolution from point spacing, PDAL inverse-distance
// gridding, GDAL hole filling.
#include "lidar_core/dem_generator.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include <cpl_error.h>
#include <gdal.h>
#include <gdal_alg.h>

#include "lidar_core/aws_operations.h"  // find_pdal, _log
#include "utils/config.h"
#include "base/failures.h"
#include "utils/subprocess_utils.h"
#include "base/text_format.h"

namespace ombrivo {

namespace fs = std::filesystem;

namespace {

// Reads a whole-number text the way the settings dialog writes it: optional
// surrounding white space, an optional sign, then digits only. Values beyond
// the range of long long saturate, which the clamping afterwards absorbs.
std::optional<long long> parse_integer_text(const std::string& text) {
    size_t i = 0, n = text.size();
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (i < n && is_space(text[i])) ++i;
    while (n > i && is_space(text[n - 1])) --n;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= n) return std::nullopt;
    long long value = 0;
    constexpr long long limit = std::numeric_limits<long long>::max() / 10 - 1;
    for (; i < n; ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        if (value < limit) value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// One numeric `dem_fill` member: integer, real (cut toward zero) or integer
// text, clamped; anything else (missing, null, boolean, other text, list,
// object) gives the default.
int dem_fill_int(const ordered_json& fill, const char* key, int default_v, int min_v, int max_v) {
    if (!fill.is_object()) return default_v;
    auto it = fill.find(key);
    if (it == fill.end()) return default_v;
    const ordered_json& v = *it;
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        return _clamp_int(v.get<long long>(), min_v, max_v);
    }
    if (v.is_number_unsigned()) {
        // The parser stores every non-negative integer as unsigned.
        auto u = v.get<unsigned long long>();
        if (u > static_cast<unsigned long long>(max_v)) return max_v;
        return _clamp_int(static_cast<long long>(u), min_v, max_v);
    }
    if (v.is_number_float()) {
        double d = std::trunc(v.get<double>());
        if (std::isnan(d)) return default_v;
        if (d < min_v) return min_v;
        if (d > max_v) return max_v;
        return static_cast<int>(d);
    }
    if (v.is_string()) {
        if (auto parsed = parse_integer_text(v.get<std::string>())) return _clamp_int(*parsed, min_v, max_v);
    }
    return default_v;
}

// The truth value of a settings member, as a person reading the file would
// expect from a scripting language: false, 0, "", null, [] and {} are false.
bool truth_value(const ordered_json& v) {
    switch (v.type()) {
        case ordered_json::value_t::boolean: return v.get<bool>();
        case ordered_json::value_t::number_integer: return v.get<long long>() != 0;
        case ordered_json::value_t::number_unsigned: return v.get<unsigned long long>() != 0;
        case ordered_json::value_t::number_float: return v.get<double>() != 0.0;
        case ordered_json::value_t::string: return !v.get_ref<const std::string&>().empty();
        case ordered_json::value_t::array:
        case ordered_json::value_t::object: return !v.empty();
        default: return false;
    }
}

void write_text_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw fs::filesystem_error("cannot write file", path,
                                   std::error_code(errno ? errno : EIO, std::generic_category()));
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) {
        throw fs::filesystem_error("cannot write file", path,
                                   std::error_code(errno ? errno : EIO, std::generic_category()));
    }
}

}  // namespace

int _clamp_int(long long value, int min_v, int max_v) {
    if (value < min_v) return min_v;
    if (value > max_v) return max_v;
    return static_cast<int>(value);
}

double resolution_for_spacing(double spacing) {
    if (spacing < 0.3) return 0.25;
    if (spacing < 0.75) return 0.5;
    return 1.0;
}

std::optional<double> parse_avg_pt_spacing(const std::string& info_output) {
    std::istringstream lines(info_output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("\"avg_pt_spacing\"") == std::string::npos) continue;
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string kept;
        for (size_t i = colon + 1; i < line.size(); ++i) {
            char c = line[i];
            if ((c >= '0' && c <= '9') || c == '.') kept.push_back(c);
        }
        if (kept.empty()) continue;
        // The whole text must read as one number: "1.2.3" or "." do not.
        // from_chars, unlike strtod, ignores the locale the GUI toolkit sets.
        double value = 0.0;
        const char* end = kept.data() + kept.size();
        auto [ptr, ec] = std::from_chars(kept.data(), end, value);
        if (ec != std::errc() || ptr != end) continue;
        return value;
    }
    return std::nullopt;
}

std::string dem_base_name(const fs::path& lidar_path) {
    std::string base = lidar_path.stem().string();
    const std::string suffix = "_ground";
    if (base.size() >= suffix.size() && base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0) {
        base.erase(base.size() - suffix.size());
    }
    return base;
}

std::string dem_file_name(const fs::path& lidar_path) { return dem_base_name(lidar_path) + ".tif"; }

std::string dem_pipeline_file_name(const fs::path& lidar_path) {
    return dem_base_name(lidar_path) + "_dem_pipeline.json";
}

DemFillSettings read_dem_fill_settings(const ordered_json& config) {
    static const ordered_json absent;
    const ordered_json* fill = &absent;
    if (config.is_object()) {
        auto it = config.find("dem_fill");
        if (it != config.end()) fill = &*it;
    }
    DemFillSettings s;
    s.idw_window_size = dem_fill_int(*fill, "idw_window_size", DEM_IDW_WINDOW_DEFAULT, DEM_IDW_WINDOW_MIN,
                                     DEM_IDW_WINDOW_MAX);
    s.fill_max_search = dem_fill_int(*fill, "fill_max_search", DEM_FILL_MAX_SEARCH_DEFAULT,
                                     DEM_FILL_MAX_SEARCH_MIN, DEM_FILL_MAX_SEARCH_MAX);
    s.fill_smoothing = dem_fill_int(*fill, "fill_smoothing", DEM_FILL_SMOOTHING_DEFAULT, DEM_FILL_SMOOTHING_MIN,
                                    DEM_FILL_SMOOTHING_MAX);
    s.deterministic = false;
    if (fill->is_object()) {
        auto it = fill->find("deterministic");
        if (it != fill->end()) s.deterministic = truth_value(*it);
    }
    return s;
}

ordered_json dem_pipeline_document(const fs::path& lidar_path, const fs::path& dem_path, double resolution,
                                   int window_size) {
    ordered_json reader = ordered_json::object();
    reader["type"] = "readers.las";
    reader["filename"] = lidar_path.string();

    ordered_json range = ordered_json::object();
    range["type"] = "filters.range";
    range["limits"] = "Classification[2:2]";

    ordered_json writer = ordered_json::object();
    writer["type"] = "writers.gdal";
    writer["filename"] = dem_path.string();
    writer["gdaldriver"] = "GTiff";
    writer["resolution"] = static_cast<double>(resolution);
    writer["output_type"] = "idw";
    writer["window_size"] = window_size;
    writer["data_type"] = "float32";
    writer["nodata"] = DEM_NODATA;
    writer["gdalopts"] = "COMPRESS=LZW,TILED=YES";

    ordered_json doc = ordered_json::object();
    doc["pipeline"] = ordered_json::array({reader, range, writer});
    return doc;
}

ResolutionChoice auto_resolution_for_file(const fs::path& lidar_path, const LogFunc& log) {
    _log(log, "Analyzing LiDAR point spacing...");

    std::string pdal;
    try {
        pdal = find_pdal(load_config());
    } catch (const std::exception& e) {
        _log(log, std::string("Warning: Could not find PDAL (") + e.what() + "), defaulting to 1.0m resolution");
        return {1.0, 1.0};
    }

    // A pdal that cannot be started throws std::system_error, which is passed on.
    CapturedRun run = run_tool_captured({pdal, "info", "--all", lidar_path.string()}, get_bundled_lib_env());
    if (run.exit_code != 0) {
        _log(log, "Warning: Could not analyze point spacing, defaulting to 1.0m resolution");
        return {1.0, 1.0};
    }

    std::optional<double> spacing = parse_avg_pt_spacing(run.out);
    if (!spacing) {
        _log(log, "Could not determine point spacing, using 1.0m resolution");
        return {1.0, 1.0};
    }

    double resolution = resolution_for_spacing(*spacing);
    _log(log, "Point spacing: " + format_fixed(*spacing, 3) + "m \u2192 DEM resolution: " +
                  format_number(resolution) + "m");
    return {*spacing, resolution};
}

DemResult run_tin_dem(const fs::path& lidar_path, const LogFunc& log, const CancelCheck& cancel_check) {
    fs::path dem_dir = get_output_dir() / "dem";
    fs::create_directories(dem_dir);
    fs::path dem_path = dem_dir / dem_file_name(lidar_path);
    fs::path pipeline_path = dem_dir / dem_pipeline_file_name(lidar_path);

    _log(log, "=== Creating DEM ===");
    _log(log, "Input: " + lidar_path.filename().string());
    _log(log, "Output: " + dem_path.filename().string());

    ResolutionChoice choice = auto_resolution_for_file(lidar_path, log);

    const ordered_json config = load_config();
    std::string pdal;
    try {
        pdal = find_pdal(config);
    } catch (const NotFoundFailure& e) {
        throw RuntimeFailure(e.message());
    }
    _log(log, "Using PDAL: " + fs::path(pdal).filename().string());

    DemFillSettings fill = read_dem_fill_settings(config);
    _log(log, "DEM settings: idw_window=" + std::to_string(fill.idw_window_size) +
                  ", fill_max=" + std::to_string(fill.fill_max_search) +
                  ", fill_smoothing=" + std::to_string(fill.fill_smoothing) +
                  ", deterministic=" + (fill.deterministic ? "True" : "False"));

    ordered_json pipeline =
        dem_pipeline_document(lidar_path, dem_path, choice.dem_resolution, fill.idw_window_size);
    write_text_file(pipeline_path, to_json_text(pipeline, JsonEscape::AsciiEscapes));

    _log(log, "Running PDAL DEM pipeline...");

    EnvMap env = get_bundled_lib_env();
    if (fill.deterministic) env["GDAL_NUM_THREADS"] = "1";

    run_tool_cancellable({pdal, "pipeline", pipeline_path.string()}, env, cancel_check, "DEM generation failed",
                         dem_path, "DEM file was not created: " + dem_path.string());

    auto size = static_cast<std::int64_t>(fs::file_size(dem_path));
    _log(log, "DEM created: " + format_thousands(size) + " bytes");

    _fill_dem_nodata(dem_path, fill.fill_max_search, fill.fill_smoothing, log);

    return {dem_path, choice.point_spacing, choice.dem_resolution};
}

void _fill_dem_nodata(const fs::path& dem_path, int max_search_dist, int smoothing, const LogFunc& log) {
    GDALAllRegister();
    if (GDALGetDriverByName("GTiff") == nullptr) {
        _log(log, "Warning: GDAL has no GTiff driver; skipping DEM fill");
        return;
    }

    // GDAL's own complaints about a file it cannot open would go to standard
    // error; the warning line below says what happened.
    CPLPushErrorHandler(CPLQuietErrorHandler);
    GDALDatasetH ds = GDALOpenEx(dem_path.string().c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE, nullptr, nullptr,
                                 nullptr);
    GDALRasterBandH band = ds ? GDALGetRasterBand(ds, 1) : nullptr;
    CPLPopErrorHandler();
    if (band == nullptr) {
        if (ds) GDALClose(ds);
        _log(log, "Warning: Could not open DEM for fill; skipping");
        return;
    }

    _log(log, "Filling DEM nodata (max_search_dist=" + std::to_string(max_search_dist) +
                  ", smoothing=" + std::to_string(smoothing) + ")...");

    // No mask band: GDAL uses the band's validity mask from its no-data value.
    // The outcome is not examined; the DEM stays usable either way.
    (void)GDALFillNodata(band, nullptr, static_cast<double>(max_search_dist), 0, smoothing, nullptr, nullptr,
                         nullptr);

    // Everything must be on disk before gdaldem reads the file.
    GDALFlushRasterCache(band);
    GDALFlushCache(ds);
    GDALClose(ds);
}

}  // namespace ombrivo
