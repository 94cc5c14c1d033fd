// The run library: a finished run of the fixture store (stand-in pdal) kept,
// listed, opened again into the working folder, found by a new run of the
// same place (no download), and kept runs damaged by hand, full or read-only
// libraries and two keepers at once.
#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http_server.h"
#include "processing.h"
#include "run_library.h"
#include "small_disk.h"
#include "test_support.h"
#include "utils/cleanup.h"
#include "utils/config.h"
#include "base/failures.h"
#include "base/json_text.h"

namespace ombrivo {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using namespace ombrivo::testing;

constexpr double LAT = 44.050727;
constexpr double LON = -123.071215;
constexpr const char* KEPT_NAME = "44.0507_-123.0712_0.25sqmi_OR_AutzenStadium_2010";

// Mounting the small disks below needs a mount namespace of this program's own.
const bool OWN_MOUNTS = own_mount_namespace();

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(path_text(it->path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

class RunLibrary : public ::testing::Test {
protected:
    IsolatedPlatform platform;
    TestHttpServer server{fixtures_dir() / "store"};
    fs::path library = platform.tmp() / "Documents Öl" / "Ombrivo" / "Runs";
    std::vector<std::string> log;

    void SetUp() override {
        unset_env("PDAL_BIN");
        unset_env("GDALDEM_BIN");
        write_config({{"aws_index_url", server.base_url() + "/index.geojson"},
                      {"aws_base_url", server.base_url()},
                      {"paths", {{"pdal", path_text(standin_pdal())}, {"gdaldem", path_text(system_gdaldem())}}}});
    }

    ordered_json run(WorkflowStages stages = {}) {
        ProcessingOrchestrator orchestrator(with_kept_runs(std::move(stages), [this] { return library; }));
        return orchestrator
            .run_workflow(LAT, LON, 0.25, true, {}, {}, 0, [this](const std::string& line) { log.push_back(line); })
            .to_json();
    }
};

TEST_F(RunLibrary, AKeptRunIsListedOpenedAgainAndSparesTheDownload) {
    const ordered_json record = run();
    const fs::path pins = platform.tmp() / "pins.json";
    write_file(pins, "[]");
    const KeptRun kept = keep_run(record, library, {pins});
    EXPECT_EQ(kept.folder, library / KEPT_NAME);
    EXPECT_FALSE(kept.damaged()) << kept.damage;
    EXPECT_EQ(names_in(kept.folder),
              (std::vector<std::string>{"44.0507_-123.0712_0.25sqmi.tif", "44.0507_-123.0712_0.25sqmi_classic.tif",
                                        "44.0507_-123.0712_0.25sqmi_filled_cells.tif",
                                        "44.0507_-123.0712_0.25sqmi_ground.laz", "pins.json", "run.json",
                                        "thumbnail.png"}));

    const std::vector<KeptRun> listed = list_kept_runs(library);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].collection, "OR_AutzenStadium_2010");
    EXPECT_EQ(listed[0].year, 2010);
    EXPECT_EQ(listed[0].size_sqmi, 0.25);
    EXPECT_EQ(listed[0].lat, LAT);
    EXPECT_EQ(listed[0].kept_at.size(), 20u) << listed[0].kept_at;
    EXPECT_EQ(listed[0].thumbnail, kept.folder / "thumbnail.png");
    EXPECT_EQ(listed[0].record["metadata"], record["metadata"]);

    // Opened again: the files are copies in the working folder, where the
    // viewer renders and cleans up; the kept folder stays as it is.
    cleanup_output_folder();
    const ordered_json opened = open_kept_run(listed[0]);
    for (const char* member : {"laz", "dem", "hillshade"}) {
        const fs::path file = path_from_text(opened[member].get<std::string>());
        EXPECT_EQ(file.parent_path().parent_path(), get_output_dir()) << member;
        EXPECT_EQ(read_file(file), read_file(kept.folder / file.filename())) << member;
    }
    EXPECT_TRUE(fs::exists(get_output_dir() / "dem" / "44.0507_-123.0712_0.25sqmi_filled_cells.tif"));
    EXPECT_EQ(opened["metadata"], record["metadata"]);
    // The further file (the marked spots) is back beside the DEM, and the
    // record names the folder it came from.
    EXPECT_EQ(read_file(get_output_dir() / "dem" / "pins.json"), "[]");
    EXPECT_EQ(opened["kept"], path_text(kept.folder));
    // Kept again from there, the record stored does not name a folder.
    EXPECT_FALSE(keep_run(opened, library).record.contains("kept"));

    // A new run of the place takes the kept points of the collection it comes to.
    log.clear();
    WorkflowStages no_download;
    no_download.clip = [real = WorkflowStages{}.clip](const BBox& bbox, double lat, double lon, double sqmi, int rank,
                                                       const LogFunc& l, const CancelCheck& c,
                                                       const SelectedFunc& s) -> ClipResult {
        if (rank == 2) throw RuntimeFailure("the kept points were not used");
        return real(bbox, lat, lon, sqmi, rank, l, c, s);
    };
    const ordered_json again = run(no_download);
    EXPECT_THAT(log, Contains("Using the ground points kept in " + path_text(kept.folder) + " (no download)"));
    EXPECT_EQ(again["metadata"]["collection"], "OR_AutzenStadium_2010");
    EXPECT_EQ(again["metadata"]["ground_points"], record["metadata"]["ground_points"]);
}

TEST_F(RunLibrary, WithoutTheNetworkAGenerateOfAKeptPlaceTakesTheKeptPoints) {
    // The newer collections before the kept one cannot be reached: the run
    // goes on with the kept points, from the index read before.
    const KeptRun kept = keep_run(run(), library);
    cleanup_output_folder();
    log.clear();
    const std::string port = std::to_string(TestHttpServer::unused_port());
    const std::string nowhere = "http://127.0.0.1:" + port;
    write_config({{"aws_index_url", server.base_url() + "/index.geojson"},
                  {"aws_base_url", nowhere},
                  {"paths", {{"pdal", path_text(standin_pdal())}, {"gdaldem", path_text(system_gdaldem())}}}});
    const ordered_json again = run();
    EXPECT_THAT(log, Contains("Using the ground points kept in " + path_text(kept.folder) + " (no download)"));
    EXPECT_EQ(again["metadata"]["collection"], "OR_AutzenStadium_2010");
    ASSERT_FALSE(again["metadata"]["passed_over"].empty());
    EXPECT_THAT(again["metadata"]["passed_over"][0]["reason"].get<std::string>(), HasSubstr("127.0.0.1:" + port));

    // Without a kept run further on, the run still ends with the store's failure.
    remove_kept_run(kept);
    try {
        run();
        ADD_FAILURE() << "the run went on without the store";
    } catch (const Failure& e) {
        EXPECT_EQ(e.kind(), FailureKind::store_unreachable) << e.what();
    }
}

TEST_F(RunLibrary, ARunDamagedByHandIsListedAsSuchAndNeverOpened) {
    const ordered_json record = run();
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> damage;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"DEM deleted", [](const fs::path& f) { fs::remove(f / "44.0507_-123.0712_0.25sqmi.tif"); },
         "the file 44.0507_-123.0712_0.25sqmi.tif is missing"},
        {"hillshade cut short",
         [](const fs::path& f) {
             const fs::path tif = f / "44.0507_-123.0712_0.25sqmi_classic.tif";
             fs::resize_file(tif, fs::file_size(tif) / 2);
         },
         "the file 44.0507_-123.0712_0.25sqmi_classic.tif cannot be read"},
        {"record overwritten", [](const fs::path& f) { write_file(f / "run.json", "{\"hillshade\": "); },
         "its record cannot be read"},
        {"record deleted", [](const fs::path& f) { fs::remove(f / "run.json"); }, "its record is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const KeptRun kept = keep_run(record, library);
        c.damage(kept.folder);
        const std::vector<KeptRun> listed = list_kept_runs(library);
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].damage, c.says);
        EXPECT_THROW(open_kept_run(listed[0]), RuntimeFailure);
        EXPECT_FALSE(find_kept_run(library, LAT, LON, 0.25, "OR_AutzenStadium_2010"));
        // Removing it is one call, and leaves nothing.
        remove_kept_run(listed[0]);
        EXPECT_TRUE(names_in(library).empty());
    }
}

TEST_F(RunLibrary, AFullOrReadOnlyLibrarySaysWhyAndKeepsNothingHalf) {
    const ordered_json record = run();
    std::string why;
    auto full = MountedDisk::mount(platform.tmp() / "full", "size=80k", why);
    if (!full) GTEST_SKIP() << "no small disk to fill: " << why;
    auto read_only = MountedDisk::mount(platform.tmp() / "read-only", "ro", why);
    ASSERT_TRUE(read_only) << why;
    const struct {
        fs::path library;
        const char* sentence;
    } cases[] = {{full->folder() / "Runs", "because the disk is full"},
                 {read_only->folder() / "Runs", "cannot be written"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(path_text(c.library));
        try {
            keep_run(record, c.library);
            ADD_FAILURE() << "kept in " << c.library;
        } catch (const FileSystemFailure& e) {
            EXPECT_THAT(e.message(), HasSubstr(c.sentence));
        }
        EXPECT_TRUE(names_in(c.library).empty()) << ::testing::PrintToString(names_in(c.library));
    }
}

TEST_F(RunLibrary, TwoKeepersOfTheSameRunAtOnceKeepItOnce) {
    const ordered_json record = run();
    for (int round = 0; round < 5; ++round) {
        std::vector<std::thread> keepers;
        std::vector<std::string> failures(2);
        for (int i = 0; i < 2; ++i) {
            keepers.emplace_back([&, i] {
                try {
                    keep_run(record, library);
                } catch (const std::exception& e) {
                    failures[i] = e.what();
                }
            });
        }
        for (auto& keeper : keepers) keeper.join();
        EXPECT_EQ(failures, (std::vector<std::string>{"", ""}));
        // No part folder is left. (Windows cannot remove a replaced copy
        // that the other keeper still reads; the next keep sweeps it.)
        for (const std::string& name : names_in(library))
            EXPECT_TRUE(name == KEPT_NAME || name.rfind(std::string(KEPT_NAME) + ".old-", 0) == 0) << name;
        const std::vector<KeptRun> listed = list_kept_runs(library);
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_FALSE(listed[0].damaged()) << listed[0].damage;
    }
    // A keep sweeps the copies replaced before.
    keep_run(record, library);
    EXPECT_EQ(names_in(library), std::vector<std::string>{KEPT_NAME});
}

TEST(RunLibraryFolder, TheSettingNamesItElseTheDocumentsFolderHoldsIt) {
    const fs::path documents = path_from_text("/home/jürgen/Documents");
    EXPECT_EQ(run_library_dir(ordered_json::object(), documents), documents / "Ombrivo" / "Runs");
    EXPECT_EQ(run_library_dir({{"run_library_dir", ""}}, documents), documents / "Ombrivo" / "Runs");
    EXPECT_EQ(run_library_dir({{"run_library_dir", 5}}, documents), documents / "Ombrivo" / "Runs");
    EXPECT_EQ(run_library_dir({{"run_library_dir", "/srv/Karten Öl"}}, documents), path_from_text("/srv/Karten Öl"));
    EXPECT_EQ(kept_run_name(44.050727, -123.071215, 1.0, "USGS LPC/AL:2012"), "44.0507_-123.0712_1.0sqmi_USGS_LPC_AL_2012");
}

}  // namespace
}  // namespace ombrivo
