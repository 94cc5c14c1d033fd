// The viewer's field tools driven as a user does on the offscreen platform:
// the ground readout under the pointer (position, height, filled and empty
// cells), Ctrl+C, and the scale bar and north arrow over the picture.
#include <QtTest/QtTest>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QDialog>

#include <cmath>
#include <filesystem>
#include <memory>

#include <gdal.h>

#include "geotiff.h"
#include "gui_testing.h"
#include "viewer_testing.h"
#include "hillshade_viewer.h"
#include "lidar_core/dem_generator.h"
#include "lidar_core/hillshade_engine.h"
#include "test_support.h"
#include "utils/config.h"
#include "models/pins.h"
#include "base/files.h"

using namespace ombrivo;
namespace fs = std::filesystem;

namespace {

constexpr int W = 80, H = 60;
constexpr double X0 = -13692000.0, Y0 = 5465000.0, CELL = 2.0;
constexpr double R = 6378137.0;
constexpr double PI = 3.14159265358979323846;

double ground(int c, int r) { return 200.0 + 0.5 * c - 0.25 * r; }

// WGS 84 degrees of a Web Mercator point, by the sphere's own formulas.
std::pair<double, double> lat_lon_of(double x, double y) {
    return {(2.0 * std::atan(std::exp(y / R)) - PI / 2) * 180.0 / PI, x / R * 180.0 / PI};
}

}  // namespace

class TestViewerField : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testing::IsolatedPlatform> platform_;
    fs::path dem_;
    std::unique_ptr<testing::MessageRecorder> boxes_;

    // A viewer on a hillshade of the DEM's grid, or of `size` times its
    // cells each way in black and white squares of one cell.
    std::unique_ptr<HillshadeViewer> open_viewer(int checker = 0) {
        const fs::path shade = get_output_dir() / "hillshades" / classic_hillshade_file_name(dem_);
        testing::GeoTiff tif;
        tif.width = checker ? W * checker : W;
        tif.height = checker ? H * checker : H;
        tif.type = GDT_Byte;
        tif.cells = testing::cells_of(tif.width, tif.height, [checker](int x, int y) {
            return checker ? ((x + y) % 2 ? 255.0 : 1.0) : 60 + (x * 3 + y * 2) % 150;
        });
        const double cell = checker ? CELL / checker : CELL;
        tif.transform = {X0, cell, 0.0, Y0, 0.0, -cell};
        tif.epsg = 3857;
        testing::write_geotiff(shade, tif);
        auto v = std::make_unique<HillshadeViewer>(nullptr, dem_, shade, ordered_json::object());
        if (!QTest::qWaitForWindowExposed(v->window())) qWarning("viewer window not exposed");
        return v;
    }

    static QString readout(const HillshadeViewer& v) {
        return testing::named<QLabel>(v.window(), "readout_label")->text();
    }
    // The canvas point over the centre of DEM cell (c, r).
    static QPoint over_cell(const HillshadeViewer& v, int c, int r) {
        const ViewPoint at = v.viewport().image_to_canvas(c + 0.5, r + 0.5);
        return QPoint(static_cast<int>(std::lround(at.x)), static_cast<int>(std::lround(at.y)));
    }

private slots:
    void init() {
        platform_ = std::make_unique<testing::IsolatedPlatform>();
        dem_ = platform_->tmp() / "dem" / "site_0.25sqmi.tif";
        testing::GeoTiff dem;
        dem.width = W;
        dem.height = H;
        dem.cells = testing::cells_of(W, H, [](int c, int r) { return c == 10 && r == 20 ? -9999.0 : ground(c, r); });
        dem.transform = {X0, CELL, 0.0, Y0, 0.0, -CELL};
        dem.nodata = -9999.0;
        dem.epsg = 3857;
        testing::write_geotiff(dem_, dem);
        // The filled-cells mask: cell (30, 40) had no ground point.
        testing::GeoTiff mask;
        mask.width = W;
        mask.height = H;
        mask.type = GDT_Byte;
        mask.cells = testing::cells_of(W, H, [](int c, int r) { return c == 30 && r == 40 ? 1.0 : 0.0; });
        mask.transform = dem.transform;
        mask.epsg = 3857;
        testing::write_geotiff(filled_cells_file(dem_), mask);
        boxes_ = std::make_unique<testing::MessageRecorder>();
    }

    void cleanup() {
        boxes_.reset();
        testing::drain_events();
        platform_.reset();
    }

    void the_readout_follows_the_pointer_without_a_redraw() {
        auto v = open_viewer();
        testing::drain_events();
        const std::size_t redraws = v->redraw_count();
        struct Case {
            int c, r;
            QString height;
        };
        const Case cases[] = {
            {40, 30, "Height: 212.5 m    Slope: "},
            {30, 40, "Height: 205.0 m (interpolated)"},
            {10, 20, "Height: no data"},
        };
        for (const Case& k : cases) {
            testing::move_pointer(*v, over_cell(*v, k.c, k.r), Qt::NoButton);
            const auto [lat, lon] = lat_lon_of(X0 + (k.c + 0.5) * CELL, Y0 - (k.r + 0.5) * CELL);
            const QString position = QString::number(lat, 'f', 6) + ", " + QString::number(lon, 'f', 6);
            QVERIFY2(readout(*v).startsWith(position + "    " + k.height), qPrintable(readout(*v) + " / " + position));
            // Ctrl+C copies the position as the coordinate entry reads it.
            QTest::keyClick(v->window(), Qt::Key_C, Qt::ControlModifier);
            QCOMPARE(QApplication::clipboard()->text(), position);
        }
        QCOMPARE(v->redraw_count(), redraws);

        // Degrees, minutes and seconds on request; the copy stays decimal.
        QCheckBox* dms = testing::named<QCheckBox>(v->window(), "dms_check");
        dms->click();
        QVERIFY2(readout(*v).contains("\u00b0") && readout(*v).contains("\"N, ") && readout(*v).contains("\"W"),
                 qPrintable(readout(*v)));
        // Off the canvas the line asks to point at the picture.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(testing::canvas_of(*v), &leave);
        QVERIFY(!readout(*v).contains("Height"));
    }

    void the_scale_bar_and_north_arrow_are_drawn_over_the_picture() {
        auto v = open_viewer();
        testing::drain_events();
        const QImage shot = testing::canvas_of(*v)->grab().toImage();
        // The light backings of the bar and the arrow, in their corners over
        // the dark background round the fitted picture.
        const auto light = [&shot](const QRect& r) {
            int n = 0;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x) n += qGray(shot.pixel(x, y)) > 200;
            return n;
        };
        const int w = shot.width(), h = shot.height();
        QVERIFY(light(QRect(14, h - 50, 60, 30)) > 1000);
        QVERIFY(light(QRect(w - 44, 16, 28, 28)) > 300);
    }

    void pins_are_marked_named_kept_with_the_run_and_exported() {
        auto v = open_viewer();
        testing::drain_events();
        QWidget* c = testing::canvas_of(*v);
        auto* list = testing::named<QListWidget>(v->window(), "pin_list");
        // Shift+click marks a spot; a plain click does not.
        QTest::mouseClick(c, Qt::LeftButton, Qt::ShiftModifier, over_cell(*v, 40, 30));
        QTest::mouseClick(c, Qt::LeftButton, {}, over_cell(*v, 41, 30));
        QCOMPARE(list->count(), 1);
        QCOMPARE(list->item(0)->text(), QString("1. Pin 1  (212.5 m)"));
        // While Mark is on a click marks one, a drag still pans.
        testing::named<QPushButton>(v->window(), "mark_button")->click();
        QTest::mouseClick(c, Qt::LeftButton, {}, over_cell(*v, 10, 20));  // the empty cell: no height
        testing::drag(*v, {over_cell(*v, 20, 20), over_cell(*v, 25, 25), over_cell(*v, 30, 30)});
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->item(1)->text(), QString("2. Pin 2"));
        QCOMPARE(list->currentRow(), 1);

        // The chosen pin renamed and annotated; Copy puts its position on the clipboard.
        list->setCurrentRow(0);
        auto* name = testing::named<QLineEdit>(v->window(), "pin_name");
        auto* note = testing::named<QLineEdit>(v->window(), "pin_note");
        QCOMPARE(name->text(), QString("Pin 1"));
        name->setFocus();
        // Letters outside ASCII cannot be typed by QTest: the text as pasted.
        name->selectAll();
        name->insert(QString::fromUtf8("Bank & <ditch> \"Gr\xc3\xbc\xc3\x9f\""));
        QTest::keyClick(name, Qt::Key_Return);
        note->setFocus();
        testing::type_into(note, "north end");
        QTest::keyClick(note, Qt::Key_Return);
        QCOMPARE(list->item(0)->text(), QString::fromUtf8("1. Bank & <ditch> \"Gr\xc3\xbc\xc3\x9f\"  (212.5 m)"));
        testing::named<QPushButton>(v->window(), "copy_pin_button")->click();
        const auto [lat, lon] = lat_lon_of(X0 + 40.5 * CELL, Y0 - 30.5 * CELL);
        QCOMPARE(QApplication::clipboard()->text(), QString::number(lat, 'f', 6) + ", " + QString::number(lon, 'f', 6));

        // Export GPX: the file asked for holds both spots.
        const fs::path gpx = platform_->tmp() / "spots.gpx";
        prompt_hook.save_as = [&](const SaveAsRequest& r) {
            return r.default_extension == ".gpx" ? std::optional<fs::path>(gpx) : std::nullopt;
        };
        testing::named<QPushButton>(v->window(), "export_gpx_button")->click();
        prompt_hook.save_as = {};
        QVERIFY(boxes_->last() && boxes_->last()->title == "Success");
        const std::string text = testing::read_file(gpx);
        QVERIFY(text.find("<name>Bank &amp; &lt;ditch&gt; \"Gr\xc3\xbc\xc3\x9f\"</name>") != std::string::npos);
        QVERIFY(text.find("<desc>north end</desc>") != std::string::npos);
        QVERIFY(text.find("<ele>212.50</ele>") != std::string::npos);

        // Delete the second; the window opened again on the run shows the first.
        list->setCurrentRow(1);
        testing::named<QPushButton>(v->window(), "delete_pin_button")->click();
        QCOMPARE(list->count(), 1);
        v.reset();
        testing::drain_events();
        auto again = open_viewer();
        auto* kept = testing::named<QListWidget>(again->window(), "pin_list");
        QCOMPARE(kept->count(), 1);
        QCOMPARE(kept->item(0)->text(), QString::fromUtf8("1. Bank & <ditch> \"Gr\xc3\xbc\xc3\x9f\"  (212.5 m)"));
        // A new pin follows the highest number given.
        QTest::mouseClick(testing::canvas_of(*again), Qt::LeftButton, Qt::ShiftModifier, over_cell(*again, 5, 5));
        QCOMPARE(kept->item(1)->text().left(9), QString("3. Pin 3 "));
    }

    void a_gpx_export_to_a_folder_that_cannot_be_written_says_so() {
        auto v = open_viewer();
        QTest::mouseClick(testing::canvas_of(*v), Qt::LeftButton, Qt::ShiftModifier, over_cell(*v, 40, 30));
        const fs::path missing = platform_->tmp() / "no such folder" / "spots.gpx";
        prompt_hook.save_as = [&](const SaveAsRequest&) { return std::optional<fs::path>(missing); };
        testing::named<QPushButton>(v->window(), "export_gpx_button")->click();
        prompt_hook.save_as = {};
        QVERIFY(boxes_->last());
        QCOMPARE(boxes_->last()->title, QString("Export Failed"));
        QVERIFY2(boxes_->last()->text.startsWith("Failed to export GPX:\n\n" +
                                                 QString::fromStdString(write_failure_sentence(missing, "", {})).left(20)),
                 qPrintable(boxes_->last()->text));
        QVERIFY(!fs::exists(missing.parent_path()));
    }

    void a_line_drawn_by_two_clicks_shows_its_cross_section() {
        auto v = open_viewer();
        testing::drain_events();
        QWidget* c = testing::canvas_of(*v);
        testing::named<QPushButton>(v->window(), "profile_button")->click();
        // Along row 30 from cell 10 to beyond the picture's right edge.
        const QPoint from = over_cell(*v, 10, 30);
        const QPoint beyond = over_cell(*v, W + 8, 30);
        QTest::mouseClick(c, Qt::LeftButton, {}, from);
        QTest::mouseClick(c, Qt::LeftButton, {}, beyond);
        QWidget* profile = v->window()->findChild<QWidget*>("profile_window");
        QVERIFY(profile);
        QTRY_VERIFY(profile->isVisible());
        QWidget* chart = testing::named<QWidget>(profile, "profile_chart");

        // The chart's point under the pointer is marked on the map, in red.
        QMouseEvent hover(QEvent::MouseMove, QPointF(chart->width() / 3.0, chart->height() / 2.0),
                          chart->mapToGlobal(QPointF(chart->width() / 3.0, chart->height() / 2.0)), Qt::NoButton,
                          Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(chart, &hover);
        const QImage map = c->grab().toImage();
        int red = 0;
        for (int y = from.y() - 8; y <= from.y() + 8; ++y)
            for (int x = from.x(); x < beyond.x(); ++x) {
                const QColor k = map.pixelColor(x, y);
                red += k.red() > 150 && k.green() < 80 && k.blue() < 80;
            }
        QVERIFY2(red > 20, qPrintable(QString::number(red)));
        // And the pointer near the line on the map marks the chart.
        const QImage before = chart->grab().toImage();
        testing::move_pointer(*v, over_cell(*v, 30, 30) + QPoint(0, 3), Qt::NoButton);
        QVERIFY(chart->grab().toImage() != before);

        // CSV: every sample, heights equal to the DEM's cells, none beyond it.
        const fs::path csv = platform_->tmp() / "section.csv";
        prompt_hook.save_as = [&](const SaveAsRequest&) { return std::optional<fs::path>(csv); };
        testing::named<QPushButton>(profile, "profile_csv_button")->click();
        QVERIFY(boxes_->last() && boxes_->last()->title == "Success");
        const std::vector<std::string> rows = testing::read_lines(csv);
        QCOMPARE(rows.size(), std::size_t(2001));
        QCOMPARE(rows[0], std::string("distance_m,lat,lon,height_m"));
        QVERIFY(rows[1].size() > 4 && rows[1].substr(rows[1].rfind(',') + 1) == "197.500");  // cell (10, 30)
        QVERIFY(rows.back().back() == ',');  // beyond the DEM: no height
        // PNG of the chart.
        const fs::path png = platform_->tmp() / "section.png";
        prompt_hook.save_as = [&](const SaveAsRequest&) { return std::optional<fs::path>(png); };
        testing::named<QPushButton>(profile, "profile_png_button")->click();
        prompt_hook.save_as = {};
        QCOMPARE(QImage(QString::fromStdString(png.string())).width(), 1200);
        if (qEnvironmentVariableIsSet("OMBRIVO_SHOT")) {
            c->grab().save(qEnvironmentVariable("OMBRIVO_SHOT") + ".map.png");
            chart->grab().save(qEnvironmentVariable("OMBRIVO_SHOT") + ".chart.png");
        }

        // Two clicks on the same spot: a line of no length, one sample.
        QTest::mouseClick(c, Qt::LeftButton, {}, from);
        QTest::mouseClick(c, Qt::LeftButton, {}, from);
        prompt_hook.save_as = [&](const SaveAsRequest&) { return std::optional<fs::path>(csv); };
        testing::named<QPushButton>(profile, "profile_csv_button")->click();
        prompt_hook.save_as = {};
        QCOMPARE(testing::read_lines(csv).size(), std::size_t(2));
    }

private:
    // Save Picture through its dialog: the screen's size, or a print width.
    QImage save_picture(const HillshadeViewer& v, std::optional<int> print_width, const char* name) {
        testing::when_modal_shows([print_width](QWidget* dialog) {
            if (print_width) {
                dialog->findChild<QRadioButton*>("print_size_radio")->setChecked(true);
                dialog->findChild<QSpinBox*>("print_width")->setValue(*print_width);
            }
            static_cast<QDialog*>(dialog)->accept();
        });
        const fs::path png = platform_->tmp() / name;
        prompt_hook.save_as = [&](const SaveAsRequest& r) {
            return r.default_extension == ".png" ? std::optional<fs::path>(png) : std::nullopt;
        };
        testing::named<QPushButton>(v.window(), "save_picture_button")->click();
        prompt_hook.save_as = {};
        if (!boxes_->last() || boxes_->last()->title != "Success") return {};
        return QImage(QString::fromStdString(png.string()));
    }

private slots:
    void a_saved_picture_is_the_view_at_screen_or_print_size() {
        auto v = open_viewer();
        testing::drain_events();
        QWidget* c = testing::canvas_of(*v);
        QTest::mouseClick(c, Qt::LeftButton, Qt::ShiftModifier, over_cell(*v, 40, 30));
        const QImage screen = save_picture(*v, std::nullopt, "screen.png");
        QCOMPARE(screen.size(), c->size());
        // The picture as the canvas shows it, pin included, outside the corners
        // of the marks and the caption.
        const QImage shown = c->grab().toImage();
        for (const QPoint q : {over_cell(*v, 40, 30), over_cell(*v, 20, 10), over_cell(*v, 60, 20)})
            QCOMPARE(screen.pixelColor(q), shown.pixelColor(q));
        if (qEnvironmentVariableIsSet("OMBRIVO_SHOT")) screen.save(qEnvironmentVariable("OMBRIVO_SHOT") + ".picture.png");

        // A print 3000 pixels wide, in the canvas's proportion.
        const QImage print = save_picture(*v, 3000, "print.png");
        QCOMPARE(print.width(), 3000);
        QCOMPARE(print.height(), static_cast<int>(std::lround(c->height() * 3000.0 / c->width())));
    }

    void a_print_shows_detail_the_screen_cannot() {
        // Squares of one picture cell, fitted to the canvas at under half
        // their size: the screen shows them as grey; a print 3000 pixels wide
        // resampled from the hillshade shows them black and white again,
        // which a screenshot made larger never could.
        auto v = open_viewer(25);
        testing::drain_events();
        QVERIFY(v->viewport().scale() < 0.5);
        const auto extremes = [](const QImage& picture) {
            int dark = 0, light = 0;
            const QRect middle(picture.width() * 2 / 5, picture.height() * 2 / 5, picture.width() / 5, picture.height() / 5);
            for (int y = middle.top(); y <= middle.bottom(); ++y)
                for (int x = middle.left(); x <= middle.right(); ++x) {
                    const int g = qGray(picture.pixel(x, y));
                    dark += g < 40;
                    light += g > 215;
                }
            return std::pair<int, int>{dark, light};
        };
        const QImage screen = save_picture(*v, std::nullopt, "screen.png");
        const QImage print = save_picture(*v, 3000, "print.png");
        QVERIFY(!screen.isNull() && !print.isNull());
        const auto [screen_dark, screen_light] = extremes(screen);
        const auto [print_dark, print_light] = extremes(print);
        QCOMPARE(screen_dark + screen_light, 0);
        QVERIFY2(print_dark > 1000 && print_light > 1000, qPrintable(QString("%1 %2").arg(print_dark).arg(print_light)));
    }
};

QTEST_MAIN(TestViewerField)
#include "test_viewer_field.moc"
