/*
 * Builds the JSON report on one LAS file. info_json reads the file once and turns its header, VLRs
 * and spatial reference into metadata. With `all` set, the points also go through a hexagon cover
 * and through statistics per dimension. The cover has a fixed order: the spacing of the points
 * sets the hexagon height, the points are counted per hexagon, and the dense hexagons are merged,
 * rid of small holes and simplified into the shape whose area gives density and spacing. No state
 * is kept between calls.
 */
#include "info.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include <cpl_conv.h>
#include <nlohmann/json.hpp>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>

#include "las_file.h"

namespace standin {
namespace {

// Sorted members, as PDAL prints them.
using nlohmann::json;

// Three bytes make 24 bits, written as four characters of 6 bits each. One or two bytes left over
// are padded with '=' to a full group of four; empty input gives empty text.
std::string base64(const std::string& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts to unsigned char matter: where char is signed, a byte of 0x80 or more would
        // otherwise be sign-extended and spoil the bits above it.
        const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 |
                           (unsigned char)bytes[i + 2];
        for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = (unsigned char)bytes[i] << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// The first three groups (4, 2 and 2 bytes) are stored low byte first, so their bytes are printed
// in reverse; the last eight print as stored. The text has 36 characters, which fits the buffer
// with its terminator.
std::string guid_text(const std::array<unsigned char, 16>& g) {
    char text[40];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", g[3],
                  g[2], g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13],
                  g[14], g[15]);
    return text;
}

// Runs one of OGR's export calls that allocate their text. The text is copied before it is freed,
// and it is freed after a failed export too; a failure gives an empty string.
std::string exported(const std::function<OGRErr(char**)>& exporter) {
    char* text = nullptr;
    std::string result;
    if (exporter(&text) == OGRERR_NONE && text) result = text;
    CPLFree(text);
    return result;
}

json srs_json(const std::string& wkt) {
    json srs = {{"compoundwkt", wkt}, {"horizontal", wkt}, {"isgeocentric", false},
                {"isgeographic", false}, {"prettycompoundwkt", ""}, {"prettywkt", ""},
                {"proj4", ""}, {"units", {{"horizontal", ""}, {"vertical", ""}}},
                {"vertical", ""}, {"wkt", wkt}};
    OGRSpatialReference ref;
    // The defaults above are returned unchanged for empty or unparsable WKT, so the report has
    // these keys either way; only "json" is added later.
    if (wkt.empty() || ref.importFromWkt(wkt.c_str()) != OGRERR_NONE) return srs;
    srs["isgeocentric"] = ref.IsGeocentric() != 0;
    srs["isgeographic"] = ref.IsGeographic() != 0;
    const std::string pretty = exported([&](char** t) { return ref.exportToPrettyWkt(t); });
    srs["prettywkt"] = pretty;
    srs["prettycompoundwkt"] = pretty;
    srs["proj4"] = exported([&](char** t) { return ref.exportToProj4(t); });
    const std::string projjson =
        exported([&](char** t) { return ref.exportToPROJJSON(t, nullptr); });
    // With exceptions turned off, text that does not parse cannot abort the report.
    if (!projjson.empty()) srs["json"] = json::parse(projjson, nullptr, false);
    const char* unit = nullptr;
    ref.GetLinearUnits(&unit);
    if (unit) srs["units"]["horizontal"] = unit;
    return srs;
}

json header_metadata(const LasFile& f) {
    const LasHeader& h = f.header;
    const std::string wkt = f.cloud.srs_wkt;
    // The two bytes go low byte first, as in a LAS file, and a zero byte is kept because the
    // string is built from a list of characters. For example 17 gives the bytes 11 00 and the
    // base64 text "EQA=".
    const std::string encoding = {char(h.global_encoding & 0xFF), char(h.global_encoding >> 8)};
    json m = {
        {"comp_spatialreference", wkt},
        {"compressed", h.compressed},
        {"copc", false},
        {"count", h.count},
        {"creation_doy", h.creation_doy},
        {"creation_year", h.creation_year},
        {"dataformat_id", h.point_format},
        {"dataoffset", h.data_offset},
        {"filesource_id", h.file_source_id},
        {"global_encoding", h.global_encoding},
        {"global_encoding_base64", base64(encoding)},
        {"header_size", h.header_size},
        {"major_version", h.major_version},
        {"minor_version", h.minor_version},
        {"point_length", h.point_length},
        {"project_id", guid_text(h.guid)},
        {"software_id", h.software_id},
        {"spatialreference", wkt},
        {"srs", srs_json(wkt)},
        {"system_id", h.system_id},
    };
    const char* axes[3] = {"x", "y", "z"};
    for (int i = 0; i < 3; ++i) {
        m[std::string("minx").replace(3, 1, axes[i])] = h.min[i];
        m[std::string("maxx").replace(3, 1, axes[i])] = h.max[i];
        m[std::string("scale_") + axes[i]] = h.scale[i];
        m[std::string("offset_") + axes[i]] = h.offset[i];
    }
    for (size_t i = 0; i < f.vlrs.size(); ++i) {
        const LasVlr& v = f.vlrs[i];
        // VLR data can be binary, and dump() throws on a string that is not valid UTF-8, so the
        // data goes in as base64.
        m["vlr_" + std::to_string(i)] = {{"data", base64(v.data)},
                                         {"description", v.description},
                                         {"record_id", v.record_id},
                                         {"user_id", v.user_id}};
    }
    return m;
}

// PDAL's boundary (filters.hexbin, run by `info --all`) covers the points
// with hexagons and reports avg_pt_spacing = sqrt(area / count), the side of
// the square each point would own if the points were spread evenly over the
// covered area. The stand-in builds the same cover:
//  - the hexagon height is 15 times the mean distance between consecutive
//    points among the first 5,000 (in file order), over 5,000;
//  - flat-topped hexagons in columns `width` = height * 3 / (2 * sqrt(3))
//    apart, odd columns half a height higher, the first point at the corner
//    of hexagon (0, 0);
//  - a hexagon with at least 15 points is dense; the boundary is the union of
//    the dense hexagons, holes smaller than 6 * tolerance^2 filled, smoothed
//    with a topology-preserving simplification of tolerance 1.1 * height / 2.
constexpr int DENSE_LIMIT = 15;
constexpr size_t SAMPLE_SIZE = 5000;

// Only hexagons that a point fell into have an entry in `counts`. height, width and the corner
// must be set before hexagon_of is called, since it divides by the first two.
struct HexCover {
    double height = 0, width = 0;
    double ox = 0, oy = 0;  // corner of hexagon (0, 0)
    std::map<std::pair<int, int>, int> counts;

    std::pair<int, int> hexagon_of(double px, double py) const {
        px -= ox;
        py -= oy;
        const double col = px / width;
        int x = (int)std::floor(col);
        // Odd columns sit half a height higher, so that half is taken off before rounding down. A
        // point at 0.3 heights in column 1 is thus in row -1, not row 0.
        int y = x % 2 == 0 ? (int)std::floor(py / height) : (int)std::floor((py - height / 2) / height);
        double xcol = col - std::floor(col);
        // The last third of a column holds the sloping edges of two hexagons.
        if (xcol > 2.0 / 3.0) {
            // Stretches the last third of the column to 0..1, so that a sloping edge can be tested
            // by comparing xcol with yrow, the position within the half row.
            xcol = (xcol - 2.0 / 3.0) * 3.0;
            const double halfrow = py / (height / 2);
            const int halfy = (int)halfrow;
            const double yrow = halfrow - std::floor(halfrow);
            if ((halfy % 2 == 0 && x % 2 == 0) || (x % 2 && halfy % 2)) {
                // Beyond the lower right edge the point belongs to the next column. From an even
                // column that neighbour is one row down, from an odd one it has the same y. For
                // example, 0.9 columns across and 0.1 heights up gives xcol 0.7 and yrow 0.2, so
                // (0, 0) becomes (1, -1).
                if (xcol > yrow) {
                    // y is adjusted before x, because the test needs the parity of the old column.
                    if (x % 2 == 0) y--;
                    x++;
                }
            } else if (yrow > xcol) {
                if (x % 2) y++;
                x++;
            }
        }
        return {x, y};
    }

    // The hexagon's outline, anticlockwise from its lower-left corner. Corners
    // sit on a lattice of thirds of a column and halves of a height, each
    // computed from its own lattice index, so that neighbours share their
    // corners exactly and their union closes.
    OGRPolygon outline(int x, int y) const {
        const int kx[] = {0, 2, 3, 2, 0, -1};
        const int ky[] = {0, 0, 1, 2, 2, 1};
        // Lattice index of the lower-left corner. Hexagon (1, 0) starts at (3, 1), which is also
        // the right corner of hexagon (0, 0), so both compute the same coordinates there.
        const int col = 3 * x, row = 2 * y + (x % 2 ? 1 : 0);
        OGRLinearRing ring;
        for (int i = 0; i < 6; ++i)
            ring.addPoint(ox + (col + kx[i]) * (width / 3), oy + (row + ky[i]) * (height / 2));
        ring.closeRings();
        OGRPolygon poly;
        poly.addRing(&ring);
        return poly;
    }
};

// Returns the smoothed outline of the dense hexagons, or null when there is none. `height` is set
// before the first return, so the caller can report it even without a shape.
std::unique_ptr<OGRGeometry> hexagon_boundary(const PointCloud& cloud, double& height) {
    const auto& pts = cloud.points;
    const size_t sample = std::min(SAMPLE_SIZE, pts.size());
    double dist = 0;
    for (size_t i = 0; i + 1 < sample; ++i) dist += std::hypot(pts[i + 1].x - pts[i].x, pts[i + 1].y - pts[i].y);
    HexCover cover;
    // The sum has one gap fewer than there are points but is divided by the number of points. Four
    // points 1 apart give 15 * 3 / 4 = 11.25.
    cover.height = DENSE_LIMIT * dist / double(sample);
    height = cover.height;
    // A single point, or points that all share one x and y, give height 0, which would make
    // hexagon_of divide by zero. The negated test also catches NaN.
    if (!(cover.height > 0)) return nullptr;
    cover.width = (3 / (2 * std::sqrt(3.0))) * cover.height;
    cover.ox = pts[0].x;
    cover.oy = pts[0].y;
    for (const Point& p : pts) ++cover.counts[cover.hexagon_of(p.x, p.y)];

    OGRMultiPolygon dense;
    for (const auto& [key, count] : cover.counts) {
        if (count >= DENSE_LIMIT) {
            OGRPolygon hex = cover.outline(key.first, key.second);
            dense.addGeometry(&hex);
        }
    }
    if (dense.IsEmpty()) return nullptr;
    std::unique_ptr<OGRGeometry> merged(dense.UnionCascaded());
    if (!merged) return nullptr;

    const double tolerance = 1.1 * cover.height / 2;
    // A hexagon's area is about 0.87 * height^2 and this limit about 1.8 * height^2, so a hole of
    // one or two missing hexagons is filled and one of three stays.
    const double cull = 6 * tolerance * tolerance;
    OGRMultiPolygon filled;
    // Copies a polygon without its small holes. addRingDirectly takes ownership of each clone,
    // while addGeometry copies `out`, which may therefore be a local.
    auto keep = [&](const OGRPolygon* poly) {
        OGRPolygon out;
        out.addRingDirectly(poly->getExteriorRing()->clone());
        for (int i = 0; i < poly->getNumInteriorRings(); ++i) {
            const OGRCurve* hole = poly->getInteriorRing(i);
            if (hole->get_Area() >= cull) out.addRingDirectly(hole->clone());
        }
        filled.addGeometry(&out);
    };
    // The union is one polygon when the dense hexagons connect and a multipolygon when they form
    // separate patches; both must be handled.
    const OGRwkbGeometryType kind = wkbFlatten(merged->getGeometryType());
    if (kind == wkbPolygon) {
        keep(merged->toPolygon());
    } else if (kind == wkbMultiPolygon) {
        for (const OGRPolygon* poly : *merged->toMultiPolygon()) keep(poly);
    }
    std::unique_ptr<OGRGeometry> smooth(filled.SimplifyPreserveTopology(tolerance));
    // If the simplification fails, the unsmoothed shape is used.
    return smooth ? std::move(smooth) : std::unique_ptr<OGRGeometry>(filled.clone());
}

// Types other than polygon and multipolygon count as area 0, which makes boundary() stop early.
double area_of(const OGRGeometry& g) {
    const OGRwkbGeometryType kind = wkbFlatten(g.getGeometryType());
    if (kind == wkbPolygon) return g.toPolygon()->get_Area();
    if (kind == wkbMultiPolygon) return g.toMultiPolygon()->get_Area();
    return 0;
}

json boundary(const PointCloud& cloud) {
    if (cloud.points.empty()) return {{"area", 0.0}};
    double height = 0;
    const std::unique_ptr<OGRGeometry> shape = hexagon_boundary(cloud, height);
    const double area = shape ? area_of(*shape) : 0.0;
    json b = {{"area", area}, {"estimated_edge", height}, {"sample_size", SAMPLE_SIZE},
              {"threshold", DENSE_LIMIT}, {"edge_length", 0}};
    // A missing shape has area 0 and returns here, so below this line `shape` is not null and the
    // divisions by area are defined.
    if (area <= 0) return b;

    const double count = double(cloud.points.size());
    char* wkt = nullptr;
    shape->exportToWkt(&wkt);
    b["boundary"] = wkt ? wkt : "";
    CPLFree(wkt);
    char* geojson = shape->exportToJson();
    b["boundary_json"] = json::parse(geojson ? geojson : "null", nullptr, false);
    CPLFree(geojson);
    b["avg_pt_per_sq_unit"] = count / area;
    // For example 400 points on an area of 100 have density 4 and spacing 0.5.
    b["avg_pt_spacing"] = std::sqrt(area / count);
    b["density"] = count / area;
    return b;
}

// Two passes per dimension: the first finds sum, minimum and maximum, the second the squared
// deviations from the mean. The variance divides by n, not n - 1: the values 1 and 3 give mean 2
// and variance 1.
json statistics(const PointCloud& cloud) {
    const std::pair<const char*, std::function<double(const Point&)>> dims[] = {
        {"X", [](const Point& p) { return p.x; }},
        {"Y", [](const Point& p) { return p.y; }},
        {"Z", [](const Point& p) { return p.z; }},
        {"Intensity", [](const Point& p) { return double(p.intensity); }},
        {"ReturnNumber", [](const Point& p) { return double(p.return_number); }},
        {"NumberOfReturns", [](const Point& p) { return double(p.number_of_returns); }},
        {"Classification", [](const Point& p) { return double(p.classification); }},
    };
    json list = json::array();
    int position = 0;
    for (const auto& [name, get] : dims) {
        const double n = double(cloud.points.size());
        double sum = 0, lo = INFINITY, hi = -INFINITY;
        for (const Point& p : cloud.points) {
            const double v = get(p);
            sum += v;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        const double mean = n > 0 ? sum / n : 0;
        double squares = 0;
        for (const Point& p : cloud.points) squares += (get(p) - mean) * (get(p) - mean);
        const double variance = n > 0 ? squares / n : 0;
        // Without points lo and hi are still infinite, which JSON cannot express, so 0 is written
        // instead.
        list.push_back({{"average", mean}, {"count", cloud.points.size()},
                        {"maximum", n > 0 ? hi : 0}, {"minimum", n > 0 ? lo : 0},
                        {"name", name}, {"position", position++},
                        {"stddev", std::sqrt(variance)}, {"variance", variance}});
    }
    return list;
}

std::string now_text() {
    const std::time_t now = std::time(nullptr);
    const std::tm utc = utc_time(now);
    char text[32];
    // The offset +0000 is literal text, so the time passed in must be UTC.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+0000", &utc);
    return text;
}

}  // namespace

// file_size throws if the path is not an existing local file. Points are used only with `all`; the
// metadata comes from the header, the VLRs and the WKT.
std::string info_json(const std::string& filename, bool all) {
    const LasFile file = read_las("readers.las", filename);
    json doc = {
        {"file_size", std::filesystem::file_size(filename)},
        {"filename", filename},
        {"metadata", header_metadata(file)},
        {"now", now_text()},
        {"pdal_version", "2.8.4 (test stand-in)"},
        {"reader", "readers.las"},
    };
    if (all) {
        doc["boundary"] = boundary(file.cloud);
        json schema = json::array();
        // Sizes are in bytes. Names and order match the table in statistics(), so a dimension
        // added to one belongs in the other as well.
        for (const auto& [name, size, type] :
             {std::tuple{"X", 8, "floating"}, {"Y", 8, "floating"}, {"Z", 8, "floating"},
              {"Intensity", 2, "unsigned"}, {"ReturnNumber", 1, "unsigned"},
              {"NumberOfReturns", 1, "unsigned"}, {"Classification", 1, "unsigned"}})
            schema.push_back({{"name", name}, {"size", size}, {"type", type}});
        doc["schema"] = {{"dimensions", schema}};
        const LasHeader& h = file.header;
        // The box is taken from the header, while the statistics are computed from the points, so
        // the two can differ if the header is out of step.
        doc["stats"] = {
            {"bbox",
             {{"native",
               {{"bbox",
                 {{"maxx", h.max[0]}, {"maxy", h.max[1]}, {"maxz", h.max[2]},
                  {"minx", h.min[0]}, {"miny", h.min[1]}, {"minz", h.min[2]}}}}}}},
            {"statistic", statistics(file.cloud)}};
    }
    return doc.dump(2) + "\n";
}

}  // namespace standin
