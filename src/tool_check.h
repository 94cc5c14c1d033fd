#pragma once
// The report behind `ombrivo --check`: what kind of run this is, where the
// settings are, for each outside tool the program found and whether it
// starts, and whether PROJ and GDAL inside the application find their data.
// Written for a user who asks for help, read by run.sh.
#include <string>

namespace ombrivo {

struct ToolCheck {
    std::string report;  // lines ending in "\n"
    bool tools_start = false;  // both pdal and gdaldem were found and started
    bool library_data_ok = false;  // PROJ's database opens and transforms, GDAL's data is found
};

ToolCheck check_tools();

}  // namespace ombrivo
