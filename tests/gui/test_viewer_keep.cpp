// Keep this run in the viewer, driven as a user does: the run kept with its
// marked spots and opened again from "Open a kept run…" with the same spots,
// a library that cannot be written (the box, and nothing left in it), and
// the close question of a kept run.
#include <memory>
#include <string>
#include <vector>

#include <QListWidget>
#include <QPushButton>
#include <QtTest>

#include "geotiff.h"
#include "hillshade_viewer.h"
#include "lidar_core/dem_generator.h"
#include "main_window_testing.h"
#include "run_library.h"
#include "small_disk.h"
#include "utils/cleanup.h"
#include "utils/config.h"
#include "viewer_testing.h"

using namespace ombrivo;
using namespace ombrivo::testing;

namespace {

// Mounting a read-only disk needs a mount namespace of this program's own,
// taken before any thread starts.
const bool OWN_MOUNTS = own_mount_namespace();

constexpr int W = 80, H = 60;
// Upper-left corner and cell size of the raster in EPSG:3857 units. With 80 by 60 cells of 2.0 the
// grid runs 160 units east of X0 and 120 units south of Y0.
constexpr double X0 = -13700400.0, Y0 = 5473600.0, CELL = 2.0;
constexpr const char* STEM = "44.0507_-123.0712_0.25sqmi";
// STEM, an underscore, then the "collection" value from the record in made_run(). Change either of
// those and this name has to follow, since the tests look for the kept folder under it.
constexpr const char* KEPT_NAME = "44.0507_-123.0712_0.25sqmi_OR_AutzenStadium_2010";

// A folder that is missing or cannot be opened gives an empty list instead of an exception, just
// as a folder with nothing in it does.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(path_text(it->path().filename()));
    return names;
}

QStringList rows_of(QListWidget* list) {
    QStringList rows;
    for (int i = 0; i < list->count(); ++i) rows << list->item(i)->text();
    return rows;
}

// The viewer window that is shown now (the one the main window opened).
QWidget* shown_viewer() {
    // Only visible windows count, and null means none is up yet, so a caller can poll this until
    // the viewer appears.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle().startsWith("Hillshade Viewer")) return w;
    return nullptr;
}

}  // namespace

// QObject has to stay the first base: moc requires it in a class with several bases.
class TestViewerKeep : public QObject, public MainWindowFixture {
    Q_OBJECT

    fs::path library;
    // Made anew in init(), so messages and queued answers of one test don't reach the next.
    std::unique_ptr<MessageRecorder> boxes;

    // A finished run in the working folder as the workflow leaves it: ground
    // points, a georeferenced DEM with its filled-cell mask and its classic
    // hillshade; its record as the workflow writes it.
    ordered_json made_run() {
        const fs::path out = get_output_dir();
        GeoTiff dem;
        dem.width = W;
        dem.height = H;
        dem.cells = cells_of(W, H, [](int c, int r) { return 120.0 + 0.5 * c - 0.25 * r; });
        // GDAL order: origin x, cell width, row skew, origin y, column skew, cell height. The
        // height is negative because rows run south from Y0.
        dem.transform = {X0, CELL, 0.0, Y0, 0.0, -CELL};
        dem.epsg = 3857;
        const fs::path dem_path = out / "dem" / (std::string(STEM) + ".tif");
        write_geotiff(dem_path, dem);
        // Copying the DEM keeps size, transform and EPSG code the same, so the mask lines up with
        // it cell for cell; only type and values change.
        GeoTiff mask = dem;
        mask.type = GDT_Byte;
        // One filled cell, column 3 and row 4, which is also the second spot the first test marks.
        mask.cells = cells_of(W, H, [](int c, int r) { return c == 3 && r == 4 ? 1.0 : 0.0; });
        write_geotiff(filled_cells_file(dem_path), mask);
        GeoTiff shade = mask;
        // Stays within 60 to 209, so it fits the Byte type taken over from the mask. Cell (40, 30)
        // gives 120 + 60 = 180, 180 % 150 = 30, hence 90.
        shade.cells = cells_of(W, H, [](int c, int r) { return 60.0 + (c * 3 + r * 2) % 150; });
        const fs::path shade_path = out / "hillshades" / (std::string(STEM) + "_classic.tif");
        write_geotiff(shade_path, shade);
        const fs::path laz = out / "laz" / (std::string(STEM) + "_ground.laz");
        write_file(laz, "LASF and its points");
        return ordered_json{{"hillshade", path_text(shade_path)},
                            {"dem", path_text(dem_path)},
                            {"laz", path_text(laz)},
                            {"bbox", {-123.08, 44.04, -123.06, 44.06}},
                            {"metadata",
                             {{"center_lat", 44.050727},
                              {"center_lon", -123.071215},
                              {"size_sqmi", 0.25},
                              {"dataset_id", 0},
                              {"epsg", 3857},
                              {"point_spacing", 2.9},
                              {"dem_resolution", 2.0},
                              {"collection", "OR_AutzenStadium_2010"},
                              {"collection_year", 2010}}}};
    }

    std::unique_ptr<HillshadeViewer> open_viewer(const ordered_json& record, std::function<void()> on_close = {}) {
        auto v = std::make_unique<HillshadeViewer>(nullptr, path_from_text(record["dem"].get<std::string>()),
                                                   path_from_text(record["hillshade"].get<std::string>()), record,
                                                   std::move(on_close));
        // Only a warning, because QVERIFY returns without a value and cannot be used in a function
        // that returns the viewer.
        if (!QTest::qWaitForWindowExposed(v->window())) qWarning("viewer window not exposed");
        drain_events();
        return v;
    }

    // The half cell aims at the middle of the cell: (3, 4) becomes image point (3.5, 4.5). The
    // result holds for the viewport as it is now, so work it out right before the click.
    static QPoint over_cell(const HillshadeViewer& v, int c, int r) {
        const ViewPoint at = v.viewport().image_to_canvas(c + 0.5, r + 0.5);
        return QPoint(static_cast<int>(std::lround(at.x)), static_cast<int>(std::lround(at.y)));
    }

    // The settings name `folder` as the run library.
    void use_library(const fs::path& folder) {
        // Remembered as well as written to the settings, so that the tests build their expected
        // paths from the same folder the program is told to use.
        library = folder;
        write_file(iso->config_file(),
                   to_json_text(ordered_json{{"run_library_dir", path_text(library)}}, JsonEscape::Utf8AsIs));
    }

private slots:
    void init() {
        iso = std::make_unique<IsolatedPlatform>();
        // The space and the Ö take the path through settings, copying and message text with more
        // than plain ASCII. The platform must exist first, as it supplies both the temporary
        // folder and the settings file.
        use_library(iso->tmp() / "Karten Öl" / "Runs");
        boxes = std::make_unique<MessageRecorder>();
    }
    void cleanup() {
        boxes.reset();
        close_main_window();
    }

    void a_run_kept_in_the_viewer_opens_again_with_its_marked_spots() {
        const ordered_json record = made_run();
        // Declared before the viewer, whose callback holds a reference to it and so must not
        // outlive it.
        bool closed = false;
        auto v = open_viewer(record, [&] { closed = true; });
        auto* keep = named<QPushButton>(v->window(), "keep_button");
        QCOMPARE(keep->text(), QString("Keep this run"));
        QVERIFY(keep->isEnabled());
        QWidget* c = canvas_of(*v);
        QTest::mouseClick(c, Qt::LeftButton, Qt::ShiftModifier, over_cell(*v, 40, 30));
        QTest::mouseClick(c, Qt::LeftButton, Qt::ShiftModifier, over_cell(*v, 3, 4));
        // The row texts are the reference for the reopened viewer, which has to list the same
        // spots in the same order.
        const QStringList spots = rows_of(named<QListWidget>(v->window(), "pin_list"));
        QCOMPARE(spots.size(), 2);

        keep->click();
        QVERIFY(boxes->last());
        QCOMPARE(boxes->last()->kind, MessageKind::information);
        QCOMPARE(boxes->last()->title, QString("Success"));
        QCOMPARE(boxes->last()->text, QString::fromStdString("Run kept in the run library:\n" +
                                                             path_text(library / KEPT_NAME)));
        QCOMPARE(keep->text(), QString("Kept"));
        QVERIFY(!keep->isEnabled());
        // The folder carries the collection name, but the pins file inside is still named after
        // STEM.
        QVERIFY(fs::exists(library / KEPT_NAME / (std::string(STEM) + "_pins.json")));

        // The close question says the kept copy stays; the working folder goes.
        boxes->clear();
        named<QPushButton>(v->window(), "close_button")->click();
        QTRY_VERIFY_WITH_TIMEOUT(closed, 5000);
        QCOMPARE(boxes->messages.size(), size_t(1));
        QCOMPARE(boxes->messages[0].text,
                 QString("Return to coordinate input?\n\nNote: The kept copy of this run stays in the run library. "
                         "Other hillshades made here will be deleted unless exported to KMZ or GeoTIFF."));
        // The viewer goes before its files do. With the working folder cleared, what opens next
        // has to come from the library.
        v.reset();
        cleanup_output_folder();

        // Open a kept run: the viewer over the copies shows the same spots, kept.
        open_main_window(QRect(120, 80, 500, 680));
        // Set up before the click, because a modal dialog runs its own event loop and the click
        // may not return until it closes.
        when_modal_shows([](QWidget* dialog) {
            auto* list = named<QListWidget>(dialog, "kept_runs");
            list->setCurrentRow(0);
            QTest::mouseClick(named<QPushButton>(dialog, "open_kept_run"), Qt::LeftButton);
        });
        QTest::mouseClick(named<QPushButton>(root, "kept_runs_btn"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(shown_viewer() != nullptr, 5000);
        QWidget* again = shown_viewer();
        QCOMPARE(rows_of(named<QListWidget>(again, "pin_list")), spots);
        auto* kept = named<QPushButton>(again, "keep_button");
        QCOMPARE(kept->text(), QString("Kept"));
        QVERIFY(!kept->isEnabled());

        // A spot marked now is not in the kept copy: Keep is offered again,
        // and the close question says so.
        QWidget* canvas = named<QWidget>(again, "canvas");
        // Only the window is at hand here, not a HillshadeViewer, so over_cell() cannot be used
        // and the middle of the canvas serves.
        QTest::mouseClick(canvas, Qt::LeftButton, Qt::ShiftModifier, QPoint(canvas->width() / 2, canvas->height() / 2));
        QCOMPARE(named<QListWidget>(again, "pin_list")->count(), 3);
        QCOMPARE(kept->text(), QString("Keep this run"));
        QVERIFY(kept->isEnabled());
        boxes->clear();
        // Answering no keeps the viewer open, which the second keep below depends on.
        boxes->answers.push_back(false);
        named<QPushButton>(again, "close_button")->click();
        QCOMPARE(boxes->messages.size(), size_t(1));
        QCOMPARE(boxes->messages[0].text,
                 QString("Return to coordinate input?\n\nNote: The kept copy of this run stays in the run library, "
                         "without the marked spots changed since it was kept (Keep this run keeps them). Other "
                         "hillshades made here will be deleted unless exported to KMZ or GeoTIFF."));
        kept->click();
        QCOMPARE(kept->text(), QString("Kept"));
        // Keeping again updates the same folder: its pins file held two spots and now holds three.
        QCOMPARE(load_pins(library / KEPT_NAME / (std::string(STEM) + "_pins.json")).pins().size(), size_t(3));
    }

    void a_library_that_cannot_be_written_says_why_and_keeps_nothing() {
        std::string why;
        auto read_only = MountedDisk::mount(iso->tmp() / "read-only", "ro", why);
        const QByteArray reason = QByteArray("no read-only disk to keep on: ") + why.c_str();
        // Where no read-only disk can be mounted the test is skipped, not failed, with the cause
        // in the message.
        if (!read_only) QSKIP(reason.constData());
        // "Runs" doesn't exist on the disk, so keeping already fails at creating the library
        // folder.
        use_library(read_only->folder() / "Runs");
        auto v = open_viewer(made_run());
        auto* keep = named<QPushButton>(v->window(), "keep_button");
        keep->click();
        QVERIFY(boxes->last());
        QCOMPARE(boxes->last()->kind, MessageKind::error);
        QCOMPARE(boxes->last()->title, QString("Keep Failed"));
        QVERIFY2(boxes->last()->text.startsWith("Failed to keep the run:\n\n"), qPrintable(boxes->last()->text));
        QVERIFY2(boxes->last()->text.contains("cannot be written"), qPrintable(boxes->last()->text));
        // Looks at the root of the disk, not at the library, so a leftover "Runs" folder would be
        // noticed too.
        QVERIFY(names_in(read_only->folder()).empty());
        // After a failure the button is unchanged, so the user can try again.
        QCOMPARE(keep->text(), QString("Keep this run"));
        QVERIFY(keep->isEnabled());
    }
};

// The class is declared in a .cpp file, so its moc output must be included after it.
QTEST_MAIN(TestViewerKeep)
#include "test_viewer_keep.moc"
