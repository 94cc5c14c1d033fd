// The plain sentence a user reads when a file cannot be written where they
// chose to save it.
#include <gtest/gtest.h>

#include <filesystem>
#include <chrono>
#include <string>
#include <vector>


#include "base/files.h"
#include "small_disk.h"
#include "test_support.h"

namespace ombrivo {
namespace {

namespace fs = std::filesystem;
using namespace ombrivo::testing;

// Checks the sentence that write_failure_sentence makes from a target path, the raw error text
// and, when given, an error code. The first tests feed it made-up errors: without a code the
// sentence comes from looking at the target's folder, and with one the code can settle it alone.
// The later tests use real conditions, namely small mounted disks and a folder without write
// permission. Failures thrown by copy_file_atomically there supply the text and code, and what the
// failed copy left on the disk is checked too.
std::string quoted(const fs::path& p) { return "\u201C" + path_text(p) + "\u201D"; }

// No error code is passed here, so the state of the target's parent folder alone decides between a
// new sentence and the raw text.
TEST(WriteFailure, TheFolderIsLookedAtAndNamedInPlainWords) {
    TempDir dir;
    const fs::path a_file = dir.path() / "a file";
    write_file(a_file, "x");
    const std::string raw = "filesystem error: cannot copy file: Not a directory [a] [b]";
    struct Case {
        fs::path target;
        std::string sentence;
    };
    const Case cases[] = {
        {dir.path() / "gone" / "out.tif", "The folder " + quoted(dir.path() / "gone") + " does not exist. Choose another folder."},
        {a_file / "out.tif", quoted(a_file) + " is not a folder. Choose another folder."},
        // A folder that takes files: the failure lies elsewhere and keeps its own text.
        {dir.path() / "out.tif", raw},
    };
    for (const Case& c : cases) EXPECT_EQ(write_failure_sentence(c.target, raw), c.sentence) << c.target;
    // The test leaves nothing behind in the folder it looked at.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Mounting the small disks below needs a mount namespace of this program's own.
const bool OWN_MOUNTS = testing::own_mount_namespace();

// The folder exists and takes files throughout, so the first three sentences can only come from
// the error code. With io_error the code explains nothing about the folder, and the raw text comes
// back unchanged.
TEST(WriteFailure, TheSystemsReasonChoosesTheSentence) {
    TempDir dir;
    const std::string folder = quoted(dir.path());
    const fs::path target = dir.path() / "out.tif";
    const struct {
        std::errc reason;
        std::string sentence;
    } cases[] = {
        {std::errc::no_space_on_device,
         "Could not save in the folder " + folder + " because the disk is full. Free some space there, or choose another folder."},
        {std::errc::permission_denied, "Could not save in the folder " + folder +
                                           " because the folder cannot be written: you do not have permission to write in it. "
                                           "Choose another folder."},
        {std::errc::read_only_file_system,
         "Could not save in the folder " + folder + " because the folder cannot be written: its disk is read-only. Choose another folder."},
        // A reason about something else: the folder is looked at, and takes files.
        {std::errc::io_error, "raw text"},
    };
    for (const auto& c : cases) EXPECT_EQ(write_failure_sentence(target, "raw text", std::make_error_code(c.reason)), c.sentence);
}

TEST(WriteFailure, ACopyToAFullOrReadOnlyDiskLeavesNothingAndKeepsAnEarlierFile) {
    TempDir dir;
    std::string why;
    // Both disks are declared after dir, so they are destroyed before the folder that holds their
    // mount points.
    auto full = testing::MountedDisk::mount(dir.path() / "full", "size=80k", why);
    if (!full) GTEST_SKIP() << "no small disk to fill: " << why;
    auto read_only = testing::MountedDisk::mount(dir.path() / "read-only", "ro", why);
    // Once the first disk could be mounted, a second that cannot is a failure and no longer a
    // reason to skip.
    ASSERT_TRUE(read_only) << why;
    const fs::path source = dir.path() / "hillshade.tif";
    // 200 * 1024 is 204800 bytes against 80 * 1024 = 81920 on the disk, so the copy must run out
    // of room partway.
    write_file(source, std::string(200 * 1024, 'h'));  // more than the whole small disk
    write_file(full->folder() / "earlier.tif", "earlier");

    // One target is a new name and the other already exists, so both creating and replacing are
    // tried on the full disk.
    for (const fs::path& target : {full->folder() / "new.tif", full->folder() / "earlier.tif"}) {
        try {
            copy_file_atomically(source, target);
            ADD_FAILURE() << "copied to a full disk";
        } catch (const fs::filesystem_error& e) {
            EXPECT_EQ(e.code(), std::errc::no_space_on_device) << e.what();
            EXPECT_EQ(write_failure_sentence(target, e.what(), e.code()),
                      "Could not save in the folder " + quoted(full->folder()) +
                          " because the disk is full. Free some space there, or choose another folder.");
        }
    }
    // Nothing half-written is left, and the earlier file is whole.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(full->folder())) names.push_back(entry.path().filename().string());
    // Comparing the whole listing also catches a leftover temporary file under some other name.
    EXPECT_EQ(names, std::vector<std::string>{"earlier.tif"});
    EXPECT_EQ(read_file(full->folder() / "earlier.tif"), "earlier");

    try {
        copy_file_atomically(source, read_only->folder() / "new.tif");
        ADD_FAILURE() << "copied to a read-only disk";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(write_failure_sentence(read_only->folder() / "new.tif", e.what(), e.code()),
                  "Could not save in the folder " + quoted(read_only->folder()) +
                      " because the folder cannot be written: its disk is read-only. Choose another folder.");
    }
    EXPECT_TRUE(fs::is_empty(read_only->folder()));

    // Where there is room, the copy is whole, with the source's times and bits.
    fs::permissions(source, fs::perms(0640), fs::perm_options::replace);
    // Moved 30 hours back so that a copy stamped with the current time could not pass for one that
    // kept the source's.
    fs::last_write_time(source, fs::last_write_time(source) - std::chrono::hours(30));
    copy_file_atomically(source, dir.path() / "copy.tif");
    EXPECT_EQ(read_file(dir.path() / "copy.tif"), read_file(source));
    EXPECT_EQ(fs::last_write_time(dir.path() / "copy.tif"), fs::last_write_time(source));
    EXPECT_EQ(fs::status(dir.path() / "copy.tif").permissions(), fs::perms(0640));
}

TEST(WriteFailure, AFolderWithoutWritePermission) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX permission bits: a Windows folder's read-only flag does not refuse new files";
#endif
    TempDir dir;
    fs::path locked = dir.path() / "locked";
    fs::create_directories(locked);
    // Read and execute let the folder be listed and entered, but without the write bit no file can
    // be created in it.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    // The superuser writes anywhere; sysfs refuses even it.
    if (running_as_superuser()) locked = "/sys/kernel";
    if (!fs::is_directory(locked)) GTEST_SKIP() << "no folder that refuses files";
    // The raw text "zip error" gives no reason and no code is passed, so the refusal has to be
    // found by looking at the folder.
    EXPECT_EQ(write_failure_sentence(locked / "out.kmz", "zip error"),
              "Could not save in the folder " + quoted(locked) +
                  " because the folder cannot be written: you do not have permission to write in it. Choose another folder.");
    // The path is built from dir again because locked may by now name /sys/kernel, whose
    // permissions must not be changed.
    fs::permissions(dir.path() / "locked", fs::perms::owner_all, fs::perm_options::replace);
}

}  // namespace
}  // namespace ombrivo
