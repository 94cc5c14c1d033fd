#pragma once
// The coverage index in memory: for each collection its box, its outline
// (the feature's Polygon or MultiPolygon, holes included, as an OGR
// geometry), its identifier, years and properties, and a grid of the boxes
// that finds the collections near a square without looking at the others.
//
// Built once per version of the cached index file and shared by every
// listing until the file changes. The grid is a fixed one of 1-degree cells
// rather than an R-tree: the collections are county- to state-sized and the
// squares looked up are at most a mile wide, so a lookup reads one to four
// cells; the grid is filled in one pass over the boxes and needs no
// balancing. Boxes wider than a few hundred cells (whole states, or numbers
// beyond the globe) are kept beside the grid and tested at every lookup.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/callbacks.h"
#include "base/json_text.h"
#include "lidar_core/aws_operations.h"

namespace ombrivo {

class CoverageIndex {
public:
    // The features of a parsed coverage index, in index order. Throws
    // InvalidValueFailure for an index that is not a FeatureCollection of
    // objects, or for a `bbox` element that is no number.
    explicit CoverageIndex(const ordered_json& document);
    ~CoverageIndex();
    CoverageIndex(const CoverageIndex&) = delete;
    CoverageIndex& operator=(const CoverageIndex&) = delete;

    // The collections that meet `aoi`, in index order, each with the share
    // of the square that its outline (or, without a usable outline, its box)
    // covers. A feature whose box meets but whose outline does not is left
    // out. An outline that is not valid is repaired, or else its box judges;
    // either is logged. Throws InvalidValueFailure for a feature that meets
    // the square with properties that are not an object.
    DatasetListing meeting(const BBox& aoi, const LogFunc& log = {}) const;

    size_t size() const;

private:
    struct Collection;
    std::vector<std::unique_ptr<Collection>> collections_;
    std::vector<std::vector<std::uint32_t>> cells_;  // collections by grid cell
    std::vector<std::uint32_t> wide_;                // collections too wide for the grid
};

// The index of the cached file `file`, read and built once per version of
// the file (its size and modification time; a file changed within a few
// seconds of being read is compared by its content too, since a file system
// may keep coarse times). Failures of reading, parsing and building reach
// the caller. The second form takes a download just written to `file`, as
// text and parsed, so that the file is not read again.
std::shared_ptr<const CoverageIndex> coverage_index_of_file(const std::filesystem::path& file);
std::shared_ptr<const CoverageIndex> coverage_index_of_download(const std::filesystem::path& file,
                                                                const std::string& text,
                                                                const ordered_json& document);

// Pieces of the catalogue's feature rules (aws_operations.cpp) that the index uses.
// The feature's box: its `bbox` when that has four elements or more (an
// element that is no number throws InvalidValueFailure), else the box of its
// geometry; nothing when neither gives one.
std::optional<BBox> _feature_box(const ordered_json& feature);
// A feature's member, a missing, null or empty one counting as an empty object.
const ordered_json& _member_or_empty(const ordered_json& feature, const char* name);

}  // namespace ombrivo
