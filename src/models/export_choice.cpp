/*
 * Both export dialogs start from the file shown now: position_of looks it up, and the result
 * decides which KMZ box starts ticked and which GeoTIFF radio starts chosen.
 */
#include "models/export_choice.h"
#include "base/files.h"

namespace ombrivo {

namespace fs = std::filesystem;

InputMessage no_files_message() {
    return {InputMessage::Kind::warning, "No Files", "No hillshade TIF files found in output directory."};
}

std::optional<std::size_t> position_of(const std::vector<fs::path>& files, const fs::path& current) {
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (path_text(files[i]) == path_text(current)) return i;
    }
    return std::nullopt;
}

// files_ must stay declared before ticked_: its size is read here, after `files` has been moved
// from.
KmzChoice::KmzChoice(std::vector<fs::path> files, const fs::path& current)
    : files_(std::move(files)), ticked_(files_.size(), false) {
    if (const auto at = position_of(files_, current)) ticked_[*at] = true;
}

std::variant<KmzSelection, InputMessage> KmzChoice::accept(const std::string& description) const {
    KmzSelection chosen;
    for (std::size_t i = 0; i < files_.size(); ++i) {
        if (ticked_[i]) chosen.files.push_back(files_[i]);
    }
    if (chosen.files.empty()) {
        return InputMessage{InputMessage::Kind::warning, "No Selection", "Please select at least one file to export."};
    }
    chosen.description = description;
    return chosen;
}

// A `current` that is not listed gives 0, and so does an empty list, where 0 is no valid index.
std::size_t geotiff_start_choice(const std::vector<fs::path>& files, const fs::path& current) {
    return position_of(files, current).value_or(0);
}

}  // namespace ombrivo
