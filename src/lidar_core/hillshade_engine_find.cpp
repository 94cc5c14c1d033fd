// Finding the gdaldem program.
#include "lidar_core/hillshade_engine.h"
#include "system/tool_lookup.h"
#include "utils/binary_paths.h"

namespace ombrivo {

// Describes gdaldem in one spec, built on the first call and reused, then leaves the choice of
// path to the shared find_tool.
std::string find_gdaldem(const ordered_json& config) {
    static const ToolSpec GDALDEM = {
        "gdaldem",
        "GDALDEM_BIN",
        true,
        {"3.36", "3.34", "3.32", "3.30"},
        "Could not find 'gdaldem'.\n\nPlease install GDAL (typically via QGIS installation) or set "
        "GDALDEM_BIN environment variable.",
    };
    // The bundled lookup is an argument, so it runs on every call before find_tool starts.
    return find_tool(GDALDEM, config, find_bundled_binary_for(GDALDEM.name, config));
}

}  // namespace ombrivo
