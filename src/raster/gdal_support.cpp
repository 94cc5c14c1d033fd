/*
 * Opens rasters with the drivers registered first, and turns GDAL's error callbacks into one kept
 * message that fail() throws as a RuntimeFailure.
 */
#include "raster/gdal_support.h"

#include <mutex>

#include <cpl_error.h>

#include "base/failures.h"
#include "base/files.h"

namespace ombrivo {

void register_gdal_drivers() {
    static std::once_flag registered;
    std::call_once(registered, [] { GDALAllRegister(); });
}

GDALDatasetUniquePtr open_raster(const std::filesystem::path& path, unsigned flags) {
    register_gdal_drivers();
    return GDALDatasetUniquePtr(
        GDALDataset::FromHandle(GDALOpenEx(path_text(path).c_str(), GDAL_OF_RASTER | flags, nullptr, nullptr, nullptr)));
}

GdalErrorCapture::GdalErrorCapture() : pusher_(&GdalErrorCapture::handle, this) {}

void GdalErrorCapture::fail(const std::string& fallback) const { throw RuntimeFailure(message_or(fallback)); }

void CPL_STDCALL GdalErrorCapture::handle(CPLErr level, CPLErrorNum, const char* message) {
    auto* self = static_cast<GdalErrorCapture*>(CPLGetErrorHandlerUserData());
    // Warnings are dropped, and once failed_ is set later failures cannot replace the first, until
    // clear() resets it.
    if (!self || level < CE_Failure || self->failed_) return;
    self->failed_ = true;
    self->first_ = message ? message : "";
}

}  // namespace ombrivo
