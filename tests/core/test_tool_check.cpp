// `ombrivo --check`: which tools the application would run and whether they
// start, in words for a user; success only when both start.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support.h"
#include "tool_check.h"

namespace ombrivo {
namespace {

using ::testing::HasSubstr;
using namespace ombrivo::testing;

TEST(ToolCheck, SaysForEachToolWhatWasFoundAndWhetherItStarts) {
    struct Case {
        const char* name;
        std::vector<std::string> pdal_steps;  // of a fake pdal; none: no pdal anywhere
        std::vector<std::string> report_holds;
        bool tools_start;
    };
    const std::vector<Case> cases = {
        {"both start", {"out=pdal 2.8.4 (git-version: test)\\n"},
         {"pdal: ", "(pdal 2.8.4 (git-version: test))", "gdaldem: " + path_text(system_gdaldem()) + " (GDAL "}, true},
        {"no pdal", {},
         {"pdal: not found: PDAL not found. Please install PDAL (typically via QGIS installation)."}, false},
        {"pdal whose libraries are missing",
         {"err=pdal: error while loading shared libraries: libpdalcpp.so.18\\n", "exit=127"},
         {"does not start (exit status 127: pdal: error while loading shared libraries: libpdalcpp.so.18)"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IsolatedPlatform platform;
        ScopedUnsetEnv no_pdal_bin("PDAL_BIN");
        ordered_json settings{{"paths", {{"gdaldem", path_text(system_gdaldem())}}}};
        if (!c.pdal_steps.empty()) {
            settings["paths"]["pdal"] = path_text(write_fake_tool(platform.tmp() / "pdal", c.pdal_steps));
        } else {
            hide_tool("pdal", "PDAL_BIN");
        }
        write_config(settings);
        const ToolCheck check = check_tools();
        EXPECT_THAT(check.report, HasSubstr("Run: development (project folder " + platform.root().string() + ")"));
        EXPECT_THAT(check.report, HasSubstr("Settings file: " + platform.config_file().string()));
        for (const auto& text : c.report_holds) EXPECT_THAT(check.report, HasSubstr(text));
        EXPECT_EQ(check.tools_start, c.tools_start);
    }
}

TEST(ToolCheck, AToolThatIsNoProgramDoesNotStart) {
    IsolatedPlatform platform;
    const fs::path not_a_program = platform.tmp() / "pdal";
    write_file(not_a_program, std::string("\x7f" "ELF garbage", 12));
    fs::permissions(not_a_program, fs::perms::owner_all);
    write_config({{"paths", {{"pdal", not_a_program.string()}, {"gdaldem", path_text(system_gdaldem())}}}});
    const ToolCheck check = check_tools();
    EXPECT_THAT(check.report, HasSubstr("pdal: " + not_a_program.string() + " does not start ("));
    EXPECT_FALSE(check.tools_start);
}

}  // namespace
}  // namespace ombrivo
