#pragma once
// The export dialogs' choices without the dialogs: the rendered files they
// offer, which one starts chosen, and what the KMZ dialog's OK accepts.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "models/input_message.h"

namespace ombrivo {

// "No Files": the warning both dialogs give instead of opening.
InputMessage no_files_message();

// The position of `current` in the list, compared as full path texts.
std::optional<std::size_t> position_of(const std::vector<std::filesystem::path>& files,
                                       const std::filesystem::path& current);

// The ticked hillshades (list order, at least one) and the description.
struct KmzSelection {
    std::vector<std::filesystem::path> files;
    std::string description;
};

// The KMZ dialog's check boxes: the file shown now starts ticked, the others
// not; Select All and Deselect All tick every box or none.
class KmzChoice {
public:
    KmzChoice(std::vector<std::filesystem::path> files, const std::filesystem::path& current);
    const std::vector<std::filesystem::path>& files() const { return files_; }
    bool ticked(std::size_t i) const { return ticked_.at(i); }
    void tick(std::size_t i, bool on) { ticked_.at(i) = on; }
    void tick_all(bool on) { ticked_.assign(files_.size(), on); }
    // OK: the ticked files with the description (empty for none), or the
    // "No Selection" warning when nothing is ticked.
    std::variant<KmzSelection, InputMessage> accept(const std::string& description) const;

private:
    std::vector<std::filesystem::path> files_;
    std::vector<bool> ticked_;
};

// The GeoTIFF dialog's radio that starts chosen: the file shown now, else the first.
std::size_t geotiff_start_choice(const std::vector<std::filesystem::path>& files,
                                 const std::filesystem::path& current);

}  // namespace ombrivo
