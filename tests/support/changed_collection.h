#pragma once
// A second flight of the fixture's stadium collection with a known change:
// the same points, with the ground raised by exactly 1 m over a disc (a
// mound) and lowered by exactly 0.5 m over a strip (a ditch), as pdal reads
// them (the first flight's heights arrive in whole metres; the second
// flight's tile stores Z as a double so that the half metre stays). Made by
// rewriting the heights of the collection's binary EPT tile, so that every
// point keeps its place and order, and served beside the fixture store's
// own collections with its own entry in the coverage index.
#include <filesystem>
#include <string>

namespace ombrivo::testing {

namespace fs = std::filesystem;

inline constexpr const char* CHANGED_COLLECTION = "OR_AutzenChanged_2024";

// The change, in the collection's coordinates (EPSG:3857 metres).
struct KnownChange {
    double mound_x = -13700225.0, mound_y = 5473295.0, mound_radius = 20.0, mound_height = 1.0;
    double ditch_x = -13700090.0, ditch_y = 5473295.0, ditch_width = 8.0, ditch_length = 80.0,
           ditch_depth = 0.5;
};

// A copy of the fixture store under `folder` with CHANGED_COLLECTION added
// (to the folder and to index.geojson); returns `folder`.
fs::path make_store_with_changed_collection(const fs::path& folder, const KnownChange& change = {});

}  // namespace ombrivo::testing
