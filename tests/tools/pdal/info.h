#pragma once
#include <string>

namespace standin {

// "pdal info --metadata FILE" (all = false) or "pdal info --all FILE": the
// JSON document PDAL prints for a LAS file, as far as this stand-in knows it.
std::string info_json(const std::string& filename, bool all);

}  // namespace standin
