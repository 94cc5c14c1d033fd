#pragma once
// Hillshade styles, file names and gdaldem runs; finding gdaldem.
#include <string>

#include "utils/callbacks.h"
#include "utils/json_text.h"

namespace ombrivo {

// ---- tool lookup ----
// Path text of the gdaldem program to run; NotFoundFailure when there is none.
// `config` may be null (absent).
std::string find_gdaldem(const ordered_json& config);

}  // namespace ombrivo
