// The hillshade viewer window, driven through its real widgets on the
// offscreen platform: view arithmetic and wheel gathering, the style panel,
// Apply Style (reuse versus render, with a recording gdaldem in front of
// Debian's real one), display errors, and closing.
#include <QtTest/QtTest>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QWheelEvent>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <gdal.h>

#include "hillshade_viewer.h"
#include "lidar_core/hillshade_engine.h"
#include "geotiff.h"
#include "gui_testing.h"
#include "test_support.h"
#include "utils/config.h"
#include "raster/resampler.h"

using namespace ombrivo;
namespace fs = std::filesystem;
using ombrivo::testing::read_lines;
using ombrivo::testing::clipped_texts;
using ombrivo::testing::drain_events;
using ombrivo::testing::ScaledAppFont;

namespace {

struct Box {
    MessageKind kind;
    QString title;
    QString text;
    QPointer<QWidget> owner;
};

// Writes a one-band GeoTIFF from a value function.
void write_tif(const fs::path& p, int w, int h, GDALDataType type, const std::function<double(int, int)>& value) {
    testing::write_test_raster(p, w, h, type, value);
}

std::uint8_t gradient(int x, int y) { return static_cast<std::uint8_t>((x * 7 + y * 3) % 256); }
float hills(int x, int y) { return static_cast<float>(20.0 * std::sin(x / 5.0) * std::cos(y / 7.0) + x * 0.3); }
std::uint8_t constant(int, int) { return 77; }

}  // namespace

class TestViewer : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testing::IsolatedPlatform> platform_;
    fs::path dem_;
    fs::path classic_;
    fs::path record_;  // one line per gdaldem run: its arguments
    fs::path gate_;    // while it exists, gdaldem waits
    fs::path fail_;    // while it exists, gdaldem fails
    std::vector<Box> boxes_;
    std::deque<bool> answers_;  // answers to questions, Yes when empty

    std::unique_ptr<HillshadeViewer> open_viewer(ordered_json record = ordered_json::object(),
                                                 HillshadeViewer::CloseCallback cb = {}) {
        auto v = std::make_unique<HillshadeViewer>(nullptr, dem_, classic_, std::move(record), std::move(cb));
        if (!QTest::qWaitForWindowExposed(v->window())) qWarning("viewer window not exposed");
        // The picture is loaded and the redraw after the first resize has passed.
        if (!QTest::qWaitFor([&] { return v->grey_image && !v->_resize_after_id->isActive(); }, 5000))
            qWarning("viewer did not settle");
        return v;
    }

    // A viewer on a picture larger than the canvas, which fits below the
    // largest zoom.
    std::unique_ptr<HillshadeViewer> open_big_viewer() {
        const fs::path big = platform_->tmp() / "big_classic.tif";
        write_tif(big, 1600, 1200, GDT_Byte, gradient);
        const fs::path classic = classic_;
        classic_ = big;
        auto v = open_viewer();
        classic_ = classic;
        return v;
    }

    int gdaldem_runs() const { return static_cast<int>(read_lines(record_).size()); }

    void choose(QRadioButton* r) { QTest::mouseClick(r, Qt::LeftButton, {}, QPoint(5, r->height() / 2)); }

    // The canvas as painted, compared with the same part of the whole
    // picture resampled at the current scale.
    void check_canvas_matches_whole_picture(HillshadeViewer& v, bool picture_in_view = true) {
        const GreyImage whole = resample_bilinear(*v.grey_image, v.scaled_width, v.scaled_height);
        const QImage shot = v.canvas->grab().toImage();
        int checked = 0;
        // A grid over the canvas, plus the picture's top-left and bottom-right pixels.
        std::vector<QPoint> points = {{v._origin_x(), v._origin_y()},
                                      {v._origin_x() + whole.width - 1, v._origin_y() + whole.height - 1}};
        for (int y = 0; y < shot.height(); y += 7)
            for (int x = 0; x < shot.width(); x += 5) points.emplace_back(x, y);
        for (QPoint q : points) {
            {
                const int x = q.x(), y = q.y();
                if (x < 0 || y < 0 || x >= shot.width() || y >= shot.height()) continue;
                const int px = x - v._origin_x(), py = y - v._origin_y();
                const QRgb c = shot.pixel(x, y);
                if (px < 0 || py < 0 || px >= whole.width || py >= whole.height) {
                    QCOMPARE(QColor(c), QColor("#222222"));
                } else {
                    QCOMPARE(qGray(c), int(whole.at(px, py)));
                    ++checked;
                }
            }
        }
        QCOMPARE(checked > 0, picture_in_view);
    }

private slots:
    void init() {
        platform_ = std::make_unique<testing::IsolatedPlatform>();
        const fs::path tmp = platform_->tmp();
        fs::create_directories(tmp / "dem");
        dem_ = tmp / "dem" / "40.0000_-105.0000_0.25sqmi.tif";
        write_tif(dem_, 60, 45, GDT_Float32, hills);
        classic_ = get_output_dir() / "hillshades" / classic_hillshade_file_name(dem_);
        write_tif(classic_, 64, 48, GDT_Byte, gradient);

        record_ = tmp / "gdaldem_runs.txt";
        gate_ = tmp / "gate";
        fail_ = tmp / "fail";
        const fs::path bin = tmp / "bin" / "gdaldem";
        testing::write_script(bin, "printf '%s\\n' \"$*\" >> '" + record_.string() + "'\n"
                                   "if [ -f '" + fail_.string() + "' ]; then echo 'ERROR 1: refused' >&2; exit 1; fi\n"
                                   "while [ -f '" + gate_.string() + "' ]; do sleep 0.02; done\n"
                                   "exec /usr/bin/gdaldem \"$@\"\n");
        qputenv("GDALDEM_BIN", QByteArray::fromStdString(bin.string()));

        boxes_.clear();
        answers_.clear();
        prompt_hook.message = [this](const ShownMessage& m) {
            boxes_.push_back({m.kind, m.title, m.text, m.owner});
            if (m.kind != MessageKind::yes_no || answers_.empty()) return true;
            const bool a = answers_.front();
            answers_.pop_front();
            return a;
        };
    }

    void cleanup() {
        prompt_hook = {};
        qunsetenv("GDALDEM_BIN");
        // A render a test left running was stopped with its viewer; its
        // gdaldem is gone before the test's folders go.
        std::error_code ec;
        fs::remove(gate_, ec);
        QTRY_VERIFY_WITH_TIMEOUT(!testing::has_child_named("gdaldem"), 20000);
        platform_.reset();
    }

    // ---- viewport ---------------------------------------------------------------

    void opens_fitted_with_the_initial_hillshade() {
        auto v = open_viewer();
        QCOMPARE(v->window()->windowTitle(), QString("Hillshade Viewer - 40.0000_-105.0000_0.25sqmi"));
        QCOMPARE(v->window()->size(), QSize(1200, 800));
        QCOMPARE(v->status_label->text(), QString("Drag to pan. Wheel to zoom."));
        QVERIFY(v->grey_image.has_value());
        QCOMPARE(v->grey_image->width, 64);
        const ViewFit f = fit_view(64, 48, v->canvas->width(), v->canvas->height(), 0.1, 10.0);
        QCOMPARE(v->scale, f.scale);
        QCOMPARE(v->offset_x, f.offset_x);
        QCOMPARE(v->offset_y, f.offset_y);
        check_canvas_matches_whole_picture(*v);
        QVERIFY(boxes_.empty());
    }

    void zoom_keeps_the_point_under_the_pointer_and_clamps() {
        auto v = open_viewer();
        struct Case {
            double cx, cy, factor;
        };
        const Case cases[] = {{100, 80, 1.2}, {500, 300, 2.0}, {7, 600, 0.5}, {300, 300, 1000.0}, {0, 0, 1e-6}};
        for (const auto& c : cases) {
            const QPointF before = v->canvas_to_image(c.cx, c.cy);
            const double expected = std::clamp(v->scale * c.factor, 0.1, 10.0);
            v->zoom_at(c.cx, c.cy, c.factor);
            QCOMPARE(v->scale, expected);
            const QPointF after = v->canvas_to_image(c.cx, c.cy);
            QVERIFY(std::fabs(after.x() - before.x()) < 1e-9 && std::fabs(after.y() - before.y()) < 1e-9);
            const QPointF back = v->image_to_canvas(after.x(), after.y());
            QVERIFY(std::fabs(back.x() - c.cx) < 1e-9 && std::fabs(back.y() - c.cy) < 1e-9);
        }
        // At the bounds the buttons change nothing and do not redraw.
        v->zoom_at(10, 10, 1000.0);
        QCOMPARE(v->scale, 10.0);
        std::size_t redraws = v->redraw_count;
        const double ox = v->offset_x;
        QTest::mouseClick(v->zoom_in_button, Qt::LeftButton);
        QCOMPARE(v->scale, 10.0);
        QCOMPARE(v->offset_x, ox);
        QCOMPARE(v->redraw_count, redraws);
        v->zoom_at(10, 10, 1e-6);
        QCOMPARE(v->scale, 0.1);
        redraws = v->redraw_count;
        QTest::mouseClick(v->zoom_out_button, Qt::LeftButton);
        QCOMPARE(v->scale, 0.1);
        QCOMPARE(v->redraw_count, redraws);
        // Zoom + zooms at the canvas centre.
        const QPointF centre(v->canvas->width() / 2.0, v->canvas->height() / 2.0);
        const QPointF at_centre = v->canvas_to_image(centre.x(), centre.y());
        QTest::mouseClick(v->zoom_in_button, Qt::LeftButton);
        QVERIFY(std::fabs(v->scale - 0.12) < 1e-12);
        QVERIFY(std::fabs(v->canvas_to_image(centre.x(), centre.y()).x() - at_centre.x()) < 1e-9);
        // Fit to Window brings the fitted view back.
        QTest::mouseClick(v->fit_button, Qt::LeftButton);
        const ViewFit f = fit_view(64, 48, v->canvas->width(), v->canvas->height(), 0.1, 10.0);
        QCOMPARE(v->scale, f.scale);
        QCOMPARE(v->offset_y, f.offset_y);
    }

    void wheel_steps_are_gathered_into_one_zoom() {
        auto v = open_viewer();
        const double s0 = v->scale;
        QPointF at(200, 150);

        // A step up and a step down within 50 ms cancel out: no zoom, no redraw.
        std::size_t redraws = v->redraw_count;
        v->_on_mousewheel(120, at);
        v->_on_mousewheel(-120, at);
        QVERIFY(v->_pending_zoom_id->isActive());
        QTRY_VERIFY(!v->_pending_zoom_id->isActive());
        QCOMPARE(v->scale, s0);
        QCOMPARE(v->redraw_count, redraws);
        QCOMPARE(v->_accumulated_zoom_factor, 1.0);

        // A delta of 0 is no step and starts no timer.
        v->_on_mousewheel(0, at);
        QVERIFY(!v->_pending_zoom_id->isActive());

        // Twelve quick steps up zoom by exactly 4.0, in one redraw, at the
        // latest pointer position (the gathering of systems whose wheel is
        // not a pair of buttons).
        v->zoom_at(0, 0, 0.3 / v->scale);  // start at 0.3 so that 4.0 stays below the bound
        const QPointF before = v->canvas_to_image(321, 123);
        redraws = v->redraw_count;
        for (int i = 0; i < 12; ++i) v->_on_mousewheel(120, i == 11 ? QPointF(321, 123) : QPointF(10 + i, 10));
        QCOMPARE(v->redraw_count, redraws);
        QTRY_COMPARE_WITH_TIMEOUT(v->redraw_count, redraws + 1, 1000);
        QVERIFY(std::fabs(v->scale - 1.2) < 1e-12);
        QVERIFY(std::fabs(v->canvas_to_image(321, 123).x() - before.x()) < 1e-9);
        QVERIFY(!v->_pending_zoom_id->isActive());  // nothing more to come
        testing::drain_events();
        QCOMPARE(v->redraw_count, redraws + 1);

        // Steps that would pass the scale bound clamp to it.
        for (int i = 0; i < 12; ++i) v->_on_mousewheel(1, at);
        QTRY_COMPARE_WITH_TIMEOUT(v->scale, 4.8, 1000);
        for (int i = 0; i < 12; ++i) v->_on_mousewheel(1, at);
        QTRY_COMPARE_WITH_TIMEOUT(v->scale, 10.0, 1000);

        // X11 wheel buttons zoom at once by 1.2, without gathering.
        v->zoom_at(0, 0, 1.0 / v->scale);
        v->_on_wheel_button(4, at);
        QVERIFY(std::fabs(v->scale - 1.2) < 1e-12);
        v->_on_wheel_button(5, at);
        QVERIFY(std::fabs(v->scale - 1.0) < 1e-12);
        QVERIFY(!v->_pending_zoom_id->isActive());
    }

    void no_text_of_the_panel_is_clipped_data() {
        QTest::addColumn<double>("font_scale");
        QTest::newRow("default font") << 1.0;
        QTest::newRow("font 25 % larger") << 1.25;
    }
    void no_text_of_the_panel_is_clipped() {
        QFETCH(double, font_scale);
        ScaledAppFont font(font_scale);
        auto v = open_viewer(ordered_json::parse(R"({"metadata": {"point_spacing": 0.71, "dem_resolution": 1.0}})"));
        for (QRadioButton* style : {v->classic_radio, v->archaeology_radio, v->custom_radio, v->terrain_radio}) {
            choose(style);
            testing::drain_events();
            const std::vector<QString> clipped = clipped_texts(v->window());
            QVERIFY2(clipped.empty(), qPrintable(style->text() + ": " + QStringList(clipped.begin(), clipped.end()).join("; ")));
            QVERIFY(v->preset_combo == nullptr || v->preset_combo->width() >= 200 - 20);
        }
        // The panel is at least 200 pixels, wide enough for its widest control.
        QWidget* panel = v->close_button->parentWidget();
        QVERIFY(panel->width() >= 200);
        QVERIFY2(panel->width() >= panel->minimumSizeHint().width(), qPrintable(QString("%1 < %2").arg(panel->width()).arg(panel->minimumSizeHint().width())));
    }

    void tab_moves_through_the_panel_in_its_order() {
        auto v = open_viewer();
        QVERIFY(QTest::qWaitForWindowActive(v->window()));
        choose(v->custom_radio);
        testing::drain_events();
        const std::vector<QWidget*> expected = {v->zoom_in_button, v->zoom_out_button, v->fit_button,
                                                v->custom_radio,   v->z_entry,         v->alt_entry,
                                                v->az_entry,       v->multi_check,     v->apply_button,
                                                v->export_tif_button, v->export_kmz_button, v->close_button};
        v->zoom_in_button->setFocus();
        std::vector<QWidget*> seen = {QApplication::focusWidget()};
        for (std::size_t i = 1; i < expected.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            seen.push_back(QApplication::focusWidget());
        }
        for (std::size_t i = 0; i < expected.size(); ++i) QCOMPARE(seen[i], expected[i]);
    }

    void on_linux_a_wheel_notch_zooms_at_once_like_the_zoom_buttons() {
        auto v = open_viewer();
        auto wheel = [&](const QPointF& pos, int delta) {
            QWheelEvent e(pos, v->canvas->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(v->canvas, &e);
        };
        const QPointF at(321, 123);
        struct Case {
            const char* name;
            std::vector<int> deltas;  // one wheel event each
            double factor;
        };
        const Case cases[] = {
            {"one notch up", {120}, 1.2},
            {"one notch down", {-120}, 1.0 / 1.2},
            {"a notch in eight fine steps", {15, 15, 15, 15, 15, 15, 15, 15}, 1.2},
            {"two notches up, one down", {120, 120, -120}, 1.2},
        };
        for (const Case& c : cases) {
            v->zoom_at(0, 0, 1.0 / v->scale);
            const double s0 = v->scale;
            const QPointF under_pointer = v->canvas_to_image(at.x(), at.y());
            for (int d : c.deltas) wheel(at, d);
            // At once: no timer, nothing left to gather.
            QVERIFY2(!v->_pending_zoom_id->isActive(), c.name);
            QVERIFY2(std::fabs(v->scale / s0 - c.factor) < 1e-9, c.name);
            const QPointF after = v->canvas_to_image(at.x(), at.y());
            QVERIFY2(std::fabs(after.x() - under_pointer.x()) < 1e-6 && std::fabs(after.y() - under_pointer.y()) < 1e-6,
                     c.name);
        }
        // The same factor as the Zoom + button.
        v->zoom_at(0, 0, 1.0 / v->scale);
        QTest::mouseClick(v->zoom_in_button, Qt::LeftButton);
        QVERIFY(std::fabs(v->scale - 1.2) < 1e-12);
    }

    void dragging_pans_without_resampling_the_view() {
        auto v = open_viewer();
        v->zoom_at(v->canvas->width() / 2.0, v->canvas->height() / 2.0, 40.0);  // picture larger than the canvas
        const double ox = v->offset_x, oy = v->offset_y;
        const std::size_t redraws = v->redraw_count;
        const std::size_t canvas_pixels = std::size_t(v->canvas->width()) * v->canvas->height();

        QPoint p(400, 300);
        QTest::mousePress(v->canvas, Qt::LeftButton, {}, p);
        QVERIFY(v->_panning);
        QCOMPARE(v->canvas->cursor().shape(), Qt::SizeAllCursor);
        const QPoint steps[] = {{-5, 0}, {0, -7}, {12, 9}, {-3, -3}};
        double tx = 0, ty = 0;
        for (QPoint d : steps) {
            p += d;
            tx += d.x();
            ty += d.y();
            QMouseEvent move(QEvent::MouseMove, p, v->canvas->mapToGlobal(p), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(v->canvas, &move);
            // Only the uncovered strips are rendered.
            QVERIFY(v->shown_image.last_rendered_pixels() < canvas_pixels / 20);
        }
        QTest::mouseRelease(v->canvas, Qt::LeftButton, {}, p);
        QVERIFY(!v->_panning);
        QVERIFY(!v->_left_drag_start);
        QCOMPARE(v->canvas->cursor().shape(), Qt::ArrowCursor);
        QCOMPARE(v->offset_x, ox + tx);
        QCOMPARE(v->offset_y, oy + ty);
        QCOMPARE(v->redraw_count, redraws);
        check_canvas_matches_whole_picture(*v);

        // No bounds: the picture may leave the canvas entirely.
        v->_on_left_press(QPointF(0, 0));
        v->_on_left_drag(QPointF(100000, 0));
        v->_on_left_release(QPointF(100000, 0));
        QVERIFY(v->shown_image.rect().empty());
        check_canvas_matches_whole_picture(*v, false);
    }

    void resizing_redraws_once_and_keeps_zoom_and_position() {
        auto v = open_viewer();
        v->zoom_at(50, 50, 3.0);
        const double s = v->scale, ox = v->offset_x, oy = v->offset_y;
        const std::size_t redraws = v->redraw_count;
        v->window()->resize(1100, 700);
        v->window()->resize(1000, 650);
        v->window()->resize(1150, 750);
        QTRY_VERIFY(v->_resize_after_id->isActive() || v->redraw_count != redraws);
        QCOMPARE(v->redraw_count, redraws);
        QTRY_COMPARE_WITH_TIMEOUT(v->redraw_count, redraws + 1, 1000);
        QVERIFY(!v->_resize_after_id->isActive());  // nothing more to come
        testing::drain_events();
        QCOMPARE(v->redraw_count, redraws + 1);
        QCOMPARE(v->scale, s);
        QCOMPARE(v->offset_x, ox);
        QCOMPARE(v->offset_y, oy);
        check_canvas_matches_whole_picture(*v);
    }

    // ---- loading and display errors --------------------------------------------

    void display_errors_keep_the_previous_picture() {
        auto v = open_viewer();
        v->zoom_at(30, 40, 2.5);
        v->_on_left_press(QPointF(10, 10));
        v->_on_left_drag(QPointF(25, 4));
        v->_on_left_release(QPointF(25, 4));
        const double s = v->scale, ox = v->offset_x, oy = v->offset_y;
        const auto pixels = v->grey_image->pixels;

        const fs::path tmp = platform_->tmp();
        const fs::path cut = tmp / "cut.tif";
        write_tif(tmp / "big.tif", 200, 200, GDT_Byte, gradient);
        fs::copy_file(tmp / "big.tif", cut);
        fs::resize_file(cut, fs::file_size(cut) - 20000);
        testing::write_file(tmp / "text.tif", "not a picture");
        for (const fs::path& bad : {tmp / "missing.tif", tmp / "text.tif", cut}) {
            boxes_.clear();
            v->_load_and_display_hillshade(bad);
            QCOMPARE(int(boxes_.size()), 1);
            QCOMPARE(boxes_[0].kind, MessageKind::error);
            QCOMPARE(boxes_[0].title, QString("Display Error"));
            QCOMPARE(boxes_[0].owner.data(), v->window());
            QVERIFY2(boxes_[0].text.startsWith("Could not display hillshade:\n\n"), qPrintable(boxes_[0].text));
            QVERIFY(boxes_[0].text.size() > int(strlen("Could not display hillshade:\n\n")));
            QCOMPARE(v->grey_image->pixels, pixels);
            QCOMPARE(v->scale, s);
            QCOMPARE(v->offset_x, ox);
            QCOMPARE(v->offset_y, oy);
        }
    }

    void flat_and_single_pixel_rasters_show() {
        auto v = open_viewer();
        const fs::path tmp = platform_->tmp();
        write_tif(tmp / "flat.tif", 30, 20, GDT_Byte, constant);
        v->_load_and_display_hillshade(tmp / "flat.tif");
        QVERIFY(boxes_.empty());
        QCOMPARE(v->grey_image->pixels, std::vector<std::uint8_t>(600, 0));  // black
        check_canvas_matches_whole_picture(*v);

        write_tif(tmp / "one.tif", 1, 1, GDT_Byte, constant);
        v->_load_and_display_hillshade(tmp / "one.tif");
        QVERIFY(boxes_.empty());
        QCOMPARE(v->scale, 10.0);  // fitting a 1 x 1 picture hits the upper bound
        v->zoom_at(0, 0, 0.001);
        QCOMPARE(v->scale, 0.1);
        QCOMPARE(v->scaled_width, 1);
        QCOMPARE(v->scaled_height, 1);
        check_canvas_matches_whole_picture(*v);
    }

    void unreadable_initial_hillshade_leaves_the_placeholder() {
        std::error_code ec;
        fs::remove(classic_, ec);
        auto v = open_viewer();
        QCOMPARE(int(boxes_.size()), 1);
        QCOMPARE(boxes_[0].title, QString("Display Error"));
        QVERIFY(!v->grey_image);
        QVERIFY(v->apply_button->isEnabled());
        // Zoom and fit do nothing; a drag moves the placeholder text.
        QTRY_COMPARE_WITH_TIMEOUT(v->placeholder_pos, QPointF(v->canvas->width() / 2.0, v->canvas->height() / 2.0), 1000);
        const QPointF text = v->placeholder_pos;
        QTest::mouseClick(v->zoom_in_button, Qt::LeftButton);
        v->zoom_at(1, 1, 2.0);
        QCOMPARE(v->scale, 1.0);
        v->_on_left_press(QPointF(5, 5));
        v->_on_left_drag(QPointF(15, 25));
        QCOMPARE(v->placeholder_pos, text + QPointF(10, 20));
    }

    // ---- style panel ------------------------------------------------------------

    void panel_shows_metadata_lines_only_when_positive() {
        struct Case {
            ordered_json record;
            QStringList present, absent;
        };
        const Case cases[] = {
            {ordered_json::parse(R"({"metadata": {"point_spacing": 0.7071, "dem_resolution": 0.5}})"),
             {"Point spacing: 0.707m", "DEM resolution: 0.50m"},
             {}},
            {ordered_json::parse(R"({"metadata": {"dem_resolution": 1.0}})"),
             {"DEM resolution: 1.00m"},
             {"Point spacing"}},
            {ordered_json::parse(R"({"dem": "x"})"), {}, {"Point spacing", "DEM resolution"}},
            {ordered_json::parse(R"({"metadata": {"point_spacing": 0, "dem_resolution": -1}})"),
             {},
             {"Point spacing", "DEM resolution"}},
            // Points that cover clearly less than the square asked for are told.
            {ordered_json::parse(R"({"metadata": {"size_sqmi": 0.25, "ground_coverage": 0.104}})"),
             {"Ground points cover about 10% of the requested 0.25 sq mi."},
             {}},
            {ordered_json::parse(R"({"metadata": {"size_sqmi": 0.25, "ground_coverage": 0.95}})"),
             {},
             {"Ground points cover"}},
        };
        for (const auto& c : cases) {
            auto v = open_viewer(c.record);
            QStringList texts;
            for (QLabel* l : v->window()->findChildren<QLabel*>()) texts << l->text();
            for (const QString& t : c.present) QVERIFY2(texts.contains(t), qPrintable(t));
            for (const QString& t : c.absent)
                for (const QString& have : texts) QVERIFY2(!have.startsWith(t), qPrintable(have));
        }
    }

    // The keyboard: the picture takes the focus; + and - zoom, 0 fits, the
    // arrows pan; the help text lists the keys.
    void keys_zoom_fit_and_pan_the_picture() {
        auto v = open_big_viewer();
        const double fitted = v->scale;
        QTest::mouseClick(v->canvas, Qt::LeftButton, {}, QPoint(10, 10));
        QVERIFY(v->canvas->hasFocus());
        QTest::keyClick(v->canvas, Qt::Key_Plus);
        QTRY_VERIFY(v->scale > fitted * 1.1);
        const double x = v->offset_x;
        QTest::keyClick(v->canvas, Qt::Key_Left);
        QCOMPARE(v->offset_x, x + v->canvas->width() / 10);
        QTest::keyClick(v->canvas, Qt::Key_0);
        QTRY_COMPARE(v->scale, fitted);
        QTest::keyClick(v->canvas, Qt::Key_Minus, Qt::ControlModifier);
        QTRY_VERIFY(v->scale < fitted);
        bool listed = false;
        for (QLabel* l : v->window()->findChildren<QLabel*>())
            listed = listed || (l->text().contains("Arrow keys: pan") && l->text().contains("0 or Ctrl+0: fit"));
        QVERIFY(listed);
    }

    // A terrain view says what its black and white mean; a hillshade needs no legend.
    void a_terrain_view_shows_its_legend() {
        const fs::path svf = get_output_dir() / "hillshades" / "40.0000_-105.0000_0.25sqmi_svf.tif";
        write_tif(svf, 64, 48, GDT_Float32, gradient);
        const fs::path classic = classic_;
        classic_ = svf;
        auto v = open_viewer();
        classic_ = classic;
        auto* legend = v->window()->findChild<QWidget*>("terrain_legend");
        QVERIFY(legend && legend->isVisible());
        QCOMPARE(legend->findChild<QLabel*>("terrain_legend_black")->text(),
                 QString("black = 0.65 or less (enclosed)"));
        QCOMPARE(legend->findChild<QLabel*>("terrain_legend_white")->text(), QString("white = 1.0 (open sky)"));
        auto plain = open_viewer();
        QVERIFY(!plain->window()->findChild<QWidget*>("terrain_legend")->isVisible());
    }

    void style_controls_are_rebuilt_per_style() {
        auto v = open_viewer();
        QVERIFY(v->classic_radio->isChecked());
        QVERIFY(v->apply_button->isEnabled());
        QCOMPARE(v->apply_button->text(), QString("Apply Style"));
        QVERIFY(!v->preset_combo && !v->z_entry);

        choose(v->archaeology_radio);
        QVERIFY(v->archaeology_radio->isChecked());
        QVERIFY(v->preset_combo);
        QCOMPARE(v->preset_combo->count(), int(ARCH_PRESETS.size()));
        for (int i = 0; i < v->preset_combo->count(); ++i)
            QCOMPARE(v->preset_combo->itemText(i).toStdString(), std::string(ARCH_PRESETS[i].name));
        QCOMPARE(v->preset_combo->currentText().toStdString(), std::string(ARCH_PRESETS[0].name));
        QCOMPARE(v->preset_info->text(), QString::fromUtf8("Z=1.0, Alt=25.0°\nMultidirectional"));
        v->preset_combo->setCurrentIndex(4);
        emit v->preset_combo->activated(4);
        QCOMPARE(v->preset_combo->currentText().toStdString(), std::string("Directional Check \u2013 NW Low Sun"));
        QCOMPARE(v->preset_info->text(), QString::fromUtf8("Z=1.0, Alt=30.0°\nAz=315.0°"));
        v->preset_combo->setCurrentIndex(3);
        emit v->preset_combo->activated(3);
        QCOMPARE(v->preset_info->text(), QString::fromUtf8("Z=1.5, Alt=30.0°\nMultidirectional"));

        choose(v->custom_radio);
        QVERIFY(!v->preset_combo);
        QCOMPARE(v->z_entry->text(), QString("1.0"));
        QCOMPARE(v->alt_entry->text(), QString("45"));
        QCOMPARE(v->az_entry->text(), QString("315"));
        QVERIFY(!v->multi_check->isChecked());
        QTest::mouseClick(v->multi_check, Qt::LeftButton, {}, QPoint(5, v->multi_check->height() / 2));
        QVERIFY(v->multi_check->isChecked());
        QVERIFY(!v->az_entry->isEnabled());
        QTest::mouseClick(v->multi_check, Qt::LeftButton, {}, QPoint(5, v->multi_check->height() / 2));
        QVERIFY(v->az_entry->isEnabled());

        // Entries come back to their defaults when Custom is chosen again,
        // also by clicking the radio that is already chosen.
        for (QRadioButton* again : {v->classic_radio, v->custom_radio}) {
            v->z_entry->setText("2.5");
            v->az_entry->setText("90");
            QTest::mouseClick(v->multi_check, Qt::LeftButton, {}, QPoint(5, v->multi_check->height() / 2));
            if (again != v->custom_radio) choose(again);
            choose(v->custom_radio);
            QCOMPARE(v->z_entry->text().toStdString(), std::string("1.0"));
            QCOMPARE(v->az_entry->text().toStdString(), std::string("315"));
            QVERIFY(!v->multi_check->isChecked());
            QVERIFY(v->az_entry->isEnabled());
        }
        // The preset goes back to the first one as well.
        choose(v->archaeology_radio);
        QCOMPARE(v->preset_combo->currentIndex(), 0);
        QCOMPARE(v->preset_combo->currentText().toStdString(), std::string(ARCH_PRESETS[0].name));
    }

    void predicted_paths_follow_the_file_names() {
        auto v = open_viewer();
        const fs::path dir = get_output_dir() / "hillshades";
        QCOMPARE(v->_get_hillshade_path(), dir / "40.0000_-105.0000_0.25sqmi_classic.tif");
        choose(v->archaeology_radio);
        QCOMPARE(v->_get_hillshade_path(), dir / "40.0000_-105.0000_0.25sqmi_arch_Archaeology__Soft_Multi.tif");
        v->preset_combo->setCurrentIndex(4);
        emit v->preset_combo->activated(4);
        QCOMPARE(v->_get_hillshade_path(),
                 dir / "40.0000_-105.0000_0.25sqmi_arch_Directional_Check__NW_Low_Sun.tif");
        choose(v->custom_radio);
        QCOMPARE(v->_get_hillshade_path(), dir / "40.0000_-105.0000_0.25sqmi_custom.tif");
    }

    // ---- Apply Style ------------------------------------------------------------

    void apply_reuses_classic_and_preset_files_and_renders_the_rest() {
        auto v = open_viewer();
        // Classic exists already: shown again, fitted anew, without gdaldem.
        v->zoom_at(10, 10, 3.0);
        QTest::mouseClick(v->apply_button, Qt::LeftButton);
        QCOMPARE(gdaldem_runs(), 0);
        QCOMPARE(v->status_label->text(), QString("Hillshade loaded! Drag to pan. Wheel to zoom."));
        QCOMPARE(v->scale, fit_view(64, 48, v->canvas->width(), v->canvas->height(), 0.1, 10.0).scale);
        QCOMPARE(v->current_hillshade, classic_);

        // A preset renders the first time ...
        choose(v->archaeology_radio);
        QTest::mouseClick(v->apply_button, Qt::LeftButton);
        QVERIFY(v->is_processing);
        QVERIFY(!v->apply_button->isEnabled());
        QCOMPARE(v->apply_button->text(), QString("Generating..."));
        QCOMPARE(v->status_label->text(), QString("Generating hillshade..."));
        QTRY_VERIFY_WITH_TIMEOUT(!v->is_processing, 20000);
        QVERIFY(boxes_.empty());
        QCOMPARE(gdaldem_runs(), 1);
        const fs::path preset = get_output_dir() / "hillshades" /
                                "40.0000_-105.0000_0.25sqmi_arch_Archaeology__Soft_Multi.tif";
        QCOMPARE(v->current_hillshade, preset);
        QVERIFY(fs::exists(preset));
        QCOMPARE(v->grey_image->width, 60);  // the DEM's size, not the classic file's
        QCOMPARE(v->apply_button->text(), QString("Apply Style"));
        QVERIFY(v->apply_button->isEnabled());
        QCOMPARE(v->status_label->text(), QString("Hillshade updated! Drag to pan. Wheel to zoom."));
        QVERIFY(read_lines(record_)[0].find("-multidirectional") != std::string::npos);

        // ... and is reused after another style was shown.
        choose(v->classic_radio);
        QTest::mouseClick(v->apply_button, Qt::LeftButton);
        QCOMPARE(v->current_hillshade, classic_);
        choose(v->archaeology_radio);
        QTest::mouseClick(v->apply_button, Qt::LeftButton);
        QVERIFY(!v->is_processing);
        QCOMPARE(gdaldem_runs(), 1);
        QCOMPARE(v->current_hillshade, preset);
        QCOMPARE(v->status_label->text(), QString("Hillshade loaded! Drag to pan. Wheel to zoom."));

        // Custom always renders, into the same file, with the values entered.
        choose(v->custom_radio);
        v->z_entry->setText(" 2.5 ");
        v->alt_entry->setText("+30");
        v->az_entry->setText("1e2");
        QTest::mouseClick(v->apply_button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!v->is_processing, 20000);
        v->z_entry->setText("-.5");
        QTest::mouseClick(v->multi_check, Qt::LeftButton, {}, QPoint(5, v->multi_check->height() / 2));
        QTest::mouseClick(v->apply_button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!v->is_processing, 20000);
        QVERIFY(boxes_.empty());
        const auto runs = read_lines(record_);
        QCOMPARE(int(runs.size()), 3);
        const std::string custom = (get_output_dir() / "hillshades" / "40.0000_-105.0000_0.25sqmi_custom.tif").string();
        QCOMPARE(runs[1], "hillshade -z 2.5 -alt 30.0 -az 100.0 -compute_edges " + dem_.string() + " " + custom);
        QCOMPARE(runs[2], "hillshade -z -0.5 -alt 30.0 -multidirectional -compute_edges " + dem_.string() + " " + custom);
        QCOMPARE(v->current_hillshade, fs::path(custom));

        // A missing classic file is rendered.
        fs::remove(classic_);
        choose(v->classic_radio);
        QTest::mouseClick(v->apply_button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!v->is_processing, 20000);
        QCOMPARE(gdaldem_runs(), 4);
        QVERIFY(fs::exists(classic_));
    }

    void custom_entries_that_are_not_numbers_start_nothing() {
        auto v = open_viewer();
        choose(v->custom_radio);
        struct Case {
            const char *z, *alt, *az;
            bool multi;
            const char* named;
        };
        const Case cases[] = {
            {"abc", "45", "315", false, "Z-factor: \"abc\""},
            {"", "45", "315", false, "Z-factor: \"\""},
            {"1.0", "nan", "315", false, "Altitude: \"nan\""},
            {"1.0", "45", "inf", false, "Azimuth: \"inf\""},
            {"1.0", "45", "", true, "Azimuth: \"\""},  // read even when multidirectional
            {"1,5", "45", "315", false, "Z-factor: \"1,5\""},
            {"1e999", "45", "315", false, "Z-factor: \"1e999\""},
            {"0x10", "45", "315", false, "Z-factor: \"0x10\""},
        };
        for (const auto& c : cases) {
            boxes_.clear();
            v->z_entry->setText(c.z);
            v->alt_entry->setText(c.alt);
            v->az_entry->setText(c.az);
            if (v->multi_check->isChecked() != c.multi) v->multi_check->setChecked(c.multi);
            QTest::mouseClick(v->apply_button, Qt::LeftButton);
            QCOMPARE(int(boxes_.size()), 1);
            QCOMPARE(boxes_[0].kind, MessageKind::error);
            QCOMPARE(boxes_[0].title, QString("Invalid Input"));
            QVERIFY2(boxes_[0].text.startsWith("Please check your input values:\n\n" + QString(c.named)),
                     qPrintable(boxes_[0].text));
            QVERIFY(!v->is_processing);
            QCOMPARE(v->apply_button->text(), QString("Apply Style"));
        }
        QCOMPARE(gdaldem_runs(), 0);
    }

    void one_regeneration_at_a_time_and_failures_are_reported() {
        auto v = open_viewer();
        testing::write_file(gate_, "");
        choose(v->custom_radio);
        QTest::mouseClick(v->apply_button, Qt::LeftButton);
        QVERIFY(v->is_processing);
        // Choosing a style meanwhile enables the button but keeps its text;
        // pressing it only warns.
        choose(v->classic_radio);
        QVERIFY(v->apply_button->isEnabled());
        QCOMPARE(v->apply_button->text(), QString("Generating..."));
        QTest::mouseClick(v->apply_button, Qt::LeftButton);
        QCOMPARE(int(boxes_.size()), 1);
        QCOMPARE(boxes_[0].kind, MessageKind::warning);
        QCOMPARE(boxes_[0].title, QString("Processing"));
        QCOMPARE(boxes_[0].owner.data(), v->window());
        QCOMPARE(boxes_[0].text, QString("Processing is already in progress."));
        QCOMPARE(v->status_label->text(), QString("Generating hillshade..."));
        fs::remove(gate_);
        QTRY_VERIFY_WITH_TIMEOUT(!v->is_processing, 20000);
        QCOMPARE(gdaldem_runs(), 1);

        // A failing render: error box, status, previous picture kept.
        boxes_.clear();
        const auto pixels = v->grey_image->pixels;
        const double s = v->scale;
        const fs::path shown = v->current_hillshade;
        testing::write_file(fail_, "");
        choose(v->custom_radio);
        QTest::mouseClick(v->apply_button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!v->is_processing, 20000);
        QCOMPARE(int(boxes_.size()), 1);
        QCOMPARE(boxes_[0].title, QString("Error"));
        QVERIFY2(boxes_[0].text.startsWith("Failed to generate hillshade:\n\nHillshade generation failed"),
                 qPrintable(boxes_[0].text));
        QCOMPARE(v->status_label->text(), QString("Error generating hillshade"));
        QCOMPARE(v->apply_button->text(), QString("Apply Style"));
        QVERIFY(v->apply_button->isEnabled());
        QCOMPARE(v->grey_image->pixels, pixels);
        QCOMPARE(v->scale, s);
        QCOMPARE(v->current_hillshade, shown);
    }

    // ---- closing ------------------------------------------------------------------

    void closing_asks_and_calls_back_after_the_window_is_gone() {
        int calls = 0;
        bool window_gone_at_call = false;
        std::unique_ptr<HillshadeViewer> v;
        v = open_viewer(ordered_json::object(), [&] {
            ++calls;
            window_gone_at_call = v->window() == nullptr;
        });

        // No: nothing happens, whether from the button or the window manager.
        answers_ = {false, false};
        QTest::mouseClick(v->close_button, Qt::LeftButton);
        v->window()->close();
        testing::drain_events();
        QCOMPARE(int(boxes_.size()), 2);
        for (const Box& b : boxes_) {
            QCOMPARE(b.kind, MessageKind::yes_no);
            QCOMPARE(b.owner.data(), v->window());
            QCOMPARE(b.title, QString("Return to Main Menu"));
            QCOMPARE(b.text, QString("Return to coordinate input?\n\nNote: Generated hillshades will be deleted "
                                     "unless exported to KMZ."));
        }
        QVERIFY(v->window() && v->window()->isVisible());
        QCOMPARE(calls, 0);

        // Yes from the window manager's close request.
        answers_ = {true};
        v->window()->close();
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 2000);
        QVERIFY(window_gone_at_call);
        testing::drain_events();
        QCOMPARE(calls, 1);
    }

    // A render still running when its viewer closes stops, and never puts
    // its file into the folder a later run of the same place has made.
    void a_render_left_behind_by_a_closed_viewer_stops_and_writes_nothing() {
        int calls = 0;
        auto v = open_viewer(ordered_json::object(), [&] { ++calls; });
        testing::write_file(gate_, "");
        choose(v->custom_radio);
        QTest::mouseClick(v->apply_button, Qt::LeftButton);
        QVERIFY(v->is_processing);
        QTRY_VERIFY_WITH_TIMEOUT(testing::has_child_named("gdaldem"), 20000);
        QTest::mouseClick(v->close_button, Qt::LeftButton);  // Yes
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 2000);
        QVERIFY(!v->window());
        // The next run's folders, made while the old render would still run.
        const fs::path hillshades = get_output_dir() / "hillshades";
        fs::remove_all(hillshades);
        fs::create_directories(hillshades);
        QTRY_VERIFY_WITH_TIMEOUT(!testing::has_child_named("gdaldem"), 20000);  // ended, though its gate is still shut
        QVERIFY(fs::exists(gate_));
        testing::drain_events();
        QVERIFY(fs::is_empty(hillshades));
        // Nothing reached the viewer.
        QVERIFY(v->is_processing);
        QCOMPARE(v->current_hillshade, classic_);
        QCOMPARE(int(boxes_.size()), 1);  // the close question only
    }
};

QTEST_MAIN(TestViewer)
#include "test_viewer.moc"
