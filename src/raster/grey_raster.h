#pragma once
// Reading a hillshade GeoTIFF for display: band 1 whole, stretched from its
// minimum to its maximum onto 0..255.
#include <filesystem>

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
GreyImage read_grey_raster(const std::filesystem::path& path);

}  // namespace ombrivo
