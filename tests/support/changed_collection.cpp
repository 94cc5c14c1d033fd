#include "changed_collection.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "test_support.h"
#include "base/json_text.h"

namespace ombrivo::testing {

namespace {

constexpr const char* SOURCE_COLLECTION = "OR_AutzenStadium_2010";

// One record of the binary tile: X, Y, Z as signed 32-bit integers,
// Intensity as unsigned 16-bit, Classification as unsigned 8-bit.
constexpr size_t RECORD_SIZE = 15;
// The same with Z a double.
constexpr size_t CHANGED_RECORD_SIZE = 19;

struct Axis {
    double scale, offset;
};

Axis axis_of(const ordered_json& ept, const char* name) {
    for (const auto& dim : ept.at("schema")) {
        if (dim.at("name") == name) return {dim.at("scale").get<double>(), dim.at("offset").get<double>()};
    }
    throw std::runtime_error(std::string("no dimension ") + name + " in ept.json");
}

std::int32_t read_i32(const std::string& bytes, size_t at) {
    std::int32_t v;
    std::memcpy(&v, bytes.data() + at, sizeof v);
    return v;
}

}  // namespace

fs::path make_store_with_changed_collection(const fs::path& folder, const KnownChange& change) {
    const fs::path source = fixtures_dir() / "store";
    fs::create_directories(folder);
    fs::copy(source, folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    const fs::path from = folder / "usgs-lidar-public" / SOURCE_COLLECTION;
    const fs::path to = folder / "usgs-lidar-public" / CHANGED_COLLECTION;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);

    ordered_json ept = parse_json_document(read_file(to / "ept.json"));
    const Axis x = axis_of(ept, "X"), y = axis_of(ept, "Y"), z = axis_of(ept, "Z");
    // PDAL reads a scaled integer of a binary tile into an integer slot: the
    // first flight's heights arrive as whole metres. A change of half a
    // metre on them survives only in a height that is not rounded, so the
    // second flight stores Z as a double: the first flight's height as pdal
    // reads it, plus the change.
    for (auto& dim : ept.at("schema")) {
        if (dim.at("name") == "Z") dim = ordered_json{{"name", "Z"}, {"size", 8}, {"type", "float"}};
    }
    for (const auto& entry : fs::directory_iterator(to / "ept-data")) {
        const std::string bytes = read_file(entry.path());
        if (bytes.size() % RECORD_SIZE != 0) throw std::runtime_error("a tile that is not whole records");
        std::string changed;
        changed.reserve(bytes.size() / RECORD_SIZE * CHANGED_RECORD_SIZE);
        for (size_t at = 0; at < bytes.size(); at += RECORD_SIZE) {
            const double px = std::round(read_i32(bytes, at) * x.scale + x.offset);
            const double py = std::round(read_i32(bytes, at + 4) * y.scale + y.offset);
            double dz = 0.0;
            if (std::hypot(px - change.mound_x, py - change.mound_y) < change.mound_radius) dz = change.mound_height;
            if (std::abs(px - change.ditch_x) < change.ditch_width / 2 &&
                std::abs(py - change.ditch_y) < change.ditch_length / 2)
                dz = -change.ditch_depth;
            const double height = std::round(read_i32(bytes, at + 8) * z.scale + z.offset) + dz;
            char record[CHANGED_RECORD_SIZE];
            std::memcpy(record, bytes.data() + at, 8);
            std::memcpy(record + 8, &height, sizeof height);
            std::memcpy(record + 16, bytes.data() + at + 12, RECORD_SIZE - 12);
            changed.append(record, CHANGED_RECORD_SIZE);
        }
        fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
        write_file(entry.path(), changed);
    }
    fs::permissions(to / "ept.json", fs::perms::owner_write, fs::perm_options::add);
    write_file(to / "ept.json", to_json_text(ept, JsonEscape::Utf8AsIs));

    ordered_json index = parse_json_document(read_file(folder / "index.geojson"));
    ordered_json feature;
    for (const auto& f : index.at("features")) {
        if (f.at("properties").at("name") == SOURCE_COLLECTION) feature = f;
    }
    feature["properties"]["name"] = CHANGED_COLLECTION;
    feature["properties"]["id"] = static_cast<int>(index["features"].size());
    feature["properties"]["url"] =
        "https://s3-us-west-2.amazonaws.com/usgs-lidar-public/" + std::string(CHANGED_COLLECTION) + "/ept.json";
    index["features"].push_back(feature);
    write_file(folder / "index.geojson", to_json_text(index, JsonEscape::Utf8AsIs));
    return folder;
}

}  // namespace ombrivo::testing
