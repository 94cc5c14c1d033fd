// "Compare with..." in the viewer, driven as a user does on the offscreen
// platform over a fake comparison: offered only when another collection
// covers the square, the choice names it with its year and share, a failed
// second flight shows the box its kind calls for and keeps the first
// picture, and the height change is painted red where the ground rose and
// blue where it sank, its cells without a change marked, its scale told.
#include <QtTest/QtTest>

#include <QDialog>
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
#include "raster/height_change.h"
#include "test_support.h"
#include "utils/config.h"

using namespace ombrivo;
namespace fs = std::filesystem;

namespace {

constexpr const char* FIRST = "OR_First_2010";
constexpr const char* SECOND = "OR_Second";

void click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(5, b->height() / 2)); }

// OK in the choice, its first row chosen.
void choose_first(QWidget* dialog) {
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == "OK") return b->click();
    qWarning("the choice has no OK");
}

DatasetEntry entry(const std::string& id, std::optional<int> flown, std::optional<double> share) {
    DatasetEntry e;
    e.id = id;
    e.years.flown = flown;
    e.square_share = share;
    return e;
}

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

class TestViewerCompare : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testing::IsolatedPlatform> platform_;
    fs::path dem_, shade_;
    std::unique_ptr<testing::MessageRecorder> boxes_;
    std::shared_ptr<std::atomic<int>> listed_ = std::make_shared<std::atomic<int>>(0);

    // A viewer over a grey 200 x 100 hillshade whose comparison lists
    // `listing` and compares with `compare`.
    std::unique_ptr<HillshadeViewer> open_viewer(DatasetListing listing, decltype(ViewerComparison::compare) compare) {
        ViewerComparison c;
        c.list = [listed = listed_, listing](const ordered_json&) {
            ++*listed;
            return listing;
        };
        c.compare = std::move(compare);
        auto v = std::make_unique<HillshadeViewer>(nullptr, dem_, shade_, record_of(dem_, shade_),
                                                   HillshadeViewer::CloseCallback{}, std::move(c));
        if (!QTest::qWaitForWindowExposed(v->window())) qWarning("viewer window not exposed");
        return v;
    }

    static QPushButton* compare_button(const HillshadeViewer& v) {
        return testing::named<QPushButton>(v.window(), "compare_button");
    }

    static QColor canvas_colour(const HillshadeViewer& v, QPoint at) {
        QWidget* canvas = testing::named<QWidget>(v.window(), "canvas");
        return QColor(canvas->grab().toImage().pixel(at));
    }

    // The canvas point of the centre of picture pixel (x, y).
    static QPoint on_canvas(const HillshadeViewer& v, double x, double y) {
        const Viewport& view = v.viewport();
        return QPoint(static_cast<int>(view.origin_x() + (x + 0.5) * view.scale()),
                      static_cast<int>(view.origin_y() + (y + 0.5) * view.scale()));
    }

private slots:
    void init() {
        platform_ = std::make_unique<testing::IsolatedPlatform>();
        dem_ = get_output_dir() / "dem" / "44.0500_-123.0700_0.25sqmi.tif";
        testing::write_test_raster(dem_, 200, 100, GDT_Float32, [](int x, int y) { return x * 0.1 + y * 0.2; },
                                   -9999.0);
        shade_ = get_output_dir() / "hillshades" / classic_hillshade_file_name(dem_);
        testing::write_test_raster(shade_, 200, 100, GDT_Byte, [](int x, int) { return x < 100 ? 1.0 : 255.0; }, 0.0);
        boxes_ = std::make_unique<testing::MessageRecorder>();
        *listed_ = 0;
    }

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
        auto compare = [](const ordered_json&, const std::string&, const LogFunc&, const CancelCheck&) {
            return FlightComparison{};
        };
        {
            auto v = open_viewer({entry(FIRST, 2010, 1.0)}, compare);
            QTRY_COMPARE(listed_->load(), 1);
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
        testing::when_modal_shows([&](QWidget* dialog) {
            title = dialog->windowTitle();
            auto* list = testing::named<QListWidget>(dialog, "dataset_list");
            for (int i = 0; list && i < list->count(); ++i) rows << list->item(i)->text();
            static_cast<QDialog*>(dialog)->reject();
        });
        click(compare_button(*v));
        QTRY_VERIFY(!rows.isEmpty());
        QCOMPARE(title, QString("Compare with Another Flight"));
        QCOMPARE(rows.size(), 1);  // the other collection only
        QVERIFY2(rows[0].contains(SECOND), qPrintable(rows[0]));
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
            boxes_->clear();
            auto v = open_viewer({entry(SECOND, 2024, 1.0), entry(FIRST, 2010, 1.0)},
                                 [failure = c.failure](const ordered_json&, const std::string& collection,
                                                       const LogFunc&, const CancelCheck&) -> FlightComparison {
                                     if (collection != SECOND) throw RuntimeFailure("wrong collection");
                                     throw failure;
                                 });
            QTRY_VERIFY(compare_button(*v)->isVisible());
            const QColor before = canvas_colour(*v, on_canvas(*v, 100, 50));
            testing::when_modal_shows(choose_first);
            click(compare_button(*v));
            QTRY_VERIFY2(!boxes_->messages.empty(), c.name);
            QCOMPARE(boxes_->last()->title, QString(c.title));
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
                                 c.height_change = change;
                                 return c;
                             });
        QTRY_VERIFY(compare_button(*v)->isVisible());
        testing::when_modal_shows(choose_first);
        click(compare_button(*v));
        QTRY_COMPARE(v->current_hillshade(), change);
        QVERIFY2(boxes_->messages.empty(), boxes_->messages.empty() ? "" : qPrintable(boxes_->last()->text));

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
        QVERIFY2(legend->text().contains(QString::fromStdString(
                     height_change_legend(change_display_range_of_file(change)))),
                 qPrintable(legend->text()));

        // A saved picture at the screen's size shows the same colours.
        testing::when_modal_shows([](QWidget* dialog) { static_cast<QDialog*>(dialog)->accept(); });
        const fs::path png = platform_->tmp() / "change.png";
        prompt_hook.save_as = [&](const SaveAsRequest& r) {
            return r.default_extension == ".png" ? std::optional<fs::path>(png) : std::nullopt;
        };
        click(testing::named<QPushButton>(v->window(), "save_picture_button"));
        prompt_hook.save_as = {};
        QVERIFY(boxes_->last() && boxes_->last()->title == "Success");
        boxes_->clear();
        const QImage saved(QString::fromStdString(png.string()));
        QCOMPARE(QColor(saved.pixel(on_canvas(*v, 30, 50))), raised);
        QCOMPARE(QColor(saved.pixel(on_canvas(*v, 170, 50))), lowered);
        QCOMPARE(QColor(saved.pixel(on_canvas(*v, 100, 50))), empty);

        // The GeoTIFF export offers the change by its layer's name, chosen
        // as the picture on display.
        QString checked;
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
        testing::write_test_raster(second, 200, 100, GDT_Byte, [](int x, int) { return x < 100 ? 255.0 : 1.0; }, 0.0);
        const fs::path change = get_output_dir() / "hillshades" / height_change_file_name(dem_);
        testing::write_test_raster(change, 200, 100, GDT_Float32, [](int, int) { return 0.5; }, HEIGHT_CHANGE_NODATA);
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
            int value;
            int grey;
        };
        for (const Case& c : {Case{100, 0}, Case{50, 128}, Case{0, 255}, Case{25, 191}}) {
            slider->setValue(c.value);
            QCOMPARE(v->current_hillshade(), shade_);  // the first picture is back under it
            const QColor at = canvas_colour(*v, on_canvas(*v, 150, 50));
            QVERIFY2(std::abs(at.red() - c.grey) <= 2 && at.red() == at.green() && at.green() == at.blue(),
                     qPrintable(QString("%1%: %2").arg(c.value).arg(at.name())));
        }
        // One pan and zoom for both: zoomed in, the blend holds at the same spot.
        click(testing::named<QPushButton>(v->window(), "zoom_in_button"));
        QTRY_VERIFY(std::abs(canvas_colour(*v, on_canvas(*v, 150, 50)).red() - 191) <= 2);
        QVERIFY(std::abs(canvas_colour(*v, on_canvas(*v, 50, 50)).red() - 64) <= 2);
    }
};

QTEST_MAIN(TestViewerCompare)
#include "test_viewer_compare.moc"
