#pragma once
// Hillshade GeoTIFFs -> one KMZ for Google Earth: each GeoTIFF becomes a PNG
// picture and a KML GroundOverlay placed by its box in WGS84 degrees.
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "base/callbacks.h"

namespace ombrivo {

namespace fs = std::filesystem;

// (current, total): called before each GeoTIFF with its 0-based position and
// the list length, and once more with (total, total) after the archive exists.
using KmzProgressFunc = std::function<void(int, int)>;

// One converted GeoTIFF, as it appears in the KML document.
struct KmzLayer {
    std::string name;      // layer name shown in Google Earth
    std::string png_file;  // the PNG's entry name in the archive (plain ASCII)
    double north = 0.0;
    double south = 0.0;
    double east = 0.0;
    double west = 0.0;
    std::string run;       // the folder it is listed in (run_name_from_filename)
};

// The run a GeoTIFF belongs to, read from its file name: the DEM's stem its
// name starts from ("44.0507_-123.0712_0.25sqmi" for
// "44.0507_-123.0712_0.25sqmi_classic.tif"), else its own stem. The KMZ
// lists each run's layers in a folder of that name.
std::string run_name_from_filename(const fs::path& tif_path);

// A layer name as a plain ASCII file name part for the archive: letters,
// digits and ". - _ ( )" stay, a minus sign or dash becomes "-", anything
// else (a space, another character) "_". "Openness −" gives "Openness_-".
std::string png_name_part(const std::string& layer_name);

// The short name of a hillshade layer, read from its file name (the stem, the
// name without its last extension): "Classic" for "..._classic", the
// preset's name for "..._arch_<preset>" ("Archaeology – Soft (Multi)"; a part
// that is no preset's with "_" turned into spaces), "Custom" for
// "..._custom", the view's layer name for a terrain view ("..._svf": "Sky-view
// factor", see raster/terrain.h), "Filled cells" for a DEM's filled-cell
// mask, "Height change" for the change between two flights, else the stem
// itself.
std::string layer_name_from_filename(const fs::path& tif_path);

// The filled-cell mask of a DEM ("..._filled_cells", see dem_generator.h) is
// a layer too, named "Filled cells"; its picture shows the cells without a
// ground point in the viewer's legend colour (FILLED_CELLS_COLOUR), those
// where the DEM beside it has no data in the viewer's no-data colour
// (NO_DATA_COLOUR), and is transparent where they were measured.
inline constexpr const char* FILLED_CELLS_LAYER = "Filled cells";
bool is_filled_cells_file(const fs::path& tif_path);

// The height change between two flights ("..._height_change", see
// raster/height_change.h) is the layer "Height change"; its picture is the
// diverging colour scale (height_change_colour) over the file's display
// range, transparent where there is no change measured.
inline constexpr const char* HEIGHT_CHANGE_LAYER = "Height change";

// Converts the GeoTIFFs, in list order, into one KMZ at `output_path`
// (created or replaced; missing folders are created) and returns that path.
// The document holds one folder per run; the first layer is visible, the
// others listed but hidden, and they are drawn in list order.
// A file GDAL cannot open is skipped with a warning line. Throws
// InvalidValueFailure for an empty list and RuntimeFailure otherwise.
fs::path tifs_to_kmz(const std::vector<fs::path>& tif_paths, const fs::path& output_path,
                     const std::string& description = "",
                     const std::string& document_name = "Hillshade Collection",
                     const LogFunc& log = {}, const KmzProgressFunc& progress_callback = {});

// The system's reason behind a failure that libzip reports with its error
// (ZIP_ER_WRITE, ...) and system code, as the sentences for the user take it
// (write_failure_sentence). On Windows libzip gives a Windows error it has no
// errno for as 10000 plus that error, and a write that stored fewer bytes
// than asked without an error (what a full disk does under Wine) as 10000
// alone: that is a full disk too.
std::error_code kmz_write_reason(int zip_error, int system_code);

// The same for one GeoTIFF, named after its stem in the document, the layer
// and the PNG; a file that cannot be opened is a failure, not a skip.
fs::path tif_to_kmz(const fs::path& tif_path, const fs::path& output_path,
                    const std::string& description = "", const LogFunc& log = {});

// What the export's progress dialog shows for one progress call of
// tifs_to_kmz: `percent` is the share of files finished before the one named.
// The final call (current == number of files) reads "Finalizing..." in both
// the status and the file line.
struct KmzProgressView {
    std::string status;
    std::string file_line;
    double percent = 0.0;
};
KmzProgressView kmz_progress_view(int current, int total, const std::vector<fs::path>& files);

}  // namespace ombrivo
