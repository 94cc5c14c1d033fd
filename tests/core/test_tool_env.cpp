// The environment of the application at start and of every tool run, for
// packaged builds and development runs on Windows, macOS and Linux.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#endif

#include "test_support.h"
#include "tool_fakes.h"
#include "utils/binary_paths.h"
#include "utils/subprocess_utils.h"

namespace ombrivo {
namespace {

using testing::Entry;
using testing::FakeMachine;
using testing::RestorePlatform;
using Expect = std::map<std::string, std::optional<std::string>>;  // nullopt: must be unset
using Files = std::map<std::string, Entry>;

// Plain text for the fake machine, to be matched by the entries in Case::files. WT, MT and LT must
// agree with the project folder and processor that machine_for sets: D:\P with windows-x86_64, /P
// with macos-arm64 and linux-x86_64.
const std::string WR = "C:\\R";                                  // Windows resource directory
const std::string WT = "D:\\P\\bundle_bins\\windows-x86_64";     // Windows development tool folder
const std::string MT = "/P/bundle_bins/macos-arm64";             // macOS development tool folder
const std::string LT = "/P/bundle_bins/linux-x86_64";            // Linux development tool folder

// One row of a table: a machine with its starting environment and folders, and the variables to
// look at afterwards. A variable missing from expect is not checked, so a row that wants to prove
// something stayed unset has to list it with nullopt.
struct Case {
    const char* name;
    const char* system;
    // True for a packaged build, whose files lie under the resource folder; false for a
    // development run, which looks in the project's tool folder.
    bool frozen;
    std::map<std::string, std::string> env;
    Files files;
    Expect expect;
};

// Turns a row into a fake machine. Darwin gets arm64 and the other systems x86_64, which decides
// the name of the development tool folder. Systems other than Windows share /R, /E and /P, so a
// Linux and a macOS row can list the same folder and expect different results.
FakeMachine machine_for(const Case& c) {
    FakeMachine m;
    m.system = c.system;
    m.machine = m.system == "Darwin" ? "arm64" : "x86_64";
    m.frozen = c.frozen;
    m.resource_dir = m.system == "Windows" ? WR : "/R";
    m.executable_dir = m.system == "Windows" ? "C:\\E" : "/E";
    m.project_dir = m.system == "Windows" ? "D:\\P" : "/P";
    m.env = c.env;
    m.files = c.files;
    return m;
}

// Compares the expected variables with the resulting environment, and the trace puts the row's
// name on each failure. Further variables in got are ignored.
void check(const Case& c, const std::map<std::string, std::string>& got) {
    SCOPED_TRACE(c.name);
    for (const auto& [name, value] : c.expect) {
        const auto it = got.find(name);
        // The message after EXPECT_EQ is built only when the check fails, so it->second is not
        // read while it stands at the end of the map.
        if (!value)
            EXPECT_EQ(it, got.end()) << name << " should be unset, is " << it->second;
        else if (it == got.end())
            ADD_FAILURE() << name << " unset, expected " << *value;
        else
            EXPECT_EQ(it->second, *value) << name;
    }
}

class ToolEnv : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so this object lives through all rows of one
    // test's table and ends with that test.
    RestorePlatform restore;

    // The application's environment after the start-up steps the entry takes.
    std::map<std::string, std::string> after_startup(const Case& c) {
        // The order of the two steps shows in the results: the second one puts conda's bin folder
        // in front of the tool folders that the first one put on PATH, and its data folders fill
        // only what the first left unset.
        auto env = machine_for(c).install();
        setup_bundled_environment();
        apply_development_fallbacks();
        return env->snapshot();
    }
    // Leaves out the start-up steps, so a row shows what get_bundled_lib_env does by itself to the
    // environment given. In these tables that often differs from what start-up does with the same
    // folders.
    std::map<std::string, std::string> child_env(const Case& c) {
        machine_for(c).install();
        return get_bundled_lib_env();
    }
};

TEST_F(ToolEnv, StartupOfPackagedBuild) {
    // Both gdal_data and share\gdal exist, to show that gdal_data is preferred. For PROJ there is
    // only share\proj, which then has to serve; the "only bin" row has both PROJ folders and
    // expects proj_data.
    const Files win_all = {{WR + "\\bin\\libs", Entry::Folder}, {WR + "\\bin", Entry::Folder},
                           {WR + "\\gdal_data", Entry::Folder}, {WR + "\\share\\gdal", Entry::Folder},
                           {WR + "\\share\\proj", Entry::Folder}};
    // The library folder comes before the program folder, and the start-up and child tables both
    // expect this order.
    const std::string win_front = WR + "\\bin\\libs;" + WR + "\\bin";
    // Start-up fills gaps and keeps what the user set. PROJ_LIB and PROJ_DATA count as one
    // setting: with PROJ_LIB already "P", PROJ_DATA stays unset. On Windows a missing PATH leaves
    // a trailing ";", while an empty DYLD_LIBRARY_PATH on macOS gets no trailing ":". The macOS
    // rows take the application's own GDAL folder before Homebrew's, and /opt/homebrew before
    // /usr/local. Linux keeps its environment although the folders exist.
    const std::vector<Case> cases = {
        {"Windows: folders in front, data filled", "Windows", true, {}, win_all,
         {{"PATH", win_front + ";"}, {"GDAL_DATA", WR + "\\gdal_data"}, {"PROJ_LIB", WR + "\\share\\proj"},
          {"PROJ_DATA", WR + "\\share\\proj"}}},
        {"Windows: PATH already holding them is kept; user data kept", "Windows", true,
         {{"PATH", "C:\\x;" + win_front + ";C:\\y"}, {"GDAL_DATA", "U"}, {"PROJ_LIB", "P"}}, win_all,
         {{"PATH", "C:\\x;" + win_front + ";C:\\y"}, {"GDAL_DATA", "U"}, {"PROJ_LIB", "P"}, {"PROJ_DATA", std::nullopt}}},
        {"Windows: only bin", "Windows", true, {{"PATH", "C:\\Windows"}},
         {{WR + "\\bin", Entry::Folder}, {WR + "\\proj_data", Entry::Folder}, {WR + "\\share\\proj", Entry::Folder}},
         {{"PATH", WR + "\\bin;C:\\Windows"}, {"GDAL_DATA", std::nullopt}, {"PROJ_LIB", WR + "\\proj_data"},
          {"PROJ_DATA", WR + "\\proj_data"}}},
        {"Windows: nothing bundled", "Windows", true, {{"PATH", "C:\\Windows"}}, {},
         {{"PATH", "C:\\Windows"}, {"GDAL_DATA", std::nullopt}, {"PROJ_LIB", std::nullopt}}},
        {"macOS: resource data, Homebrew PROJ, libraries", "Darwin", true, {},
         {{"/R/share/gdal", Entry::Folder}, {"/usr/local/share/gdal", Entry::Folder},
          {"/usr/local/share/proj", Entry::Folder}, {"/R/bin/libs", Entry::Folder}},
         {{"GDAL_DATA", "/R/share/gdal"}, {"PROJ_LIB", "/usr/local/share/proj"},
          {"PROJ_DATA", "/usr/local/share/proj"}, {"DYLD_LIBRARY_PATH", "/R/bin/libs"}}},
        {"macOS: Homebrew order, libraries in front", "Darwin", true, {{"DYLD_LIBRARY_PATH", "/x"}},
         {{"/opt/homebrew/share/gdal", Entry::Folder}, {"/usr/local/share/gdal", Entry::Folder},
          {"/R/bin/libs", Entry::Folder}},
         {{"GDAL_DATA", "/opt/homebrew/share/gdal"}, {"PROJ_LIB", std::nullopt},
          {"DYLD_LIBRARY_PATH", "/R/bin/libs:/x"}, {"DYLD_FALLBACK_LIBRARY_PATH", std::nullopt}}},
        {"macOS: empty library path", "Darwin", true, {{"DYLD_LIBRARY_PATH", ""}}, {{"/R/bin/libs", Entry::Folder}},
         {{"DYLD_LIBRARY_PATH", "/R/bin/libs"}}},
        {"macOS: libraries already there", "Darwin", true, {{"DYLD_LIBRARY_PATH", "/a:/R/bin/libs"}},
         {{"/R/bin/libs", Entry::Folder}}, {{"DYLD_LIBRARY_PATH", "/a:/R/bin/libs"}}},
        {"Linux: nothing changes", "Linux", true, {{"LD_LIBRARY_PATH", "/l"}},
         {{"/R/bin/libs", Entry::Folder}, {"/R/gdal_data", Entry::Folder}, {"/usr/local/share/gdal", Entry::Folder}},
         {{"LD_LIBRARY_PATH", "/l"}, {"GDAL_DATA", std::nullopt}, {"PROJ_LIB", std::nullopt}}},
    };
    for (const auto& c : cases) check(c, after_startup(c));
}

TEST_F(ToolEnv, StartupOfDevelopmentRun) {
    const Files win_tool = {{WT, Entry::Folder}, {WT + "\\libs", Entry::Folder}, {WT + "\\gdal_data", Entry::Folder},
                            {WT + "\\proj_data", Entry::Folder}};
    // A copy with conda's GDAL folder added, so that both sources offer GDAL data and the row
    // shows which one wins.
    Files win_tool_and_conda = win_tool;
    win_tool_and_conda["C:\\c\\Library\\share\\gdal"] = Entry::Folder;
    // Library\bin is not listed here, yet the conda row expects it on PATH: it is added because
    // CONDA_PREFIX is set, without the folder having to exist.
    const Files conda = {{"C:\\c\\Library\\share\\gdal", Entry::Folder},
                         {"C:\\c\\Library\\share\\proj", Entry::Folder}};
    // The tool folder goes on PATH with its libs folder first, if there is one. Conda's bin folder
    // then goes in front, unless PATH already holds it, and an empty CONDA_PREFIX counts as none.
    // Homebrew on macOS gives PROJ_LIB without PROJ_DATA at this stage, and the macOS and Linux
    // tool libraries are not put on a library path until a tool runs.
    const std::vector<Case> cases = {
        {"Windows tool folder", "Windows", false, {{"PATH", "C:\\Windows"}}, win_tool,
         {{"PATH", WT + "\\libs;" + WT + ";C:\\Windows"}, {"GDAL_DATA", WT + "\\gdal_data"},
          {"PROJ_LIB", WT + "\\proj_data"}, {"PROJ_DATA", WT + "\\proj_data"}}},
        {"Windows tool folder without libs, user data kept", "Windows", false,
         {{"PATH", "C:\\Windows"}, {"GDAL_DATA", "U"}, {"PROJ_LIB", "P"}},
         {{WT, Entry::Folder}, {WT + "\\gdal_data", Entry::Folder}, {WT + "\\proj_data", Entry::Folder}},
         {{"PATH", WT + ";C:\\Windows"}, {"GDAL_DATA", "U"}, {"PROJ_LIB", "P"}, {"PROJ_DATA", std::nullopt}}},
        {"Windows conda fallbacks", "Windows", false, {{"PATH", "C:\\Windows"}, {"CONDA_PREFIX", "C:\\c"}}, conda,
         {{"PATH", "C:\\c\\Library\\bin;C:\\Windows"}, {"GDAL_DATA", "C:\\c\\Library\\share\\gdal"},
          {"PROJ_LIB", "C:\\c\\Library\\share\\proj"}, {"PROJ_DATA", "C:\\c\\Library\\share\\proj"}}},
        {"Windows tool folder before conda", "Windows", false, {{"PATH", "C:\\W"}, {"CONDA_PREFIX", "C:\\c"}},
         win_tool_and_conda,
         {{"PATH", "C:\\c\\Library\\bin;" + WT + "\\libs;" + WT + ";C:\\W"}, {"GDAL_DATA", WT + "\\gdal_data"}}},
        {"Windows conda bin already on PATH", "Windows", false,
         {{"PATH", "C:\\c\\Library\\bin;C:\\W"}, {"CONDA_PREFIX", "C:\\c"}}, {},
         {{"PATH", "C:\\c\\Library\\bin;C:\\W"}, {"GDAL_DATA", std::nullopt}}},
        {"Windows empty CONDA_PREFIX", "Windows", false, {{"PATH", "C:\\W"}, {"CONDA_PREFIX", ""}}, conda,
         {{"PATH", "C:\\W"}, {"GDAL_DATA", std::nullopt}, {"PROJ_LIB", std::nullopt}}},
        {"macOS Homebrew: PROJ_LIB only", "Darwin", false, {},
         {{"/usr/local/share/gdal", Entry::Folder}, {"/opt/homebrew/share/proj", Entry::Folder}, {MT, Entry::Folder},
          {MT + "/libs", Entry::Folder}},
         {{"GDAL_DATA", "/usr/local/share/gdal"}, {"PROJ_LIB", "/opt/homebrew/share/proj"},
          {"PROJ_DATA", std::nullopt}, {"DYLD_LIBRARY_PATH", std::nullopt}}},
        {"macOS without Homebrew", "Darwin", false, {}, {},
         {{"GDAL_DATA", std::nullopt}, {"PROJ_LIB", std::nullopt}, {"PROJ_DATA", std::nullopt}}},
        {"Linux: nothing", "Linux", false, {},
         {{LT, Entry::Folder}, {LT + "/libs", Entry::Folder}, {LT + "/gdal_data", Entry::Folder},
          {"/usr/local/share/gdal", Entry::Folder}},
         {{"GDAL_DATA", std::nullopt}, {"LD_LIBRARY_PATH", std::nullopt}}},
    };
    // Each row installs its own machine first, so no row builds on the environment left by the one
    // before.
    for (const auto& c : cases) check(c, after_startup(c));
}

TEST_F(ToolEnv, ChildOfPackagedBuild) {
    // Has both proj_data and share\proj; the first row expects proj_data, the same preference as
    // at start-up.
    const Files win_all = {{WR + "\\bin\\libs", Entry::Folder}, {WR + "\\bin", Entry::Folder},
                           {WR + "\\gdal_data", Entry::Folder}, {WR + "\\proj_data", Entry::Folder},
                           {WR + "\\share\\proj", Entry::Folder}};
    const std::string win_front = WR + "\\bin\\libs;" + WR + "\\bin";
    // Unlike start-up, a tool run replaces the user's GDAL and PROJ folders wherever a bundled or
    // Homebrew one exists, and keeps them where none does. PATH gets the folders in front without
    // a look at what it holds, so a PATH prepared at start-up carries them twice. On macOS
    // Homebrew's data now wins over /R/share/gdal, and the resource folder itself joins the
    // library paths after its libs folder. A system that is none of the three gets no change.
    const std::vector<Case> cases = {
        {"Windows: in front again, user data replaced", "Windows", true,
         {{"PATH", win_front + ";C:\\W"}, {"GDAL_DATA", "U"}, {"PROJ_LIB", "P"}, {"PROJ_DATA", "P"}}, win_all,
         {{"PATH", win_front + ";" + win_front + ";C:\\W"}, {"GDAL_DATA", WR + "\\gdal_data"},
          {"PROJ_LIB", WR + "\\proj_data"}, {"PROJ_DATA", WR + "\\proj_data"}}},
        {"Windows: empty PATH leaves a trailing separator", "Windows", true, {}, win_all,
         {{"PATH", win_front + ";"}}},
        {"Windows: nothing bundled", "Windows", true, {{"PATH", "C:\\W"}, {"GDAL_DATA", "U"}}, {},
         {{"PATH", "C:\\W"}, {"GDAL_DATA", "U"}, {"PROJ_LIB", std::nullopt}}},
        {"macOS: Homebrew data, both library paths", "Darwin", true,
         {{"GDAL_DATA", "U"}, {"DYLD_FALLBACK_LIBRARY_PATH", "/f"}},
         {{"/R/bin/libs", Entry::Folder}, {"/R", Entry::Folder}, {"/R/share/gdal", Entry::Folder},
          {"/usr/local/share/gdal", Entry::Folder}, {"/usr/local/share/proj", Entry::Folder}},
         {{"GDAL_DATA", "/usr/local/share/gdal"}, {"PROJ_LIB", "/usr/local/share/proj"},
          {"PROJ_DATA", "/usr/local/share/proj"}, {"DYLD_LIBRARY_PATH", "/R/bin/libs:/R"},
          {"DYLD_FALLBACK_LIBRARY_PATH", "/R/bin/libs:/R:/f"}}},
        {"macOS: no Homebrew keeps the user's data", "Darwin", true, {{"GDAL_DATA", "U"}}, {{"/R", Entry::Folder}},
         {{"GDAL_DATA", "U"}, {"PROJ_LIB", std::nullopt}, {"DYLD_LIBRARY_PATH", "/R"}}},
        {"Linux: libraries in front, no data fallbacks", "Linux", true, {{"LD_LIBRARY_PATH", "/old"}},
         {{"/R/bin/libs", Entry::Folder}, {"/usr/local/share/gdal", Entry::Folder}},
         {{"LD_LIBRARY_PATH", "/R/bin/libs:/old"}, {"GDAL_DATA", std::nullopt}}},
        {"other system: no change", "FreeBSD", true, {},
         {{"/R/bin/libs", Entry::Folder}, {"/usr/local/share/gdal", Entry::Folder}},
         {{"LD_LIBRARY_PATH", std::nullopt}, {"GDAL_DATA", std::nullopt}}},
    };
    for (const auto& c : cases) check(c, child_env(c));
}

TEST_F(ToolEnv, ChildOfDevelopmentRun) {
    // The sources come in order: the Windows tool folder replaces the user's data, then conda and
    // after it the Homebrew folders fill what is still unset, on any of the three systems. So the
    // first row takes PROJ from conda although /opt/homebrew has it too. Conda's bin folder is not
    // added to PATH here. On macOS the tool folder gives its libraries alone: its gdal_data is
    // listed, yet GDAL_DATA stays unset.
    const std::vector<Case> cases = {
        {"Windows tool folder replaces data; conda fills PROJ", "Windows", false,
         {{"GDAL_DATA", "U"}, {"CONDA_PREFIX", "C:\\c"}},
         {{WT, Entry::Folder}, {WT + "\\libs", Entry::Folder}, {WT + "\\gdal_data", Entry::Folder},
          {"C:\\c\\Library\\share\\proj", Entry::Folder}, {"/opt/homebrew/share/proj", Entry::Folder}},
         {{"PATH", WT + "\\libs;" + WT + ";"}, {"GDAL_DATA", WT + "\\gdal_data"},
          {"PROJ_LIB", "C:\\c\\Library\\share\\proj"}, {"PROJ_DATA", "C:\\c\\Library\\share\\proj"}}},
        {"Windows without tool folder: Homebrew list after conda", "Windows", false,
         {{"PATH", "C:\\W"}, {"CONDA_PREFIX", "C:\\c"}}, {{"/opt/homebrew/share/gdal", Entry::Folder}},
         {{"PATH", "C:\\W"}, {"GDAL_DATA", "/opt/homebrew/share/gdal"}, {"PROJ_LIB", std::nullopt}}},
        {"macOS tool libraries: DYLD only", "Darwin", false, {{"DYLD_LIBRARY_PATH", "/d"}},
         {{MT, Entry::Folder}, {MT + "/libs", Entry::Folder}, {MT + "/gdal_data", Entry::Folder}},
         {{"DYLD_LIBRARY_PATH", MT + "/libs:/d"}, {"DYLD_FALLBACK_LIBRARY_PATH", std::nullopt},
          {"GDAL_DATA", std::nullopt}, {"PROJ_LIB", std::nullopt}, {"PROJ_DATA", std::nullopt}}},
        {"Linux tool libraries and Homebrew-style data", "Linux", false, {},
         {{LT, Entry::Folder}, {LT + "/libs", Entry::Folder}, {"/usr/local/share/gdal", Entry::Folder},
          {"/usr/local/share/proj", Entry::Folder}},
         {{"LD_LIBRARY_PATH", LT + "/libs"}, {"GDAL_DATA", "/usr/local/share/gdal"},
          {"PROJ_LIB", "/usr/local/share/proj"}, {"PROJ_DATA", "/usr/local/share/proj"}}},
        {"set PROJ_LIB alone counts as set", "Linux", false, {{"PROJ_LIB", "P"}, {"GDAL_DATA", "G"}},
         {{"/usr/local/share/gdal", Entry::Folder}, {"/usr/local/share/proj", Entry::Folder}},
         {{"PROJ_LIB", "P"}, {"PROJ_DATA", std::nullopt}, {"GDAL_DATA", "G"}}},
    };
    // The rows run without start-up, so a PATH or library path here holds just what this one call
    // added to the row's own value.
    for (const auto& c : cases) check(c, child_env(c));
}

TEST_F(ToolEnv, ChildIsAFreshCopyOfTheApplicationEnvironment) {
    FakeMachine m;
    m.env = {{"HOME", "/h"}, {"OMBRIVO_X", "1"}};
    auto env = m.install();
    EnvMap first = get_bundled_lib_env();
    // Compares the whole map, unlike check(), so a variable added without cause would show up
    // here.
    EXPECT_EQ(first, (EnvMap{{"HOME", "/h"}, {"OMBRIVO_X", "1"}}));
    first["GDAL_NUM_THREADS"] = "1";  // the caller's additions stay its own
    env->set("PROJ_LIB", "/later");  // a change made after start is carried by the next run
    const EnvMap second = get_bundled_lib_env();
    // The first caller's addition must reach neither a map kept for later calls nor, as the last
    // line checks, the application's own environment; otherwise one tool's settings would leak
    // into the next run.
    EXPECT_EQ(second.count("GDAL_NUM_THREADS"), 0u);
    EXPECT_EQ(second.at("PROJ_LIB"), "/later");
    EXPECT_EQ(env->get("GDAL_NUM_THREADS"), std::nullopt);
}

// pdal.exe and gdaldem.exe read their data folders from the environment in
// the ANSI code page: a tool folder under letters outside ASCII reaches them
// by its short name, which names the same folder.
TEST_F(ToolEnv, ToolsGetTheirDataFoldersUnderNamesTheyCanRead) {
#ifndef _WIN32
    GTEST_SKIP() << "short names are Windows': elsewhere a tool reads its environment as it is";
#else
    // Works with real folders on disk, because short names come from the file system and a fake
    // list of folders has none.
    testing::IsolatedPlatform isolated;
    Platform p = *current_platform();
    p.project_dir = isolated.tmp() / path_from_text("Mapy \u0141\u00f3d\u017a \u00d6l");
    const fs::path tools = p.project_dir / "bundle_bins" / "windows-x86_64";
    // The folders have to exist before the call below: Windows gives a short name only for a path
    // that is there.
    fs::create_directories(tools / "gdal_data");
    fs::create_directories(tools / "proj_data");
    // p is a copy of the current platform with another project folder, so it has no effect until
    // it is set here, ahead of the call under test.
    set_platform(p);
    const EnvMap env = get_bundled_lib_env();
    // The first entry spells out std::pair so that the element type of the list can be deduced;
    // the other two then take the same type.
    for (const auto& [var, folder] : {std::pair{"GDAL_DATA", "gdal_data"}, {"PROJ_LIB", "proj_data"},
                                      {"PROJ_DATA", "proj_data"}}) {
        // ASSERT ends the test here if the variable is missing, before at() would throw.
        ASSERT_EQ(env.count(var), 1u) << var;
        const std::string& value = env.at(var);
        // The cast matters where char is signed: the byte 0xC3 would be -61 there, less than 0x80,
        // and would pass as ASCII.
        EXPECT_TRUE(std::all_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            << var << " = " << value;
        // Compares the folders themselves, not their spelling, so a short name and the long one
        // count as the same.
        EXPECT_TRUE(fs::equivalent(path_from_text(value), tools / folder)) << var << " = " << value;
    }
#endif
}

// The last start-up step: a Homebrew PROJ folder becomes the process's PROJ
// pair on every system, replacing what the earlier steps or the user set.
TEST_F(ToolEnv, HomebrewProjFolderIsAdoptedAtStart) {
    // With both folders present the first row expects /opt/homebrew, the same order as for the
    // other Homebrew data.
    const Files both = {{"/opt/homebrew/share/proj", Entry::Folder}, {"/usr/local/share/proj", Entry::Folder}};
    // The first row starts with both variables set to "P" and expects both replaced, where the
    // earlier steps would have kept them. Without a Homebrew folder the last row stays as it was,
    // down to PROJ_DATA remaining unset.
    const Case cases[] = {
        {"macOS development, both folders", "Darwin", false, {{"PROJ_LIB", "P"}, {"PROJ_DATA", "P"}}, both,
         {{"PROJ_LIB", "/opt/homebrew/share/proj"}, {"PROJ_DATA", "/opt/homebrew/share/proj"}}},
        {"macOS packaged, Intel folder", "Darwin", true, {}, {{"/usr/local/share/proj", Entry::Folder}},
         {{"PROJ_LIB", "/usr/local/share/proj"}, {"PROJ_DATA", "/usr/local/share/proj"}}},
        {"Linux, no folder", "Linux", false, {{"PROJ_LIB", "P"}}, {},
         {{"PROJ_LIB", "P"}, {"PROJ_DATA", std::nullopt}}},
    };
    // after_startup stops one step earlier, so the three calls are written out here. The adoption
    // has to come last: it overrides the pair whatever the other two steps chose, and it sets
    // PROJ_DATA as well, which the development fallback on macOS leaves out.
    for (const auto& c : cases) {
        auto env = machine_for(c).install();
        setup_bundled_environment();
        apply_development_fallbacks();
        adopt_homebrew_proj_dir();
        check(c, env->snapshot());
    }
}

// Windows tools start without a console window of their own; elsewhere there is nothing to set.
TEST_F(ToolEnv, CreationFlagsAndWindowOfATool) {
#ifdef _WIN32
    EXPECT_EQ(get_creation_flags(), static_cast<unsigned long>(CREATE_NO_WINDOW));
    // Ends the test if there is no start-up information, before the next lines read through it.
    ASSERT_TRUE(get_startupinfo());
    // Windows takes the show_window value into account only when this flag is set, so the two
    // belong together.
    EXPECT_EQ(get_startupinfo()->flags, static_cast<unsigned long>(STARTF_USESHOWWINDOW));
    EXPECT_EQ(get_startupinfo()->show_window, SW_HIDE);
#else
    EXPECT_EQ(get_creation_flags(), 0ul);
    // An empty result, not one filled with zeros, tells the caller that there is nothing to pass
    // on.
    EXPECT_FALSE(get_startupinfo());
#endif
}

}  // namespace
}  // namespace ombrivo
