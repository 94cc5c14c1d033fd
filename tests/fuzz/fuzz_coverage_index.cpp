// The coverage index as the listing reads it from its cache (fresh, so it is
// never downloaded): a malformed index is a failure or a JSON error, never
// anything else.
#include <cstdint>
#include <fstream>

#include "base/failures.h"
#include "fuzz_home.h"
#include "lidar_core/aws_operations.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ombrivo::fuzzing::fuzz_home();
    ombrivo::fuzzing::write_offline_settings();
    // The cache is taken only as the index of the address in the settings.
    std::ofstream(ombrivo::fuzzing::settings_folder() / "aws_resources.geojson.source")
        << "http://127.0.0.1:9/index.geojson";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ombrivo;
    fuzzing::write_bytes(fuzzing::settings_folder() / "aws_resources.geojson", data, size);
    // The whole world and a small square, so features are both kept and dropped.
    for (const BBox& box : {BBox{-180, -90, 180, 90}, BBox{-90.5, 37.0, -90.4, 37.1}}) {
        try {
            list_intersecting_datasets(box);
        } catch (const Failure&) {
        } catch (const nlohmann::json::exception&) {
        }
    }
    return 0;
}
