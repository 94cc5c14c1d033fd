/*
 * Builds PDAL pipelines as JSON, runs the pdal program on them, parses what its info command
 * prints, and inspects LAS and LAZ files directly for missing bytes. Stage objects are gathered by
 * pipeline_document, stored by write_pipeline and run by run_pipeline, which takes the path of the
 * stored file. The output of run_info is meant for the two info readers: one answers nullopt for
 * unusable text, the other throws. The shortfall check starts no program and reads just the
 * header, the file size and, for compressed points, one 8-byte pointer.
 */
#include "lidar_core/pdal_cli.h"

#include <cstdint>
#include <fstream>
#include <sstream>

#include "base/failures.h"
#include "base/files.h"
#include "base/text.h"

namespace ombrivo {

namespace fs = std::filesystem;

namespace {

// ordered_json keeps keys in the order they are set, so `type` comes first in each stage.
ordered_json stage(const char* type) {
    ordered_json s = ordered_json::object();
    s["type"] = type;
    return s;
}

// Without a frame the four keys stay out and PDAL sizes the grid from the points it receives. They
// go in together because the writer does not accept only some of them.
void add_frame(ordered_json& s, const std::optional<GridFrame>& frame) {
    if (!frame) return;
    s["origin_x"] = frame->origin_x;
    s["origin_y"] = frame->origin_y;
    s["width"] = frame->width;
    s["height"] = frame->height;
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
    // Both ends of the range are included, so [2:2] keeps class 2 alone, the LAS code for ground.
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
                                      const char* output_type, const std::optional<GridFrame>& frame) {
    ordered_json s = stage("writers.gdal");
    s["filename"] = path_text(path);
    s["gdaldriver"] = "GTiff";
    s["resolution"] = resolution;
    add_frame(s, frame);
    s["output_type"] = output_type;
    // How many cells away a cell with a value may be to help fill an empty one; 0 fills nothing,
    // and cells still empty hold `nodata`.
    s["window_size"] = window_size;
    s["data_type"] = "float32";
    s["nodata"] = nodata;
    s["gdalopts"] = "COMPRESS=LZW,TILED=YES";
    return s;
}

ordered_json count_geotiff_writer_stage(const fs::path& path, double resolution,
                                        const std::optional<GridFrame>& frame) {
    ordered_json s = stage("writers.gdal");
    s["filename"] = path_text(path);
    s["gdaldriver"] = "GTiff";
    s["resolution"] = resolution;
    add_frame(s, frame);
    s["output_type"] = "count";
    // Counts a point only in the cell it falls in. Without this, a point would count in every cell
    // whose search radius reaches it, and empty cells would look covered.
    s["binmode"] = true;
    s["data_type"] = "float32";
    s["gdalopts"] = "COMPRESS=LZW,TILED=YES";
    return s;
}

ordered_json pipeline_document(std::initializer_list<ordered_json> stages) {
    ordered_json doc = ordered_json::object();
    doc["pipeline"] = ordered_json::array();
    // PDAL feeds each stage from the one before, so the argument order is the processing order:
    // reader, filters, writer.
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
    try {
        run_tool_cancellable({pdal, "pipeline", path_text(pipeline_path)}, env, cancel_check, failure_prefix,
                             expected_output, missing_output_message, watch);
    } catch (const RuntimeFailure& e) {
        // Other kinds leave unchanged; a tool failure keeps its kind, message and remaining
        // concern details.
        if (e.kind() != FailureKind::tool_failed) throw;
        // The program is pdal by its part, whatever its file is called.
        FailureConcern concern = e.concern();
        concern.tool = "pdal";
        throw RuntimeFailure(e.kind(), e.message(), std::move(concern));
    }
}

CapturedRun run_info(const std::string& pdal, InfoKind kind, const fs::path& file) {
    return run_tool_captured({pdal, "info", kind == InfoKind::metadata ? "--metadata" : "--all", path_text(file)},
                             get_bundled_lib_env());
}

// All or nothing: one missing or non-numeric member discards the whole extent, so a caller never
// gets a partly filled one.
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
        // `contains` must come first, since operator[] on a const JSON object is undefined for a
        // missing key.
        if (!m.contains(name) || !m[name].is_number()) return std::nullopt;
        *value = m[name].get<double>();
    }
    return h;
}

// Returns the JSON number itself rather than a double, so a large integer count keeps its exact
// digits. Absent metadata or an absent count gives 0; a value of the wrong type throws.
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

namespace {

// Little-endian unsigned integer of `n` bytes at `at`.
std::uint64_t little_endian(const std::string& bytes, size_t at, size_t n) {
    std::uint64_t v = 0;
    // The cast to unsigned char stops a byte of 0x80 or more from sign-extending into the higher
    // bits. Bytes 01 02 give 0x0201, or 513. There is no bounds check, so callers must ensure at +
    // n lies within `bytes`.
    for (size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return v;
}

// The public header block of LAS 1.0-1.4: the fields read here sit at the
// same places in every version; 1.4 adds a 64-bit point count at 247.
constexpr size_t LAS_HEADER_MIN = 227;
constexpr size_t LAS14_HEADER = 375;

}  // namespace

// Returns a phrase starting with "it" or "its" that says what is missing, or nullopt when the
// sizes agree. Each test bounds the values that the next one relies on.
std::optional<std::string> point_file_shortfall(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return "it cannot be opened";
    std::string header(LAS14_HEADER, '\0');
    in.read(header.data(), static_cast<std::streamsize>(header.size()));
    // A file shorter than 375 bytes fills only part of the buffer; gcount gives the part that is
    // real.
    header.resize(static_cast<size_t>(in.gcount()));
    std::error_code ec;
    const std::uint64_t size = fs::file_size(file, ec);
    if (ec) return "its size cannot be read";
    const std::string size_text = std::to_string(size) + " bytes";
    if (header.size() < LAS_HEADER_MIN || header.compare(0, 4, "LASF") != 0)
        return "it holds no whole LAS header (" + size_text + ")";
    const unsigned minor = static_cast<unsigned char>(header[25]);
    const std::uint64_t header_size = little_endian(header, 94, 2);
    const std::uint64_t points_at = little_endian(header, 96, 4);
    const unsigned format = static_cast<unsigned char>(header[104]);
    const std::uint64_t record_length = little_endian(header, 105, 2);
    std::uint64_t count = little_endian(header, 107, 4);
    // A writer fills the header in last: one cut short before that leaves
    // its sizes zero.
    const size_t header_needed = minor >= 4 ? LAS14_HEADER : LAS_HEADER_MIN;
    if (header_size < header_needed || header.size() < header_needed)
        return "its header was never completed (header size " + std::to_string(header_size) + ", " + size_text + ")";
    // LAS 1.4 leaves the 32-bit count at zero when the total does not fit it or the point format
    // is a newer one.
    if (minor >= 4 && count == 0) count = little_endian(header, 247, 8);
    if (points_at < header_size || points_at > size)
        return "its points would begin at byte " + std::to_string(points_at) + " of " + size_text;
    // Bit 7 of the point format marks laszip's compressed points.
    if ((format & 0x80) == 0) {
        // With points at byte 227, 1000 records of 28 bytes need 28227 bytes, so a file of 20000
        // is reported. Extra bytes after the points are accepted.
        const std::uint64_t needed = points_at + count * record_length;
        if (needed > size)
            return "its header announces " + std::to_string(count) + " points (" + std::to_string(needed) +
                   " bytes), the file holds " + size_text;
        return std::nullopt;
    }
    if (count == 0) return std::nullopt;
    // A compressed file begins its points with the 8-byte offset of the
    // chunk table, which follows the last chunk: 8 bytes (version, chunk
    // count) at least.
    std::string pointer(8, '\0');
    // Reading the header of a file under 375 bytes sets the stream's fail state, and seekg would
    // then do nothing.
    in.clear();
    in.seekg(static_cast<std::streamoff>(points_at));
    in.read(pointer.data(), 8);
    if (in.gcount() != 8) return "it ends before its compressed points (" + size_text + ")";
    const std::uint64_t table_at = little_endian(pointer, 0, 8);
    if (table_at == UINT64_MAX) {
        // Written without seeking back: the offset is the file's last 8 bytes.
        if (size < points_at + 16) return "it ends before its chunk table (" + size_text + ")";
        return std::nullopt;
    }
    // With points at 227 and a table at 5000, the file needs 5008 bytes; one of 5004 is reported.
    if (table_at <= points_at || table_at + 8 > size)
        return "its " + std::to_string(count) + " compressed points end at byte " + std::to_string(table_at) +
               ", the file holds " + size_text;
    return std::nullopt;
}

}  // namespace ombrivo
