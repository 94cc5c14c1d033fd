#pragma once
// What the list of kept runs says of each run: one title line (centre, size,
// collection and year) and one line under it (when it was kept, or why it
// cannot be opened).
#include <string>

#include "run_library.h"

namespace ombrivo {

// "44.0507, -123.0712 · 0.25 sq mi · OR_AutzenStadium_2010 (2010)"; the
// year left out when unknown, the folder's name for a run whose record
// cannot be read.
std::string kept_run_title(const KeptRun& run);

// "Kept 2027-01-05 10:31 UTC", or "Damaged: the file ….tif is missing".
std::string kept_run_note(const KeptRun& run);

// The question before a kept run is removed.
std::string remove_kept_run_question(const KeptRun& run);

}  // namespace ombrivo
