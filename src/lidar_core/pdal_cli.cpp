#include "lidar_core/pdal_cli.h"

#include <sstream>

#include "base/failures.h"
#include "base/files.h"
#include "base/text.h"

namespace ombrivo {

namespace fs = std::filesystem;

namespace {

ordered_json stage(const char* type) {
    ordered_json s = ordered_json::object();
    s["type"] = type;
    return s;
}

}  // namespace

ordered_json ept_reader_stage(const std::string& ept_url, const std::string& bounds) {
    ordered_json s = stage("readers.ept");
    s["filename"] = ept_url;
    s["bounds"] = bounds;
    return s;
}

ordered_json las_reader_stage(const fs::path& path) {
    ordered_json s = stage("readers.las");
    s["filename"] = path_text(path);
    return s;
}

ordered_json ground_filter_stage() {
    ordered_json s = stage("filters.range");
    s["limits"] = "Classification[2:2]";
    return s;
}

ordered_json laz_writer_stage(const fs::path& path) {
    ordered_json s = stage("writers.las");
    s["filename"] = path_text(path);
    s["compression"] = "laszip";
    return s;
}

ordered_json idw_geotiff_writer_stage(const fs::path& path, double resolution, int window_size, int nodata,
                                      const char* output_type) {
    ordered_json s = stage("writers.gdal");
    s["filename"] = path_text(path);
    s["gdaldriver"] = "GTiff";
    s["resolution"] = resolution;
    s["output_type"] = output_type;
    s["window_size"] = window_size;
    s["data_type"] = "float32";
    s["nodata"] = nodata;
    s["gdalopts"] = "COMPRESS=LZW,TILED=YES";
    return s;
}

ordered_json count_geotiff_writer_stage(const fs::path& path, double resolution, const GridFrame& frame) {
    ordered_json s = stage("writers.gdal");
    s["filename"] = path_text(path);
    s["gdaldriver"] = "GTiff";
    s["resolution"] = resolution;
    s["output_type"] = "count";
    s["binmode"] = true;
    s["origin_x"] = frame.origin_x;
    s["origin_y"] = frame.origin_y;
    s["width"] = frame.width;
    s["height"] = frame.height;
    s["data_type"] = "float32";
    s["gdalopts"] = "COMPRESS=LZW,TILED=YES";
    return s;
}

ordered_json pipeline_document(std::initializer_list<ordered_json> stages) {
    ordered_json doc = ordered_json::object();
    doc["pipeline"] = ordered_json::array();
    for (const ordered_json& s : stages) doc["pipeline"].push_back(s);
    return doc;
}

void write_pipeline(const fs::path& pipeline_path, const ordered_json& pipeline) {
    write_text_file(pipeline_path, to_json_text(pipeline, JsonEscape::AsciiEscapes));
}

void run_pipeline(const std::string& pdal, const fs::path& pipeline_path, const EnvMap& env,
                  const CancelCheck& cancel_check, const std::string& failure_prefix,
                  const fs::path& expected_output, const std::string& missing_output_message,
                  const RunWatch& watch) {
    run_tool_cancellable({pdal, "pipeline", path_text(pipeline_path)}, env, cancel_check, failure_prefix,
                         expected_output, missing_output_message, watch);
}

CapturedRun run_info(const std::string& pdal, InfoKind kind, const fs::path& file) {
    return run_tool_captured({pdal, "info", kind == InfoKind::metadata ? "--metadata" : "--all", path_text(file)},
                             get_bundled_lib_env());
}

std::optional<HeaderExtent> info_header_extent(const std::string& info_output) {
    ordered_json info;
    try {
        info = parse_json_document(info_output);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!info.is_object() || !info.contains("metadata") || !info["metadata"].is_object()) return std::nullopt;
    const ordered_json& m = info["metadata"];
    HeaderExtent h;
    const std::pair<const char*, double*> members[] = {
        {"count", &h.count}, {"minx", &h.minx}, {"miny", &h.miny}, {"maxx", &h.maxx}, {"maxy", &h.maxy}};
    for (const auto& [name, value] : members) {
        if (!m.contains(name) || !m[name].is_number()) return std::nullopt;
        *value = m[name].get<double>();
    }
    return h;
}

ordered_json info_point_count(const std::string& info_output) {
    const ordered_json info = parse_json_document(info_output);
    if (!info.is_object()) throw RuntimeFailure("pdal info output is not a JSON object");
    ordered_json count = 0;
    if (info.contains("metadata")) {
        const ordered_json& metadata = info.at("metadata");
        if (!metadata.is_object()) throw RuntimeFailure("'metadata' is not an object");
        if (metadata.contains("count")) count = metadata.at("count");
    }
    if (!count.is_number()) throw RuntimeFailure("'count' is not a number");
    return count;
}

}  // namespace ombrivo
