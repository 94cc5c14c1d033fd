// `ombrivo --check`: which tools the application would run and whether they
// start, in words for a user; success only when both start.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <proj.h>

#include "base/failures.h"
#include "base/files.h"
#include "lidar_core/aws_operations.h"
#include "lidar_core/library_data.h"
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

// The proj.db that PROJ opens as this test program starts.
fs::path proj_database_in_use() {
    PJ_CONTEXT* ctx = proj_context_create();
    proj_destroy(proj_create(ctx, "EPSG:4326"));
    const char* path = proj_context_get_database_path(ctx);
    const fs::path found = path ? path_from_text(path) : fs::path();
    proj_context_destroy(ctx);
    return found;
}

// GDAL and PROJ inside the application take their data folders from the
// start-up's environment. A folder with letters outside ASCII, and outside
// the Western code page (the zip unpacked into a Polish user's Desktop),
// serves them as any other; a folder without the data fails the check with
// a sentence that names it, a line for each library.
TEST(ToolCheck, ProjAndGdalFindTheirDataInAFolderWithAnyLettersAndAMissingOneIsNamed) {
    const fs::path database = proj_database_in_use();
    ASSERT_TRUE(fs::is_regular_file(database)) << "PROJ finds no proj.db here";
    TempDir dir;
    const fs::path unpacked = dir.path() / path_from_text("Mapy \u0141\u00f3d\u017a \u00d6l");
    const fs::path proj_data = unpacked / "proj_data", gdal_data = unpacked / "gdal_data";
    fs::create_directories(proj_data);
    fs::create_directories(gdal_data);
    fs::copy_file(database, proj_data / "proj.db");
    write_file(gdal_data / "gdalvrt.xsd", "<xs:schema/>");
    const fs::path empty = dir.path() / path_from_text("leer \u00c4");
    fs::create_directories(empty);

    struct Case {
        fs::path proj, gdal;
        bool ok;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {proj_data, gdal_data, true,
         {"PROJ data: " + path_text(proj_data / "proj.db") + " (EPSG:4326 to EPSG:3857 transforms)\n",
          "GDAL data: " + path_text(gdal_data) + "\n"}},
        {empty, empty, false,
         {"PROJ data: PROJ cannot open its database proj.db in the folder \u201c" + path_text(empty) +
              "\u201d, so no coordinate transformation can be made.",
          "GDAL data: the folder \u201c" + path_text(empty) + "\u201d does not hold GDAL's data (gdalvrt.xsd)."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(path_text(c.proj));
        {
            ScopedEnv proj_lib("PROJ_LIB", path_text(c.proj)), proj_data_var("PROJ_DATA", path_text(c.proj)),
                gdal("GDAL_DATA", path_text(c.gdal));
            // After the variables: on Windows the platform takes a copy of the environment.
            IsolatedPlatform platform;
            hand_data_folders_to_libraries();
            const LibraryDataCheck check = check_library_data();
            for (const auto& line : c.lines) EXPECT_THAT(check.report, HasSubstr(line));
            EXPECT_EQ(check.ok, c.ok) << check.report;
            // The whole report ends in a failure when a library lacks its data.
            EXPECT_EQ(check_tools().library_data_ok, c.ok);
            if (c.ok) {
                // The application's own transformation of an area works from there.
                const BBox b = transform_aoi_to_epsg(BBox{-123.1, 44.0, -123.0, 44.1}, 3857);
                EXPECT_NEAR(b.minx, -13703429.0, 1.0);
                EXPECT_NEAR(b.maxy, 5480930.5, 1.0);
            } else {
                EXPECT_THROW(transform_aoi_to_epsg(BBox{-123.1, 44.0, -123.0, 44.1}, 3857), RuntimeFailure);
            }
        }
        hand_data_folders_to_libraries();
    }
}

}  // namespace
}  // namespace ombrivo
