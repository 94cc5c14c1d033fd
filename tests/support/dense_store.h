#pragma once
// A point-cloud store holding one dense synthetic collection, laid out like
// the public store (binary EPT in Web Mercator) with a coverage index that
// lists it: the ground points of a square a little larger than the square
// asked for, one per cell of a grid `spacing` map units wide, each placed at
// random inside its cell (a fixed seed: the same store every time), on a
// smooth terrain. The root node of the octree holds every eighth row and
// column, its four children in x and y the rest.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/json_text.h"

namespace ombrivo::testing {

namespace fs = std::filesystem;

struct DenseStore {
    fs::path root;            // serve this folder
    std::string collection;   // its one collection
    long long points = 0;     // all of them ground points
    double spacing = 0;       // map units between neighbours
};

inline double mercator_x(double lon) { return 6378137.0 * lon * M_PI / 180.0; }
inline double mercator_y(double lat) { return 6378137.0 * std::log(std::tan(M_PI / 4 + lat * M_PI / 360.0)); }

// `half_side_units`: half the side of the square the points fill, in map units.
inline DenseStore write_dense_store(const fs::path& root, double lat, double lon, double half_side_units,
                                    double spacing) {
    DenseStore store{root, "OR_AutzenDense_2024", 0, spacing};
    const fs::path dir = root / "usgs-lidar-public" / store.collection;
    fs::create_directories(dir / "ept-data");
    fs::create_directories(dir / "ept-hierarchy");
    const double cx = mercator_x(lon), cy = mercator_y(lat);
    const int n = static_cast<int>(std::floor(2 * half_side_units / spacing));
    const double x0 = cx - n * spacing / 2, y0 = cy - n * spacing / 2;
    const double zmin = 300.0, half_cube = std::ceil(n * spacing / 2) + 16;

    // Tiles: root, then 1-0-0-0, 1-1-0-0, 1-0-1-0, 1-1-1-0 (x, then y). The
    // root holds every eighth row and column and the outer rows and columns.
    const char* keys[5] = {"0-0-0-0", "1-0-0-0", "1-1-0-0", "1-0-1-0", "1-1-1-0"};
    std::vector<std::vector<std::int32_t>> cells(5);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const bool in_root = (i % 8 == 0 && j % 8 == 0) || i == n - 1 || j == n - 1;
            const int tile = in_root ? 0 : 1 + (2 * i >= n ? 1 : 0) + (2 * j >= n ? 2 : 0);
            cells[tile].push_back(j * n + i);
        }
    std::uint64_t seed = 0x9E3779B97F4A7C15ull;
    auto next = [&seed] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return seed >> 11;
    };
    auto uniform = [&next] { return static_cast<double>(next()) / 9007199254740992.0; };
    long long counts[5] = {};
    for (int t = 0; t < 5; ++t) {
        // A tile's points in no spatial order, as on real tiles: a grid grown
        // point by point (writers.gdal streaming) then reaches its size in a
        // few steps; row by row it would grow, and copy itself, at every row.
        std::vector<std::int32_t>& order = cells[t];
        for (size_t k = order.size(); k > 1; --k) std::swap(order[k - 1], order[next() % k]);
        std::ofstream tile(dir / "ept-data" / (std::string(keys[t]) + ".bin"), std::ios::binary);
        std::vector<char> bytes;
        bytes.reserve(order.size() * 15);
        for (const std::int32_t cell : order) {
            const int i = cell % n, j = cell / n;
            const double x = x0 + (i + uniform()) * spacing;
            const double y = y0 + (j + uniform()) * spacing;
            const double z = 420.0 + 12.0 * std::sin((x - cx) / 90.0) * std::cos((y - cy) / 130.0) +
                             0.3 * std::sin((x - cx) * 1.7) + 0.2 * uniform();
            const std::int32_t xyz[3] = {static_cast<std::int32_t>(std::lround((x - cx) * 100)),
                                         static_cast<std::int32_t>(std::lround((y - cy) * 100)),
                                         static_cast<std::int32_t>(std::lround((z - 420.0) * 100))};
            const std::uint16_t intensity = static_cast<std::uint16_t>(next() % 4096);
            char record[15];
            std::memcpy(record, xyz, 12);
            std::memcpy(record + 12, &intensity, 2);
            record[14] = 2;  // ground
            bytes.insert(bytes.end(), record, record + sizeof record);
        }
        tile.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        counts[t] = static_cast<long long>(order.size());
        std::vector<std::int32_t>().swap(order);
    }
    store.points = static_cast<long long>(n) * n;

    ordered_json hierarchy = ordered_json::object();
    for (int t = 0; t < 5; ++t) hierarchy[keys[t]] = counts[t];
    std::ofstream(dir / "ept-hierarchy" / "0-0-0-0.json") << hierarchy.dump();
    auto dim = [](const char* name, double offset) {
        return ordered_json{{"name", name}, {"offset", offset}, {"scale", 0.01}, {"size", 4}, {"type", "signed"}};
    };
    const ordered_json ept = {
        {"bounds", {cx - half_cube, cy - half_cube, zmin, cx + half_cube, cy + half_cube, zmin + 2 * half_cube}},
        {"boundsConforming", {x0, y0, 400.0, x0 + n * spacing, y0 + n * spacing, 440.0}},
        {"dataType", "binary"},
        {"hierarchyType", "json"},
        {"points", store.points},
        {"schema",
         {dim("X", cx), dim("Y", cy), dim("Z", 420.0), {{"name", "Intensity"}, {"size", 2}, {"type", "unsigned"}},
          {{"name", "Classification"}, {"size", 1}, {"type", "unsigned"}}}},
        {"span", 128},
        {"srs", {{"authority", "EPSG"}, {"horizontal", "3857"}}},
        {"version", "1.0.0"},
    };
    std::ofstream(dir / "ept.json") << ept.dump(2);

    // The index: the collection's outline is its square, in degrees.
    auto lon_of = [](double x) { return x / 6378137.0 * 180.0 / M_PI; };
    auto lat_of = [](double y) { return (2 * std::atan(std::exp(y / 6378137.0)) - M_PI / 2) * 180.0 / M_PI; };
    const double w = lon_of(x0), e = lon_of(x0 + n * spacing), s = lat_of(y0), nn = lat_of(y0 + n * spacing);
    const ordered_json index = {
        {"type", "FeatureCollection"},
        {"features",
         {{{"type", "Feature"},
           {"properties",
            {{"name", store.collection},
             {"id", 0},
             {"url", "https://s3-us-west-2.amazonaws.com/usgs-lidar-public/" + store.collection + "/ept.json"}}},
           {"geometry", {{"type", "Polygon"}, {"coordinates", {{{w, s}, {e, s}, {e, nn}, {w, nn}, {w, s}}}}}}}}},
    };
    std::ofstream(root / "index.geojson") << index.dump();
    return store;
}

}  // namespace ombrivo::testing
