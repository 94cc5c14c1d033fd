#pragma once
// GDAL as every module uses it: the drivers registered once, datasets held by
// GDAL's own GDALDatasetUniquePtr. To keep GDAL's reports off the terminal
// for a while, callers push GDAL's own CPLErrorHandlerPusher.
#include <filesystem>
#include <string>

#include <gdal_priv.h>

namespace ombrivo {

// Registers GDAL's drivers; the first call does the work. Safe from any thread.
void register_gdal_drivers();

// Opens the raster at `path` (UTF-8 on every system) with GDAL_OF_RASTER and
// `flags` (GDAL_OF_READONLY or GDAL_OF_UPDATE); null when GDAL cannot.
// Registers the drivers first.
GDALDatasetUniquePtr open_raster(const std::filesystem::path& path, unsigned flags = GDAL_OF_READONLY);

// GDAL's last error message on this thread, or `fallback` when there is none.
std::string gdal_error_or(const std::string& fallback);

}  // namespace ombrivo
