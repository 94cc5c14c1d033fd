#include "raster/gdal_support.h"

#include <mutex>

#include <cpl_error.h>

namespace ombrivo {

void register_gdal_drivers() {
    static std::once_flag registered;
    std::call_once(registered, [] { GDALAllRegister(); });
}

GDALDatasetUniquePtr open_raster(const std::filesystem::path& path, unsigned flags) {
    register_gdal_drivers();
    const std::u8string u = path.u8string();
    const std::string text(u.begin(), u.end());
    return GDALDatasetUniquePtr(
        GDALDataset::FromHandle(GDALOpenEx(text.c_str(), GDAL_OF_RASTER | flags, nullptr, nullptr, nullptr)));
}

std::string gdal_error_or(const std::string& fallback) {
    const char* msg = CPLGetLastErrorMsg();
    if (msg && *msg) return msg;
    return fallback;
}

}  // namespace ombrivo
