// Deleting the output folder and single working files.
#include <gtest/gtest.h>

#include "test_support.h"
#include "utils/cleanup.h"
#include "utils/config.h"

namespace ombrivo {
namespace {

using testing::IsolatedPlatform;
using testing::read_file;
using testing::stdout_of;
using testing::write_file;

TEST(CleanupOutputFolder, DeletesEverythingAndIsRecreatedEmpty) {
    IsolatedPlatform iso;
    const fs::path out = get_output_dir();
    EXPECT_EQ(out.parent_path(), iso.root() / "output");
    write_file(out / "laz" / "clip.laz", "laz");
    write_file(out / "hillshades" / "deep" / "er" / "h.tif", "tif");
    // A link to a file outside goes, the file it points to stays. (Wine has no links.)
    write_file(iso.tmp() / "keep.txt", "keep");
#ifndef _WIN32
    fs::create_symlink(iso.tmp() / "keep.txt", out / "dem" / "link.txt");
    fs::create_directory_symlink(iso.tmp(), out / "dem" / "dirlink");
#endif

    const std::string printed = stdout_of([] { cleanup_output_folder(); });
    EXPECT_EQ(printed, "Cleaned up output directory: " + out.string() + "\n");
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(iso.root() / "output"));  // no other instance had anything there
    EXPECT_EQ(read_file(iso.tmp() / "keep.txt"), "keep");

    const fs::path again = get_output_dir();
    EXPECT_EQ(again.parent_path(), iso.root() / "output");
    for (const char* sub : {"laz", "dem", "hillshades", "logs"}) {
        EXPECT_TRUE(fs::is_directory(again / sub)) << sub;
        EXPECT_TRUE(fs::is_empty(again / sub)) << sub;
    }
}

TEST(CleanupOutputFolder, WorksWhenTheFolderDoesNotExistYet) {
    IsolatedPlatform iso;
    const std::string printed = stdout_of([] { cleanup_output_folder(); });
    const std::string lead = "Cleaned up output directory: " + (iso.root() / "output" / "instance-").string();
    EXPECT_EQ(printed.rfind(lead, 0), 0u) << printed;
    EXPECT_FALSE(fs::exists(iso.root() / "output"));
}

// Two instances on one application root: each works in a folder of its own,
// and the clean-up of one (closing its viewer, quitting) leaves the other's
// files alone. The other instance is played by a claim of its own, which
// holds its lock just as another process would.
TEST(InstanceOutputFolders, CleanupLeavesAnotherInstancesWork) {
    IsolatedPlatform iso;
    OutputFolderClaim other(iso.root() / "output");
    write_file(other.path() / "dem" / "dem.tif", "the other window's DEM");

    const fs::path mine = get_output_dir();
    EXPECT_NE(mine, other.path());
    write_file(mine / "laz" / "clip.laz", "laz");
    stdout_of([] { cleanup_output_folder(); });

    EXPECT_FALSE(fs::exists(mine));
    EXPECT_EQ(read_file(other.path() / "dem" / "dem.tif"), "the other window's DEM");
    // At the next start the running instance's folder is kept as well.
    clear_abandoned_output_folders();
    EXPECT_EQ(read_file(other.path() / "dem" / "dem.tif"), "the other window's DEM");
}

// At start, the folders of instances that no longer run (ended without their
// clean-up: killed, crashed) are cleared; running instances keep theirs.
TEST(InstanceOutputFolders, AbandonedFoldersAreClearedAtStart) {
    IsolatedPlatform iso;
    const fs::path output = iso.root() / "output";
    fs::path abandoned;
    {
        OutputFolderClaim ended(output);  // lets go of its lock as an ending process does
        abandoned = ended.path();
        write_file(abandoned / "hillshades" / "h.tif", "tif");
    }
    const fs::path unlocked = output / "instance-nolock01";  // no lock file at all
    write_file(unlocked / "dem" / "dem.tif", "x");
    OutputFolderClaim running(output);
    write_file(running.path() / "laz" / "clip.laz", "laz");
    const fs::path mine = get_output_dir();
    write_file(output / "unrelated.txt", "not an instance's");

    clear_abandoned_output_folders();

    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_FALSE(fs::exists(abandoned.string() + ".lock"));
    EXPECT_FALSE(fs::exists(unlocked));
    EXPECT_TRUE(fs::exists(running.path() / "laz" / "clip.laz"));
    EXPECT_TRUE(fs::is_directory(mine / "laz"));
    EXPECT_TRUE(fs::exists(output / "unrelated.txt"));
}

TEST(CleanupIntermediateFiles, Cases) {
    IsolatedPlatform iso;
    const fs::path laz = iso.tmp() / "work" / "clip.laz";
    const fs::path dem = iso.tmp() / "work" / "dem.tif";
    const fs::path busy = iso.tmp() / "work" / "busy.tif";  // a folder with content cannot be removed
    // The system's own words for that.
    write_file(busy / "inside", "x");
    std::error_code refused;
    fs::remove(busy, refused);
    ASSERT_TRUE(refused);
    const struct {
        const char* name;
        std::optional<fs::path> laz;
        std::optional<fs::path> dem;
        std::string expected;
    } cases[] = {
        {"dem only", std::nullopt, dem, "Cleaned up: dem.tif\n"},
        {"both, in order", laz, dem, "Cleaned up: clip.laz\nCleaned up: dem.tif\n"},
        {"empty path skipped", fs::path(), dem, "Cleaned up: dem.tif\n"},
        {"missing files", iso.tmp() / "none.laz", iso.tmp() / "none.tif", ""},
        {"failure goes on", busy, dem,
         "Warning: could not delete " + busy.string() + ": " + refused.message() + "\nCleaned up: dem.tif\n"},
    };
    for (const auto& c : cases) {
        write_file(laz, "l");
        write_file(dem, "d");
        write_file(busy / "inside", "x");
        const std::string printed = stdout_of([&] { cleanup_intermediate_files(c.laz, c.dem); });
        EXPECT_EQ(printed, c.expected) << c.name;
        EXPECT_EQ(fs::exists(dem), !(c.dem && *c.dem == dem)) << c.name;
        EXPECT_EQ(fs::exists(laz), !(c.laz && *c.laz == laz)) << c.name;
        EXPECT_TRUE(fs::exists(busy / "inside")) << c.name;
    }
}

}  // namespace
}  // namespace ombrivo
