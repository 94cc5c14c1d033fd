#pragma once
// Two flights of one place: a second collection run through the same chain
// as the first run (clip, density check, DEM) on the first run's grid, its
// classic hillshade, and the height change between the two DEMs.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lidar_core/aws_operations.h"
#include "lidar_core/dem_generator.h"
#include "lidar_core/hillshade_engine.h"
#include "raster/height_change.h"
#include "base/callbacks.h"
#include "base/json_text.h"

namespace ombrivo {

// The stages of the second flight. The defaults are the real operations;
// tests replace single stages.
struct CompareStages {
    std::function<DatasetListing(const BBox&, const LogFunc&, const CancelCheck&)> list = list_intersecting_datasets;
    std::function<ClipResult(const BBox&, const std::string&, int, const LogFunc&, const CancelCheck&,
                             const SelectedFunc&)>
        clip = clip_ground_laz_as;
    std::function<DensityVerdict(const std::filesystem::path&, double, const LogFunc&)> validate_density =
        check_laz_point_density;
    std::function<DemResult(const std::filesystem::path&, const DemGrid&, const std::string&, const LogFunc&,
                            const CancelCheck&)>
        build_dem = run_tin_dem_on_grid;
    std::function<std::filesystem::path(const std::filesystem::path&, const LogFunc&, const CancelCheck&)>
        render_hillshade = generate_classic_hillshade;
};

// What a comparison made: the second flight's files (beside the first run's,
// named with its collection), the first flight's points gridded again on the
// same grid the same way, and the change between the two, second minus
// first.
struct FlightComparison {
    std::string first_collection;
    std::string second_collection;
    std::optional<int> second_year;
    std::filesystem::path first_dem;  // dem/{place}_{first collection}.tif, on the first run's grid
    std::filesystem::path laz;
    std::filesystem::path dem;        // dem/{place}_{second collection}.tif, on the same grid
    std::filesystem::path hillshade;
    std::filesystem::path height_change;  // hillshades/{first DEM stem}_height_change.tif
    double point_spacing = 1.0;
    HeightChangeSummary summary;

    // {"collection", ["collection_year",] "cells_measured", "low", "high",
    //  "display_range", "height_change", "first_dem", "dem", "hillshade"}: the record's
    // "comparison" member.
    ordered_json to_json() const;
};

// "{lat:.4f}_{lon:.4f}_{sqmi}sqmi_{collection}_ground.laz": the second
// flight's ground points beside the first's ("..._ground.laz"), the
// collection's name with every character other than a letter, a digit, "-"
// or "_" made "_". Its DEM and hillshade take the same base name
// (flight_dem_base).
std::string second_flight_laz_name(double center_lat, double center_lon, double square_miles,
                                   const std::string& collection);
// "{lat:.4f}_{lon:.4f}_{sqmi}sqmi_{collection}": the base name of a flight's
// DEM on the comparison grid.
std::string flight_dem_base(double center_lat, double center_lon, double square_miles,
                            const std::string& collection);

// The collections of the listing that a run of `first_collection` can be
// compared with: every other one, in listing order (newest first).
DatasetListing comparison_choices(const DatasetListing& listing, const std::string& first_collection);

// Runs `second_collection` for the place of `first_record` (a finished run's
// record, RunResult::to_json) on the first DEM's grid and writes the height
// change. The first run's DEM grew its grid point by point, so that some of
// its cells miss points near them; the change is measured between the two
// flights gridded alike, each on that grid. The first run's files are only
// read. Failures keep the kind they
// were raised with: the collection not in the listing (no_coverage), too few
// ground points (insufficient_coverage), the store's and the tools' own;
// InvalidValueFailure for the first run's own collection, or a record
// without a DEM; "Cancelled by user".
FlightComparison compare_flights(const ordered_json& first_record, const std::string& second_collection,
                                 const LogFunc& log = {}, const CancelCheck& cancel_check = {},
                                 const CompareStages& stages = {});

}  // namespace ombrivo
