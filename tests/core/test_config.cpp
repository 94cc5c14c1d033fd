// Settings folder rules, the settings record, its merge rule and its file format.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>

#include <limits>
#include <vector>

#include "test_support.h"
#include "base/files.h"
#include "utils/config.h"

namespace ombrivo {
namespace {

using testing::IsolatedPlatform;
using testing::read_file;
using testing::stdout_of;
using testing::write_file;

// Spelled out by hand, byte for byte, rather than built from the defaults, so a changed member,
// order, indent or number kind shows up as a difference. Many tests below compare whole records
// with it, including those where a load falls back, so a new default has to be entered here too.
// There is no newline after the last brace.
const char* const DEFAULT_TEXT =
    "{\n"
    "  \"version\": 1,\n"
    "  \"last_location\": {\n"
    "    \"lat\": null,\n"
    "    \"lon\": null,\n"
    "    \"size_sqmi\": 0.25\n"
    "  },\n"
    "  \"preferences\": {\n"
    "    \"smart_select\": true,\n"
    "    \"show_log\": false\n"
    "  },\n"
    "  \"ui\": {\n"
    "    \"window_geometry\": \"500x550\"\n"
    "  },\n"
    "  \"paths\": {\n"
    "    \"pdal\": null,\n"
    "    \"gdaldem\": null\n"
    "  },\n"
    "  \"dem_fill\": {\n"
    "    \"idw_window_size\": 12,\n"
    "    \"fill_max_search\": 16,\n"
    "    \"fill_smoothing\": 4,\n"
    "    \"deterministic\": false\n"
    "  },\n"
    "  \"aws_renewal_days\": 30\n"
    "}";

// Comparing text is stricter than comparing JSON values: 1 and 1.0 are equal as numbers but differ
// as text. The tests also hold the saved file to this form, so it has to stay the form in which
// save_config writes.
std::string text_of(const ordered_json& j) { return to_json_text(j, JsonEscape::Utf8AsIs); }

TEST(ConfigDefaults, RecordInExactOrderAndKinds) {
    const ordered_json d = get_default_config();
    EXPECT_EQ(text_of(d), DEFAULT_TEXT);
    // A literal such as 1.0 in place of 1 would still compare equal as a JSON number, so the kinds
    // are asked for directly. The size is a real because users may enter fractions, as the default
    // 0.25 shows.
    EXPECT_TRUE(d["version"].is_number_integer());
    EXPECT_TRUE(d["last_location"]["size_sqmi"].is_number_float());
    EXPECT_TRUE(d["aws_renewal_days"].is_number_integer());
    // A fresh record every call: changing one leaves the next untouched.
    ordered_json changed = get_default_config();
    changed["dem_fill"]["fill_smoothing"] = 99;
    EXPECT_EQ(get_default_config()["dem_fill"]["fill_smoothing"], 4);
}

TEST(ConfigMerge, RuleTable) {
    // Each row is one merge. In the second, {"a":1,"b":2} takes {"z":1,"c":2}: neither name exists
    // yet, so both are appended as z, then c, and not sorted.
    const struct {
        const char* base;
        const char* updates;
        const char* merged;  // compact dump, member order significant
    } cases[] = {
        // nested objects merge, missing members keep their values
        {R"({"a":{"x":1,"y":2},"b":3})", R"({"a":{"y":5}})", R"({"a":{"x":1,"y":5},"b":3})"},
        // new members go to the end, in the updates' order
        {R"({"a":1,"b":2})", R"({"z":1,"c":2})", R"({"a":1,"b":2,"z":1,"c":2})"},
        // existing members are replaced in place whatever the updates' order
        {R"({"a":1,"b":2,"c":3})", R"({"c":30,"a":10})", R"({"a":10,"b":2,"c":30})"},
        // any other kind replaces the whole value
        {R"({"a":{"x":1}})", R"({"a":null})", R"({"a":null})"},
        {R"({"a":null})", R"({"a":{"x":1}})", R"({"a":{"x":1}})"},
        {R"({"a":[1,2,3]})", R"({"a":[9]})", R"({"a":[9]})"},
        {R"({"a":{"x":1}})", R"({"a":[1]})", R"({"a":[1]})"},
        // integers and reals keep their kind
        {R"({"a":1})", R"({"a":1.0})", R"({"a":1.0})"},
        {R"({"a":{"b":{"c":1,"d":2}}})", R"({"a":{"b":{"d":3,"e":4}}})", R"({"a":{"b":{"c":1,"d":3,"e":4}}})"},
    };
    for (const auto& c : cases) {
        ordered_json base = ordered_json::parse(c.base);
        // The merge changes its first argument in place, so the base is parsed afresh for each
        // row.
        _deep_merge(base, ordered_json::parse(c.updates));
        // The expected text goes through parse and dump as well, which evens out spacing but keeps
        // member order and the difference between 1 and 1.0.
        EXPECT_EQ(base.dump(), ordered_json::parse(c.merged).dump()) << c.base << " <- " << c.updates;
    }
}

TEST(ConfigFolders, PerSystemRules) {
    testing::TempDir tmp;
    const fs::path home = tmp.path() / "home";
    const fs::path appdata = tmp.path() / "Roaming Data";
    // A user whose name is not ASCII: the settings folder must be that very folder.
    const fs::path appdata_wide = tmp.path() / path_from_text("J\xC3\xB6rg \xE2\x82\xAC") / "AppData" / "Roaming";
    // The rows also pin what is ignored: APPDATA counts on Windows alone, an empty APPDATA is the
    // same as none, and XDG_CONFIG_HOME does not move the folder on Darwin or Linux. A system with
    // no rule of its own, here FreeBSD, gets the .config folder.
    const struct {
        const char* system;
        std::map<std::string, std::string> env;
        fs::path expected;
    } cases[] = {
        {"Windows", {{"APPDATA", path_text(appdata)}}, appdata / "Ombrivo"},
        {"Windows", {{"APPDATA", path_text(appdata_wide)}}, appdata_wide / "Ombrivo"},
        {"Windows", {}, home / "AppData" / "Roaming" / "Ombrivo"},
        {"Windows", {{"APPDATA", ""}}, home / "AppData" / "Roaming" / "Ombrivo"},
        {"Darwin", {{"APPDATA", path_text(appdata)}, {"XDG_CONFIG_HOME", "/elsewhere"}},
         home / "Library" / "Application Support" / "Ombrivo"},
        {"Linux", {{"APPDATA", path_text(appdata)}, {"XDG_CONFIG_HOME", "/elsewhere"}}, home / ".config" / "Ombrivo"},
        {"FreeBSD", {}, home / ".config" / "Ombrivo"},
    };
    for (const auto& c : cases) {
        // Several rows share one expected folder, for example the two Windows rows without a
        // usable APPDATA. Without this cleanup the config.json saved by the earlier row would fail
        // the check that none exists yet, and is_directory would no longer prove that
        // get_config_dir made the folder.
        fs::remove_all(home);
        fs::remove_all(appdata);
        Platform p = detect_platform();
        p.system = c.system;
        p.home = home;
        p.project_dir = tmp.path() / "app";
        p.frozen = false;
        // The variables come from the row's map instead of the process environment, so an APPDATA
        // or XDG_CONFIG_HOME set on the test machine cannot change the outcome.
        p.env = make_map_environment(c.env);
        set_platform(p);
        EXPECT_EQ(get_config_dir(), c.expected) << c.system;
        EXPECT_TRUE(fs::is_directory(c.expected)) << c.system;
        EXPECT_EQ(get_cache_dir(), c.expected) << c.system;
        EXPECT_EQ(get_config_file(), c.expected / "config.json") << c.system;
        EXPECT_FALSE(fs::exists(c.expected / "config.json"));
        // A save lands there, and the next start reads it back.
        ordered_json changed = get_default_config();
        changed["aws_renewal_days"] = 9;
        ASSERT_TRUE(save_config(changed)) << c.system;
        EXPECT_EQ(read_file(c.expected / "config.json"), text_of(changed)) << c.system;
        EXPECT_EQ(load_config()["aws_renewal_days"], 9) << c.system;
        fs::remove_all(tmp.path() / path_from_text("J\xC3\xB6rg \xE2\x82\xAC"));
    }
    // The platform set in the loop is shared by the whole process, so later tests would otherwise
    // go on using this fake home and system name.
    reset_platform();
}

#ifndef _WIN32
// POSIX only: the user database, user ids, fork, permission bits and links.
// Without HOME the home folder comes from the user database.
TEST(ConfigFolders, HomeFromTheUserDatabaseWithoutHome) {
    // The entry belongs to the C library and must not be freed.
    const struct passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    // Two passes: the null pointer leaves HOME unset, the empty string sets it to nothing. Both
    // have to lead to the folder in the user database, so an empty HOME must not be taken as a
    // relative path.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        testing::ScopedUnsetEnv unset("HOME");
        if (value) ::setenv("HOME", value, 1);
        EXPECT_EQ(detect_platform().home, fs::path(entry->pw_dir)) << (value ? "empty HOME" : "no HOME");
    }
}

// A user with neither HOME nor an entry in the user database has no settings
// folder: defaults with the warning, a failed save, and nothing written in
// the folder the program was started from.
TEST(ConfigFolders, NoHomeFolderAtAll) {
    // Only root may switch to an arbitrary user id, so an ordinary run skips the test.
    if (::geteuid() != 0) GTEST_SKIP() << "needs to switch to a user the user database does not know";
    testing::TempDir tmp;
    const fs::path cwd = tmp.path() / "started_here", out = tmp.path() / "out.txt";
    fs::create_directories(cwd);
    // The other user must be able to enter and write to both folders. If permissions kept it out,
    // the closing check that the start folder is empty would pass even for code that tries to
    // write there. chmod is used because, unlike the mode given at creation, it is not cut down by
    // the umask.
    for (const fs::path& p : {tmp.path(), cwd}) ::chmod(p.c_str(), 0777);
    const uid_t stranger = 54321;
    ASSERT_EQ(::getpwuid(stranger), nullptr);
    // fork copies unwritten stdio buffers. Text still pending here would be flushed a second time
    // by the child, into out.txt, and the warning would no longer stand at the start of that file.
    std::fflush(stdout);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The order matters. The output file is opened and the folder entered while the child is
        // still root, and the group is changed before the user, since after setuid the process no
        // longer has the right to call setgid for a foreign group.
        if (fd < 0 || ::dup2(fd, 1) < 0 || ::chdir(cwd.c_str()) != 0 || ::setgid(stranger) != 0 ||
            ::setuid(stranger) != 0) {
            ::_exit(2);
        }
        ::unsetenv("HOME");
        // The child inherits whatever platform the parent had set. It is dropped only after the
        // user id and HOME have changed, so that the home folder is looked up under the new
        // conditions.
        reset_platform();
        const bool defaults = text_of(load_config()) == DEFAULT_TEXT;
        const bool saved = save_config(get_default_config());
        // _exit does not flush stdio, so without this the warnings would be lost. A plain exit
        // would instead run the exit handlers inherited from the parent's test run.
        std::fflush(stdout);
        ::_exit(defaults && !saved ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const std::string printed = read_file(out);
    // The child's exit code tells the failures apart: 2 means the setup failed, 1 means the load
    // or the save behaved wrongly. The printed status is the raw wait value, so on Linux code 1
    // appears as 256 and code 2 as 512.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << printed;
    // rfind with start position 0 can match only at position 0, which makes it a "starts with"
    // test; the same idiom is used for the warnings further down.
    EXPECT_EQ(printed.rfind("Warning: Could not load config (", 0), 0u) << printed;
    // The leading newline in the search text also proves that the load warning ended its own line
    // before the save warning began.
    EXPECT_NE(printed.find("\nWarning: Could not save config ("), std::string::npos) << printed;
    EXPECT_TRUE(fs::is_empty(cwd));
}
#endif

TEST(ConfigFolders, OutputFolderUnderApplicationRoot) {
    IsolatedPlatform iso;
    const fs::path out = get_output_dir();
    EXPECT_EQ(out.parent_path(), iso.root() / "output");  // this instance's own folder in it
    for (const char* sub : {"laz", "dem", "hillshades", "logs"}) EXPECT_TRUE(fs::is_directory(out / sub)) << sub;

}

#ifndef _WIN32
// POSIX only: the user database, user ids, fork, permission bits and links.
// A packaged build is installed read-only: its output goes to a folder of
// this user's own, never beside the resource directory.
TEST(ConfigFolders, PackagedBuildWorksInAPrivateFolderOfTheUser) {
    IsolatedPlatform iso;
    const fs::path runtime = iso.tmp() / "run", tmp = iso.tmp() / "tmp";
    fs::create_directories(runtime);
    fs::create_directories(tmp);
    // Starts from the current platform but replaces the environment as a whole, so the second call
    // below really has no XDG_RUNTIME_DIR left over from the first.
    auto packaged = [&](std::map<std::string, std::string> env) {
        Platform p = *current_platform();
        p.frozen = true;
        p.resource_dir = iso.tmp() / "opt" / "ombrivo_resources";
        p.env = make_map_environment(std::move(env));
        set_platform(p);
    };

    packaged({{"XDG_RUNTIME_DIR", runtime.string()}, {"TMPDIR", tmp.string()}});
    EXPECT_EQ(get_output_dir().parent_path(), runtime / "ombrivo" / "output");
    EXPECT_TRUE(fs::is_directory(get_output_dir() / "hillshades"));
    // Exactly 0700: read, write and enter for the owner, nothing for anyone else. The mask drops
    // the set-id and sticky bits before comparing.
    EXPECT_EQ(fs::status(runtime / "ombrivo").permissions() & fs::perms::all, fs::perms::owner_all);
    // The resource directory was never created, so if even its parent "opt" existed, the program
    // would have made something beside its installed files.
    EXPECT_FALSE(fs::exists(iso.tmp() / "opt"));

    // No runtime folder: the temporary folder, with the user id in the name.
    packaged({{"TMPDIR", tmp.string()}});
    const fs::path own = tmp / ("ombrivo-" + std::to_string(::getuid()));
    EXPECT_EQ(get_output_dir().parent_path(), own / "output");
    EXPECT_EQ(fs::status(own).permissions() & fs::perms::all, fs::perms::owner_all);

    // Somebody else's link in its place is refused, not followed.
    fs::remove_all(own);
    fs::create_directory_symlink(iso.tmp() / "elsewhere", own);
    // The link's target is made a real, writable folder on purpose. A dangling link could fail for
    // that reason alone, whereas here following it would succeed and leave an "output" folder,
    // which the last check looks for.
    fs::create_directories(iso.tmp() / "elsewhere");
    EXPECT_THROW(get_output_dir(), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(iso.tmp() / "elsewhere" / "output"));
}
#endif

TEST(ConfigLoad, NoFileGivesDefaultsAndCreatesNothingButTheFolder) {
    IsolatedPlatform iso;
    std::string out = stdout_of([] { EXPECT_EQ(text_of(load_config()), DEFAULT_TEXT); });
    // A missing file is the normal first start, so it prints no warning, unlike a file that exists
    // but cannot be used.
    EXPECT_EQ(out, "");
    const fs::path dir = iso.config_file().parent_path();
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST(ConfigLoad, FileMergedOverDefaults) {
    IsolatedPlatform iso;
    write_file(get_config_file(), R"({"dem_fill": {"fill_smoothing": 7}})");
    ordered_json expected = get_default_config();
    expected["dem_fill"]["fill_smoothing"] = 7;
    EXPECT_EQ(text_of(load_config()), text_of(expected));

    // Other order, an extra member and a replaced kind.
    write_file(get_config_file(),
               R"({"binary_overrides": {"gdaldem": {"enabled": true, "path": "/x/gdaldem"},)"
               R"( "pdal": {"enabled": false, "path": ""}}, "aws_renewal_days": 0, "dem_fill": null,)"
               R"( "version": 1})");
    const ordered_json loaded = load_config();
    std::vector<std::string> keys;
    for (const auto& [k, v] : loaded.items()) keys.push_back(k);
    // Although binary_overrides comes first in the file, it ends up last: the file is merged over
    // the defaults, so known members keep their default places and unknown ones are appended.
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "last_location", "preferences", "ui", "paths", "dem_fill",
                                               "aws_renewal_days", "binary_overrides"}));
    // A null in the file replaces the whole dem_fill object instead of being skipped, so code that
    // reads the loaded record cannot count on dem_fill being an object. Likewise the 0 days below
    // is kept as a real value and not taken for "not set".
    EXPECT_TRUE(loaded["dem_fill"].is_null());
    EXPECT_EQ(loaded["aws_renewal_days"], 0);
    EXPECT_EQ(loaded["binary_overrides"]["gdaldem"]["path"], "/x/gdaldem");
}

TEST(ConfigLoad, BadFilesGiveDefaultsWithWarning) {
    IsolatedPlatform iso;
    // Two sorts of bad text: broken JSON, including the empty file, and valid JSON whose top level
    // is not an object, such as [] or 42. The second sort parses without error and would otherwise
    // reach the merge.
    const char* const bad_texts[] = {"[]", "{\"a\": ", "not json at all", "42", "\"text\"", "null", ""};
    for (const char* text : bad_texts) {
        write_file(get_config_file(), text);
        ordered_json loaded;
        const std::string out = stdout_of([&] { loaded = load_config(); });
        EXPECT_EQ(text_of(loaded), DEFAULT_TEXT) << text;
        EXPECT_EQ(out.rfind("Warning: Could not load config (", 0), 0u) << out;
        EXPECT_NE(out.find("), using defaults\n"), std::string::npos) << out;
        EXPECT_EQ(read_file(get_config_file()), text) << "the file stays as it was";
    }
}

TEST(ConfigLoad, AtStartAnUnreadableFileIsKeptAsideNeverOverAnEarlierCopy) {
    IsolatedPlatform iso;
    const fs::path folder = get_config_dir();
    // A readable file and none at all are read as always, and nothing is moved.
    write_file(get_config_file(), R"({"dem_fill": {"fill_smoothing": 7}})");
    StartupSettings start = load_config_at_start();
    EXPECT_EQ(start.config["dem_fill"]["fill_smoothing"], 7);
    EXPECT_TRUE(start.problem.empty());
    EXPECT_FALSE(start.kept_as);
    fs::remove(get_config_file());
    start = load_config_at_start();
    EXPECT_EQ(text_of(start.config), DEFAULT_TEXT);
    EXPECT_FALSE(start.kept_as);

    // Two truncated files in a row (within the same second, so that the
    // second needs a name of its own): each is kept whole, beside the other.
    const std::string first = R"({"aws_index_url": "https://mirror.example/index.geojson", "paths": {"pdal": "/opt/p)";
    const std::string second = R"({"binary_overrides": {"pdal": {"enabled": true, "path": "/x/pd)";
    std::vector<fs::path> kept;
    for (const std::string& text : {first, second}) {
        write_file(get_config_file(), text);
        std::string out = stdout_of([&] { start = load_config_at_start(); });
        EXPECT_EQ(out.rfind("Warning: Could not load config (", 0), 0u) << out;
        EXPECT_EQ(text_of(start.config), DEFAULT_TEXT);
        EXPECT_FALSE(start.problem.empty());
        ASSERT_TRUE(start.kept_as);
        EXPECT_EQ(start.kept_as->parent_path(), folder);
        EXPECT_EQ(start.kept_as->filename().string().rfind("config.json.broken-", 0), 0u) << *start.kept_as;
        EXPECT_FALSE(fs::exists(get_config_file())) << "the stages now read the defaults quietly";
        kept.push_back(*start.kept_as);
    }
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_NE(kept[0], kept[1]);
    EXPECT_EQ(read_file(kept[0]), first);
    EXPECT_EQ(read_file(kept[1]), second);

    // The name of the second copy was taken by the first when both came in
    // the same second: whichever name a third one would want, no copy is
    // replaced. Taken names are simulated by filling the next ones.
    const std::string base = kept[0].filename().string();
    for (const char* suffix : {"", "-2", "-3"}) {
        const fs::path taken = folder / (base + suffix);
        if (!fs::exists(taken)) write_file(taken, "earlier");
    }
    const std::string before0 = read_file(kept[0]);
    write_file(get_config_file(), "{");
    stdout_of([&] { start = load_config_at_start(); });
    ASSERT_TRUE(start.kept_as);
    EXPECT_EQ(read_file(*start.kept_as), "{");
    EXPECT_EQ(read_file(kept[0]), before0);
    EXPECT_EQ(read_file(kept[1]), second);
}

// Text of `levels` arrays (or objects with the member "a") nested in each other.
std::string nested_text(int levels, bool objects) {
    std::string text;
    // The innermost 1 is not a level: two levels give [[1]] or {"a": {"a": 1}}.
    for (int i = 0; i < levels; ++i) text += objects ? "{\"a\": " : "[";
    text += "1";
    for (int i = 0; i < levels; ++i) text += objects ? "}" : "]";
    return text;
}

TEST(ConfigLoad, DeeplyNestedFilesGiveDefaultsWithWarning) {
    IsolatedPlatform iso;
    // A valid member placed ahead of the deep one. When the nesting is refused this one must
    // vanish too, because the file is taken whole or not at all; when it is accepted, it proves
    // that the contents were read.
    const std::string overrides = R"("binary_overrides": {"pdal": {"enabled": true, "path": "/x/pdal"}})";
    const struct { const char* name; std::string text; bool loads; } cases[] = {
        {"arrays, 60000 levels", "{" + overrides + R"(, "deep": )" + nested_text(60000, false) + "}", false},
        {"objects, 60000 levels", "{" + overrides + R"(, "deep": )" + nested_text(60000, true) + "}", false},
        {"top level, 60000 levels", nested_text(60000, false), false},
        // The file's own object is the first level.
        {"512 levels", "{" + overrides + R"(, "deep": )" + nested_text(511, false) + "}", true},
        {"513 levels", "{" + overrides + R"(, "deep": )" + nested_text(512, false) + "}", false},
    };
    // The limit is 512 levels counting the outer object: 1 + 511 loads, 1 + 512 is refused. The
    // 60000-level rows check that such a file ends in a warning and not in an exhausted stack.
    for (const auto& c : cases) {
        write_file(get_config_file(), c.text);
        ordered_json loaded;
        const std::string out = stdout_of([&] { loaded = load_config(); });
        if (c.loads) {
            EXPECT_EQ(out, "") << c.name;
            EXPECT_EQ(loaded["binary_overrides"]["pdal"]["path"], "/x/pdal") << c.name;
        } else {
            EXPECT_EQ(text_of(loaded), DEFAULT_TEXT) << c.name;
            EXPECT_EQ(out.rfind("Warning: Could not load config (", 0), 0u) << c.name << ": " << out.substr(0, 200);
            EXPECT_NE(out.find("), using defaults\n"), std::string::npos) << c.name;
        }
        EXPECT_EQ(read_file(get_config_file()), c.text) << c.name << ": the file stays as it was";
    }
}

// Numbers that a double cannot hold as written spoil neither the file nor
// their neighbours: 1e400 reads as infinity, and a later save writes every
// such number back as its author wrote it unless the record changed it.
TEST(ConfigLoad, NumbersBeyondADoubleKeepTheRestAndSurviveASave) {
    IsolatedPlatform iso;
    const std::string huge = "123456789012345678901234567890";
    write_file(get_config_file(),
               R"({"aws_renewal_days": 1e400, "version": )" + huge + R"(,)"
               R"( "dem_fill": {"fill_smoothing": -1E+400, "idw_window_size": 20},)"
               R"( "binary_overrides": {"pdal": {"enabled": true, "path": "/x/pdal"}},)"
               R"( "extra": [18446744073709551615, 18446744073709551616, -9223372036854775809, 1e-400, "1e400"],)"
               R"( "a/b~c": 2e308})");
    ordered_json loaded;
    EXPECT_EQ(stdout_of([&] { loaded = load_config(); }), "");
    EXPECT_EQ(loaded["binary_overrides"]["pdal"]["path"], "/x/pdal");
    EXPECT_EQ(loaded["dem_fill"]["idw_window_size"], 20);
    EXPECT_EQ(loaded["aws_renewal_days"].get<double>(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(loaded["dem_fill"]["fill_smoothing"].get<double>(), -std::numeric_limits<double>::infinity());
    // The array sits on the edges of the 64-bit integers. 18446744073709551615 is 2^64 - 1 and
    // still fits an unsigned integer; the next element, 2^64, does not and is read as a double,
    // which happens to hold it exactly.
    EXPECT_TRUE(loaded["extra"][0].is_number_unsigned());
    EXPECT_EQ(loaded["extra"][1].get<double>(), 18446744073709551616.0);

    loaded["last_location"]["size_sqmi"] = 1.0;  // what a run changes
    ASSERT_TRUE(save_config(loaded));
    const std::string saved = read_file(get_config_file());
    // Spelling counts here: -1E+400 must come back with its capital E and plus sign. The exception
    // is 1e-400, which reads as zero and is saved as 0.0. The quoted "1e400" stays a string, and
    // the key a/b~c contains both characters that JSON Pointer treats specially.
    for (const std::string& kept : std::vector<std::string>{"\"aws_renewal_days\": 1e400,", "\"version\": " + huge + ",",
                                   "\"fill_smoothing\": -1E+400,", "    18446744073709551615,",
                                   "    18446744073709551616,", "    -9223372036854775809,", "    0.0,",
                                   "    \"1e400\"", "\"a/b~c\": 2e308", "\"size_sqmi\": 1.0"}) {
        EXPECT_NE(saved.find(kept), std::string::npos) << kept << "\n" << saved;
    }
    ordered_json again;
    EXPECT_EQ(stdout_of([&] { again = load_config(); }), "");
    // Infinity equals itself, so the comparison also holds for the members read from 1e400 and
    // 2e308.
    EXPECT_EQ(again, loaded) << "the saved file reads back whole";

    // A value the record changed is written as the record has it.
    loaded = load_config();
    loaded["aws_renewal_days"] = 5;
    loaded["version"] = 2.5;
    ASSERT_TRUE(save_config(loaded));
    const std::string changed = read_file(get_config_file());
    EXPECT_NE(changed.find("\"aws_renewal_days\": 5,"), std::string::npos) << changed;
    EXPECT_NE(changed.find("\"version\": 2.5,"), std::string::npos) << changed;
}

TEST(SettingsFlags, ReadAsAPersonWritesThem) {
    const struct {
        const char* value;  // JSON text; "" for an absent member
        bool flag;
        bool warned;
    } cases[] = {
        {"true", true, false},    {"1", true, false},      {"1.0", true, false},     {R"("true")", true, false},
        {R"("TRUE")", true, false}, {R"("1")", true, false}, {R"("Yes")", true, false}, {"false", false, false},
        {"0", false, false},      {"0.0", false, false},   {R"("false")", false, false}, {R"("0")", false, false},
        {R"("No")", false, false}, {R"("")", false, false}, {"", false, false},
        // Anything else is the default, with a warning that names the key.
        {"2", false, true},       {"-1", false, true},     {R"("on")", false, true}, {R"(" yes")", false, true},
        {"null", false, true},    {"[true]", false, true}, {"{}", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ordered_json entry = ordered_json::object();
        if (*c.value) entry["enabled"] = ordered_json::parse(c.value);
        for (const bool fallback : {false, true}) {
            bool flag = !c.flag;
            const std::string out =
                stdout_of([&] { flag = settings_flag_member(entry, "enabled", "binary_overrides.pdal.enabled", fallback); });
            EXPECT_EQ(flag, c.warned ? fallback : c.flag);
            if (c.warned) {
                EXPECT_EQ(out, std::string("Warning: setting binary_overrides.pdal.enabled is ") + c.value +
                                   ", which is neither true nor false; using " + (fallback ? "true" : "false") + "\n");
            } else {
                EXPECT_EQ(out, "");
            }
        }
    }
    // A value that is no object holds no flag.
    EXPECT_FALSE(settings_flag_member(ordered_json::parse("[1]"), "enabled", "x"));
}

TEST(ConfigSave, ExactFileFormat) {
    IsolatedPlatform iso;
    ordered_json config = get_default_config();
    config["last_location"]["lat"] = 44.050727;
    config["last_location"]["lon"] = -123.071215;
    config["last_location"]["size_sqmi"] = 1.0;
    config["paths"]["pdal"] = "/opt/Logiciels Géo/Ünïcode/pdal";
    // Nested braces whose elements are all pairs starting with a string become JSON objects, not
    // arrays.
    config["binary_overrides"] = {{"gdaldem", {{"enabled", true}, {"path", "C:\\Program Files\\gdaldem.exe"}}},
                                  {"pdal", {{"enabled", false}, {"path", ""}}}};
    // An empty array stays on one line as [], even in the indented format.
    config["binary_overrides"]["empty_list"] = ordered_json::array();
    bool ok = false;
    EXPECT_EQ(stdout_of([&] { ok = save_config(config); }), "");
    EXPECT_TRUE(ok);
    // The accented letters are written as UTF-8 bytes to show that they are saved unescaped. The
    // literal is split before "code" because a hex escape takes in every hex digit that follows,
    // and "c" is one.
    const std::string expected =
        "{\n"
        "  \"version\": 1,\n"
        "  \"last_location\": {\n"
        "    \"lat\": 44.050727,\n"
        "    \"lon\": -123.071215,\n"
        "    \"size_sqmi\": 1.0\n"
        "  },\n"
        "  \"preferences\": {\n"
        "    \"smart_select\": true,\n"
        "    \"show_log\": false\n"
        "  },\n"
        "  \"ui\": {\n"
        "    \"window_geometry\": \"500x550\"\n"
        "  },\n"
        "  \"paths\": {\n"
        "    \"pdal\": \"/opt/Logiciels G\xC3\xA9o/\xC3\x9Cn\xC3\xAF" "code/pdal\",\n"
        "    \"gdaldem\": null\n"
        "  },\n"
        "  \"dem_fill\": {\n"
        "    \"idw_window_size\": 12,\n"
        "    \"fill_max_search\": 16,\n"
        "    \"fill_smoothing\": 4,\n"
        "    \"deterministic\": false\n"
        "  },\n"
        "  \"aws_renewal_days\": 30,\n"
        "  \"binary_overrides\": {\n"
        "    \"gdaldem\": {\n"
        "      \"enabled\": true,\n"
        "      \"path\": \"C:\\\\Program Files\\\\gdaldem.exe\"\n"
        "    },\n"
        "    \"pdal\": {\n"
        "      \"enabled\": false,\n"
        "      \"path\": \"\"\n"
        "    },\n"
        "    \"empty_list\": []\n"
        "  }\n"
        "}";
    EXPECT_EQ(read_file(iso.config_file()), expected);

    // Round trip: the real stays a real, the integer an integer.
    const ordered_json back = load_config();
    // Had the size been saved as 1 instead of 1.0, it would come back as an integer here.
    EXPECT_TRUE(back["last_location"]["size_sqmi"].is_number_float());
    EXPECT_EQ(text_of(back), expected);
}

TEST(ConfigSave, ReordersToDefaultOrderAndLeavesNoTemporaryFiles) {
    IsolatedPlatform iso;
    write_file(get_config_file(), R"({"aws_renewal_days": 5, "extra": "x", "version": 1, "ui": {}})");
    ASSERT_TRUE(save_config(load_config()));
    // The empty "ui" object in the file has no members to merge, so window_geometry keeps its
    // default and the expected record differs from the defaults in just two places.
    ordered_json expected = get_default_config();
    expected["aws_renewal_days"] = 5;
    expected["extra"] = "x";
    EXPECT_EQ(read_file(get_config_file()), text_of(expected));
    std::vector<fs::path> entries(fs::directory_iterator(get_config_dir()), fs::directory_iterator{});
    EXPECT_EQ(entries, (std::vector<fs::path>{get_config_file()}));
}

TEST(ConfigSave, SettingsFolderThatCannotBeCreated) {
    IsolatedPlatform iso;
    // Home is a plain file: no folder can be made under it.
    fs::remove_all(iso.home());
    write_file(iso.home(), "not a folder");
    ordered_json loaded;
    bool saved = true;
    const std::string load_out = stdout_of([&] { loaded = load_config(); });
    const std::string save_out = stdout_of([&] { saved = save_config(get_default_config()); });
    EXPECT_EQ(text_of(loaded), DEFAULT_TEXT);
    EXPECT_EQ(load_out.rfind("Warning: Could not load config (", 0), 0u) << load_out;
    EXPECT_FALSE(saved);
    EXPECT_EQ(save_out.rfind("Warning: Could not save config (", 0), 0u) << save_out;
    EXPECT_EQ(save_out.back(), '\n');
    // The save warning ends right after the bracket, without the "using defaults" that follows a
    // failed load.
    EXPECT_EQ(save_out.substr(save_out.size() - 2), ")\n");
}

// A record nested deeper than any file the settings can be read from is not
// written: the old file stays.
TEST(ConfigSave, RecordNestedTooDeeplyIsNotWritten) {
    IsolatedPlatform iso;
    write_file(get_config_file(), "{}");
    ordered_json deep = 1;
    // Built from the inside out in a loop, moving the value at each step. Copying it instead would
    // walk the whole nest again for each of the 30000 levels.
    for (int i = 0; i < 30000; ++i) {
        ordered_json outer = ordered_json::array();
        outer.push_back(std::move(deep));
        deep = std::move(outer);
    }
    ordered_json config = get_default_config();
    config["deep"] = std::move(deep);
    bool saved = true;
    const std::string out = stdout_of([&] { saved = save_config(config); });
    EXPECT_FALSE(saved);
    EXPECT_EQ(out.rfind("Warning: Could not save config (", 0), 0u) << out;
    EXPECT_EQ(read_file(get_config_file()), "{}");
}

TEST(ConfigSave, FailedReplaceKeepsTheOldFile) {
    IsolatedPlatform iso;
    // config.json is a folder: the rename onto it fails.
    fs::create_directories(get_config_file() / "inner");
    bool saved = true;
    const std::string out = stdout_of([&] { saved = save_config(get_default_config()); });
    EXPECT_FALSE(saved);
    EXPECT_EQ(out.rfind("Warning: Could not save config (", 0), 0u) << out;
    EXPECT_TRUE(fs::is_directory(get_config_file() / "inner"));
    std::vector<fs::path> entries(fs::directory_iterator(get_config_dir()), fs::directory_iterator{});
    EXPECT_EQ(entries.size(), 1u) << "no temporary file left behind";
}

TEST(WriteFileAtomically, ReplacesWholeFile) {
    testing::TempDir tmp;
    const fs::path target = tmp.path() / "f.txt";
    write_file_atomically(target, std::string(100000, 'a'));
    // The second text is far shorter on purpose: writing over the old bytes without cutting the
    // file would leave 99995 letters "a" behind "short".
    write_file_atomically(target, "short");
    EXPECT_EQ(read_file(target), "short");
    std::vector<fs::path> entries(fs::directory_iterator(tmp.path()), fs::directory_iterator{});
    EXPECT_EQ(entries.size(), 1u);
    // A missing parent folder is not created but reported. fs::filesystem_error would satisfy this
    // check too, as it derives from std::system_error.
    EXPECT_THROW(write_file_atomically(tmp.path() / "missing" / "f.txt", "x"), std::system_error);
}

#ifndef _WIN32
// POSIX only: the user database, user ids, fork, permission bits and links.
// A write killed before its rename leaves ".<name>.tmp-<pid>-<random>" beside
// the file; the next write of that file removes such files whose writer no
// longer runs, and nothing else.
TEST(WriteFileAtomically, RemovesOnlyTemporariesOfItsFileLeftByEndedWriters) {
    testing::TempDir tmp;
    // The child ends at once, which yields the id of a process that has certainly run and stopped.
    // It must also be waited for, since an ended but unreaped child still occupies its process id.
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const std::string dead = std::to_string(ended), self = std::to_string(::getpid()),
                      parent = std::to_string(::getppid());
    struct Case {
        std::string name;
        bool removed;
    };
    // A name counts only if it matches in full: leading dot, this file's name, a process id
    // without leading zeros, then exactly eight lower-case letters or digits. The near misses each
    // break one of these parts and must survive.
    const std::vector<Case> cases = {
        {".f.txt.tmp-" + dead + "-abcd1234", true},
        {".f.txt.tmp-" + dead + "-0z9y8x7w", true},
        {".f.txt.tmp-" + self + "-abcd1234", false},    // this process may be writing it
        {".f.txt.tmp-" + parent + "-abcd1234", false},  // so may another running one
        {".g.txt.tmp-" + dead + "-abcd1234", false},    // another file's
        {".f.txt.tmp-abcd1234", false},                 // no writer named
        {".f.txt.tmp-" + dead + "-abcd12345", false},
        {".f.txt.tmp-" + dead + "-ABCD1234", false},
        {".f.txt.tmp-0" + dead + "-abcd1234", false},
        {".f.txt.tmp-" + dead + "x-abcd1234", false},
        {"f.txt.tmp-" + dead + "-abcd1234", false},
        {".f.txt.tmp-" + dead + "-abcd1234.bak", false},
    };
    for (const Case& c : cases) write_file(tmp.path() / c.name, "left");
    // "folder00" is eight valid characters, so the name fits the pattern completely and only its
    // being a folder protects it.
    const fs::path folder_named_so = tmp.path() / (".f.txt.tmp-" + dead + "-folder00");
    fs::create_directories(folder_named_so);

    write_file_atomically(tmp.path() / "f.txt", "new");
    EXPECT_EQ(read_file(tmp.path() / "f.txt"), "new");
    for (const Case& c : cases) EXPECT_EQ(!fs::exists(tmp.path() / c.name), c.removed) << c.name;
    EXPECT_TRUE(fs::is_directory(folder_named_so));
}
#endif

#ifndef _WIN32
// A save replaces the content only: the file keeps its permission bits (and,
// where the process may set it, its owner), and a settings file that is a
// symbolic link stays one, its target getting the new text.
TEST(ConfigSave, KeepsPermissionsOwnerAndLinks) {
    IsolatedPlatform iso;
    const fs::path file = get_config_file();
    write_file(file, "{}");
    ::chmod(file.c_str(), 0600);
    const bool privileged = ::geteuid() == 0;
    // User and group ids differ so that mixing them up would be noticed. Giving a file to another
    // user needs root, so the owner is checked only then.
    if (privileged) ASSERT_EQ(::chown(file.c_str(), 4321, 4322), 0);
    ASSERT_TRUE(save_config(get_default_config()));
    EXPECT_EQ(read_file(file), DEFAULT_TEXT);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    if (privileged) EXPECT_EQ(std::make_pair(st.st_uid, st.st_gid), std::make_pair(uid_t{4321}, gid_t{4322}));

    // config.json -> ../dotfiles/link.json -> settings.json (relative links).
    const fs::path dotfiles = iso.tmp() / "dotfiles";
    fs::create_directories(dotfiles);
    write_file(dotfiles / "settings.json", "{}");
    ::chmod((dotfiles / "settings.json").c_str(), 0640);
    // A relative link is resolved from the folder that holds it, not from the working directory,
    // so this one means dotfiles/settings.json.
    fs::create_symlink("settings.json", dotfiles / "link.json");
    fs::remove(file);
    // The three steps up start at the settings folder and must end at iso.tmp(), so this path
    // depends on how deep the isolated home places that folder.
    fs::create_symlink(fs::path("..") / ".." / ".." / "dotfiles" / "link.json", file);
    ordered_json config = get_default_config();
    config["aws_renewal_days"] = 7;
    ASSERT_TRUE(save_config(config));
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_TRUE(fs::is_symlink(dotfiles / "link.json"));
    EXPECT_EQ(read_file(dotfiles / "settings.json"), text_of(config));
    // This is 0640, the mode of the final target, which differs from the 0600 used above.
    EXPECT_EQ(fs::status(dotfiles / "settings.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(load_config()["aws_renewal_days"], 7);
    std::vector<fs::path> entries(fs::directory_iterator(dotfiles), fs::directory_iterator{});
    EXPECT_EQ(entries.size(), 2u) << "no temporary file left beside the target";

    // A link that points nowhere yet: its target is created.
    fs::remove(dotfiles / "settings.json");
    // link.json now dangles. The save has to follow both links to the missing name and create the
    // file there, not put a plain file in place of a link.
    ASSERT_TRUE(save_config(config));
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(read_file(dotfiles / "settings.json"), text_of(config));
}

#endif

}  // namespace
}  // namespace ombrivo
