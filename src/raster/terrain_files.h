#pragma once
// The GeoTIFF files of the terrain views (see raster/terrain.h for what they
// hold): reading a DEM, writing a result with the DEM's georeferencing, and
// reading a result back as a picture.
#include <array>
#include <filesystem>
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
};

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

// True when `path` holds a render of `style` with this radius (recorded in
// the file's metadata), so it can be shown without computing it again.
bool terrain_render_is_current(const std::filesystem::path& path, TerrainStyle style, double radius_m);

// The picture of a rendered style with its fixed stretch: value v becomes
// round((v - min) / (max - min) * 255), clipped to 0..255; no data is 0.
GreyImage read_terrain_grey(const std::filesystem::path& path, TerrainStyle style);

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
