// The plain sentence a user reads when a file cannot be written where they
// chose to save it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>


#include "base/files.h"
#include "test_support.h"

namespace ombrivo {
namespace {

namespace fs = std::filesystem;
using namespace ombrivo::testing;

std::string quoted(const fs::path& p) { return "\u201C" + path_text(p) + "\u201D"; }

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

TEST(WriteFailure, AFolderWithoutWritePermission) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX permission bits: a Windows folder's read-only flag does not refuse new files";
#endif
    TempDir dir;
    fs::path locked = dir.path() / "locked";
    fs::create_directories(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    // The superuser writes anywhere; sysfs refuses even it.
    if (running_as_superuser()) locked = "/sys/kernel";
    if (!fs::is_directory(locked)) GTEST_SKIP() << "no folder that refuses files";
    EXPECT_EQ(write_failure_sentence(locked / "out.kmz", "zip error"),
              "You do not have permission to write in the folder " + quoted(locked) + ". Choose another folder.");
    fs::permissions(dir.path() / "locked", fs::perms::owner_all, fs::perm_options::replace);
}

}  // namespace
}  // namespace ombrivo
