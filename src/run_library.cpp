/*
 * Keeps finished runs as folders in a library, lists and reopens them, and lets the clip stage
 * take its ground points from a kept run. A folder's name is made from the run's centre, size and
 * collection, so keep_run and find_kept_run arrive at the same path without an index. keep_run
 * fills a folder under a marked name and renames it when complete, and list_kept_runs passes over
 * marked names. On disk a record holds bare file names; read_kept_run turns them into full paths
 * and notes in `damage` what is wrong, which open_kept_run and find_kept_run check before the
 * files are used.
 */
#include "run_library.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <system_error>

#include <gdal_utils.h>

#include "lidar_core/aws_operations.h"
#include "lidar_core/dem_generator.h"
#include "lidar_core/run_record.h"
#include "raster/gdal_support.h"
#include "utils/config.h"
#include "base/failures.h"
#include "base/files.h"
#include "base/text_format.h"

namespace ombrivo {

namespace fs = std::filesystem;

namespace {

// Both marks stand between a run's name and a random part. keep_run makes such names and
// list_kept_runs skips them, so the two must agree on the text.
constexpr const char* PART_MARK = ".part-";
constexpr const char* OLD_MARK = ".old-";
constexpr int THUMBNAIL_WIDTH = 256;

// The record's files a kept run holds, by the record's member.
constexpr const char* RECORD_FILES[] = {"laz", "dem", "hillshade"};

// The fields run from year to second with fixed widths, so comparing two of these texts as strings
// compares their times; list_kept_runs sorts by that.
std::string utc_now_text() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// keep_run passes the final folder even when the marked one failed, so the message names the place
// the run was meant for.
[[noreturn]] void fail_writing(const fs::path& where, const std::error_code& ec) {
    throw FileSystemFailure(write_failure_sentence(where, ec.message(), ec), ec, where);
}

void copy_into(const fs::path& source, const fs::path& folder) { copy_file_atomically(source, folder / source.filename()); }

// A small picture of the hillshade for the list of kept runs; none when
// GDAL cannot make it (the run is kept all the same).
bool write_thumbnail(const fs::path& hillshade, const fs::path& png) {
    GdalErrorCapture quiet;
    GDALDatasetUniquePtr source = open_raster(hillshade);
    if (!source) return false;
    // A height of 0 lets GDAL work it out from the width: a hillshade of 1000 x 500 cells becomes
    // 256 x 128.
    std::vector<std::string> words{"-of", "PNG", "-ot", "Byte", "-outsize", std::to_string(THUMBNAIL_WIDTH), "0",
                                   "-r", "average"};
    // These pointers lead into the strings of `words`, which must stay unchanged until the options
    // are built; the null ends the list for GDAL.
    std::vector<char*> args;
    for (auto& w : words) args.push_back(w.data());
    args.push_back(nullptr);
    GDALTranslateOptions* options = GDALTranslateOptionsNew(args.data(), nullptr);
    if (!options) return false;
    int usage_error = 0;
    GDALDatasetH out = GDALTranslate(path_text(png).c_str(), source.get(), options, &usage_error);
    GDALTranslateOptionsFree(options);
    if (!out) return false;
    // Closing finishes the PNG and is also when GDAL may write the .aux.xml beside it, so the
    // removal has to come after.
    GDALClose(out);
    fs::path aux = png;
    aux += ".aux.xml";
    std::error_code ec;
    fs::remove(aux, ec);
    return !quiet.failed();
}

// The folder name part of a collection: the characters no system refuses.
std::string safe_name_part(const std::string& text) {
    // Works byte by byte: "a/b" becomes "a_b", and a letter of two UTF-8 bytes becomes two
    // underscores. Different collections can therefore end in the same text, which is why
    // find_kept_run compares the collection in the record as well.
    std::string out;
    for (unsigned char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.';
        out += plain ? static_cast<char>(c) : '_';
    }
    return out.empty() ? "unknown" : out;
}

// Empty when the metadata or the key is missing or of another type; kept_run_name then writes
// "unknown" for the collection.
std::string metadata_text(const ordered_json& record, const char* key) {
    const auto md = record.find("metadata");
    if (md == record.end() || !md->is_object()) return {};
    const auto v = md->find(key);
    return v != md->end() && v->is_string() ? v->get<std::string>() : std::string();
}

}  // namespace

// A setting that is missing, empty or not a string falls back to the folder under `documents`. The
// path is not created here; keep_run does that.
fs::path run_library_dir(const ordered_json& config, const fs::path& documents) {
    if (config.is_object()) {
        const auto it = config.find(RUN_LIBRARY_SETTING);
        if (it != config.end() && it->is_string() && !it->get<std::string>().empty())
            return path_from_text(it->get<std::string>());
    }
    return documents / "Ombrivo" / "Runs";
}

// Coordinates are cut to four decimals, about 11 m of latitude, so two runs of one size and
// collection whose centres agree that far share a folder, and the later keep replaces the earlier.
// Changing this format would leave runs kept under the old names unfound by find_kept_run.
std::string kept_run_name(double lat, double lon, double size_sqmi, const std::string& collection) {
    return format_fixed(lat, 4) + "_" + format_fixed(lon, 4) + "_" + format_number(size_sqmi) + "sqmi_" +
           safe_name_part(collection);
}

// The record must name its laz, dem and hillshade as strings; at() and get() throw otherwise, and
// the part folder is removed before the failure goes on. The result is read back from the final
// folder, so it passes the same checks as a listed run.
KeptRun keep_run(const ordered_json& record, const fs::path& library, const std::vector<fs::path>& extra_files,
                 const LogFunc& log) {
    const std::string name = kept_run_name(run_metadata_real(record, "center_lat"), run_metadata_real(record, "center_lon"),
                                           run_metadata_real(record, "size_sqmi"), metadata_text(record, "collection"));
    const fs::path final_folder = library / path_from_text(name);
    std::error_code ec;
    fs::create_directories(library, ec);
    if (ec) fail_writing(final_folder, ec);

    // Copies replaced by earlier keeps that could not be removed then (a
    // reader held their files) go now, as far as they can.
    for (fs::directory_iterator it(library, ec), end; !ec && it != end; it.increment(ec)) {
        // Matches at the start of the name only, so leftovers of other runs stay.
        if (path_text(it->path().filename()).rfind(name + OLD_MARK, 0) == 0) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
    ec.clear();
    // Lies in the library itself, so that the rename at the end stays within one file system; the
    // random part keeps two instances keeping the same run out of each other's folder.
    const fs::path part = library / path_from_text(name + PART_MARK + random_name_part());
    try {
        fs::create_directory(part, ec);
        if (ec) fail_writing(final_folder, ec);
        ordered_json kept = record;
        // A run opened from the library names the folder it came from.
        kept.erase("kept");
        for (const char* member : RECORD_FILES) {
            const fs::path source = path_from_text(record.at(member).get<std::string>());
            copy_into(source, part);
            // The bare name, not the path: the library can then be moved as a whole, since
            // read_kept_run puts the folder in front again.
            kept[member] = path_text(source.filename());
        }
        const fs::path dem = path_from_text(record.at("dem").get<std::string>());
        if (fs::exists(filled_cells_file(dem))) copy_into(filled_cells_file(dem), part);
        for (const fs::path& extra : extra_files) {
            if (fs::exists(extra)) copy_into(extra, part);
        }
        if (!write_thumbnail(path_from_text(record.at("hillshade").get<std::string>()), part / KEPT_THUMBNAIL_FILE))
            _log(log, "Warning: no thumbnail could be made for the kept run " + name);
        kept["kept_at"] = utc_now_text();
        // The record goes in after the files it names, and its presence is what the checks below
        // take as the sign of a complete copy by another instance.
        write_text_file(part / KEPT_RECORD_FILE, to_json_text(kept, JsonEscape::Utf8AsIs) + "\n");

        // The whole folder appears at once. One kept before under that name
        // is moved aside first and removed after.
        fs::path old;
        // A folder cannot be renamed onto one that holds files, so the earlier copy has to leave
        // the name first.
        if (fs::exists(final_folder)) {
            old = library / path_from_text(name + OLD_MARK + random_name_part());
            fs::rename(final_folder, old, ec);
            // If the rename failed because the folder has vanished meanwhile, the name is free and
            // the keep goes on.
            if (ec && fs::exists(final_folder)) {
                // Windows moves no folder whose files are open: another
                // instance is keeping or reading the same run this moment, and
                // its whole copy stays.
                if (!fs::exists(final_folder / KEPT_RECORD_FILE)) fail_writing(final_folder, ec);
                fs::remove_all(part, ec);
                return read_kept_run(final_folder);
            }
        }
        fs::rename(part, final_folder, ec);
        if (ec) {
            // Another instance kept the same run just now: theirs stays.
            if (!fs::exists(final_folder / KEPT_RECORD_FILE)) fail_writing(final_folder, ec);
            fs::remove_all(part, ec);
        }
        if (!old.empty()) fs::remove_all(old, ec);
    } catch (const fs::filesystem_error& e) {
        // A copy that found the disk full or the folder read-only.
        fs::remove_all(part, ec);
        fail_writing(final_folder, e.code());
    } catch (...) {
        fs::remove_all(part, ec);
        throw;
    }
    _log(log, "Run kept: " + path_text(final_folder));
    return read_kept_run(final_folder);
}

// Stops at the first damage found. Place, size, collection and time are filled in before the files
// are checked, so a run with a missing file can still be listed with them.
KeptRun read_kept_run(const fs::path& folder) {
    KeptRun run;
    run.folder = folder;
    run.name = path_text(folder.filename());
    try {
        run.record = parse_json_document(read_whole_file(folder / KEPT_RECORD_FILE));
    } catch (const std::exception&) {
        run.damage = fs::exists(folder / KEPT_RECORD_FILE) ? "its record cannot be read" : "its record is missing";
        return run;
    }
    if (!run.record.is_object()) {
        run.damage = "its record cannot be read";
        return run;
    }
    run.lat = run_metadata_real(run.record, "center_lat");
    run.lon = run_metadata_real(run.record, "center_lon");
    run.size_sqmi = run_metadata_real(run.record, "size_sqmi");
    run.collection = metadata_text(run.record, "collection");
    if (const double year = run_metadata_real(run.record, "collection_year"); year > 0)
        run.year = static_cast<int>(year);
    if (run.record.contains("kept_at") && run.record["kept_at"].is_string())
        run.kept_at = run.record["kept_at"].get<std::string>();
    if (fs::exists(folder / KEPT_THUMBNAIL_FILE)) run.thumbnail = folder / KEPT_THUMBNAIL_FILE;

    for (const char* member : RECORD_FILES) {
        const auto it = run.record.find(member);
        if (it == run.record.end() || !it->is_string()) {
            run.damage = std::string("its record names no ") + member + " file";
            return run;
        }
        // Whatever folder the record names is dropped, so the file is looked for in this run's
        // folder alone.
        const fs::path file = folder / path_from_text(it->get<std::string>()).filename();
        std::error_code ec;
        // An empty file counts as missing.
        if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) == 0) {
            run.damage = "the file " + path_text(file.filename()) + " is missing";
            return run;
        }
        (*it) = path_text(file);
    }
    // The pictures must open: a file cut short or overwritten by hand is no run.
    for (const char* member : {"dem", "hillshade"}) {
        GdalErrorCapture quiet;
        const fs::path file = path_from_text(run.record[member].get<std::string>());
        GDALDatasetUniquePtr ds = open_raster(file);
        bool readable = ds && ds->GetRasterCount() > 0;
        if (readable) {
            // The last row reads only when the file holds all of it.
            float cell = 0;
            // Reads the single cell in the last column of the last row, converted to float
            // whatever the band's type.
            readable = ds->GetRasterBand(1)->RasterIO(GF_Read, ds->GetRasterXSize() - 1, ds->GetRasterYSize() - 1, 1,
                                                      1, &cell, 1, 1, GDT_Float32, 0, 0) == CE_None;
        }
        if (!readable) {
            run.damage = "the file " + path_text(file.filename()) + " cannot be read";
            return run;
        }
    }
    return run;
}

std::vector<KeptRun> list_kept_runs(const fs::path& library) {
    std::vector<KeptRun> runs;
    std::error_code ec;
    // A library that does not exist yet sets ec, and the list is empty rather than a failure.
    for (fs::directory_iterator it(library, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_directory()) continue;
        const std::string name = path_text(it->path().filename());
        if (name.find(PART_MARK) != std::string::npos || name.find(OLD_MARK) != std::string::npos) continue;
        runs.push_back(read_kept_run(it->path()));
    }
    // Newest first, and by name where the times are equal. A run without a time has an empty text,
    // the smallest of all, and so comes last.
    std::sort(runs.begin(), runs.end(), [](const KeptRun& a, const KeptRun& b) {
        return a.kept_at != b.kept_at ? a.kept_at > b.kept_at : a.name < b.name;
    });
    return runs;
}

// Copies the run's files into the output folders and returns a record that points at the copies,
// so later work on them leaves the library's own files alone.
ordered_json open_kept_run(const KeptRun& run) {
    if (run.damaged()) throw RuntimeFailure("The kept run " + run.name + " cannot be opened: " + run.damage + ".");
    ordered_json record = run.record;
    record.erase("kept_at");
    const fs::path output = get_output_dir();
    const std::pair<const char*, const char*> places[] = {{"laz", "laz"}, {"dem", "dem"}, {"hillshade", "hillshades"}};
    for (const auto& [member, sub] : places) {
        const fs::path source = path_from_text(record[member].get<std::string>());
        const fs::path target = output / sub / source.filename();
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec) fail_writing(target, ec);
        copy_file_atomically(source, target);
        record[member] = path_text(target);
    }
    // The source name follows from the DEM in the library, the target name from the DEM just
    // copied, so this must come after the loop that sets record["dem"].
    const fs::path mask = run.folder / filled_cells_file(path_from_text(run.record["dem"].get<std::string>())).filename();
    const fs::path dem = path_from_text(record["dem"].get<std::string>());
    if (fs::exists(mask)) copy_file_atomically(mask, filled_cells_file(dem));
    // The further files kept with the run (the marked spots, named after the
    // DEM) go back beside the DEM, where the viewer looks for them.
    std::vector<fs::path> further;
    // The names are gathered first and copied once the listing is over; the record, thumbnail,
    // mask and the three files of the record are left out as already dealt with.
    std::error_code ec;
    for (fs::directory_iterator it(run.folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path name = it->path().filename();
        if (!it->is_regular_file() || name == KEPT_RECORD_FILE || name == KEPT_THUMBNAIL_FILE || name == mask.filename())
            continue;
        const bool record_file = std::any_of(std::begin(RECORD_FILES), std::end(RECORD_FILES), [&](const char* member) {
            return path_from_text(run.record[member].get<std::string>()).filename() == name;
        });
        if (!record_file) further.push_back(it->path());
    }
    for (const fs::path& file : further) copy_file_atomically(file, dem.parent_path() / file.filename());
    // Tells where the run came from; keep_run takes this member out again before it writes a
    // record.
    record["kept"] = path_text(run.folder);
    return record;
}

void remove_kept_run(const KeptRun& run) {
    std::error_code ec;
    // A folder that is already gone is no error to remove_all, so removing a run twice succeeds.
    fs::remove_all(run.folder, ec);
    if (ec) throw FileSystemFailure(write_failure_sentence(run.folder, ec.message(), ec), ec, run.folder);
}

std::optional<KeptRun> find_kept_run(const fs::path& library, double lat, double lon, double size_sqmi,
                                     const std::string& collection) {
    const fs::path folder = library / path_from_text(kept_run_name(lat, lon, size_sqmi, collection));
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return std::nullopt;
    KeptRun run = read_kept_run(folder);
    // A damaged run counts as none, so the caller falls back to the ordinary clip. The collection
    // is compared in full because the folder name holds it with characters replaced.
    if (run.damaged() || run.collection != collection) return std::nullopt;
    return run;
}

// Wraps the clip stage and sets rank_at_hand. `library` is a function and is asked at each lookup,
// so a change of the library folder takes effect without building the stages again.
WorkflowStages with_kept_runs(WorkflowStages stages, std::function<fs::path()> library) {
    // The given clip is moved out and captured by the new one, which hands over to it whenever no
    // kept run fits; calling stages.clip there instead would lead back into itself.
    auto clip = std::move(stages.clip);
    stages.clip = [clip, library](const BBox& bbox, double lat, double lon, double sqmi, int rank, const LogFunc& log,
                                  const CancelCheck& cancelled, const SelectedFunc& on_selected) -> ClipResult {
        // The collection the clip would choose at this rank.
        DatasetListing listing;
        try {
            listing = list_intersecting_datasets(bbox);
        } catch (const std::exception&) {
            return clip(bbox, lat, lon, sqmi, rank, log, cancelled, on_selected);
        }
        // A rank outside the listing is left to the given clip to answer, and the index below
        // stays in range.
        if (rank < 0 || static_cast<size_t>(rank) >= listing.size())
            return clip(bbox, lat, lon, sqmi, rank, log, cancelled, on_selected);
        const DatasetEntry& entry = listing[static_cast<size_t>(rank)];
        const std::optional<KeptRun> kept = find_kept_run(library(), lat, lon, sqmi, entry.id);
        if (!kept) return clip(bbox, lat, lon, sqmi, rank, log, cancelled, on_selected);

        _log(log, "Selected dataset: " + entry.id);
        if (on_selected) on_selected(entry.id, listing.size());
        _log(log, "Using the ground points kept in " + path_text(kept->folder) + " (no download)");
        const fs::path laz_dir = get_output_dir() / "laz";
        fs::create_directories(laz_dir);
        // Named after the place and size asked for, not after the kept file, whose centre may
        // differ beyond the fourth decimal.
        const fs::path laz = laz_dir / ground_laz_file_name(lat, lon, sqmi);
        copy_file_atomically(path_from_text(kept->record["laz"].get<std::string>()), laz);
        ClipResult result{laz, entry.props, static_cast<int>(run_metadata_real(kept->record, "epsg"))};
        result.props["id"] = kept->record["metadata"].value("dataset_id", ordered_json(entry.id));
        // A record whose EPSG code is 0 is taken as 3857, Web Mercator.
        if (result.epsg == 0) result.epsg = 3857;
        return result;
    };
    stages.rank_at_hand = [library](const BBox& bbox, double lat, double lon, double sqmi,
                                    int after) -> std::optional<int> {
        DatasetListing listing;
        try {
            listing = list_intersecting_datasets(bbox);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        // Looks at the ranks after `after`: 2 starts at 3 and -1 at 0. The max keeps a lower value
        // from wrapping to a huge index in the cast.
        for (size_t r = static_cast<size_t>(std::max(after + 1, 0)); r < listing.size(); ++r) {
            if (find_kept_run(library(), lat, lon, sqmi, listing[r].id)) return static_cast<int>(r);
        }
        return std::nullopt;
    };
    return stages;
}

}  // namespace ombrivo
