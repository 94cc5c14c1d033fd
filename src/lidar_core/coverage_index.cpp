// The coverage index in memory: collections with boxes and outlines, a grid
// of the boxes, the test of the outlines against a square with OGR, and the
// one built index kept per version of the cached file.
#include "lidar_core/coverage_index.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <string_view>

#include <cpl_error.h>
#include <ogr_api.h>
#include <ogr_geometry.h>

#include "base/failures.h"
#include "base/files.h"

namespace ombrivo {
namespace fs = std::filesystem;

namespace {

constexpr double CELL_DEGREES = 1.0;
constexpr int GRID_COLUMNS = 360;  // longitude -180 to 180
constexpr int GRID_ROWS = 180;     // latitude -90 to 90
// A box over more cells than this is tested at every lookup instead.
constexpr long long WIDE_CELLS = 400;

// The grid column or row of a coordinate; those beyond the globe (and
// infinities) fall into the outermost cells, which the exact box test
// behind the grid then judges.
int grid_step(double value, double origin, int count) {
    const double clamped = std::clamp(value, origin, origin + count * CELL_DEGREES);
    return std::min(count - 1, static_cast<int>(std::floor((clamped - origin) / CELL_DEGREES)));
}

struct CellRange {
    int col0, row0, col1, row1;
    long long cells() const { return static_cast<long long>(col1 - col0 + 1) * (row1 - row0 + 1); }
};

CellRange cells_of(const BBox& b) {
    return {grid_step(b.minx, -180.0, GRID_COLUMNS), grid_step(b.miny, -90.0, GRID_ROWS),
            grid_step(b.maxx, -180.0, GRID_COLUMNS), grid_step(b.maxy, -90.0, GRID_ROWS)};
}

// Positions of a GeoJSON ring: arrays of two numbers or more (x, y first),
// finite ones (a number beyond a double reads as an infinity, which no
// geometry can hold).
std::unique_ptr<OGRLinearRing> ring_of(const ordered_json& positions) {
    if (!positions.is_array()) return nullptr;
    auto ring = std::make_unique<OGRLinearRing>();
    ring->setNumPoints(static_cast<int>(positions.size()), FALSE);
    int i = 0;
    for (const ordered_json& p : positions) {
        if (!p.is_array() || p.size() < 2 || !p[0].is_number() || !p[1].is_number()) return nullptr;
        const double x = p[0].get<double>(), y = p[1].get<double>();
        if (!std::isfinite(x) || !std::isfinite(y)) return nullptr;
        ring->setPoint(i++, x, y);
    }
    return ring;
}

// A GeoJSON polygon: the outer ring, then its holes.
std::unique_ptr<OGRPolygon> polygon_of(const ordered_json& rings) {
    if (!rings.is_array() || rings.empty()) return nullptr;
    auto polygon = std::make_unique<OGRPolygon>();
    for (const ordered_json& r : rings) {
        std::unique_ptr<OGRLinearRing> ring = ring_of(r);
        if (!ring) return nullptr;
        polygon->addRingDirectly(ring.release());
    }
    return polygon;
}

// The outline of a feature whose geometry is a Polygon or a MultiPolygon;
// nothing for any other geometry or one whose coordinates are not laid out
// as its type says.
std::unique_ptr<OGRGeometry> outline_of(const ordered_json& geometry) {
    if (!geometry.is_object()) return nullptr;
    const auto type = geometry.find("type");
    const auto coordinates = geometry.find("coordinates");
    if (type == geometry.end() || !type->is_string() || coordinates == geometry.end()) return nullptr;
    std::unique_ptr<OGRGeometry> outline;
    if (*type == "Polygon") {
        outline = polygon_of(*coordinates);
    } else if (*type == "MultiPolygon") {
        if (!coordinates->is_array() || coordinates->empty()) return nullptr;
        auto multi = std::make_unique<OGRMultiPolygon>();
        for (const ordered_json& rings : *coordinates) {
            std::unique_ptr<OGRPolygon> polygon = polygon_of(rings);
            if (!polygon) return nullptr;
            multi->addGeometryDirectly(polygon.release());
        }
        outline = std::move(multi);
    }
    if (outline) outline->closeRings();
    return outline;
}

double box_area(const BBox& b) { return std::max(0.0, b.maxx - b.minx) * std::max(0.0, b.maxy - b.miny); }

// The share of `aoi` inside the box `b` (0 to 1); nothing for a square without area.
std::optional<double> box_share(const BBox& b, const BBox& aoi) {
    const double area = box_area(aoi);
    if (!(area > 0)) return std::nullopt;
    const BBox common{std::max(b.minx, aoi.minx), std::max(b.miny, aoi.miny), std::min(b.maxx, aoi.maxx),
                      std::min(b.maxy, aoi.maxy)};
    return std::clamp(box_area(common) / area, 0.0, 1.0);
}

bool polygonal(const OGRGeometry& g) {
    const OGRwkbGeometryType type = wkbFlatten(g.getGeometryType());
    if (type == wkbPolygon || type == wkbMultiPolygon) return !g.IsEmpty();
    if (type != wkbGeometryCollection) return false;
    // MakeValid may return a collection of the areas and the lines left of
    // a collapsed part: it is usable when it holds an area.
    const auto* collection = g.toGeometryCollection();
    for (const OGRGeometry* part : *collection) {
        if (part && polygonal(*part)) return true;
    }
    return false;
}

}  // namespace

struct CoverageIndex::Collection {
    BBox box;
    std::string id;
    const ordered_json* props = nullptr;  // into `document`
    ordered_json document;                // the feature's properties
    std::string props_type;               // set when the properties are no object
    std::unique_ptr<OGRGeometry> outline;

    // Whether the outline is valid is learnt at the first lookup that needs
    // it (checking every outline at load would cost more than the loading):
    // then it is kept, repaired, or dropped for the box.
    std::once_flag checked;
    enum class Check { valid, repaired, unusable } check = Check::valid;

    void check_outline() {
        std::call_once(checked, [this] {
            if (!outline) return;
            CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
            if (outline->IsValid()) return;
            std::unique_ptr<OGRGeometry> repaired(outline->MakeValid());
            if (repaired && polygonal(*repaired)) {
                outline = std::move(repaired);
                check = Check::repaired;
            } else {
                check = Check::unusable;
            }
        });
    }
};

CoverageIndex::CoverageIndex(const ordered_json& document) : cells_(static_cast<size_t>(GRID_COLUMNS * GRID_ROWS)) {
    if (!document.is_object()) {
        throw InvalidValueFailure(std::string("coverage index is a JSON ") + document.type_name() + ", not an object");
    }
    static const ordered_json no_features = ordered_json::array();
    const auto features_it = document.find("features");
    const ordered_json& features = features_it == document.end() ? no_features : *features_it;
    if (!features.is_array()) {
        throw InvalidValueFailure(std::string("coverage index 'features' is a JSON ") + features.type_name() +
                                  ", not an array");
    }
    for (const auto& feature : features) {
        if (!feature.is_object()) {
            throw InvalidValueFailure(std::string("coverage index feature is a JSON ") + feature.type_name() +
                                      ", not an object");
        }
        const std::optional<BBox> box = _feature_box(feature);
        if (!box) continue;  // never listed
        auto c = std::make_unique<Collection>();
        c->box = *box;
        const ordered_json& props = _member_or_empty(feature, "properties");
        if (!props.is_object()) {
            c->props_type = props.type_name();
        } else {
            std::optional<std::string> id = _extract_dataset_id(props);
            if (!id) continue;  // never listed
            c->id = std::move(*id);
            c->document = props;
            c->props = &c->document;
            c->outline = outline_of(_member_or_empty(feature, "geometry"));
        }
        const auto number = static_cast<std::uint32_t>(collections_.size());
        const CellRange r = cells_of(c->box);
        if (!std::isfinite(c->box.minx) || !std::isfinite(c->box.maxx) || !std::isfinite(c->box.miny) ||
            !std::isfinite(c->box.maxy) || r.cells() > WIDE_CELLS) {
            wide_.push_back(number);
        } else {
            for (int row = r.row0; row <= r.row1; ++row)
                for (int col = r.col0; col <= r.col1; ++col)
                    cells_[static_cast<size_t>(row * GRID_COLUMNS + col)].push_back(number);
        }
        collections_.push_back(std::move(c));
    }
}

CoverageIndex::~CoverageIndex() = default;

size_t CoverageIndex::size() const { return collections_.size(); }

DatasetListing CoverageIndex::meeting(const BBox& aoi, const LogFunc& log) const {
    std::vector<std::uint32_t> near = wide_;
    const CellRange r = cells_of(aoi);
    for (int row = r.row0; row <= r.row1; ++row)
        for (int col = r.col0; col <= r.col1; ++col) {
            const auto& cell = cells_[static_cast<size_t>(row * GRID_COLUMNS + col)];
            near.insert(near.end(), cell.begin(), cell.end());
        }
    std::sort(near.begin(), near.end());
    near.erase(std::unique(near.begin(), near.end()), near.end());

    OGRPolygon square;
    {
        OGRLinearRing ring;
        ring.addPoint(aoi.minx, aoi.miny);
        ring.addPoint(aoi.maxx, aoi.miny);
        ring.addPoint(aoi.maxx, aoi.maxy);
        ring.addPoint(aoi.minx, aoi.maxy);
        ring.addPoint(aoi.minx, aoi.miny);
        square.addRing(&ring);
    }
    const double square_area = box_area(aoi);

    DatasetListing listing;
    for (const std::uint32_t n : near) {
        Collection& c = *collections_[n];
        if (!_bbox_intersects(c.box, aoi)) continue;
        if (!c.props) {
            throw InvalidValueFailure("coverage index feature properties are a JSON " + c.props_type +
                                      ", not an object");
        }
        std::optional<double> share = box_share(c.box, aoi);
        if (c.outline) {
            c.check_outline();
            if (c.check == Collection::Check::repaired) {
                _log(log, "Outline of " + c.id + " is not valid; tested as repaired");
            } else if (c.check == Collection::Check::unusable) {
                _log(log, "Outline of " + c.id + " is not valid and cannot be repaired; its box is used");
            }
        }
        if (c.outline && c.check != Collection::Check::unusable) {
            CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
            if (square_area > 0) {
                const std::unique_ptr<OGRGeometry> common(c.outline->Intersection(&square));
                if (common) {
                    if (common->IsEmpty()) continue;
                    share = std::clamp(OGR_G_Area(OGRGeometry::ToHandle(common.get())) / square_area, 0.0, 1.0);
                }
                // Without an answer from GEOS the box, which meets, decides.
            } else {
                // A square without area (a line or a point): met or not, no share.
                OGRLineString line;
                line.addPoint(aoi.minx, aoi.miny);
                line.addPoint(aoi.maxx, aoi.maxy);
                if (!c.outline->Intersects(&line)) continue;
            }
        }
        listing.push_back({c.id, *c.props, collection_years(*c.props), share});
    }
    return listing;
}

// ---- one built index per version of the cached file ----

namespace {

// A file changed less than this before it was read may change again with
// the same size and modification time on a file system with coarse times.
constexpr auto SETTLED_AFTER = std::chrono::seconds(3);

struct FileVersion {
    std::uintmax_t size = 0;
    fs::file_time_type modified;
    bool operator==(const FileVersion& o) const { return size == o.size && modified == o.modified; }
};

std::optional<FileVersion> version_of(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) return std::nullopt;
    const auto modified = fs::last_write_time(file, ec);
    if (ec) return std::nullopt;
    return FileVersion{size, modified};
}

size_t content_hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

struct KeptIndex {
    fs::path file;
    FileVersion version;
    bool settled = false;
    size_t hash = 0;  // of the content, for a version not settled
    std::shared_ptr<const CoverageIndex> index;
};

std::mutex g_kept_mutex;
KeptIndex g_kept;

void keep(const fs::path& file, const FileVersion& version, fs::file_time_type read_at, std::string_view text,
          std::shared_ptr<const CoverageIndex> index) {
    std::lock_guard<std::mutex> lock(g_kept_mutex);
    g_kept = {file, version, version.modified + SETTLED_AFTER < read_at, content_hash(text), std::move(index)};
}

}  // namespace

std::shared_ptr<const CoverageIndex> coverage_index_of_file(const fs::path& file) {
    const auto read_at = fs::file_time_type::clock::now();
    const std::optional<FileVersion> before = version_of(file);
    bool compare_content = false;
    size_t kept_hash = 0;
    std::shared_ptr<const CoverageIndex> kept;
    if (before) {
        std::lock_guard<std::mutex> lock(g_kept_mutex);
        if (g_kept.index && g_kept.file == file && g_kept.version == *before) {
            if (g_kept.settled) return g_kept.index;
            compare_content = true;
            kept_hash = g_kept.hash;
            kept = g_kept.index;
        }
    }
    const std::string text = read_whole_file(file);
    if (compare_content && content_hash(text) == kept_hash) {
        std::lock_guard<std::mutex> lock(g_kept_mutex);
        if (g_kept.index == kept && before->modified + SETTLED_AFTER < read_at) g_kept.settled = true;
        return kept;
    }
    auto index = std::make_shared<const CoverageIndex>(parse_json_document(text));
    // A file that changed while it was read is not kept as any version.
    if (before && version_of(file) == before) keep(file, *before, read_at, text, index);
    return index;
}

std::shared_ptr<const CoverageIndex> coverage_index_of_download(const fs::path& file, const std::string& text,
                                                                const ordered_json& document) {
    const auto written = fs::file_time_type::clock::now();
    auto index = std::make_shared<const CoverageIndex>(document);
    if (const std::optional<FileVersion> version = version_of(file)) keep(file, *version, written, text, index);
    return index;
}

}  // namespace ombrivo
