// Finding pdal and gdaldem: platform folder names, tool folders, overrides,
// settings paths, environment variables, install locations per system and
// the search path. Other systems are played by a fake machine.
#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lidar_core/aws_operations.h"
#include "lidar_core/hillshade_engine.h"
#include "test_support.h"
#include "tool_fakes.h"
#include "utils/binary_paths.h"
#include "utils/config.h"
#include "utils/subprocess_utils.h"
#include "base/failures.h"
#include "base/files.h"
#include "system/tool_lookup.h"

namespace ombrivo {
namespace {

using testing::Entry;
using testing::FakeMachine;
using testing::RestorePlatform;
using testing::stdout_of;
using testing::TempDir;
using ::testing::ElementsAreArray;

// Both finders must raise exactly these texts. The helpers below put "not found: " in front of
// what() and the tests compare the whole string, so rewording a message in a finder, even by one
// space, fails here.
const char* const PDAL_MISSING = "PDAL not found. Please install PDAL (typically via QGIS installation).";
const char* const GDALDEM_MISSING =
    "Could not find 'gdaldem'.\n\nPlease install GDAL (typically via QGIS installation) or set GDALDEM_BIN "
    "environment variable.";

// GoogleTest builds a new fixture for each test, so tests share no temporary folder and no
// settings file written into it. `restore` is declared before `tmp` and is therefore destroyed
// after it.
class Lookup : public ::testing::Test {
protected:
    RestorePlatform restore;
    TempDir tmp;

    // A machine with a real (temporary) home, so that the settings file can be written.
    FakeMachine machine(const std::string& system) {
        // The machine is handed back not yet installed. The caller first adds its files and
        // variables and then calls install(), and a test that changes the machine later calls
        // install() again before it asks the next question.
        FakeMachine m;
        m.system = system;
        m.home = (tmp.path() / "home").string();
        m.project_dir = "/proj";
        if (system == "Windows") {
            // Like the home folder, this is a real folder under `tmp`, written in the notation of
            // the system the tests run on, while the project folder is only a name on the played
            // machine.
            m.env["APPDATA"] = (tmp.path() / "appdata").string();
            m.project_dir = "D:\\proj";
        }
        return m;
    }

    // Turns both ends of a lookup, a path or a failure, into one string, so that a single
    // EXPECT_EQ covers either. Only NotFoundFailure is caught: another exception leaves the helper
    // and fails the test. The default argument is an empty object, that is, settings that name
    // neither a path nor an override.
    std::string pdal_or_error(const ordered_json& config = ordered_json::object()) {
        try {
            return find_pdal(config);
        } catch (const NotFoundFailure& e) {
            return std::string("not found: ") + e.what();
        }
    }
    std::string gdaldem_or_error(const ordered_json& config = ordered_json::object()) {
        try {
            return find_gdaldem(config);
        } catch (const NotFoundFailure& e) {
            return std::string("not found: ") + e.what();
        }
    }
};

TEST_F(Lookup, PlatformFolderName) {
    struct Case {
        const char* system;
        const char* machine;
        const char* folder;
    };
    // The rows fix three rules. Letter case of the machine name does not matter ("AARCH64" gives
    // arm64); an unknown Linux machine such as armv7l falls back to x86_64, as does ARM64 on
    // Windows; and a system without a rule of its own gets its two names joined in lower case,
    // "FreeBSD" and "AMD64" giving "freebsd-amd64".
    const Case cases[] = {
        {"Darwin", "arm64", "macos-arm64"},     {"Darwin", "aarch64", "macos-arm64"},
        {"Darwin", "x86_64", "macos-x86_64"},   {"Windows", "AMD64", "windows-x86_64"},
        {"Windows", "ARM64", "windows-x86_64"}, {"Linux", "AARCH64", "linux-arm64"},
        {"Linux", "arm64", "linux-arm64"},      {"Linux", "x86_64", "linux-x86_64"},
        {"Linux", "armv7l", "linux-x86_64"},    {"FreeBSD", "AMD64", "freebsd-amd64"},
    };
    for (const auto& c : cases) {
        FakeMachine m;
        m.system = c.system;
        m.machine = c.machine;
        m.install();
        EXPECT_EQ(get_platform_dir(), c.folder) << c.system << " " << c.machine;
    }
}

// The facts of the machine the tests run on come from the operating system,
// on every system: its own platform folder and the test program's folder.
TEST_F(Lookup, DetectedPlatformIsThisMachine) {
#if defined(_WIN32)
    // The expected name is fixed at compile time by the compiler's own macros, while the tested
    // one is detected at run time, so the two come from independent sources. On Windows the
    // processor plays no part, in line with the ARM64 row of the table above.
    const std::string expected = "windows-x86_64";
#else
#if defined(__APPLE__)
    const std::string os = "macos";
#else
    const std::string os = "linux";
#endif
#if defined(__aarch64__) || defined(__arm64__)
    const std::string expected = os + "-arm64";
#else
    const std::string expected = os + "-x86_64";
#endif
#endif
    const Platform detected = detect_platform();
    EXPECT_FALSE(detected.machine.empty());
    // detect_platform() only returns its findings. get_platform_dir() takes no argument and
    // answers for the current platform, so the detected one has to be set before the question
    // means anything.
    set_platform(detected);
    EXPECT_EQ(get_platform_dir(), expected);
    std::error_code ec;
    // Compares the folders themselves and not their spelling, so a symbolic link or another way of
    // writing the path does not matter. With `ec` given, a folder that does not exist yields false
    // and a readable failure instead of an exception.
    EXPECT_TRUE(fs::equivalent(detected.executable_dir, OMBRIVO_TEST_BINARY_DIR, ec))
        << detected.executable_dir << " is not " << OMBRIVO_TEST_BINARY_DIR;
}

TEST_F(Lookup, ToolFolderOfPackagedBuildPerSystem) {
    struct Case {
        const char* name;
        const char* system;
        std::vector<std::string> present;
        std::optional<std::string> expected;
    };
    // Where a row expects a folder and lists two, the other one is a weaker candidate, so the row
    // proves an order and not just a hit. With /App/exe/bin and /App/exe/../Frameworks/bin both
    // present, macOS must answer the first. The ".." stays in the expected text: the path is
    // returned as it was put together, not normalised.
    const std::vector<Case> cases = {
        {"resource bin first", "Darwin", {"/App/res/bin", "/App/exe/bin"}, "/App/res/bin"},
        {"macOS executable bin", "Darwin", {"/App/exe/bin", "/App/exe/../Frameworks/bin"}, "/App/exe/bin"},
        {"macOS frameworks beside executable", "Darwin",
         {"/App/exe/../Frameworks/bin", "/App/res/../Resources/bin"}, "/App/exe/../Frameworks/bin"},
        {"macOS resources beside executable", "Darwin",
         {"/App/exe/../Resources/bin", "/App/res/../Frameworks/bin"}, "/App/exe/../Resources/bin"},
        {"macOS frameworks beside resources", "Darwin",
         {"/App/res/../Frameworks/bin", "/App/res/../Resources/bin"}, "/App/res/../Frameworks/bin"},
        {"macOS resources beside resources", "Darwin", {"/App/res/../Resources/bin"}, "/App/res/../Resources/bin"},
        {"macOS none", "Darwin", {}, std::nullopt},
        {"Windows internal", "Windows", {"C:\\App\\exe\\_internal\\bin", "C:\\App\\exe\\bin"},
         "C:\\App\\exe\\_internal\\bin"},
        {"Windows executable bin", "Windows", {"C:\\App\\exe\\bin"}, "C:\\App\\exe\\bin"},
        {"Windows resource bin", "Windows", {"C:\\App\\res\\bin", "C:\\App\\exe\\bin"}, "C:\\App\\res\\bin"},
        {"Linux has only the resource bin", "Linux", {"/App/exe/bin", "/App/exe/../Frameworks/bin"}, std::nullopt},
        {"Linux resource bin", "Linux", {"/App/res/bin"}, "/App/res/bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMachine m;
        m.system = c.system;
        m.frozen = true;
        // The played system decides the notation of the paths, not the system the test runs on,
        // because the fake's files are looked up under the very names listed in the rows.
        const bool win = m.system == "Windows";
        m.resource_dir = win ? "C:\\App\\res" : "/App/res";
        m.executable_dir = win ? "C:\\App\\exe" : "/App/exe";
        for (const auto& f : c.present) m.files[f] = Entry::Folder;
        m.install();
        const auto got = get_bundle_bin_dir();
        // Both sides become optional strings, so "no folder" and a folder are compared by the same
        // check and a mismatch is printed as text.
        EXPECT_EQ(got ? std::optional<std::string>(got->string()) : std::nullopt, c.expected);
    }
}

TEST_F(Lookup, ToolFolderOfDevelopmentRun) {
    FakeMachine m;
    m.project_dir = "/proj";
    m.machine = "aarch64";
    m.install();
    // The same machine is asked twice. Without the folder there is no tool folder at all, rather
    // than a path to something missing; once the folder is added and the machine installed again,
    // the name is built from project folder and platform: "aarch64" on Linux leads to linux-arm64.
    EXPECT_FALSE(get_bundle_bin_dir());
    m.files["/proj/bundle_bins/linux-arm64"] = Entry::Folder;
    m.install();
    EXPECT_EQ(get_bundle_bin_dir(), fs::path("/proj/bundle_bins/linux-arm64"));

    // Assigning a new machine drops the aarch64 name and the Linux folder of the first half, so
    // that nothing from there can influence the Windows answer.
    m = FakeMachine{};
    m.system = "Windows";
    m.project_dir = "D:\\proj";
    m.files["D:\\proj\\bundle_bins\\windows-x86_64"] = Entry::Folder;
    m.install();
    EXPECT_EQ(get_bundle_bin_dir(), fs::path("D:\\proj\\bundle_bins\\windows-x86_64"));
}

// A packaged Windows build is installed under Program Files, where a user
// may not write: its working files go to the user's own local application
// data, never beside the resource directory, whatever the names' letters.
TEST_F(Lookup, WorkingFolderOfPackagedWindowsBuild) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::string home;
        std::string expected;
    };
    // The escapes are the UTF-8 bytes of the two letters. A hex escape swallows all hex digits
    // that follow it, which works here because "r" and "l" are none; a following letter from a to
    // f would have to go into a separate literal.
    const std::string user = "C:\\Users\\J\xc3\xbcrgen M\xc3\xb8ller";  // spaces, non-ASCII letters
    // The rows walk down the fallbacks: LOCALAPPDATA, then AppData\Local under the home folder,
    // then TEMP. The first row also sets APPDATA and TEMP to show that they do not win. An empty
    // LOCALAPPDATA counts as unset, and "D:\L\" must not lead to a doubled separator. The folder
    // is named "Ombrivo", but "ombrivo" in the temporary folder.
    const std::vector<Case> cases = {
        {"local application data",
         {{"LOCALAPPDATA", user + "\\AppData\\Local"}, {"APPDATA", user + "\\AppData\\Roaming"}, {"TEMP", "C:\\T"}},
         "C:\\Users\\Jo Doe",
         user + "\\AppData\\Local\\Ombrivo"},
        {"trailing separator", {{"LOCALAPPDATA", "D:\\L\\"}}, "C:\\Users\\Jo Doe", "D:\\L\\Ombrivo"},
        // (The fake's home folder is narrow text: ASCII here, so that it means
        // the same on Windows.)
        {"no LOCALAPPDATA: the home folder's", {{"LOCALAPPDATA", ""}, {"TEMP", "C:\\T"}}, "C:\\Users\\Jo Doe",
         "C:\\Users\\Jo Doe\\AppData\\Local\\Ombrivo"},
        {"neither: the temporary folder", {{"TEMP", "C:\\T"}}, "", "C:\\T\\ombrivo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMachine m;
        m.system = "Windows";
        m.frozen = true;
        m.resource_dir = "C:\\Program Files\\Ombrivo\\ombrivo_resources";
        m.executable_dir = "C:\\Program Files\\Ombrivo";
        m.home = c.home;
        m.env = c.env;
        m.install();
        EXPECT_EQ(path_text(current_platform()->app_root()), c.expected);
    }
    // A development run keeps working in its project folder.
    FakeMachine dev;
    // LOCALAPPDATA is set here although it must have no effect: `frozen` is left alone, and it is
    // the packaged state, not the variable, that moves the working folder away from the project.
    dev.system = "Windows";
    dev.project_dir = "D:\\proj";
    dev.env = {{"LOCALAPPDATA", "D:\\L"}};
    dev.install();
    EXPECT_EQ(path_text(current_platform()->app_root()), "D:\\proj");
}

// The tools read their paths in the ANSI code page on Windows: a folder
// whose name has letters outside ASCII reaches them by its short name, the
// same folder in ASCII letters. Elsewhere, and for ASCII names, nothing
// changes.
TEST_F(Lookup, FolderNamedSoThatTheToolsCanOpenIt) {
    TempDir tmp;
    const fs::path plain = tmp.path() / "plain";
    const fs::path named = tmp.path() / path_from_text("J\xc3\xbcrgen M\xc3\xb8ller");
    // The folders have to exist before they are asked about, because fs::equivalent further down
    // compares real folders and Windows keeps short names only for entries that are on disk.
    fs::create_directories(plain);
    fs::create_directories(named);
    EXPECT_EQ(tool_safe_folder(plain), plain);
    const fs::path safe = tool_safe_folder(named);
    EXPECT_TRUE(fs::equivalent(safe, named)) << path_text(safe);
#ifdef _WIN32
    const std::string text = path_text(safe);
    // The unsigned parameter matters. Where plain char is signed, a byte such as 0xC3 would arrive
    // as -61, pass the test for less than 0x80 and let a name outside ASCII through.
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x80; })) << text;
#else
    EXPECT_EQ(safe, named);
#endif
}

TEST_F(Lookup, OverridesOfTheSettings) {
    // This program exists in all rows and is what the search finds next. An override that is
    // refused therefore shows up as this path, and one that is taken as the custom path.
    const std::string tool_pdal = "/proj/bundle_bins/linux-x86_64/pdal";
    const std::string custom = "/opt/custom/pdal";
    struct Case {
        const char* name;
        ordered_json overrides;
        bool custom_exists;
        std::string expected;
    };
    // Builds the settings entry for pdal. A null argument leaves its key out altogether, so a row
    // can tell "absent" from false or empty: entry(nullptr, custom) gives an object that holds
    // only "path".
    const auto entry = [](ordered_json enabled, ordered_json path) {
        ordered_json e = ordered_json::object();
        if (!enabled.is_null()) e["enabled"] = enabled;
        if (!path.is_null()) e["path"] = path;
        return ordered_json{{"pdal", e}};
    };
    // "enabled" is read by truth value: 1 and "yes" switch the override on, 0 and empty text
    // switch it off. The path must be non-empty text that names something present. Settings of the
    // wrong shape, such as a list or plain text in place of an object, count as no override and
    // must not raise an error.
    const std::vector<Case> cases = {
        {"enabled and present", entry(true, custom), true, custom},
        {"a folder is taken too", entry(true, "/opt/custom"), true, "/opt/custom"},
        {"disabled", entry(false, custom), true, tool_pdal},
        {"enabled absent", entry(nullptr, custom), true, tool_pdal},
        // The box of the settings dialog shows these as it reads them, and the lookup agrees.
        {"enabled stored as 1", entry(1, custom), true, custom},
        {"enabled stored as text", entry("yes", custom), true, custom},
        {"enabled stored as 0", entry(0, custom), true, tool_pdal},
        {"enabled stored as empty text", entry("", custom), true, tool_pdal},
        {"empty path", entry(true, ""), true, tool_pdal},
        {"path absent", entry(true, nullptr), true, tool_pdal},
        {"path missing on disk", entry(true, custom), false, tool_pdal},
        {"path not text", entry(true, 5), true, tool_pdal},
        {"entry not an object", ordered_json{{"pdal", custom}}, true, tool_pdal},
        {"overrides a list", ordered_json::array({custom}), true, tool_pdal},
        {"another tool's override", ordered_json{{"gdaldem", {{"enabled", true}, {"path", custom}}}}, true, tool_pdal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMachine m = machine("Linux");
        m.files["/proj/bundle_bins/linux-x86_64"] = Entry::Folder;
        m.files[tool_pdal] = Entry::Program;
        // Both the file and its folder are present in all rows but "path missing on disk". The
        // other refused rows are thus refused for what the settings say, not because the target is
        // missing.
        if (c.custom_exists) {
            m.files[custom] = Entry::File;
            m.files["/opt/custom"] = Entry::Folder;
        }
        m.install();
        // Written only after install(), here and in the other tests, because the settings file
        // lies under the folders of the installed machine.
        testing::write_config({{"binary_overrides", c.overrides}});
        std::optional<std::string> got;
        // The lookup gets nothing but the tool's name, so the override can only come from the
        // settings file just written. What it prints is kept as well: the line about a custom
        // binary must appear when the override is taken, and no output at all when the tool folder
        // wins.
        const std::string printed = stdout_of([&] { got = find_bundled_binary("pdal"); });
        EXPECT_EQ(got.value_or("(none)"), c.expected);
        if (c.expected != tool_pdal)
            EXPECT_EQ(printed, "Using custom pdal binary: " + c.expected + "\n");
        else
            EXPECT_EQ(printed, "");
    }
}

TEST_F(Lookup, OverrideLineIsWrittenAtEveryLookup) {
    FakeMachine m = machine("Linux");
    m.files["/x/gdaldem"] = Entry::File;  // not even executable: an override is taken as it is
    m.install();
    testing::write_config({{"binary_overrides", {{"gdaldem", {{"enabled", true}, {"path", "/x/gdaldem"}}}}}});
    const std::string printed = stdout_of([] {
        // A null argument means that no settings are given, so the override is read from the
        // settings file. The second, identical call proves that the line is not held back after
        // the first time.
        EXPECT_EQ(find_gdaldem(nullptr), "/x/gdaldem");
        EXPECT_EQ(find_gdaldem(nullptr), "/x/gdaldem");
    });
    EXPECT_EQ(printed,
              "Using custom gdaldem binary: /x/gdaldem\nUsing custom gdaldem binary: /x/gdaldem\n");
}

// A lookup given the settings takes the override from them and does not
// read the settings file a second time.
TEST_F(Lookup, GivenSettingsAreTheOnesUsed) {
    // Both programs exist on the machine, so either override would be accepted and the path
    // returned shows which source was used. Were one of them missing, the test could pass merely
    // because that override was refused.
    FakeMachine m = machine("Linux");
    m.files["/x/pdal-given"] = Entry::File;
    m.files["/x/pdal-file"] = Entry::File;
    m.install();
    const auto overrides = [](const char* path) {
        return ordered_json{{"binary_overrides", {{"pdal", {{"enabled", true}, {"path", path}}}}}};
    };
    testing::write_config(overrides("/x/pdal-file"));
    std::string got;
    stdout_of([&] { got = find_pdal(overrides("/x/pdal-given")); });
    EXPECT_EQ(got, "/x/pdal-given");
    // The counterpart: with null in place of settings, the same file that was ignored a moment ago
    // now decides.
    stdout_of([&] { got = find_pdal(nullptr); });
    EXPECT_EQ(got, "/x/pdal-file");
}

TEST_F(Lookup, UnreadableSettingsMeanNoOverride) {
    FakeMachine m = machine("Linux");
    m.files["/proj/bundle_bins/linux-x86_64"] = Entry::Folder;
    m.files["/proj/bundle_bins/linux-x86_64/pdal"] = Entry::Program;
    m.install();
    // The text breaks off after the brace and cannot be parsed. The lookup must neither throw nor
    // give up, but go on to the tool folder. What it prints on the way is captured and not
    // checked.
    testing::write_file(get_config_file(), "{ not json");
    std::optional<std::string> got;
    stdout_of([&] { got = find_bundled_binary("pdal"); });
    EXPECT_EQ(got, "/proj/bundle_bins/linux-x86_64/pdal");
}

TEST_F(Lookup, ProgramInTheToolFolder) {
    struct Case {
        const char* name;
        const char* system;
        std::map<std::string, Entry> files;
        const char* ask;
        std::optional<std::string> expected;
    };
    const std::string lin = "/proj/bundle_bins/linux-x86_64";
    const std::string win = "D:\\proj\\bundle_bins\\windows-x86_64";
    // Off Windows a program needs the execute bit and its exact name. On Windows the exact name or
    // the name with ".exe" added is enough and no execute bit is asked for. Nothing is added to a
    // name that already ends in ".exe": asking for "pdal.exe" must not find "pdal.exe.exe".
    const std::vector<Case> cases = {
        {"executable", "Linux", {{lin + "/pdal", Entry::Program}}, "pdal", lin + "/pdal"},
        {"not executable", "Linux", {{lin + "/pdal", Entry::File}}, "pdal", std::nullopt},
        {"no .exe rule off Windows", "Linux", {{lin + "/pdal.exe", Entry::Program}}, "pdal", std::nullopt},
        {"Windows exact name, no execute test", "Windows", {{win + "\\pdal", Entry::File}}, "pdal", win + "\\pdal"},
        {"Windows .exe rule", "Windows", {{win + "\\pdal.exe", Entry::File}}, "pdal", win + "\\pdal.exe"},
        {"Windows name already .exe", "Windows", {{win + "\\pdal.exe.exe", Entry::File}}, "pdal.exe", std::nullopt},
        {"empty tool folder", "Windows", {}, "gdaldem", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMachine m = machine(c.system);
        m.files = c.files;
        // Has to come after the assignment above, which replaces the whole map. The folder itself
        // must be listed too, since without it there is no tool folder to look into, which is the
        // case checked after the loop.
        m.files[m.system == "Windows" ? win : lin] = Entry::Folder;
        m.install();
        EXPECT_EQ(find_bundled_binary(c.ask), c.expected);
    }
    FakeMachine m = machine("Linux");  // no tool folder at all
    m.install();
    EXPECT_EQ(find_bundled_binary("pdal"), std::nullopt);
}

// Every place a tool can come from, from the strongest to the weakest. Each
// row is checked with itself and all weaker places present.
TEST_F(Lookup, SearchOrderOfBothFinders) {
    struct Place {
        const char* name;
        std::string pdal, gdaldem;
    };
    const std::vector<Place> places = {
        {"override", "/custom/pdal", "/custom/gdaldem"},
        {"tool folder", "/proj/bundle_bins/linux-x86_64/pdal", "/proj/bundle_bins/linux-x86_64/gdaldem"},
        {"settings path", "/settings/pdal", "/settings/gdaldem"},
        {"environment", "/env/pdal", "/env/gdaldem"},
        {"install location", "/usr/bin/pdal", "/usr/bin/gdaldem"},
        {"second install location", "/usr/local/bin/pdal", "/usr/local/bin/gdaldem"},
        {"search path", "/on/path/pdal", "/on/path/gdaldem"},
    };
    // Runs one step past the end on purpose. With first = 2 the override and the tool folder are
    // absent, all places from the settings path down are present, and /settings/pdal must win. In
    // the last round, first = 7, nothing is present and the error texts are checked instead.
    for (size_t first = 0; first <= places.size(); ++first) {
        SCOPED_TRACE(first < places.size() ? places[first].name : "nothing");
        FakeMachine m = machine("Linux");
        // The first folder on the search path holds nothing, so the last place is only found if
        // the search goes on to the second entry.
        m.env["PATH"] = "/nothing/here:/on/path";
        // The keys are present but null until the settings row fills them, so the rounds without
        // that row also show that a null path is passed over.
        ordered_json config = {{"paths", {{"pdal", nullptr}, {"gdaldem", nullptr}}}};
        ordered_json overrides = ordered_json::object();
        for (size_t i = first; i < places.size(); ++i) {
            m.files[places[i].pdal] = Entry::Program;
            m.files[places[i].gdaldem] = Entry::Program;
            // These numbers are row numbers of `places`: 0 to 3 need a setting, a folder entry or
            // a variable besides the program file, while 4 to 6 are found by their location alone.
            // Inserting or moving a row above means adapting the numbers here.
            if (i == 0) {
                overrides["pdal"] = {{"enabled", true}, {"path", places[i].pdal}};
                overrides["gdaldem"] = {{"enabled", true}, {"path", places[i].gdaldem}};
            }
            if (i == 1) m.files["/proj/bundle_bins/linux-x86_64"] = Entry::Folder;
            if (i == 2) config["paths"] = {{"pdal", places[i].pdal}, {"gdaldem", places[i].gdaldem}};
            if (i == 3) {
                m.env["PDAL_BIN"] = places[i].pdal;
                m.env["GDALDEM_BIN"] = places[i].gdaldem;
            }
        }
        m.install();
        // The settings as read once for the lookup, and as stored.
        config["binary_overrides"] = overrides;
        // The file and the argument carry the same settings, so the expected order does not depend
        // on which of the two a finder reads.
        testing::write_config(config);
        std::string pdal, gdaldem;
        stdout_of([&] {
            pdal = pdal_or_error(config);
            gdaldem = gdaldem_or_error(config);
        });
        if (first < places.size()) {
            EXPECT_EQ(pdal, places[first].pdal);
            EXPECT_EQ(gdaldem, places[first].gdaldem);
        } else {
            EXPECT_EQ(pdal, std::string("not found: ") + PDAL_MISSING);
            EXPECT_EQ(gdaldem, std::string("not found: ") + GDALDEM_MISSING);
        }
    }
}

// What the settings path and the environment variable must name to be taken.
TEST_F(Lookup, AcceptanceOfSettingsPathAndEnvironment) {
    struct Case {
        const char* name;
        std::optional<Entry> entry;  // what /given/tool is; none: missing
        bool pdal_taken, gdaldem_taken;
    };
    // The two finders differ in one row: pdal is taken as soon as the path is a file, gdaldem must
    // be executable as well. A folder or a missing path is refused by both.
    const Case cases[] = {
        {"executable file", Entry::Program, true, true},
        {"file without execute bit", Entry::File, true, false},
        {"folder", Entry::Folder, false, false},
        {"missing", std::nullopt, false, false},
    };
    for (const bool via_env : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (via_env ? " (environment)" : " (settings)"));
            FakeMachine m = machine("Linux");
            // The programs to fall back on. A refused path shows as /usr/local/bin in the result,
            // which also proves that a bad setting or variable does not end the search.
            m.files["/usr/local/bin/pdal"] = Entry::Program;
            m.files["/usr/local/bin/gdaldem"] = Entry::Program;
            ordered_json config = ordered_json::object();
            for (const char* tool : {"pdal", "gdaldem"}) {
                const std::string path = std::string("/given/") + tool;
                if (c.entry) m.files[path] = *c.entry;
                // `tool` is a C string, so it is wrapped in std::string for a comparison of the
                // text and not of pointers. In the rounds through the environment `config` stays
                // an empty object, so the settings cannot supply the path by accident.
                if (via_env)
                    m.env[tool == std::string("pdal") ? "PDAL_BIN" : "GDALDEM_BIN"] = path;
                else
                    config["paths"][tool] = path;
            }
            m.install();
            EXPECT_EQ(pdal_or_error(config), c.pdal_taken ? "/given/pdal" : "/usr/local/bin/pdal");
            EXPECT_EQ(gdaldem_or_error(config), c.gdaldem_taken ? "/given/gdaldem" : "/usr/local/bin/gdaldem");
        }
    }
}

TEST_F(Lookup, OddSettingsAndEmptyVariablesDoNotStopTheSearch) {
    // Settings as a careless hand edit may leave them: null, empty, a list where an object
    // belongs, numbers or truth values for paths, and empty text. None may throw, and together
    // with the empty variables set below each must let the search reach /usr/bin.
    const ordered_json configs[] = {
        nullptr,
        ordered_json::object(),
        {{"paths", nullptr}},
        {{"paths", ordered_json::array({"/given/pdal"})}},
        {{"paths", {{"pdal", 7}, {"gdaldem", true}}}},
        {{"paths", {{"pdal", ""}, {"gdaldem", ""}}}},
    };
    for (const auto& config : configs) {
        SCOPED_TRACE(config.dump());
        FakeMachine m = machine("Linux");
        m.env["PDAL_BIN"] = "";
        m.env["GDALDEM_BIN"] = "";
        m.files["/usr/bin/pdal"] = Entry::File;  // pdal needs no execute bit
        m.files["/usr/bin/gdaldem"] = Entry::Program;
        m.install();
        EXPECT_EQ(pdal_or_error(config), "/usr/bin/pdal");
        EXPECT_EQ(gdaldem_or_error(config), "/usr/bin/gdaldem");
    }
}

TEST_F(Lookup, InstallLocationsPerSystem) {
    {
        FakeMachine m;
        m.system = "Darwin";
        m.install();
        const std::vector<std::string> expected = {
            "/opt/homebrew/bin/gdaldem", "/usr/local/bin/gdaldem", "/opt/local/bin/gdaldem",
            "/Applications/MacPorts/QGIS3.app/Contents/MacOS/bin/gdaldem",
            "/Applications/QGIS.app/Contents/MacOS/bin/gdaldem"};
        // tool_candidates() names places without looking whether they exist: the machine holds no
        // files and the list is complete all the same. ElementsAreArray checks order and number
        // too, so a place added, dropped or moved in the lookup must be changed here as well.
        EXPECT_THAT(tool_candidates({"gdaldem", "", true, {}, ""}), ElementsAreArray(expected));
    }
    // "SunOS" stands for a system without a list of its own, which gets the same two places as
    // Linux.
    for (const char* system : {"Linux", "SunOS"}) {
        FakeMachine m;
        m.system = system;
        m.install();
        EXPECT_THAT(tool_candidates({"pdal", "", false, {}, ""}),
                    ElementsAreArray(std::vector<std::string>{"/usr/bin/pdal", "/usr/local/bin/pdal"}));
    }
    FakeMachine m;
    m.system = "Windows";
    m.home = "C:\\Users\\ann";
    m.env["CONDA_PREFIX"] = "C:\\conda";
    m.install();
    // The order is the active conda environment, then lidar, geo and pdal, each first under the
    // user's home and then under ProgramData, then QGIS in the order of the versions passed in,
    // then OSGeo4W. The mixed separators in the ProgramData lines belong to the expected text,
    // which is compared character by character.
    const std::vector<std::string> expected = {
        "C:\\conda\\Library\\bin\\pdal.exe",
        "C:\\Users\\ann\\.conda\\envs\\lidar\\Library\\bin\\pdal.exe",
        "C:/ProgramData/miniconda3/envs\\lidar\\Library\\bin\\pdal.exe",
        "C:\\Users\\ann\\.conda\\envs\\geo\\Library\\bin\\pdal.exe",
        "C:/ProgramData/miniconda3/envs\\geo\\Library\\bin\\pdal.exe",
        "C:\\Users\\ann\\.conda\\envs\\pdal\\Library\\bin\\pdal.exe",
        "C:/ProgramData/miniconda3/envs\\pdal\\Library\\bin\\pdal.exe",
        "C:\\Program Files\\QGIS 3.36\\bin\\pdal.exe",
        "C:\\Program Files\\QGIS 3.34\\bin\\pdal.exe",
        "C:\\Program Files\\QGIS 3.32\\bin\\pdal.exe",
        "C:\\Program Files\\QGIS 3.30\\bin\\pdal.exe",
        "C:\\Program Files\\QGIS 3.28\\bin\\pdal.exe",
        "C:\\OSGeo4W64\\bin\\pdal.exe",
        "C:\\OSGeo4W\\bin\\pdal.exe",
    };
    EXPECT_THAT(tool_candidates({"pdal", "", false, {"3.36", "3.34", "3.32", "3.30", "3.28"}, ""}),
                ElementsAreArray(expected));
    // An empty CONDA_PREFIX adds nothing.
    m.env["CONDA_PREFIX"] = "";
    m.install();
    // With the variable empty the list starts at the user's lidar environment. If an empty prefix
    // were joined like any other, a path beginning with \Library would come first.
    EXPECT_EQ(tool_candidates({"pdal", "", false, {}, ""}).front(),
              "C:\\Users\\ann\\.conda\\envs\\lidar\\Library\\bin\\pdal.exe");
}

TEST_F(Lookup, WindowsFindersUseTheirOwnQgisVersions) {
    FakeMachine m = machine("Windows");
    // Both tools lie in the same QGIS 3.28 folder, yet only pdal is found there: the version lists
    // belong to the finders, and the one for gdaldem does not reach this version. Sharing one list
    // between them would break the second expectation.
    m.files["C:\\Program Files\\QGIS 3.28\\bin\\pdal.exe"] = Entry::File;
    m.files["C:\\Program Files\\QGIS 3.28\\bin\\gdaldem.exe"] = Entry::File;
    m.install();
    EXPECT_EQ(pdal_or_error(), "C:\\Program Files\\QGIS 3.28\\bin\\pdal.exe");
    EXPECT_EQ(gdaldem_or_error(), std::string("not found: ") + GDALDEM_MISSING);

    // The same install is still found through GDALDEM_BIN (no execute test on Windows).
    m.env["GDALDEM_BIN"] = "C:\\Program Files\\QGIS 3.28\\bin\\gdaldem.exe";
    m.install();
    EXPECT_EQ(gdaldem_or_error(), "C:\\Program Files\\QGIS 3.28\\bin\\gdaldem.exe");
}

TEST_F(Lookup, SearchPathAsAShellWould) {
    struct Case {
        const char* name;
        const char* system;
        std::map<std::string, std::string> env;
        std::map<std::string, Entry> files;
        std::optional<std::string> expected;
    };
    // On Linux an entry that is not executable or is a folder is passed over, an empty PATH finds
    // nothing, not even in the current folder, and only an unset PATH falls back to a default that
    // includes /usr/bin. On Windows the extensions are tried in the order of PATHEXT and added as
    // spelled there, a name without extension does not count, and quotes around a folder are
    // removed.
    const std::vector<Case> cases = {
        {"first runnable wins", "Linux", {{"PATH", "/a:/b:/c"}},
         {{"/a/pdal", Entry::File}, {"/b/pdal", Entry::Folder}, {"/c/pdal", Entry::Program}}, "/c/pdal"},
        {"earlier folder first", "Linux", {{"PATH", "/a:/b"}},
         {{"/a/pdal", Entry::Program}, {"/b/pdal", Entry::Program}}, "/a/pdal"},
        {"PATH empty", "Linux", {{"PATH", ""}}, {{"./pdal", Entry::Program}}, std::nullopt},
        {"PATH unset uses the system default", "Linux", {}, {{"/usr/bin/pdal", Entry::Program}}, "/usr/bin/pdal"},
        {"Windows PATHEXT order", "Windows", {{"PATH", "C:\\a;C:\\b"}, {"PATHEXT", ".COM;.EXE;.BAT"}},
         {{"C:\\b\\pdal.COM", Entry::File}, {"C:\\b\\pdal.EXE", Entry::File}}, "C:\\b\\pdal.COM"},
        {"Windows default PATHEXT", "Windows", {{"PATH", "C:\\tools"}}, {{"C:\\tools\\pdal.BAT", Entry::File}},
         "C:\\tools\\pdal.BAT"},
        {"Windows bare name is not a program", "Windows", {{"PATH", "C:\\tools"}},
         {{"C:\\tools\\pdal", Entry::File}}, std::nullopt},
        {"Windows quoted folder", "Windows", {{"PATH", "\"C:\\Program Files\\x\""}, {"PATHEXT", ".EXE"}},
         {{"C:\\Program Files\\x\\pdal.EXE", Entry::File}}, "C:\\Program Files\\x\\pdal.EXE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMachine m;
        m.system = c.system;
        // Replaces all variables of the machine, so the row without PATH really has none and the
        // default is put to the test.
        m.env = c.env;
        m.files = c.files;
        m.install();
        EXPECT_EQ(which("pdal"), c.expected);
    }
}

TEST_F(Lookup, SearchPathOnTheRealFileSystem) {
    // This machine's own probe: a folder, or a file that is no program here
    // (POSIX: no execute permission; Windows: no extension of PATHEXT), on
    // PATH is passed over; a program is found.
    testing::IsolatedPlatform isolated;
    auto env = current_platform()->env;
    // which() reads PATH from the current platform's environment, so the test has to change it
    // there. The old value is kept and put back before the result is checked.
    const auto old_path = env->get("PATH");
    // Searched in this order: `a` holds a folder of the tool's name, `b` a file that is no
    // program, and `c` the real one. Finding `c` proves that both others were passed over.
    const fs::path a = tmp.path() / "a", b = tmp.path() / "b", c = tmp.path() / "c";
#ifdef _WIN32
    fs::create_directories(a / "gdaldem.exe");
    testing::write_file(b / "gdaldem", "MZ");
    testing::write_file(c / "gdaldem.exe", "MZ");
    env->set("PATH", path_text(a) + ";\"" + path_text(b) + "\";" + path_text(c));
    const std::string expected = path_text(c) + "\\gdaldem.exe";
#else
    fs::create_directories(a / "gdaldem");
    testing::write_file(b / "gdaldem", "#!/bin/sh\n");
    testing::write_file(c / "gdaldem", "#!/bin/sh\n");
    // Permissions are set outright for both files, so the result does not depend on the defaults
    // of the account that runs the tests.
    fs::permissions(b / "gdaldem", fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(c / "gdaldem", fs::perms::owner_all);
    env->set("PATH", a.string() + ":" + b.string() + ":" + c.string());
    const std::string expected = (c / "gdaldem").string();
#endif
    const auto found = which("gdaldem");
    if (old_path) env->set("PATH", *old_path);
    EXPECT_EQ(found, expected);
}

#ifdef _WIN32
// On Windows itself, with this machine's own file system: "pdal" is found as
// pdal.exe in the tool folder, in a conda environment and in a QGIS install,
// in the order of the search, under a user whose name is not ASCII and in
// folders with spaces; and what is found starts, with the tool folder's
// libraries and data in its environment.
TEST_F(Lookup, WindowsToolsOnTheRealFileSystem) {
    testing::IsolatedPlatform isolated;
    const fs::path home = tmp.path() / path_from_text("J\xC3\xB6rg Sm\xC3\xADth");
    const fs::path conda = tmp.path() / "conda base";
    const fs::path tool_folder = isolated.root() / "bundle_bins" / "windows-x86_64";
    const fs::path qgis_old = "C:\\Program Files\\QGIS 3.34", qgis_new = "C:\\Program Files\\QGIS 3.36";
    // The QGIS folders lie outside the temporary folder, so they need a clean-up of their own. A
    // destructor does it on any way out of the test, an exception included, and the error code
    // keeps remove_all from throwing inside the destructor.
    struct CleanUp {
        std::vector<fs::path> folders;
        ~CleanUp() {
            std::error_code ec;
            for (const auto& f : folders) fs::remove_all(f, ec);
        }
    } clean_up{{qgis_old, qgis_new}};
    // A run cut short earlier may have left them in the prefix.
    for (const auto& f : clean_up.folders) {
        std::error_code ec;
        fs::remove_all(f, ec);
    }
    // Puts a copy of a working program at the given place rather than a dummy file, because the
    // test also starts whatever the lookup returns.
    auto place = [](const fs::path& program) {
        fs::create_directories(program.parent_path());
        fs::copy_file(testing::tool_double(), program, fs::copy_options::overwrite_existing);
    };
    // Builds the next platform from the current one, so variables set by an earlier row stay:
    // CONDA_PREFIX lasts from its first row to the end of the test. PDAL_BIN is removed and PATH
    // is fixed, so that a pdal already on this machine cannot win and the PATH expected at the end
    // is known.
    auto with = [&](std::map<std::string, std::string> changes) {
        Platform p = *current_platform();
        p.home = home;
        auto vars = p.env->snapshot();
        vars.erase("PDAL_BIN");
        vars["PATH"] = "C:\\windows\\system32";
        for (const auto& [k, v] : changes) vars[k] = v;
        p.env = make_map_environment(vars);
        set_platform(p);
    };
    // The rows run from the weakest place to the strongest. The programs of earlier rows stay
    // where they are, so each new one must win against all those before it; in another order the
    // rows would prove nothing about precedence.
    const struct {
        const char* name;
        fs::path program;  // placed before the lookup; the rows build on each other
        std::map<std::string, std::string> env;
    } rows[] = {
        {"QGIS install", qgis_old / "bin" / "pdal.exe", {}},
        {"newer QGIS first", qgis_new / "bin" / "pdal.exe", {}},
        {"conda environment of the user", home / ".conda" / "envs" / "lidar" / "Library" / "bin" / "pdal.exe", {}},
        {"active conda environment", conda / "Library" / "bin" / "pdal.exe", {{"CONDA_PREFIX", path_text(conda)}}},
        {"tool folder, through the .exe rule", tool_folder / "pdal.exe", {{"CONDA_PREFIX", path_text(conda)}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        place(row.program);
        with(row.env);
        const std::string found = find_pdal(nullptr);
        // The finder may spell the path differently from the row, so the files are compared and
        // not the text.
        EXPECT_TRUE(fs::equivalent(path_from_text(found), row.program)) << found;
        const auto run = run_tool_captured({found, "out=started"}, get_bundled_lib_env());
        EXPECT_EQ(run.out, "started");
    }

    // The tool's environment: its libraries and itself in front of PATH, with
    // ";" between, and its data folders.
    fs::create_directories(tool_folder / "libs");
    fs::create_directories(tool_folder / "gdal_data");
    fs::create_directories(tool_folder / "proj_data");
    // Sets PATH back to the single system folder. The tool's environment is built from this, so
    // the PATH expected below has exactly three parts: libs, the tool folder and the system
    // folder.
    with({});
    const auto run = run_tool_captured({find_pdal(nullptr), "env=PATH", "env=GDAL_DATA", "env=PROJ_LIB"},
                                       get_bundled_lib_env());
    const std::string tool = path_text(tool_folder);
    EXPECT_EQ(run.out, "PATH=" + tool + "\\libs;" + tool + ";C:\\windows\\system32\n" + "GDAL_DATA=" + tool +
                           "\\gdal_data\nPROJ_LIB=" + tool + "\\proj_data\n");
}
#endif

TEST_F(Lookup, DataFolders) {
    struct Case {
        const char* name;
        const char* system;
        bool frozen;
        std::map<std::string, Entry> files;
        const char* type;
        std::optional<std::string> expected;
    };
    // A packaged build tries gdal_data and then share/gdal under the resource folder, next the
    // places beside the executable on macOS and Windows, and last the tool folder. The packaged
    // places must be folders, whereas in the tool folder it is enough that the name exists, as the
    // development row with a file shows. Without a tool folder a development run finds nothing,
    // even with /P/proj_data present.
    const std::vector<Case> cases = {
        {"resource data folder", "Linux", true,
         {{"/R/gdal_data", Entry::Folder}, {"/R/share/gdal", Entry::Folder}}, "gdal", "/R/gdal_data"},
        {"resource share folder", "Darwin", true, {{"/R/share/proj", Entry::Folder}}, "proj", "/R/share/proj"},
        {"a file is not a data folder", "Linux", true,
         {{"/R/gdal_data", Entry::File}, {"/R/share/gdal", Entry::Folder}}, "gdal", "/R/share/gdal"},
        {"macOS beside the executable", "Darwin", true,
         {{"/E/../Frameworks/proj_data", Entry::File}, {"/E/../Resources/proj_data", Entry::Folder}}, "proj",
         "/E/../Resources/proj_data"},
        {"Windows beside the executable", "Windows", true,
         {{"\\E\\_internal\\gdal_data", Entry::Folder}, {"\\E\\gdal_data", Entry::Folder}}, "gdal",
         "\\E\\_internal\\gdal_data"},
        {"Linux has no executable candidates", "Linux", true, {{"/E/gdal_data", Entry::Folder}}, "gdal",
         std::nullopt},
        {"tool folder after packaged candidates", "Linux", true,
         {{"/R/bin", Entry::Folder}, {"/R/bin/gdal_data", Entry::Folder}}, "gdal", "/R/bin/gdal_data"},
        {"development tool folder", "Linux", false,
         {{"/P/bundle_bins/linux-x86_64", Entry::Folder}, {"/P/bundle_bins/linux-x86_64/proj_data", Entry::File}},
         "proj", "/P/bundle_bins/linux-x86_64/proj_data"},
        {"development without tool folder", "Linux", false, {{"/P/proj_data", Entry::Folder}}, "proj",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMachine m;
        m.system = c.system;
        m.frozen = c.frozen;
        const bool win = m.system == "Windows";
        // These roots have no drive letter, and the expected Windows paths carry none either: the
        // answer is the given folder with the rest appended, not an absolute path worked out from
        // it.
        m.resource_dir = win ? "\\R" : "/R";
        m.executable_dir = win ? "\\E" : "/E";
        m.project_dir = "/P";
        m.files = c.files;
        m.install();
        const auto got = get_bundled_data_dir(c.type);
        EXPECT_EQ(got ? std::optional<std::string>(got->string()) : std::nullopt, c.expected);
    }
}

}  // namespace
}  // namespace ombrivo
