/*
 * Loads the first band of a raster through GDAL and returns it as an 8-bit grey picture stretched
 * so that the smallest value becomes 0 and the largest 255. read_grey_raster opens and checks the
 * file, then chooses a path by pixel type: bytes are read straight into the picture, other types
 * first fill a typed buffer. A failed check or GDAL call ends in a RuntimeFailure.
 */
#include "utils/grey_raster.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <cpl_error.h>
#include <gdal.h>
#include <gdal_priv.h>

#include "utils/failures.h"

// The min/max scan and the stretch run over every pixel of the picture;
// let the compiler vectorise them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

namespace ombrivo {
namespace {

// GDAL's message is copied into the returned string, so later GDAL calls cannot change it. An
// empty message gives the fallback.
std::string gdal_error_or(const std::string& fallback) {
    const char* msg = CPLGetLastErrorMsg();
    if (msg && *msg) return msg;
    return fallback;
}

// Keeps GDAL's own error printing off the terminal while a load runs; the
// message still reaches us through CPLGetLastErrorMsg.
struct QuietGdalErrors {
    QuietGdalErrors() {
        CPLPushErrorHandler(CPLQuietErrorHandler);
        // Clears what an earlier call left, so that gdal_error_or does not report an old message
        // for a new failure.
        CPLErrorReset();
    }
    ~QuietGdalErrors() { CPLPopErrorHandler(); }
};

struct DatasetCloser {
    void operator()(GDALDatasetH ds) const { GDALClose(ds); }
};

// Needs mx > mn, otherwise it divides by zero. The fraction is cut off, not rounded: with mn 10
// and mx 20, 15 gives 127.5 and so 127.
double stretched(double v, double mn, double mx) { return std::trunc((v - mn) / (mx - mn) * 255.0); }

// Byte bands: read straight into the picture and stretch through a table.
void stretch_bytes(GreyImage& img) {
    auto& px = img.pixels;
    // Starting from reversed extremes lets the first pixel set both.
    std::uint8_t mn = 255, mx = 0;
    for (std::uint8_t v : px) {
        mn = v < mn ? v : mn;
        mx = v > mx ? v : mx;
    }
    if (px.empty()) return;
    if (!(mx > mn)) {
        std::fill(px.begin(), px.end(), std::uint8_t{0});
        return;
    }
    if (mn == 0 && mx == 255) return;  // the stretch is the identity
    std::array<std::uint8_t, 256> table{};
    // The counter is an int because a byte could never exceed an mx of 255 and the loop would not
    // end. Entries outside mn..mx stay 0 and are never looked up.
    for (int v = mn; v <= mx; ++v) table[v] = static_cast<std::uint8_t>(stretched(v, mn, mx));
    for (std::uint8_t& v : px) v = table[v];
}

template <typename T>
void stretch_values(const std::vector<T>& values, GreyImage& img) {
    // Needs at least one value; read_grey_raster rejects empty bands beforehand.
    T mn = values[0], mx = values[0];
    bool has_nan = false;
    for (T v : values) {
        // NaN fails both comparisons below, so the scan alone could miss it.
        if constexpr (std::is_floating_point_v<T>) has_nan |= std::isnan(v);
        mn = v < mn ? v : mn;
        mx = v > mx ? v : mx;
    }
    auto& px = img.pixels;
    // A single NaN blackens the whole picture: 1, NaN, 3 becomes 0, 0, 0. So does a band with one
    // value throughout.
    if (has_nan || !(mx > mn)) {
        std::fill(px.begin(), px.end(), std::uint8_t{0});
        return;
    }
    // Subtracting as doubles avoids integer overflow: -2000000000 to 2000000000 spans more than an
    // int32 holds.
    const double dmn = static_cast<double>(mn), dmx = static_cast<double>(mx);
    for (std::size_t i = 0; i < values.size(); ++i) {
        px[i] = static_cast<std::uint8_t>(stretched(static_cast<double>(values[i]), dmn, dmx));
    }
}

template <typename T>
void read_and_stretch(GDALRasterBandH band, GDALDataType type, GreyImage& img) {
    std::vector<T> values(img.pixels.size());
    // Window and buffer have the same size, so nothing is resampled. T must match type, because
    // GDAL writes elements of that type into the vector.
    if (GDALRasterIO(band, GF_Read, 0, 0, img.width, img.height, values.data(), img.width, img.height, type,
                     0, 0) != CE_None) {
        throw RuntimeFailure(gdal_error_or("Could not read the raster band"));
    }
    stretch_values(values, img);
}

}  // namespace

GreyImage read_grey_raster(const std::filesystem::path& path) {
    GDALAllRegister();
    // Declared before the dataset and so destroyed after it: errors raised while closing stay
    // quiet too.
    QuietGdalErrors quiet;
    std::unique_ptr<void, DatasetCloser> ds(GDALOpen(path.string().c_str(), GA_ReadOnly));
    if (!ds) throw RuntimeFailure(gdal_error_or("Could not open " + path.string()));
    if (GDALGetRasterCount(ds.get()) < 1) throw RuntimeFailure("The raster has no band: " + path.string());
    GDALRasterBandH band = GDALGetRasterBand(ds.get(), 1);
    const int w = GDALGetRasterBandXSize(band);
    const int h = GDALGetRasterBandYSize(band);
    if (w <= 0 || h <= 0) throw RuntimeFailure("The raster is empty: " + path.string());

    GreyImage img(w, h);
    const GDALDataType type = GDALGetRasterDataType(band);
    switch (type) {
        case GDT_Byte:
            if (GDALRasterIO(band, GF_Read, 0, 0, w, h, img.pixels.data(), w, h, GDT_Byte, 0, 0) != CE_None) {
                throw RuntimeFailure(gdal_error_or("Could not read the raster band"));
            }
            stretch_bytes(img);
            break;
        case GDT_UInt16: read_and_stretch<std::uint16_t>(band, type, img); break;
        case GDT_Int16: read_and_stretch<std::int16_t>(band, type, img); break;
        case GDT_UInt32: read_and_stretch<std::uint32_t>(band, type, img); break;
        case GDT_Int32: read_and_stretch<std::int32_t>(band, type, img); break;
#if GDAL_VERSION_NUM >= GDAL_COMPUTE_VERSION(3, 5, 0)
        case GDT_UInt64: read_and_stretch<std::uint64_t>(band, type, img); break;
        case GDT_Int64: read_and_stretch<std::int64_t>(band, type, img); break;
#endif
#if GDAL_VERSION_NUM >= GDAL_COMPUTE_VERSION(3, 7, 0)
        case GDT_Int8: read_and_stretch<std::int8_t>(band, type, img); break;
#endif
        case GDT_Float32: read_and_stretch<float>(band, type, img); break;
        case GDT_Float64: read_and_stretch<double>(band, type, img); break;
        // Types without a case, such as the complex ones, are refused by name.
        default:
            throw RuntimeFailure(std::string("Unsupported raster data type: ") + GDALGetDataTypeName(type));
    }
    return img;
}

}  // namespace ombrivo
