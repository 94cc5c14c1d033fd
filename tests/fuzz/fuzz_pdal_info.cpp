// `pdal info` output: the header's extent and the point count. An extent
// found holds numbers; a count is a number; malformed output is a failure or
// a JSON error, never anything else.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/failures.h"
#include "lidar_core/pdal_cli.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ombrivo;
    const std::string output(reinterpret_cast<const char*>(data), size);
    if (const auto extent = info_header_extent(output)) {
        if (std::isnan(extent->count) || std::isnan(extent->minx) || std::isnan(extent->maxy)) std::abort();
    }
    try {
        if (!info_point_count(output).is_number()) std::abort();
    } catch (const Failure&) {
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
