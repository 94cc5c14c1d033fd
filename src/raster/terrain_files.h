#pragma once
// The GeoTIFF files of the terrain views (see raster/terrain.h for what they
// hold): reading a DEM, writing a result with the DEM's georeferencing, and
// reading a result back as a picture.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <limits>
#include <string>
#include <vector>

#include "base/callbacks.h"
#include "raster/resampler.h"
#include "raster/terrain.h"

namespace ombrivo {

// A DEM as the terrain views read it: the grid, and what a result written
// beside it keeps (georeferencing, projection, no-data value).
struct TerrainDem {
    TerrainGrid grid;
    std::array<double, 6> transform{0, 1, 0, 0, 0, -1};
    bool has_transform = false;
    std::string projection;
    double nodata = -9999.0;  // when the DEM names none
    // Ground metres per unit of the DEM's coordinate system: 1, but for Web
    // Mercator the cosine of the latitude of the DEM's centre. The grid's
    // cell sizes are in ground metres (the unit times this).
    double ground_scale = 1.0;
};

// Ground metres per unit for a coordinate system (WKT) at a northing in its
// units: cos(latitude) for Web Mercator (EPSG:3857), else 1.
double ground_metres_per_unit(const std::string& wkt, double northing);
// The same for a raster file, at the northing of its centre; 1 when the file
// cannot be read.
double ground_metres_per_unit_of(const std::filesystem::path& raster_path);
// The larger side of a raster's cell in ground metres (as the terrain views
// measure it); 0 when the file cannot be read or has no georeferencing.
double ground_cell_size_of(const std::filesystem::path& raster_path);

// Reads band 1 of a GeoTIFF DEM (no data and NaN become NaN).
// RuntimeFailure with GDAL's message when it cannot be read.
TerrainDem read_terrain_dem(const std::filesystem::path& dem_path);
TerrainGrid read_terrain_grid(const std::filesystem::path& dem_path);

// Writes `values` (NaN = no data) to `path` as a Float32 GeoTIFF with the
// DEM's georeferencing and no-data value, and the style and radius in its
// metadata. It is written under "<path>.part.tif" and renamed when complete,
// so a failed or cancelled write never leaves a file that looks finished, nor
// its part. RuntimeFailure with GDAL's message.
// A cancel noticed once the part is written ends the write the same way
// ("Cancelled by user"): the file is put in place only for a run still wanted.
void write_terrain_file(const std::filesystem::path& path, const TerrainDem& dem, const std::vector<float>& values,
                        TerrainStyle style, double radius_m, const CancelCheck& cancel_check = {});

// The same for a blended view: 8-bit, no data 0.
void write_terrain_bytes(const std::filesystem::path& path, const TerrainDem& dem,
                         const std::vector<std::uint8_t>& values, TerrainStyle style, double radius_m,
                         const CancelCheck& cancel_check = {});

// The values of a rendered file (NaN for no data), read to reuse a layer.
std::vector<float> read_terrain_values(const std::filesystem::path& path);

// True when `path` holds a render of `style` with this radius (recorded in
// the file's metadata), so it can be shown without computing it again.
bool terrain_render_is_current(const std::filesystem::path& path, TerrainStyle style, double radius_m);

// The picture of a rendered style with its fixed stretch: value v becomes
// round((v - min) / (max - min) * 255), clipped to 0..255, and 255 less that
// for an inverted style; no data is 0.
// With `nodata`, the cells without data as a mask (255) the picture's size,
// or none when every cell has data.
GreyImage read_terrain_grey(const std::filesystem::path& path, TerrainStyle style,
                            std::optional<GreyImage>* nodata = nullptr);

// A file being written that is removed when the write does not finish: it is
// removed at the end of the scope unless keep() was called.
class PartFile {
public:
    explicit PartFile(std::filesystem::path path) : path_(std::move(path)) {}
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    void keep() { path_.clear(); }

private:
    std::filesystem::path path_;
};

}  // namespace ombrivo
