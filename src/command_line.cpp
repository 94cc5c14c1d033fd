/*
 * Carries out a single run and a batch of runs, from the typed place to the copied files and the
 * JSON result. Both commands hand their places to run_place, which runs the workflow, renders the
 * views and makes the copies asked for in RunOutputs. Failures travel up as exceptions, and the
 * two commands turn them into a status, a message and an exit code. The working files are removed
 * after a run, so whatever reads or copies them has to come before cleanup_output_folder. Results
 * go to `out`, progress and messages to `err`.
 */
#include "command_line.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <system_error>

#include "flight_compare.h"
#include "lidar_core/dem_generator.h"
#include "lidar_core/hillshade_engine.h"
#include "lidar_core/kmz_export.h"
#include "lidar_core/run_record.h"
#include "lidar_core/terrain_render.h"
#include "models/main_input.h"
#include "models/pins.h"
#include "run_library.h"
#include "raster/coverage.h"
#include "raster/ground_probe.h"
#include "raster/terrain.h"
#include "utils/cleanup.h"
#include "base/failures.h"
#include "base/files.h"
#include "base/text.h"
#include "base/text_format.h"

namespace ombrivo {

namespace fs = std::filesystem;

namespace {

// View names are built from these two texts, the terrain suffixes and the preset names. view_names
// and render_view use the same helpers, so a name that is offered can also be rendered.
constexpr const char* CLASSIC_VIEW = "classic";
constexpr const char* ARCH_VIEW_PREFIX = "arch_";

// The name of a terrain view: its file suffix without the leading "_".
std::string terrain_view_name(const TerrainStyleInfo& info) { return std::string(info.file_suffix.substr(1)); }

std::string arch_view_name(const ArchPreset& preset) { return ARCH_VIEW_PREFIX + preset_safe_name(preset.name); }

// Renders one view of the run's DEM (the classic hillshade is the run's own).
fs::path render_view(const RunResult& run, const std::string& view, const CancelCheck& cancelled,
                     const LogFunc& log) {
    if (view == CLASSIC_VIEW) return run.hillshade;
    for (const TerrainStyleInfo& info : TERRAIN_STYLES) {
        if (terrain_view_name(info) == view) {
            TerrainRunHooks hooks;
            hooks.cancel_check = cancelled;
            return generate_terrain(run.dem, info.style, DEFAULT_TERRAIN_RADIUS_M, log, hooks);
        }
    }
    for (const ArchPreset& preset : ARCH_PRESETS) {
        if (arch_view_name(preset) == view)
            return generate_archaeology_hillshade(run.dem, std::string(preset.name), log, cancelled);
    }
    // Names that went through parse_view_list do not get here, as its known names come from the
    // same tables.
    throw InvalidValueFailure("Unknown view: " + view);
}

// Several failure kinds share one status, such as the three store kinds, so the record carries the
// kind as well.
ordered_json failure_record(const std::exception& failure) {
    return ordered_json{{"status", exit_status_name(exit_status_of(failure))},
                        {"kind", failure_kind_name(failure_kind_of(failure))},
                        {"message", std::string(failure.what())}};
}

// A batch's result line: the JSON on one line, text that is not UTF-8 replaced.
std::string json_line(const ordered_json& value) {
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// What `ombrivo run` prints of a finished run: its status, the collection and
// figures of the record, the views made and the copies; the working files
// the record names are gone once the command ends.
ordered_json printed_record(const ordered_json& record) {
    // `record` is const, so operator[] cannot add a missing key: bbox, metadata and views have to
    // be present. The optional parts are tested with contains first.
    ordered_json printed{{"status", "ok"}};
    for (const char* key : {"bbox", "metadata"}) printed[key] = record[key];
    ordered_json views = ordered_json::array();
    for (const auto& [view, file] : record["views"].items()) views.push_back(view);
    printed["views"] = views;
    for (const char* key : {"exports", "kept"}) {
        if (record.contains(key)) printed[key] = record[key];
    }
    if (record.contains("comparison")) {
        ordered_json comparison = ordered_json::object();
        // Only these figures are copied, and a key the comparison lacks is left out rather than
        // printed as null.
        for (const char* key : {"collection", "collection_year", "cells_measured", "low", "high", "display_range",
                                "legend"}) {
            if (record["comparison"].contains(key)) comparison[key] = record["comparison"][key];
        }
        printed["comparison"] = comparison;
    }
    return printed;
}

// The folder a copy is asked into, made when missing, as a user who names
// "maps/stadium.kmz" expects. One that cannot be made is the folder's
// failure (status disk), whatever reason the system gives.
void make_output_folder(const fs::path& folder) {
    // A bare file name such as "stadium.kmz" has an empty parent path. It means the current
    // folder, which needs no making, and create_directories would report an error for it.
    if (folder.empty()) return;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!ec) return;
    const std::string sentence = write_failure_sentence(folder / "x", ec.message(), ec);
    // A full disk keeps its own error code. Any other reason becomes folder_not_writable, which
    // exit_status_of maps to the disk status.
    if (failure_kind_of_code(ec) == FailureKind::disk_full) throw FileSystemFailure(sentence, ec, folder);
    throw RuntimeFailure(FailureKind::folder_not_writable, sentence, FailureConcern::file(folder));
}

// Progress as the progress dialog words it, one line each.
ProgressFunc progress_lines(std::ostream& err) {
    // The returned function holds a reference to `err`, so the stream must outlive it. std::endl
    // flushes, which shows each step at once even when the stream is buffered.
    return [&err](int step, int total, const std::string& message) {
        err << "[" << step << "/" << total << "] " << message << std::endl;
    };
}

}  // namespace

const char* exit_status_name(ExitStatus status) {
    for (const ExitStatusRow& row : EXIT_STATUSES) {
        if (row.status == status) return row.name;
    }
    // A status without a row in the table still gets a name, so callers never receive a null
    // pointer.
    return "failed";
}

// Groups the finer failure kinds into the statuses a command can end with. A kind that no case
// maps to a status of its own ends as failed.
ExitStatus exit_status_of(const std::exception& failure) {
    switch (failure_kind_of(failure)) {
        case FailureKind::cancelled: return ExitStatus::cancelled;
        case FailureKind::no_coverage: return ExitStatus::no_coverage;
        case FailureKind::insufficient_coverage: return ExitStatus::insufficient_coverage;
        case FailureKind::store_unreachable:
        case FailureKind::store_error:
        case FailureKind::store_unreadable: return ExitStatus::store;
        case FailureKind::tool_missing: return ExitStatus::tool_missing;
        case FailureKind::tool_failed: return ExitStatus::tool_failed;
        case FailureKind::disk_full:
        case FailureKind::folder_not_writable: return ExitStatus::disk;
        case FailureKind::other: break;
    }
    return ExitStatus::failed;
}

std::vector<std::string> view_names() {
    std::vector<std::string> names{CLASSIC_VIEW};
    for (const TerrainStyleInfo& info : TERRAIN_STYLES) names.push_back(terrain_view_name(info));
    for (const ArchPreset& preset : ARCH_PRESETS) names.push_back(arch_view_name(preset));
    return names;
}

// Keeps the views in the order they are first named and drops repeats, so no view is rendered
// twice. Empty items are skipped: "classic,,classic" gives just classic.
std::vector<std::string> parse_view_list(const std::string& text) {
    const std::vector<std::string> known = view_names();
    std::vector<std::string> views;
    size_t start = 0;
    // The test includes start == size so that the text after a last comma, or an empty text, gets
    // one turn. For "classic," the second turn starts at 8, finds an empty name and moves start to
    // 9, which ends the loop.
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string name = trim(std::string_view(text).substr(start, comma - start));
        start = comma + 1;
        if (name.empty()) continue;
        // Names are compared exactly, letter case included. The message lists the known names,
        // joined by the lambda that is called on the spot.
        if (std::find(known.begin(), known.end(), name) == known.end())
            throw InvalidValueFailure("Unknown view \"" + name + "\" (known views: " + [&] {
                std::string all;
                for (const std::string& k : known) all += (all.empty() ? "" : ", ") + k;
                return all;
            }() + ")");
        if (std::find(views.begin(), views.end(), name) == views.end()) views.push_back(name);
    }
    if (views.empty()) throw InvalidValueFailure("No view given");
    return views;
}

PlaceRequest checked_place(const std::string& lat, const std::string& lon, const std::string& size,
                           const std::string& collection) {
    const auto checked = check_run_input(lat, lon, size);
    if (const auto* message = std::get_if<InputMessage>(&checked)) {
        // The sentence after the form's "Please check your input:".
        const std::string& text = message->text;
        // Only what follows the first blank line is kept, as the heading above it makes sense in
        // the form but not on a command line. A text without a blank line is used whole.
        const size_t cut = text.find("\n\n");
        throw InvalidValueFailure(cut == std::string::npos ? text : text.substr(cut + 2));
    }
    const RunValues& values = std::get<RunValues>(checked);
    // The collection is only trimmed here. Whether it covers the place is found out in run_place,
    // and an empty one leaves the choice to the workflow.
    return PlaceRequest{values.lat, values.lon, values.size_sqmi, trim(collection)};
}

// Makes five waypoints, the centre and the four corners, with heights read from the run's DEM. The
// DEM file named in the record must still exist, so this has to run before the working folder is
// cleaned up.
std::vector<Waypoint> run_waypoints(const ordered_json& record, const std::string& made_at) {
    const fs::path dem = path_from_text(record.at("dem").get<std::string>());
    const ordered_json& box = record.at("bbox");
    // The box is stored as west, south, east, north, so longitudes are at 0 and 2 and latitudes at
    // 1 and 3.
    const double west = box.at(0).get<double>(), south = box.at(1).get<double>();
    const double east = box.at(2).get<double>(), north = box.at(3).get<double>();
    const LatLon centre{run_metadata_real(record, "center_lat"), run_metadata_real(record, "center_lon")};

    TerrainDem grid = read_terrain_dem(dem);
    // The size is read before the grid is moved into the probe; afterwards `grid` can no longer be
    // relied on.
    const int width = grid.grid.width, height = grid.grid.height;
    const GroundProbe ground(std::move(grid), read_filled_cells(dem, width, height));

    // All five waypoints share the summary line that names the collection. Without such a line the
    // description stays empty.
    std::string description;
    for (const std::string& line : run_summary_lines(record))
        if (line.rfind("Collection: ", 0) == 0) description = line;

    const std::pair<const char*, LatLon> spots[] = {
        {"Centre", centre},
        {"South-west corner", {south, west}},
        {"South-east corner", {south, east}},
        {"North-east corner", {north, east}},
        {"North-west corner", {north, west}},
    };
    std::vector<Waypoint> waypoints;
    for (const auto& [name, at] : spots) {
        // The elevation starts out unset and stays so when the point has no cell or its sample is
        // not data, so a gap is not mistaken for a height of zero.
        Waypoint w{name, description, at.lat, at.lon, std::nullopt, made_at};
        if (const auto cell = ground.from_lat_lon(at)) {
            // A corner on the DEM's edge belongs to the cell inside it, however
            // the degrees round on their way into the grid.
            const auto onto_edge = [](double v, int cells) {
                // In a grid 100 cells wide, 100.0000001 becomes the largest double below 100 and
                // so falls in the last cell, while -0.0000001 becomes 0. A point further out, such
                // as 100.5, is passed on unchanged.
                constexpr double SLACK = 1e-6;
                if (v < 0.0 && v > -SLACK) return 0.0;
                if (v >= cells && v < cells + SLACK) return std::nextafter(static_cast<double>(cells), 0.0);
                return v;
            };
            const GroundSample sample = ground.nearest(onto_edge((*cell)[0], width), onto_edge((*cell)[1], height));
            if (sample.kind == GroundSample::Kind::data) w.elevation_m = sample.height_m;
        }
        waypoints.push_back(std::move(w));
    }
    return waypoints;
}

// Runs the workflow for one place and makes everything asked for, adding to the record as it goes.
// It does not clean up: the returned record names working files that the caller may still copy. A
// failure at any step leaves as an exception, and copies already made stay where they are.
ordered_json run_place(ProcessingOrchestrator& orchestrator, const PlaceRequest& place, const RunOutputs& outputs,
                       const CancelCheck& cancelled, const LogFunc& log, const ProgressFunc& progress) {
    // With no collection named, the workflow is asked to choose and the rank stays 0.
    const bool smart = place.collection.empty();
    int rank = 0;
    if (!smart) {
        const DatasetListing listing = orchestrator.get_available_datasets(place.lat, place.lon, place.size_sqmi);
        const auto it = std::find_if(listing.begin(), listing.end(),
                                     [&](const DatasetEntry& entry) { return entry.id == place.collection; });
        if (it == listing.end()) {
            throw RuntimeFailure(FailureKind::no_coverage,
                                 "The collection " + place.collection + " does not cover the " +
                                     format_number(place.size_sqmi) + " sq mi around " + format_number(place.lat) +
                                     ", " + format_number(place.lon) + ".");
        }
        // The workflow takes a position in the listing rather than an id: the third entry gives
        // rank 2.
        rank = static_cast<int>(it - listing.begin());
    }
    const RunResult run = orchestrator.run_workflow(place.lat, place.lon, place.size_sqmi, smart, progress,
                                                    cancelled, rank, log);
    ordered_json record = run.to_json();

    std::vector<fs::path> files;
    ordered_json views = ordered_json::object();
    for (const std::string& view : outputs.views) {
        // An empty CancelCheck means the run cannot be cancelled, and calling it would throw, so
        // it is tested first. Checking before each view stops a long list early.
        if (cancelled && cancelled()) throw CancelledFailure();
        const fs::path file = render_view(run, view, cancelled, log);
        views[view] = path_text(file);
        // The same list later feeds the GeoTIFF copies and the KMZ, so both hold the views in the
        // order asked for.
        files.push_back(file);
    }
    record["views"] = views;

    if (outputs.compare_with) {
        if (cancelled && cancelled()) throw CancelledFailure();
        const FlightComparison comparison = compare_flights(record, *outputs.compare_with, log, cancelled);
        ordered_json c = comparison.to_json();
        c["legend"] = height_change_legend(comparison.summary.display_range);
        record["comparison"] = std::move(c);
        // The height change map joins the files to be exported, but not the record's views, as it
        // is no view that could be asked for by name.
        files.push_back(comparison.height_change);
    }

    ordered_json exports = ordered_json::object();
    if (outputs.geotiff_dir) {
        make_output_folder(*outputs.geotiff_dir);
        ordered_json copies = ordered_json::array();
        for (const fs::path& file : files) {
            // Copies keep the name of their working file, so the folder can be shared by the views
            // of one run.
            const fs::path target = *outputs.geotiff_dir / file.filename();
            copy_file_atomically(file, target);
            copies.push_back(path_text(target));
        }
        exports["geotiff"] = copies;
    }
    if (outputs.kmz) {
        make_output_folder(outputs.kmz->parent_path());
        // The KMZ is named inside after the DEM, whatever file name the user chose for it.
        const std::string name = path_text(run.dem.stem());
        exports["kmz"] = path_text(tifs_to_kmz(files, *outputs.kmz, {}, name, log));
    }
    if (outputs.gpx) {
        make_output_folder(outputs.gpx->parent_path());
        write_gpx(run_waypoints(record, utc_time_text(std::chrono::system_clock::now())), *outputs.gpx);
        exports["gpx"] = path_text(*outputs.gpx);
    }
    // The key is left out when no export was asked for, which printed_record relies on when it
    // tests for it.
    if (!exports.empty()) record["exports"] = exports;
    // The kept run gets a fresh record from `run`, not the one built up here, so the views,
    // comparison and exports added above are not part of it.
    if (outputs.keep_in) record["kept"] = path_text(keep_run(run.to_json(), *outputs.keep_in, {}, log).folder);
    return record;
}

// Runs one place and prints one JSON document, whether the run succeeds or fails. The exit code
// repeats the status in that document.
int command_run(const PlaceRequest& place, const RunOutputs& outputs, std::ostream& out, std::ostream& err,
                const CancelCheck& cancelled, const std::optional<fs::path>& library, WorkflowStages stages) {
    // The lambda holds its own copy of the folder path, so it does not depend on the `library`
    // argument staying alive.
    ProcessingOrchestrator orchestrator(library ? with_kept_runs(std::move(stages), [folder = *library] { return folder; })
                                               : std::move(stages));
    ExitStatus status = ExitStatus::ok;
    ordered_json record;
    try {
        record = run_place(orchestrator, place, outputs, cancelled, {}, progress_lines(err));
        record = printed_record(record);
        // Views and comparisons alone leave nothing behind, as their files are in the working
        // folder; only these four outputs put something elsewhere.
        if (!outputs.geotiff_dir && !outputs.kmz && !outputs.keep_in && !outputs.gpx)
            err << "Note: nothing was kept (give --geotiff, --kmz, --gpx or --keep); the working files are removed now."
                << std::endl;
    } catch (const std::exception& failure) {
        status = exit_status_of(failure);
        record = failure_record(failure);
        err << "Failed: " << failure.what() << std::endl;
    }
    // Stands after the try block so that a failed or cancelled run is cleaned up too. The record
    // is already complete, so nothing below reads the files.
    cleanup_output_folder();
    out << to_json_text(record, JsonEscape::Utf8AsIs) << std::endl;
    return static_cast<int>(status);
}

// Gives one entry for each line that holds data, in file order, with either a place or an error. A
// bad line does not throw, so the rest of the file is still read.
std::vector<PlaceLine> parse_places_csv(const std::string& text, double default_size_sqmi) {
    std::vector<PlaceLine> lines;
    int number = 0;
    bool first = true;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = trim(std::string_view(text).substr(start, end - start));
        start = end + 1;
        // Blank lines and comments are counted too, so the number matches what a text editor
        // shows.
        ++number;
        // `first` changes only at a line with content, so a header is still recognised below
        // comments or blank lines.
        const bool was_first = first;
        if (line.empty() || line[0] == '#') continue;
        first = false;
        std::vector<std::string> fields;
        // Every comma separates, as quotes have no special meaning. Empty fields are kept:
        // "40,-83," gives three fields, the last one empty.
        for (size_t from = 0;;) {
            const size_t comma = line.find(',', from);
            fields.push_back(trim(std::string_view(line).substr(from, comma == std::string::npos ? std::string::npos
                                                                                                 : comma - from)));
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
        // Only the first line with content can be a header, told by a first field that is no
        // number, such as "lat". A later line like that goes through the checks below instead.
        if (was_first && !parse_real(fields[0])) continue;  // a header
        PlaceLine out{number, std::nullopt, {}};
        if (fields.size() < 2 || fields.size() > 4) {
            out.error = "expected lat,lon[,size[,collection]], found " + std::to_string(fields.size()) +
                        (fields.size() == 1 ? " field" : " fields");
        } else {
            try {
                // An empty size takes the default, so "40,-83,,name" can name a collection without
                // a size. The default is passed as text and so goes through the same check as a
                // typed size.
                const std::string size =
                    fields.size() > 2 && !fields[2].empty() ? fields[2] : format_number(default_size_sqmi);
                out.place = checked_place(fields[0], fields[1], size, fields.size() > 3 ? fields[3] : "");
            } catch (const InvalidValueFailure& e) {
                out.error = e.message();
            }
        }
        lines.push_back(std::move(out));
    }
    return lines;
}

int command_batch(const fs::path& places_file, const fs::path& out_dir, const std::vector<std::string>& views,
                  double default_size_sqmi, std::ostream& out, std::ostream& err, const CancelCheck& cancelled,
                  const std::optional<fs::path>& library, WorkflowStages stages) {
    // This is outside the try block below: a places file that cannot be read ends the command with
    // an exception before any place is run.
    const std::vector<PlaceLine> lines = parse_places_csv(read_whole_file(places_file), default_size_sqmi);
    ProcessingOrchestrator orchestrator(library ? with_kept_runs(std::move(stages), [folder = *library] { return folder; })
                                               : std::move(stages));
    const std::string file_name = path_text(places_file.filename());
    int finished = 0;
    int failed = 0;
    bool stopped = false;
    for (const PlaceLine& line : lines) {
        ordered_json result{{"line", line.line_number}};
        // A line that could not be read gets its own result and counts as failed, but the batch
        // goes on.
        if (!line.place) {
            err << file_name << ":" << line.line_number << ": " << line.error << std::endl;
            result["status"] = exit_status_name(ExitStatus::usage);
            result["message"] = line.error;
            out << json_line(result) << std::endl;
            ++failed;
            continue;
        }
        const PlaceRequest& place = *line.place;
        result["lat"] = place.lat;
        result["lon"] = place.lon;
        result["size_sqmi"] = place.size_sqmi;
        err << file_name << ":" << line.line_number << ": " << format_number(place.lat) << ", "
            << format_number(place.lon) << " (" << format_number(place.size_sqmi) << " sq mi)" << std::endl;
        // The place's folder is named once its run has made the DEM: a run
        // of another place of the same name would share it.
        fs::path folder;
        try {
            // The views are made in the working folder, then copied to the place's own.
            RunOutputs outputs;
            outputs.views = views;
            const ordered_json record = run_place(orchestrator, place, outputs, cancelled, {}, progress_lines(err));
            // The stem of the DEM's file name serves as folder name and, further down, as the name
            // of the KMZ.
            folder = out_dir / path_from_text(record["dem"].get<std::string>()).stem();
            std::error_code ec;
            fs::create_directories(folder, ec);
            if (ec) throw FileSystemFailure(write_failure_sentence(folder, ec.message(), ec), ec, folder);
            std::vector<fs::path> files;
            for (const auto& [view, file] : record["views"].items()) {
                const fs::path source = path_from_text(file.get<std::string>());
                copy_file_atomically(source, folder / source.filename());
                // The KMZ is built from the working files, which exist until the cleanup after
                // this place.
                files.push_back(source);
            }
            const std::string name = path_text(folder.filename());
            // The ending is added to the text of the name. Replacing the extension of a path would
            // cut off whatever follows a dot in the name.
            tifs_to_kmz(files, folder / path_from_text(name + ".kmz"), {}, name);
            // Set only after the copies and the KMZ are written, so "ok" means that the folder is
            // complete.
            result["status"] = "ok";
            result["folder"] = path_text(folder);
            result["collection"] = record["metadata"].value("collection", "");
            ++finished;
        } catch (const std::exception& failure) {
            const ExitStatus status = exit_status_of(failure);
            result["status"] = exit_status_name(status);
            result["message"] = std::string(failure.what());
            err << file_name << ":" << line.line_number << ": " << failure.what() << std::endl;
            // Only a cancellation ends the batch. After any other failure the next place still
            // gets its turn.
            if (status == ExitStatus::cancelled) {
                stopped = true;
                // A place cut short leaves nothing half made.
                std::error_code ec;
                if (!folder.empty()) fs::remove_all(folder, ec);
            } else {
                ++failed;
            }
        }
        // Cleaning after each place keeps the working files of a long batch from piling up. The
        // result is then printed and flushed at once, so results already given survive if the
        // command is stopped, and an interrupted place gets its line before the loop ends.
        cleanup_output_folder();
        out << json_line(result) << std::endl;
        // The places after an interrupted one are not run.
        if (stopped) break;
    }
    // The total counts the unreadable lines and the places not reached. If the third of five
    // places is interrupted after two good ones, this prints "2 of 5 places finished
    // (interrupted)".
    err << finished << " of " << lines.size() << " places finished" << (stopped ? " (interrupted)" : "") << std::endl;
    // An interruption outranks earlier failures in the exit code. Otherwise a single failed or
    // unreadable line is enough for failed, and a file without any places ends as ok.
    if (stopped) return static_cast<int>(ExitStatus::cancelled);
    return failed == 0 ? static_cast<int>(ExitStatus::ok) : static_cast<int>(ExitStatus::failed);
}

}  // namespace ombrivo
