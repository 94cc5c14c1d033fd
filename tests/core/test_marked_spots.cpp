// Marked spots: the pin list's rules, the file that keeps them with the run,
// and what real clients read from the exports: GDAL's GPX driver and
// gpsbabel read the GPX back, GDAL's KML driver reads the placemarks from
// the KMZ; names with XML's special characters and letters outside ASCII
// come back as typed; a full or read-only disk fails as the other exports do
// and leaves nothing behind.
#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include <gdal.h>
#include <ogrsf_frmts.h>

#include "geotiff.h"
#include "small_disk.h"
#include "test_support.h"
#include "base/files.h"
#include "lidar_core/gpx_export.h"
#include "lidar_core/kmz_export.h"
#include "models/pins.h"

namespace ombrivo {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Mounting the small disks below needs a mount namespace of this program's own.
const bool OWN_MOUNTS = testing::own_mount_namespace();

// Names a GPS unit must show as typed: XML's own characters, quotes and
// letters outside ASCII.
const char* const AWKWARD = "Bank <north> & \"ditch\" 'O\xe2\x80\x99Neill' Gr\xc3\xbc\xc3\x9f" "e \xe6\x97\xa5";

PinList three_pins() {
    PinList pins;
    pins.add({44.0507123, -123.0712345}, 123.45, false, "2027-01-05T01:40:00Z");
    pins.add({44.0511111, -123.0722222}, std::nullopt, false, "2027-01-05T01:41:00Z");
    pins.add({-33.8688197, 151.2092955}, 58.0, true, "2027-01-05T01:42:07Z");
    pins.rename(1, AWKWARD);
    pins.set_note(1, "A note with <tags> & \"quotes\"");
    return pins;
}

struct ReadPoint {
    std::string name, desc;
    double lat, lon;
    std::optional<double> ele;
};

// The points of a vector file's first layer with a name field, as GDAL reads them.
std::vector<ReadPoint> ogr_points(const std::string& name, const char* layer_name = nullptr) {
    GDALAllRegister();
    GDALDatasetUniquePtr ds(GDALDataset::Open(name.c_str(), GDAL_OF_VECTOR));
    std::vector<ReadPoint> out;
    if (!ds) return out;
    OGRLayer* layer = layer_name ? ds->GetLayerByName(layer_name) : ds->GetLayer(0);
    if (!layer) return out;
    for (auto& f : *layer) {
        const OGRGeometry* g = f->GetGeometryRef();
        if (!g || wkbFlatten(g->getGeometryType()) != wkbPoint) continue;
        const auto* p = g->toPoint();
        ReadPoint r{f->GetFieldAsString("name"), "", p->getY(), p->getX(), std::nullopt};
        const int desc = f->GetFieldIndex("desc") >= 0 ? f->GetFieldIndex("desc") : f->GetFieldIndex("description");
        if (desc >= 0) r.desc = f->GetFieldAsString(desc);
        const int ele = f->GetFieldIndex("ele");
        if (ele >= 0 && f->IsFieldSetAndNotNull(ele)) r.ele = f->GetFieldAsDouble(ele);
        else if (p->Is3D()) r.ele = p->getZ();
        out.push_back(r);
    }
    return out;
}

// Whether this GDAL reads a small document of the driver's format: without
// expat its GPX and KML drivers only write (the Windows SDK's GDAL).
bool vector_driver_reads(const char* driver) {
    GDALAllRegister();
    const bool gpx = std::string(driver) == "GPX";
    const std::string name = std::string("/vsimem/probe.") + (gpx ? "gpx" : "kml");
    const std::string doc =
        gpx ? "<?xml version=\"1.0\"?><gpx version=\"1.1\" creator=\"t\" "
              "xmlns=\"http://www.topografix.com/GPX/1/1\"><wpt lat=\"1\" lon=\"2\"/></gpx>"
            : "<?xml version=\"1.0\" encoding=\"UTF-8\"?><kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>"
              "<Placemark><Point><coordinates>1,2</coordinates></Point></Placemark></Document></kml>";
    VSIFCloseL(VSIFileFromMemBuffer(name.c_str(), reinterpret_cast<GByte*>(const_cast<char*>(doc.data())), doc.size(),
                                    FALSE));
    const char* const drivers[] = {driver, nullptr};
    GDALDatasetUniquePtr ds(GDALDataset::Open(name.c_str(), GDAL_OF_VECTOR, drivers));
    bool read = false;
    if (ds && ds->GetLayerCount() > 0)
        for (int i = 0; i < ds->GetLayerCount(); ++i) read = read || ds->GetLayer(i)->GetFeatureCount() > 0;
    ds.reset();
    VSIUnlink(name.c_str());
    return read;
}

// `elevation_to`: how near the elevations read must be (none: not compared).
void expect_same_points(const std::vector<ReadPoint>& got, const PinList& pins, std::optional<double> elevation_to) {
    ASSERT_EQ(got.size(), pins.pins().size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        const Pin& p = pins.pins()[i];
        EXPECT_EQ(got[i].name, p.name);
        EXPECT_NEAR(got[i].lat, p.lat, 1e-6);
        EXPECT_NEAR(got[i].lon, p.lon, 1e-6);
        if (elevation_to) {
            ASSERT_EQ(got[i].ele.has_value(), p.height_m.has_value()) << i;
            if (p.height_m) EXPECT_NEAR(*got[i].ele, *p.height_m, *elevation_to);
        }
    }
    EXPECT_EQ(got[0].desc, pins.pins()[0].note);
}

TEST(PinList, NumbersNamesNotesAndTheChosenPin) {
    PinList pins;
    EXPECT_EQ(pins.add({1, 2}, 10.0, false, "t").number, 1);
    EXPECT_EQ(pins.add({3, 4}, std::nullopt, false, "t").name, "Pin 2");
    EXPECT_EQ(pins.chosen(), 2);
    EXPECT_TRUE(pins.remove(2));
    EXPECT_FALSE(pins.chosen());
    // A number is never given twice, even after the highest went.
    EXPECT_EQ(pins.add({5, 6}, 1.0, false, "t").number, 3);
    EXPECT_TRUE(pins.rename(3, "  Ditch  "));
    EXPECT_EQ(pins.find(3)->name, "Ditch");
    EXPECT_TRUE(pins.rename(3, "   "));  // nothing typed: the name stays
    EXPECT_EQ(pins.find(3)->name, "Ditch");
    EXPECT_FALSE(pins.rename(9, "x"));
    EXPECT_FALSE(pins.remove(9));
    pins.choose(9);
    EXPECT_FALSE(pins.chosen());
    pins.choose(1);
    EXPECT_EQ(pins.chosen(), 1);
    EXPECT_EQ(pin_position_text(*pins.find(1)), "1.000000, 2.000000");
    EXPECT_EQ(utc_time_text(std::chrono::system_clock::time_point(std::chrono::seconds(1798508400))),
              "2026-12-29T01:40:00Z");
}

TEST(PinList, KeptBesideTheDemAndReadBackAsTheyWere) {
    TempDir tmp;
    const fs::path dem = tmp.path() / "44.0507_-123.0712_0.25sqmi.tif";
    const fs::path file = pins_file(dem);
    EXPECT_EQ(file, tmp.path() / "44.0507_-123.0712_0.25sqmi_pins.json");
    EXPECT_TRUE(load_pins(file).empty());  // none kept yet

    const PinList pins = three_pins();
    save_pins(pins, file);
    PinList back = load_pins(file);
    ASSERT_EQ(back.pins().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const Pin &a = pins.pins()[i], &b = back.pins()[i];
        EXPECT_EQ(a.number, b.number);
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.note, b.note);
        EXPECT_EQ(a.lat, b.lat);
        EXPECT_EQ(a.lon, b.lon);
        EXPECT_EQ(a.height_m, b.height_m);
        EXPECT_EQ(a.filled, b.filled);
        EXPECT_EQ(a.marked_at, b.marked_at);
    }
    EXPECT_EQ(back.add({0, 0}, 0.0, false, "").number, 4);

    // A damaged file gives no pins and says why; entries without a position are left out.
    testing::write_file(file, "{\"pins\": [");
    std::string problem;
    EXPECT_TRUE(load_pins(file, &problem).empty());
    EXPECT_FALSE(problem.empty());
    testing::write_file(file, R"({"pins": [{"number": 1, "lat": 1.0}, {"number": 2, "lat": 1.0, "lon": 2.0},
                                           {"number": 3, "lat": 100.0, "lon": 2.0}]})");
    ASSERT_EQ(load_pins(file).pins().size(), 1u);
    EXPECT_EQ(load_pins(file).pins()[0].name, "Pin 2");
    // Numbers of deleted pins are not given again after a reload.
    PinList some = three_pins();
    some.remove(3);
    some.remove(2);
    save_pins(some, file);
    EXPECT_EQ(load_pins(file).add({0, 0}, 0.0, false, "").number, 4);
}

TEST(GpxExport, GdalsGpxDriverReadsTheWaypointsBack) {
    if (!vector_driver_reads("GPX")) GTEST_SKIP() << "this GDAL's GPX driver reads nothing (built without expat)";
    TempDir tmp;
    const PinList pins = three_pins();
    const fs::path gpx = tmp.path() / "spots.gpx";
    write_gpx(pins.waypoints(), gpx);
    expect_same_points(ogr_points(path_text(gpx), "waypoints"), pins, 0.005);
    const std::string text = testing::read_file(gpx);
    EXPECT_NE(text.find("<gpx version=\"1.1\""), std::string::npos);
    EXPECT_NE(text.find("<time>2027-01-05T01:42:07Z</time>"), std::string::npos);
    EXPECT_NE(text.find("Bank &lt;north&gt; &amp; \"ditch\""), std::string::npos);
}

#ifndef _WIN32
TEST(GpxExport, GpsbabelReadsTheWaypointsBack) {
    if (std::system("gpsbabel -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "no gpsbabel here (scripts/setup.sh installs it)";
    TempDir tmp;
    const PinList pins = three_pins();
    const fs::path gpx = tmp.path() / "spots.gpx";
    const fs::path csv = tmp.path() / "spots.csv";
    write_gpx(pins.waypoints(), gpx);
    // gpsbabel's own reader, written out in its unicsv form: a header line,
    // then name, latitude, longitude, altitude per waypoint.
    const std::string command = "gpsbabel -i gpx -f '" + gpx.string() + "' -o unicsv,fields=name+lat+lon+alt -F '" +
                                csv.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // Read it back with GDAL's CSV driver (quoting and commas handled).
    GDALAllRegister();
    const char* const options[] = {"X_POSSIBLE_NAMES=Longitude", "Y_POSSIBLE_NAMES=Latitude", nullptr};
    GDALDatasetUniquePtr ds(GDALDataset::Open(csv.c_str(), GDAL_OF_VECTOR, nullptr, options));
    ASSERT_TRUE(ds) << testing::read_file(csv);
    std::vector<ReadPoint> got;
    for (auto& f : *ds->GetLayer(0)) {
        const auto* p = f->GetGeometryRef()->toPoint();
        ReadPoint r{f->GetFieldAsString("Name"), pins.pins()[got.size()].note, p->getY(), p->getX(), std::nullopt};
        const int alt = f->GetFieldIndex("Altitude");
        if (alt >= 0 && std::string(f->GetFieldAsString(alt)).size() > 0) r.ele = f->GetFieldAsDouble(alt);
        got.push_back(r);
    }
    // unicsv gives the altitude to a tenth of a metre.
    expect_same_points(got, pins, 0.05);
}
#endif

TEST(KmzExport, GdalsKmlDriverReadsThePlacemarksFromTheKmz) {
    if (!vector_driver_reads("KML"))
        GTEST_SKIP() << "this GDAL's KML driver reads nothing (built without expat)";
    TempDir tmp;
    testing::GeoTiff tif;
    tif.width = tif.height = 8;
    tif.type = GDT_Byte;
    tif.cells.assign(64, 120.0);
    tif.transform = {-13692000.0, 2.0, 0.0, 5465000.0, 0.0, -2.0};
    tif.epsg = 3857;
    const fs::path shade = testing::write_geotiff(tmp.path() / "44.0507_-123.0712_0.25sqmi_classic.tif", tif);
    const PinList pins = three_pins();
    const fs::path kmz = tmp.path() / "out.kmz";
    tifs_to_kmz({shade}, kmz, "", "Run", {}, {}, pins.waypoints());
    expect_same_points(ogr_points("/vsizip/" + path_text(kmz) + "/doc.kml", MARKED_SPOTS_FOLDER), pins, std::nullopt);
}

TEST(GpxExport, AFullOrReadOnlyDiskFailsAsTheOtherExportsAndLeavesNothing) {
    std::string why;
    TempDir tmp;
    auto full = testing::MountedDisk::mount(tmp.path() / "full", "size=80k", why);
    if (!full) GTEST_SKIP() << "no small disk to fill: " << why;
    auto read_only = testing::MountedDisk::mount(tmp.path() / "read-only", "ro", why);
    ASSERT_TRUE(read_only) << why;
    testing::write_file(full->folder() / "earlier.gpx", "earlier");
    full->fill();
    // Enough waypoints that the document does not fit the disk's last block.
    PinList many;
    for (int i = 0; i < 400; ++i) many.add({44.0 + i * 1e-4, -123.0}, 100.0, false, "2027-01-05T01:40:00Z");
    const struct {
        fs::path target;
        std::errc reason;
    } cases[] = {{full->folder() / "new.gpx", std::errc::no_space_on_device},
                 {full->folder() / "earlier.gpx", std::errc::no_space_on_device},
                 {read_only->folder() / "new.gpx", std::errc::read_only_file_system}};
    for (const auto& c : cases) {
        try {
            write_gpx(many.waypoints(), c.target);
            ADD_FAILURE() << "written: " << c.target;
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), c.reason) << e.what();
            // The sentence every export gives for its folder.
            const std::string sentence = write_failure_sentence(c.target, e.what(), e.code());
            EXPECT_NE(sentence.find(c.reason == std::errc::no_space_on_device ? "the disk is full"
                                                                              : "cannot be written"),
                      std::string::npos)
                << sentence;
        }
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(full->folder())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"earlier.gpx", "filler"}));
    EXPECT_EQ(testing::read_file(full->folder() / "earlier.gpx"), "earlier");
    EXPECT_TRUE(fs::is_empty(read_only->folder()));
}

}  // namespace
}  // namespace ombrivo
