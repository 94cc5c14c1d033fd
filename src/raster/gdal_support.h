#pragma once
// GDAL as every module uses it: the drivers registered once, datasets held by
// GDAL's own GDALDatasetUniquePtr, and GDAL's error reports captured while a
// piece of work runs.
#include <filesystem>
#include <string>

#include <cpl_error.h>
#include <gdal_priv.h>

namespace ombrivo {

// Registers GDAL's drivers; the first call does the work. Safe from any thread.
void register_gdal_drivers();

// Opens the raster at `path` (UTF-8 on every system) with GDAL_OF_RASTER and
// `flags` (GDAL_OF_READONLY or GDAL_OF_UPDATE); null when GDAL cannot.
// Registers the drivers first.
GDALDatasetUniquePtr open_raster(const std::filesystem::path& path, unsigned flags = GDAL_OF_READONLY);

// While it lives, GDAL's error reports on this thread stay off the terminal
// (GDAL's own CPLErrorHandlerPusher) and the first failure among them is
// kept: it is the cause, later ones are mostly its consequences, and its
// text becomes the text of our own failure.
class GdalErrorCapture {
public:
    GdalErrorCapture();
    GdalErrorCapture(const GdalErrorCapture&) = delete;
    GdalErrorCapture& operator=(const GdalErrorCapture&) = delete;

    // Forgets what was kept, for a new step of the work.
    void clear() {
        failed_ = false;
        first_.clear();
    }
    bool failed() const { return failed_; }
    // The first failure's message, or `fallback` when there was none (or it
    // had no words).
    std::string message_or(const std::string& fallback) const { return first_.empty() ? fallback : first_; }
    // Throws RuntimeFailure with message_or(fallback).
    [[noreturn]] void fail(const std::string& fallback) const;

private:
    static void CPL_STDCALL handle(CPLErr level, CPLErrorNum number, const char* message);

    CPLErrorHandlerPusher pusher_;
    bool failed_ = false;
    std::string first_;
};

}  // namespace ombrivo
