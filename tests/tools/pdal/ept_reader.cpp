/*
 * Turns an EPT dataset into one in-memory PointCloud, clipped to a box if one is given. read_ept
 * settles the address, then fetches and parses ept.json; read_points derives the record layout
 * from its schema, takes the node list from read_hierarchy, drops nodes whose cube misses the box,
 * and fetches and decodes the remaining tiles. Failures leave as exceptions, so a caller gets a
 * complete cloud or none. parse_bounds stands apart: it turns option text into the Bounds that
 * read_ept accepts.
 */
#include "ept_reader.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <regex>
#include <set>

#include <nlohmann/json.hpp>
#include <cpl_error.h>
#include <ogr_spatialref.h>

#include "fetch.h"

namespace standin {
namespace {

const char* const STAGE = "readers.ept";
using nlohmann::json;

struct Dimension {
    std::string name;
    std::string type;  // signed, unsigned or float
    int size = 0;
    double scale = 1.0;
    double offset = 0.0;
};

struct NodeKey {
    int d, x, y, z;
    std::string text() const {
        return std::to_string(d) + "-" + std::to_string(x) + "-" + std::to_string(y) + "-" +
               std::to_string(z);
    }
};

NodeKey parse_key(const std::string& text) {
    NodeKey k{};
    if (std::sscanf(text.c_str(), "%d-%d-%d-%d", &k.d, &k.x, &k.y, &k.z) != 4)
        throw stage_error(STAGE, "Invalid hierarchy key '" + text + "'");
    return k;
}

json parse_json(const std::string& text, const std::string& address) {
    try {
        return json::parse(text);
    } catch (const json::exception&) {
        throw stage_error(STAGE, "Could not parse JSON from " + address);
    }
}

// Picks the C++ type from the schema's type and size, and copies that many bytes in the host's
// byte order. The memcpy matters because records are packed, so a field may start at an address
// that is not aligned for its type. Integers of 8 bytes beyond 2^53 lose their lowest digits in
// the double.
double read_number(const unsigned char* p, const Dimension& d) {
    auto raw = [&](auto value) {
        std::memcpy(&value, p, sizeof value);
        return static_cast<double>(value);
    };
    if (d.type == "signed") {
        switch (d.size) {
            case 1: return raw(std::int8_t{});
            case 2: return raw(std::int16_t{});
            case 4: return raw(std::int32_t{});
            case 8: return raw(std::int64_t{});
        }
    } else if (d.type == "unsigned") {
        switch (d.size) {
            case 1: return raw(std::uint8_t{});
            case 2: return raw(std::uint16_t{});
            case 4: return raw(std::uint32_t{});
            case 8: return raw(std::uint64_t{});
        }
    } else if (d.type == "float") {
        switch (d.size) {
            case 4: return raw(float{});
            case 8: return raw(double{});
        }
    }
    throw stage_error(STAGE, "Unsupported dimension type '" + d.type + "' of size " +
                                 std::to_string(d.size) + " for " + d.name);
}

// Where a decoded value goes in a point; dimensions without a place are skipped.
using Setter = std::function<void(Point&, double)>;
// An empty Setter marks a dimension that Point has no place for; read_points tests for it before
// calling, since calling an empty std::function throws.
Setter setter_for(const std::string& name) {
    static const std::map<std::string, Setter> setters = {
        {"X", [](Point& p, double v) { p.x = v; }},
        {"Y", [](Point& p, double v) { p.y = v; }},
        {"Z", [](Point& p, double v) { p.z = v; }},
        {"Intensity", [](Point& p, double v) { p.intensity = static_cast<std::uint16_t>(v); }},
        {"Classification",
         [](Point& p, double v) { p.classification = static_cast<std::uint8_t>(v); }},
        {"ReturnNumber", [](Point& p, double v) { p.return_number = static_cast<std::uint8_t>(v); }},
        {"NumberOfReturns",
         [](Point& p, double v) { p.number_of_returns = static_cast<std::uint8_t>(v); }},
    };
    const auto it = setters.find(name);
    return it == setters.end() ? Setter{} : it->second;
}

// PDAL reports GDAL's own complaints through its handler, in this shape.
void report_gdal_error(CPLErr level, CPLErrorNum number, const char* message) {
    // Warnings and debug messages rank below CE_Failure and are dropped.
    if (level < CE_Failure) return;
    std::fprintf(stderr, "(pdal pipeline %s Error) GDAL failure (%d) %s\n", STAGE, int(number), message);
}

// A text "wkt" member wins over authority and horizontal code. With neither, the result is empty
// and the cloud simply has no coordinate system; a definition that is present but cannot be
// imported is an error.
std::string srs_from_ept(const json& info) {
    if (!info.contains("srs") || !info["srs"].is_object()) return {};
    const json& srs = info["srs"];
    OGRSpatialReference ref;
    std::string named;
    bool ok = false;
    CPLPushErrorHandler(report_gdal_error);
    // Clears any older message, so that the text read after the import belongs to this import.
    CPLErrorReset();
    if (srs.contains("wkt") && srs["wkt"].is_string()) {
        named = srs["wkt"].get<std::string>();
        ok = ref.importFromWkt(named.c_str()) == OGRERR_NONE;
    } else if (srs.value("authority", "") == "EPSG" && srs.contains("horizontal")) {
        const json& h = srs["horizontal"];
        // The code may be written as a string or as a number; both 26910 and "26910" give
        // "EPSG:26910".
        const std::string code = h.is_string() ? h.get<std::string>() : std::to_string(h.get<int>());
        named = "EPSG:" + code;
        ok = ref.SetFromUserInput(named.c_str()) == OGRERR_NONE;
    }
    const std::string why = CPLGetLastErrorMsg();
    CPLPopErrorHandler();
    if (named.empty()) return {};
    if (!ok) throw PdalError("Could not import coordinate system '" + named + "': " + why + ".");
    char* wkt = nullptr;
    ref.exportToWkt(&wkt);
    std::string text = wkt ? wkt : "";
    CPLFree(wkt);
    return text;
}

struct Box {
    std::array<double, 3> min, max;
};

// Computes the node's box by halving the dataset cube once per level. At depth 2 a cube side from
// 0 to 400 has 4 cells of 100, so index 3 spans 300 to 400. The comparisons are strict: a node
// that merely touches the bounds is kept, because inside() counts points on the edge as in.
bool node_meets(const Box& cube, const NodeKey& k, const std::optional<Bounds>& b) {
    if (!b) return true;
    const double cells = std::ldexp(1.0, k.d);
    const int idx[3] = {k.x, k.y, k.z};
    Box node{};
    for (int i = 0; i < 3; ++i) {
        const double step = (cube.max[i] - cube.min[i]) / cells;
        node.min[i] = cube.min[i] + step * idx[i];
        node.max[i] = node.min[i] + step;
    }
    if (node.max[0] < b->minx || node.min[0] > b->maxx) return false;
    if (node.max[1] < b->miny || node.min[1] > b->maxy) return false;
    if (b->minz && node.max[2] < *b->minz) return false;
    if (b->maxz && node.min[2] > *b->maxz) return false;
    return true;
}

bool inside(const Point& p, const std::optional<Bounds>& b) {
    if (!b) return true;
    if (p.x < b->minx || p.x > b->maxx || p.y < b->miny || p.y > b->maxy) return false;
    if (b->minz && p.z < *b->minz) return false;
    if (b->maxz && p.z > *b->maxz) return false;
    return true;
}

// Every node with points, following sub-hierarchy files marked -1.
std::map<std::string, std::int64_t> read_hierarchy(const std::string& base) {
    // Being a map, this sorts nodes by key text, not by the order of the files. That fixes the
    // order of points in the cloud, on which gdal_writer.cpp's growing grid depends.
    std::map<std::string, std::int64_t> nodes;
    std::deque<std::string> files = {"0-0-0-0"};
    std::set<std::string> seen;
    while (!files.empty()) {
        const std::string name = files.front();
        files.pop_front();
        if (!seen.insert(name).second) continue;  // a file naming itself again
        const std::string address = base + "/ept-hierarchy/" + name + ".json";
        const json doc = parse_json(fetch(STAGE, address), address);
        if (!doc.is_object()) throw stage_error(STAGE, "Invalid hierarchy in " + address);
        for (const auto& [key, value] : doc.items()) {
            if (!value.is_number_integer())
                throw stage_error(STAGE, "Invalid hierarchy entry '" + key + "' in " + address);
            const std::int64_t count = value.get<std::int64_t>();
            // A count of -1 means the node's real count stands in its own hierarchy file, so the
            // key is queued as a file name and gets its entry when that file is read. Nodes with a
            // count of 0 are left out and their tiles are never fetched.
            if (count == -1)
                files.push_back(key);
            else if (count > 0)
                nodes[key] = count;
        }
    }
    return nodes;
}

PointCloud read_points(const json& info, const std::string& base, const std::optional<Bounds>& bounds) {
    const std::string data_type = info.value("dataType", "");
    if (data_type != "binary")
        throw stage_error(STAGE, "dataType '" + data_type +
                                     "' is not supported by this stand-in (only \"binary\")");

    // PDAL reads these members of ept.json unchecked: a dataset without them
    // fails with the JSON library's own words.
    for (const char* member : {"bounds", "boundsConforming", "schema"}) {
        if (!info.contains(member))
            throw PdalError(std::string("[json.exception.out_of_range.403] key '") + member + "' not found");
    }
    std::vector<Dimension> dims;
    size_t record_size = 0;
    // The order of the schema is the order of fields in each record. X, Y and Z of 4 bytes and an
    // Intensity of 2 make a record of 14 bytes.
    for (const json& d : info.at("schema")) {
        Dimension dim{d.at("name").get<std::string>(), d.at("type").get<std::string>(),
                      d.at("size").get<int>(), d.value("scale", 1.0), d.value("offset", 0.0)};
        record_size += static_cast<size_t>(dim.size);
        dims.push_back(dim);
    }
    std::vector<Setter> setters;
    // Looked up once per dimension and kept parallel to dims, so that the point loop does no
    // search by name.
    for (const auto& d : dims) setters.push_back(setter_for(d.name));

    Box cube{};
    const json& cube_bounds = info.at("bounds");
    // The six numbers are the three minima followed by the three maxima. A shorter array makes
    // at() throw, which read_ept reports as invalid metadata.
    for (int i = 0; i < 3; ++i) {
        cube.min[i] = cube_bounds.at(i).get<double>();
        cube.max[i] = cube_bounds.at(i + 3).get<double>();
    }

    PointCloud cloud;
    cloud.srs_wkt = srs_from_ept(info);
    for (const auto& [key, count] : read_hierarchy(base)) {
        if (!node_meets(cube, parse_key(key), bounds)) continue;
        const std::string tile_address = base + "/ept-data/" + key + ".bin";
        const std::string tile = fetch(STAGE, tile_address);
        // The decoding loop has no bounds checks of its own and relies on this exact match: 10
        // points of 14 bytes must come as 140 bytes.
        if (tile.size() != record_size * static_cast<size_t>(count))
            throw stage_error(STAGE, "Tile " + tile_address + " holds " +
                                         std::to_string(tile.size()) + " bytes, expected " +
                                         std::to_string(record_size * count));
        const auto* bytes = reinterpret_cast<const unsigned char*>(tile.data());
        for (std::int64_t i = 0; i < count; ++i) {
            Point p;
            const unsigned char* at = bytes + i * record_size;
            for (size_t k = 0; k < dims.size(); ++k) {
                // With scale 0.01 and offset 0, a stored 12345 becomes 123.45 here, and then 123
                // if the schema type is an integer.
                double value = read_number(at, dims[k]) * dims[k].scale + dims[k].offset;
                // PDAL keeps the schema's own type for each dimension of a
                // binary tile: a scaled integer X, Y or Z is stored in an
                // integer slot, so every coordinate comes out rounded to a
                // whole unit (the clip, its bounds and the DEM's grid show it).
                if (dims[k].type != "float") value = std::round(value);
                if (setters[k]) setters[k](p, value);
                // Advances for skipped dimensions too; otherwise every later field of the record
                // would be read from the wrong place.
                at += dims[k].size;
            }
            // Tested after the rounding, so a point is kept or dropped by the coordinates it will
            // carry in the cloud. The node test alone is too coarse, as a node can straddle the
            // edge.
            if (inside(p, bounds)) cloud.points.push_back(p);
        }
    }
    return cloud;
}

}  // namespace

// Works in two steps: one pattern splits the brackets into four or six pieces, then each piece
// must be a number. Text that fails either step gives nullopt and not an exception, so the caller
// decides how to report it.
std::optional<Bounds> parse_bounds(const std::string& text) {
    static const std::regex number(R"(\s*([-+0-9.eE]+)\s*)");
    static const std::regex form(
        R"(^\s*\(\s*\[([^\]]*),([^\]]*)\]\s*,\s*\[([^\]]*),([^\]]*)\](?:\s*,\s*\[([^\]]*),([^\]]*)\])?\s*\)\s*$)");
    std::smatch m;
    if (!std::regex_match(text, m, form)) return std::nullopt;
    std::array<double, 6> v{};
    // Group 5 belongs to the optional z range and is matched just when that range is present.
    const int parts = m[5].matched ? 6 : 4;
    for (int i = 0; i < parts; ++i) {
        const std::string s = m[i + 1].str();
        if (!std::regex_match(s, number)) return std::nullopt;
        char* end = nullptr;
        // The pattern for numbers checks characters, not grammar, so strtod has the last word:
        // "1.2.3" passes the pattern, but strtod stops before ".3" and the text is rejected.
        v[i] = std::strtod(s.c_str(), &end);
        while (*end == ' ' || *end == '\t') ++end;
        if (end == s.c_str() || *end != '\0') return std::nullopt;
    }
    // The text lists each axis as a min and max pair, which is also the member order of Bounds.
    Bounds b{v[0], v[1], v[2], v[3], std::nullopt, std::nullopt};
    if (parts == 6) {
        b.minz = v[4];
        b.maxz = v[5];
    }
    return b;
}

PointCloud read_ept(const std::string& filename, const std::optional<Bounds>& bounds) {
    // PDAL accepts the ept.json address itself or the folder that holds it.
    std::string address = filename;
    if (address.rfind("ept://", 0) == 0) address = address.substr(6);
    while (!address.empty() && address.back() == '/') address.pop_back();
    if (address.size() < 8 || address.compare(address.size() - 8, 8, "ept.json") != 0)
        address += "/ept.json";
    // Nine characters are the length of "/ept.json".
    const std::string base = address.substr(0, address.size() - 9);

    const json info = parse_json(fetch(STAGE, address), address);
    // Members of the wrong type or missing from nested objects surface as JSON exceptions deep in
    // read_points; here they gain the stage name and the address.
    try {
        return read_points(info, base, bounds);
    } catch (const json::exception& e) {
        throw stage_error(STAGE, "Invalid EPT metadata in " + address + ": " + e.what());
    }
}

}  // namespace standin
