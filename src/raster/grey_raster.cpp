#include "raster/grey_raster.h"
#include "base/files.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <string>
#include <vector>

#include <cpl_error.h>
#include <gdal.h>
#include <gdal_priv.h>

#include "base/failures.h"
#include "raster/gdal_support.h"

// The min/max scan and the stretch run over every pixel of the picture and
// are written for the compiler to vectorise: CMake builds this file with -O3.
// The load aim of bench/bench_gui_viewport (at most 1.3 times GDAL reading
// the band) needs it: a table lookup per pixel costs more than twice the read
// for a 1000 x 1000 picture.

namespace ombrivo {
namespace {

// The band's no-data value, when it has one.
std::optional<double> nodata_value(GDALRasterBandH band) {
    int has = 0;
    const double v = GDALGetRasterNoDataValue(band, &has);
    return has ? std::optional<double>(v) : std::nullopt;
}

// 255 where a raw value is the no-data value (or NaN), 0 elsewhere; none
// when no value is.
template <typename T>
std::optional<GreyImage> nodata_cells(const T* values, int w, int h, std::optional<double> nodata) {
    const std::size_t n = static_cast<std::size_t>(w) * h;
    GreyImage mask(w, h);
    std::uint8_t* m = mask.pixels.data();
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = static_cast<double>(values[i]);
        const bool empty = std::isnan(v) || (nodata && v == *nodata);
        m[i] = empty ? 255 : 0;
        any |= empty;
    }
    return any ? std::optional<GreyImage>(std::move(mask)) : std::nullopt;
}

// A byte band's no-data value as a byte; none when it has none, or one
// outside 0..255 or with a fraction (which no byte is).
std::optional<std::uint8_t> byte_nodata(std::optional<double> nodata) {
    if (!nodata || !(*nodata >= 0 && *nodata <= 255) || std::trunc(*nodata) != *nodata) return std::nullopt;
    return static_cast<std::uint8_t>(*nodata);
}

// The minimum and maximum of the bytes, and the bytes equal to `nd` marked
// 255 in `mask`, in one vectorised pass; returns whether any was marked.
bool scan_and_mark_bytes(const std::uint8_t* __restrict values, std::uint8_t* __restrict mask, std::size_t n,
                         std::uint8_t nd, std::uint8_t& min, std::uint8_t& max) {
    std::uint8_t seen = 0, mn = min, mx = max;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t v = values[i];
        mn = v < mn ? v : mn;
        mx = v > mx ? v : mx;
        const std::uint8_t m = v == nd ? 255 : 0;
        mask[i] = m;
        seen |= m;
    }
    min = mn;
    max = mx;
    return seen != 0;
}

double stretched(double v, double mn, double mx) { return std::trunc((v - mn) / (mx - mn) * 255.0); }

// Looks for a multiplier M and shift S with ((x * M) >> S) == table[x] for
// every x in 0..span: the stretch then runs as a vectorisable multiply
// instead of a table lookup per pixel. The table is the reference; the
// search only accepts what reproduces it exactly.
bool find_multiplier(const std::array<std::uint8_t, 256>& table, int span, std::uint32_t& mul, int& shift) {
    for (int s = 16; s <= 23; ++s) {
        const std::uint64_t base = ((std::uint64_t{255} << s) + span - 1) / span;
        for (std::uint64_t m : {base, base - 1, base + 1}) {
            if (m == 0 || m * 255 >= (std::uint64_t{1} << 32)) continue;
            bool ok = true;
            for (int x = 0; x <= span && ok; ++x) ok = ((x * m) >> s) == table[x];
            if (ok) {
                mul = static_cast<std::uint32_t>(m);
                shift = s;
                return true;
            }
        }
    }
    return false;
}

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
__attribute__((target_clones("avx2", "default")))
#endif
void stretch_by_multiplier(std::uint8_t* __restrict px, std::size_t n, std::uint8_t mn, std::uint32_t mul,
                           int shift) {
    for (std::size_t i = 0; i < n; ++i) {
        px[i] = static_cast<std::uint8_t>((static_cast<std::uint32_t>(px[i] - mn) * mul) >> shift);
    }
}

// Byte bands: read straight into the picture, in strips of rows so that
// each strip is scanned for its minimum and maximum while it is still in
// the cache, then stretch in place.
void read_and_stretch_bytes(GDALRasterBandH band, GreyImage& img, const GdalErrorCapture& errors,
                            std::optional<GreyImage>* nodata) {
    const int w = img.width, h = img.height;
    const int strip = std::max(1, (1 << 20) / w);
    std::uint8_t mn = 255, mx = 0;
    // The no-data mask is marked strip by strip too, while the strip is in the cache.
    const std::optional<std::uint8_t> nd = nodata ? byte_nodata(nodata_value(band)) : std::nullopt;
    GreyImage mask = nd ? GreyImage(w, h) : GreyImage();
    bool any_empty = false;
    for (int y0 = 0; y0 < h; y0 += strip) {
        const int rows = std::min(strip, h - y0);
        std::uint8_t* p = img.row(y0);
        if (GDALRasterIO(band, GF_Read, 0, y0, w, rows, p, w, rows, GDT_Byte, 0, 0) != CE_None) {
            errors.fail("Could not read the raster band");
        }
        const std::size_t n = static_cast<std::size_t>(rows) * w;
        if (nd) {
            any_empty |= scan_and_mark_bytes(p, mask.row(y0), n, *nd, mn, mx);
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                mn = p[i] < mn ? p[i] : mn;
                mx = p[i] > mx ? p[i] : mx;
            }
        }
    }
    auto& px = img.pixels;
    if (any_empty) *nodata = std::move(mask);
    if (!(mx > mn)) {
        std::fill(px.begin(), px.end(), std::uint8_t{0});
        return;
    }
    if (mn == 0 && mx == 255) return;  // the stretch is the identity
    // table[x] is the stretched value of mn + x, by the double formula.
    std::array<std::uint8_t, 256> table{};
    const int span = mx - mn;
    for (int x = 0; x <= span; ++x) table[x] = static_cast<std::uint8_t>(stretched(mn + x, mn, mx));
    std::uint32_t mul = 0;
    int shift = 0;
    if (find_multiplier(table, span, mul, shift)) {
        stretch_by_multiplier(px.data(), px.size(), mn, mul, shift);
        return;
    }
    for (std::uint8_t& v : px) v = table[v - mn];
}

template <typename T>
void stretch_values(const std::vector<T>& values, GreyImage& img) {
    T mn = values[0], mx = values[0];
    bool has_nan = false;
    for (T v : values) {
        if constexpr (std::is_floating_point_v<T>) has_nan |= std::isnan(v);
        mn = v < mn ? v : mn;
        mx = v > mx ? v : mx;
    }
    auto& px = img.pixels;
    if (has_nan || !(mx > mn)) {
        std::fill(px.begin(), px.end(), std::uint8_t{0});
        return;
    }
    const double dmn = static_cast<double>(mn), dmx = static_cast<double>(mx);
    for (std::size_t i = 0; i < values.size(); ++i) {
        px[i] = static_cast<std::uint8_t>(stretched(static_cast<double>(values[i]), dmn, dmx));
    }
}

template <typename T>
void read_and_stretch(GDALRasterBandH band, GDALDataType type, GreyImage& img, const GdalErrorCapture& errors,
                      std::optional<GreyImage>* nodata) {
    std::vector<T> values(img.pixels.size());
    if (GDALRasterIO(band, GF_Read, 0, 0, img.width, img.height, values.data(), img.width, img.height, type,
                     0, 0) != CE_None) {
        errors.fail("Could not read the raster band");
    }
    if (nodata) *nodata = nodata_cells(values.data(), img.width, img.height, nodata_value(band));
    stretch_values(values, img);
}

}  // namespace

GreyImage read_grey_raster(const std::filesystem::path& path, std::optional<GreyImage>* nodata) {
    if (nodata) nodata->reset();
    // GDAL's own printing stays off the terminal while a load runs; its
    // message becomes ours.
    GdalErrorCapture errors;
    const GDALDatasetUniquePtr ds = open_raster(path);
    if (!ds) errors.fail("Could not open " + path_text(path));
    if (ds->GetRasterCount() < 1) throw RuntimeFailure("The raster has no band: " + path_text(path));
    GDALRasterBandH band = GDALRasterBand::ToHandle(ds->GetRasterBand(1));
    const int w = GDALGetRasterBandXSize(band);
    const int h = GDALGetRasterBandYSize(band);
    if (w <= 0 || h <= 0) throw RuntimeFailure("The raster is empty: " + path_text(path));

    GreyImage img(w, h);
    const GDALDataType type = GDALGetRasterDataType(band);
    switch (type) {
        case GDT_Byte: read_and_stretch_bytes(band, img, errors, nodata); break;
        case GDT_UInt16: read_and_stretch<std::uint16_t>(band, type, img, errors, nodata); break;
        case GDT_Int16: read_and_stretch<std::int16_t>(band, type, img, errors, nodata); break;
        case GDT_UInt32: read_and_stretch<std::uint32_t>(band, type, img, errors, nodata); break;
        case GDT_Int32: read_and_stretch<std::int32_t>(band, type, img, errors, nodata); break;
#if GDAL_VERSION_NUM >= GDAL_COMPUTE_VERSION(3, 5, 0)
        case GDT_UInt64: read_and_stretch<std::uint64_t>(band, type, img, errors, nodata); break;
        case GDT_Int64: read_and_stretch<std::int64_t>(band, type, img, errors, nodata); break;
#endif
#if GDAL_VERSION_NUM >= GDAL_COMPUTE_VERSION(3, 7, 0)
        case GDT_Int8: read_and_stretch<std::int8_t>(band, type, img, errors, nodata); break;
#endif
        case GDT_Float32: read_and_stretch<float>(band, type, img, errors, nodata); break;
        case GDT_Float64: read_and_stretch<double>(band, type, img, errors, nodata); break;
        default:
            throw RuntimeFailure(std::string("Unsupported raster data type: ") + GDALGetDataTypeName(type));
    }
    return img;
}

}  // namespace ombrivo
