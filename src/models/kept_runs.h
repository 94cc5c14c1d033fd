#pragma once
// What the list of kept runs says of each run: one title line (centre, size,
// collection and year) and one line under it (when it was kept, or why it
// cannot be opened).
#include <filesystem>
#include <string>

#include "run_library.h"
#include "base/json_text.h"

namespace ombrivo {

// "44.0507, -123.0712 · 0.25 sq mi · OR_AutzenStadium_2010 (2010)"; the
// year left out when unknown, the folder's name for a run whose record
// cannot be read.
std::string kept_run_title(const KeptRun& run);

// "Kept 2027-01-05 10:31 UTC", or "Damaged: the file ….tif is missing".
std::string kept_run_note(const KeptRun& run);

// The question before a kept run is removed.
std::string remove_kept_run_question(const KeptRun& run);

// Whether the run a viewer shows is in the run library, and what the
// viewer's Keep button and close question say of it. A run opened from the
// library names its folder in its record's "kept" member (as the command
// line's record does); a run kept from the viewer is kept from then on.
// Marked spots changed after keeping are not in the kept copy until the run
// is kept again, so the button offers that.
class RunKeeping {
public:
    explicit RunKeeping(const ordered_json& record);

    bool kept() const { return !folder_.empty(); }
    const std::filesystem::path& folder() const { return folder_; }
    void kept_in(std::filesystem::path folder);
    void spots_changed();

    // "Keep this run" (enabled), or "Kept" (disabled) while the kept copy
    // holds what the viewer shows.
    std::string button_text() const;
    bool button_enabled() const;
    // The question before the viewer closes.
    std::string close_question() const;

private:
    std::filesystem::path folder_;
    bool spots_changed_ = false;
};

}  // namespace ombrivo
