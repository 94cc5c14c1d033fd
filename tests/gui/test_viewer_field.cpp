// The viewer's field tools driven as a user does on the offscreen platform:
// the ground readout under the pointer (position, height, filled and empty
// cells), Ctrl+C, and the scale bar and north arrow over the picture.
#include <QtTest/QtTest>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>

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

using namespace ombrivo;
namespace fs = std::filesystem;

namespace {

constexpr int W = 80, H = 60;
constexpr double X0 = -13692000.0, Y0 = 5465000.0, CELL = 2.0;
constexpr double R = 6378137.0;

double ground(int c, int r) { return 200.0 + 0.5 * c - 0.25 * r; }

// WGS 84 degrees of a Web Mercator point, by the sphere's own formulas.
std::pair<double, double> lat_lon_of(double x, double y) {
    return {(2.0 * std::atan(std::exp(y / R)) - M_PI / 2) * 180.0 / M_PI, x / R * 180.0 / M_PI};
}

}  // namespace

class TestViewerField : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testing::IsolatedPlatform> platform_;
    fs::path dem_;
    std::unique_ptr<testing::MessageRecorder> boxes_;

    std::unique_ptr<HillshadeViewer> open_viewer() {
        const fs::path shade = get_output_dir() / "hillshades" / classic_hillshade_file_name(dem_);
        testing::GeoTiff tif;
        tif.width = W;
        tif.height = H;
        tif.type = GDT_Byte;
        tif.cells = testing::cells_of(W, H, [](int x, int y) { return 60 + (x * 3 + y * 2) % 150; });
        tif.transform = {X0, CELL, 0.0, Y0, 0.0, -CELL};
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
};

QTEST_MAIN(TestViewerField)
#include "test_viewer_field.moc"
