/*
 * Checks the KMZ export from input to finished archive. Most tests write small GeoTIFFs with
 * make_tif, run tifs_to_kmz or tif_to_kmz on them, open the result with libzip in read_kmz, and
 * turn doc.kml into plain structs with parse_kml for comparison. The KmzExport fixture gives each
 * test its own input, output and scratch folders, so partial files and leftovers show up as extra
 * directory entries. Layer, run and picture names, the sentences for failed writes and the
 * progress view are tested as pure functions, without any export. Placement is checked twice:
 * against formulas worked out here, and through GDAL's own KML reader.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <cpl_minixml.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <zip.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include "lidar_core/dem_generator.h"
#include "lidar_core/hillshade_engine.h"
#include "lidar_core/kmz_export.h"
#include "geotiff.h"
#include "small_disk.h"
#include "test_support.h"
#include "base/failures.h"
#include "base/files.h"
#include "system/platform.h"

namespace ombrivo {
namespace {

using testing::IsolatedPlatform;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr double PI = 3.14159265358979323846;
// Radius in metres of the sphere that EPSG:3857 projects on. The expected corners are computed
// from it here, so they do not depend on the transformation the writer uses.
constexpr double WEB_MERCATOR_RADIUS = 6378137.0;

// ---- fixtures made on the spot ------------------------------------------

struct RasterShape {
    int width = 4;
    int height = 3;
    // In GDAL's order: left edge, pixel width, row rotation, top edge, column rotation, pixel
    // height, which is negative for north-up. With 4 x 3 pixels the default box is one degree
    // square: east is -77 + 4 * 0.25 = -76 and south is 39 - 3 * 1/3 = 38. Many expectations below
    // rest on these four numbers.
    std::array<double, 6> gt = {-77.0, 0.25, 0.0, 39.0, 0.0, -1.0 / 3.0};
    int epsg = 4326;  // 0: no spatial reference
};

// A small float32 GeoTIFF holding a ramp, like a hillshade before scaling.
fs::path make_tif(const fs::path& p, const RasterShape& shape = {}) {
    testing::GeoTiff tif;
    tif.width = shape.width;
    tif.height = shape.height;
    tif.type = GDT_Float32;
    // Cell values rise by 3 from 100 at the top left, row by row, so no two cells are alike. The
    // default 4 x 3 raster ends at 100 + 3 * 11 = 133.
    tif.cells = testing::cells_of(shape.width, shape.height, [&](int c, int r) {
        return 100.0f + 3.0f * static_cast<float>(r * shape.width + c);
    });
    tif.transform = shape.gt;
    tif.epsg = shape.epsg;
    return testing::write_geotiff(p, tif);
}

// ---- reading the KMZ back -----------------------------------------------

struct Entry {
    std::string name;
    // The compression method as libzip reports it, compared with ZIP_CM_DEFLATE below.
    zip_uint16_t method = 0;
    std::string data;
};

// Reads the whole archive into memory in index order, which lets tests check that doc.kml comes
// first. Throws when the file does not open as a ZIP archive, and gtest reports that as a failure
// of the running test.
std::vector<Entry> read_kmz(const fs::path& p) {
    int err = 0;
    // ZIP_CHECKCONS has libzip run additional consistency checks on the archive, so a damaged
    // directory fails here instead of passing as readable.
    zip_t* za = zip_open(path_text(p).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!za) throw std::runtime_error("not a ZIP archive: " + p.string());
    std::vector<Entry> entries;
    const zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
        // The string gets its full uncompressed size up front because zip_fread fills the buffer
        // in place and does not grow it.
        Entry e{st.name, st.comp_method, std::string(st.size, '\0')};
        zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        zip_fread(f, e.data.data(), st.size);
        zip_fclose(f);
        entries.push_back(std::move(e));
    }
    zip_close(za);
    return entries;
}

std::vector<std::string> entry_names(const std::vector<Entry>& entries) {
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    return names;
}

// Returns the text of doc.kml and insists that it is the first entry, since a KMZ reader may take
// the first KML it meets as the main document. Tests that go through here therefore check the
// order as well.
std::string kml_of(const fs::path& kmz) {
    const auto entries = read_kmz(kmz);
    if (entries.empty() || entries[0].name != "doc.kml") throw std::runtime_error("doc.kml is not first");
    return entries[0].data;
}

struct Overlay {
    // One GroundOverlay flattened into plain values. The box sides are degrees; a side missing
    // from the document becomes NaN, which fails every comparison made with it.
    std::string name, href;
    double north, south, east, west;
    std::string folder;  // the name of the folder it is listed in
    // The defaults here and in parse_kml are those of KML: an overlay without a visibility element
    // is shown, and one without drawOrder has order 0.
    bool visible = true;
    int draw_order = 0;
};

struct ParsedKml {
    std::string name;
    // Optional so that a document without the element can be told from one whose description is
    // empty.
    std::optional<std::string> description;
    std::vector<Overlay> overlays;  // in document order, folders opened
    std::vector<std::string> folders;
};

// Parses the document with GDAL's XML parser; fails the test when it is not
// well-formed.
ParsedKml parse_kml(const std::string& text) {
    ParsedKml out;
    // The result is null for malformed text. The expectation records the failure, and the early
    // return hands back an empty ParsedKml so that nothing below follows a null pointer.
    CPLXMLNode* root = CPLParseXMLString(text.c_str());
    EXPECT_NE(root, nullptr) << "KML is not well-formed XML";
    if (!root) return out;
    // The leading "=" makes the search start at the given node and its siblings instead of its
    // children. The XML declaration can be the first node of the parsed list, with kml as its
    // sibling, so a plain path would miss it.
    CPLXMLNode* doc = CPLGetXMLNode(root, "=kml.Document");
    EXPECT_NE(doc, nullptr);
    if (doc) {
        out.name = CPLGetXMLValue(doc, "name", "");
        if (CPLGetXMLNode(doc, "description")) out.description = CPLGetXMLValue(doc, "description", "");
        // Collects the overlays that are direct children of one parent. It does not descend, so
        // the call for the document leaves out those in folders, and each overlay is stored once
        // with the folder it stands in.
        auto overlays_in = [&](CPLXMLNode* parent, const std::string& folder) {
            for (CPLXMLNode* c = parent->psChild; c; c = c->psNext) {
                // The child list of a CPL node also holds attributes, text and comments. The type
                // is tested first because pszValue is an element name for elements alone.
                if (c->eType != CXT_Element || std::string(c->pszValue) != "GroundOverlay") continue;
                // The default "nan" is text that std::stod accepts, so a missing side turns into a
                // failed comparison in the test and not into an exception from the parser.
                out.overlays.push_back(Overlay{CPLGetXMLValue(c, "name", ""), CPLGetXMLValue(c, "Icon.href", ""),
                                               std::stod(CPLGetXMLValue(c, "LatLonBox.north", "nan")),
                                               std::stod(CPLGetXMLValue(c, "LatLonBox.south", "nan")),
                                               std::stod(CPLGetXMLValue(c, "LatLonBox.east", "nan")),
                                               std::stod(CPLGetXMLValue(c, "LatLonBox.west", "nan")), folder,
                                               std::string(CPLGetXMLValue(c, "visibility", "1")) != "0",
                                               std::stoi(CPLGetXMLValue(c, "drawOrder", "0"))});
            }
        };
        // Overlays directly under the document get an empty folder name and are stored ahead of
        // those found in folders.
        overlays_in(doc, "");
        for (CPLXMLNode* c = doc->psChild; c; c = c->psNext) {
            if (c->eType != CXT_Element || std::string(c->pszValue) != "Folder") continue;
            out.folders.push_back(CPLGetXMLValue(c, "name", ""));
            overlays_in(c, out.folders.back());
        }
    }
    // Freed only after the values were copied into strings, because CPLGetXMLValue returns
    // pointers into this tree.
    CPLDestroyXMLNode(root);
    return out;
}

// Every test gets its own temporary folder for the writer (TMPDIR), so that
// leftovers of the writer's working folder can be seen.
class KmzExport : public ::testing::Test {
protected:
    void SetUp() override {
        // The scratch folder stands beside "in" and "out", not inside them. Working files of the
        // writer can therefore not be confused with inputs or with results when a folder's entries
        // are counted.
        scratch_ = dir_.path() / "tmp";
        fs::create_directories(scratch_);
        // The system's temporary folder: TMPDIR on POSIX, TMP (then TEMP) on Windows.
        for (const char* name : {"TMPDIR", "TMP", "TEMP"})
            tmp_vars_.push_back(std::make_unique<testing::ScopedEnv>(name, path_text(scratch_)));
        // The tests call GDAL themselves to make inputs and open pictures, often before the writer
        // has run, so they cannot rely on the writer's own registration.
        GDALAllRegister();
    }
    // Drops the environment overrides while the folder they point to still exists.
    void TearDown() override { tmp_vars_.clear(); }

    // Names are UTF-8 text (on Windows a path from a narrow string would be
    // read in the ANSI code page).
    fs::path in(const std::string& name) const { return dir_.path() / "in" / path_from_text(name); }
    fs::path out(const std::string& name) const { return dir_.path() / "out" / path_from_text(name); }
    bool scratch_is_empty() const { return fs::is_empty(scratch_); }

    IsolatedPlatform platform_;
    TempDir dir_;
    fs::path scratch_;
    // Declared after dir_, so these objects are also destroyed before it if TearDown has not
    // cleared them.
    std::vector<std::unique_ptr<testing::ScopedEnv>> tmp_vars_;
};

// Whether this GDAL reads KML documents (one built without expat, as the
// Windows SDK's is, only writes them).
bool kml_reader_available() {
    // Finds out by trying: a document with a single point is placed in GDAL's memory file system
    // and opened as vector data. Asking for the driver by name would not do, since a driver that
    // can only write is registered too.
    GDALAllRegister();
    const char* name = "/vsimem/kml_probe.kml";
    const std::string doc =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>"
        "<Placemark><Point><coordinates>1,2</coordinates></Point></Placemark></Document></kml>";
    // FALSE leaves the buffer in the caller's ownership, so the memory file reads straight from
    // doc, and doc has to outlive it until VSIUnlink. Closing the handle does not remove the file.
    VSIFCloseL(VSIFileFromMemBuffer(name, reinterpret_cast<GByte*>(const_cast<char*>(doc.data())), doc.size(), FALSE));
    GDALDatasetH ds = GDALOpenEx(name, GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
    if (ds) GDALClose(ds);
    VSIUnlink(name);
    // The pointer is only compared with null here; the dataset itself is already closed.
    return ds != nullptr;
}

// Keeps the log lines and progress calls of an export in the order they came. The returned
// functions hold a pointer to the recorder, so it must outlive the export they are passed to.
struct Recorder {
    std::vector<std::string> lines;
    std::vector<std::pair<int, int>> progress;
    LogFunc log() {
        return [this](const std::string& s) { lines.push_back(s); };
    }
    KmzProgressFunc progress_func() {
        return [this](int c, int t) { progress.emplace_back(c, t); };
    }
};

// ---- layer names --------------------------------------------------------

TEST(KmzLayerName, FollowsTheFileNameRules) {
    // Known preset parts come back with the dash and brackets that their file names leave out. A
    // part that matches no preset only has each "_" replaced by a space, so the double underscore
    // in "Archaeology__Gone_Multi" becomes two spaces. Names are UTF-8 and go through
    // path_from_text.
    const struct { const char* file; const char* layer; } cases[] = {
        {"40.0000_-105.0000_0.25sqmi_classic.tif", "Classic"},
        // A preset's file names its preset as the viewer lists it.
        {"40.0000_-105.0000_0.25sqmi_arch_Archaeology__Soft_Multi.tif", "Archaeology \u2013 Soft (Multi)"},
        {"s_arch_Archaeology__Very_Low_Sun_Multi.tif", "Archaeology \u2013 Very Low Sun (Multi)"},
        {"s_arch_Archaeology__Higher_Sun_Multi.tif", "Archaeology \u2013 Higher Sun (Multi)"},
        {"s_arch_Archaeology__Strong_Relief_Multi.tif", "Archaeology \u2013 Strong Relief (Multi)"},
        {"s_arch_Directional_Check__NW_Low_Sun.tif", "Directional Check \u2013 NW Low Sun"},
        {"s_arch_Archaeology__Gone_Multi.tif", "Archaeology  Gone Multi"},  // no preset's: spaces for "_"
        {"40.0000_-105.0000_0.25sqmi_custom.tif", "Custom"},
        {"dem.v2.final.tif", "dem.v2.final"},           // only the last extension goes
        {"a_arch_x_arch_Last_One.tif", "Last One"},      // text after the last "_arch_"
        {"a_custom_arch_P.tif", "P"},                    // "_arch_" is tested before "_custom"
        {"a_arch_b_classic.tif", "Classic"},             // "_classic" is tested first
        {"a_Classic.tif", "a_Classic"},                  // case-sensitive
        {"40.0000_-105.0000_0.25sqmi_filled_cells.tif", "Filled cells"},
        {"40.0000_-105.0000_0.25sqmi_height_change.tif", "Height change"},
        {"height_change.tif", "height_change"},         // a suffix, not a whole name
        {"a_vat_flat.tif", "VAT flat"},
        {"/some/folder_classic/hill.tif", "hill"},       // only the file name counts
        {"h\xc3\xb6he_arch_Gr\xc3\xbc\xc3\x9f" "e_X.tif", "Gr\xc3\xbc\xc3\x9f" "e X"},
    };
    for (const auto& c : cases) EXPECT_EQ(layer_name_from_filename(path_from_text(c.file)), c.layer) << c.file;
}

// Every name the hillshade engine writes reads back as its own style.
TEST(KmzLayerName, ReadsBackEveryNameTheEngineWrites) {
    // No such file exists; the functions called here work on the name alone.
    const fs::path dem = "/out/dem/44.0507_-123.0712_0.25sqmi.tif";
    EXPECT_EQ(layer_name_from_filename(classic_hillshade_file_name(dem)), "Classic");
    EXPECT_EQ(layer_name_from_filename(custom_hillshade_file_name(dem)), "Custom");
    for (const ArchPreset& preset : ARCH_PRESETS) {
        // Looping over ARCH_PRESETS covers a newly added preset without a change here. It fails if
        // the preset's safe file name cannot be traced back to its display name.
        EXPECT_EQ(layer_name_from_filename(arch_hillshade_file_name(dem, preset.name)), preset.name);
        // A second reading of the same name: shade_of_stem takes the stem without its extension
        // and gives the preset in its safe file form, while layer_name_from_filename gives the
        // display form.
        const auto shade = shade_of_stem(fs::path(arch_hillshade_file_name(dem, preset.name)).stem().string());
        ASSERT_TRUE(shade);
        EXPECT_EQ(shade->kind, ShadeKind::archaeology);
        EXPECT_EQ(shade->preset_part, preset_safe_name(preset.name));
    }
}

// ---- the KML document ---------------------------------------------------

TEST_F(KmzExport, DocumentTextWithoutDescription) {
    // The line breaks of the KML follow the platform's system name, so it is fixed to Linux to get
    // "\n" on any machine. Starting from a copy of the current platform leaves its other fields as
    // they are.
    Platform linux_platform = *current_platform();
    linux_platform.system = "Linux";
    set_platform(linux_platform);
    const fs::path tif = make_tif(in("38.5_-76.5_0.25sqmi_classic.tif"));
    tifs_to_kmz({tif}, out("a.kmz"), "", "38.5000, -76.5000 0.25sqmi");
    // Compared as one string so that indentation, element order and number format are fixed too.
    // An empty description leaves out its element, the first layer has no visibility element,
    // whole degrees keep one decimal, and no line break follows the closing tag.
    EXPECT_EQ(kml_of(out("a.kmz")),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
              "  <Document>\n"
              "    <name>38.5000, -76.5000 0.25sqmi</name>\n"
              "    <Folder>\n"
              "      <name>38.5_-76.5_0.25sqmi</name>\n"
              "      <GroundOverlay>\n"
              "        <name>Classic</name>\n"
              "        <drawOrder>1</drawOrder>\n"
              "        <Icon>\n"
              "          <href>Classic.png</href>\n"
              "        </Icon>\n"
              "        <LatLonBox>\n"
              "          <north>39.0</north>\n"
              "          <south>38.0</south>\n"
              "          <east>-76.0</east>\n"
              "          <west>-77.0</west>\n"
              "        </LatLonBox>\n"
              "      </GroundOverlay>\n"
              "    </Folder>\n"
              "  </Document>\n"
              "</kml>");
}

// Runs the export with the platform named Windows to get "\r\n" between elements. The line break
// inside the description is content and stays a single "\n". Names, description and folder all
// hold characters that XML must escape.
TEST_F(KmzExport, DocumentTextWithEntitiesDescriptionAndWindowsLineBreaks) {
#ifdef _WIN32
    GTEST_SKIP() << "'<' and '>' cannot be in a Windows file name: this case runs on Linux as Windows";
#endif
    Platform windows = *current_platform();
    windows.system = "Windows";
    set_platform(windows);
    // Height and width stay 3 and 4, so the box runs east from 10.5 to 10.5 + 4 * 0.5 = 12.5 and
    // south from -3.0 to -3.0 - 3 * 0.25 = -3.75. This covers a southern raster and sides with
    // fractions.
    RasterShape two_degrees;
    two_degrees.gt[0] = 10.5;
    two_degrees.gt[1] = 0.5;
    two_degrees.gt[3] = -3.0;
    two_degrees.gt[5] = -0.25;
    const fs::path a = make_tif(in("x_arch_Archaeology__Soft_Multi.tif"), two_degrees);
    const fs::path b = make_tif(in("R&D <b>.tif"));
    tifs_to_kmz({a, b}, out("w.kmz"), "Fields & <ditches>\nsecond line", "A&B <c>");
    // The two files have different run names, "x" and "R&D <b>", so each gets a folder. The second
    // layer is hidden and has draw order 2. In its picture's name "&", the space, "<" and ">" each
    // become "_", which gives "R_D__b_.png" and leaves nothing to escape in the href.
    EXPECT_EQ(kml_of(out("w.kmz")),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
              "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\r\n"
              "  <Document>\r\n"
              "    <name>A&amp;B &lt;c&gt;</name>\r\n"
              "    <description>Fields &amp; &lt;ditches&gt;\nsecond line</description>\r\n"
              "    <Folder>\r\n"
              "      <name>x</name>\r\n"
              "      <GroundOverlay>\r\n"
              "        <name>Archaeology \u2013 Soft (Multi)</name>\r\n"
              "        <drawOrder>1</drawOrder>\r\n"
              "        <Icon>\r\n"
              "          <href>Archaeology_-_Soft_(Multi).png</href>\r\n"
              "        </Icon>\r\n"
              "        <LatLonBox>\r\n"
              "          <north>-3.0</north>\r\n"
              "          <south>-3.75</south>\r\n"
              "          <east>12.5</east>\r\n"
              "          <west>10.5</west>\r\n"
              "        </LatLonBox>\r\n"
              "      </GroundOverlay>\r\n"
              "    </Folder>\r\n"
              "    <Folder>\r\n"
              "      <name>R&amp;D &lt;b&gt;</name>\r\n"
              "      <GroundOverlay>\r\n"
              "        <name>R&amp;D &lt;b&gt;</name>\r\n"
              "        <visibility>0</visibility>\r\n"
              "        <drawOrder>2</drawOrder>\r\n"
              "        <Icon>\r\n"
              "          <href>R_D__b_.png</href>\r\n"
              "        </Icon>\r\n"
              "        <LatLonBox>\r\n"
              "          <north>39.0</north>\r\n"
              "          <south>38.0</south>\r\n"
              "          <east>-76.0</east>\r\n"
              "          <west>-77.0</west>\r\n"
              "        </LatLonBox>\r\n"
              "      </GroundOverlay>\r\n"
              "    </Folder>\r\n"
              "  </Document>\r\n"
              "</kml>");
}

TEST_F(KmzExport, EscapedAndNonAsciiTextsReadBackUnchanged) {
    // The literal is split after \x9f because a hex escape takes in all hex digits that follow:
    // the "e" of the next letter would otherwise become part of the number. The same split is used
    // wherever a, b, c, d, e or f follows an escape.
    const std::string description = "Gr\xc3\xbc\xc3\x9f" "e & <Wall> > ditch\nline 2\n\n\xe2\x9c\x93";
    const std::string doc_name = "\xc3\x89tude <1> & \xe2\x80\x93 \xe6\x97\xa5\xe6\x9c\xac";
    const fs::path tif = make_tif(in("Ordner \xc3\xa9/H\xc3\xb6he_arch_Stra\xc3\x9f" "e_1.tif"));
    tifs_to_kmz({tif}, out("\xc3\xbc" "ber/\xc3\xa9.kmz"), description, doc_name);

    const auto entries = read_kmz(out("\xc3\xbc" "ber/\xc3\xa9.kmz"));
    // The picture's name in the archive is plain ASCII; the layer keeps its own.
    EXPECT_EQ(entry_names(entries), (std::vector<std::string>{"doc.kml", "Stra_e_1.png"}));
    const ParsedKml kml = parse_kml(entries[0].data);
    EXPECT_EQ(kml.name, doc_name);
    EXPECT_EQ(kml.description, description);
    ASSERT_EQ(kml.overlays.size(), 1u);
    EXPECT_EQ(kml.overlays[0].name, "Stra\xc3\x9f" "e 1");
    EXPECT_EQ(kml.overlays[0].href, "Stra_e_1.png");
    // The folder takes the part of the file name before "_arch_" with its umlaut kept; the name of
    // the input's directory plays no part in it.
    EXPECT_EQ(kml.folders, (std::vector<std::string>{"H\xc3\xb6he"}));
    EXPECT_EQ(entries[0].data.substr(0, 5), "<?xml");  // no byte-order mark
}

// ---- the archive --------------------------------------------------------

TEST_F(KmzExport, ArchiveHoldsDocFirstThenPngsAllDeflated) {
    const fs::path a = make_tif(in("s_classic.tif"));
    const fs::path b = make_tif(in("s_custom.tif"));
    const fs::path c = make_tif(in("s_arch_Directional_Check__NW_Low_Sun.tif"));
    // The inputs are passed in an order that is not alphabetical, to show that pictures are stored
    // in list order. The two output folders do not exist yet, so the export has to create them.
    const fs::path kmz = tifs_to_kmz({c, a, b}, out("nested/deeper/s.kmz"));
    EXPECT_EQ(kmz, out("nested/deeper/s.kmz"));

    const auto entries = read_kmz(kmz);
    EXPECT_EQ(entry_names(entries), (std::vector<std::string>{"doc.kml", "Directional_Check_-_NW_Low_Sun.png",
                                                              "Classic.png", "Custom.png"}));
    for (const auto& e : entries) {
        EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << e.name;
        // A name ending in "/" would be a directory entry, which the archive must not hold.
        EXPECT_NE(e.name.back(), '/');
        // A PNG file starts with the byte 0x89 followed by the letters PNG, hence the offset of 1.
        if (e.name != "doc.kml") EXPECT_EQ(e.data.substr(1, 3), "PNG") << e.name;
    }
    // GDAL's side files stay out of the archive and away from the inputs.
    for (const auto& entry : fs::directory_iterator(in(""))) EXPECT_EQ(entry.path().extension(), ".tif");
    // Only the KMZ is left in its folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(kmz.parent_path()), fs::directory_iterator()), 1);
    EXPECT_TRUE(scratch_is_empty());
}

// Pictures share one folder in the archive, so equal names must be told apart by a number. The
// inputs differ in pixel size where a mix-up is likely, which makes it visible when an overlay
// points to another layer's picture.
TEST_F(KmzExport, SameLayerNameGetsItsOwnPicture) {
    RasterShape small;
    small.width = 3;
    small.height = 2;
    RasterShape larger;
    larger.width = 7;
    larger.height = 5;
    const fs::path a = make_tif(in("run1/old_classic.tif"), small);
    const fs::path b = make_tif(in("run2/new_classic.tif"), larger);
    const fs::path c = make_tif(in("Classic (2).tif"));  // a stem that is itself a generated name
    const fs::path d = make_tif(in("classic.tif"), small);
    const fs::path kmz = tifs_to_kmz({a, b, c, d}, out("dup.kmz"));

    const auto entries = read_kmz(kmz);
    // Traced in list order: the first takes Classic.png and the second Classic_(2).png. The third
    // layer is named "Classic (2)", whose picture name is now taken, so it gets a further "_(2)".
    // The last, "classic", differs from the first in case alone and still counts as taken; number
    // 2 is taken as well, so it gets 3.
    EXPECT_EQ(entry_names(entries), (std::vector<std::string>{"doc.kml", "Classic.png", "Classic_(2).png",
                                                              "Classic_(2)_(2).png", "classic_(3).png"}));
    const ParsedKml kml = parse_kml(entries[0].data);
    ASSERT_EQ(kml.overlays.size(), 4u);
    const std::vector<std::string> names = {kml.overlays[0].name, kml.overlays[1].name, kml.overlays[2].name,
                                            kml.overlays[3].name};
    // The numbering touches the picture names only. The layer names shown to the user may repeat.
    EXPECT_EQ(names, (std::vector<std::string>{"Classic", "Classic", "Classic (2)", "classic"}));

    // Each overlay's picture is the one made from its own GeoTIFF.
    const std::map<std::string, std::pair<int, int>> expected_size = {
        {"Classic.png", {3, 2}}, {"Classic_(2).png", {7, 5}}, {"Classic_(2)_(2).png", {4, 3}},
        {"classic_(3).png", {3, 2}}};
    for (const Overlay& o : kml.overlays) {
        // /vsizip/ lets GDAL open a file inside the archive without unpacking it, so the stored
        // picture itself is measured.
        const std::string vsi = "/vsizip/" + kmz.string() + "/" + o.href;
        GDALDatasetH png = GDALOpen(vsi.c_str(), GA_ReadOnly);
        ASSERT_NE(png, nullptr) << o.href;
        EXPECT_EQ(std::make_pair(GDALGetRasterXSize(png), GDALGetRasterYSize(png)), expected_size.at(o.href));
        GDALClose(png);
    }
}

// ---- the pictures ---------------------------------------------------------

struct Picture {
    // Both lists run row by row from the top left with one element per pixel. They stay empty when
    // the picture cannot be opened or read, so callers check the size before they index.
    std::vector<double> grey;
    std::vector<bool> transparent;
};

// A PNG of the archive as a viewer shows it: its grey levels, and which
// pixels are see-through (by an alpha band, or by the grey value that the
// PNG marks transparent).
Picture read_picture(const fs::path& kmz, const std::string& entry) {
    Picture pic;
    GDALDatasetH png = GDALOpen(("/vsizip/" + kmz.string() + "/" + entry).c_str(), GA_ReadOnly);
    if (!png) return pic;
    const int w = GDALGetRasterXSize(png), h = GDALGetRasterYSize(png);
    // Reads a whole band as doubles. Band numbers start at 1, and a failed read gives an empty
    // list instead of half-filled values.
    auto band_values = [&](int index) {
        std::vector<double> v(static_cast<size_t>(w) * h);
        if (GDALRasterIO(GDALGetRasterBand(png, index), GF_Read, 0, 0, w, h, v.data(), w, h, GDT_Float64, 0, 0) !=
            CE_None)
            v.clear();
        return v;
    };
    pic.grey = band_values(1);
    // GDAL's PNG driver reports the transparent grey value as the band's no-data value. The flag
    // stays 0 when the picture has none, and key must not be used then.
    int has_key = 0;
    const double key = GDALGetRasterNoDataValue(GDALGetRasterBand(png, 1), &has_key);
    // With two or more bands the last one is taken as alpha. With a single band there is none, and
    // only the key value can make a pixel transparent.
    const std::vector<double> alpha = GDALGetRasterCount(png) >= 2 ? band_values(GDALGetRasterCount(png))
                                                                    : std::vector<double>{};
    for (size_t i = 0; i < pic.grey.size(); ++i)
        pic.transparent.push_back((!alpha.empty() && alpha[i] == 0.0) || (has_key && pic.grey[i] == key));
    GDALClose(png);
    return pic;
}

// Google Earth shows transparent pixels as holes. Only the cells without data
// may be holes: the darkest real values (a hillshade's deepest shadow, flat
// ground in a slope layer, a closed hollow in a sky-view layer below the
// display range) stay visible and darker than the rest.
TEST_F(KmzExport, OnlyNoDataIsTransparent) {
    struct Case {
        const char* file;
        GDALDataType type;
        double nodata;
        double darkest;  // real data, the raster's minimum
        double step;     // added per cell after the darkest
    };
    const Case cases[] = {
        {"r_classic.tif", GDT_Byte, 0.0, 40.0, 10.0},     // gdaldem's hillshade: Byte, no data 0
        {"r_slope.tif", GDT_Float32, -9999.0, 0.0, 2.5},  // flat ground at 0 degrees
        {"r_svf.tif", GDT_Float32, -9999.0, 0.4, 0.05},   // below the fixed stretch
    };
    constexpr int W = 4, H = 3;
    // The first and the last cell are holes, at positions 0 and 11. That puts one in a corner at
    // each end of the data and leaves positions 1 to 10 for real values.
    auto is_hole = [](int c, int r) { return (c == 0 && r == 0) || (c == 3 && r == 2); };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.file);
        testing::GeoTiff raster;
        raster.width = W;
        raster.height = H;
        raster.type = k.type;
        // Subtracting 1 gives the first real cell, at position 1, exactly the darkest value. The
        // last real cell, at position 10, gets nine steps more: 40 + 9 * 10 = 130 in the Byte
        // case.
        raster.cells = testing::cells_of(
            W, H, [&](int c, int r) { return is_hole(c, r) ? k.nodata : k.darkest + k.step * (r * W + c - 1); });
        raster.transform = RasterShape{}.gt;
        raster.epsg = 4326;
        raster.nodata = k.nodata;
        const fs::path kmz = tifs_to_kmz({testing::write_geotiff(in(k.file), raster)}, out("layer.kmz"));
        const ParsedKml kml = parse_kml(kml_of(kmz));
        ASSERT_EQ(kml.overlays.size(), 1u);
        const Picture pic = read_picture(kmz, kml.overlays[0].href);
        // Must stop the test on a mismatch, because read_picture returns empty lists for a picture
        // it could not open and the loops below index them.
        ASSERT_EQ(pic.grey.size(), static_cast<size_t>(W * H));
        for (int r = 0; r < H; ++r)
            for (int c = 0; c < W; ++c)
                EXPECT_EQ(pic.transparent[static_cast<size_t>(r * W + c)], is_hole(c, r)) << "cell " << c << "," << r;
        // Compares positions 1 and 10, the lowest and highest real values. A writer that avoided
        // holes by drawing the low values bright would pass the check above and fail here.
        EXPECT_LT(pic.grey[1], pic.grey[W * H - 2]) << "the darkest cell is not the darkest grey";
    }
}

// The filled-cell mask as a layer: cells without a ground point in the
// viewer's legend colour (half covering), those where the DEM beside it has
// no data in the viewer's no-data blue (as the viewer draws it over the
// tint), measured cells transparent, with the DEM's placement. The mask has
// no no-data value: 0 is a value.
TEST_F(KmzExport, FilledCellMaskIsDrawnInItsLegendColours) {
    constexpr int W = 5, H = 4;
    // Diagonal stripes plus the whole last column. The last column has to be filled in full
    // because the two cells without DEM data lie in it.
    auto filled = [](int c, int r) { return (c + r) % 3 == 0 || c == 4; };
    auto empty = [](int c, int r) { return c == 4 && r < 2; };  // no data in the DEM: filled too
    testing::GeoTiff dem;
    dem.width = W;
    dem.height = H;
    dem.cells = testing::cells_of(W, H, [&](int c, int r) { return empty(c, r) ? -9999.0 : 100.0 + c; });
    dem.nodata = -9999.0;
    dem.transform = RasterShape{}.gt;
    dem.epsg = 4326;
    // The DEM is written beside the mask under the run's name and is not passed to the export. The
    // no-data colour expected below can only appear if the writer finds this file by itself.
    testing::write_geotiff(in("site.tif"), dem);
    testing::GeoTiff raster;
    raster.width = W;
    raster.height = H;
    raster.type = GDT_Byte;
    raster.cells = testing::cells_of(W, H, [&](int c, int r) { return filled(c, r) ? 1.0 : 0.0; });
    raster.transform = RasterShape{}.gt;
    raster.epsg = 4326;
    const fs::path kmz = tifs_to_kmz({testing::write_geotiff(in("site_filled_cells.tif"), raster)}, out("m.kmz"));
    const ParsedKml kml = parse_kml(kml_of(kmz));
    ASSERT_EQ(kml.overlays.size(), 1u);
    EXPECT_EQ(kml.overlays[0].name, "Filled cells");
    EXPECT_EQ(kml.overlays[0].north, 39.0);
    EXPECT_EQ(kml.overlays[0].west, -77.0);
    // What Google Earth draws: the PNG's colours with their alpha, as GDAL
    // expands them (a palette with transparency reads as RGBA).
    GDALDatasetH png = GDALOpen(("/vsizip/" + kmz.string() + "/" + kml.overlays[0].href).c_str(), GA_ReadOnly);
    ASSERT_NE(png, nullptr);
    GDALColorTableH palette = GDALGetRasterColorTable(GDALGetRasterBand(png, 1));
    // Without a colour table the band would hold grey levels, and the lookup of palette entries
    // below would mean nothing.
    ASSERT_NE(palette, nullptr) << "a picture in colour";
    // Holds positions in the palette, not colours; each is looked up in the colour table to get
    // its four components.
    std::vector<GByte> index(W * H);
    ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(png, 1), GF_Read, 0, 0, W, H, index.data(), W, H, GDT_Byte, 0, 0),
              CE_None);
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) {
            const GDALColorEntry* e = GDALGetColorEntry(palette, index[static_cast<size_t>(r * W + c)]);
            ASSERT_NE(e, nullptr);
            // Tested before filled because these cells are filled too, and the no-data colour has
            // to win over the legend colour.
            if (empty(c, r)) {
                EXPECT_EQ(std::vector<short>({e->c1, e->c2, e->c3, e->c4}),
                          std::vector<short>({NO_DATA_COLOUR.red, NO_DATA_COLOUR.green, NO_DATA_COLOUR.blue,
                                              NO_DATA_COLOUR.alpha}))
                    << c << "," << r;
            } else if (filled(c, r)) {
                EXPECT_EQ(std::vector<short>({e->c1, e->c2, e->c3, e->c4}),
                          std::vector<short>({FILLED_CELLS_COLOUR.red, FILLED_CELLS_COLOUR.green,
                                              FILLED_CELLS_COLOUR.blue, FILLED_CELLS_COLOUR.alpha}))
                    << c << "," << r;
            } else {
                // Only alpha is checked: the colour of a fully transparent entry cannot be seen,
                // so any value will do.
                EXPECT_EQ(e->c4, 0) << "measured " << c << "," << r << " is transparent";
            }
        }
    GDALClose(png);
}

// Google Earth opens on one picture: each run's layers in a folder of its
// own, the first layer shown and the others listed but hidden, drawn in the
// order they were listed (a later one over an earlier one); the layer names
// stay as they are, the names inside the archive are plain ASCII.
TEST_F(KmzExport, OneFolderPerRunFirstLayerVisibleDrawnAsListed) {
    // The second run's file stands between those of the first run, so list order and folder order
    // differ. That separates what follows the list from what follows the folders.
    const fs::path a_classic = make_tif(in("44.05_-123.07_0.25sqmi_classic.tif"));
    const fs::path b_neg = make_tif(in("40.0_-105.0_1.0sqmi_openness_neg.tif"));
    const fs::path a_mask = make_tif(in("44.05_-123.07_0.25sqmi_filled_cells.tif"));
    const fs::path a_arch = make_tif(in("44.05_-123.07_0.25sqmi_arch_Archaeology__Soft_Multi.tif"));
    const fs::path kmz = tifs_to_kmz({a_classic, b_neg, a_mask, a_arch}, out("runs.kmz"));
    const auto entries = read_kmz(kmz);
    // Archive entries keep the list order across runs. The minus sign U+2212 and the en dash both
    // become "-", spaces become "_", and brackets stay.
    EXPECT_EQ(entry_names(entries), (std::vector<std::string>{"doc.kml", "Classic.png", "Openness_-.png",
                                                              "Filled_cells.png", "Archaeology_-_Soft_(Multi).png"}));
    for (const auto& e : entries)
        for (const char ch : e.name) EXPECT_TRUE(static_cast<unsigned char>(ch) < 0x80 && ch != ' ') << e.name;
    const ParsedKml kml = parse_kml(entries[0].data);
    EXPECT_EQ(kml.folders, (std::vector<std::string>{"44.05_-123.07_0.25sqmi", "40.0_-105.0_1.0sqmi"}));
    struct Want {
        const char* name;
        const char* folder;
        bool visible;
        int draw_order;
    };
    // Rows stand in document order, folder by folder, while draw_order is the position in the
    // exported list: the first run's files were passed first, third and fourth, the other second.
    // Just one layer of the whole export is visible, so the second folder's first layer is hidden
    // too.
    const Want want[] = {
        {"Classic", "44.05_-123.07_0.25sqmi", true, 1},
        {"Filled cells", "44.05_-123.07_0.25sqmi", false, 3},
        {"Archaeology \u2013 Soft (Multi)", "44.05_-123.07_0.25sqmi", false, 4},
        {"Openness \u2212", "40.0_-105.0_1.0sqmi", false, 2},
    };
    ASSERT_EQ(kml.overlays.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(kml.overlays[i].name, want[i].name);
        EXPECT_EQ(kml.overlays[i].folder, want[i].folder);
        EXPECT_EQ(kml.overlays[i].visible, want[i].visible);
        EXPECT_EQ(kml.overlays[i].draw_order, want[i].draw_order);
    }
}

TEST(KmzNames, RunAndPictureNamesFromFileAndLayerNames) {
    // The run name is what is left before the suffix that names the layer. With "_arch_" occurring
    // twice the cut is at the last one, which gives "s_arch_x". A stem without a known suffix is
    // the run name as a whole.
    const struct { const char* file; const char* run; } runs[] = {
        {"44.0507_-123.0712_0.25sqmi_classic.tif", "44.0507_-123.0712_0.25sqmi"},
        {"s_arch_x_arch_Last_One.tif", "s_arch_x"},
        {"/a/site_0.25sqmi_vat_flat.tif", "site_0.25sqmi"},
        {"site_filled_cells.tif", "site"},
        {"site_0.25sqmi_height_change.tif", "site_0.25sqmi"},
        {"plain.tif", "plain"},
    };
    for (const auto& c : runs) EXPECT_EQ(run_name_from_filename(c.file), c.run) << c.file;
    // Space, "+" and letters outside ASCII each become one "_", so "Openness +" ends in two of
    // them, while "-" is kept. An empty layer name falls back to "layer", since a picture needs a
    // name before its extension.
    const struct { const char* layer; const char* png; } names[] = {
        {"Openness \u2212", "Openness_-"},
        {"Openness +", "Openness__"},
        {"Sky-view factor", "Sky-view_factor"},
        {"Gr\xc3\xbc\xc3\x9f" "e \xe6\x97\xa5", "Gr__e__"},
        {"", "layer"},
    };
    for (const auto& c : names) EXPECT_EQ(png_name_part(c.layer), c.png) << c.layer;
}

// Mounting the small disks below needs a mount namespace of this program's own.
const bool OWN_MOUNTS = testing::own_mount_namespace();

TEST_F(KmzExport, AFullOrReadOnlyDiskGivesTheSystemsReasonAndLeavesNothing) {
    std::string why;
    auto full = testing::MountedDisk::mount(out("full"), "size=80k", why);
    // Where the first disk cannot be mounted, the machine does not allow such mounts and the test
    // is skipped. Once it has worked, the second mount is expected to work as well, so that one is
    // asserted.
    if (!full) GTEST_SKIP() << "no small disk to fill: " << why;
    auto read_only = testing::MountedDisk::mount(out("read-only"), "ro", why);
    ASSERT_TRUE(read_only) << why;
    // Written before fill(), because afterwards there is no room left for it.
    write_file(full->folder() / "earlier.kmz", "earlier");
    full->fill();
    const fs::path tif = make_tif(in("d_classic.tif"));
    // The second row has an older KMZ at the target. The failed export must report the same reason
    // there and must not damage that file.
    const struct {
        fs::path target;
        std::errc reason;
    } cases[] = {{full->folder() / "new.kmz", std::errc::no_space_on_device},
                 {full->folder() / "earlier.kmz", std::errc::no_space_on_device},
                 {read_only->folder() / "new.kmz", std::errc::read_only_file_system}};
    for (const auto& c : cases) {
        try {
            tifs_to_kmz({tif}, c.target);
            ADD_FAILURE() << "written: " << c.target;
        } catch (const FileSystemFailure& e) {
            EXPECT_EQ(e.code(), c.reason) << e.what();
        }
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(full->folder())) names.push_back(entry.path().filename().string());
    // A directory iterator gives entries in no fixed order, so the names are sorted before they
    // are compared. "filler" is what fill() leaves behind.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"earlier.kmz", "filler"}));
    EXPECT_EQ(read_file(full->folder() / "earlier.kmz"), "earlier");
    EXPECT_TRUE(fs::is_empty(read_only->folder()));
}

// What libzip reports of a failed write reaches the same sentences as a
// GeoTIFF copy does, on every system: on Windows libzip gives the Windows
// error, or nothing at all for a write that stored fewer bytes than asked
// (a full disk under Wine).
TEST_F(KmzExport, LibzipsReasonForAFailedWriteGivesTheSentenceOfTheFileSystem) {
    // Nothing is exported here. The test feeds pairs of a libzip error and a system error to
    // kmz_write_reason and compares the sentence made from the reason. The target serves to name
    // its folder in that sentence.
    const fs::path target = out("map.kmz");
    const std::string lead = "Could not save in the folder \u201c" + path_text(target.parent_path()) + "\u201d because ";
    const std::string full = lead + "the disk is full. Free some space there, or choose another folder.";
    const std::string denied =
        lead + "the folder cannot be written: you do not have permission to write in it. Choose another folder.";
    const std::string read_only = lead + "the folder cannot be written: its disk is read-only. Choose another folder.";
    // The Windows rows add a Windows error to 10000. The plain 10000 carries no such error and
    // must still give the sentence for a full disk. Elsewhere the second number is the errno value
    // itself.
    const struct {
        int zip_error, system_code;
        std::string sentence;
    } cases[] = {
        {ZIP_ER_WRITE, static_cast<int>(std::errc::no_space_on_device), full},
        {ZIP_ER_TMPOPEN, static_cast<int>(std::errc::permission_denied), denied},
#ifdef _WIN32
        {ZIP_ER_WRITE, 10000, full},
        {ZIP_ER_WRITE, 10000 + ERROR_HANDLE_DISK_FULL, full},
        {ZIP_ER_CLOSE, 10000 + 1295, full},  // ERROR_DISK_QUOTA_EXCEEDED
        {ZIP_ER_RENAME, 10000 + ERROR_WRITE_PROTECT, read_only},
#else
        {ZIP_ER_RENAME, static_cast<int>(std::errc::read_only_file_system), read_only},
#endif
    };
    for (const auto& c : cases) {
        // The text passed in is vague on purpose of the case: the right sentence has to come from
        // the reason, not from the message.
        EXPECT_EQ(write_failure_sentence(target, "Write error: Unknown error", kmz_write_reason(c.zip_error, c.system_code)),
                  c.sentence)
            << c.zip_error << " " << c.system_code;
    }
}

TEST_F(KmzExport, ReplacesAnExistingFile) {
    write_file(out("r.kmz"), "old content");
    tifs_to_kmz({make_tif(in("r_classic.tif"))}, out("r.kmz"));
    // The entry list shows that the old file was replaced as a whole; its content was no archive
    // that could have been added to.
    EXPECT_EQ(entry_names(read_kmz(out("r.kmz"))), (std::vector<std::string>{"doc.kml", "Classic.png"}));
}

// ---- placement ----------------------------------------------------------

// Google Earth's view of the box: GDAL's KML reader turns a document with one
// GroundOverlay into a georeferenced raster. It does not take several overlays
// at once, so each overlay is cut out of the exported document as it stands and
// read beside its picture from the archive.
void expect_client_sees_box(const std::vector<Entry>& entries, size_t index, const Overlay& o) {
    const std::string& doc = entries.at(0).data;
    size_t begin = 0;
    // Steps from one opening tag to the next until the overlay with the wanted index is reached.
    // Each further search starts one character later, as it would find the same tag again
    // otherwise.
    for (size_t k = 0; k <= index; ++k) begin = doc.find("<GroundOverlay>", k ? begin + 1 : 0);
    const size_t end = doc.find("</GroundOverlay>", begin) + std::string("</GroundOverlay>").size();
    ASSERT_NE(begin, std::string::npos);
    const std::string kml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><kml xmlns=\"http://www.opengis.net/kml/2.2\">"
                            "<Document>" + doc.substr(begin, end - begin) + "</Document></kml>";
    const Entry* png = nullptr;
    for (const auto& e : entries)
        if (e.name == o.href) png = &e;
    ASSERT_NE(png, nullptr) << o.href;

    // The index in the folder name keeps the memory files of different overlays apart.
    const std::string folder = "/vsimem/kmz_client_" + std::to_string(index);
    // The picture is stored under its href beside doc.kml because the href is a relative path.
    // Both files use the caller's buffers without copying, so entries and kml must stay alive
    // until the folder is removed below.
    VSIFCloseL(VSIFileFromMemBuffer((folder + "/" + o.href).c_str(),
                                    reinterpret_cast<GByte*>(const_cast<char*>(png->data.data())),
                                    png->data.size(), FALSE));
    VSIFCloseL(VSIFileFromMemBuffer((folder + "/doc.kml").c_str(),
                                    reinterpret_cast<GByte*>(const_cast<char*>(kml.data())), kml.size(), FALSE));
    GDALDatasetH ds = GDALOpen((folder + "/doc.kml").c_str(), GA_ReadOnly);
    EXPECT_NE(ds, nullptr) << o.href;
    if (ds) {
        double gt[6];
        EXPECT_EQ(GDALGetGeoTransform(ds, gt), CE_None);
        const double w = GDALGetRasterXSize(ds), h = GDALGetRasterYSize(ds);
        // The geotransform gives the left and top edges directly. The other two follow from size
        // times pixel size, where gt[5] is negative and moves the edge south.
        EXPECT_NEAR(gt[0], o.west, 1e-9);
        EXPECT_NEAR(gt[0] + w * gt[1], o.east, 1e-9);
        EXPECT_NEAR(gt[3], o.north, 1e-9);
        EXPECT_NEAR(gt[3] + h * gt[5], o.south, 1e-9);
        GDALClose(ds);
    }
    // Has to come before this function returns: the memory files still read from the local string
    // kml.
    VSIRmdirRecursive(folder.c_str());
}

// Inverse of the spherical Mercator easting: x divided by the radius is the longitude in radians,
// turned into degrees.
double mercator_lon(double x) { return x / WEB_MERCATOR_RADIUS * 180.0 / PI; }
// Inverse of the spherical Mercator northing. At y = 0 the exponential is 1 and its arc tangent
// PI/4, so twice that minus PI/2 gives latitude 0.
double mercator_lat(double y) { return (2.0 * std::atan(std::exp(y / WEB_MERCATOR_RADIUS)) - PI / 2.0) * 180.0 / PI; }

TEST_F(KmzExport, CornersOfProjectedAndGeographicRasters) {
    if (!kml_reader_available()) GTEST_SKIP() << "this GDAL's KML driver reads nothing (built without expat)";
    RasterShape mercator;  // EPSG:3857, 40 x 30 pixels of 10 m
    mercator.epsg = 3857;
    mercator.width = 40;
    mercator.height = 30;
    // The top left corner. With 40 x 30 pixels of 10 m the other corner lies 400 m east and 300 m
    // south, the distances used in the expectations below.
    const double x0 = -8575000.0, y0 = 4709000.0;
    mercator.gt[0] = x0;
    mercator.gt[1] = 10.0;
    mercator.gt[3] = y0;
    mercator.gt[5] = -10.0;

    RasterShape utm;  // EPSG:32618, bottom-left corner on the equator at the central meridian
    utm.epsg = 32618;
    utm.width = 100;
    utm.height = 100;
    // An easting of 500000 is the central meridian of a UTM zone, -75 degrees in zone 18. The top
    // is at 100000 m and 100 rows of 1000 m lead down to the equator, so west and south are known
    // exactly.
    utm.gt[0] = 500000.0;
    utm.gt[1] = 1000.0;
    utm.gt[3] = 100000.0;
    utm.gt[5] = -1000.0;

    const fs::path m = make_tif(in("m_classic.tif"), mercator);
    const fs::path u = make_tif(in("u_custom.tif"), utm);
    const fs::path g = make_tif(in("g.tif"));
    const fs::path kmz = tifs_to_kmz({m, u, g}, out("corners.kmz"));

    const auto entries = read_kmz(kmz);
    const ParsedKml kml = parse_kml(entries[0].data);
    ASSERT_EQ(kml.overlays.size(), 3u);
    const Overlay& om = kml.overlays[0];
    EXPECT_NEAR(om.west, mercator_lon(x0), 1e-9);
    EXPECT_NEAR(om.east, mercator_lon(x0 + 400.0), 1e-9);
    EXPECT_NEAR(om.north, mercator_lat(y0), 1e-9);
    EXPECT_NEAR(om.south, mercator_lat(y0 - 300.0), 1e-9);

    const Overlay& ou = kml.overlays[1];
    EXPECT_NEAR(ou.west, -75.0, 1e-9);
    EXPECT_NEAR(ou.south, 0.0, 1e-9);
    // The two curved sides are given to four decimals, so they get a wider tolerance than those
    // known exactly.
    EXPECT_NEAR(ou.north, 0.9043, 1e-3);  // 100 km north of the equator
    EXPECT_NEAR(ou.east, -74.1017, 1e-3);  // 100 km east of the central meridian there

    const Overlay& og = kml.overlays[2];
    // This raster is already in degrees, so its sides must come through without any rounding and
    // are compared for equality.
    EXPECT_EQ(std::make_tuple(og.north, og.south, og.east, og.west), std::make_tuple(39.0, 38.0, -76.0, -77.0));

    for (size_t k = 0; k < kml.overlays.size(); ++k) expect_client_sees_box(entries, k, kml.overlays[k]);
}

// With one overlay GDAL's KML reader can take the finished KMZ itself, so here the archive is
// opened just as it was written, without the detour through expect_client_sees_box.
TEST_F(KmzExport, SingleLayerKmzOpensInGdalsKmlReader) {
    if (!kml_reader_available()) GTEST_SKIP() << "this GDAL's KML driver reads nothing (built without expat)";
    RasterShape mercator;
    mercator.epsg = 3857;
    mercator.gt[0] = 1000000.0;
    mercator.gt[1] = 30.0;
    mercator.gt[3] = 6000000.0;
    mercator.gt[5] = -30.0;
    const fs::path kmz = tif_to_kmz(make_tif(in("one_classic.tif"), mercator), out("one.kmz"));
    const Overlay o = parse_kml(kml_of(kmz)).overlays.at(0);

    GDALDatasetH ds = GDALOpen(path_text(kmz).c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    double gt[6];
    ASSERT_EQ(GDALGetGeoTransform(ds, gt), CE_None);
    // The picture keeps the raster's 4 x 3 pixels; only its box is expressed in degrees.
    EXPECT_EQ(GDALGetRasterXSize(ds), 4);
    EXPECT_EQ(GDALGetRasterYSize(ds), 3);
    EXPECT_NEAR(gt[0], o.west, 1e-9);
    EXPECT_NEAR(gt[0] + 4 * gt[1], o.east, 1e-9);
    EXPECT_NEAR(gt[3], o.north, 1e-9);
    EXPECT_NEAR(gt[3] + 3 * gt[5], o.south, 1e-9);
    // Ties the box to the formulas as well. The checks above only show that the KML text and
    // GDAL's reading of it agree.
    EXPECT_NEAR(o.west, mercator_lon(1000000.0), 1e-9);
    EXPECT_NEAR(o.north, mercator_lat(6000000.0), 1e-9);
    GDALClose(ds);
}

// ---- log lines and progress ---------------------------------------------

TEST_F(KmzExport, LogAndProgressOfASuccessfulRun) {
    const fs::path a = make_tif(in("p_classic.tif"));
    const fs::path b = make_tif(in("p_custom.tif"));
    Recorder r;
    tifs_to_kmz({a, b}, out("p.kmz"), "", "Doc", r.log(), r.progress_func());
    EXPECT_EQ(r.lines, (std::vector<std::string>{
                           "Converting 2 TIF files to single KMZ...", "Processing p_classic.tif (1/2)...",
                           "Processing p_custom.tif (2/2)...", "Creating KML with 2 layers...", "Creating KMZ...",
                           "KMZ created with 2 layers: p.kmz"}));
    // Each call carries the number of files done and the total, starting with 0 before the first
    // file. Two files therefore give three calls.
    EXPECT_EQ(r.progress, (std::vector<std::pair<int, int>>{{0, 2}, {1, 2}, {2, 2}}));
}

TEST_F(KmzExport, UnreadableFileIsSkippedWithWarning) {
    const fs::path a = make_tif(in("k_classic.tif"));
    const fs::path not_raster = in("notes_custom.tif");
    // The name ends in .tif but the content is plain text, so GDAL finds no driver that opens it.
    write_file(not_raster, "this is not a raster\n");
    const fs::path c = make_tif(in("k_arch_Directional_Check__NW_Low_Sun.tif"));
    Recorder r;
    tifs_to_kmz({a, not_raster, c}, out("k.kmz"), "", "Doc", r.log(), r.progress_func());

    // The skipped file counts as done, so progress still runs to 3 of 3, while the log and the KML
    // speak of 2 layers.
    EXPECT_EQ(r.progress, (std::vector<std::pair<int, int>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
    EXPECT_EQ(r.lines, (std::vector<std::string>{
                           "Converting 3 TIF files to single KMZ...", "Processing k_classic.tif (1/3)...",
                           "Processing notes_custom.tif (2/3)...",
                           "Warning: Failed to open notes_custom.tif, skipping...",
                           "Processing k_arch_Directional_Check__NW_Low_Sun.tif (3/3)...",
                           "Creating KML with 2 layers...", "Creating KMZ...", "KMZ created with 2 layers: k.kmz"}));
    EXPECT_EQ(entry_names(read_kmz(out("k.kmz"))),
              (std::vector<std::string>{"doc.kml", "Classic.png", "Directional_Check_-_NW_Low_Sun.png"}));
}

TEST_F(KmzExport, SingleFileLogAndNames) {
    const fs::path tif = make_tif(in("s_classic.tif"));
    Recorder r;
    tif_to_kmz(tif, out("single.kmz"), "About", r.log());
    // The extent line lists south and west first, then north and east, which is the default
    // one-degree box.
    EXPECT_EQ(r.lines, (std::vector<std::string>{"Converting s_classic.tif to KMZ...", "Creating PNG...",
                                                 "WGS84 extent: 38.000000,-77.000000 to 39.000000,-76.000000",
                                                 "Creating KML...", "Creating KMZ...", "KMZ created: single.kmz"}));
    const auto entries = read_kmz(out("single.kmz"));
    // tif_to_kmz uses the plain file stem for document, layer and picture, where tifs_to_kmz would
    // shorten the layer to "Classic".
    EXPECT_EQ(entry_names(entries), (std::vector<std::string>{"doc.kml", "s_classic.png"}));
    const ParsedKml kml = parse_kml(entries[0].data);
    EXPECT_EQ(kml.name, "s_classic");
    EXPECT_EQ(kml.description, "About");
    EXPECT_EQ(kml.overlays.at(0).name, "s_classic");
    EXPECT_TRUE(scratch_is_empty());
}

// ---- failures -----------------------------------------------------------

struct FailureCase {
    std::string label;
    // Gets the input folder, the target file and a recorder, so that each case can choose which
    // export function it calls and with which callbacks.
    std::function<void(const fs::path& in, const fs::path& out, Recorder& r)> run;
    std::string message;  // the whole message, or with `part` a piece of it
    bool part = false;
};

TEST_F(KmzExport, FailuresLeaveNothingBehind) {
    RasterShape no_srs;
    no_srs.epsg = 0;
    make_tif(in("no_srs.tif"), no_srs);
    make_tif(in("good_classic.tif"));
    write_file(in("text.tif"), "plain text");
    {
        // A GeoTIFF cut short: its header opens, its pixels cannot be read.
        RasterShape big;
        big.width = 300;
        big.height = 200;
        // The file is read back whole and then overwritten with its own first half under the same
        // name.
        const std::string whole = read_file(make_tif(in("cut_classic.tif"), big));
        write_file(in("cut_classic.tif"), whole.substr(0, whole.size() / 2));
    }

    // Two kinds of trouble are told apart. A file that does not open is skipped and becomes an
    // error once no file is left. A missing spatial reference or unreadable pixels end the whole
    // export, even with a good file beside it.
    const std::vector<FailureCase> cases = {
        {"all files fail to open",
         [](const fs::path& i, const fs::path& o, Recorder& r) {
             tifs_to_kmz({i / "text.tif", i / "missing.tif"}, o, "", "D", r.log(), r.progress_func());
         },
         "No valid TIF files could be processed"},
        {"single file not a raster",
         [](const fs::path& i, const fs::path& o, Recorder& r) { tif_to_kmz(i / "text.tif", o, "", r.log()); },
         "Failed to open " + (in("text.tif")).string()},
        {"single file missing",
         [](const fs::path& i, const fs::path& o, Recorder&) { tif_to_kmz(i / "nope.tif", o); },
         "Failed to open " + (in("nope.tif")).string()},
        {"raster without spatial reference",
         [](const fs::path& i, const fs::path& o, Recorder& r) {
             tifs_to_kmz({i / "good_classic.tif", i / "no_srs.tif"}, o, "", "D", r.log(), r.progress_func());
         },
         "PROJ", true},  // GDAL's own message
        {"single raster without spatial reference",
         [](const fs::path& i, const fs::path& o, Recorder&) { tif_to_kmz(i / "no_srs.tif", o); },
         "PROJ", true},
        {"pixels cannot be read",
         [](const fs::path& i, const fs::path& o, Recorder& r) {
             tifs_to_kmz({i / "cut_classic.tif"}, o, "", "D", r.log(), r.progress_func());
         },
         "TIFFRead", true},  // GDAL's report of the cause, not of its consequences
        {"progress callback fails",
         [](const fs::path& i, const fs::path& o, Recorder&) {
             // The log function is empty here, which the export has to accept. The exception
             // thrown by the callback must reach the caller with its message unchanged.
             tifs_to_kmz({i / "good_classic.tif"}, o, "", "D", {},
                         [](int, int) { throw RuntimeFailure("stop here"); });
         },
         "stop here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path target = out("f.kmz");
        // Written anew for each case, so that an export which truncates or removes the target
        // before it succeeds is noticed.
        write_file(target, "keep me");
        Recorder r;
        try {
            c.run(in(""), target, r);
            ADD_FAILURE() << "no failure";
        } catch (const RuntimeFailure& e) {
            if (c.part) EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            else EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(read_file(target), "keep me");
        // Only the target itself may be in the folder; a second entry would be a partial archive
        // left beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
        EXPECT_TRUE(scratch_is_empty());
        // A caller may take a call with both numbers equal as the sign that the export is
        // finished, so it must not come when the export failed.
        for (const auto& p : r.progress) EXPECT_LT(p.first, p.second) << "final progress call after a failure";
    }
}

TEST_F(KmzExport, EmptyListIsAnInvalidValue) {
    Recorder r;
    // The inner handler checks the message and throws again, because EXPECT_THROW checks just the
    // type.
    EXPECT_THROW(
        {
            try {
                tifs_to_kmz({}, out("none/e.kmz"), "", "D", r.log(), r.progress_func());
            } catch (const InvalidValueFailure& e) {
                EXPECT_STREQ(e.what(), "No TIF files provided");
                throw;
            }
        },
        InvalidValueFailure);
    EXPECT_TRUE(r.lines.empty());
    EXPECT_TRUE(r.progress.empty());
    // The list is checked before any log line, progress call or folder is made, so a refused call
    // leaves no trace.
    EXPECT_FALSE(fs::exists(out("none")));
}

TEST_F(KmzExport, TargetThatCannotBeWrittenFailsWithTheSystemsMessage) {
    const fs::path tif = make_tif(in("t_classic.tif"));
    // A plain file in the place of a parent folder makes it impossible to create "blocker/sub".
    write_file(out("blocker"), "a file where a folder should be");
    fs::create_directories(out("a_folder.kmz"));

    const struct { const char* label; fs::path target; const char* reason; } cases[] = {
        {"folder cannot be created", out("blocker/sub/x.kmz"), "Not a directory"},
#ifdef _WIN32
        {"target is a folder", out("a_folder.kmz"), "Access denied"},  // the system's words for it there
#else
        {"target is a folder", out("a_folder.kmz"), "Is a directory"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            tifs_to_kmz({tif}, c.target);
            ADD_FAILURE() << "no failure";
        } catch (const RuntimeFailure& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
        // The picture has to be cleaned from the scratch folder even when the last step, putting
        // the KMZ in place, is what fails.
        EXPECT_TRUE(scratch_is_empty());
    }
    EXPECT_TRUE(fs::is_directory(out("a_folder.kmz")));
    // The two entries are the blocker and the folder made above, so no partial archive stayed
    // beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(out("")), fs::directory_iterator()), 2);
}

TEST_F(KmzExport, MissingPngDriverIsReportedBeforeAnythingIsTouched) {
    // The writer registers GDAL's drivers once, on first use; use it once so
    // that registration cannot bring the driver back after it is removed.
    try { tif_to_kmz(in("does_not_exist.tif"), out("warmup/x.kmz")); } catch (const Failure&) {}
    // The pointer is kept because the driver can no longer be looked up by name once it is
    // deregistered, and it is needed to register it again.
    GDALDriverH png = GDALGetDriverByName("PNG");
    ASSERT_NE(png, nullptr);
    GDALDeregisterDriver(png);
    // This input does not exist. Getting the message about the driver, and not one about the file,
    // shows that the driver is checked first.
    const fs::path tif = in("x_classic.tif");
    std::string single, multi;
    // Messages are stored and checked later, so that no assertion can leave the test before the
    // driver is back. The driver list belongs to the whole process, and later tests write PNGs
    // too.
    try { tifs_to_kmz({tif}, out("gone/x.kmz")); } catch (const RuntimeFailure& e) { multi = e.what(); }
    try { tif_to_kmz(tif, out("gone/x.kmz")); } catch (const RuntimeFailure& e) { single = e.what(); }
    GDALRegisterDriver(png);

    EXPECT_EQ(multi, single);
    // The message has two parts with an empty line between them: what is not available, then what
    // the user can do.
    const auto split = multi.find("\n\n");
    ASSERT_NE(split, std::string::npos) << multi;
    EXPECT_NE(multi.substr(0, split).find("not available"), std::string::npos);
    EXPECT_EQ(multi.substr(split + 2), "Install GDAL (typically via QGIS installation).");
    EXPECT_FALSE(fs::exists(out("gone")));
}

// ---- what the export dialog shows --------------------------------------

TEST(KmzProgressView, StatusFileLineAndShare) {
    const std::vector<fs::path> files = {"/o/h/a_classic.tif", "/o/h/b_custom.tif", "/o/h/c.tif"};
    // current counts finished files, so the file in work is the one at that index and the status
    // shows it plus one: 1 of 3 done reads "Processing 2 of 3..." at 33.3 percent. With current at
    // 3 the list has no such element, and the fixed text stands in for the file name.
    const struct { int current; const char* status; const char* file_line; double percent; } cases[] = {
        {0, "Processing 1 of 3...", "a_classic.tif", 0.0},
        {1, "Processing 2 of 3...", "b_custom.tif", 100.0 / 3.0},
        {2, "Processing 3 of 3...", "c.tif", 200.0 / 3.0},
        {3, "Finalizing...", "Finalizing...", 100.0},
    };
    for (const auto& c : cases) {
        const KmzProgressView v = kmz_progress_view(c.current, 3, files);
        EXPECT_EQ(v.status, c.status);
        EXPECT_EQ(v.file_line, c.file_line);
        EXPECT_NEAR(v.percent, c.percent, 1e-9);
    }
}

}  // namespace
}  // namespace ombrivo
