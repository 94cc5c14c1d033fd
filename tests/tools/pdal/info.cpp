#include "info.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>

#include <cpl_conv.h>
#include <nlohmann/json.hpp>
#include <ogr_spatialref.h>

#include "las_file.h"

namespace standin {
namespace {

// Sorted members, as PDAL prints them.
using nlohmann::json;

std::string base64(const std::string& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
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

std::string guid_text(const std::array<unsigned char, 16>& g) {
    char text[40];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", g[3],
                  g[2], g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13],
                  g[14], g[15]);
    return text;
}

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
    if (wkt.empty() || ref.importFromWkt(wkt.c_str()) != OGRERR_NONE) return srs;
    srs["isgeocentric"] = ref.IsGeocentric() != 0;
    srs["isgeographic"] = ref.IsGeographic() != 0;
    const std::string pretty = exported([&](char** t) { return ref.exportToPrettyWkt(t); });
    srs["prettywkt"] = pretty;
    srs["prettycompoundwkt"] = pretty;
    srs["proj4"] = exported([&](char** t) { return ref.exportToProj4(t); });
    const std::string projjson =
        exported([&](char** t) { return ref.exportToPROJJSON(t, nullptr); });
    if (!projjson.empty()) srs["json"] = json::parse(projjson, nullptr, false);
    const char* unit = nullptr;
    ref.GetLinearUnits(&unit);
    if (unit) srs["units"]["horizontal"] = unit;
    return srs;
}

json header_metadata(const LasFile& f) {
    const LasHeader& h = f.header;
    const std::string wkt = f.cloud.srs_wkt;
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
        m["vlr_" + std::to_string(i)] = {{"data", base64(v.data)},
                                         {"description", v.description},
                                         {"record_id", v.record_id},
                                         {"user_id", v.user_id}};
    }
    return m;
}

struct XY {
    double x, y;
};

double cross(const XY& o, const XY& a, const XY& b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Andrew's monotone chain, counter-clockwise, first point not repeated.
std::vector<XY> convex_hull(std::vector<XY> pts) {
    std::sort(pts.begin(), pts.end(), [](const XY& a, const XY& b) {
        return a.x < b.x || (a.x == b.x && a.y < b.y);
    });
    pts.erase(std::unique(pts.begin(), pts.end(),
                          [](const XY& a, const XY& b) { return a.x == b.x && a.y == b.y; }),
              pts.end());
    if (pts.size() < 3) return pts;
    std::vector<XY> hull(2 * pts.size());
    size_t k = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], pts[i]) <= 0) --k;
        hull[k++] = pts[i];
    }
    for (size_t i = pts.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && cross(hull[k - 2], hull[k - 1], pts[i - 1]) <= 0) --k;
        hull[k++] = pts[i - 1];
    }
    hull.resize(k - 1);
    return hull;
}

double polygon_area(const std::vector<XY>& ring) {
    double twice = 0;
    for (size_t i = 0; i < ring.size(); ++i) {
        const XY& a = ring[i];
        const XY& b = ring[(i + 1) % ring.size()];
        twice += a.x * b.y - b.x * a.y;
    }
    return std::fabs(twice) / 2;
}

// PDAL's boundary covers the points with hexagons and reports
// avg_pt_spacing = sqrt(area / count), the side of the square each point
// would own if the points were spread evenly over the covered area. The
// stand-in takes the same formula over the convex hull of the points instead
// of a hexagon cover; the hull hugs the points more tightly, so the spacing
// comes out somewhat smaller than PDAL's on the same file (about 2.0 against
// PDAL's 2.9 on the Autzen clip), which lands in the same resolution band.
json boundary(const PointCloud& cloud) {
    std::vector<XY> pts;
    pts.reserve(cloud.points.size());
    for (const Point& p : cloud.points) pts.push_back({p.x, p.y});
    const std::vector<XY> hull = convex_hull(pts);
    const double area = hull.size() >= 3 ? polygon_area(hull) : 0.0;
    json b = {{"area", area}};
    if (area <= 0) return b;

    const double count = double(cloud.points.size());
    json ring = json::array();
    std::string wkt = "POLYGON ((";
    for (size_t i = 0; i <= hull.size(); ++i) {
        const XY& p = hull[i % hull.size()];
        ring.push_back({p.x, p.y});
        char pair[64];
        std::snprintf(pair, sizeof pair, "%s%.15g %.15g", i ? "," : "", p.x, p.y);
        wkt += pair;
    }
    wkt += "))";
    b["avg_pt_spacing"] = std::sqrt(area / count);
    b["boundary"] = wkt;
    b["boundary_json"] = {{"type", "Polygon"}, {"coordinates", json::array({ring})}};
    b["density"] = count / area;
    return b;
}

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
        list.push_back({{"average", mean}, {"count", cloud.points.size()},
                        {"maximum", n > 0 ? hi : 0}, {"minimum", n > 0 ? lo : 0},
                        {"name", name}, {"position", position++},
                        {"stddev", std::sqrt(variance)}, {"variance", variance}});
    }
    return list;
}

std::string now_text() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+0000", &utc);
    return text;
}

}  // namespace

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
        for (const auto& [name, size, type] :
             {std::tuple{"X", 8, "floating"}, {"Y", 8, "floating"}, {"Z", 8, "floating"},
              {"Intensity", 2, "unsigned"}, {"ReturnNumber", 1, "unsigned"},
              {"NumberOfReturns", 1, "unsigned"}, {"Classification", 1, "unsigned"}})
            schema.push_back({{"name", name}, {"size", size}, {"type", type}});
        doc["schema"] = {{"dimensions", schema}};
        const LasHeader& h = file.header;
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
