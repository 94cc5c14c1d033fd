#pragma once
// The run library: finished runs kept in a folder of the user's
// ("Documents/Ombrivo/Runs" unless the settings name another), one folder a
// run, so that a place can be looked at again without the network and a new
// run of it needs no download.
//
// A kept run's folder is named "{lat:.4f}_{lon:.4f}_{size}sqmi_{collection}"
// and holds the run's ground points, DEM (with its filled-cell mask),
// classic hillshade and further files (the marked spots), a thumbnail
// ("thumbnail.png") and its record "run.json": the workflow's record with
// the file names relative to the folder, and "kept_at" (UTC, ISO 8601).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "processing.h"
#include "base/callbacks.h"
#include "base/json_text.h"

namespace ombrivo {

inline constexpr const char* KEPT_RECORD_FILE = "run.json";
inline constexpr const char* KEPT_THUMBNAIL_FILE = "thumbnail.png";
// The settings key of the library's folder; empty or absent: the default.
inline constexpr const char* RUN_LIBRARY_SETTING = "run_library_dir";

// The library's folder: the setting when it names one, else
// `documents`/Ombrivo/Runs.
std::filesystem::path run_library_dir(const ordered_json& config, const std::filesystem::path& documents);

// "44.0507_-123.0712_0.25sqmi_OR_AutzenStadium_2010": the folder name of a
// kept run (characters a file name cannot hold in the collection become "_").
std::string kept_run_name(double lat, double lon, double size_sqmi, const std::string& collection);

struct KeptRun {
    std::filesystem::path folder;
    std::string name;           // the folder's name
    ordered_json record;        // the run's record, its files as full paths in the folder
    double lat = 0.0;
    double lon = 0.0;
    double size_sqmi = 0.0;
    std::string collection;
    std::optional<int> year;    // the year of the collection, when known
    std::string kept_at;        // "2027-01-05T10:31:07Z"
    std::filesystem::path thumbnail;  // empty when there is none
    // What is wrong with it, when a file is missing or cannot be read: such a
    // run is listed, never opened.
    std::string damage;
    bool damaged() const { return !damage.empty(); }
};

// Keeps a finished run (its record as RunResult::to_json gives it) with
// `extra_files` (copied beside the others under their own names). Written
// into a part folder first, then renamed, so that a full disk or a quit
// leaves nothing half kept, and two instances keeping the same run at once
// keep it once. A run already kept under that name is replaced.
// Throws FileSystemFailure (with a sentence naming the folder) when the
// library cannot be written.
KeptRun keep_run(const ordered_json& record, const std::filesystem::path& library,
                 const std::vector<std::filesystem::path>& extra_files = {}, const LogFunc& log = {});

// The kept runs, newest first; damaged ones with their damage. Part folders
// and other files are passed over.
std::vector<KeptRun> list_kept_runs(const std::filesystem::path& library);

// One kept run read from its folder (damage noted as above).
KeptRun read_kept_run(const std::filesystem::path& folder);

// The record of a kept run for the viewer: its files copied into this
// instance's working folder (laz/, dem/ with the filled-cell mask,
// hillshades/) as a new run has them, the further files kept with it (the
// marked spots) beside the DEM, so that the viewer renders, exports and
// cleans up as after a download, and the kept folder is never written. The
// record names the kept folder in "kept".
// Throws RuntimeFailure for a damaged run, FileSystemFailure when the working
// folder cannot be written.
ordered_json open_kept_run(const KeptRun& run);

// Removes a kept run's folder and everything in it. Throws FileSystemFailure.
void remove_kept_run(const KeptRun& run);

// The undamaged kept run of that place, size and collection, if any.
std::optional<KeptRun> find_kept_run(const std::filesystem::path& library, double lat, double lon, double size_sqmi,
                                     const std::string& collection);

// The workflow's stages with a clip that takes the ground points of a kept
// run of the same place, size and collection instead of downloading them
// (and says so in the log); otherwise the clip of `stages`. `library` gives
// the library's folder at each clip (the setting may change between runs).
// When the store cannot be reached, smart selection goes on with the first
// later collection of the listing that has a kept run of the place and size.
WorkflowStages with_kept_runs(WorkflowStages stages, std::function<std::filesystem::path()> library);

}  // namespace ombrivo
