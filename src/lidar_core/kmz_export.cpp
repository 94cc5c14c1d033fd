#include "lidar_core/kmz_export.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include <cpl_error.h>
#include <gdal.h>
#include <gdal_utils.h>
#include <ogr_spatialref.h>
#include <zip.h>

#include "base/failures.h"
#include "base/files.h"
#include "base/text.h"
#include "base/text_format.h"
#include "raster/gdal_support.h"
#include "raster/grey_raster.h"
#include "raster/height_change.h"
#include "raster/terrain.h"
#include "lidar_core/dem_generator.h"
#include "lidar_core/hillshade_engine.h"
#include "lidar_core/terrain_render.h"
#include "raster/terrain_files.h"
#include "system/platform.h"

namespace ombrivo {

namespace {

const char* const KML_NAMESPACE = "http://www.opengis.net/kml/2.2";
const char* const KML_ENTRY = "doc.kml";

// Deflate level of the archive entries. The PNGs are already zlib-compressed,
// so a higher level only costs time without making the archive smaller.
constexpr zip_uint32_t ZIP_DEFLATE_LEVEL = 1;

// Path text as GDAL and libzip take it: UTF-8 on every system.
std::string _file_name(const fs::path& p) { return path_text(p.filename()); }
std::string _stem(const fs::path& p) { return path_text(p.stem()); }

[[noreturn]] void _fail_fs(const std::error_code& ec, const fs::path& p) {
    throw FileSystemFailure(ec.message() + ": '" + path_text(p) + "'", ec);
}

// ---- GDAL --------------------------------------------------------------

// GDAL is linked in, but a trimmed build may lack the PNG driver that the
// conversion needs; without it there is nothing this module can do.
bool _gdal_available() {
    register_gdal_drivers();
    return GDALGetDriverByName("PNG") != nullptr;
}

void _check_gdal() {
    if (!_gdal_available()) {
        throw RuntimeFailure(
            "GDAL bindings are not available: this GDAL has no PNG driver.\n\n"
            "Install GDAL (typically via QGIS installation).");
    }
}

struct Box {
    double north, south, east, west;
};

// The raster's box in EPSG:4326 from two corners: bottom-left gives west and
// south, top-right gives east and north. Rotation terms are ignored.
Box _wgs84_box(GDALDatasetH ds, GdalErrorCapture& trap) {
    trap.clear();
    double gt[6] = {0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
    // Without a geotransform GDAL leaves the identity in place, as its
    // bindings report it; the raster is then placed by pixel coordinates.
    GDALGetGeoTransform(ds, gt);
    const char* wkt = GDALGetProjectionRef(ds);
    const double width = GDALGetRasterXSize(ds);
    const double height = GDALGetRasterYSize(ds);
    if (trap.failed()) trap.fail("Failed to read the georeferencing");

    const double xmin = gt[0];
    const double xmax = gt[0] + width * gt[1];
    const double ymax = gt[3];
    const double ymin = gt[3] + height * gt[5];

    OGRSpatialReference source;
    OGRSpatialReference target;
    if (wkt && *wkt && source.importFromWkt(&wkt) != OGRERR_NONE)
        trap.fail("Failed to read the raster's spatial reference");
    if (target.importFromEPSG(4326) != OGRERR_NONE) trap.fail("Failed to set up EPSG:4326");
    source.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    target.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);

    struct DestroyTransformation {
        void operator()(OGRCoordinateTransformation* ct) const { OGRCoordinateTransformation::DestroyCT(ct); }
    };
    const std::unique_ptr<OGRCoordinateTransformation, DestroyTransformation> ct(
        OGRCreateCoordinateTransformation(&source, &target));
    if (!ct) trap.fail("Failed to create the coordinate transformation");
    double x[2] = {xmin, xmax};
    double y[2] = {ymin, ymax};
    double z[2] = {0.0, 0.0};
    if (!ct->Transform(2, x, y, z)) trap.fail("Failed to transform the raster's corners");
    return Box{y[1], y[0], x[1], x[0]};
}

// The data's own minimum and maximum, no data left out; (0, 1) when the
// raster holds no data at all, so that the stretch stays defined.
std::pair<double, double> _data_range(GDALDatasetH ds, GdalErrorCapture& trap) {
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    double minmax[2] = {0.0, 1.0};
    if (!band || GDALComputeRasterMinMax(band, FALSE, minmax) != CE_None) {
        // A raster without a single value is no failure: it becomes a picture
        // that is transparent throughout.
        trap.clear();
        return {0.0, 1.0};
    }
    return {minmax[0], minmax[1]};
}

// 8-bit PNG in which grey 0 means "no data" and nothing else: the PNG marks
// 0 transparent, so Google Earth leaves a hole exactly where the raster has
// no value. The data are stretched onto 1 ... 255 linearly, from the band's
// own minimum and maximum, or from a terrain view's fixed display range so
// that layers of different runs compare. The darkest data keep grey 1 and
// stay visible.
// The filled-cell mask as a paletted PNG: a cell without a ground point (1)
// in the colour of the viewer's legend, half covering, one where the DEM has
// no data (2) in the viewer's no-data colour, a measured one (0)
// transparent, so the layer lies over a hillshade as the tint does on screen.
void _write_mask_png(GDALDatasetH ds, const fs::path& png_path, GdalErrorCapture& trap) {
    const int w = GDALGetRasterXSize(ds), h = GDALGetRasterYSize(ds);
    std::vector<GByte> cells(static_cast<size_t>(w) * h);
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    if (!band || GDALRasterIO(band, GF_Read, 0, 0, w, h, cells.data(), w, h, GDT_Byte, 0, 0) != CE_None)
        trap.fail("Failed to read the filled-cell mask");
    for (GByte& v : cells) v = v ? 1 : 0;
    // Where the DEM has no data, the viewer paints its no-data blue over the
    // tint; the picture does the same. A DEM that cannot be read, or is not
    // on the mask's grid, leaves the tint alone.
    try {
        std::optional<GreyImage> empty;
        const GreyImage dem = read_grey_raster(dem_of_filled_cells_file(path_from_text(GDALGetDescription(ds))), &empty);
        if (empty && dem.width == w && dem.height == h)
            for (size_t i = 0; i < cells.size(); ++i)
                if (empty->pixels[i]) cells[i] = 2;
    } catch (const std::exception&) {
    }
    trap.clear();
    GDALDriverH mem_driver = GDALGetDriverByName("MEM");
    if (!mem_driver) trap.fail("GDAL has no MEM driver");
    GDALDatasetUniquePtr mem(GDALDataset::FromHandle(GDALCreate(mem_driver, "", w, h, 1, GDT_Byte, nullptr)));
    if (!mem) trap.fail("PNG conversion failed");
    GDALRasterBand* out = mem->GetRasterBand(1);
    GDALColorTable palette;
    const GDALColorEntry measured{0, 0, 0, 0};
    const GDALColorEntry filled{FILLED_CELLS_COLOUR.red, FILLED_CELLS_COLOUR.green, FILLED_CELLS_COLOUR.blue,
                                FILLED_CELLS_COLOUR.alpha};
    const GDALColorEntry no_data{NO_DATA_COLOUR.red, NO_DATA_COLOUR.green, NO_DATA_COLOUR.blue, NO_DATA_COLOUR.alpha};
    palette.SetColorEntry(0, &measured);
    palette.SetColorEntry(1, &filled);
    palette.SetColorEntry(2, &no_data);
    out->SetColorTable(&palette);
    if (out->RasterIO(GF_Write, 0, 0, w, h, cells.data(), w, h, GDT_Byte, 0, 0, nullptr) != CE_None)
        trap.fail("PNG conversion failed");
    GDALDriverH png_driver = GDALGetDriverByName("PNG");
    GDALDatasetUniquePtr png(GDALDataset::FromHandle(
        GDALCreateCopy(png_driver, path_text(png_path).c_str(), GDALDataset::ToHandle(mem.get()), FALSE, nullptr,
                       nullptr, nullptr)));
    if (!png) trap.fail("PNG conversion failed");
    png.reset();
    if (trap.failed()) trap.fail("PNG conversion failed");
}

// The height change as an RGBA PNG in its diverging colours, symmetric over
// the file's display range; no change measured is transparent.
void _write_change_png(GDALDatasetH ds, const fs::path& png_path, GdalErrorCapture& trap) {
    const double range = change_display_range_of_file(path_from_text(GDALGetDescription(ds)));
    const int w = GDALGetRasterXSize(ds), h = GDALGetRasterYSize(ds);
    std::vector<float> cells(static_cast<size_t>(w) * h);
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    if (!band || GDALRasterIO(band, GF_Read, 0, 0, w, h, cells.data(), w, h, GDT_Float32, 0, 0) != CE_None)
        trap.fail("Failed to read the height change");
    int has_nodata = 0;
    const double nodata = GDALGetRasterNoDataValue(band, &has_nodata);
    std::vector<GByte> rgba(cells.size() * 4);
    for (size_t i = 0; i < cells.size(); ++i) {
        const float v = cells[i];
        const ChangeColour c = has_nodata && v == static_cast<float>(nodata)
                                   ? ChangeColour{0, 0, 0, 0}
                                   : height_change_colour(v, range);
        rgba[i * 4] = c.red;
        rgba[i * 4 + 1] = c.green;
        rgba[i * 4 + 2] = c.blue;
        rgba[i * 4 + 3] = c.alpha;
    }
    GDALDriverH mem_driver = GDALGetDriverByName("MEM");
    if (!mem_driver) trap.fail("GDAL has no MEM driver");
    GDALDatasetUniquePtr mem(GDALDataset::FromHandle(GDALCreate(mem_driver, "", w, h, 4, GDT_Byte, nullptr)));
    if (!mem) trap.fail("PNG conversion failed");
    // Band-interleaved from the pixel-interleaved buffer: pixel step 4, line step 4 w, band step 1.
    int bands[] = {1, 2, 3, 4};
    if (mem->RasterIO(GF_Write, 0, 0, w, h, rgba.data(), w, h, GDT_Byte, 4, bands, 4, 4 * static_cast<GSpacing>(w), 1,
                      nullptr) != CE_None)
        trap.fail("PNG conversion failed");
    mem->GetRasterBand(4)->SetColorInterpretation(GCI_AlphaBand);
    GDALDriverH png_driver = GDALGetDriverByName("PNG");
    GDALDatasetUniquePtr png(GDALDataset::FromHandle(
        GDALCreateCopy(png_driver, path_text(png_path).c_str(), GDALDataset::ToHandle(mem.get()), FALSE, nullptr,
                       nullptr, nullptr)));
    if (!png) trap.fail("PNG conversion failed");
    png.reset();
    if (trap.failed()) trap.fail("PNG conversion failed");
}

void _write_png(GDALDatasetH ds, const fs::path& png_path, GdalErrorCapture& trap) {
    trap.clear();
    if (is_filled_cells_file(path_from_text(GDALGetDescription(ds)))) {
        _write_mask_png(ds, png_path, trap);
        return;
    }
    if (is_height_change_file(path_from_text(GDALGetDescription(ds)))) {
        _write_change_png(ds, png_path, trap);
        return;
    }
    auto range = terrain_display_range_of_file(path_from_text(GDALGetDescription(ds)));
    if (!range) range = _data_range(ds, trap);
    double low = range->first;
    double high = range->second;
    if (!(high > low)) high = low + 1.0;  // a constant raster: every data cell at grey 1
    // A view shown inverted (negative openness) keeps its values in the
    // GeoTIFF; its picture runs from white at `low` to black at `high`.
    const auto style = terrain_style_of_file(path_from_text(GDALGetDescription(ds)));
    if (style && terrain_style_info(*style).inverted) std::swap(low, high);
    // A plain -scale does not clip, so a value below `low` would fall onto 0
    // and vanish; the power form with exponent 1 is the same line, clipped to
    // 1 ... 255. No-data cells are left out of the scaling and take the
    // output's no-data value 0.
    std::vector<std::string> words{"-of", "PNG", "-ot", "Byte",
                                   "-scale", format_number(low), format_number(high), "1", "255",
                                   "-exponent", "1", "-a_nodata", "0"};
    std::vector<char*> args;
    for (auto& w : words) args.push_back(w.data());
    args.push_back(nullptr);
    GDALTranslateOptions* options = GDALTranslateOptionsNew(args.data(), nullptr);
    if (!options) trap.fail("Invalid PNG conversion options");
    int usage_error = 0;
    GDALDatasetUniquePtr out(
        GDALDataset::FromHandle(GDALTranslate(path_text(png_path).c_str(), ds, options, &usage_error)));
    GDALTranslateOptionsFree(options);
    if (!out) trap.fail("PNG conversion failed");
    out.reset();
    if (trap.failed()) trap.fail("PNG conversion failed");
}

// ---- files -------------------------------------------------------------

// A fresh folder of its own in the system's temporary folder, removed with
// its contents when the export ends, whichever way it ends.
class TempFolder {
public:
    TempFolder() {
        std::error_code ec;
        const fs::path base = fs::temp_directory_path(ec);
        if (ec) _fail_fs(ec, "temporary folder");
        for (int attempt = 0; attempt < 100; ++attempt) {
            fs::path candidate = base / ("ombrivo_kmz_" + random_name_part());
            if (fs::create_directory(candidate, ec)) {
                path_ = candidate;
                return;
            }
            if (ec) _fail_fs(ec, candidate);
        }
        throw RuntimeFailure("Could not create a temporary folder in '" + path_text(base) + "'");
    }
    ~TempFolder() { remove(); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }
    void remove() {
        if (path_.empty()) return;
        std::error_code ec;
        fs::remove_all(path_, ec);
        path_.clear();
    }

private:
    fs::path path_;
};

void _create_output_folder(const fs::path& output_path) {
    const fs::path folder = output_path.parent_path();
    if (folder.empty()) return;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) _fail_fs(ec, folder);
}

// The KML document; a failure to write it is a failure of the export.
void _write_text(const fs::path& p, const std::string& text) {
    try {
        write_text_file(p, text);
    } catch (const fs::filesystem_error& e) {
        _fail_fs(e.code(), p);
    }
}

// ---- KML ---------------------------------------------------------------

std::string _xml_text(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

// The layers grouped by run, each group in the order its first layer comes:
// {run name, positions of its layers in `layers`}.
std::vector<std::pair<std::string, std::vector<size_t>>> _runs_of(const std::vector<KmzLayer>& layers) {
    std::vector<std::pair<std::string, std::vector<size_t>>> runs;
    for (size_t i = 0; i < layers.size(); ++i) {
        auto it = std::find_if(runs.begin(), runs.end(), [&](const auto& r) { return r.first == layers[i].run; });
        if (it == runs.end()) it = runs.insert(runs.end(), {layers[i].run, {}});
        it->second.push_back(i);
    }
    return runs;
}

// One folder per run; in it the overlays, each drawn in its place in the
// list (drawOrder 1, 2, ...: a later one over an earlier one) and all but
// the first hidden, so Google Earth opens on one picture and the others are
// a tick away.
std::string _kml_document(const std::string& document_name, const std::string& description,
                          const std::vector<KmzLayer>& layers) {
    std::vector<std::string> lines;
    lines.push_back("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    lines.push_back(std::string("<kml xmlns=\"") + KML_NAMESPACE + "\">");
    lines.push_back("  <Document>");
    lines.push_back("    <name>" + _xml_text(document_name) + "</name>");
    if (!description.empty())
        lines.push_back("    <description>" + _xml_text(description) + "</description>");
    for (const auto& [run, members] : _runs_of(layers)) {
        lines.push_back("    <Folder>");
        lines.push_back("      <name>" + _xml_text(run) + "</name>");
        for (const size_t i : members) {
            const KmzLayer& layer = layers[i];
            lines.push_back("      <GroundOverlay>");
            lines.push_back("        <name>" + _xml_text(layer.name) + "</name>");
            if (i > 0) lines.push_back("        <visibility>0</visibility>");
            lines.push_back("        <drawOrder>" + std::to_string(i + 1) + "</drawOrder>");
            lines.push_back("        <Icon>");
            lines.push_back("          <href>" + _xml_text(layer.png_file) + "</href>");
            lines.push_back("        </Icon>");
            lines.push_back("        <LatLonBox>");
            lines.push_back("          <north>" + format_number(layer.north) + "</north>");
            lines.push_back("          <south>" + format_number(layer.south) + "</south>");
            lines.push_back("          <east>" + format_number(layer.east) + "</east>");
            lines.push_back("          <west>" + format_number(layer.west) + "</west>");
            lines.push_back("        </LatLonBox>");
            lines.push_back("      </GroundOverlay>");
        }
        lines.push_back("    </Folder>");
    }
    lines.push_back("  </Document>");
    lines.push_back("</kml>");

    const std::string line_break = current_platform()->is_windows() ? "\r\n" : "\n";
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) text += line_break;
        text += lines[i];
    }
    return text;
}

// ---- ZIP ---------------------------------------------------------------

class ZipWriter {
public:
    explicit ZipWriter(const fs::path& p) {
        int code = 0;
        za_ = zip_open(path_text(p).c_str(), ZIP_CREATE | ZIP_EXCL, &code);
        if (!za_) {
            zip_error_t error;
            zip_error_init_with_code(&error, code);
            std::string message = zip_error_strerror(&error);
            zip_error_fini(&error);
            throw RuntimeFailure(message + ": '" + path_text(p) + "'");
        }
    }
    ~ZipWriter() {
        if (za_) zip_discard(za_);
    }
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    void add_file(const std::string& entry_name, const fs::path& source_path) {
        zip_source_t* source = zip_source_file(za_, path_text(source_path).c_str(), 0, 0);
        if (!source) _fail();
        const zip_int64_t index = zip_file_add(za_, entry_name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            _fail();
        }
        if (zip_set_file_compression(za_, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                     ZIP_DEFLATE_LEVEL) < 0)
            _fail();
    }

    // Writes the archive; libzip reads the sources only now.
    void close() {
        if (zip_close(za_) < 0) _fail();
        za_ = nullptr;
    }

private:
    // A failure of the file system (a full disk, a folder that cannot be
    // written) keeps the system's reason, so that the user can be told it in
    // plain words; libzip's own failures carry its message.
    [[noreturn]] void _fail() {
        zip_error_t* error = zip_get_error(za_);
        const std::string message = zip_strerror(za_);
        if (error && zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0) {
            throw FileSystemFailure(message, kmz_write_reason(zip_error_code_zip(error), zip_error_code_system(error)));
        }
        throw RuntimeFailure(message);
    }


    zip_t* za_ = nullptr;
};

// The archive goes to a part file beside the target and is renamed into
// place only when complete, so a failed export never leaves a partial KMZ
// behind and never destroys a file that was already at the target.
void _write_kmz(const fs::path& output_path, const fs::path& kml_path,
                const std::vector<KmzLayer>& layers, const fs::path& png_folder) {
    try {
        replace_through_part_file(output_path, [&](const fs::path& part) {
            ZipWriter zip(part);
            zip.add_file(KML_ENTRY, kml_path);
            for (const KmzLayer& layer : layers) zip.add_file(layer.png_file, png_folder / path_from_text(layer.png_file));
            zip.close();
        });
    } catch (const fs::filesystem_error& e) {
        _fail_fs(e.code(), output_path);  // the rename onto the target
    }
}

// ---- names -------------------------------------------------------------

// "{name}.png", or "{name}_(2).png", "{name}_(3).png", ... when an earlier
// layer already took that name, so that every overlay keeps its own picture.
// Compared without letter case: the temporary folder may live on a file
// system that does not tell "Classic.png" from "classic.png".
std::string _unique_png_name(const std::string& layer_name, std::set<std::string>& taken) {
    const std::string base = png_name_part(layer_name);
    std::string candidate = base + ".png";
    for (int k = 2; taken.count(ascii_lower(candidate)); ++k)
        candidate = base + "_(" + std::to_string(k) + ").png";
    taken.insert(ascii_lower(candidate));
    return candidate;
}

// Opens, places and converts one GeoTIFF into `png_folder`.
KmzLayer _convert(GDALDatasetH ds, const std::string& name, const std::string& png_file,
                  const fs::path& png_folder, GdalErrorCapture& trap, const LogFunc& extent_log) {
    const Box box = _wgs84_box(ds, trap);
    if (extent_log) {
        extent_log("WGS84 extent: " + format_fixed(box.south, 6) + "," + format_fixed(box.west, 6) + " to " +
                   format_fixed(box.north, 6) + "," + format_fixed(box.east, 6));
    }
    _write_png(ds, png_folder / path_from_text(png_file), trap);
    return KmzLayer{name, png_file, box.north, box.south, box.east, box.west, {}};
}

}  // namespace

bool is_filled_cells_file(const fs::path& tif_path) {
    const std::string stem = _stem(tif_path);
    const std::string suffix = "_filled_cells";
    return stem.size() > suffix.size() && stem.compare(stem.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string run_name_from_filename(const fs::path& tif_path) {
    const std::string stem = _stem(tif_path);
    // The same marks, in the same order, as the layer name reads.
    for (const ShadeFileMark& m : SHADE_FILE_MARKS) {
        const size_t at = m.kind == ShadeKind::archaeology ? stem.rfind(m.mark) : stem.find(m.mark);
        if (at != std::string::npos) return stem.substr(0, at);
    }
    for (const auto& info : TERRAIN_STYLES) {
        const std::string_view suffix = info.file_suffix;
        if (stem.size() > suffix.size() && stem.compare(stem.size() - suffix.size(), suffix.size(), suffix) == 0)
            return stem.substr(0, stem.size() - suffix.size());
    }
    const std::string mask = "_filled_cells";
    if (is_filled_cells_file(tif_path)) return stem.substr(0, stem.size() - mask.size());
    if (is_height_change_file(tif_path)) return stem.substr(0, stem.size() - std::string(HEIGHT_CHANGE_SUFFIX).size());
    return stem;
}

std::string png_name_part(const std::string& layer_name) {
    std::string out;
    for (size_t i = 0; i < layer_name.size();) {
        const unsigned char c = static_cast<unsigned char>(layer_name[i]);
        if (c < 0x80) {
            const bool kept = std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '(' || c == ')';
            out += kept ? static_cast<char>(c) : '_';
            ++i;
            continue;
        }
        // One character of several bytes: the minus sign (U+2212) and the
        // dashes become "-", anything else "_".
        size_t n = (c >= 0xF0) ? 4 : (c >= 0xE0) ? 3 : (c >= 0xC0) ? 2 : 1;
        const std::string ch = layer_name.substr(i, n);
        out += (ch == "\u2212" || ch == "\u2013" || ch == "\u2014") ? '-' : '_';
        i += n;
    }
    return out.empty() ? std::string("layer") : out;
}

std::string layer_name_from_filename(const fs::path& tif_path) {
    const std::string stem = _stem(tif_path);
    if (const auto shade = shade_of_stem(stem)) {
        switch (shade->kind) {
            case ShadeKind::classic:
                return "Classic";
            case ShadeKind::custom:
                return "Custom";
            case ShadeKind::archaeology: {
                // The preset's own name ("Archaeology – Soft (Multi)"), as the
                // viewer lists it; a part no preset writes reads with spaces.
                for (const ArchPreset& preset : ARCH_PRESETS)
                    if (preset_safe_name(preset.name) == shade->preset_part) return std::string(preset.name);
                std::string name = shade->preset_part;
                for (char& c : name)
                    if (c == '_') c = ' ';
                return name;
            }
        }
    }
    if (const auto style = terrain_style_of_file(tif_path)) return std::string(terrain_style_info(*style).layer_name);
    if (is_filled_cells_file(tif_path)) return FILLED_CELLS_LAYER;
    if (is_height_change_file(tif_path)) return HEIGHT_CHANGE_LAYER;
    return stem;
}

fs::path tifs_to_kmz(const std::vector<fs::path>& tif_paths, const fs::path& output_path,
                     const std::string& description, const std::string& document_name, const LogFunc& log,
                     const KmzProgressFunc& progress_callback) {
    _check_gdal();
    if (tif_paths.empty()) throw InvalidValueFailure("No TIF files provided");
    _create_output_folder(output_path);

    const int n = static_cast<int>(tif_paths.size());
    _log(log, "Converting " + std::to_string(n) + " TIF files to single KMZ...");

    TempFolder temp;
    GdalErrorCapture trap;
    std::vector<KmzLayer> layers;
    std::set<std::string> taken_png_names;
    for (int i = 0; i < n; ++i) {
        const fs::path& tif_path = tif_paths[static_cast<size_t>(i)];
        if (progress_callback) progress_callback(i, n);
        _log(log, "Processing " + _file_name(tif_path) + " (" + std::to_string(i + 1) + "/" + std::to_string(n) +
                      ")...");
        const std::string name = layer_name_from_filename(tif_path);

        GDALDatasetUniquePtr ds = open_raster(tif_path);
        if (!ds) {
            _log(log, "Warning: Failed to open " + _file_name(tif_path) + ", skipping...");
            continue;
        }
        const std::string png_file = _unique_png_name(name, taken_png_names);
        layers.push_back(_convert(ds.get(), name, png_file, temp.path(), trap, {}));
        layers.back().run = run_name_from_filename(tif_path);
    }
    if (layers.empty()) throw RuntimeFailure("No valid TIF files could be processed");

    _log(log, "Creating KML with " + std::to_string(layers.size()) + " layers...");
    const fs::path kml_path = temp.path() / KML_ENTRY;
    _write_text(kml_path, _kml_document(document_name, description, layers));

    _log(log, "Creating KMZ...");
    _write_kmz(output_path, kml_path, layers, temp.path());

    if (progress_callback) progress_callback(n, n);
    temp.remove();
    _log(log, "KMZ created with " + std::to_string(layers.size()) + " layers: " + _file_name(output_path));
    return output_path;
}

fs::path tif_to_kmz(const fs::path& tif_path, const fs::path& output_path, const std::string& description,
                    const LogFunc& log) {
    _check_gdal();
    _create_output_folder(output_path);
    _log(log, "Converting " + _file_name(tif_path) + " to KMZ...");

    TempFolder temp;
    GdalErrorCapture trap;
    const std::string stem = _stem(tif_path);
    _log(log, "Creating PNG...");
    GDALDatasetUniquePtr ds = open_raster(tif_path);
    if (!ds) throw RuntimeFailure("Failed to open " + path_text(tif_path));
    KmzLayer layer = _convert(ds.get(), stem, png_name_part(stem) + ".png", temp.path(), trap,
                              [&](const std::string& line) { _log(log, line); });
    layer.run = run_name_from_filename(tif_path);
    ds.reset();

    _log(log, "Creating KML...");
    const fs::path kml_path = temp.path() / KML_ENTRY;
    _write_text(kml_path, _kml_document(stem, description, {layer}));

    _log(log, "Creating KMZ...");
    _write_kmz(output_path, kml_path, {layer}, temp.path());

    temp.remove();
    _log(log, "KMZ created: " + _file_name(output_path));
    return output_path;
}

KmzProgressView kmz_progress_view(int current, int total, const std::vector<fs::path>& files) {
    KmzProgressView view;
    view.percent = total > 0 ? static_cast<double>(current) / total * 100.0 : 0.0;
    if (current >= static_cast<int>(files.size())) {
        view.status = "Finalizing...";
        view.file_line = "Finalizing...";
        view.percent = 100.0;
        return view;
    }
    view.status = "Processing " + std::to_string(current + 1) + " of " + std::to_string(total) + "...";
    if (current >= 0) view.file_line = _file_name(files[static_cast<size_t>(current)]);
    return view;
}

std::error_code kmz_write_reason(int zip_error, int system_code) {
#ifdef _WIN32
    // libzip's own form of a Windows error (zip_source_file_win32.c).
    constexpr int WINDOWS_ERROR_BASE = 10000;
    if (system_code == WINDOWS_ERROR_BASE && zip_error == ZIP_ER_WRITE)
        return std::make_error_code(std::errc::no_space_on_device);
    if (system_code > WINDOWS_ERROR_BASE) return {system_code - WINDOWS_ERROR_BASE, std::system_category()};
#else
    (void)zip_error;
#endif
    return {system_code, std::generic_category()};
}

}  // namespace ombrivo
