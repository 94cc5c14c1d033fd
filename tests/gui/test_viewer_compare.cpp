// "Compare with..." in the viewer, driven as a user does on the offscreen
// platform over a fake comparison: offered only when another collection
// covers the square, the choice names it with its year and share, a failed
// second flight shows the box its kind calls for and keeps the first
// picture, and the height change is painted red where the ground rose and
// blue where it sank, its cells without a change marked, its scale told.
// The second flight follows the style applied, over the first with the
// slider or beside it with one pan and zoom.
#include <QtTest/QtTest>

#include <QDialog>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gdal.h>

#include "base/failures.h"
#include "geotiff.h"
#include "gui/prompts.h"
#include "gui/filled_cells_overlay.h"
#include "gui/map_marks.h"
#include "gui_testing.h"
#include "hillshade_viewer.h"
#include "lidar_core/hillshade_engine.h"
#include "lidar_core/terrain_render.h"
#include "raster/grey_raster.h"
#include "raster/height_change.h"
#include "test_support.h"
#include "utils/config.h"
#include "viewer_testing.h"

using namespace ombrivo;
namespace fs = std::filesystem;

namespace {

constexpr const char* FIRST = "OR_First_2010";
constexpr const char* SECOND = "OR_Second";

// Clicks near the left edge at half height, not in the centre: a check box or radio button takes
// clicks on its mark and label alone, so the middle of one stretched wide in a layout can miss.
void click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(5, b->height() / 2)); }

// OK in the choice, its first row chosen.
void choose_first(QWidget* dialog) {
    // Picks no row itself but relies on the row the dialog has selected when it opens. Arm it with
    // when_modal_shows() before the click that opens the choice.
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == "OK") return b->click();
    // A warning and no failure, as this runs as a callback outside the test function; the test
    // then fails at its own wait for the result.
    qWarning("the choice has no OK");
}

// The share is a fraction of the square, so 0.8 is what the choice shows as "covers 80%".
DatasetEntry entry(const std::string& id, std::optional<int> flown, std::optional<double> share) {
    DatasetEntry e;
    e.id = id;
    e.years.flown = flown;
    e.square_share = share;
    return e;
}

// Names FIRST as the run's own collection, under both keys. That is what makes an entry with the
// id FIRST the one not offered for comparison.
ordered_json record_of(const fs::path& dem, const fs::path& shade) {
    ordered_json r = ordered_json::object();
    r["hillshade"] = shade.string();
    r["dem"] = dem.string();
    ordered_json m = ordered_json::object();
    m["center_lat"] = 44.05;
    m["center_lon"] = -123.07;
    m["size_sqmi"] = 0.25;
    m["dataset_id"] = FIRST;
    m["collection"] = FIRST;
    r["metadata"] = m;
    return r;
}

}  // namespace

// Each test gets its own platform folder, pictures and message recorder from init(), opens a
// viewer through open_viewer() or open_compared(), and works its widgets by their object names.
// The viewers are locals of the tests, so they are gone before cleanup() takes the platform down.
class TestViewerCompare : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testing::IsolatedPlatform> platform_;
    fs::path dem_, shade_;
    std::unique_ptr<testing::MessageRecorder> boxes_;
    // Counts how often a viewer asked for its listing. Shared, so the callback's copy stays valid
    // however long the callback is kept, and atomic, so the count holds whichever thread calls it.
    // init() sets it back to 0 and does not replace it.
    std::shared_ptr<std::atomic<int>> listed_ = std::make_shared<std::atomic<int>>(0);

    // A viewer over a grey 200 x 100 hillshade whose comparison lists
    // `listing` and compares with `compare`.
    std::unique_ptr<HillshadeViewer> open_viewer(DatasetListing listing, decltype(ViewerComparison::compare) compare) {
        // An empty `compare` stands for a viewer without any comparison; see the first part of
        // offered_only_when_another_collection_covers_the_square().
        ViewerComparison c;
        // Captures by value: the callback is called after this function has returned, when its
        // parameters no longer exist.
        c.list = [listed = listed_, listing](const ordered_json&) {
            ++*listed;
            return listing;
        };
        c.compare = std::move(compare);
        auto v = std::make_unique<HillshadeViewer>(nullptr, dem_, shade_, record_of(dem_, shade_),
                                                   HillshadeViewer::CloseCallback{}, std::move(c));
        // Warns, because QVERIFY expands to a plain `return;` and cannot stand in a function that
        // returns a value. The wait matters to tests that grab the canvas or ask whether a button
        // is visible.
        if (!QTest::qWaitForWindowExposed(v->window())) qWarning("viewer window not exposed");
        return v;
    }

    // A viewer whose comparison with SECOND has been made: its DEM is
    // `second_dem`, its classic hillshade `second_shade`; the height change
    // is on display.
    std::unique_ptr<HillshadeViewer> open_compared(const fs::path& second_dem, const fs::path& second_shade) {
        // The change is written before the viewer opens, a uniform rise of 0.5 m under the name
        // derived from the first DEM. The fake comparison merely hands its path over.
        const fs::path change = get_output_dir() / "hillshades" / height_change_file_name(dem_);
        testing::write_test_raster(change, 200, 100, GDT_Float32, [](int, int) { return 0.5; }, HEIGHT_CHANGE_NODATA);
        // The capture by value copies both paths, though they come in as references, since the
        // callback outlives this call.
        auto v = open_viewer({entry(SECOND, 2024, 1.0), entry(FIRST, 2010, 1.0)},
                             [=](const ordered_json&, const std::string& collection, const LogFunc&,
                                 const CancelCheck&) {
                                 FlightComparison c;
                                 c.first_collection = FIRST;
                                 c.second_collection = collection;
                                 c.dem = second_dem;
                                 c.hillshade = second_shade;
                                 c.height_change = change;
                                 return c;
                             });
        // The button appears once the listing has come back, so it has to be waited for before it
        // can be clicked.
        if (!QTest::qWaitFor([&] { return compare_button(*v)->isVisible(); }, 10000)) qWarning("no Compare with...");
        testing::when_modal_shows(choose_first);
        click(compare_button(*v));
        // The change becoming the current picture is the sign that the comparison has ended; tests
        // that use this helper start from that state.
        if (!QTest::qWaitFor([&] { return v->current_hillshade() == change; }, 10000)) qWarning("no height change");
        return v;
    }

    // The two halves of the canvas side by side: the first's, the second's.
    static std::array<QRect, 2> halves(const HillshadeViewer& v) {
        // Side by side, the viewport's canvas width is the width of one half. The second half is
        // measured from the right edge, which leaves any strip between the two out of both: with a
        // canvas 801 wide and halves of 398, they start at 0 and 403 and the 5 columns between
        // belong to neither.
        const QWidget* c = testing::canvas_of(v);
        const int w = v.viewport().canvas_width();
        return {QRect(0, 0, w, c->height()), QRect(c->width() - w, 0, w, c->height())};
    }

    static QPushButton* compare_button(const HillshadeViewer& v) {
        return testing::named<QPushButton>(v.window(), "compare_button");
    }

    // Grabbing paints the widget anew, so the colour is that of the present state. The point is in
    // widget coordinates and is used as an image pixel, which holds at a device pixel ratio of 1.
    static QColor canvas_colour(const HillshadeViewer& v, QPoint at) {
        QWidget* canvas = testing::named<QWidget>(v.window(), "canvas");
        return QColor(canvas->grab().toImage().pixel(at));
    }

    // The canvas point of the centre of picture pixel (x, y).
    static QPoint on_canvas(const HillshadeViewer& v, double x, double y) {
        // Adding 0.5 aims at the middle of the picture pixel, so cutting to whole numbers does not
        // slip onto a neighbour. With an origin of 10 and a scale of 4, x = 30 gives 10 + 30.5 * 4
        // = 132, inside that pixel's 130 to 133.
        const Viewport& view = v.viewport();
        return QPoint(static_cast<int>(view.origin_x() + (x + 0.5) * view.scale()),
                      static_cast<int>(view.origin_y() + (y + 0.5) * view.scale()));
    }

private slots:
    // Qt Test runs this before each test function. The platform comes first, because the paths
    // below are built from get_output_dir() and must lie in the isolated folder.
    void init() {
        platform_ = std::make_unique<testing::IsolatedPlatform>();
        dem_ = get_output_dir() / "dem" / "44.0500_-123.0700_0.25sqmi.tif";
        // A tilted plane from 0 at the top left to 19.9 + 19.8 = 39.7 at the bottom right, so no
        // cell meets the nodata value.
        testing::write_test_raster(dem_, 200, 100, GDT_Float32, [](int x, int y) { return x * 0.1 + y * 0.2; },
                                   -9999.0);
        shade_ = get_output_dir() / "hillshades" / classic_hillshade_file_name(dem_);
        // The dark half is 1 and not 0, as 0 is this raster's nodata value and would make the half
        // empty. Tests rely on the split at column 100.
        testing::write_test_raster(shade_, 200, 100, GDT_Byte, [](int x, int) { return x < 100 ? 1.0 : 255.0; }, 0.0);
        boxes_ = std::make_unique<testing::MessageRecorder>();
        *listed_ = 0;
    }

    // Runs after each test, a failed one too. Events still queued are handled while the platform
    // exists, and only then is it removed.
    void cleanup() {
        boxes_.reset();
        testing::drain_events();
        platform_.reset();
    }

    void offered_only_when_another_collection_covers_the_square() {
        {
            auto v = open_viewer({entry(FIRST, 2010, 1.0)}, {});
            QVERIFY(!compare_button(*v)->isVisible());  // no comparison at all: nothing is listed
        }
        // Never called in this test; having a comparison at all is what makes the viewer ask for a
        // listing.
        auto compare = [](const ordered_json&, const std::string&, const LogFunc&, const CancelCheck&) {
            return FlightComparison{};
        };
        {
            auto v = open_viewer({entry(FIRST, 2010, 1.0)}, compare);
            // The counter also covers the viewer above, whose listing would have pushed it past 1.
            QTRY_COMPARE(listed_->load(), 1);
            // Lets the viewer take in the listing it has just received. Without this the button
            // could be hidden merely because the answer was still on its way.
            testing::drain_events();
            QVERIFY(!compare_button(*v)->isVisible());  // the run's own collection alone
        }
        auto v = open_viewer({entry(SECOND, 2024, 0.8), entry(FIRST, 2010, 1.0)}, compare);
        QTRY_VERIFY(compare_button(*v)->isVisible());
    }

    void the_choice_names_the_other_collection_with_its_year_and_share() {
        auto v = open_viewer({entry(SECOND, 2024, 0.8), entry(FIRST, 2010, 1.0)},
                             [](const ordered_json&, const std::string&, const LogFunc&, const CancelCheck&) {
                                 return FlightComparison{};
                             });
        QTRY_VERIFY(compare_button(*v)->isVisible());
        QStringList rows;
        QString title;
        // Copies out what the dialog shows and then rejects it, so no comparison starts and the
        // first picture must still be there at the end.
        testing::when_modal_shows([&](QWidget* dialog) {
            title = dialog->windowTitle();
            auto* list = testing::named<QListWidget>(dialog, "dataset_list");
            // If the list is not found, the rows stay empty and the wait below fails, where a null
            // pointer would crash the test.
            for (int i = 0; list && i < list->count(); ++i) rows << list->item(i)->text();
            static_cast<QDialog*>(dialog)->reject();
        });
        click(compare_button(*v));
        QTRY_VERIFY(!rows.isEmpty());
        QCOMPARE(title, QString("Compare with Another Flight"));
        QCOMPARE(rows.size(), 1);  // the other collection only
        QVERIFY2(rows[0].contains(SECOND), qPrintable(rows[0]));
        // Everything after the first line of the row: the collection's name is on the first, the
        // year and the share have to be below it.
        const QString about = rows[0].section('\n', 1);
        QVERIFY2(about.contains("2024") && about.contains("covers 80%"), qPrintable(rows[0]));
        QCOMPARE(v->current_hillshade(), shade_);
    }

    void a_failing_second_flight_shows_its_box_and_keeps_the_first_picture() {
        struct Case {
            const char* name;
            Failure failure;
            const char* title;
        };
        FailureConcern pdal;
        pdal.tool = "pdal";
        // Each case pairs a failure with the title its box must have. The last one is made from a
        // message alone, without a kind, and gets the general title.
        const std::vector<Case> cases = {
            {"store not reached",
             RuntimeFailure(FailureKind::store_unreachable, "connection to 127.0.0.1:9 failed",
                            FailureConcern::server("127.0.0.1:9", "http://127.0.0.1:9/x/ept.json")),
             "Network Error"},
            {"tool missing", RuntimeFailure(FailureKind::tool_missing, "pdal cannot be started", pdal),
             "PDAL Not Found"},
            {"no kind", RuntimeFailure("something unforeseen"), "Processing Error"},
        };
        for (const Case& c : cases) {
            // The recorder serves all the cases, so a box left from the case before would satisfy
            // the wait for this one's.
            boxes_->clear();
            auto v = open_viewer({entry(SECOND, 2024, 1.0), entry(FIRST, 2010, 1.0)},
                                 [failure = c.failure](const ordered_json&, const std::string& collection,
                                                       const LogFunc&, const CancelCheck&) -> FlightComparison {
                                     // Asking for the run's own collection raises a failure
                                     // without a kind, whose title does not match what the first
                                     // two cases expect.
                                     if (collection != SECOND) throw RuntimeFailure("wrong collection");
                                     throw failure;
                                 });
            QTRY_VERIFY(compare_button(*v)->isVisible());
            // Taken before the comparison, in the white half, to be compared with the same spot
            // once the failure has been shown.
            const QColor before = canvas_colour(*v, on_canvas(*v, 100, 50));
            testing::when_modal_shows(choose_first);
            click(compare_button(*v));
            QTRY_VERIFY2(!boxes_->messages.empty(), c.name);
            QCOMPARE(boxes_->last()->title, QString(c.title));
            // Waited for, since the button may come back a little after the box is recorded.
            QTRY_VERIFY(compare_button(*v)->isEnabled());
            QCOMPARE(v->current_hillshade(), shade_);
            QVERIFY(!v->is_processing());
            QCOMPARE(canvas_colour(*v, on_canvas(*v, 100, 50)), before);
            QVERIFY(!testing::named<QLabel>(v->window(), "change_legend")->isVisible());
        }
    }

    void the_height_change_is_red_where_the_ground_rose_and_blue_where_it_sank() {
        // Raised by 1 m on the left, lowered by 0.5 m on the right, no
        // change between, and a column without a ground point in either.
        const fs::path change = get_output_dir() / "hillshades" / height_change_file_name(dem_);
        // Columns 0 to 59 rise, 140 to 199 sink, 98 to 101 are empty, and the rest are unchanged.
        const auto at = [](int x, int) -> double {
            if (x < 60) return 1.0;
            if (x >= 140) return -0.5;
            if (x >= 98 && x < 102) return HEIGHT_CHANGE_NODATA;
            return 0.0;
        };
        testing::write_test_raster(change, 200, 100, GDT_Float32, at, HEIGHT_CHANGE_NODATA);
        auto v = open_viewer({entry(SECOND, 2024, 1.0), entry(FIRST, 2010, 1.0)},
                             [change](const ordered_json&, const std::string& collection, const LogFunc& log,
                                      const CancelCheck&) {
                                 log("Comparing");
                                 FlightComparison c;
                                 c.first_collection = FIRST;
                                 c.second_collection = collection;
                                 // Neither a DEM nor a hillshade of the second flight is given;
                                 // the change alone is enough to be put on display.
                                 c.height_change = change;
                                 return c;
                             });
        QTRY_VERIFY(compare_button(*v)->isVisible());
        testing::when_modal_shows(choose_first);
        click(compare_button(*v));
        QTRY_COMPARE(v->current_hillshade(), change);
        QVERIFY2(boxes_->messages.empty(), boxes_->messages.empty() ? "" : qPrintable(boxes_->last()->text));

        // The four columns probed lie clear of the borders between the bands: 30 in the rise, 170
        // in the fall, 80 in the unchanged part, 100 within the four empty columns.
        const QColor raised = canvas_colour(*v, on_canvas(*v, 30, 50));
        const QColor lowered = canvas_colour(*v, on_canvas(*v, 170, 50));
        const QColor same = canvas_colour(*v, on_canvas(*v, 80, 50));
        const QColor empty = canvas_colour(*v, on_canvas(*v, 100, 50));
        // The scale reaches 1 m: the rise at its red end, the half-metre fall
        // half-way to its blue end.
        QVERIFY2(raised.red() > 150 && raised.blue() < 100, qPrintable(raised.name()));
        QVERIFY2(lowered.blue() > lowered.red() + 50 && lowered.blue() < 240, qPrintable(lowered.name()));
        QVERIFY2(same.red() > 240 && same.green() > 240 && same.blue() > 240, qPrintable(same.name()));
        // Grey, apart from the scale's blue.
        QCOMPARE(empty, CHANGE_NODATA_COLOUR);
        QVERIFY(!testing::named<QLabel>(v->window(), "nodata_note")->isVisible());

        auto* legend = testing::named<QLabel>(v->window(), "change_legend");
        QVERIFY(legend->isVisible());
        // The expected text is worked out from the file's own display range, so the label must
        // tell the scale the picture was coloured with. It may hold other text around it.
        QVERIFY2(legend->text().contains(QString::fromStdString(
                     height_change_legend(change_display_range_of_file(change)))),
                 qPrintable(legend->text()));

        // A saved picture at the screen's size shows the same colours.
        testing::when_modal_shows([](QWidget* dialog) { static_cast<QDialog*>(dialog)->accept(); });
        const fs::path png = platform_->tmp() / "change.png";
        // Answers the file prompt in the user's place, and only for a PNG; any other request is
        // answered as cancelled.
        prompt_hook.save_as = [&](const SaveAsRequest& r) {
            return r.default_extension == ".png" ? std::optional<fs::path>(png) : std::nullopt;
        };
        click(testing::named<QPushButton>(v->window(), "save_picture_button"));
        // The hook refers to locals of this test and lives outside it, so it is emptied before
        // they go.
        prompt_hook.save_as = {};
        QVERIFY(boxes_->last() && boxes_->last()->title == "Success");
        boxes_->clear();
        const QImage saved(QString::fromStdString(png.string()));
        // The same points can be used in the file as on the canvas because the picture was saved
        // at the screen's size.
        QCOMPARE(QColor(saved.pixel(on_canvas(*v, 30, 50))), raised);
        QCOMPARE(QColor(saved.pixel(on_canvas(*v, 170, 50))), lowered);
        QCOMPARE(QColor(saved.pixel(on_canvas(*v, 100, 50))), empty);

        // The GeoTIFF export offers the change by its layer's name, chosen
        // as the picture on display.
        QString checked;
        // Reads which layer is chosen and rejects the dialog, so nothing is exported.
        testing::when_modal_shows([&](QWidget* dialog) {
            for (QRadioButton* r : dialog->findChildren<QRadioButton*>())
                if (r->isChecked()) checked = r->text();
            static_cast<QDialog*>(dialog)->reject();
        });
        click(testing::named<QPushButton>(v->window(), "export_tif_button"));
        QTRY_VERIFY(!checked.isEmpty());
        QCOMPARE(checked, QString("Height change.tif"));
    }

    void the_second_flight_shows_over_the_first_as_far_as_the_slider_says() {
        const fs::path second = get_output_dir() / "hillshades" / "44.0500_-123.0700_0.25sqmi_OR_Second_classic.tif";
        // The first picture with its halves swapped, so at each spot one flight is dark where the
        // other is bright.
        testing::write_test_raster(second, 200, 100, GDT_Byte, [](int x, int) { return x < 100 ? 255.0 : 1.0; }, 0.0);
        const fs::path change = get_output_dir() / "hillshades" / height_change_file_name(dem_);
        testing::write_test_raster(change, 200, 100, GDT_Float32, [](int, int) { return 0.5; }, HEIGHT_CHANGE_NODATA);
        // Capturing by reference works here: the paths are declared before the viewer in the same
        // test and so outlive it.
        auto v = open_viewer({entry(SECOND, 2024, 1.0), entry(FIRST, 2010, 1.0)},
                             [&](const ordered_json&, const std::string& collection, const LogFunc&,
                                 const CancelCheck&) {
                                 FlightComparison c;
                                 c.first_collection = FIRST;
                                 c.second_collection = collection;
                                 c.hillshade = second;
                                 c.height_change = change;
                                 return c;
                             });
        auto* slider = testing::named<QSlider>(v->window(), "overlay_slider");
        QVERIFY(!slider->isVisible());  // nothing to lay over before a comparison
        QTRY_VERIFY(compare_button(*v)->isVisible());
        testing::when_modal_shows(choose_first);
        click(compare_button(*v));
        QTRY_COMPARE(v->current_hillshade(), change);
        QVERIFY(slider->isVisible());

        // On the right the first picture is white, the second black; the slider blends them.
        struct Case {
            // The slider's value is the second flight's share in percent, and `grey` the level
            // expected where the first is 255 and the second 1.
            int value;
            int grey;
        };
        // At 25 the blend is 0.75 * 255 + 0.25 * 1 = 191.5, at 50 it is 128. The tolerance of 2
        // takes up rounding and the second's 1 standing for 0. The order matters: 25 comes last,
        // and the checks after the zoom count on it.
        for (const Case& c : {Case{100, 0}, Case{50, 128}, Case{0, 255}, Case{25, 191}}) {
            slider->setValue(c.value);
            QCOMPARE(v->current_hillshade(), shade_);  // the first picture is back under it
            const QColor at = canvas_colour(*v, on_canvas(*v, 150, 50));
            QVERIFY2(std::abs(at.red() - c.grey) <= 2 && at.red() == at.green() && at.green() == at.blue(),
                     qPrintable(QString("%1%: %2").arg(c.value).arg(at.name())));
        }
        // One pan and zoom for both: zoomed in, the blend holds at the same spot.
        click(testing::named<QPushButton>(v->window(), "zoom_in_button"));
        // The canvas point is worked out anew at each try, so it follows the zoom. On the right
        // the blend is still about 191; on the left, with dark and bright swapped, it is 0.75 * 1
        // + 0.25 * 255 = 64.5.
        QTRY_VERIFY(std::abs(canvas_colour(*v, on_canvas(*v, 150, 50)).red() - 191) <= 2);
        QVERIFY(std::abs(canvas_colour(*v, on_canvas(*v, 50, 50)).red() - 64) <= 2);
    }
    void the_second_flight_follows_the_applied_style() {
        // Another ground than the first's plane, so that a picture of the
        // wrong DEM shows.
        const fs::path second_dem = get_output_dir() / "dem" / "44.0500_-123.0700_0.25sqmi_OR_Second.tif";
        // Waves that stay within 8 m of zero, well away from the nodata value.
        testing::write_test_raster(second_dem, 200, 100, GDT_Float32,
                                   [](int x, int y) { return 5.0 * std::sin(x * 0.15) + 3.0 * std::cos(y * 0.2); },
                                   -9999.0);
        // The second flight's classic hillshade is the first's own file here, which does not
        // matter: each case applies another style before it looks at a picture.
        auto v = open_compared(second_dem, shade_);
        QWidget* w = v->window();
        auto* slider = testing::named<QSlider>(w, "overlay_slider");
        struct Case {
            const char* name;
            std::function<void()> choose;
            std::function<fs::path()> render;  // the style's render of the second DEM
        };
        const std::vector<Case> cases = {
            {"archaeology preset",
             [&] {
                 // The cases share one viewer and run in order, so each starts from the settings
                 // the one before has left.
                 click(testing::named<QRadioButton>(w, "archaeology_radio"));
                 auto* presets = testing::named<QComboBox>(w, "preset_combo");
                 presets->setCurrentIndex(1);
                 // setCurrentIndex() does not emit activated(), which Qt keeps for a choice made
                 // by the user, so it is emitted by hand. Row 1 of the box has to be
                 // ARCH_PRESETS[1], which the expected render uses.
                 emit presets->activated(1);
             },
             [&] { return generate_archaeology_hillshade(second_dem, std::string(ARCH_PRESETS[1].name)); }},
            {"multidirectional",
             [&] {
                 click(testing::named<QRadioButton>(w, "custom_radio"));
                 // A click toggles, so the box has to be unticked beforehand. The other numbers in
                 // the expected render are not set here and must equal what the viewer's controls
                 // hold.
                 click(testing::named<QCheckBox>(w, "multi_check"));
             },
             [&] { return generate_custom_hillshade(second_dem, 1.0, 45.0, 315.0, true); }},
            {"sky-view factor", [&] { click(testing::named<QRadioButton>(w, "terrain_radio")); },
             [&] { return generate_terrain(second_dem, TerrainStyle::SkyView, DEFAULT_TERRAIN_RADIUS_M, {}, {}); }},
        };
        for (const Case& c : cases) {
            // Rendered here, then removed: the viewer must render it itself.
            const fs::path file = c.render();
            std::optional<GreyImage> empty;
            // Read into memory before the file is removed, with the empty cells apart, so the
            // canvas can be checked against both.
            const GreyImage expected = read_display_picture(file, &empty);
            fs::remove(file);
            c.choose();
            click(testing::named<QPushButton>(w, "apply_button"));
            // Real renders run here, hence the long limit. The checks for a box and for the file
            // below tell a finished render from one that failed or never began.
            QTRY_VERIFY_WITH_TIMEOUT(!v->is_processing(), 60000);
            QVERIFY2(boxes_->messages.empty(), boxes_->messages.empty() ? c.name : qPrintable(boxes_->last()->text));
            QVERIFY2(fs::exists(file), c.name);
            // At 100 the second flight covers the first completely, so the canvas can be compared
            // with its picture alone.
            slider->setValue(100);
            // An empty string means that the canvas matches; otherwise the text, printed by
            // QCOMPARE, tells the difference.
            QCOMPARE(testing::canvas_mismatch(*v, expected, true, empty), QString());
            // Under it, the first flight in the same style.
            slider->setValue(0);
            std::optional<GreyImage> first_empty;
            const GreyImage first = read_display_picture(v->current_hillshade(), &first_empty);
            // The two flights' renders need names of their own in the same style, or one would
            // overwrite the other.
            QVERIFY2(v->current_hillshade().filename() != file.filename(), c.name);
            QCOMPARE(testing::canvas_mismatch(*v, first, true, first_empty), QString());
        }
    }

    void side_by_side_shows_one_ground_in_both_halves_and_moves_them_together() {
        const fs::path second = get_output_dir() / "hillshades" / "44.0500_-123.0700_0.25sqmi_OR_Second_classic.tif";
        // Values run from 1 to 250, never the nodata 0, and change by 7 per column and 3 per row
        // until they wrap, so a half that is shifted by a pixel does not match. Pixel (40, 0) is 1
        // + 280 % 250 = 31.
        testing::write_test_raster(second, 200, 100, GDT_Byte,
                                   [](int x, int y) { return 1.0 + (x * 7 + y * 3) % 250; }, 0.0);
        // The test writes no file at this DEM path: it applies no style, and the hillshade is what
        // the right half shows.
        auto v = open_compared(get_output_dir() / "dem" / "44.0500_-123.0700_0.25sqmi_OR_Second.tif", second);
        const GreyImage first_picture = read_grey_raster(shade_);
        const GreyImage second_picture = read_grey_raster(second);
        const QWidget* canvas = testing::canvas_of(*v);
        // Measured before the halves are switched on, for the comparison now and again at the end.
        const int whole = canvas->width();
        auto* side = testing::named<QCheckBox>(v->window(), "side_by_side_check");
        QVERIFY(side->isVisible());
        click(side);
        QCOMPARE(v->current_hillshade(), shade_);  // the flights, not their change
        QVERIFY(v->viewport().canvas_width() < whole / 2);
        // Works out the halves at each call. The right one is looked at only if the left matches,
        // so a message without "left: " is about the right half.
        const auto both_show_the_view = [&]() -> QString {
            const auto h = halves(*v);
            const QString left = testing::canvas_mismatch(*v, first_picture, true, std::nullopt, h[0]);
            return left.isEmpty() ? testing::canvas_mismatch(*v, second_picture, true, std::nullopt, h[1])
                                  : "left: " + left;
        };
        QCOMPARE(both_show_the_view(), QString());
        // A drag and a wheel turn in the right half move both.
        const QPoint r = halves(*v)[1].topLeft();
        const double x0 = v->viewport().offset_x(), y0 = v->viewport().offset_y();
        // The pointer goes 40 to the left and 20 up in all, so both offsets must fall by just that
        // much, though the drag begins in the right half.
        testing::drag(*v, {r + QPoint(150, 120), r + QPoint(130, 110), r + QPoint(110, 100)});
        QCOMPARE(v->viewport().offset_x(), x0 - 40);
        QCOMPARE(v->viewport().offset_y(), y0 - 20);
        QCOMPARE(both_show_the_view(), QString());
        const double s0 = v->viewport().scale();
        // The viewport counts from the corner of a half, so (100, 100) here is the canvas point r
        // + (100, 100) where the wheel turns. It has to be read before the zoom.
        const ViewPoint under = v->viewport().canvas_to_image(100, 100);
        testing::zoom_near(*v, s0 * 2, QPointF(r + QPoint(100, 100)));
        // Asks for more than 1.5 times and not for exactly twice, which leaves room for the steps
        // a wheel zooms by.
        QTRY_VERIFY(v->viewport().scale() > s0 * 1.5);
        // The ground under the pointer stays under it, in its half.
        const ViewPoint still = v->viewport().canvas_to_image(100, 100);
        // Within one picture pixel. If the pointer's place were taken from the left edge of the
        // whole canvas, the ground here would slide away as the scale grows.
        QVERIFY(std::abs(still.x - under.x) < 1 && std::abs(still.y - under.y) < 1);
        QCOMPARE(both_show_the_view(), QString());
        // Off again: the first flight on the whole canvas.
        click(side);
        QCOMPARE(v->viewport().canvas_width(), whole);
        QCOMPARE(testing::canvas_mismatch(*v, first_picture), QString());
    }
};

// Provides main() with a QApplication and runs the private slots as tests. The moc file is
// included below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestViewerCompare)
#include "test_viewer_compare.moc"
