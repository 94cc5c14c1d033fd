// A whole run of an unpacked package: the platform of a packaged build whose
// resource folder is the bundle's, a PATH without any pdal, and the fixture
// store on loopback. The tools, their libraries and the working folder must
// all come from the bundle and the user's own folders. The bundle is named by
// OMBRIVO_TEST_BUNDLE (tests/scripts/test_package.sh unpacks one); without it
// the test is skipped.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "http_server.h"
#include "lidar_core/aws_operations.h"
#include "lidar_core/hillshade_engine.h"
#include "processing.h"
#include "test_support.h"
#include "utils/binary_paths.h"
#include "utils/config.h"

namespace ombrivo {
namespace {

using namespace ombrivo::testing;

TEST(PackagedBundle, RunsTheWholeWorkflowWithItsOwnTools) {
    const char* bundle_text = std::getenv("OMBRIVO_TEST_BUNDLE");
    if (!bundle_text) GTEST_SKIP() << "OMBRIVO_TEST_BUNDLE names no unpacked package";
    const fs::path bundle = bundle_text;
    const fs::path res = bundle / "ombrivo_resources";

    IsolatedPlatform isolated;
    TestHttpServer server{fixtures_dir() / "store"};
    const fs::path runtime = isolated.tmp() / "run";
    fs::create_directories(runtime);
    Platform p = *current_platform();
    p.frozen = true;
    p.resource_dir = res;
    p.executable_dir = bundle;
    auto vars = p.env->snapshot();
    vars.erase("PDAL_BIN");
    vars.erase("GDALDEM_BIN");
    vars.erase("LD_LIBRARY_PATH");
    vars["PATH"] = "/usr/bin:/bin";
    vars["XDG_RUNTIME_DIR"] = runtime.string();
    p.env = make_map_environment(vars);
    set_platform(p);
    write_config({{"aws_index_url", server.base_url() + "/index.geojson"}, {"aws_base_url", server.base_url()}});

    EXPECT_EQ(find_pdal(ordered_json()), (res / "bin" / "pdal").string());
    EXPECT_EQ(find_gdaldem(ordered_json()), (res / "bin" / "gdaldem").string());
    EXPECT_EQ(get_bundled_lib_env()["LD_LIBRARY_PATH"], (res / "bin" / "libs").string());

    ProcessingOrchestrator orch;
    ordered_json result;
    ASSERT_NO_THROW(result = orch.run_workflow(
                        44.050727, -123.071215, 0.25, true, [](int, int, const std::string&) {},
                        [] { return false; })
                                 .to_json())
        << ::testing::PrintToString(orch.log_messages);
    const fs::path shade = result["hillshade"].get<std::string>();
    EXPECT_EQ(shade, get_output_dir() / "hillshades" / "44.0507_-123.0712_0.25sqmi_classic.tif");
    EXPECT_EQ(get_output_dir().parent_path(), runtime / "ombrivo" / "output");
    EXPECT_TRUE(fs::is_regular_file(shade));
    EXPECT_EQ(result["metadata"]["dataset_id"], 0);
}

}  // namespace
}  // namespace ombrivo
