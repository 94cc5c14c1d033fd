// Finding the pdal program.
#include "lidar_core/aws_operations.h"
#include "system/tool_lookup.h"
#include "utils/binary_paths.h"

namespace ombrivo {

std::string find_pdal(const ordered_json& config) {
    static const ToolSpec PDAL = {
        "pdal",
        "PDAL_BIN",
        false,  // any regular file is taken; one that cannot run fails when started
        {"3.36", "3.34", "3.32", "3.30", "3.28"},
        "PDAL not found. Please install PDAL (typically via QGIS installation).",
    };
    return find_tool(PDAL, config, find_bundled_binary_for(PDAL.name, config));
}

}  // namespace ombrivo
