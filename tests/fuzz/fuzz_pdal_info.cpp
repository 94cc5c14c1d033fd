// `pdal info` output: the point spacing scan and the point count. A spacing
// found is a finite number of at least 0; a count is a number; malformed
// output is a failure or a JSON error, never anything else.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/failures.h"
#include "lidar_core/pdal_cli.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ombrivo;
    const std::string output(reinterpret_cast<const char*>(data), size);
    if (const auto spacing = parse_avg_pt_spacing(output)) {
        if (!std::isfinite(*spacing) || *spacing < 0) std::abort();
    }
    try {
        if (!info_point_count(output).is_number()) std::abort();
    } catch (const Failure&) {
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
