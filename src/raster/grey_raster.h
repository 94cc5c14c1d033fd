#pragma once
// Reading a hillshade GeoTIFF for display: band 1 whole, stretched from its
// minimum to its maximum onto 0..255.
#include <filesystem>
#include <optional>

#include "raster/resampler.h"

namespace ombrivo {

// Opens the raster with GDAL, reads band 1 whole in the band's own data type
// and stretches it: every pixel becomes
// trunc((value - min) / (max - min) * 255), evaluated in that order in double
// precision; min and max are taken over all pixels, no-data included. A flat
// raster (max not greater than min, which includes a NaN anywhere in a
// floating-point band) becomes all 0.
// Throws RuntimeFailure with GDAL's message when the file cannot be opened or
// read; std::bad_alloc when memory runs out.
//
// With `nodata`, it also says where the picture has no data: a mask the
// picture's size, 255 where the raw value is the band's no-data value (or
// NaN) and 0 elsewhere, or none when every pixel has data. The stretch above
// is the same either way; the mask lets a viewer tell no data apart from the
// darkest value.
GreyImage read_grey_raster(const std::filesystem::path& path, std::optional<GreyImage>* nodata = nullptr);

}  // namespace ombrivo
