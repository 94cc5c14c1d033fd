// What the viewer shows as its window changes, driven as a user does on the
// offscreen platform: the side panel holds its width whatever the style, a
// maximised or restored window fits the picture again, a sun altitude out of
// range is told at its field, and cells without data are drawn apart from
// the darkest value.
#include <QtTest/QtTest>

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <gdal.h>

#include "geotiff.h"
#include "gui/filled_cells_overlay.h"
#include "gui_testing.h"
#include "hillshade_viewer.h"
#include "lidar_core/hillshade_engine.h"
#include "test_support.h"
#include "utils/config.h"

using namespace ombrivo;
namespace fs = std::filesystem;

namespace {

const QColor BACKGROUND("#222222");

template <typename T>
T* with_text(QWidget* window, const QString& text) {
    for (T* w : window->findChildren<T*>())
        if (w->text() == text) return w;
    qWarning("no widget with the text %s", qPrintable(text));
    return nullptr;
}

void click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(5, b->height() / 2)); }

// The part of the canvas the picture covers: the bounding box of every
// pixel that is not the canvas background.
QRect picture_box(QWidget* canvas) {
    const QImage shot = canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int left = shot.width(), top = shot.height(), right = -1, bottom = -1;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            if (QColor(shot.pixel(x, y)) == BACKGROUND) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// Fitted: the picture is centred and fills 95 % of the canvas's width or
// height (the fit leaves a margin around it).
bool fits(QWidget* canvas) {
    const QRect box = picture_box(canvas);
    if (box.isEmpty()) return false;
    const int w = canvas->width(), h = canvas->height();
    const bool centred = std::abs(box.left() - (w - 1 - box.right())) <= 2 &&
                         std::abs(box.top() - (h - 1 - box.bottom())) <= 2;
    const bool filled = std::abs(box.width() - 0.95 * w) <= 2 || std::abs(box.height() - 0.95 * h) <= 2;
    return centred && filled;
}

}  // namespace

class TestViewerDisplay : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testing::IsolatedPlatform> platform_;
    fs::path dem_;
    std::unique_ptr<testing::MessageRecorder> boxes_;

    // A viewer over a 400 x 300 hillshade of `value(x, y)` (Byte, no data 0).
    std::unique_ptr<HillshadeViewer> open_viewer(const std::function<double(int, int)>& value) {
        const fs::path shade = get_output_dir() / "hillshades" / classic_hillshade_file_name(dem_);
        testing::write_test_raster(shade, 400, 300, GDT_Byte, value, 0.0);
        auto v = std::make_unique<HillshadeViewer>(nullptr, dem_, shade, ordered_json::object());
        if (!QTest::qWaitForWindowExposed(v->window())) qWarning("viewer window not exposed");
        return v;
    }

    // Black and white squares: every pixel of the picture differs from the
    // canvas background.
    static double checker(int x, int y) { return ((x / 20 + y / 20) % 2) ? 255.0 : 1.0; }

private slots:
    void init() {
        platform_ = std::make_unique<testing::IsolatedPlatform>();
        dem_ = platform_->tmp() / "dem" / "site_0.25sqmi.tif";
        testing::write_test_raster(dem_, 400, 300, GDT_Float32, [](int x, int y) { return x * 0.1 + y * 0.2; }, -9999.0);
        boxes_ = std::make_unique<testing::MessageRecorder>();
    }

    void cleanup() {
        boxes_.reset();
        testing::drain_events();
        platform_.reset();
    }

    void the_side_panel_keeps_its_width_whatever_the_style() {
        auto v = open_viewer(checker);
        QWidget* w = v->window();
        QWidget* panel = testing::named<QWidget>(w, "style_panel");
        QWidget* canvas = testing::named<QWidget>(w, "canvas");
        QVERIFY(panel && canvas);
        testing::drain_events();
        const int panel_width = panel->width(), canvas_width = canvas->width();
        QVERIFY(panel_width >= 200);
        for (const char* style : {"Archaeology Presets", "Custom", "Terrain", "Classic", "Archaeology Presets"}) {
            QRadioButton* radio = with_text<QRadioButton>(w, style);
            QVERIFY(radio);
            click(radio);
            testing::drain_events();
            QCOMPARE(panel->width(), panel_width);
            QCOMPARE(canvas->width(), canvas_width);
            // Every control of the style is inside the panel, none cut off.
            for (QWidget* c : panel->findChildren<QWidget*>()) {
                if (!c->isVisible()) continue;
                const QRect r(c->mapTo(panel, QPoint(0, 0)), c->size());
                QVERIFY2(r.right() < panel->width(), qPrintable(style + QString(": ") + c->metaObject()->className()));
            }
        }
    }

    void maximise_and_restore_fit_the_picture_again() {
        auto v = open_viewer(checker);
        QWidget* w = v->window();
        QWidget* canvas = testing::named<QWidget>(w, "canvas");
        QVERIFY(canvas);
        QTRY_VERIFY(fits(canvas));
        // Zoomed in, the picture no longer fits; a maximise fits it again.
        QPushButton* zoom_in = with_text<QPushButton>(w, "Zoom +");
        QVERIFY(zoom_in);
        for (int i = 0; i < 3; ++i) click(zoom_in);
        QTRY_VERIFY(!fits(canvas));
        const QSize before = canvas->size();
        w->showMaximized();
        QTRY_VERIFY(canvas->size() != before);
        QTRY_VERIFY(fits(canvas));
        click(zoom_in);
        QTRY_VERIFY(!fits(canvas));
        w->showNormal();
        QTRY_VERIFY(canvas->size() == before);
        QTRY_VERIFY(fits(canvas));
        // A plain resize keeps the zoom the user chose: the picture still
        // covers the whole (narrower) canvas.
        click(zoom_in);
        QTRY_COMPARE(picture_box(canvas).size(), canvas->size());
        w->resize(w->width() - 40, w->height());
        QTRY_VERIFY(canvas->size() != before);
        QTRY_COMPARE(picture_box(canvas).size(), canvas->size());
        QVERIFY(!fits(canvas));
    }

    // A fitted picture stays fitted as the window is made smaller or larger
    // by dragging its edges (a zoomed view is kept, see above).
    void a_fitted_picture_follows_the_window_as_it_is_resized() {
        auto v = open_viewer(checker);
        QWidget* w = v->window();
        QWidget* canvas = testing::named<QWidget>(w, "canvas");
        QTRY_VERIFY(fits(canvas));
        const QSize before = canvas->size();
        w->resize(w->width() - before.width() / 2, w->height() - before.height() / 3);
        QTRY_VERIFY(canvas->size() != before);
        QTRY_VERIFY(fits(canvas));
        const QRect box = picture_box(canvas);
        QVERIFY(QRect(QPoint(0, 0), canvas->size()).contains(box));
        // Larger again, in steps as a drag gives them, then larger than at first.
        const QSize small = canvas->size();
        for (int step = 1; step <= 4; ++step) w->resize(w->width() + before.width() / 6, w->height() + 40);
        QTRY_VERIFY(canvas->width() > small.width() + before.width() / 2);
        QTRY_VERIFY(fits(canvas));
    }

    void a_sun_altitude_out_of_range_is_told_at_its_field() {
        auto v = open_viewer(checker);
        QWidget* w = v->window();
        click(with_text<QRadioButton>(w, "Custom"));
        testing::drain_events();  // the new controls are shown
        auto* alt = testing::named<QLineEdit>(w, "alt_entry");
        auto* note = testing::named<QLabel>(w, "altitude_note");
        QVERIFY(alt && note);
        QVERIFY(!note->isVisible());
        const struct {
            const char* typed;
            bool told;
        } cases[] = {{"95", true}, {"45", false}, {"-1", true}, {"90", false}, {"abc", false}, {"0", false}};
        for (const auto& c : cases) {
            alt->selectAll();
            QTest::keyClicks(alt, c.typed);
            QCOMPARE(note->isVisible(), c.told);
            if (c.told) QCOMPARE(note->text(), QString("allowed: 0 to 90"));
        }
        // Apply refuses it too, and renders nothing.
        alt->selectAll();
        QTest::keyClicks(alt, "120");
        click(with_text<QPushButton>(w, "Apply Style"));
        QCOMPARE(int(boxes_->messages.size()), 1);
        QCOMPARE(boxes_->messages[0].title, QString("Invalid Input"));
        QCOMPARE(boxes_->messages[0].text, QString("Please check your input values:\n\nAltitude must be between 0 and 90"));
        QVERIFY(!testing::has_child_named("gdaldem"));
    }

    void cells_without_data_are_drawn_apart_from_the_darkest_value() {
        // Left third: no data (0); middle: the darkest value (1); right: white.
        auto v = open_viewer([](int x, int) { return x < 133 ? 0.0 : x < 266 ? 1.0 : 255.0; });
        QWidget* w = v->window();
        QWidget* canvas = testing::named<QWidget>(w, "canvas");
        QLabel* note = testing::named<QLabel>(w, "nodata_note");
        QVERIFY(canvas && note);
        QTRY_VERIFY(fits(canvas));
        QVERIFY(note->isVisible());
        QCOMPARE(note->text(), QString(NODATA_NOTE_TEXT));
        const QRect box = picture_box(canvas);
        const QImage shot = canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const int y = box.center().y();
        const auto at = [&](double fraction) {
            return QColor(shot.pixel(box.left() + int(fraction * box.width()), y));
        };
        QCOMPARE(at(1.0 / 6), NODATA_COLOUR);
        const QColor darkest = at(0.5);
        QVERIFY2(darkest.red() < 8 && darkest.green() < 8 && darkest.blue() < 8, qPrintable(darkest.name()));
        QCOMPARE(at(5.0 / 6), QColor(Qt::white));

        // A picture with data everywhere has no such cells and no note.
        const fs::path full = get_output_dir() / "hillshades" / "full.tif";
        testing::write_test_raster(full, 400, 300, GDT_Byte, checker, 0.0);
        auto v2 = std::make_unique<HillshadeViewer>(nullptr, dem_, full, ordered_json::object());
        QVERIFY(QTest::qWaitForWindowExposed(v2->window()));
        QVERIFY(!testing::named<QLabel>(v2->window(), "nodata_note")->isVisible());
    }
};

QTEST_MAIN(TestViewerDisplay)
#include "test_viewer_display.moc"
