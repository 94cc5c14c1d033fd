// Windows on a laptop screen (1366 x 768, this program's offscreen screen):
// a window that does not fit is shrunk to the screen's available area, the
// settings form scrolls, and no title bar or bottom button is off screen.
#include <QtTest/QtTest>

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <memory>

#include <gdal.h>

#include "geotiff.h"
#include "gui/placement.h"
#include "hillshade_viewer.h"
#include "lidar_core/hillshade_engine.h"
#include "main_window_testing.h"
#include "utils/config.h"

using namespace ombrivo;
using namespace ombrivo::testing;

namespace {

void write_tif(const fs::path& p, int w, int h, GDALDataType type) {
    GeoTiff tif;
    tif.width = w;
    tif.height = h;
    tif.type = type;
    tif.cells = cells_of(w, h, [](int x, int y) { return (x * 7 + y * 3) % 256; });
    tif.transform = {500000.0, 1.0, 0.0, 4400000.0, 0.0, -1.0};
    write_geotiff(p, tif);
}

// The window's frame (as the placement counts it) lies in the available area.
void check_on_screen(QWidget* window, const char* which) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect frame(window->pos(), window->size() + frame_extra(window));
    QVERIFY2(area.contains(frame), qPrintable(QString("%1: frame %2,%3 %4x%5 outside %6x%7")
                                                  .arg(which)
                                                  .arg(frame.x())
                                                  .arg(frame.y())
                                                  .arg(frame.width())
                                                  .arg(frame.height())
                                                  .arg(area.width())
                                                  .arg(area.height())));
}

}  // namespace

class TestSmallScreen : public QObject, public MainWindowFixture {
    Q_OBJECT

private slots:
    void init() { iso = std::make_unique<IsolatedPlatform>(); }
    void cleanup() { close_main_window(); }

    void the_screen_is_a_laptops() {
        QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry().size(), QSize(1366, 768));
    }

    void sizes_fit_and_positions_clamp() {
        const QRect area(0, 0, 1366, 768);
        const QSize frame(8, 36);
        struct Case {
            QSize wanted, fitted;
        };
        const Case sizes[] = {{{1200, 800}, {1200, 732}}, {{650, 760}, {650, 732}}, {{500, 680}, {500, 680}},
                              {{2000, 2000}, {1358, 732}}};
        for (const Case& c : sizes) QCOMPARE(fit_in_area(c.wanted, area, frame), c.fitted);
        struct Place {
            QPoint asked;
            QSize frame_size;
            QPoint placed;
        };
        const Place places[] = {
            {{83, -16}, {1208, 836}, {83, 0}},    // taller than the screen: title bar on it
            {{400, 300}, {658, 796}, {400, 0}},   // would end below the bottom edge
            {{900, 100}, {708, 536}, {658, 100}}, // would end past the right edge
            {{-50, 200}, {500, 300}, {0, 200}},   // left of the screen
            {{10, 10}, {500, 300}, {10, 10}},     // fits: unchanged
        };
        for (const Place& p : places) QCOMPARE(clamp_into_area(p.asked, p.frame_size, area), p.placed);
    }

    void the_viewer_shrinks_to_the_screen() {
        const fs::path dem = iso->tmp() / "40.0000_-105.0000_0.25sqmi.tif";
        write_tif(dem, 60, 45, GDT_Float32);
        const fs::path classic = get_output_dir() / "hillshades" / classic_hillshade_file_name(dem);
        write_tif(classic, 64, 48, GDT_Byte);
        HillshadeViewer v(nullptr, dem, classic, ordered_json::object());
        QVERIFY(QTest::qWaitForWindowExposed(v.window()));
        QCOMPARE(v.window()->width(), 1200);  // the width fits
        QVERIFY(v.window()->height() < 800);
        check_on_screen(v.window(), "viewer");
        // The bottom of the panel (Close, the donation strip) is inside the window.
        QWidget* close = testing::named(v.window(), "close_button");
        QVERIFY(close->mapTo(v.window(), QPoint(0, close->height())).y() <= v.window()->height());
    }

    void advanced_settings_scroll_with_their_buttons_in_view() {
        open_main_window(QRect(433, 40, 500, 680));
        open_advanced_settings();
        QDialog* dialog = advanced_dialog();
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(dialog->width(), 650);
        QVERIFY2(dialog->height() < 760, qPrintable(QString::number(dialog->height())));
        check_on_screen(dialog, "Advanced Settings");
        auto* form = dialog->findChild<QScrollArea*>("advanced_settings_form");
        QVERIFY(form);
        // Every row of the form can be reached: it fits, or it scrolls.
        QVERIFY(form->viewport()->height() + form->verticalScrollBar()->maximum() >=
                form->widget()->minimumSizeHint().height());
        for (QPushButton* b :
             {advanced_button("save_btn"), advanced_button("cancel_btn")}) {
            const QRect in_dialog(b->mapTo(dialog, QPoint(0, 0)), b->size());
            QVERIFY2(dialog->rect().contains(in_dialog), qPrintable(b->text()));
        }
        click(advanced_button("cancel_btn"));
    }
};

QTEST_MAIN(TestSmallScreen)
#include "test_small_screen.moc"
