// The dataset catalogue: area of interest, coverage index cache, listing
// rules, selection and EPSG codes, all against the loopback server.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <limits>

#include "http_server.h"
#include "lidar_core/aws_operations.h"
#include "processing.h"
#include "test_support.h"
#include "utils/config.h"
#include "base/failures.h"

namespace ombrivo {
namespace {

using testing::HttpFault;
using testing::IsolatedPlatform;
using testing::read_file;
using testing::TestHttpServer;
using testing::write_config;
using testing::write_file;

// ---------------------------------------------------------------- helpers

// A feature of a coverage index; `bbox` and `geometry` are left out when null.
ordered_json feature(ordered_json props, ordered_json bbox = nullptr, ordered_json geometry = nullptr) {
    // nlohmann turns a braced list into an object only when every element is a pair that starts
    // with a string; otherwise it becomes an array. That is why {{"name", "A"}} arrives here as an
    // object and {-99.5, 40.5, -99.4, 40.6} as an array of four numbers. The ordered type keeps
    // members in insertion order, which the tests comparing dumped text depend on.
    ordered_json f = {{"type", "Feature"}, {"properties", std::move(props)}};
    if (!bbox.is_null()) f["bbox"] = std::move(bbox);
    if (!geometry.is_null()) f["geometry"] = std::move(geometry);
    return f;
}

// Builds a single outer ring of five positions, the first repeated at the end because GeoJSON
// wants a closed ring. The braces nest as rings, ring, position. Each position starts with a
// number, so nothing here is taken for an object.
ordered_json polygon(double minx, double miny, double maxx, double maxy) {
    return {{"type", "Polygon"},
            {"coordinates", {{{minx, miny}, {maxx, miny}, {maxx, maxy}, {minx, maxy}, {minx, miny}}}}};
}

// The vector becomes a JSON array even when it is empty. The dump is compact and the same for the
// same input, so tests may compare a file's bytes with this text.
std::string index_text(const std::vector<ordered_json>& features) {
    ordered_json doc = {{"type", "FeatureCollection"}, {"features", features}};
    return doc.dump();
}

// The box equals TEST_AOI, so the one feature meets that area in every listing. Two names of equal
// length give texts of equal size, which TheIndexIsReadOncePerVersionOfItsFile needs.
std::string index_named(const std::string& name) {
    return index_text({feature({{"name", name}}, {-100.0, 40.0, -99.0, 41.0})});
}

// Keeps the listing's order and its duplicates, so a comparison with the result checks the sorting
// as well as the content.
std::vector<std::string> ids_of(const DatasetListing& listing) {
    std::vector<std::string> ids;
    for (const auto& e : listing) ids.push_back(e.id);
    return ids;
}

// An expected log line; "{}" stands for a part that may be any text.
bool line_matches(const std::string& pattern, const std::string& line) {
    // Only the first "{}" is a hole; a second one would be compared as plain text.
    const auto hole = pattern.find("{}");
    if (hole == std::string::npos) return pattern == line;
    const std::string prefix = pattern.substr(0, hole), suffix = pattern.substr(hole + 2);
    // The length check keeps prefix and suffix from sharing characters. The pattern "ab{}bc" needs
    // at least four characters, so the line "abc" fails, although it starts with "ab" and ends
    // with "bc". The hole may also stand for nothing at all.
    return line.size() >= prefix.size() + suffix.size() && line.rfind(prefix, 0) == 0 &&
           line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void expect_lines(const std::vector<std::string>& patterns, const std::vector<std::string>& lines,
                  const std::string& context) {
    // The counts are compared first so that patterns[i] stays in range below. A fatal assertion
    // leaves only this helper: the calling test goes on with its next statement.
    ASSERT_EQ(lines.size(), patterns.size()) << context << "\n" << ::testing::PrintToString(lines);
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(line_matches(patterns[i], lines[i])) << context << ": " << lines[i] << " !~ " << patterns[i];
    }
}

// Limits in degrees, in the order minx, miny, maxx, maxy. Features that end exactly at -100, -99,
// 40 or 41 test contact with an edge or a corner.
const BBox TEST_AOI{-100.0, 40.0, -99.0, 41.0};

// Each test gets a new object of this class: an isolated platform, an empty web folder, a server
// over that folder and an empty log. No settings are written until configure() runs, so a test
// calls it before it lists, selects or writes a cache. Files may be put into the folder while the
// server runs.
class CatalogueTest : public ::testing::Test {
protected:
    void SetUp() override { server = std::make_unique<TestHttpServer>(web.path()); }
    // The timeouts are kept outside this object, so the short ones set by some tests would
    // otherwise reach the tests that follow. GoogleTest runs this step even after a fatal
    // assertion in the test body.
    void TearDown() override { _set_catalogue_timeouts({}); }

    // Settings pointing both addresses at the loopback server, plus `extra`.
    void configure(const ordered_json& extra = ordered_json::object()) {
        ordered_json c = {{"aws_index_url", server->base_url() + "/index.geojson"},
                          {"aws_base_url", server->base_url()}};
        // The merge comes after the loopback addresses are filled in, so a value in `extra`
        // replaces them. The tests of unreachable servers pass their own aws_index_url this way.
        _deep_merge(c, extra);
        // Read back after the merge, so this is the address really in effect. Taken earlier, it
        // would make write_cache() record the wrong origin whenever a test overrides the address,
        // and the cache would be turned down as foreign.
        configured_index_url = c["aws_index_url"].get<std::string>();
        write_config(c);
    }
    // Empty until configure() has run. write_cache() records it as the origin of the cache, so the
    // order is configure() first, then write_cache().
    std::string configured_index_url;
    void serve_index(const std::string& text) { write_file(web.path() / "index.geojson", text); }
    fs::path cache_file() { return get_cache_dir() / "aws_resources.geojson"; }
    // Beside the cache: the address its index came from.
    fs::path cache_source_file() { return get_cache_dir() / "aws_resources.geojson.source"; }
    // A cache of the index at `address` (the configured one unless given).
    void write_cache(const std::string& text, double age_days, const std::optional<std::string>& address = {}) {
        // The age of a cache is the modification time of its file. Writing the text sets that time
        // to now, so the time is moved back only as the last step.
        write_file(cache_file(), text);
        write_file(cache_source_file(), address.value_or(configured_index_url));
        // A day is 86400 s, so an age of 0.5 gives 43200 s. The cast is needed because a duration
        // counted in doubles does not convert by itself to the whole ticks of the file clock.
        const auto age = std::chrono::duration_cast<fs::file_time_type::duration>(
            std::chrono::duration<double>(age_days * 86400.0));
        fs::last_write_time(cache_file(), fs::file_time_type::clock::now() - age);
    }
    // The function holds a pointer to this object and must not outlive the test. It only appends,
    // so a test with several cases clears `logged` before each one.
    LogFunc collector() {
        return [this](const std::string& line) { logged.push_back(line); };
    }

    // Members are destroyed in reverse order of declaration: the server goes before the folder it
    // serves, and both go before the isolated platform. Keep that order when adding members.
    IsolatedPlatform iso;
    testing::TempDir web;
    // Held by pointer so that a test can replace the server, for a request count that starts at
    // zero, or drop it to make the store unreachable.
    std::unique_ptr<TestHttpServer> server;
    std::vector<std::string> logged;
};

// ---------------------------------------------------------------- area of interest

TEST(AreaOfInterest, SquareAroundCentre) {
    const ProcessingOrchestrator orchestrator;
    // The size is an area in square miles. For 0.25 the side is 0.5 and half of it 0.25; divided
    // by 69.172 this gives 0.003614 degrees of latitude. The longitude half is that value over
    // cos(40°) = 0.7660, or 0.004718. The tolerance of 5e-7 fits expected values written with six
    // decimals.
    const BBox b = orchestrator._compute_bbox(40.0, -105.0, 0.25);
    EXPECT_NEAR(b.minx, -105.004718, 5e-7);
    EXPECT_NEAR(b.miny, 39.996386, 5e-7);
    EXPECT_NEAR(b.maxx, -104.995282, 5e-7);
    EXPECT_NEAR(b.maxy, 40.003614, 5e-7);

    // `half_lat` is half the square root of the area, divided by 69.172. Area 1 gives 0.5 /
    // 69.172; area 0.5 gives 0.35355 / 69.172, about 0.00511 degrees.
    const struct { double lat, size, half_lat; } cases[] = {{0.0, 1.0, 0.5 / 69.172}, {44.05, 0.5, std::sqrt(0.5) / 2 / 69.172}};
    for (const auto& c : cases) {
        const BBox s = orchestrator._compute_bbox(c.lat, 10.0, c.size);
        EXPECT_NEAR(s.maxy - c.lat, c.half_lat, 1e-12);
        // Meridians draw together away from the equator, so the same distance spans more degrees
        // of longitude. At latitude 44.05 the half-width grows from about 0.00511 to about
        // 0.00711; at the equator the two halves are equal.
        EXPECT_NEAR(s.maxx - 10.0, c.half_lat / std::cos(c.lat * std::numbers::pi / 180.0), 1e-12);
    }
    // At the poles the longitude half-width is fixed; nothing is clamped.
    for (double lat : {90.0, -90.0}) {
        // The cosine is practically zero at a pole and dividing by it would give an enormous
        // width, hence the fixed 0.001 on either side. The height still follows the ordinary rule.
        const BBox p = orchestrator._compute_bbox(lat, 20.0, 1.0);
        EXPECT_DOUBLE_EQ(p.minx, 20.0 - 0.001);
        EXPECT_DOUBLE_EQ(p.maxx, 20.0 + 0.001);
        EXPECT_NEAR(p.maxy - p.miny, 1.0 / 69.172, 1e-12);
    }
    // The upper edge is about 90.0072 here. Code that takes such a box has to accept a latitude
    // beyond 90.
    EXPECT_GT(orchestrator._compute_bbox(90.0, 0.0, 1.0).maxy, 90.0);
}

// ---------------------------------------------------------------- box rules

TEST(FeatureBoxes, IntersectionTable) {
    // Boxes are closed: a shared edge or a single shared corner counts as meeting, while a gap of
    // 0.0001 does not. Longitudes are compared as plain numbers, so a box from 170 to 190 is not
    // folded back at 180.
    const BBox a{0, 0, 10, 10};
    const struct { BBox b; bool meet; const char* name; } cases[] = {
        {{2, 2, 3, 3}, true, "inside"},         {{-5, -5, 15, 15}, true, "around"},
        {{5, 5, 15, 15}, true, "overlap"},      {{10, 2, 12, 3}, true, "touch right edge"},
        {{-2, 2, 0, 3}, true, "touch left edge"}, {{2, 10, 3, 12}, true, "touch top edge"},
        {{10, 10, 11, 11}, true, "touch corner"}, {{10.0001, 2, 12, 3}, false, "right"},
        {{-3, 2, -0.0001, 3}, false, "left"},   {{2, 10.5, 3, 12}, false, "above"},
        {{2, -3, 3, -1}, false, "below"},       {{170, 0, 190, 1}, false, "no antimeridian wrap"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_bbox_intersects(a, c.b), c.meet) << c.name;
        // The same pair the other way round, since the answer must not depend on which box comes
        // first.
        EXPECT_EQ(_bbox_intersects(c.b, a), c.meet) << c.name;
    }
}

// A point is a list of exactly two numbers, found at whatever depth the coordinates nest it. The
// first row has x values 1, 3 and 0.5 and y values 2, -4 and 6, so its box is 0.5, -4, 3, 6.
// Positions with a height are passed over, so a row with one flat position among them gets the box
// of that position alone. Rows without a box must fail.
TEST(FeatureBoxes, GeometryTable) {
    const struct { const char* geometry; std::optional<BBox> box; } cases[] = {
        {R"({"type":"Polygon","coordinates":[[[1,2],[3,-4],[0.5,6],[1,2]]]})", BBox{0.5, -4, 3, 6}},
        {R"({"type":"MultiPolygon","coordinates":[[[[1,1],[2,2]]],[[[-7,3],[8,-9]]]]})", BBox{-7, -9, 8, 3}},
        {R"({"coordinates":[[[1,2,100],[3,4]],[5,6,7]]})", BBox{3, 4, 3, 4}},  // heighted positions are no points
        {R"({"coordinates":[[[-99.5,40.5]]]})", BBox{-99.5, 40.5, -99.5, 40.5}},  // degenerate
        {R"({"coordinates":[[[1,2,100],[3,4,5]]]})", std::nullopt},
        {R"({"type":"Point","coordinates":[1,2]})", std::nullopt},  // a bare position holds no point
        {R"({"coordinates":[[[1,"2"],[true,3]]]})", std::nullopt},
        {R"({"coordinates":[]})", std::nullopt},
        {R"({"coordinates":"1,2"})", std::nullopt},
        {R"({"type":"Polygon"})", std::nullopt},
        {R"({})", std::nullopt},
        {R"("Polygon")", std::nullopt},
    };
    for (const auto& c : cases) {
        const ordered_json g = ordered_json::parse(c.geometry);
        if (c.box) {
            const BBox b = _bbox_from_geometry(g);
            // Compared as vectors so that one failed check prints all four limits. Exact equality
            // is right because the limits are picked from the input, not computed.
            EXPECT_EQ(std::vector<double>({b.minx, b.miny, b.maxx, b.maxy}),
                      std::vector<double>({c.box->minx, c.box->miny, c.box->maxx, c.box->maxy}))
                << c.geometry;
        } else {
            try {
                _bbox_from_geometry(g);
                ADD_FAILURE() << "no failure for " << c.geometry;
            } catch (const RuntimeFailure& e) {
                // One message covers every geometry without a point, including a missing member, a
                // coordinates value that is text and a geometry that is no object. A failure of
                // another type is not caught here and fails the test.
                EXPECT_EQ(e.message(), "Geometry has no coordinate points") << c.geometry;
            }
        }
    }
}

// ---------------------------------------------------------------- identifier and year

TEST(CollectionProperties, IdentifierTable) {
    // The rows fix the order in which names are tried: "id" before "name", "Name" before "title".
    // A value that is not text, or is blank after trimming, passes the turn to the next name: "id"
    // of three spaces gives way to "ID". Trimming touches only the ends, so a no-break space
    // inside the identifier stays.
    const struct { const char* props; std::optional<std::string> id; } cases[] = {
        {R"({"id":"A_2019"})", "A_2019"},
        {R"({"name":"N","id":"I"})", "I"},  // name order, not member order
        {R"({"id":5,"name":"FromName"})", "FromName"},
        {R"({"id":"   ","ID":"Upper"})", "Upper"},
        {R"({"Id":"  Trimmed \t\n"})", "Trimmed"},
        {R"({"title":"T","Name":"M"})", "M"},
        {R"({"Title":"TT","url":"x"})", "TT"},
        {R"({"name":null,"title":""})", std::nullopt},
        {R"({"identifier":"x","url":"y"})", std::nullopt},
        // White space is Unicode's: no-break, em and ideographic spaces too.
        {R"({"name":"\u00a0Name\u00a0_2019\u00a0\u2003"})", "Name\u00a0_2019"},
        {R"({"id":"\u3000\u2003\u00a0","name":"N"})", "N"},
        {R"({})", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(_extract_dataset_id(ordered_json::parse(c.props)), c.id) << c.props;
}

TEST(CollectionProperties, YearTable) {
    // Two passes are tested. The first looks for a four-digit year from 1900 to 2099 and takes the
    // latest, so "2021-2022" gives 2022. Only when it finds none does the second read a letter
    // followed by two digits: 90 and above belong to the 1900s, the rest to the 2000s, so "q90" is
    // 1990 and "q89" is 2089. "OLD_1850" is out of range and leaves the way open for "B21", which
    // gives 2021.
    const struct { const char* props; double year; } cases[] = {
        // A USGS name "..._{flown}_LAS_{delivered}" is ordered by its flight.
        {R"({"name":"USGS_LPC_CO_Central_2016_LAS_2018"})", 2016},
        {R"({"name":"USGS_LPC_AL_MorganCo_2012_LAS_2018","url":"https://s3/usgs-lidar-public/USGS_LPC_AL_MorganCo_2012_LAS_2018/ept.json"})", 2012},
        {R"({"name":"USGS_LPC_IN_ET_B5_Allen_2012__LAS_2016"})", 2012},
        {R"({"name":"USGS_LPC_TN_NRCS_L1_2011_12_LAS_2017"})", 2011},
        {R"({"name":"USGS_LPC_MS_Tupelo_UTM15_2015_LAS_2016"})", 2015},
        {R"({"name":"USGS_LPC_IL_DOT_District_7_LiDAR_LAS_2017"})", 2017},  // no flight year: the delivery
        {R"({"name":"X_2012_LAS_2018","description":"reflown 2014"})", 2014},  // any other text is of the flight
        // A UTM zone is no year; names without a year sort as 1900.
        {R"({"name":"MS_Tupelo_UTM15"})", 1900},
        {R"({"name":"MS_Tupelo_utm15"})", 1900},
        {R"({"name":"MS_Tupelo_UTM15","other":"Block A16"})", 2016},
        {R"({"name":"IA_FullState"})", 1900},
        {R"({"name":"NY_NewYorkCity"})", 1900},
        {R"({"name":"PROJECT_C24"})", 2024},
        {R"({"name":"AREA97"})", 1997},
        {R"({"name":"20190315"})", 1900},  // an eight-digit date is no year
        {R"({"name":"OLD_1850","other":"XYZ_B21"})", 2021},
        {R"({"name":"X","description":"flown 2021-2022 by air"})", 2022},  // any text value counts
        {R"({"name":"AREA_2101_2099"})", 2099},
        {R"({"name":"AREA_1899"})", 1900},
        {R"({"name":"q90"})", 1990},
        {R"({"name":"q89"})", 2089},
        {R"({"name":"ab","n":2019,"m":["2017"]})", 1900},  // only text values
        {R"({"name":"  Survey B05  "})", 2005},
        {R"({"name":"Proyecto \u00e924"})", 2024},  // a letter outside ASCII
        {R"({"name":"AB_2019_X","desc":"C21"})", 2019},  // second pass only without a four-digit year
        {R"({"name":"1999a"})", 1900},
        {R"({"name":"X\t2012\nY"})", 2012},
        {R"({"name":"2_3"})", 1900},
        // White space and letters are Unicode's; digits stay 0 to 9.
        {R"({"name":"Name\u00a0_2019\u00a0"})", 2019},
        {R"({"name":"Survey\u20032018\u3000flown"})", 2018},
        {R"({"name":"Survey B05\u00a0"})", 2005},
        {R"({"name":"\u6f22\u5b5724"})", 2024},
        {R"({"name":"\u0645\u0633\u062d97"})", 1997},
        {R"({"name":"X\u00a024"})", 1900},
        {R"({"name":"A_\u0662\u0660\u0661\u0669"})", 1900},
    };
    for (const auto& c : cases) EXPECT_EQ(_extract_year(ordered_json::parse(c.props)), c.year) << c.props;
}

// Both years of a collection, as the viewer and the choice of a collection show them.
TEST(CollectionProperties, FlightAndDeliveryYears) {
    // An absent value means unknown, unlike the 1900 that _extract_year gives for sorting. The
    // text shows a single number when both years agree or only the flight is known. A delivery
    // year standing alone is marked as such, so that it is not read as the flight.
    const struct { const char* props; std::optional<int> flown, delivered; const char* text; } cases[] = {
        {R"({"name":"USGS_LPC_AL_MorganCo_2012_LAS_2018"})", 2012, 2018, "flown 2012, delivered 2018"},
        {R"({"name":"USGS_LPC_AL_3County_2015_LAS_2015"})", 2015, 2015, "2015"},
        {R"({"name":"CO_Denver_2008"})", 2008, std::nullopt, "2008"},
        {R"({"name":"USGS_LPC_IL_Twelve_Counties_McHenry_LAS_2016"})", std::nullopt, 2016, "delivered 2016"},
        {R"({"name":"KY_FullState"})", std::nullopt, std::nullopt, "year unknown"},
        {R"({"name":"MN_FullState","id":3})", std::nullopt, std::nullopt, "year unknown"},
        {R"({"name":"MS_Tupelo_UTM15"})", std::nullopt, std::nullopt, "year unknown"},
        {R"({"name":"PROJECT_C24"})", 2024, std::nullopt, "2024"},
    };
    for (const auto& c : cases) {
        const CollectionYears years = collection_years(ordered_json::parse(c.props));
        EXPECT_EQ(years.flown, c.flown) << c.props;
        EXPECT_EQ(years.delivered, c.delivered) << c.props;
        EXPECT_EQ(collection_years_text(years), c.text) << c.props;
    }
}

// ---------------------------------------------------------------- coverage index cache

TEST_F(CatalogueTest, CacheLifeCycle) {
    // The two indexes differ only in the name, so the name that comes back tells whether the cache
    // or the download was used.
    const std::string OLD = index_named("OLD_2001"), NEW = index_named("NEW_2020");
    // The log names the host the index comes from.
    const std::string DL = "Downloading coverage index from 127.0.0.1:{}...", OK = "Successfully downloaded and cached index";
    // One row is one call of ensure_aws_index. A cache is stale once its age reaches the limit:
    // 2.0 days with a limit of 2 is downloaded again, and a limit of 0 makes every cache stale. A
    // stale cache still serves when the renewal fails; without a cache the same fault becomes a
    // failure. `requests` counts what reached this case's server, so it is 0 both for a fresh
    // cache and for a refused connection.
    const struct {
        const char* name;
        std::optional<double> cache_age_days;  // no cache when absent
        ordered_json settings;
        HttpFault fault;
        bool refused;
        std::vector<std::string> lines;
        const char* used;    // "NEW", "OLD" or nullptr for a failure
        int requests;
    } cases[] = {
        {"no cache", std::nullopt, {}, HttpFault::None, false, {DL, OK}, "NEW", 1},
        {"fresh", 1.0, {}, HttpFault::None, false, {"Using cached coverage index (age: 1.0 days)"}, "OLD", 0},
        {"fresh, shorter limit", 0.1, {{"aws_renewal_days", 0.5}}, HttpFault::None, false,
         {"Using cached coverage index (age: 0.1 days)"}, "OLD", 0},
        {"stale", 31.0, {}, HttpFault::None, false, {"Cached index is 31.0 days old, updating...", DL, OK}, "NEW", 1},
        {"age at the limit", 2.0, {{"aws_renewal_days", 2}}, HttpFault::None, false,
         {"Cached index is 2.0 days old, updating...", DL, OK}, "NEW", 1},
        {"renewal days 0", 0.0, {{"aws_renewal_days", 0}}, HttpFault::None, false,
         {"Cached index is 0.0 days old, updating...", DL, OK}, "NEW", 1},
        {"stale, renewal 500", 40.0, {}, HttpFault::Status500, false,
         {"Cached index is 40.0 days old, updating...", DL,
          "Download failed (HTTP Error 500: Internal Server Error), using cached version"}, "OLD", 1},
        {"stale, renewal not JSON", 40.0, {}, HttpFault::NotJson, false,
         {"Cached index is 40.0 days old, updating...", DL, "Download failed ([json.exception.parse_error{}), using cached version"},
         "OLD", 1},
        {"stale, renewal too slow", 40.0, {}, HttpFault::Slow, false,
         {"Cached index is 40.0 days old, updating...", DL, "Download failed (connection{}), using cached version"}, "OLD", 1},
        {"stale, refused", 40.0, {}, HttpFault::None, true,
         {"Cached index is 40.0 days old, updating...", DL, "Download failed (connection{}), using cached version"}, "OLD", 0},
        // A renewal age of another type is the default, with a warning naming the key.
        {"stale, limit a text", 40.0, {{"aws_renewal_days", "soon"}}, HttpFault::None, false,
         {"Warning: setting aws_renewal_days is \"soon\", which is not a number of days; using 30",
          "Cached index is 40.0 days old, updating...", DL, OK}, "NEW", 1},
        {"fresh, limit a list", 1.0, {{"aws_renewal_days", ordered_json::array({1})}}, HttpFault::None, false,
         {"Warning: setting aws_renewal_days is [1], which is not a number of days; using 30",
          "Using cached coverage index (age: 1.0 days)"}, "OLD", 0},
        {"no cache, 500", std::nullopt, {}, HttpFault::Status500, false, {DL}, nullptr, 1},
        {"no cache, not JSON", std::nullopt, {}, HttpFault::NotJson, false, {DL}, nullptr, 1},
        {"no cache, refused", std::nullopt, {}, HttpFault::None, true, {DL}, nullptr, 0},
    };
    // The faults below are set with a delay of 4.0, well above these limits of 1.0, so the slow
    // case ends in a timeout rather than a late success.
    _set_catalogue_timeouts({1.0, 1.0});
    for (const auto& c : cases) {
        // A new server per case starts its request count at zero. Its address may change too, so
        // configure() has to run again before a cache is written, or the cache would carry the
        // address of an earlier server.
        server = std::make_unique<TestHttpServer>(web.path());
        server->set_fault(c.fault, 4.0);
        serve_index(NEW);
        // An empty {} in the table is a null JSON value, not an object. It is replaced here so
        // that the merge in configure() has an object to work with.
        ordered_json settings = c.settings.is_null() ? ordered_json::object() : c.settings;
        if (c.refused) {
            settings["aws_index_url"] =
                "http://127.0.0.1:" + std::to_string(TestHttpServer::unused_port()) + "/index.geojson";
        }
        configure(settings);
        // Clears what the previous case left. Removing a file that does not exist is no error, so
        // the first case passes here as well.
        fs::remove(cache_file());
        if (c.cache_age_days) write_cache(OLD, *c.cache_age_days);
        logged.clear();

        if (c.used) {
            const ordered_json index = ensure_aws_index(collector());
            EXPECT_EQ(index["features"][0]["properties"]["name"], std::string(c.used) == "NEW" ? "NEW_2020" : "OLD_2001")
                << c.name;
            // Checks the file as well as the result: a download is stored byte for byte, and a
            // failed renewal leaves the old cache as it was.
            EXPECT_EQ(read_file(cache_file()), std::string(c.used) == "NEW" ? NEW : OLD) << c.name;
        } else {
            try {
                ensure_aws_index(collector());
                ADD_FAILURE() << c.name << ": no failure";
            } catch (const RuntimeFailure& e) {
                // The fixed start says that there was nothing to fall back on; the rest is the
                // text of the cause and differs from case to case.
                EXPECT_TRUE(line_matches("Failed to download AWS LiDAR index and no cache available: {}", e.message()))
                    << e.message();
                if (c.refused) EXPECT_NE(e.message().find("connection"), std::string::npos) << e.message();
                if (c.fault == HttpFault::Status500) {
                    EXPECT_EQ(e.message(),
                              "Failed to download AWS LiDAR index and no cache available: HTTP Error 500: Internal "
                              "Server Error");
                }
                // The kind of the cause, with the server it concerns.
                const FailureKind kind = c.refused                           ? FailureKind::store_unreachable
                                         : c.fault == HttpFault::Status500 ? FailureKind::store_error
                                                                           : FailureKind::store_unreadable;
                // Compared by name so that a mismatch prints readable words. A refused connection,
                // an error status and an answer that is not JSON each have a kind of their own.
                EXPECT_EQ(failure_kind_name(e.kind()), std::string(failure_kind_name(kind))) << c.name;
                EXPECT_EQ(e.concern().host.rfind("127.0.0.1:", 0), 0u) << c.name << ": " << e.concern().host;
                // The status is filled in only when the server answered with an error. It stays 0
                // for a refused connection and for an answer that arrived but could not be parsed.
                EXPECT_EQ(e.concern().status, c.fault == HttpFault::Status500 ? 500 : 0) << c.name;
                // The exception is caught by reference, which keeps its real type and lets the
                // cast find it. A copy into RuntimeFailure would lose that type.
                EXPECT_NE(dynamic_cast<const CollectionIndependentFailure*>(&e), nullptr) << c.name;
            }
            // A download that failed must leave nothing behind, or the next call would find it and
            // take it for a cache.
            EXPECT_FALSE(fs::exists(cache_file())) << c.name;
        }
        expect_lines(c.lines, logged, c.name);
        EXPECT_EQ(server->request_count(), c.requests) << c.name;
        // Looks for leftovers of the download, such as a temporary file that was not renamed or
        // removed. It is an upper bound because cases without a cache hold fewer entries.
        std::vector<fs::path> entries(fs::directory_iterator(get_cache_dir()), fs::directory_iterator{});
        EXPECT_LE(entries.size(), 3u) << c.name << ": only config.json, the cache and its address";
    }
}

TEST_F(CatalogueTest, AnIndexCachedFromAnotherAddressIsNotUsed) {
    configure();
    serve_index(index_named("NEW_2020"));
    // Nothing listens on this port. As a recorded origin it is merely a different address; as the
    // configured one, further down, it makes the download fail.
    const std::string mirror = "http://127.0.0.1:" + std::to_string(TestHttpServer::unused_port()) + "/index.geojson";
    // Fresh, but of another address (or of none recorded): downloaded from this one.
    for (const std::optional<std::string>& other : {std::optional<std::string>(mirror), std::optional<std::string>()}) {
        write_cache(index_named("OTHER_2001"), 1.0, other.value_or(""));
        // write_cache() always writes an origin file, so the case without a record has to remove
        // it afterwards. An empty file would be a different case from a missing one.
        if (!other) fs::remove(cache_source_file());
        logged.clear();
        EXPECT_EQ(ensure_aws_index(collector())["features"][0]["properties"]["name"], "NEW_2020");
        expect_lines({"Cached coverage index came from " + (other ? *other : std::string("an unknown address")) +
                          ", not " + configured_index_url + "; it is not used",
                      "Downloading coverage index from 127.0.0.1:{}...", "Successfully downloaded and cached index"},
                     logged, other.value_or("no record"));
        // The new cache records its address and is used from then on.
        EXPECT_EQ(read_file(cache_source_file()), configured_index_url);
        // The count is taken between the two calls. If it is unchanged after the second, the newly
        // recorded address was accepted and the cache was read without asking the server.
        const int requests = server->request_count();
        EXPECT_EQ(ensure_aws_index()["features"][0]["properties"]["name"], "NEW_2020");
        EXPECT_EQ(server->request_count(), requests);
    }
    // Pointed at an address that cannot be reached, the other address's
    // index is not taken in its place, fresh or stale, and the failure says
    // that the copy there is of another address.
    configure({{"aws_index_url", mirror}});
    for (const double age : {1.0, 40.0}) {
        // The roles are now swapped: the cache records the working loopback address while the
        // settings name the dead one. Both ages are tried because a stale cache is normally the
        // fallback for a failed download, and here it must not be.
        write_cache(index_named("OTHER_2001"), age, server->base_url() + "/index.geojson");
        try {
            ensure_aws_index();
            ADD_FAILURE() << "the index of another address was used";
        } catch (const RuntimeFailure& e) {
            // Only the start is compared, since what follows the words "connection to " depends on
            // the port and on the system's own error text.
            EXPECT_EQ(e.message().rfind("Failed to download AWS LiDAR index, and the cached copy is of another "
                                        "address (" + server->base_url() + "/index.geojson): connection to ", 0),
                      0u)
                << e.message();
            EXPECT_EQ(e.kind(), FailureKind::store_unreachable);
        }
    }
}

TEST_F(CatalogueTest, RenewalDaysZeroDownloadsEveryListing) {
    configure({{"aws_renewal_days", 0}});
    serve_index(index_named("NEW_2020"));
    // The first listing leaves a cache only moments old, yet with a limit of 0 even that is stale.
    // Three listings therefore make three requests.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ids_of(list_intersecting_datasets(TEST_AOI)), std::vector<std::string>{"NEW_2020"});
    EXPECT_EQ(server->request_count(), 3);
}

TEST_F(CatalogueTest, UnreadableCacheFailuresReachTheCaller) {
    configure();
    serve_index(index_named("NEW_2020"));
    // Fresh but damaged: the second reading fails too and its failure goes out unchanged.
    write_cache("{ damaged", 1.0);
    // The exact type matters: the parser's own exception has to come out, not a RuntimeFailure
    // around it. The damaged text is in a fresh cache, so no download is tried, which the request
    // count of 0 below confirms.
    EXPECT_THROW(ensure_aws_index(collector()), nlohmann::json::parse_error);
    expect_lines({"Using cached coverage index (age: 1.0 days)", "Error checking cache age ({}), using existing file"},
                 logged, "fresh damaged");
    EXPECT_EQ(server->request_count(), 0);

    // Stale and damaged, renewal failing: the fallback reading fails unchanged.
    logged.clear();
    server->set_fault(HttpFault::Status500);
    write_cache("{ damaged", 40.0);
    EXPECT_THROW(ensure_aws_index(collector()), nlohmann::json::parse_error);
    // The three lines are the age notice, the download notice and the failed download with its
    // fallback. Only then is the damaged cache read, and that failure is thrown rather than
    // logged.
    EXPECT_EQ(logged.size(), 3u);
    EXPECT_EQ(read_file(cache_file()), "{ damaged");

    // Stale and damaged, renewal working: replaced.
    server->set_fault(HttpFault::None);
    // The damaged file from the step before is still there, still 40 days old, so this call finds
    // it stale and downloads again, this time with success.
    EXPECT_EQ(ensure_aws_index()["features"][0]["properties"]["name"], "NEW_2020");
}

// ---------------------------------------------------------------- listing

TEST_F(CatalogueTest, ListingRules) {
    configure();
    // This box lies well within TEST_AOI. Features that use it can be left out only because of
    // their properties, not their position.
    const ordered_json inside = {-99.5, 40.5, -99.4, 40.6};
    // A feature's box comes from its bbox when that has at least four elements, of which the first
    // four count; a shorter one gives way to the geometry. BBOX_WINS_2016 is left out because its
    // distant bbox is believed over a polygon inside the area. Numbers written as text are
    // accepted. A feature with no usable box or no identifier is skipped without failing the
    // listing.
    serve_index(index_text({
        feature({{"name", "IN_BBOX_2015"}}, inside),
        feature({{"name", "GEOM_2018"}}, nullptr, polygon(-99.6, 40.1, -99.2, 40.2)),
        feature({{"name", "TOUCH_EDGE_2012"}}, {-101.0, 40.2, -100.0, 40.3}),
        feature({{"name", "TOUCH_CORNER_2011"}}, {-99.0, 41.0, -98.0, 42.0}),
        feature({{"name", "APART_2020"}}, {-98.9, 40.0, -98.0, 41.0}),
        feature({{"name", "HEIGHTS_2019"}}, nullptr,
                {{"type", "Polygon"}, {"coordinates", {{{-99.5, 40.5, 10.0}, {-99.4, 40.6, 12.0}}}}}),
        feature({{"name", "SIX_2014"}}, {-99.5, 40.5, -99.4, 40.6, 0.0, 100.0}),
        feature({{"name", "SHORT_BBOX_2013"}}, {1, 2, 3}, polygon(-99.5, 40.5, -99.4, 40.6)),
        feature({{"name", "BBOX_WINS_2016"}}, {10.0, 10.0, 11.0, 11.0}, polygon(-99.5, 40.5, -99.4, 40.6)),
        feature({{"name", "TEXT_BBOX_2010"}}, {"-99.5", " 40.5 ", "-99.4", "4.06e1"}),
        feature({{"id", 7}, {"description", "survey 2021"}}, inside),  // no identifier
        feature({{"id", 42}, {"name", "  NAME_FROM_NAME_2015  "}}, inside),
        feature({{"name", "SAME_2015"}, {"tag", "first"}}, inside),
        feature({{"name", "lower_2015"}}, inside),
        feature({{"name", "\xC3\x89T\xC3\x89_2015"}}, inside),
        feature({{"name", "SAME_2015"}, {"tag", "second"}}, inside),
        feature({{"name", "EMPTY_GEOM_2022"}}, nullptr, ordered_json::object()),
        feature({{"name", "POINT_2022"}}, nullptr, {{"type", "Point"}, {"coordinates", {-99.5, 40.5}}}),
        feature({{"name", "NO_GEOM_2022"}}),
        feature({{"name", "DEGENERATE_2009"}}, nullptr, {{"type", "Polygon"}, {"coordinates", {{{-99.5, 40.5}}}}}),
        feature({{"name", "DESC_A"}, {"description", "flown in 2023"}}, inside),
        feature({{"name", "NOYEAR"}}, inside),
        feature(nullptr, inside),
        feature("", inside),
    }));
    const DatasetListing listing = list_intersecting_datasets(TEST_AOI);
    // The order is newest year first, then identifier in descending byte order. Among the 2015
    // entries the accented capital starts with byte 0xC3 and so precedes "l", then come "S", "N"
    // and "I". NOYEAR counts as 1900 and is last.
    EXPECT_EQ(ids_of(listing), (std::vector<std::string>{
                                   "DESC_A", "GEOM_2018", "\xC3\x89T\xC3\x89_2015", "lower_2015", "SAME_2015",
                                   "SAME_2015", "NAME_FROM_NAME_2015", "IN_BBOX_2015", "SIX_2014", "SHORT_BBOX_2013",
                                   "TOUCH_EDGE_2012", "TOUCH_CORNER_2011", "TEXT_BBOX_2010", "DEGENERATE_2009",
                                   "NOYEAR"}));
    // Equal year and identifier keep the index order; properties are copied whole.
    EXPECT_EQ(listing[4].props["tag"], "first");
    EXPECT_EQ(listing[5].props["tag"], "second");
    // The identifier was trimmed for the listing, but the properties keep the spaces and the
    // numeric id exactly as the index had them.
    EXPECT_EQ(listing[6].props.dump(), R"({"id":42,"name":"  NAME_FROM_NAME_2015  "})");
}

// Real places over the real outlines of the fixture index, with two
// features added: one with a bbox alone, one whose outline collapses to a
// line. Each place lists the collections whose outlines meet its square,
// newest flight first, with the share of the square each covers (the
// shares as an independent clip of the rings by the square gives them).
TEST_F(CatalogueTest, FixtureIndexListsTheCollectionsWhoseOutlinesMeetTheSquare) {
    configure();
    ordered_json index = ordered_json::parse(read_file(testing::fixtures_dir() / "usgs_resources.geojson"));
    // The box ends at longitude -104.99, the centre of the Denver square, and spans its full
    // height, so it covers half of it. The year 2030 puts the entry first.
    index["features"].push_back(feature({{"name", "ZZ_BoxOnly_2030"}}, {-105.0, 39.70, -104.99, 39.80}));
    // The ring goes out and back along one line and encloses no area, so its box is used instead.
    // That box is 0.01 degrees wide and the Denver square about 0.0188, which gives the expected
    // share of 0.5319.
    index["features"].push_back(feature({{"name", "ZZ_Collapsed_2029"}}, nullptr,
                                        {{"type", "Polygon"},
                                         {"coordinates", {{{-104.995, 39.73}, {-104.985, 39.75}, {-104.995, 39.73}}}}}));
    // Written straight into the cache and not served, so the listings must take it from there. The
    // request count of 0 at the end of the test relies on this.
    write_cache(index.dump(), 0.0);
    const std::string CACHED = "Using cached coverage index (age: 0.0 days)";
    const struct {
        const char* place;
        double lat, lon, size;
        std::vector<std::pair<std::string, double>> listed;  // identifier, share of the square
        std::vector<std::string> lines;
    } cases[] = {
        // Denver: the newest box (Central_Western) does not meet, the next does;
        // CO_Denver_2008 is passed over the same way. A bbox alone decides by
        // the box, and so does an outline that cannot be repaired.
        {"Denver, 1 sq mi", 39.74, -104.99, 1.0,
         {{"ZZ_BoxOnly_2030", 0.5}, {"ZZ_Collapsed_2029", 0.5319},
          {"USGS_LPC_CO_SoPlatteRiver_Lot5_2013_LAS_2015", 1.0}, {"CO_DenverDNC_2008", 1.0}},
         {CACHED, "Outline of ZZ_Collapsed_2029 is not valid and cannot be repaired; its box is used"}},
        // Five boxes 2 to 46 km away came first; the collections that cover follow.
        {"north-east Arkansas", 35.66, -90.72, 0.25,
         {{"AR_LowerStFrancisRiver-FEMA_2012", 0.7168}, {"USGS_LPC_AR_LAnguillee_2011_LAS_2016", 1.0}},
         {CACHED}},
        // Memphis lies in a hole of the Shelby County outline.
        {"Memphis, in a hole", 35.1123, -89.9659, 0.25, {{"TN_Memphis_2011", 1.0}}, {CACHED}},
        {"the Salton Sea, a hole", 33.315, -115.8318, 0.25, {}, {CACHED}},
        // An outline that crosses itself is repaired and then tested.
        {"Des Moines, an invalid outline", 41.59, -93.62, 0.25, {{"IA_FullState", 1.0}},
         {CACHED, "Outline of IA_FullState is not valid; tested as repaired"}},
    };
    const ProcessingOrchestrator orchestrator;
    for (const auto& c : cases) {
        logged.clear();
        const DatasetListing listing =
            list_intersecting_datasets(orchestrator._compute_bbox(c.lat, c.lon, c.size), collector());
        // The identifiers are compared as a whole before the loop below. When they match, the
        // sizes match too, and c.listed[i] stays in range.
        std::vector<std::string> expected_ids;
        for (const auto& [id, share] : c.listed) expected_ids.push_back(id);
        ASSERT_EQ(ids_of(listing), expected_ids) << c.place;
        for (size_t i = 0; i < listing.size(); ++i) {
            // Fatal on purpose: the next line reads the optional, which is not allowed when it is
            // empty.
            ASSERT_TRUE(listing[i].square_share.has_value()) << c.place << ": " << listing[i].id;
            EXPECT_NEAR(*listing[i].square_share, c.listed[i].second, 1e-3) << c.place << ": " << listing[i].id;
        }
        expect_lines(c.lines, logged, c.place);
        // The orchestrator's own entry point must find the same number of collections. It is
        // called after the log was compared, so nothing it does can disturb those lines.
        EXPECT_EQ(orchestrator.get_available_datasets(c.lat, c.lon, c.size).size(), listing.size()) << c.place;
    }
    EXPECT_EQ(server->request_count(), 0);
}

// The index is read and parsed once per version of the cache file (its
// size and time): a file written seconds ago is compared by its content,
// since a file system may keep coarse times; an older one is taken as read.
TEST_F(CatalogueTest, TheIndexIsReadOncePerVersionOfItsFile) {
    configure();
    // Both names have nine characters, so swapping them leaves the file size unchanged and only
    // the time can give the change away. The last column is the name the second listing must
    // return: the old one when a day-old file looks untouched, the new one in the other two cases.
    const struct { const char* name; double age_days; bool same_time; const char* second; } cases[] = {
        {"same size and time, written a day ago", 1.0, true, "AAAA_2001"},
        {"same size and time, written just now", 0.0, true, "BBBB_2002"},
        {"same size, another time", 1.0, false, "BBBB_2002"},
    };
    for (const auto& c : cases) {
        write_cache(index_named("AAAA_2001"), c.age_days);
        EXPECT_EQ(ids_of(list_intersecting_datasets(TEST_AOI)), std::vector<std::string>{"AAAA_2001"}) << c.name;
        // Taken before the rewrite, because writing sets the time to now. Putting it back
        // afterwards is what makes the changed file look like the one already read.
        const auto time = fs::last_write_time(cache_file());
        write_file(cache_file(), index_named("BBBB_2002"));
        fs::last_write_time(cache_file(), c.same_time ? time : time - std::chrono::seconds(10));
        EXPECT_EQ(ids_of(list_intersecting_datasets(TEST_AOI)), std::vector<std::string>{c.second}) << c.name;
    }
    // A download replaces the index at once.
    configure({{"aws_renewal_days", 0}});
    serve_index(index_named("CCCC_2003"));
    // The index downloaded here has the same size as those before it and is only moments old. It
    // must still be the one in use, not the copy kept from the last case.
    EXPECT_EQ(ids_of(list_intersecting_datasets(TEST_AOI)), std::vector<std::string>{"CCCC_2003"});
}

TEST_F(CatalogueTest, MalformedIndexes) {
    // With a limit of 0 every case is downloaded anew; otherwise the first index cached would
    // answer for all the others.
    configure({{"aws_renewal_days", 0}});
    // Every row is valid JSON with an unexpected shape. A missing "features" means an empty
    // listing, but a null one is a failure. A bbox element that is no number fails the whole
    // listing, even where the box would lie far from the area. A geometry that yields no point
    // only causes its feature to be skipped.
    const struct { const char* name; std::string index; bool fails; } cases[] = {
        {"array document", "[]", true},
        {"features missing", R"({"type":"FeatureCollection"})", false},
        {"features null", R"({"features":null})", true},
        {"features an object", R"({"features":{"a":{}}})", true},
        {"features not objects", R"({"features":[1,2]})", true},
        {"feature a string", R"({"features":["Feature"]})", true},
        {"bbox element text", R"({"features":[{"bbox":["west",40,-99,41],"properties":{"name":"A"}}]})", true},
        {"bbox element boolean", R"({"features":[{"bbox":[true,40,-99,41],"properties":{"name":"A"}}]})", true},
        {"bbox element null", R"({"features":[{"bbox":[-99,40,null,41],"properties":{"name":"A"}}]})", true},
        {"bbox element apart but bad", R"({"features":[{"bbox":[1,2,3,"x"],"properties":{"name":"A"}}]})", true},
        {"properties not an object", R"({"features":[{"bbox":[-99.5,40.5,-99.4,40.6],"properties":"A_2020"}]})", true},
        {"empty geometry skipped", R"({"features":[{"geometry":{},"properties":{"name":"A"}}]})", false},
        {"null geometry skipped", R"({"features":[{"geometry":null,"properties":{"name":"A"}}]})", false},
        {"geometry text skipped", R"({"features":[{"geometry":"POLYGON","properties":{"name":"A"}}]})", false},
    };
    for (const auto& c : cases) {
        serve_index(c.index);
        if (c.fails) {
            EXPECT_THROW(list_intersecting_datasets(TEST_AOI), InvalidValueFailure) << c.name;
        } else {
            EXPECT_TRUE(list_intersecting_datasets(TEST_AOI).empty()) << c.name;
        }
    }
    // A download that is no JSON at all, with no cache: the listing fails.
    fs::remove(cache_file());
    // The cache was removed first, since a failed download would otherwise fall back on whatever
    // the cases above left there.
    serve_index("<html>maintenance</html>");
    EXPECT_THROW(list_intersecting_datasets(TEST_AOI), RuntimeFailure);
    EXPECT_FALSE(fs::exists(cache_file()));
}

// An index nested 100,000 levels deep, in the coordinates or in the
// properties, is an unreadable index: no crash, the failures of one.
TEST_F(CatalogueTest, DeeplyNestedIndexesAreUnreadable) {
    configure({{"aws_renewal_days", 30}});
    // nested(2) gives "[[1]]". The depth is meant to exhaust the stack of any reader that calls
    // itself once per level.
    auto nested = [](int levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); };
    // Stops inside the properties object, so each case closes it in its own way: the first at
    // once, before its geometry, the second only after the deep value.
    const std::string prefix = R"({"features":[{"properties":{"name":"DEEP_2020")";
    const struct { const char* name; std::string index; } cases[] = {
        {"coordinates", prefix + R"(},"geometry":{"coordinates":)" + nested(100000) + "}}]}"},
        {"properties", prefix + R"(,"deep":)" + nested(100000) + R"(},"bbox":[-100,40,-99,41]}]})"},
    };
    for (const auto& c : cases) {
        // Downloaded with no cache: the listing fails and nothing is cached.
        fs::remove(cache_file());
        serve_index(c.index);
        try {
            list_intersecting_datasets(TEST_AOI);
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const RuntimeFailure& e) {
            // The same wrapped parse error that a page of plain text would give, so callers need
            // no separate handling for depth.
            EXPECT_TRUE(line_matches("Failed to download AWS LiDAR index and no cache available: [json.exception.parse_error{}",
                                     e.message())) << e.message();
        }
        EXPECT_FALSE(fs::exists(cache_file())) << c.name;

        // A fresh cache holding it: the parse failure reaches the caller.
        write_cache(c.index, 1.0);
        logged.clear();
        // With a fresh cache there is no download to wrap the error, so the parser's exception
        // comes out bare, as it does for a cache that is merely damaged.
        EXPECT_THROW(list_intersecting_datasets(TEST_AOI, collector()), nlohmann::json::parse_error) << c.name;
        expect_lines({"Using cached coverage index (age: 1.0 days)", "Error checking cache age ({}), using existing file"},
                     logged, c.name);
    }
}

// Numbers beyond a double read as infinities; an integer beyond 64 bits as
// the nearest real. The index is used as it stands.
TEST_F(CatalogueTest, NumbersBeyondADoubleInTheIndex) {
    configure({{"aws_renewal_days", 0}});
    // The largest double is about 1.8e308, so 1e400 and the 400 nines both become infinity.
    // nlohmann's default parsing refuses such numbers, so reading this index takes more than a
    // plain parse. The code value is 2 to the power 64, one more than an unsigned 64-bit integer
    // can hold.
    serve_index(R"({"features":[)"
                R"({"bbox":[-1e400,-1e400,1e400,1e400],"properties":{"name":"EVERYWHERE_2019"}},)"
                R"({"bbox":[-99.5,40.5,-99.4,40.6],"properties":{"name":"BIG_2021","area":1e999,)"
                R"("count":)" + std::string(400, '9') + R"(,"code":18446744073709551616}},)"
                R"({"bbox":[1e400,1e400,1e400,1e400],"properties":{"name":"NOWHERE_2022"}}]})");
    const DatasetListing listing = list_intersecting_datasets(TEST_AOI);
    // The box from minus to plus infinity meets every area. The one with both corners at plus
    // infinity lies beyond the area's right edge and is left out, although its year would put it
    // first.
    ASSERT_EQ(ids_of(listing), (std::vector<std::string>{"BIG_2021", "EVERYWHERE_2019"}));
    EXPECT_EQ(listing[0].props["area"].get<double>(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(listing[0].props["count"].get<double>(), std::numeric_limits<double>::infinity());
    // A power of two is held exactly by a double, so comparing for equality is correct here.
    EXPECT_EQ(listing[0].props["code"].get<double>(), 18446744073709551616.0);
}

// ---------------------------------------------------------------- selection

class StoreSelectionTest : public CatalogueTest {
protected:
    void SetUp() override {
        // The order matters: the files are copied first, the base class then starts the server
        // over them, and configure() comes last because it asks the server for its address.
        fs::copy(testing::fixtures_dir() / "store", web.path(), fs::copy_options::recursive);
        CatalogueTest::SetUp();
        configure();
    }
    // Uses the same centre and size as the get_available_datasets call in the next test, so ranks
    // given to the selection refer to that listing.
    BBox autzen() const { return ProcessingOrchestrator()._compute_bbox(44.050727, -123.071215, 0.25); }
};

TEST_F(StoreSelectionTest, ListingAndSelectionByRank) {
    const ProcessingOrchestrator orchestrator;
    // This listing also downloads and caches the index, which is why each selection below logs a
    // cache aged 0.0 days.
    EXPECT_EQ(ids_of(orchestrator.get_available_datasets(44.050727, -123.071215, 0.25)),
              (std::vector<std::string>{"OR_AutzenThin_2023", "OR_AutzenMissing_2019", "OR_AutzenStadium_2010"}));

    const std::string base = server->base_url() + "/usgs-lidar-public/";
    // Ranks count from 0, the newest collection first. A negative rank is taken as 0, so -3
    // selects the same collection as 0.
    const struct { int rank; std::string id; } cases[] = {
        {0, "OR_AutzenThin_2023"}, {-3, "OR_AutzenThin_2023"}, {1, "OR_AutzenMissing_2019"}, {2, "OR_AutzenStadium_2010"}};
    for (const auto& c : cases) {
        logged.clear();
        const DatasetSelection s = select_dataset_for_bbox(autzen(), c.rank, collector());
        EXPECT_EQ(s.ept_url, base + c.id + "/ept.json");
        EXPECT_EQ(s.epsg, 3857);  // the missing collection's 404 gives the default quietly
        EXPECT_EQ(s.listing_size, 3u);
        // ... but the selection says why, for the clip not to hand it to pdal.
        if (c.id == "OR_AutzenMissing_2019") {
            ASSERT_TRUE(s.ept_failure.has_value());
            EXPECT_EQ(s.ept_failure->message, "the server answered 404 for " + s.ept_url);
            // The server answered, even if with 404, so the store counts as reached. This is what
            // sets a missing collection apart from a store that is down.
            EXPECT_TRUE(s.ept_failure->store_reached);
        } else {
            // The text after << is evaluated only when the check fails, which is when the optional
            // holds a value, so reading its message here is correct.
            EXPECT_FALSE(s.ept_failure.has_value()) << s.ept_failure->message;
        }
        EXPECT_EQ(s.props["name"], c.id);
        // The identifier was taken from the name because the id is a number. That number must not
        // be overwritten with the identifier.
        EXPECT_TRUE(s.props["id"].is_number_integer()) << "an existing id stays as it is";
        expect_lines({"Using cached coverage index (age: 0.0 days)", "Selected dataset: " + c.id,
                      "EPT URL: " + base + c.id + "/ept.json", "EPSG: 3857"},
                     logged, c.id);
    }
}

// A store that cannot be reached leaves the selection lenient (the default
// code, no failure) and says so: not reached, naming the host and port.
TEST_F(StoreSelectionTest, StoreNotReachedIsToldBesideTheSelection) {
    select_dataset_for_bbox(autzen(), 0);  // the index is cached now
    // The port is noted while the server still exists, because the next line destroys it.
    const std::string host = "127.0.0.1:" + std::to_string(server->port());
    server.reset();
    // The index comes from the cache filled above, so the only thing that can fail is reading the
    // collection's own ept.json.
    const DatasetSelection s = select_dataset_for_bbox(autzen(), 0);
    EXPECT_EQ(s.epsg, 3857);
    ASSERT_TRUE(s.ept_failure.has_value());
    EXPECT_FALSE(s.ept_failure->store_reached);
    EXPECT_EQ(s.ept_failure->message.rfind("connection to " + host + " failed: ", 0), 0u) << s.ept_failure->message;
}

TEST_F(StoreSelectionTest, SelectionFailures) {
    // Three collections have the ranks 0 to 2, so 3 is the first rank refused. An area with no
    // collections has its own message, even for rank 0.
    const struct { BBox aoi; int rank; std::string message; } cases[] = {
        {autzen(), 3, "Requested dataset rank 3 but only 3 dataset(s) available."},
        {autzen(), 10, "Requested dataset rank 10 but only 3 dataset(s) available."},
        {ProcessingOrchestrator()._compute_bbox(0.0, 0.0, 1.0), 0,
         "No USGS/AWS LiDAR datasets found for this location. Try a different area within the United States."},
    };
    for (const auto& c : cases) {
        try {
            select_dataset_for_bbox(c.aoi, c.rank);
            ADD_FAILURE() << "no failure for " << c.message;
        } catch (const RuntimeFailure& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

TEST_F(CatalogueTest, SelectionAddsIdAndKeepsThePathInTheStore) {
    configure();
    // All four share one box, so only year and identifier order them. Ranks 0 and 1 have years;
    // the last two count as 1900 and go by descending bytes, "a" before ".", which gives them
    // ranks 2 and 3.
    serve_index(index_text({
        feature({{"name", "PLAIN_2020"}, {"url", "x"}}, {-99.5, 40.5, -99.4, 40.6}),
        feature({{"name", "../evil_dir_2019"}}, {-99.5, 40.5, -99.4, 40.6}),
        feature({{"name", ".."}}, {-99.5, 40.5, -99.4, 40.6}),
        feature({{"name", "a b/c?d#e%f"}}, {-99.5, 40.5, -99.4, 40.6}),
    }));
    write_file(web.path() / "usgs-lidar-public" / "PLAIN_2020" / "ept.json", R"({"srs":{"horizontal":"26910"}})");
    // Where an identifier taken as a path would lead.
    write_file(web.path() / "ept.json", R"({"srs":{"horizontal":"1111"}})");
    // These two files carry codes of their own. If an identifier were followed as a path, 1111 or
    // 2222 would turn up as the EPSG code; the default of 3857 shows that neither file was read.
    write_file(web.path() / "evil_dir_2019" / "ept.json", R"({"srs":{"horizontal":"2222"}})");

    const DatasetSelection plain = select_dataset_for_bbox(TEST_AOI, 0);
    EXPECT_EQ(plain.epsg, 26910);
    // The missing id is added at the end and the members already there keep their order.
    EXPECT_EQ(plain.props.dump(), R"({"name":"PLAIN_2020","url":"x","id":"PLAIN_2020"})");

    const DatasetSelection crafted = select_dataset_for_bbox(TEST_AOI, 1);
    // The slash is encoded, so the whole identifier stays one segment below the store's folder.
    // The id in the properties keeps the plain spelling.
    EXPECT_EQ(crafted.ept_url, server->base_url() + "/usgs-lidar-public/..%2Fevil_dir_2019/ept.json");
    EXPECT_EQ(crafted.epsg, 3857);
    EXPECT_EQ(crafted.props["id"], "../evil_dir_2019");

    const DatasetSelection dots = select_dataset_for_bbox(TEST_AOI, 3);
    // Two dots contain no slash to encode and would on their own mean the parent folder, so here
    // the dots themselves are encoded.
    EXPECT_EQ(dots.ept_url, server->base_url() + "/usgs-lidar-public/%2E%2E/ept.json");
    EXPECT_EQ(dots.epsg, 3857);

    // Each of these characters would change the address if left as it is: "?" starts a query, "#"
    // a fragment and "%" an escape.
    EXPECT_EQ(select_dataset_for_bbox(TEST_AOI, 2).ept_url,
              server->base_url() + "/usgs-lidar-public/a%20b%2Fc%3Fd%23e%25f/ept.json");
}

// ---------------------------------------------------------------- EPSG codes

TEST_F(CatalogueTest, EpsgCodeTable) {
    // A code is accepted as an integer or as text made of digits only; leading zeros drop out, so
    // "0032611" is 32611. A prefix, a leading space or a fraction such as 26910.0 gives the
    // default 3857, as does a document of any other shape. None of these cases throws.
    const struct { const char* body; int code; } cases[] = {
        {R"({"srs":{"authority":"EPSG","horizontal":"26910"}})", 26910},
        {R"({"srs":{"horizontal":2992}})", 2992},
        {R"({"srs":{"horizontal":"0032611"}})", 32611},
        {R"({"srs":{"horizontal":"EPSG:26910"}})", 3857},
        {R"({"srs":{"horizontal":" 26910"}})", 3857},
        {R"({"srs":{"horizontal":""}})", 3857},
        {R"({"srs":{"horizontal":26910.0}})", 3857},
        {R"({"srs":{"horizontal":null}})", 3857},
        {R"({"srs":{"wkt":"PROJCS[...]"}})", 3857},
        {R"({"srs":{}})", 3857},
        {R"({"srs":""})", 3857},
        {R"({"srs":"EPSG:26910"})", 3857},
        {R"({"srs":[26910]})", 3857},
        {R"({"bounds":[0,0,0,1,1,1]})", 3857},
        {R"([1,2])", 3857},
        {"not json", 3857},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Every case gets its own file name and so its own address, which rules out an answer
        // carried over from an earlier case.
        const std::string name = "ept" + std::to_string(n++) + ".json";
        write_file(web.path() / name, c.body);
        EXPECT_EQ(_get_ept_srs_epsg(server->base_url() + "/" + name), c.code) << c.body;
    }
}

TEST_F(CatalogueTest, EpsgCodeWhenTheServiceFails) {
    write_file(web.path() / "ept.json", R"({"srs":{"horizontal":"26910"}})");
    const std::string url = server->base_url() + "/ept.json";
    _set_catalogue_timeouts({1.0, 1.0});
    // Shows first that the file and the address are good, so each 3857 below is due to the fault
    // alone. It also shows that an earlier success is not remembered for the same address.
    EXPECT_EQ(_get_ept_srs_epsg(url), 26910);
    for (HttpFault f : {HttpFault::Status500, HttpFault::Status404, HttpFault::NotJson, HttpFault::Slow}) {
        server->set_fault(f, 4.0);
        EXPECT_EQ(_get_ept_srs_epsg(url), 3857);
    }
    EXPECT_EQ(_get_ept_srs_epsg("http://127.0.0.1:" + std::to_string(TestHttpServer::unused_port()) + "/ept.json"),
              3857);

    // Over HTTPS only with the configured CA.
    OMBRIVO_SKIP_WITHOUT_TEST_HTTPS();
    TestHttpServer tls(web.path(), true);
    // The server's certificate comes from a test authority that is not configured yet, so the
    // connection is refused and the default returned. After ca_bundle is set, the same request
    // succeeds, and the setting is the only thing that changed.
    EXPECT_EQ(_get_ept_srs_epsg(tls.base_url() + "/ept.json"), 3857);
    write_config({{"ca_bundle", tls.ca_file().string()}});
    EXPECT_EQ(_get_ept_srs_epsg(tls.base_url() + "/ept.json"), 26910);
}

}  // namespace
}  // namespace ombrivo
