// "Open a kept run…" in the main window: the list of the run library (a
// run and a damaged one, in a folder of the setting), the viewer opened over
// copies of the chosen run, and a removal that asks first.
#include <memory>
#include <vector>

#include <QListWidget>
#include <QPushButton>
#include <QtTest>

#include "geotiff.h"
#include "main_window_testing.h"
#include "run_library.h"
#include "utils/config.h"

using namespace ombrivo;
using namespace ombrivo::testing;

// Drives the kept-runs dialog of a real main window against a library folder rebuilt for each
// test. The set-up keeps two runs made on disk, deletes a file of one so that it counts as
// damaged, and opens the window with a setting that points at the library. A hook stands in for
// the viewer and stores the record it is given, which is how a test sees what would have been
// opened. The dialog is modal, so each test registers its steps first, then clicks the button, and
// checks the results once the dialog has closed.
class TestKeptRuns : public QObject, public MainWindowFixture {
    Q_OBJECT

    fs::path library;
    // Records handed to the viewer hook, in order; emptied in init() because QtTest runs all test
    // functions on one object.
    std::vector<ordered_json> opened;

    // A finished run of `collection` as the workflow records it, its files
    // made here: a DEM, its classic hillshade and the ground points.
    ordered_json made_run(const std::string& collection, int year) {
        const fs::path folder = iso->tmp() / collection;
        // Heights run from 100 at the first cell to 100 + 39 + 29 = 168 at the last.
        const fs::path dem = write_test_raster(folder / "44.0507_-123.0712_0.25sqmi.tif", 40, 30, GDT_Float32,
                                               [](int c, int r) { return 100.0 + c + r; });
        const fs::path shade = write_test_raster(folder / "44.0507_-123.0712_0.25sqmi_classic.tif", 40, 30, GDT_Byte,
                                                 [](int c, int) { return 50.0 + c; });
        const fs::path laz = folder / "44.0507_-123.0712_0.25sqmi_ground.laz";
        // Plain text instead of a point cloud: these tests need the file to exist, not to be
        // readable.
        write_file(laz, "LASF and its points");
        // The centre has more decimals than the list shows: 44.050727, -123.071215 appears there
        // as 44.0507, -123.0712.
        return ordered_json{{"hillshade", path_text(shade)},
                            {"dem", path_text(dem)},
                            {"laz", path_text(laz)},
                            {"bbox", {-123.08, 44.04, -123.06, 44.06}},
                            {"metadata",
                             {{"center_lat", 44.050727},
                              {"center_lon", -123.071215},
                              {"size_sqmi", 0.25},
                              {"dataset_id", 0},
                              {"epsg", 3857},
                              {"point_spacing", 2.9},
                              {"dem_resolution", 1.0},
                              {"collection", collection},
                              {"collection_year", year}}}};
    }

    QPushButton* kept_runs_btn() const { return named<QPushButton>(root, "kept_runs_btn"); }

private slots:
    void init() {
        // Must come first: the library and the files of made_run() lie in its temporary folder.
        iso = std::make_unique<IsolatedPlatform>();
        library = iso->tmp() / "Karten Öl" / "Runs";
        const KeptRun kept = keep_run(made_run("OR_AutzenStadium_2010", 2010), library);
        const KeptRun broken = keep_run(made_run("OR_AutzenThin_2023", 2023), library);
        // Deleted from the kept folder after keep_run() has returned, so the run was whole when
        // kept and is damaged only in the library.
        fs::remove(broken.folder / "44.0507_-123.0712_0.25sqmi.tif");
        QVERIFY(!kept.damaged());
        opened.clear();
        AppHooks hooks;
        // Takes the viewer's place and never calls the closing callback.
        hooks.create_viewer = [this](const fs::path&, const fs::path&, const ordered_json& record,
                                     std::function<void()>) { opened.push_back(record); };
        open_main_window(QRect(120, 80, 500, 680),
                         to_json_text(ordered_json{{"run_library_dir", path_text(library)}}, JsonEscape::Utf8AsIs),
                         std::move(hooks));
    }
    void cleanup() { close_main_window(); }

    void lists_the_runs_and_opens_the_chosen_one_from_copies() {
        QStringList rows;
        // Starts as true so that the test also fails if no row is marked as damaged.
        bool damaged_opens = true;
        // Values are only collected in here and compared after the click: a failing QCOMPARE would
        // leave just this lambda, not the test.
        when_modal_shows([&](QWidget* dialog) {
            auto* list = named<QListWidget>(dialog, "kept_runs");
            for (int i = 0; i < list->count(); ++i) rows << list->item(i)->text();
            auto* open = named<QPushButton>(dialog, "open_kept_run");
            // The damaged one cannot be opened.
            for (int i = 0; i < list->count(); ++i) {
                list->setCurrentRow(i);
                if (list->item(i)->text().contains("Damaged")) damaged_opens = open->isEnabled();
            }
            // The loop above ends on the last row, whichever run that is, so the sound run is
            // selected again by its text.
            for (int i = 0; i < list->count(); ++i)
                if (list->item(i)->text().contains("AutzenStadium")) list->setCurrentRow(i);
            QTest::mouseClick(open, Qt::LeftButton);
        });
        QTest::mouseClick(kept_runs_btn(), Qt::LeftButton);
        QCOMPARE(rows.size(), 2);
        QVERIFY(!damaged_opens);
        // Searching the joined rows keeps the check independent of their order.
        QVERIFY(rows.join("\n").contains(
            "44.0507, -123.0712 \u00b7 0.25 sq mi \u00b7 OR_AutzenThin_2023 (2023)\n"
            "Damaged: the file 44.0507_-123.0712_0.25sqmi.tif is missing"));
        QVERIFY(rows.join("\n").contains("OR_AutzenStadium_2010 (2010)\nKept 20"));

        QCOMPARE(opened.size(), size_t(1));
        const fs::path dem = path_from_text(opened[0]["dem"].get<std::string>());
        // The record must name a DEM in the output folder, not the one in the library.
        QCOMPARE(dem.parent_path(), get_output_dir() / "dem");
        QVERIFY(fs::exists(dem));
        QCOMPARE(opened[0]["metadata"]["collection"].get<std::string>(), std::string("OR_AutzenStadium_2010"));
        // The kept folder keeps its own files.
        QVERIFY(fs::exists(library / "44.0507_-123.0712_0.25sqmi_OR_AutzenStadium_2010" /
                           "44.0507_-123.0712_0.25sqmi.tif"));
    }

    void removing_a_run_asks_first() {
        // Questions are answered with no unless an answer is queued, so the first click keeps both
        // runs and the second, after the queued yes, removes one.
        MessageRecorder boxes(false);
        int left_after_no = -1;
        int left_after_yes = -1;
        when_modal_shows([&](QWidget* dialog) {
            auto* list = named<QListWidget>(dialog, "kept_runs");
            auto* remove = named<QPushButton>(dialog, "remove_kept_run");
            // Either run may be in row 0; both share the location that the message check looks
            // for.
            list->setCurrentRow(0);
            QTest::mouseClick(remove, Qt::LeftButton);
            left_after_no = list->count();
            boxes.answers.push_back(true);
            QTest::mouseClick(remove, Qt::LeftButton);
            left_after_yes = list->count();
            // Ends the modal dialog, which removing a run leaves open, so that the click below can
            // return.
            static_cast<QDialog*>(dialog)->reject();
        });
        QTest::mouseClick(kept_runs_btn(), Qt::LeftButton);
        QCOMPARE(left_after_no, 2);
        QCOMPARE(left_after_yes, 1);
        QCOMPARE(boxes.messages.size(), size_t(2));
        QCOMPARE(boxes.messages[0].title, QString("Remove Kept Run"));
        QVERIFY(boxes.messages[0].text.startsWith("Remove the kept run 44.0507, -123.0712"));
        // Reads the folder afresh: the run has to be gone from disk, not just from the list
        // widget.
        QCOMPARE(list_kept_runs(library).size(), size_t(1));
        QVERIFY(opened.empty());
    }
};

QTEST_MAIN(TestKeptRuns)
#include "test_kept_runs.moc"
