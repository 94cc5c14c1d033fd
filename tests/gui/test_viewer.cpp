// The hillshade viewer window, driven as a user drives it on the offscreen
// platform: zoom buttons, wheel, keys and drags on the canvas, the style panel,
// Apply Style (reuse versus render, with a recording gdaldem in front of
// Debian's real one), display errors, and closing.
#include <QtTest/QtTest>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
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
#include "gui/filled_cells_overlay.h"
#include "processing.h"
#include "lidar_core/dem_generator.h"
#include "lidar_core/hillshade_engine.h"
#include "geotiff.h"
#include "gui_testing.h"
#include "raster/grey_raster.h"
#include "system/platform.h"
#include "viewer_testing.h"
#include "test_support.h"
#include "utils/config.h"
#include "raster/resampler.h"

using namespace ombrivo;
namespace fs = std::filesystem;
using ombrivo::testing::read_lines;
using ombrivo::testing::clipped_texts;
using ombrivo::testing::drain_events;
using ombrivo::testing::ScaledAppFont;
using ombrivo::testing::canvas_mismatch;
using ombrivo::testing::canvas_of;
using ombrivo::testing::drag;
using ombrivo::testing::move_pointer;
using ombrivo::testing::named;
using ombrivo::testing::type_into;
using ombrivo::testing::wheel;
using ombrivo::testing::zoom_near;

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
    std::vector<Box> boxes_;
    std::deque<bool> answers_;  // answers to questions, Yes when empty

    // Opens a viewer on `picture` (the classic hillshade unless given) and
    // waits until it has settled: the picture is loaded and drawn while the
    // viewer is made, and the redraw that follows the canvas's first size
    // change comes after.
    std::unique_ptr<HillshadeViewer> open_viewer(ordered_json record = ordered_json::object(),
                                                 HillshadeViewer::CloseCallback cb = {},
                                                 std::optional<fs::path> picture = {}) {
        auto v = std::make_unique<HillshadeViewer>(nullptr, dem_, picture ? *picture : classic_, std::move(record),
                                                   std::move(cb));
        const std::size_t built = v->redraw_count();
        if (!QTest::qWaitForWindowExposed(v->window())) qWarning("viewer window not exposed");
        if (!QTest::qWaitFor([&] { return v->redraw_count() > built; }, 5000)) qWarning("viewer did not settle");
        return v;
    }

    // A viewer on a picture larger than the canvas, which fits below the
    // largest zoom.
    std::unique_ptr<HillshadeViewer> open_big_viewer() {
        const fs::path big = platform_->tmp() / "big_classic.tif";
        write_tif(big, 1600, 1200, GDT_Byte, gradient);
        return open_viewer(ordered_json::object(), {}, big);
    }

    int gdaldem_runs() const { return static_cast<int>(read_lines(record_).size()); }
    // Each gdaldem run's arguments, a space between them.
    std::vector<std::string> gdaldem_calls() const {
        std::vector<std::string> runs;
        for (const auto& call : testing::read_calls(record_)) {
            std::string line;
            for (const auto& arg : call) line += (line.empty() ? "" : " ") + arg;
            runs.push_back(line);
        }
        return runs;
    }

    // The gdaldem of the viewer's renders (the tool double): it records its
    // arguments, then either fails at once or waits while the gate is there
    // and runs the real gdaldem.
    void use_gdaldem(bool failing) {
        std::vector<std::string> steps = {"record=" + path_text(record_)};
        if (failing) steps.insert(steps.end(), {"err=ERROR 1: refused\\n", "exit=1"});
        else steps.insert(steps.end(), {"wait-while=" + path_text(gate_), "exec=" + path_text(testing::system_gdaldem())});
        const fs::path gdaldem = testing::write_fake_tool(platform_->tmp() / "bin" / "gdaldem", steps);
        // Into the platform's environment: on Windows the test platform holds
        // a copy of the process's.
        current_platform()->env->set("GDALDEM_BIN", path_text(gdaldem));
    }

    template <class T = QWidget>
    static T* w(const std::unique_ptr<HillshadeViewer>& v, const char* name) {
        return named<T>(v->window(), name);
    }
    static void click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(5, b->height() / 2)); }
    static void choose(QAbstractButton* r) { click(r); }
    static void choose(const std::unique_ptr<HillshadeViewer>& v, const char* radio) { click(w<QRadioButton>(v, radio)); }
    // A choice from a drop-down, as the user makes it.
    static void pick(QComboBox* combo, int index) {
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }
    static QString status(const std::unique_ptr<HillshadeViewer>& v) { return w<QLabel>(v, "status_label")->text(); }
    static QImage shot(const std::unique_ptr<HillshadeViewer>& v) { return canvas_of(*v)->grab().toImage(); }
    // The picture the viewer shows, as read from its file.
    static GreyImage shown_picture(const HillshadeViewer& v) { return read_grey_raster(v.current_hillshade()); }
    static QString mismatch(const HillshadeViewer& v, bool in_view = true) {
        return canvas_mismatch(v, shown_picture(v), in_view);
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
        use_gdaldem(false);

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
        current_platform()->env->unset("GDALDEM_BIN");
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
        QCOMPARE(status(v), QString("Drag to pan. Wheel to zoom."));
        QCOMPARE(v->current_hillshade(), classic_);
        QCOMPARE(v->viewport().picture_width(), 64);
        QCOMPARE(v->viewport().picture_height(), 48);
        QWidget* canvas = canvas_of(*v);
        const ViewFit f = fit_view(64, 48, canvas->width(), canvas->height(), 0.1, 10.0);
        QCOMPARE(v->viewport().scale(), f.scale);
        QCOMPARE(v->viewport().offset_x(), f.offset_x);
        QCOMPARE(v->viewport().offset_y(), f.offset_y);
        QCOMPARE(mismatch(*v), QString());
        QVERIFY(boxes_.empty());
    }

    // The arithmetic of zooming is the Viewport's (tests/core/test_viewport);
    // here the buttons use it: Zoom + and - at the canvas centre, nothing (and
    // no redraw) at the bounds, Fit to Window back to the fitted view.
    void zoom_buttons_zoom_at_the_centre_and_stop_at_the_bounds() {
        // The wheel, far past each bound, brings the view to it at once, as
        // on Linux, whatever this system's wheel (its rule: the wheel cases).
        Platform linux_wheel = *current_platform();
        linux_wheel.system = "Linux";
        set_platform(linux_wheel);
        auto v = open_viewer();
        const Viewport& view = v->viewport();
        QWidget* canvas = canvas_of(*v);
        wheel(*v, {10, 10}, 120 * 40);  // far past the largest scale
        QCOMPARE(view.scale(), 10.0);
        std::size_t redraws = v->redraw_count();
        const double ox = view.offset_x();
        click(w<QPushButton>(v, "zoom_in_button"));
        QCOMPARE(view.scale(), 10.0);
        QCOMPARE(view.offset_x(), ox);
        QCOMPARE(v->redraw_count(), redraws);
        wheel(*v, {10, 10}, -120 * 80);  // far past the smallest
        // Zooming out stops where the whole picture fits a quarter of the
        // canvas: a picture that small is still seen.
        const double least = std::min(canvas->width() / 64.0, canvas->height() / 48.0) / 2;
        QCOMPARE(view.scale(), least);
        QVERIFY(view.scaled_width() <= canvas->width() / 2 && view.scaled_height() <= canvas->height() / 2);
        QVERIFY(view.scaled_width() >= canvas->width() / 2 - 1 || view.scaled_height() >= canvas->height() / 2 - 1);
        redraws = v->redraw_count();
        click(w<QPushButton>(v, "zoom_out_button"));
        QCOMPARE(view.scale(), least);
        QCOMPARE(v->redraw_count(), redraws);
        // Zoom + zooms at the canvas centre.
        const QPointF centre(canvas->width() / 2.0, canvas->height() / 2.0);
        const ViewPoint at_centre = view.canvas_to_image(centre.x(), centre.y());
        click(w<QPushButton>(v, "zoom_in_button"));
        QVERIFY(std::fabs(view.scale() - least * 1.2) < 1e-12);
        QCOMPARE(v->redraw_count(), redraws + 1);
        QVERIFY(std::fabs(view.canvas_to_image(centre.x(), centre.y()).x - at_centre.x) < 1e-9);
        QVERIFY(std::fabs(view.canvas_to_image(centre.x(), centre.y()).y - at_centre.y) < 1e-9);
        click(w<QPushButton>(v, "zoom_out_button"));
        QVERIFY(std::fabs(view.scale() - least) < 1e-12);
        // Fit to Window brings the fitted view back.
        click(w<QPushButton>(v, "fit_button"));
        const ViewFit f = fit_view(64, 48, canvas->width(), canvas->height(), 0.1, 10.0);
        QCOMPARE(view.scale(), f.scale);
        QCOMPARE(view.offset_x(), f.offset_x);
        QCOMPARE(view.offset_y(), f.offset_y);
        QCOMPARE(mismatch(*v), QString());
    }

    // Where the wheel is not a pair of buttons (Windows, macOS), quick steps
    // are gathered into one zoom at the pointer's latest place once they
    // pause (the rule itself: WheelGathering in tests/core/test_viewport).
    void wheel_steps_are_gathered_into_one_zoom() {
        Platform windows = *current_platform();
        windows.system = "Windows";
        set_platform(windows);
        auto v = open_big_viewer();
        const Viewport& view = v->viewport();
        const QPointF at(200, 150);
        auto steps = [&](const std::vector<int>& deltas, QPointF last_at) {
            for (std::size_t i = 0; i < deltas.size(); ++i)
                wheel(*v, i + 1 == deltas.size() ? last_at : QPointF(10 + i, 10), deltas[i]);
        };

        // A step up and a step down cancel out: the step up after them makes
        // the one zoom, by 1.15 alone, in one redraw.
        double s0 = view.scale();
        std::size_t redraws = v->redraw_count();
        steps({120, -120, 0, 120}, at);
        QCOMPARE(v->redraw_count(), redraws);  // nothing yet
        QTRY_COMPARE(v->redraw_count(), redraws + 1);
        QVERIFY(std::fabs(view.scale() / s0 - 1.15) < 1e-12);

        // Twelve quick steps up zoom by 4.0 (held there), in one redraw, at
        // the latest pointer position.
        s0 = view.scale();
        const ViewPoint before = view.canvas_to_image(321, 123);
        redraws = v->redraw_count();
        steps(std::vector<int>(12, 120), QPointF(321, 123));
        QCOMPARE(v->redraw_count(), redraws);
        QTRY_COMPARE(v->redraw_count(), redraws + 1);
        QVERIFY(std::fabs(view.scale() / s0 - 4.0) < 1e-12);
        QVERIFY(std::fabs(view.canvas_to_image(321, 123).x - before.x) < 1e-9);
        QVERIFY(std::fabs(view.canvas_to_image(321, 123).y - before.y) < 1e-9);
        testing::drain_events();
        QCOMPARE(v->redraw_count(), redraws + 1);  // nothing more came

        // Gathered zooms that would pass the scale bound stop at it.
        // (Each round zooms once it pauses, by at most 4.0.)
        for (int round = 0; round < 3 && view.scale() < 10.0; ++round) {
            const std::size_t before_round = v->redraw_count();
            steps(std::vector<int>(12, 1), at);
            QTRY_VERIFY(v->redraw_count() > before_round);
        }
        QTRY_COMPARE(view.scale(), 10.0);
        QCOMPARE(mismatch(*v), QString());
    }

    void no_text_of_the_panel_is_clipped_data() {
        QTest::addColumn<double>("font_scale");
        QTest::newRow("default font") << 1.0;
        QTest::newRow("font 25 % larger") << 1.25;
    }
    void no_text_of_the_panel_is_clipped() {
        QFETCH(double, font_scale);
        ScaledAppFont font(font_scale);
        // With the two lines of a partial-coverage note, the panel is taller
        // than the window in the terrain style: it scrolls, nothing squeezed.
        auto v = open_viewer(ordered_json::parse(R"({"metadata": {"point_spacing": 0.71, "dem_resolution": 1.0,
                                                     "ground_coverage": 0.17, "size_sqmi": 0.25}})"));
        for (const char* name : {"classic_radio", "archaeology_radio", "custom_radio", "terrain_radio"}) {
            QRadioButton* style = w<QRadioButton>(v, name);
            choose(style);
            testing::drain_events();
            const std::vector<QString> clipped = clipped_texts(v->window());
            QVERIFY2(clipped.empty(), qPrintable(style->text() + ": " + QStringList(clipped.begin(), clipped.end()).join("; ")));
            auto* presets = v->window()->findChild<QComboBox*>("preset_combo");
            QVERIFY(presets == nullptr || presets->width() >= 200 - 20);
        }
        // The panel is at least 200 pixels, wide enough for its widest control.
        QWidget* panel = w(v, "close_button")->parentWidget();
        QVERIFY(panel->width() >= 200);
        QVERIFY2(panel->width() >= panel->minimumSizeHint().width(), qPrintable(QString("%1 < %2").arg(panel->width()).arg(panel->minimumSizeHint().width())));
    }

    void tab_moves_through_the_panel_in_its_order() {
        // With a filled-cell mask, "Show filled cells" takes its turn after
        // Apply Style, where the panel shows it.
        testing::write_test_raster(filled_cells_file(dem_), 60, 45, GDT_Byte, [](int, int) { return 0.0; });
        auto v = open_viewer();
        QVERIFY(QTest::qWaitForWindowActive(v->window()));
        // Each style's controls take their place between its radio and Apply
        // Style (a view list's popup never breaks the chain).
        const struct {
            const char* radio;
            std::vector<const char*> controls;
        } cases[] = {
            {"custom_radio", {"z_entry", "alt_entry", "az_entry", "multi_check"}},
            {"terrain_radio", {"terrain_combo", "radius_entry"}},
            {"archaeology_radio", {"preset_combo"}},
        };
        for (const auto& c : cases) {
            choose(v, c.radio);
            testing::drain_events();
            std::vector<QWidget*> expected;
            for (const char* name : {"zoom_in_button", "zoom_out_button", "fit_button", c.radio})
                expected.push_back(w(v, name));
            for (const char* name : c.controls) expected.push_back(w(v, name));
            // Then the field tools' panel; the marked spots' name, note, Copy,
            // Delete and Export GPX wait for a pin and are passed over until
            // there is one.
            for (const char* name : {"apply_button", "filled_cells_check", "export_tif_button", "export_kmz_button",
                                     "keep_button", "close_button", "mark_button", "pin_list", "profile_button",
                                     "save_picture_button"})
                expected.push_back(w(v, name));
            expected.front()->setFocus();
            std::vector<QWidget*> seen = {QApplication::focusWidget()};
            for (std::size_t i = 1; i < expected.size(); ++i) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                seen.push_back(QApplication::focusWidget());
            }
            for (std::size_t i = 0; i < expected.size(); ++i)
                QVERIFY2(seen[i] == expected[i], qPrintable(QString("%1: step %2 is %3, expected %4")
                                                                .arg(c.radio).arg(i)
                                                                .arg(seen[i] ? seen[i]->objectName() : "nothing")
                                                                .arg(expected[i]->objectName())));
        }
    }

    void on_linux_a_wheel_notch_zooms_at_once_like_the_zoom_buttons() {
        Platform linux_platform = *current_platform();
        linux_platform.system = "Linux";
        set_platform(linux_platform);
        auto v = open_big_viewer();  // room to zoom out from 1.0
        const Viewport& view = v->viewport();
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
            zoom_near(*v, 1.0);
            const double s0 = view.scale();
            const ViewPoint under_pointer = view.canvas_to_image(at.x(), at.y());
            const std::size_t redraws = v->redraw_count();
            for (int d : c.deltas) wheel(*v, at, d);
            // At once, one redraw per event, nothing gathered for later.
            QVERIFY2(std::fabs(view.scale() / s0 - c.factor) < 1e-9, c.name);
            QCOMPARE(v->redraw_count(), redraws + c.deltas.size());
            const ViewPoint after = view.canvas_to_image(at.x(), at.y());
            QVERIFY2(std::fabs(after.x - under_pointer.x) < 1e-6 && std::fabs(after.y - under_pointer.y) < 1e-6,
                     c.name);
        }
        // The same factor as the Zoom + button.
        zoom_near(*v, 1.0);
        const double s0 = view.scale();
        click(w<QPushButton>(v, "zoom_in_button"));
        QVERIFY(std::fabs(view.scale() / s0 - 1.2) < 1e-12);
    }

    void dragging_pans_without_resampling_the_view() {
        auto v = open_big_viewer();
        const Viewport& view = v->viewport();
        QWidget* canvas = canvas_of(*v);
        zoom_near(*v, view.scale() * 1.728, {canvas->width() / 2.0, canvas->height() / 2.0});  // picture larger than the canvas
        QVERIFY(view.scaled_width() > canvas->width());
        const double ox = view.offset_x(), oy = view.offset_y();
        const std::size_t redraws = v->redraw_count();
        const std::size_t canvas_pixels = std::size_t(canvas->width()) * canvas->height();

        QPoint p(400, 300);
        QTest::mousePress(canvas, Qt::LeftButton, {}, p);
        QCOMPARE(canvas->cursor().shape(), Qt::SizeAllCursor);
        const QPoint steps[] = {{-5, 0}, {0, -7}, {12, 9}, {-3, -3}};
        double tx = 0, ty = 0;
        for (QPoint d : steps) {
            p += d;
            tx += d.x();
            ty += d.y();
            move_pointer(*v, p);
            // Only the uncovered strips are rendered.
            QVERIFY(v->last_rendered_pixels() > 0);
            QVERIFY(v->last_rendered_pixels() < canvas_pixels / 20);
        }
        QTest::mouseRelease(canvas, Qt::LeftButton, {}, p);
        QCOMPARE(canvas->cursor().shape(), Qt::ArrowCursor);
        QCOMPARE(view.offset_x(), ox + tx);
        QCOMPARE(view.offset_y(), oy + ty);
        QCOMPARE(v->redraw_count(), redraws);
        QCOMPARE(mismatch(*v), QString());

        // After the release a move pans no more, even with the button held
        // (pressed outside the canvas).
        move_pointer(*v, p + QPoint(30, 30));
        move_pointer(*v, p + QPoint(60, 60), Qt::NoButton);
        QCOMPARE(view.offset_x(), ox + tx);
        QCOMPARE(view.offset_y(), oy + ty);

        // No bounds: the picture may leave the canvas entirely.
        drag(*v, {{1, 1}, {100001, 1}});
        QCOMPARE(view.offset_x(), ox + tx + 100000);
        QVERIFY(view.visible_part().empty());
        QCOMPARE(mismatch(*v, false), QString());
    }

    void resizing_redraws_once_and_keeps_zoom_and_position() {
        auto v = open_viewer();
        const Viewport& view = v->viewport();
        zoom_near(*v, 3.0, {50, 50});
        const double s = view.scale(), ox = view.offset_x(), oy = view.offset_y();
        const std::size_t redraws = v->redraw_count();
        v->window()->resize(1100, 700);
        v->window()->resize(1000, 650);
        v->window()->resize(1150, 750);
        QCOMPARE(v->redraw_count(), redraws);  // not at each step
        QTRY_COMPARE(v->redraw_count(), redraws + 1);
        // The one redraw came after the last size change.
        QWidget* canvas = canvas_of(*v);
        QCOMPARE(view.canvas_width(), canvas->width());
        QCOMPARE(view.canvas_height(), canvas->height());
        testing::drain_events();
        QCOMPARE(v->redraw_count(), redraws + 1);
        QCOMPARE(view.scale(), s);
        QCOMPARE(view.offset_x(), ox);
        QCOMPARE(view.offset_y(), oy);
        QCOMPARE(mismatch(*v), QString());
    }

    // ---- loading and display errors --------------------------------------------

    // A hillshade file that cannot be read is reported, and the picture,
    // zoom and pan shown before stay (Apply Style shows a file it finds).
    void display_errors_keep_the_previous_picture() {
        auto v = open_viewer();
        const Viewport& view = v->viewport();
        zoom_near(*v, 2.5, {30, 40});
        drag(*v, {{10, 10}, {25, 4}});
        const double s = view.scale(), ox = view.offset_x(), oy = view.offset_y();
        const QImage before = shot(v);

        const fs::path tmp = platform_->tmp();
        const fs::path cut = tmp / "cut.tif";
        write_tif(tmp / "big.tif", 200, 200, GDT_Byte, gradient);
        fs::copy_file(tmp / "big.tif", cut);
        fs::resize_file(cut, fs::file_size(cut) - 20000);
        testing::write_file(tmp / "text.tif", "not a picture");
        for (const fs::path& bad : {tmp / "text.tif", cut}) {
            boxes_.clear();
            // Removed first: the C++ library of the Windows build (GCC 12)
            // copies over no existing file, whatever the options say.
            fs::remove(classic_);
            fs::copy_file(bad, classic_);
            click(w<QPushButton>(v, "apply_button"));  // Classic: the file is there, shown again
            QCOMPARE(gdaldem_runs(), 0);
            QCOMPARE(int(boxes_.size()), 1);
            QCOMPARE(boxes_[0].kind, MessageKind::error);
            QCOMPARE(boxes_[0].title, QString("Display Error"));
            QCOMPARE(boxes_[0].owner.data(), v->window());
            QVERIFY2(boxes_[0].text.startsWith("Could not display hillshade:\n\n"), qPrintable(boxes_[0].text));
            QVERIFY(boxes_[0].text.size() > int(strlen("Could not display hillshade:\n\n")));
            QCOMPARE(view.scale(), s);
            QCOMPARE(view.offset_x(), ox);
            QCOMPARE(view.offset_y(), oy);
            QCOMPARE(view.picture_width(), 64);
            QCOMPARE(shot(v), before);
        }
    }

    void flat_and_single_pixel_rasters_show() {
        const fs::path tmp = platform_->tmp();
        write_tif(tmp / "flat.tif", 30, 20, GDT_Byte, constant);
        auto v = open_viewer(ordered_json::object(), {}, tmp / "flat.tif");
        QVERIFY(boxes_.empty());
        QCOMPARE(canvas_mismatch(*v, GreyImage(30, 20)), QString());  // black

        write_tif(tmp / "one.tif", 1, 1, GDT_Byte, constant);
        auto one = open_viewer(ordered_json::object(), {}, tmp / "one.tif");
        QVERIFY(boxes_.empty());
        const Viewport& view = one->viewport();
        QCOMPARE(view.scale(), 10.0);  // fitting a 1 x 1 picture hits the upper bound
        wheel(*one, {0, 0}, -120 * 80);
        QCOMPARE(view.scale(), 10.0);  // and it never gets smaller than a quarter of the canvas
        QCOMPARE(view.scaled_width(), 10);
        QCOMPARE(view.scaled_height(), 10);
        QCOMPARE(mismatch(*one), QString());
    }

    void unreadable_initial_hillshade_leaves_the_placeholder() {
        std::error_code ec;
        fs::remove(classic_, ec);
        auto v = open_viewer();
        QCOMPARE(int(boxes_.size()), 1);
        QCOMPARE(boxes_[0].title, QString("Display Error"));
        const Viewport& view = v->viewport();
        QVERIFY(!view.has_picture());
        QVERIFY(w(v, "apply_button")->isEnabled());
        // Zoom and fit do nothing; a drag moves the placeholder text.
        QWidget* canvas = canvas_of(*v);
        QTRY_COMPARE(view.placeholder(), (ViewPoint{canvas->width() / 2.0, canvas->height() / 2.0}));
        const ViewPoint text = view.placeholder();
        const QImage before = shot(v);
        click(w<QPushButton>(v, "zoom_in_button"));
        click(w<QPushButton>(v, "fit_button"));
        wheel(*v, {1, 1}, 120);
        QCOMPARE(view.scale(), 1.0);
        QCOMPARE(shot(v), before);
        drag(*v, {{5, 5}, {15, 25}});
        QCOMPARE(view.placeholder(), (ViewPoint{text.x + 10, text.y + 20}));
        QVERIFY(shot(v) != before);
    }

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

    // The viewer says what it shows: the collection and its year, the one
    // passed over and why, the ground points, lengths on the ground; and the
    // square asked for outlined over the picture, the entered point marked,
    // both following the zoom.
    void says_what_it_shows_and_outlines_the_square() {
        constexpr double R = 6378137.0, D = 3.14159265358979323846 / 180.0;
        const double lat = 44.050727, lon = -123.071215;
        const double mx = R * lon * D, my = R * std::log(std::tan(3.14159265358979323846 / 4 + lat * D / 2));
        // A grey Web Mercator picture, 1 unit per pixel, the point at its centre.
        testing::GeoTiff tif;
        tif.width = tif.height = 1600;
        tif.type = GDT_Byte;
        tif.cells = std::vector<double>(1600 * 1600, 100.0);
        tif.transform = {mx - 800, 1.0, 0.0, my + 800, 0.0, -1.0};
        tif.epsg = 3857;
        const fs::path picture = testing::write_geotiff(get_output_dir() / "hillshades" / "mercator.tif", tif);
        const BBox b = ProcessingOrchestrator()._compute_bbox(lat, lon, 0.25);
        const ordered_json record = {
            {"bbox", {b.minx, b.miny, b.maxx, b.maxy}},
            {"metadata",
             {{"center_lat", lat}, {"center_lon", lon}, {"size_sqmi", 0.25}, {"point_spacing", 1.864},
              {"dem_resolution", 1.0}, {"collection", "OR_AutzenStadium_2010"}, {"collection_year", 2010},
              {"collection_share", 1.0},
              {"passed_over", {{{"rank", 0}, {"collection", "OR_AutzenThin_2023"}, {"reason", "Point density insufficient"}}}},
              {"ground_points", 26107}, {"ground_density", 0.45}, {"ground_metres_per_unit", 0.7187}}}};
        auto v = open_viewer(record, {}, picture);
        QStringList texts;
        for (QLabel* l : v->window()->findChildren<QLabel*>())
            if (l->isVisible()) texts << l->text();
        for (const char* t : {"Collection: OR_AutzenStadium_2010 (2010)", "Its outline covers 100% of the square",
                              "Newer collections passed over:",
                              "\u2022 OR_AutzenThin_2023: Point density insufficient",
                              "Ground points: 26,107 (0.45 per m\u00b2)", "Point spacing: 1.340m on the ground (1.864 map units)",
                              "DEM resolution: 0.72m on the ground (1.00 map units)", SQUARE_NOTE_TEXT})
            QVERIFY2(texts.contains(QString::fromUtf8(t)), t);

        // Near a canvas point, a pixel of about this colour.
        auto drawn_near = [&](double px, double py, const QColor& want) {
            const QImage img = shot(v);
            const ViewPoint c = v->viewport().image_to_canvas(px, py);
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const QColor got = img.pixelColor(int(c.x) + dx, int(c.y) + dy);
                    if (std::abs(got.red() - want.red()) + std::abs(got.green() - want.green()) +
                            std::abs(got.blue() - want.blue()) < 60)
                        return true;
                }
            return false;
        };
        // The square is 0.5 mi (805 m) on the ground a side: 1120 units here.
        const double west = (R * b.minx * D) - (mx - 800);
        const double north = (my + 800) - R * std::log(std::tan(3.14159265358979323846 / 4 + b.maxy * D / 2));
        QVERIFY(std::abs(west - 240) < 5 && std::abs(north - 240) < 5);
        for (int pass = 0; pass < 2; ++pass) {
            QVERIFY2(drawn_near(west, 800, SQUARE_OUTLINE_COLOUR), "the west side of the square");
            QVERIFY2(drawn_near(800, north, SQUARE_OUTLINE_COLOUR), "the north side of the square");
            QVERIFY2(drawn_near(800, 800, ENTERED_POINT_COLOUR), "the entered point");
            QVERIFY2(!drawn_near(500, 500, SQUARE_OUTLINE_COLOUR), "inside the square, the picture");
            click(w<QPushButton>(v, "zoom_in_button"));
            click(w<QPushButton>(v, "zoom_in_button"));
        }

        // Points that cover less than the square: the note says it reaches
        // beyond the picture.
        tif.width = tif.height = 800;
        tif.cells.resize(800 * 800);
        tif.transform = {mx - 400, 1.0, 0.0, my + 400, 0.0, -1.0};
        const fs::path small = testing::write_geotiff(get_output_dir() / "hillshades" / "small.tif", tif);
        auto partial = open_viewer(record, {}, small);
        QCOMPARE(w<QLabel>(partial, "square_note")->text(), QString(SQUARE_NOTE_TEXT) + SQUARE_BEYOND_TEXT);
        QCOMPARE(w<QLabel>(v, "square_note")->text(), QString(SQUARE_NOTE_TEXT));
    }

    // The keyboard: the picture takes the focus; + and - zoom, 0 fits, the
    // arrows pan; the help text lists the keys.
    void keys_zoom_fit_and_pan_the_picture() {
        auto v = open_big_viewer();
        const Viewport& view = v->viewport();
        QWidget* canvas = canvas_of(*v);
        const double fitted = view.scale();
        QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(10, 10));
        QVERIFY(canvas->hasFocus());
        QTest::keyClick(canvas, Qt::Key_Plus);
        QTRY_VERIFY(view.scale() > fitted * 1.1);
        const double x = view.offset_x();
        QTest::keyClick(canvas, Qt::Key_Left);
        QCOMPARE(view.offset_x(), x + canvas->width() / 10);
        QTest::keyClick(canvas, Qt::Key_0);
        QTRY_COMPARE(view.scale(), fitted);
        QTest::keyClick(canvas, Qt::Key_Minus, Qt::ControlModifier);
        QTRY_VERIFY(view.scale() < fitted);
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

    // The wheel over the View list while it has no focus leaves the view
    // chosen and is passed on (not accepted), so the panel around it
    // scrolls; once clicked (focused) the list takes it. (Qt passes an
    // ignored wheel event on to the parents only when it comes from the
    // window system, so the panel is given it here as Qt would.)
    void the_wheel_over_a_list_of_the_panel_scrolls_the_panel() {
        auto v = open_viewer();
        v->window()->resize(v->window()->width(), 420);  // too short for the panel: it scrolls
        choose(v, "terrain_radio");
        testing::drain_events();
        auto* combo = w<QComboBox>(v, "terrain_combo");
        auto* scroll = qobject_cast<QScrollArea*>(w<QWidget>(v, "style_panel")->parentWidget()->parentWidget());
        QVERIFY(combo && scroll);
        QScrollBar* bar = scroll->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0);
        const QString chosen = combo->currentText();
        QVERIFY(!combo->hasFocus());
        QCOMPARE(combo->focusPolicy(), Qt::StrongFocus);  // the wheel gives it no focus
        const auto wheel_over = [&](QWidget* target, QWidget* over, int delta) {
            const QPointF at = over->mapTo(target, QPointF(over->width() / 2.0, over->height() / 2.0));
            QWheelEvent e(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
            QApplication::sendEvent(target, &e);
            return e.isAccepted();
        };
        QVERIFY(!wheel_over(combo, combo, -120));
        QCOMPARE(combo->currentText(), chosen);
        QVERIFY(wheel_over(scroll->viewport(), combo, -120));
        QVERIFY(bar->value() > 0);
        // Clicked into, the list takes the wheel.
        combo->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(combo->hasFocus());
        QVERIFY(wheel_over(combo, combo, -120));
        QVERIFY(combo->currentText() != chosen);
    }

    void style_controls_are_rebuilt_per_style() {
        auto v = open_viewer();
        QVERIFY(w<QRadioButton>(v, "classic_radio")->isChecked());
        QVERIFY(w<QPushButton>(v, "apply_button")->isEnabled());
        QCOMPARE(w<QPushButton>(v, "apply_button")->text(), QString("Apply Style"));
        QVERIFY(!v->window()->findChild<QComboBox*>("preset_combo") && !v->window()->findChild<QLineEdit*>("z_entry"));

        choose(v, "archaeology_radio");
        QVERIFY(w<QRadioButton>(v, "archaeology_radio")->isChecked());
        QVERIFY(w<QComboBox>(v, "preset_combo"));
        QCOMPARE(w<QComboBox>(v, "preset_combo")->count(), int(ARCH_PRESETS.size()));
        for (int i = 0; i < w<QComboBox>(v, "preset_combo")->count(); ++i)
            QCOMPARE(w<QComboBox>(v, "preset_combo")->itemText(i).toStdString(), std::string(ARCH_PRESETS[i].name));
        QCOMPARE(w<QComboBox>(v, "preset_combo")->currentText().toStdString(), std::string(ARCH_PRESETS[0].name));
        QCOMPARE(w<QLabel>(v, "preset_info")->text(), QString::fromUtf8("Z=1.0, Alt=25.0°\nMultidirectional"));
        pick(w<QComboBox>(v, "preset_combo"), 4);
        QCOMPARE(w<QComboBox>(v, "preset_combo")->currentText().toStdString(), std::string("Directional Check \u2013 NW Low Sun"));
        QCOMPARE(w<QLabel>(v, "preset_info")->text(), QString::fromUtf8("Z=1.0, Alt=30.0°\nAz=315.0°"));
        pick(w<QComboBox>(v, "preset_combo"), 3);
        QCOMPARE(w<QLabel>(v, "preset_info")->text(), QString::fromUtf8("Z=1.5, Alt=30.0°\nMultidirectional"));

        choose(v, "custom_radio");
        QVERIFY(!v->window()->findChild<QComboBox*>("preset_combo"));
        QCOMPARE(w<QLineEdit>(v, "z_entry")->text(), QString("1.0"));
        QCOMPARE(w<QLineEdit>(v, "alt_entry")->text(), QString("45"));
        QCOMPARE(w<QLineEdit>(v, "az_entry")->text(), QString("315"));
        QVERIFY(!w<QCheckBox>(v, "multi_check")->isChecked());
        click(w<QCheckBox>(v, "multi_check"));
        QVERIFY(w<QCheckBox>(v, "multi_check")->isChecked());
        QVERIFY(!w<QLineEdit>(v, "az_entry")->isEnabled());
        click(w<QCheckBox>(v, "multi_check"));
        QVERIFY(w<QLineEdit>(v, "az_entry")->isEnabled());

        // Entries come back to their defaults when Custom is chosen again,
        // also by clicking the radio that is already chosen.
        for (QRadioButton* again : {w<QRadioButton>(v, "classic_radio"), w<QRadioButton>(v, "custom_radio")}) {
            type_into(w<QLineEdit>(v, "z_entry"), "2.5");
            type_into(w<QLineEdit>(v, "az_entry"), "90");
            click(w<QCheckBox>(v, "multi_check"));
            if (again != w<QRadioButton>(v, "custom_radio")) choose(again);
            choose(v, "custom_radio");
            QCOMPARE(w<QLineEdit>(v, "z_entry")->text().toStdString(), std::string("1.0"));
            QCOMPARE(w<QLineEdit>(v, "az_entry")->text().toStdString(), std::string("315"));
            QVERIFY(!w<QCheckBox>(v, "multi_check")->isChecked());
            QVERIFY(w<QLineEdit>(v, "az_entry")->isEnabled());
        }
        // The preset goes back to the first one as well.
        choose(v, "archaeology_radio");
        QCOMPARE(w<QComboBox>(v, "preset_combo")->currentIndex(), 0);
        QCOMPARE(w<QComboBox>(v, "preset_combo")->currentText().toStdString(), std::string(ARCH_PRESETS[0].name));
    }

    // Apply Style shows the file of the chosen style again when it is there:
    // the files the viewer expects are named after the DEM and the style.
    void apply_finds_the_files_named_after_the_style() {
        auto v = open_viewer();
        const fs::path dir = get_output_dir() / "hillshades";
        struct Case {
            const char* radio;
            int preset;  // -1: none chosen
            const char* file;
        };
        const Case cases[] = {
            {"archaeology_radio", -1, "40.0000_-105.0000_0.25sqmi_arch_Archaeology__Soft_Multi.tif"},
            {"archaeology_radio", 4, "40.0000_-105.0000_0.25sqmi_arch_Directional_Check__NW_Low_Sun.tif"},
            {"classic_radio", -1, "40.0000_-105.0000_0.25sqmi_classic.tif"},
        };
        for (const Case& c : cases) {
            if (!fs::exists(dir / c.file)) fs::copy_file(classic_, dir / c.file);
            choose(v, c.radio);
            if (c.preset >= 0) pick(w<QComboBox>(v, "preset_combo"), c.preset);
            click(w<QPushButton>(v, "apply_button"));
            QVERIFY2(!v->is_processing(), c.file);
            QCOMPARE(v->current_hillshade(), dir / c.file);
            QCOMPARE(status(v), QString("Hillshade loaded! Drag to pan. Wheel to zoom."));
        }
        QCOMPARE(gdaldem_runs(), 0);
        QVERIFY(boxes_.empty());
        // Custom always renders, into its one file (see below).
    }

    // ---- Apply Style ------------------------------------------------------------

    void apply_reuses_classic_and_preset_files_and_renders_the_rest() {
        auto v = open_viewer();
        // Classic exists already: shown again, fitted anew, without gdaldem.
        zoom_near(*v, 3.0, {10, 10});
        click(w<QPushButton>(v, "apply_button"));
        QCOMPARE(gdaldem_runs(), 0);
        QCOMPARE(w<QLabel>(v, "status_label")->text(), QString("Hillshade loaded! Drag to pan. Wheel to zoom."));
        QCOMPARE(v->viewport().scale(),
                 fit_view(64, 48, canvas_of(*v)->width(), canvas_of(*v)->height(), 0.1, 10.0).scale);
        QCOMPARE(v->current_hillshade(), classic_);

        // A preset renders the first time ...
        choose(v, "archaeology_radio");
        click(w<QPushButton>(v, "apply_button"));
        QVERIFY(v->is_processing());
        QVERIFY(!w<QPushButton>(v, "apply_button")->isEnabled());
        QCOMPARE(w<QPushButton>(v, "apply_button")->text(), QString("Generating..."));
        QCOMPARE(w<QLabel>(v, "status_label")->text(), QString("Generating hillshade..."));
        QTRY_VERIFY_WITH_TIMEOUT(!v->is_processing(), 20000);
        QVERIFY(boxes_.empty());
        QCOMPARE(gdaldem_runs(), 1);
        const fs::path preset = get_output_dir() / "hillshades" /
                                "40.0000_-105.0000_0.25sqmi_arch_Archaeology__Soft_Multi.tif";
        QCOMPARE(v->current_hillshade(), preset);
        QVERIFY(fs::exists(preset));
        QCOMPARE(v->viewport().picture_width(), 60);  // the DEM's size, not the classic file's
        QCOMPARE(mismatch(*v), QString());
        QCOMPARE(w<QPushButton>(v, "apply_button")->text(), QString("Apply Style"));
        QVERIFY(w<QPushButton>(v, "apply_button")->isEnabled());
        QCOMPARE(w<QLabel>(v, "status_label")->text(), QString("Hillshade updated! Drag to pan. Wheel to zoom."));
        QVERIFY(gdaldem_calls()[0].find("-multidirectional") != std::string::npos);

        // ... and is reused after another style was shown.
        choose(v, "classic_radio");
        click(w<QPushButton>(v, "apply_button"));
        QCOMPARE(v->current_hillshade(), classic_);
        choose(v, "archaeology_radio");
        click(w<QPushButton>(v, "apply_button"));
        QVERIFY(!v->is_processing());
        QCOMPARE(gdaldem_runs(), 1);
        QCOMPARE(v->current_hillshade(), preset);
        QCOMPARE(w<QLabel>(v, "status_label")->text(), QString("Hillshade loaded! Drag to pan. Wheel to zoom."));

        // Custom always renders, into the same file, with the values entered.
        choose(v, "custom_radio");
        type_into(w<QLineEdit>(v, "z_entry"), " 2.5 ");
        type_into(w<QLineEdit>(v, "alt_entry"), "+30");
        type_into(w<QLineEdit>(v, "az_entry"), "1e2");
        click(w<QPushButton>(v, "apply_button"));
        QTRY_VERIFY_WITH_TIMEOUT(!v->is_processing(), 20000);
        type_into(w<QLineEdit>(v, "z_entry"), ".5");
        click(w<QCheckBox>(v, "multi_check"));
        click(w<QPushButton>(v, "apply_button"));
        QTRY_VERIFY_WITH_TIMEOUT(!v->is_processing(), 20000);
        QVERIFY(boxes_.empty());
        const auto runs = gdaldem_calls();
        QCOMPARE(int(runs.size()), 3);
        const fs::path custom = get_output_dir() / "hillshades" / "40.0000_-105.0000_0.25sqmi_custom.tif";
        QCOMPARE(runs[1], "hillshade -z 2.5 -alt 30.0 -az 100.0 -compute_edges " + path_text(dem_) + " " + path_text(custom));
        QCOMPARE(runs[2], "hillshade -z 0.5 -alt 30.0 -multidirectional -compute_edges " + path_text(dem_) + " " +
                              path_text(custom));
        QCOMPARE(v->current_hillshade(), custom);

        // A missing classic file is rendered.
        fs::remove(classic_);
        choose(v, "classic_radio");
        click(w<QPushButton>(v, "apply_button"));
        QTRY_VERIFY_WITH_TIMEOUT(!v->is_processing(), 20000);
        QCOMPARE(gdaldem_runs(), 4);
        QVERIFY(fs::exists(classic_));
    }

    void custom_entries_that_are_not_numbers_start_nothing() {
        auto v = open_viewer();
        choose(v, "custom_radio");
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
            type_into(w<QLineEdit>(v, "z_entry"), c.z);
            type_into(w<QLineEdit>(v, "alt_entry"), c.alt);
            type_into(w<QLineEdit>(v, "az_entry"), c.az);
            if (w<QCheckBox>(v, "multi_check")->isChecked() != c.multi) click(w<QCheckBox>(v, "multi_check"));
            click(w<QPushButton>(v, "apply_button"));
            QCOMPARE(int(boxes_.size()), 1);
            QCOMPARE(boxes_[0].kind, MessageKind::error);
            QCOMPARE(boxes_[0].title, QString("Invalid Input"));
            QVERIFY2(boxes_[0].text.startsWith("Please check your input values:\n\n" + QString(c.named)),
                     qPrintable(boxes_[0].text));
            QVERIFY(!v->is_processing());
            QCOMPARE(w<QPushButton>(v, "apply_button")->text(), QString("Apply Style"));
        }
        QCOMPARE(gdaldem_runs(), 0);
    }

    void one_regeneration_at_a_time_and_failures_are_reported() {
        auto v = open_viewer();
        testing::write_file(gate_, "");
        choose(v, "custom_radio");
        click(w<QPushButton>(v, "apply_button"));
        QVERIFY(v->is_processing());
        // Choosing a style meanwhile enables the button but keeps its text;
        // pressing it only warns.
        choose(v, "classic_radio");
        QVERIFY(w<QPushButton>(v, "apply_button")->isEnabled());
        QCOMPARE(w<QPushButton>(v, "apply_button")->text(), QString("Generating..."));
        click(w<QPushButton>(v, "apply_button"));
        QCOMPARE(int(boxes_.size()), 1);
        QCOMPARE(boxes_[0].kind, MessageKind::warning);
        QCOMPARE(boxes_[0].title, QString("Processing"));
        QCOMPARE(boxes_[0].owner.data(), v->window());
        QCOMPARE(boxes_[0].text, QString("Processing is already in progress."));
        QCOMPARE(w<QLabel>(v, "status_label")->text(), QString("Generating hillshade..."));
        fs::remove(gate_);
        QTRY_VERIFY_WITH_TIMEOUT(!v->is_processing(), 20000);
        QCOMPARE(gdaldem_runs(), 1);

        // A failing render: error box, status, previous picture kept.
        boxes_.clear();
        const QImage picture = shot(v);
        const double s = v->viewport().scale();
        const fs::path shown = v->current_hillshade();
        use_gdaldem(true);
        choose(v, "custom_radio");
        click(w<QPushButton>(v, "apply_button"));
        QTRY_VERIFY_WITH_TIMEOUT(!v->is_processing(), 20000);
        QCOMPARE(int(boxes_.size()), 1);
        QCOMPARE(boxes_[0].title, QString("Error"));
        QVERIFY2(boxes_[0].text.startsWith("Failed to generate hillshade:\n\nHillshade generation failed"),
                 qPrintable(boxes_[0].text));
        QCOMPARE(w<QLabel>(v, "status_label")->text(), QString("Error generating hillshade"));
        QCOMPARE(w<QPushButton>(v, "apply_button")->text(), QString("Apply Style"));
        QVERIFY(w<QPushButton>(v, "apply_button")->isEnabled());
        QCOMPARE(shot(v), picture);
        QCOMPARE(v->viewport().scale(), s);
        QCOMPARE(v->current_hillshade(), shown);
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
        click(w<QPushButton>(v, "close_button"));
        v->window()->close();
        testing::drain_events();
        QCOMPARE(int(boxes_.size()), 2);
        for (const Box& b : boxes_) {
            QCOMPARE(b.kind, MessageKind::yes_no);
            QCOMPARE(b.owner.data(), v->window());
            QCOMPARE(b.title, QString("Return to Main Menu"));
            QCOMPARE(b.text, QString("Return to coordinate input?\n\nNote: Generated hillshades will be deleted "
                                     "unless exported to KMZ or GeoTIFF."));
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
        choose(v, "custom_radio");
        click(w<QPushButton>(v, "apply_button"));
        QVERIFY(v->is_processing());
        QTRY_VERIFY_WITH_TIMEOUT(testing::has_child_named("gdaldem"), 20000);
        click(w<QPushButton>(v, "close_button"));  // Yes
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
        QVERIFY(v->is_processing());
        QCOMPARE(v->current_hillshade(), classic_);
        QCOMPARE(int(boxes_.size()), 1);  // the close question only
    }
};

QTEST_MAIN(TestViewer)
#include "test_viewer.moc"
