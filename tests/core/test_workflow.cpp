// The processing run: attempts and fallback of smart selection, progress
// steps, cancel checks, the log function and the result record. Most cases
// drive the run with scripted stages; the last ones run the real stages
// against the fixture store with a missing or a sleeping pdal.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "geotiff.h"
#include "http_server.h"
#include "lidar_core/run_record.h"
#include "processing.h"
#include "test_support.h"
#include "utils/config.h"
#include "base/failures.h"
#include "base/files.h"
#include "base/json_text.h"
#include "base/text_format.h"

namespace ombrivo {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Not;
using namespace ombrivo::testing;

// The scripted clip throws this text itself, so the cases that expect it show a stage's message
// coming out of the run word for word.
const char* const NO_DATASETS =
    "No USGS/AWS LiDAR datasets found for this location. Try a different area within the United States.";
// No scripted stage throws this text. It comes from the run once every attempt has ended in too
// little coverage, so a change of wording in the workflow has to be made here too.
const char* const ALL_INSUFFICIENT =
    "All available datasets have insufficient LiDAR coverage for this area.\n\n"
    "Try a smaller area, or turn Smart Selection off to choose a collection from the list.";
// Thrown by the scripted clip, and also expected from the real stages in the case without pdal, so
// there it has to match the real message exactly.
const char* const PDAL_NOT_FOUND = "PDAL not found. Please install PDAL (typically via QGIS installation).";
// 99 characters long. The summary test cuts it at 90 and expects an ellipsis after it, so a
// shorter text would need another expectation there.
const char* const TOO_SMALL =
    "Clipped LAZ file is too small (1500 bytes). There may be insufficient LiDAR coverage for this area.";
const char* const NO_INDEX = "Failed to download AWS LiDAR index and no cache available: connection refused";
// The line break inside is deliberate: a message with several lines stays one entry in the log, so
// matching by its start still finds it once.
const char* const PIPELINE_FAILED = "PDAL pipeline failed:\nPDAL: readers.ept: Could not read from the store";

// What the collection at a rank does when clipped and checked.
enum class Coll { Dense, Sparse, TooSmall };

// A scripted catalogue and set of stages that records what the run asked for.
struct Script {
    // The index is the rank, and rank 0 is the newest. An empty list stands for a place that no
    // collection covers.
    std::vector<Coll> collections;
    // When set, this decides every clip and the values in collections no longer matter, except
    // that their number still bounds the rank.
    std::optional<std::string> every_clip_fails_with;
    bool independent = false;  // that failure is the index's or pdal's, not a collection's

    // The ranks as they were passed in, in order, including those whose clip then threw.
    std::vector<int> clip_ranks;
    std::vector<fs::path> validated;
    // Stays empty until the DEM stage is reached, so an empty value proves that the run ended
    // before it.
    std::optional<fs::path> dem_from;
    std::optional<fs::path> hillshade_from;

    // The rank is written into the file name because the later stages receive nothing but the
    // path. validate_density reads it back, and the tests recognise the chosen collection by it.
    // No such file is created.
    static fs::path laz_of(int rank) { return fs::path("/out/laz") / ("rank" + std::to_string(rank) + ".laz"); }

    // The lambdas hold a pointer to this Script, so it must outlive the orchestrator and must not
    // move. It also means that a change to collections after the call is seen by the next run.
    // Stages not set here keep the defaults of WorkflowStages.
    WorkflowStages stages() {
        WorkflowStages s;
        // The order of the steps matters: the rank is recorded first, then come the failures that
        // precede a choice, then on_selected, and last the failures of the chosen collection. A
        // failed attempt can therefore still be reported with its collection's name.
        s.clip = [this](const BBox&, double, double, double, int rank, const LogFunc& log, const CancelCheck&,
                        const SelectedFunc& on_selected) -> ClipResult {
            clip_ranks.push_back(rank);
            if (log) log("clip " + std::to_string(rank));
            // An empty list without a scripted failure means no coverage. With one, the call goes
            // on to the throws below, which is how the missing index is played with no collections
            // at all.
            if (collections.empty() && !every_clip_fails_with) throw RuntimeFailure(FailureKind::no_coverage, NO_DATASETS);
            // A negative rank is served as rank 0, though clip_ranks keeps the value that was
            // asked for.
            const int r = rank < 0 ? 0 : rank;
            if (r >= static_cast<int>(collections.size()) && !collections.empty()) {
                throw RuntimeFailure("Requested dataset rank " + std::to_string(r) + " but only " +
                                     std::to_string(collections.size()) + " dataset(s) available.");
            }
            // Chosen: the clip tells which one, and how many the listing holds.
            if (on_selected && !collections.empty()) on_selected("C" + std::to_string(r), collections.size());
            // The type of the exception makes the difference: this one ends smart selection at the
            // first attempt, while the plain RuntimeFailure with the same text in the next line
            // lets the run go on to the next rank.
            if (every_clip_fails_with && independent) throw CollectionIndependentFailure(*every_clip_fails_with);
            if (every_clip_fails_with) throw RuntimeFailure(*every_clip_fails_with);
            // Indexing is valid here: an empty list has already thrown above, with or without a
            // scripted failure, and a rank past the end was refused before.
            if (collections[r] == Coll::TooSmall) throw RuntimeFailure(FailureKind::insufficient_coverage, TOO_SMALL);
            // The id is the rank plus 100, so a record that carried the rank in place of the id
            // would be noticed. Rank 2, for example, must give dataset_id 102.
            return ClipResult{laz_of(r), ordered_json{{"name", "C" + std::to_string(r)}, {"id", 100 + r}}, 26910};
        };
        // Plays the density check from the script: a Dense collection passes, a Sparse one fails.
        // A TooSmall one does not get this far, since its clip throws.
        s.validate_density = [this](const fs::path& laz, double, const LogFunc&) {
            validated.push_back(laz);
            // Drops the four letters of "rank" from the stem and reads the rest as a number:
            // "rank3.laz" gives 3. A file name of another form would throw here or pick the wrong
            // entry.
            const int r = std::stoi(laz.stem().string().substr(4));
            return collections[r] == Coll::Dense;
        };
        // The DEM takes its name from the LAZ file, so the rank can be followed through to the
        // paths in the record. 0.42 and 0.5 come back there as point_spacing and dem_resolution.
        s.build_dem = [this](const fs::path& laz, const LogFunc&, const CancelCheck&) {
            dem_from = laz;
            return DemResult{"/out/dem/" + laz.stem().string() + ".tif", 0.42, 0.5};
        };
        s.render_hillshade = [this](const fs::path& dem, const LogFunc&, const CancelCheck&) {
            hillshade_from = dem;
            return fs::path("/out/hillshades/" + dem.stem().string() + "_classic.tif");
        };
        return s;
    }
};

// What one run left behind. Either result is set or error holds the message; log and progress are
// filled in both cases, up to the point where the run ended.
struct Outcome {
    std::optional<ordered_json> result;
    std::string error;
    std::vector<std::string> log;
    std::vector<std::tuple<int, int, std::string>> progress;
};

// Runs the workflow and turns a RuntimeFailure into text. Other exceptions pass through, so a test
// that uses this helper fails if one appears. The default place is the one for which the expected
// bounding boxes below were worked out.
Outcome run(ProcessingOrchestrator& orch, bool smart, int start_rank = 0, CancelCheck cancel = [] { return false; },
            double lat = 40.0, double lon = -105.0) {
    Outcome r;
    try {
        // The callbacks write straight into the outcome, so whatever was reported before a throw
        // is kept. The record is converted to JSON here because the tests compare it in that form.
        r.result = orch.run_workflow(
            lat, lon, 0.25, smart,
            [&r](int step, int total, const std::string& msg) { r.progress.emplace_back(step, total, msg); },
            cancel, start_rank, [&r](const std::string& line) { r.log.push_back(line); })
                       .to_json();
    } catch (const RuntimeFailure& e) {
        r.error = e.message();
    }
    return r;
}

// Searching backwards from position 0 can match at the very start and nowhere else. The attempt
// headings begin with a line break, so their prefix has to include it.
std::vector<std::string> lines_starting(const std::vector<std::string>& log, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& l : log) {
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
}

// ---------------------------------------------------------------------------

TEST(SmartSelection, CoursesOfTheRun) {
    using C = Coll;
    // One row of the table: the script in the first fields, then what the run must have asked for
    // and how it must end. The rows are filled by position, so a new field belongs at the end or
    // in every row.
    struct Case {
        const char* what;
        bool smart;
        int start_rank;
        std::vector<Coll> collections;
        std::optional<std::string> every_clip_fails_with;
        bool independent;  // ... for a cause outside the collections
        std::vector<int> clip_ranks;
        std::string error;                 // empty: the run succeeds
        // The failing rows hold -1, which is not looked at, because the checks that use it run for
        // a success alone.
        int laz_rank;                      // success: the rank whose file the DEM is built from
        std::vector<std::string> errors;   // the "Error with dataset" lines
    };
    const std::string err0_small = std::string("Error with dataset 0: ") + TOO_SMALL;
    // Builds the expected lines for ranks 0 to n-1, all with the same message, for runs that start
    // at rank 0.
    auto error_lines = [](const std::string& m, int n) {
        std::vector<std::string> v;
        for (int i = 0; i < n; ++i) v.push_back("Error with dataset " + std::to_string(i) + ": " + m);
        return v;
    };
    // At most five attempts are made. A failure on the fifth ends the run and gets no "Error with
    // dataset" line, which is why five failing clips expect four such lines. Three failing clips
    // expect three, because there the listing runs out before the limit is reached. Starting at
    // rank 1 with three collections gives the ranks 1 and 2.
    const std::vector<Case> cases = {
        {"the newest passes", true, 0, {C::Dense, C::Sparse}, {}, false, {0}, "", 0, {}},
        // Never a rank beyond the listing.
        {"three collections, all sparse", true, 0, {C::Sparse, C::Sparse, C::Sparse}, {}, false, {0, 1, 2},
         ALL_INSUFFICIENT, -1, {}},
        {"two collections, too small and sparse", true, 0, {C::TooSmall, C::Sparse}, {}, false, {0, 1},
         ALL_INSUFFICIENT, -1, {err0_small}},
        // A cause every collection met alike is the end, not the coverage.
        {"three collections, every clip fails", true, 0, {C::Dense, C::Dense, C::Dense}, std::string(PIPELINE_FAILED),
         false, {0, 1, 2}, PIPELINE_FAILED, -1, error_lines(PIPELINE_FAILED, 3)},
        {"six collections, the first five sparse", true, 0,
         {C::Sparse, C::Sparse, C::Sparse, C::Sparse, C::Sparse, C::Dense}, {}, false, {0, 1, 2, 3, 4}, "", 4, {}},
        {"the newest too small, the next passes", true, 0, {C::TooSmall, C::Dense}, {}, false, {0, 1}, "", 1,
         {err0_small}},
        {"no collection covers the area", true, 0, {}, {}, false, {0}, NO_DATASETS, -1, {}},
        {"every collection fails its clip", true, 0, {C::Dense, C::Dense, C::Dense, C::Dense, C::Dense},
         std::string(PIPELINE_FAILED), false, {0, 1, 2, 3, 4}, PIPELINE_FAILED, -1, error_lines(PIPELINE_FAILED, 4)},
        {"no index cache and no download", true, 0, {}, std::string(NO_INDEX), true, {0}, NO_INDEX, -1, {}},
        {"pdal missing", true, 0, {C::Dense, C::Dense, C::Dense}, std::string(PDAL_NOT_FOUND), true, {0},
         PDAL_NOT_FOUND, -1, {}},
        {"starting at rank 1", true, 1, {C::Sparse, C::Sparse, C::Dense}, {}, false, {1, 2}, "", 2, {}},
        {"without smart selection: rank out of range unchanged", false, 2, {C::Dense, C::Dense}, {}, false, {2},
         "Requested dataset rank 2 but only 2 dataset(s) available.", -1, {}},
        {"without smart selection: no density check", false, 0, {C::Sparse}, {}, false, {0}, "", 0, {}},
        {"without smart selection: one failure ends the run", false, 0, {C::TooSmall, C::Dense}, {}, false, {0},
         TOO_SMALL, -1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Fills the first three members by position; the recording members start empty, so each
        // case sees its own calls alone. The order of the members in Script is therefore part of
        // this line.
        Script script{c.collections, c.every_clip_fails_with, c.independent};
        ProcessingOrchestrator orch(script.stages());
        const Outcome r = run(orch, c.smart, c.start_rank);

        EXPECT_EQ(script.clip_ranks, c.clip_ranks);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(lines_starting(r.log, "Error with dataset"), c.errors);
        if (c.error.empty()) {
            // Ends the whole test when it fails, since the lines below read the result; the
            // remaining rows are then not run.
            ASSERT_TRUE(r.result.has_value());
            EXPECT_EQ(script.dem_from, Script::laz_of(c.laz_rank));
            EXPECT_EQ((*r.result)["laz"], Script::laz_of(c.laz_rank).string());
            EXPECT_EQ((*r.result)["metadata"]["dataset_id"], 100 + c.laz_rank);
            // Errors of single attempts may stand in the log of a successful run, but the "ERROR:
            // " line is kept for a run that fails as a whole.
            EXPECT_THAT(r.log, Not(Contains(::testing::StartsWith("ERROR: "))));
        } else {
            EXPECT_FALSE(r.result.has_value());
            EXPECT_FALSE(script.dem_from.has_value());
            // The failure is the last thing logged, with the same text that the exception carried.
            EXPECT_EQ(r.log.back(), "ERROR: " + c.error);
        }
        // Without smart selection the density stage must not even be called; a sparse collection
        // is then used as it is.
        if (!c.smart) EXPECT_TRUE(script.validated.empty());
    }
}

// Six sparse collections leave one untried when the five attempts are used up. The run then goes
// on with the fifth file, whereas a listing that ends sooner, all of it sparse, fails. The log
// still has five complaints about density and no success line.
TEST(SmartSelection, DensityFailureOnTheFifthAttemptGoesOnWithItsFile) {
    Script script{{Coll::Sparse, Coll::Sparse, Coll::Sparse, Coll::Sparse, Coll::Sparse, Coll::Sparse}};
    ProcessingOrchestrator orch(script.stages());
    const Outcome r = run(orch, true);
    ASSERT_TRUE(r.result.has_value()) << r.error;
    EXPECT_EQ(script.clip_ranks, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(script.dem_from, Script::laz_of(4));
    EXPECT_EQ((*r.result)["laz"], Script::laz_of(4).string());
    EXPECT_THAT(r.log, Not(Contains(::testing::StartsWith("Successfully obtained LiDAR data"))));
    EXPECT_THAT(lines_starting(r.log, "Point density insufficient"), ::testing::SizeIs(5));
}

// Failures of other types must leave the run at once, with their type unchanged, even though a
// second collection would have passed.
TEST(SmartSelection, OnlyRuntimeFailuresTakePartInTheFallback) {
    struct Case {
        const char* what;
        // Throws the exception under test. Kept as a function so that the exact type is raised
        // inside the clip stage and not copied into a base class.
        std::function<void()> raise;
    };
    const std::vector<Case> cases = {
        {"tool cannot start",
         [] { throw std::system_error(std::make_error_code(std::errc::permission_denied), "pdal"); }},
        {"not-found failure", [] { throw NotFoundFailure("PDAL not found."); }},
        {"file system failure",
         [] { throw fs::filesystem_error("cannot write", std::make_error_code(std::errc::read_only_file_system)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Script script{{Coll::Dense, Coll::Dense}};
        WorkflowStages stages = script.stages();
        int clips = 0;
        stages.clip = [&](const BBox&, double, double, double, int, const LogFunc&, const CancelCheck&,
                          const SelectedFunc&) -> ClipResult {
            ++clips;
            // Throws in every row, so the return below it merely satisfies the declared return
            // type.
            c.raise();
            return {};
        };
        ProcessingOrchestrator orch(stages);
        std::string what;
        try {
            // Called directly and not through the helper, because the type of the exception is
            // what counts here. No log function is passed, so the log is read from the
            // orchestrator itself.
            orch.run_workflow(40.0, -105.0, 0.25, true, [](int, int, const std::string&) {}, [] { return false; });
            ADD_FAILURE() << "expected a failure";
        } catch (const RuntimeFailure&) {
            // This handler has to stand before the general one: handlers are tried in order, and
            // the general one would hide that the failure had been turned into a RuntimeFailure.
            ADD_FAILURE() << "the failure changed its kind";
        } catch (const std::exception& e) {
            what = e.what();
        }
        // One call shows that the second collection was not tried.
        EXPECT_EQ(clips, 1);
        EXPECT_EQ(orch.log_messages.back(), "ERROR: " + what);
    }
}

TEST(Workflow, ProgressStepsAndLogOfARunWithOneFallback) {
    Script script{{Coll::Sparse, Coll::Dense}};
    ProcessingOrchestrator orch(script.stages());
    const Outcome r = run(orch, true);
    ASSERT_TRUE(r.result.has_value()) << r.error;

    using P = std::tuple<int, int, std::string>;
    // The download step is reported once per attempt with the same number, so progress does not
    // run backwards on a fallback. The last step is reported twice, at its start and when all is
    // done.
    EXPECT_THAT(r.progress, ElementsAre(P{1, 4, "Finding LiDAR datasets..."},
                                        P{2, 4, "Downloading LiDAR data (attempt 1)..."},
                                        P{2, 4, "Downloading LiDAR data (attempt 2)..."},
                                        P{3, 4, "Creating terrain model..."}, P{4, 4, "Generating hillshade..."},
                                        P{4, 4, "Complete!"}));
    // The box is a square on the ground: a quarter of a square mile has sides of half a mile, so
    // the centre lies a quarter mile, about 0.0036 degrees of latitude, from each edge. In
    // longitude that is divided by the cosine of 40 degrees: 0.003614 / 0.7660 = 0.004718. All
    // digits are compared.
    EXPECT_THAT(r.log, ElementsAre("AOI bbox: (-105.00471797580427, 39.99638582085237, -104.99528202419573, "
                                   "40.00361417914763)",
                                   "\nAttempt 1: Trying dataset rank 0...", "clip 0", "Validating point density...",
                                   "Point density insufficient, trying next dataset...",
                                   "\nAttempt 2: Trying dataset rank 1...", "clip 1", "Validating point density...",
                                   "Successfully obtained LiDAR data: rank1.laz", "\n=== DEM Generation ===",
                                   // Paths with the system's separators.
                                   "DEM created: " + shown_path("/out/dem/rank1.tif"), "\n=== Hillshade Generation ===",
                                   "Hillshade created: " + shown_path("/out/hillshades/rank1_classic.tif")));
    // The orchestrator keeps the same lines that it hands to the log function; after a single run
    // the two lists are equal.
    EXPECT_EQ(orch.log_messages, r.log);
}

TEST(Workflow, ResultRecordKeysInOrderWithTheIdAsStored) {
    // A zero, a text and a text with blanks around it: ids that a test for truth, a conversion to
    // a number or a trim would change.
    for (const ordered_json& id : {ordered_json(0), ordered_json("OR_Autzen_2010"), ordered_json(" padded ")}) {
        SCOPED_TRACE(id.dump());
        Script script{{Coll::Dense}};
        WorkflowStages stages = script.stages();
        // This clip does not call on_selected, so the record carries no collection name, although
        // the properties hold one. The expected record relies on that.
        stages.clip = [&](const BBox&, double, double, double, int, const LogFunc&, const CancelCheck&,
                          const SelectedFunc&) {
            return ClipResult{Script::laz_of(0), ordered_json{{"name", "x"}, {"id", id}}, 3857};
        };
        ProcessingOrchestrator orch(stages);
        const Outcome r = run(orch, true);
        ASSERT_TRUE(r.result.has_value()) << r.error;
        const ordered_json expected = ordered_json::parse(R"({
          "hillshade": "/out/hillshades/rank0_classic.tif", "dem": "/out/dem/rank0.tif", "laz": "/out/laz/rank0.laz",
          "bbox": [-105.00471797580427, 39.99638582085237, -104.99528202419573, 40.00361417914763],
          "metadata": {"center_lat": 40.0, "center_lon": -105.0, "size_sqmi": 0.25, "dataset_id": null,
                       "epsg": 3857, "point_spacing": 0.42, "dem_resolution": 0.5}})");
        // Assigning to a key that is already there keeps its place in ordered_json. That is why
        // the template holds a null for dataset_id: added afterwards, the key would land at the
        // end and the texts would differ.
        ordered_json want = expected;
        want["metadata"]["dataset_id"] = id;
        want["laz"] = path_text(Script::laz_of(0));  // joined with the system's separator
        // Member order and integer/real kinds both count: compare the texts.
        EXPECT_EQ(to_json_text(*r.result, JsonEscape::Utf8AsIs), to_json_text(want, JsonEscape::Utf8AsIs));
        // Checked on its own so that a change of kind, such as 0 turning into "0", is reported
        // plainly.
        EXPECT_EQ((*r.result)["metadata"]["dataset_id"].type(), id.type());
    }
}

// One orchestrator used for two runs: its list is not cleared at the start of a run, while each
// outcome collects the lines of its own run.
TEST(Workflow, LogMessagesGrowOverRuns) {
    Script script{{Coll::Dense}};
    ProcessingOrchestrator orch(script.stages());
    const Outcome first = run(orch, true);
    const size_t after_first = orch.log_messages.size();
    ASSERT_EQ(after_first, first.log.size());
    // Takes effect on the orchestrator already built, because the scripted stages read the Script
    // through a pointer. The second run then finds no collection and fails.
    script.collections.clear();
    const Outcome second = run(orch, true);
    EXPECT_EQ(orch.log_messages.size(), after_first + second.log.size());
    EXPECT_EQ(orch.log_messages.back(), std::string("ERROR: ") + NO_DATASETS);
}

TEST(Workflow, CancelChecksBetweenTheSteps) {
    // The n-th question answers yes; the four places are after step 1, at each
    // attempt's start, after the attempts and after the DEM.
    struct Case {
        // The number of the first question that is answered yes. With 2, the run stops at the
        // start of the first attempt, before the download is reported, so the progress count is
        // still 1. With 4, the steps 1 to 3 have been reported and the DEM exists.
        int yes_at;
        std::vector<int> clip_ranks;
        bool dem_built;
        size_t progress_reports;
    };
    const Case cases[] = {
        {1, {}, false, 1},
        {2, {}, false, 1},
        {3, {0}, false, 2},
        {4, {0}, true, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.yes_at);
        Script script{{Coll::Dense}};
        ProcessingOrchestrator orch(script.stages());
        int asked = 0;
        // Once it has said yes it keeps saying yes, like a pressed cancel button.
        const Outcome r = run(orch, true, 0, [&] { return ++asked >= c.yes_at; });
        EXPECT_EQ(r.error, "Cancelled by user");
        // Equal numbers mean two things: the run did reach that question, and it asked no further
        // one after the yes.
        EXPECT_EQ(asked, c.yes_at);
        EXPECT_EQ(script.clip_ranks, c.clip_ranks);
        EXPECT_EQ(script.dem_from.has_value(), c.dem_built);
        EXPECT_FALSE(script.hillshade_from.has_value());
        EXPECT_EQ(r.progress.size(), c.progress_reports);
        EXPECT_EQ(r.log.back(), "ERROR: Cancelled by user");
    }
}

TEST(Workflow, CancelAfterTheHillshadeIsNotSeen) {
    Script script{{Coll::Dense}};
    WorkflowStages stages = script.stages();
    std::atomic<bool> cancelled{false};
    // A copy taken before the stage is replaced. Calling through stages inside the new lambda
    // would make it call itself.
    auto render = stages.render_hillshade;
    stages.render_hillshade = [&](const fs::path& dem, const LogFunc& log, const CancelCheck& cc) {
        fs::path out = render(dem, log, cc);
        // Set after the picture is finished, so the checks before and during the hillshade still
        // answered no. The run must then complete normally and not throw its result away.
        cancelled = true;
        return out;
    };
    ProcessingOrchestrator orch(stages);
    const Outcome r = run(orch, true, 0, [&] { return cancelled.load(); });
    EXPECT_TRUE(r.result.has_value()) << r.error;
    EXPECT_EQ(std::get<2>(r.progress.back()), "Complete!");
}

TEST(Workflow, CancelDuringAClipIsRetriedThenEndsAtTheNextCheck) {
    Script script{{Coll::Dense, Coll::Dense}};
    WorkflowStages stages = script.stages();
    bool cancelled = false;
    stages.clip = [&](const BBox&, double, double, double, int, const LogFunc&, const CancelCheck& cc,
                      const SelectedFunc&) -> ClipResult {
        // Set inside the clip, so the checks before the attempt have passed and the first yes is
        // given in the middle of the stage.
        cancelled = true;
        // A cancel thrown by a stage is a plain RuntimeFailure. The fallback therefore logs it
        // like a failure of collection 0 and moves on, and the check at the start of the next
        // attempt is what ends the run.
        if (cc()) throw RuntimeFailure("Cancelled by user");
        return {};
    };
    ProcessingOrchestrator orch(stages);
    const Outcome r = run(orch, true, 0, [&] { return cancelled; });
    EXPECT_EQ(r.error, "Cancelled by user");
    EXPECT_THAT(lines_starting(r.log, "Error with dataset"), ElementsAre("Error with dataset 0: Cancelled by user"));
    // The check comes before the heading of the attempt is logged, so the second attempt leaves no
    // line.
    EXPECT_EQ(lines_starting(r.log, "\nAttempt").size(), 1u);
    EXPECT_EQ(r.log.back(), "ERROR: Cancelled by user");
}

// ---------------------------------------------------------------------------
// Real stages against the fixture store

// The centre of the three fixture collections.
constexpr double AUTZEN_LAT = 44.050727;
constexpr double AUTZEN_LON = -123.071215;

// Gives each test its own platform and a running server for the fixture store. Both tool variables
// are unset, so a setting on the developer's machine cannot decide which program is found.
class RealStages : public ::testing::Test {
protected:
    IsolatedPlatform platform;
    ScopedUnsetEnv no_pdal_bin{"PDAL_BIN"};
    ScopedUnsetEnv no_gdaldem_bin{"GDALDEM_BIN"};
    TestHttpServer server{fixtures_dir() / "store"};

    // Must be called before the run, because the real stages find the server and the tools through
    // this configuration. Pass null for no pdal at all, or the path of a tool as text.
    void configure(const ordered_json& pdal) {
        // No pdal installed either (the Windows lane has the SDK's on PATH).
        if (pdal.is_null()) hide_tool("pdal", "PDAL_BIN");
        // The server's address is known once it is running, so the settings are written at run
        // time and not kept as a fixture. Here gdaldem is null in every case.
        const ordered_json settings{{"paths", {{"pdal", pdal}, {"gdaldem", nullptr}}},
                                    {"aws_index_url", server.base_url() + "/index.geojson"},
                                    {"aws_base_url", server.base_url()}};
        write_config(settings);
    }
};

// Causes that no other collection can mend end smart selection at the first
// attempt: a missing pdal, and a coverage index whose host accepts the
// connection and never answers (given up after the short answer bound, not
// the index's whole time-out; the failure names the host).
TEST_F(RealStages, FailuresOutsideTheCollectionsEndTheFallbackAtOnce) {
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    const struct {
        const char* what;
        bool hanging_index;
        std::string error;
    } cases[] = {
        {"pdal missing", false, PDAL_NOT_FOUND},
        {"index host never answers", true,
         "Failed to download AWS LiDAR index and no cache available: connection to " + host +
             " failed: the server accepted the connection but did not answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        configure(nullptr);
        // Without a cached copy the index has to come from the server. A copy left by an earlier
        // case would let the run get past the hanging host and change the expected message.
        fs::remove(get_cache_dir() / "aws_resources.geojson");
        _set_catalogue_timeouts({30.0, 10.0, 0.2});
        if (c.hanging_index) server.set_fault(HttpFault::Slow, 600.0);
        // The server is shared by both cases and keeps counting, so the requests of one run are
        // the difference from this value.
        const int requests_before = server.request_count();

        ProcessingOrchestrator orch;
        const Outcome r = run(orch, true, 0, [] { return false; }, AUTZEN_LAT, AUTZEN_LON);
        // The fault and the time-outs are put back after each run, so the next case starts from
        // the normal state whatever the order of the table.
        server.set_fault(HttpFault::None);
        _set_catalogue_timeouts({});

        EXPECT_EQ(r.error, c.error);
        EXPECT_THAT(lines_starting(r.log, "Error with dataset"), ::testing::IsEmpty());
        EXPECT_THAT(lines_starting(r.log, "\nAttempt "), ::testing::SizeIs(1));
        // A single request: the silent host is not asked again, neither by a retry nor for another
        // collection.
        if (c.hanging_index) EXPECT_EQ(server.request_count() - requests_before, 1);
        EXPECT_EQ(r.log.back(), "ERROR: " + c.error);
    }
}

TEST_F(RealStages, MissingGdaldemEndsTheRunAfterTheDem) {
    configure(nullptr);
    hide_tool("gdaldem", "GDALDEM_BIN");

    Script script{{Coll::Dense, Coll::Dense}};
    WorkflowStages stages = script.stages();
    // A default WorkflowStages carries the real functions, so this takes one of them while clip,
    // density check and DEM stay scripted.
    stages.render_hillshade = WorkflowStages{}.render_hillshade;  // the real classic hillshade
    ProcessingOrchestrator orch(stages);
    const Outcome r = run(orch, true);
    EXPECT_EQ(r.error,
              "Could not find 'gdaldem'.\n\nPlease install GDAL (typically via QGIS installation) or set "
              "GDALDEM_BIN environment variable.");
    // The second collection is not tried. The fallback covers the attempts to get data, and by the
    // time the hillshade is made that part is over.
    EXPECT_EQ(script.clip_ranks, (std::vector<int>{0}));
    // Proves that the real hillshade stage was entered and that the failure came from there.
    EXPECT_THAT(r.log, Contains("=== Generating Classic Hillshade ==="));
    EXPECT_THAT(r.log, Not(Contains(::testing::StartsWith("Error with dataset"))));
    EXPECT_EQ(r.log.back(), "ERROR: " + r.error);
}

TEST_F(RealStages, CancelWhilePdalRuns) {
    const fs::path started = platform.tmp() / "started";
    const fs::path pdal = write_fake_tool(platform.tmp() / "pdal", {"touch=" + path_text(started), "forever"});
    configure(path_text(pdal));

    ProcessingOrchestrator orch;
    // The answer becomes yes when the marker exists, so the checks before the tool starts let the
    // run pass. No timing is involved.
    const Outcome r = run(orch, true, 0, [&] { return fs::exists(started); }, AUTZEN_LAT, AUTZEN_LON);
    EXPECT_EQ(r.error, "Cancelled by user");
    // The same course as with the scripted cancel: logged as a failure of collection 0, then ended
    // at the next check.
    EXPECT_THAT(lines_starting(r.log, "Error with dataset"), ElementsAre("Error with dataset 0: Cancelled by user"));
    EXPECT_THAT(r.log, Contains("Running PDAL pipeline..."));
    EXPECT_EQ(r.log.back(), "ERROR: Cancelled by user");
}

// The record a run hands on reads back through the record reader; a record
// that lacks a number, or holds something else there, reads as none (0).
TEST(RunRecord, MetadataNumbersReadBack) {
    RunResult run;
    run.metadata.center_lat = 44.0507;
    run.metadata.epsg = 6339;
    run.metadata.dem_resolution = 0.5;
    const ordered_json record = run.to_json();
    // Compared exactly, since the number is carried as a double and not written to text and read
    // again.
    EXPECT_EQ(run_metadata_real(record, "center_lat"), 44.0507);
    // Stored as an integer and read as a real number, so the reader accepts both kinds.
    EXPECT_EQ(run_metadata_real(record, "epsg"), 6339.0);
    EXPECT_EQ(run_metadata_real(record, "dem_resolution"), 0.5);
    // The key is there with a JSON null as its value, and that must read as no number, just like a
    // missing key.
    EXPECT_EQ(run_metadata_number(record, "dataset_id"), nullptr);  // null without a collection id

    // In order: a record that is no object, one without metadata, metadata that is a list, then a
    // text and a truth value where the number should be. None of them may throw.
    const ordered_json odd[] = {
        ordered_json::array(),
        ordered_json::object(),
        ordered_json::parse(R"({"metadata": [1]})"),
        ordered_json::parse(R"({"metadata": {"center_lat": "44.05"}})"),
        ordered_json::parse(R"({"metadata": {"center_lat": true}})"),
    };
    for (const ordered_json& r : odd) {
        EXPECT_EQ(run_metadata_number(r, "center_lat"), nullptr) << r.dump();
        EXPECT_EQ(run_metadata_real(r, "center_lat"), 0.0) << r.dump();
    }
}

// ---------------------------------------------------------------------------
// How much of the requested square the ground points cover.

TEST(GroundCoverage, DataAreaOfADemCountsOnlyCellsWithData) {
    TempDir dir;
    struct Case {
        const char* what;
        int epsg;
        // Ground area is the cell's area times the square of the unit's length. In feet, a cell of
        // 2 units is 0.6096 m wide, or 0.3716 square metres, and 65 of them make about 24.2.
        double cell;           // size in the units of the coordinate system
        double square_metres;  // 100 cells, 30 no-data and 5 NaN among them: 65 with data
        // The northing of the upper edge. It matters for Web Mercator, whose scale depends on
        // latitude, so that case sets its own.
        double top = 4400000.0;
    };
    const Case cases[] = {
        {"metres", 26910, 2.0, 65 * 4.0},
        // Web Mercator at 44.05 deg N (the fixture's latitude): a unit is
        // 0.7187 m on the ground, a unit cell 0.5166 square metres.
        {"Web Mercator", 3857, 1.0, 65 * 0.5165987698513855, 5473000.0},
        {"international feet", 2992, 2.0, 65 * 4.0 * 0.3048 * 0.3048},
        {"no coordinate system: metres", 0, 0.5, 65 * 0.25},
    };
    for (const Case& c : cases) {
        GeoTiff tif;
        tif.width = tif.height = 10;
        // The three upper rows give 30 no-data cells and half of the fourth row gives 5 NaN cells.
        // Both kinds must be left out, and NaN needs a test of its own because it compares unequal
        // to everything.
        tif.cells = cells_of(10, 10, [](int x, int y) {
            if (y < 3) return -9999.0;
            if (y == 3 && x < 5) return std::nan("");
            return 100.0 + x;
        });
        // In GDAL's order: left edge, cell width, rotation, top edge, rotation, cell height. The
        // height is negative because rows run downwards while northings grow upwards.
        tif.transform = {-13700000.0, c.cell, 0.0, c.top, 0.0, -c.cell};
        tif.nodata = -9999.0;
        tif.epsg = c.epsg;
        const fs::path path = write_geotiff(dir.path() / (std::string(c.what) + ".tif"), tif);
        const std::optional<double> area = data_area_square_metres(path);
        ASSERT_TRUE(area) << c.what;
        // The tolerance is relative, one millionth of the area, so it is equally strict for all
        // units.
        EXPECT_NEAR(*area, c.square_metres, 1e-6 * c.square_metres) << c.what;
    }

    // Cells in degrees say nothing about ground area; nor does a file GDAL cannot read.
    GeoTiff geographic;
    geographic.width = geographic.height = 2;
    geographic.cells = {1, 2, 3, 4};
    geographic.transform = {-123.0, 0.001, 0.0, 44.0, 0.0, -0.001};
    geographic.epsg = 4326;
    // The answer is an empty optional and not zero: an unknown area must not be mistaken for a DEM
    // without data.
    EXPECT_FALSE(data_area_square_metres(write_geotiff(dir.path() / "degrees.tif", geographic)));
    write_file(dir.path() / "not.tif", "not a raster");
    EXPECT_FALSE(data_area_square_metres(dir.path() / "not.tif"));
}

TEST(GroundCoverage, ShareOfTheSquareReachesTheRecordTheLogAndTheNote) {
    struct Case {
        std::optional<double> square_metres;  // what the DEM holds
        std::optional<double> share;          // in the record
        std::optional<std::string> note;
    };
    // Despite its name this is an area: the square metres in the requested quarter of a square
    // mile, roughly 647,500.
    const double quarter_mile = 0.25 * SQUARE_METRES_PER_SQUARE_MILE;
    // The rows stand on both sides of the limits: a share of 0.9 gives no note while 0.894 does,
    // and 0.004 would round to 0%, so it is worded as less than 1%.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt},
        {quarter_mile * 1.02, 1.0, std::nullopt},  // cells past the edge never make it more than all
        {quarter_mile * 0.95, 0.95, std::nullopt},
        {quarter_mile * 0.9, 0.9, std::nullopt},
        {quarter_mile * 0.894, 0.894, "Ground points cover about 89% of the requested 0.25 sq mi."},
        {quarter_mile * 0.104, 0.104, "Ground points cover about 10% of the requested 0.25 sq mi."},
        {quarter_mile * 0.004, 0.004, "Ground points cover less than 1% of the requested 0.25 sq mi."},
    };
    for (const Case& c : cases) {
        Script script{{Coll::Dense}};
        WorkflowStages stages = script.stages();
        // The check inside the stage makes sure that the DEM just built is what gets measured.
        stages.measure_ground = [&c](const fs::path& dem) -> std::optional<double> {
            EXPECT_EQ(dem, fs::path("/out/dem/rank0.tif"));
            return c.square_metres;
        };
        ProcessingOrchestrator orch(stages);
        const Outcome r = run(orch, true);
        ASSERT_TRUE(r.result) << r.error;
        const ordered_json& md = (*r.result)["metadata"];
        const auto coverage_lines = lines_starting(r.log, "Ground coverage: ");
        if (c.share) {
            ASSERT_TRUE(md.contains("ground_coverage"));
            EXPECT_NEAR(md["ground_coverage"].get<double>(), *c.share, 1e-9);
            ASSERT_EQ(coverage_lines.size(), 1u);
            // The log gives one decimal where the note gives whole percent: a share of 0.894 is
            // 89.4% here and 89% there.
            EXPECT_EQ(coverage_lines[0], "Ground coverage: " + format_fixed(*c.share * 100, 1) + "% of the requested area");
        } else {
            // With nothing measured the key is left out altogether, not stored as null or 0.
            EXPECT_FALSE(md.contains("ground_coverage"));
            EXPECT_TRUE(coverage_lines.empty());
        }
        EXPECT_EQ(partial_coverage_note(*r.result), c.note);
    }
}

}  // namespace
}  // namespace ombrivo

namespace ombrivo {
namespace {

// What the viewer is told about a run: the collection used and its year, the
// newer ones passed over and why, the ground points and their density per
// ground square metre, and every length on the ground.
TEST(RunRecord, SaysWhatTheRunUsedAndWhatItPassedOver) {
    // Two collections fail for different reasons, one in the density check and one in the clip, so
    // both ways into the list of passed-over collections are covered before the third succeeds.
    Script script{{Coll::Sparse, Coll::TooSmall, Coll::Dense}};
    WorkflowStages stages = script.stages();
    const auto scripted_clip = stages.clip;
    const char* const names[] = {"OR_Thin_2023", "OR_Small_2019", "OR_AutzenStadium_2010"};
    // Wraps the scripted clip so that its failures stay in force. Just the names, the properties
    // and the covered share are replaced.
    stages.clip = [&](const BBox& b, double lat, double lon, double sqmi, int rank, const LogFunc& log,
                      const CancelCheck& cancel, const SelectedFunc& selected) {
        // The scripted clip names its collections "C<rank>": these names instead.
        const SelectedFunc renamed = [&](const std::string&, size_t size) { selected(names[rank], size); };
        // For rank 1 this throws, but on_selected has been called by then, which is how the failed
        // collection is still known by name. The lines below run for a successful clip alone.
        ClipResult clip = scripted_clip(b, lat, lon, sqmi, rank, log, cancel, renamed);
        clip.props = ordered_json{{"name", names[rank]}, {"id", rank}};
        clip.square_share = 0.64;
        return clip;
    };
    // The fourth value is the number of ground points; the plain script leaves it out.
    stages.build_dem = [](const fs::path&, const LogFunc&, const CancelCheck&) {
        return DemResult{"/out/dem/rank2.tif", 1.864, 1.0, 26107};
    };
    const double quarter_mile = 0.25 * SQUARE_METRES_PER_SQUARE_MILE;
    stages.measure_ground = [&](const fs::path&) -> std::optional<double> { return quarter_mile * 0.09; };
    // Ground metres per map unit. Lengths are multiplied by it: 1.864 units become 1.340 m and one
    // unit becomes 0.72 m.
    stages.ground_scale = [](const fs::path&) { return 0.7187; };
    ProcessingOrchestrator orch(stages);
    const Outcome r = run(orch, true);
    ASSERT_TRUE(r.result) << r.error;
    const ordered_json& md = (*r.result)["metadata"];
    EXPECT_EQ(md["collection"], "OR_AutzenStadium_2010");
    EXPECT_EQ(md["collection_year"], 2010);
    // The name holds a single year, so there is no separate year of delivery and the key is
    // absent.
    EXPECT_FALSE(md.contains("collection_delivered"));
    EXPECT_EQ(md["collection_share"], 0.64);
    EXPECT_EQ(md["passed_over"].size(), 2u);
    EXPECT_EQ(md["ground_points"], 26107);
    // Points are divided by the area that holds data, not by the requested square: 26107 over 9%
    // of it, about 58,275 square metres, gives 0.448, shown as 0.45.
    EXPECT_NEAR(md["ground_density"].get<double>(), 26107 / (quarter_mile * 0.09), 1e-9);
    EXPECT_EQ(md["ground_metres_per_unit"], 0.7187);
    // The log gives the map units' figures on the ground too.
    EXPECT_THAT(r.log, Contains("Point spacing: 1.340m on the ground (1.864 map units)"));
    EXPECT_THAT(r.log, Contains("DEM resolution: 0.72m on the ground (1.00 map units)"));

    // The lines as a whole, in order. The reason for the first collection is shorter than its log
    // line, and the second is cut after 90 characters.
    EXPECT_THAT(run_summary_lines(*r.result),
                ElementsAre("Collection: OR_AutzenStadium_2010 (2010)", "Its outline covers 64% of the square",
                            "Newer collections passed over:",
                            "\u2022 OR_Thin_2023: Point density insufficient",
                            "\u2022 OR_Small_2019: " + std::string(TOO_SMALL).substr(0, 90) + "\u2026",
                            "Ground points: 26,107 (0.45 per m\u00b2)", "Point spacing: 1.340m on the ground (1.864 map units)",
                            "DEM resolution: 0.72m on the ground (1.00 map units)"));
}

TEST(RunRecord, SummaryOfARecordWithLittleInIt) {
    struct Case {
        const char* record;
        std::vector<std::string> lines;
    };
    // Each record has just a few keys, and a missing one leaves out its line instead of printing a
    // zero. Spacing is given with three decimals and resolution with two. Line breaks within a
    // reason become blanks and a trailing one is dropped.
    const Case cases[] = {
        {R"({})", {}},
        {R"({"metadata": {"point_spacing": 0.7071, "dem_resolution": 0.5}})",
         {"Point spacing: 0.707m", "DEM resolution: 0.50m"}},
        // No year, a passed-over attempt that named no collection, a count
        // without an area, a nonsense scale (taken as 1).
        {R"({"metadata": {"collection": "X", "passed_over": [{"rank": 0, "collection": "", "reason": "PDAL pipeline failed:\nPDAL: x\n"}],
             "ground_points": 12, "dem_resolution": 1.0, "ground_metres_per_unit": -3}})",
         {"Collection: X (year unknown)", "Newer collections passed over:", "\u2022 rank 0: PDAL pipeline failed: PDAL: x", "Ground points: 12",
          "DEM resolution: 1.00m"}},
        // Flown and delivered in different years; the share of the square its
        // outline covers, in whole percent.
        {R"({"metadata": {"collection": "USGS_LPC_AL_MorganCo_2012_LAS_2018", "collection_year": 2012,
             "collection_delivered": 2018, "collection_share": 0.994}})",
         {"Collection: USGS_LPC_AL_MorganCo_2012_LAS_2018 (flown 2012, delivered 2018)",
          "Its outline covers 99% of the square"}},
        {R"({"metadata": {"collection": "USGS_LPC_IL_DOT_District_7_LiDAR_LAS_2017", "collection_delivered": 2017,
             "collection_share": 0.004}})",
         {"Collection: USGS_LPC_IL_DOT_District_7_LiDAR_LAS_2017 (delivered 2017)",
          "Its outline covers less than 1% of the square"}},
        {R"({"metadata": {"collection": "C", "collection_year": 2015, "collection_share": 1.0}})",
         {"Collection: C (2015)", "Its outline covers 100% of the square"}},
    };
    for (const Case& c : cases)
        EXPECT_THAT(run_summary_lines(ordered_json::parse(c.record)), ElementsAreArray(c.lines)) << c.record;
    // A long reason is cut, never inside a character.
    std::string long_reason;
    // 200 bytes in all. The 90 bytes that are kept hold 45 whole characters.
    for (int i = 0; i < 100; ++i) long_reason += "\u00e9";  // two bytes each
    ordered_json record = {{"metadata", {{"passed_over", {{{"rank", 1}, {"collection", "C"}, {"reason", long_reason}}}}}}};
    // Index 1 because the heading comes first; the record names no collection of its own, so
    // nothing stands before the heading.
    EXPECT_EQ(run_summary_lines(record).at(1), "\u2022 C: " + long_reason.substr(0, 90) + "\u2026");
}

}  // namespace
}  // namespace ombrivo

namespace ombrivo {
namespace {

// The requested square on the picture's grid: the corners of the box in
// degrees and the entered point, where Web Mercator puts them (spherical
// formulas, independent of PROJ), in pixels from the top-left corner.
TEST(GroundCoverage, RequestedSquareLandsOnTheGridWhereMercatorPutsIt) {
    TempDir dir;
    // R is the radius of the sphere that Web Mercator uses, and D turns degrees into radians.
    constexpr double R = 6378137.0, D = 3.14159265358979323846 / 180.0;
    auto mx = [&](double lon) { return R * lon * D; };
    auto my = [&](double lat) { return R * std::log(std::tan(3.14159265358979323846 / 4 + lat * D / 2)); };
    GeoTiff tif;
    tif.width = tif.height = 4;
    tif.cells = std::vector<double>(16, 1.0);
    // The grid's corner lies north-west of the square, so all expected pixel positions are
    // positive.
    const double x0 = mx(-123.08), y0 = my(44.06);
    // With cells of half a unit, a distance in map units is divided by 0.5 to get pixels. The
    // entered point lies about 978 units east of the corner, so near column 1956, far outside the
    // 4 by 4 picture: positions must not be clipped to the raster.
    tif.transform = {x0, 0.5, 0.0, y0, 0.0, -0.5};  // half-unit cells
    tif.epsg = 3857;
    const fs::path path = write_geotiff(dir.path() / "square.tif", tif);
    // Uses the run's own box computation, so the square tested is the one that a run would request
    // for this point.
    const BBox b = ProcessingOrchestrator()._compute_bbox(44.050727, -123.071215, 0.25);
    const auto g = square_on_grid(path, {b.minx, b.miny, b.maxx, b.maxy}, 44.050727, -123.071215);
    ASSERT_TRUE(g);
    // The order of the corners is part of the contract: south-west, south-east, north-east,
    // north-west.
    const std::array<std::array<double, 2>, 4> want = {{{mx(b.minx), my(b.miny)},
                                                        {mx(b.maxx), my(b.miny)},
                                                        {mx(b.maxx), my(b.maxy)},
                                                        {mx(b.minx), my(b.maxy)}}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(g->corners[i][0], (want[i][0] - x0) / 0.5, 1e-3) << i;
        // The vertical difference is taken the other way round, because pixel rows count downwards
        // from the top edge while northings grow upwards.
        EXPECT_NEAR(g->corners[i][1], (y0 - want[i][1]) / 0.5, 1e-3) << i;
    }
    EXPECT_NEAR(g->centre[0], (mx(-123.071215) - x0) / 0.5, 1e-3);
    EXPECT_NEAR(g->centre[1], (y0 - my(44.050727)) / 0.5, 1e-3);

    // No georeferencing, no square.
    GeoTiff plain;
    // Neither a transform nor a coordinate system is set, so there is nothing to place the degrees
    // with, and the result must be empty.
    plain.width = plain.height = 2;
    plain.cells = {1, 2, 3, 4};
    EXPECT_FALSE(square_on_grid(write_geotiff(dir.path() / "plain.tif", plain), {0, 0, 1, 1}, 0.5, 0.5));
}

}  // namespace
}  // namespace ombrivo
