/*
 * Words the texts about kept runs and tracks whether the open run's kept copy is up to date.
 * RunKeeping derives the button's text, its enabled state and the closing question from kept() and
 * spots_changed_, so the three stay in step after kept_in or spots_changed.
 */
#include "models/kept_runs.h"

#include "base/files.h"
#include "base/text_format.h"

namespace ombrivo {

std::string kept_run_title(const KeptRun& run) {
    // Without an object record or a positive size the other fields are not used, and the name
    // stands in as title.
    if (!run.record.is_object() || run.size_sqmi <= 0) return run.name;
    std::string title = format_fixed(run.lat, 4) + ", " + format_fixed(run.lon, 4) + " \u00b7 " +
                        format_number(run.size_sqmi) + " sq mi \u00b7 " +
                        (run.collection.empty() ? std::string("collection unknown") : run.collection);
    if (run.year) title += " (" + std::to_string(*run.year) + ")";
    return title;
}

std::string kept_run_note(const KeptRun& run) {
    if (run.damaged()) return "Damaged: " + run.damage;
    // "2027-01-05T10:31:07Z" -> "2027-01-05 10:31 UTC"
    if (run.kept_at.size() >= 16) return "Kept " + run.kept_at.substr(0, 10) + " " + run.kept_at.substr(11, 5) + " UTC";
    // Reached for a time under 16 characters: substr(11, 5) would throw below 11 and come back cut
    // short below 16.
    return "Kept";
}

std::string remove_kept_run_question(const KeptRun& run) {
    return "Remove the kept run " + kept_run_title(run) + "?\n\nIts folder " + path_text(run.folder) +
           " is deleted with everything in it.";
}

RunKeeping::RunKeeping(const ordered_json& record) {
    if (record.is_object()) {
        const auto it = record.find("kept");
        // The type is tested before get, which throws on a non-string; a missing, non-string or
        // empty "kept" leaves folder_ untouched.
        if (it != record.end() && it->is_string() && !it->get<std::string>().empty())
            folder_ = path_from_text(it->get<std::string>());
    }
}

void RunKeeping::kept_in(std::filesystem::path folder) {
    folder_ = std::move(folder);
    spots_changed_ = false;
}

void RunKeeping::spots_changed() {
    // With no kept copy there is nothing to fall behind, and the button is enabled anyway.
    if (kept()) spots_changed_ = true;
}

std::string RunKeeping::button_text() const { return button_enabled() ? "Keep this run" : "Kept"; }

bool RunKeeping::button_enabled() const { return !kept() || spots_changed_; }

std::string RunKeeping::close_question() const {
    const std::string ask = "Return to coordinate input?\n\n";
    if (!kept()) return ask + "Note: Generated hillshades will be deleted unless exported to KMZ or GeoTIFF.";
    std::string note = "Note: The kept copy of this run stays in the run library";
    if (spots_changed_) note += ", without the marked spots changed since it was kept (Keep this run keeps them)";
    return ask + note + ". Other hillshades made here will be deleted unless exported to KMZ or GeoTIFF.";
}

}  // namespace ombrivo
