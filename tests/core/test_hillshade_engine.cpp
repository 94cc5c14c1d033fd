// Hillshade styles: file names, the exact gdaldem command lines and log lines
// (through a recording stand-in), failures, and real runs of Debian's gdaldem.
#include "lidar_core/hillshade_engine.h"

#include <cmath>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "terrain_fakes.h"
#include "test_support.h"
#include "utils/config.h"
#include "base/failures.h"
#include "base/text_format.h"

namespace ombrivo {
namespace {

using ::testing::ElementsAreArray;
using ::testing::StartsWith;
using testing::IsolatedPlatform;
using testing::LogLines;
namespace t = ombrivo::testing;

// The stem itself contains dots, so code that cut the name at the first dot would give "40" here;
// the expected outputs need the stem up to the last dot, "40.0000_-105.0000_0.25sqmi".
const std::string DEM_NAME = "40.0000_-105.0000_0.25sqmi.tif";
const std::string DEG = "\u00b0";

TEST(HillshadeNames, PresetTableInViewerOrderWithEnDashes) {
    const std::vector<std::string> expected = {
        "Archaeology \xE2\x80\x93 Soft (Multi)",
        "Archaeology \xE2\x80\x93 Very Low Sun (Multi)",
        "Archaeology \xE2\x80\x93 Higher Sun (Multi)",
        "Archaeology \xE2\x80\x93 Strong Relief (Multi)",
        "Directional Check \xE2\x80\x93 NW Low Sun",
    };
    std::vector<std::string> names;
    for (const auto& p : ARCH_PRESETS) names.emplace_back(p.name);
    EXPECT_EQ(names, expected);
    // Lookup is by exact name: an ASCII hyphen in place of the en dash finds nothing, and the
    // result is a null pointer rather than a failure.
    EXPECT_EQ(find_arch_preset("Archaeology - Soft (Multi)"), nullptr);
    ASSERT_NE(find_arch_preset(expected[3]), nullptr);
    // Index 3 is Strong Relief, the one preset in these tests whose z-factor is 1.5 and not 1.0,
    // so a lookup that returned a wrong entry would show here.
    EXPECT_EQ(find_arch_preset(expected[3])->z, 1.5);
}

TEST(HillshadeNames, FileNamesFollowTheDemStem) {
    struct Case {
        std::string dem;
        std::function<std::string(const fs::path&)> name;
        std::string expected;
    };
    // Binds the preset name so that the two-argument function fits the one-argument `name` field.
    // The name is captured by value because the returned lambda outlives this call's parameter.
    auto preset = [](std::string name) {
        return [name](const fs::path& dem) { return arch_hillshade_file_name(dem, name); };
    };
    // In the preset names spaces become underscores, while the en dash and the parentheses vanish.
    // "Archaeology – Soft (Multi)" therefore gives "Archaeology__Soft_Multi": the double
    // underscore is the two spaces that stood around the dash.
    const std::vector<Case> cases = {
        {DEM_NAME, classic_hillshade_file_name, "40.0000_-105.0000_0.25sqmi_classic.tif"},
        {DEM_NAME, custom_hillshade_file_name, "40.0000_-105.0000_0.25sqmi_custom.tif"},
        {DEM_NAME, preset("Archaeology \u2013 Soft (Multi)"),
         "40.0000_-105.0000_0.25sqmi_arch_Archaeology__Soft_Multi.tif"},
        {DEM_NAME, preset("Archaeology \u2013 Very Low Sun (Multi)"),
         "40.0000_-105.0000_0.25sqmi_arch_Archaeology__Very_Low_Sun_Multi.tif"},
        {DEM_NAME, preset("Archaeology \u2013 Higher Sun (Multi)"),
         "40.0000_-105.0000_0.25sqmi_arch_Archaeology__Higher_Sun_Multi.tif"},
        {DEM_NAME, preset("Archaeology \u2013 Strong Relief (Multi)"),
         "40.0000_-105.0000_0.25sqmi_arch_Archaeology__Strong_Relief_Multi.tif"},
        {DEM_NAME, preset("Directional Check \u2013 NW Low Sun"),
         "40.0000_-105.0000_0.25sqmi_arch_Directional_Check__NW_Low_Sun.tif"},
        // Only the last extension goes; folders are not part of the name.
        {"/some/dir/a.b.c.tif", classic_hillshade_file_name, "a.b.c_classic.tif"},
        {"/some/dir.d/dem", custom_hillshade_file_name, "dem_custom.tif"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.name(c.dem), c.expected) << c.dem;
}

// A fake gdaldem (the tool double) that records its arguments and puts a
// small file where the last argument says.
class RecordedHillshade : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so settings, call record and output folder
    // start afresh every time; the checks that a file does not exist depend on that.
    IsolatedPlatform platform;
    fs::path dem;
    fs::path record;

    void SetUp() override {
        dem = platform.tmp() / "dems" / DEM_NAME;
        t::write_file(dem, "not read by the stand-in");
        record = platform.tmp() / "gdaldem_calls.txt";
        // The output path is the last argument, hence `to=$last`. The text "shaded" is 6 bytes
        // long, which is where the "6 bytes" in the expected log line comes from; change one and
        // the other must follow.
        use_gdaldem({"record=" + path_text(record), "to=$last", "out=shaded"});
    }

    // A test may call this again to change how the tool behaves. The new steps stand alone:
    // without `record=` and `out=` among them, that run is not recorded and writes no file.
    void use_gdaldem(const std::vector<std::string>& steps) {
        const fs::path gdaldem = t::write_fake_tool(platform.tmp() / "bin" / "gdaldem", steps);
        t::write_config({{"paths", {{"pdal", nullptr}, {"gdaldem", path_text(gdaldem)}}}});
    }
    // The arguments of the last run.
    std::vector<std::string> last_call() {
        const auto calls = t::read_calls(record);
        // With no recorded run this gives an empty list, so a comparison fails with a readable
        // message; back() on an empty vector would be undefined behaviour.
        return calls.empty() ? std::vector<std::string>{} : calls.back();
    }

    fs::path hillshades_dir() { return get_output_dir() / "hillshades"; }
};

// One row of the command test. `options` and `header` are written out by hand rather than derived
// from the parameters, so a wrong number format or a missing option cannot cancel itself out.
struct StyleCase {
    std::string label;
    std::function<fs::path(const fs::path&, const LogFunc&)> render;
    std::string file_name;
    std::vector<std::string> options;  // between "hillshade" and the two paths
    std::vector<std::string> header;
};

std::vector<StyleCase> style_cases() {
    auto preset = [](std::string name) {
        return [name](const fs::path& dem, const LogFunc& log) {
            return generate_archaeology_hillshade(dem, name, log);
        };
    };
    // The values are copied into the lambda because it runs long after this call has returned.
    auto custom = [](double z, double alt, double az, bool multi) {
        return [=](const fs::path& dem, const LogFunc& log) {
            return generate_custom_hillshade(dem, z, alt, az, multi, log);
        };
    };
    const std::string stem = "40.0000_-105.0000_0.25sqmi";
    // Numbers are expected in the same text form on the command line and in the log: 45 becomes
    // "45.0", -400 becomes "-400.0" and 0.00001 becomes "1e-05". Multidirectional rows have no
    // "-az" option, and their header ends with "Multidirectional: Yes" where the others give the
    // azimuth; the 123.5 of "custom multi" must appear in neither.
    return {
        {"classic",
         [](const fs::path& dem, const LogFunc& log) { return generate_classic_hillshade(dem, log); },
         stem + "_classic.tif",
         {"-z", "1.0", "-alt", "45.0", "-az", "315.0", "-compute_edges"},
         {"=== Generating Classic Hillshade ===", "Z-factor: 1.0", "Altitude: 45.0" + DEG,
          "Azimuth: 315.0" + DEG}},
        {"soft", preset("Archaeology \u2013 Soft (Multi)"), stem + "_arch_Archaeology__Soft_Multi.tif",
         {"-z", "1.0", "-alt", "25.0", "-multidirectional", "-compute_edges"},
         {"=== Generating Archaeology Hillshade: Archaeology \u2013 Soft (Multi) ===", "Z-factor: 1.0",
          "Altitude: 25.0" + DEG, "Multidirectional: Yes"}},
        {"very low", preset("Archaeology \u2013 Very Low Sun (Multi)"),
         stem + "_arch_Archaeology__Very_Low_Sun_Multi.tif",
         {"-z", "1.0", "-alt", "20.0", "-multidirectional", "-compute_edges"},
         {"=== Generating Archaeology Hillshade: Archaeology \u2013 Very Low Sun (Multi) ===", "Z-factor: 1.0",
          "Altitude: 20.0" + DEG, "Multidirectional: Yes"}},
        {"higher", preset("Archaeology \u2013 Higher Sun (Multi)"),
         stem + "_arch_Archaeology__Higher_Sun_Multi.tif",
         {"-z", "1.0", "-alt", "35.0", "-multidirectional", "-compute_edges"},
         {"=== Generating Archaeology Hillshade: Archaeology \u2013 Higher Sun (Multi) ===", "Z-factor: 1.0",
          "Altitude: 35.0" + DEG, "Multidirectional: Yes"}},
        {"strong", preset("Archaeology \u2013 Strong Relief (Multi)"),
         stem + "_arch_Archaeology__Strong_Relief_Multi.tif",
         {"-z", "1.5", "-alt", "30.0", "-multidirectional", "-compute_edges"},
         {"=== Generating Archaeology Hillshade: Archaeology \u2013 Strong Relief (Multi) ===", "Z-factor: 1.5",
          "Altitude: 30.0" + DEG, "Multidirectional: Yes"}},
        {"directional", preset("Directional Check \u2013 NW Low Sun"),
         stem + "_arch_Directional_Check__NW_Low_Sun.tif",
         {"-z", "1.0", "-alt", "30.0", "-az", "315.0", "-compute_edges"},
         {"=== Generating Archaeology Hillshade: Directional Check \u2013 NW Low Sun ===", "Z-factor: 1.0",
          "Altitude: 30.0" + DEG, "Azimuth: 315.0" + DEG}},
        // The azimuth field is ignored entirely with multidirectional shading.
        {"custom multi", custom(1.0, 45, 123.5, true), stem + "_custom.tif",
         {"-z", "1.0", "-alt", "45.0", "-multidirectional", "-compute_edges"},
         {"=== Generating Custom Hillshade ===", "Z-factor: 1.0", "Altitude: 45.0" + DEG,
          "Multidirectional: Yes"}},
        // No range checks: odd values reach gdaldem in number text form.
        {"custom directional", custom(2.5, 0.00001, -400, false), stem + "_custom.tif",
         {"-z", "2.5", "-alt", "1e-05", "-az", "-400.0", "-compute_edges"},
         {"=== Generating Custom Hillshade ===", "Z-factor: 2.5", "Altitude: 1e-05" + DEG,
          "Azimuth: -400.0" + DEG}},
    };
}

TEST_F(RecordedHillshade, EachStyleRunsItsExactCommandAndLogsItsHeader) {
    // All styles run in one fixture and add to one record file, so each round compares only the
    // newest call. The two custom rows also share an output file, the second run replacing the
    // first.
    for (const auto& c : style_cases()) {
        SCOPED_TRACE(c.label);
        LogLines log;
        fs::path out = c.render(dem, log.func());

        const fs::path expected_out = hillshades_dir() / c.file_name;
        EXPECT_EQ(out, expected_out);

        std::vector<std::string> args{"hillshade"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dem.string());
        args.push_back(expected_out.string());
        EXPECT_THAT(last_call(), ElementsAreArray(args));

        // The whole log is compared, so an extra, missing or reordered line fails the test, not
        // just a wrong one.
        std::vector<std::string> lines = c.header;
        lines.push_back("Running gdaldem...");
        lines.push_back("Hillshade created: 6 bytes");
        EXPECT_THAT(log.lines, ElementsAreArray(lines));
    }
}

TEST_F(RecordedHillshade, UnknownPresetFailsBeforeAnythingIsCreated) {
    const std::string hyphen_name = "Archaeology - Soft (Multi)";
    try {
        generate_archaeology_hillshade(dem, hyphen_name);
        // FAIL() records the failure and returns from the test; it throws nothing, so the catch
        // below sees only what the call itself threw.
        FAIL() << "expected InvalidValueFailure";
    } catch (const InvalidValueFailure& e) {
        EXPECT_EQ(e.message(), "Unknown preset: " + hyphen_name);
    }
    EXPECT_FALSE(fs::exists(record));
    EXPECT_FALSE(fs::exists(platform.root() / "output"));
}

TEST_F(RecordedHillshade, CustomStyleReusesOneFileForEveryParameterSet) {
    fs::path first = generate_custom_hillshade(dem, 1.0, 45.0, 315.0, false);
    fs::path second = generate_custom_hillshade(dem, 3.0, 10.0, 90.0, false);
    EXPECT_EQ(first, second);
    // The arguments are "hillshade", "-z", "3.0" and so on, which puts the value at index 2. at()
    // throws on a shorter list, so an unrecorded run fails the test instead of reading past the
    // end.
    EXPECT_EQ(last_call().at(2), "3.0");  // the second run's "-z" value
}

// A render whose caller no longer wants it (its viewer has gone) keeps no
// file, whether gdaldem was ended on the way or had already finished.
TEST_F(RecordedHillshade, ARenderNoLongerWantedKeepsNoFile) {
    const fs::path out = hillshades_dir() / "40.0000_-105.0000_0.25sqmi_classic.tif";
    const CancelCheck gone_once_written = [&] { return fs::exists(out); };
    try {
        generate_classic_hillshade(dem, {}, gone_once_written);
        FAIL() << "expected RuntimeFailure";
    } catch (const RuntimeFailure& e) {
        EXPECT_EQ(e.message(), "Cancelled by user");
    }
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(RecordedHillshade, ToolOutcomesBecomeTheRunsFailures) {
    const fs::path expected_out = hillshades_dir() / ("40.0000_-105.0000_0.25sqmi_classic.tif");
    struct Case {
        std::vector<std::string> steps;
        std::string message_start;
        bool exact;
    };
    // In the first case the tool reports an error and exits with 1; only the start of the message
    // is compared. In the second it exits with 0 but writes nothing, which shows that a good exit
    // status alone does not count as success.
    const std::vector<Case> cases = {
        {{"err=ERROR 4: cannot open DEM\\n", "exit=1"}, "Hillshade generation failed:\nERROR 4: cannot open DEM",
         false},
        {{"exit=0"}, "Hillshade file was not created: " + path_text(expected_out), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.steps.front());
        use_gdaldem(c.steps);
        // A file left at this path would hide the missing output in the second case. Removing a
        // path that does not exist is not an error.
        fs::remove(expected_out);
        try {
            generate_classic_hillshade(dem);
            FAIL() << "expected RuntimeFailure";
        } catch (const RuntimeFailure& e) {
            if (c.exact) EXPECT_EQ(e.message(), c.message_start);
            else EXPECT_THAT(e.message(), StartsWith(c.message_start));
        }
    }
}

TEST_F(RecordedHillshade, CancelDuringTheRunEndsIt) {
    // This tool does not end by itself, so the test can finish only if the cancel check is
    // consulted while the tool runs and the process is then ended.
    use_gdaldem({"forever"});
    LogLines log;
    try {
        generate_classic_hillshade(dem, log.func(), [] { return true; });
        FAIL() << "expected RuntimeFailure";
    } catch (const RuntimeFailure& e) {
        EXPECT_EQ(e.message(), "Cancelled by user");
    }
    // The check is true from the beginning, yet the start line is logged and nothing follows it:
    // no "Hillshade created" after a cancel.
    EXPECT_EQ(log.lines.back(), "Running gdaldem...");
}

TEST_F(RecordedHillshade, MissingGdaldemIsARuntimeFailure) {
    t::write_config({{"paths", {{"pdal", nullptr}, {"gdaldem", nullptr}}}});
    t::hide_tool("gdaldem", "GDALDEM_BIN");
    LogLines log;
    try {
        generate_custom_hillshade(dem, 1.0, 45.0, 315.0, true, log.func());
        FAIL() << "expected RuntimeFailure";
    } catch (const RuntimeFailure& e) {
        EXPECT_EQ(e.message(),
                  "Could not find 'gdaldem'.\n\nPlease install GDAL (typically via QGIS installation) or set "
                  "GDALDEM_BIN environment variable.");
    }
    // The header is logged before the tool is looked up, and "Running gdaldem..." only after it
    // was found, so the last line is still the header's.
    EXPECT_EQ(log.lines.back(), "Multidirectional: Yes");
    EXPECT_FALSE(fs::exists(record));
}

// Debian's own gdaldem on a synthetic hill: the files are real 8-bit hillshades
// and the sun comes from where the options say.
class RealGdaldem : public ::testing::Test {
protected:
    IsolatedPlatform platform;
    fs::path dem;

    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the tests below can rely on a
        // working tool and DEM.
        if (!fs::exists(t::system_gdaldem())) GTEST_SKIP() << "gdal-bin is not installed";
        t::write_config({{"paths", {{"pdal", nullptr}, {"gdaldem", path_text(t::system_gdaldem())}}}});
        dem = platform.tmp() / "hill.dem.tif";
        // A round hill 40 high with its top at column 32, row 32. It is symmetric: (24, 24) and
        // (40, 40) both have dx² + dy² = 128 and so a height of about 21, and any difference in
        // their shade comes from the light alone.
        t::make_dem(dem, 64, 64, [](int c, int r) {
            double dx = c - 32.0, dy = r - 32.0;
            return static_cast<float>(40.0 * std::exp(-(dx * dx + dy * dy) / 200.0));
        });
    }
};

TEST_F(RealGdaldem, ClassicLightsTheNorthWestSlope) {
    LogLines log;
    fs::path out = generate_classic_hillshade(dem, log.func());
    EXPECT_EQ(out.filename(), "hill.dem_classic.tif");
    EXPECT_EQ(log.lines.back(), "Hillshade created: " + format_thousands(static_cast<std::int64_t>(fs::file_size(out))) + " bytes");

    t::Raster shade = t::read_raster(out);
    EXPECT_EQ(shade.type, GDT_Byte);
    EXPECT_EQ(shade.width, 64);
    EXPECT_EQ(shade.height, 64);
    // North is up (row 0): the north-west flank faces the 315 degree sun.
    EXPECT_GT(shade.at(24, 24), shade.at(40, 40) + 50);
}

TEST_F(RealGdaldem, MultidirectionalPresetAndDirectionalCustomRender) {
    fs::path multi = generate_archaeology_hillshade(dem, std::string(ARCH_PRESETS[3].name));
    t::Raster m = t::read_raster(multi);
    EXPECT_EQ(m.type, GDT_Byte);
    // The top at (32, 32) is level and (24, 24) lies on a slope, so equal values would mean that
    // the relief was not shaded.
    EXPECT_NE(m.at(24, 24), m.at(32, 32));

    // A south-east sun reverses the classic picture.
    fs::path custom = generate_custom_hillshade(dem, 1.0, 45.0, 135.0, false);
    t::Raster c = t::read_raster(custom);
    // An azimuth of 135 is 315 - 180, so the two flanks swap roles and the same margin of 50 is
    // asked for the other way round.
    EXPECT_GT(c.at(40, 40), c.at(24, 24) + 50);
}

}  // namespace
}  // namespace ombrivo
