// The viewer's Terrain style, through its real widgets on the offscreen
// platform: the view list and radius entry, a render shown with its fixed
// stretch, reuse only for the same radius, refused radii, and slope through
// Debian's gdaldem.
#include <QtTest/QtTest>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

#include <gdal.h>

#include "geotiff.h"
#include "gui/filled_cells_overlay.h"
#include "gui_testing.h"
#include "viewer_testing.h"
#include "hillshade_viewer.h"
#include "lidar_core/dem_generator.h"
#include "lidar_core/hillshade_engine.h"
#include "raster/terrain.h"
#include "lidar_core/terrain_render.h"
#include "raster/terrain_files.h"
#include "test_support.h"
#include "utils/config.h"

using namespace ombrivo;
namespace fs = std::filesystem;
using ombrivo::testing::canvas_mismatch;
using ombrivo::testing::canvas_of;
using ombrivo::testing::named;
using ombrivo::testing::type_into;

namespace {

// The last argument, -9999, is the no-data value for every raster written here, so a lambda marks
// a hole in the DEM by returning exactly that number.
void write_tif(const fs::path& p, int w, int h, GDALDataType type, const std::function<double(int, int)>& value) {
    testing::write_test_raster(p, w, h, type, value, -9999.0);
}

}  // namespace

class TestViewerTerrain : public QObject {
    Q_OBJECT

private:
    // Owns the folder that dem_ lies in, so it must outlive every viewer and tool process of the
    // test.
    std::unique_ptr<testing::IsolatedPlatform> platform_;
    fs::path dem_;
    // Filled by the hook set in init. An empty list after a render means that no message was
    // shown.
    std::vector<ShownMessage> boxes_;

    // Needs dem_ from init, since the classic hillshade's file name is derived from it. That file
    // is written first because the viewer is opened on it. The pattern wraps to stay within a
    // byte: cell (40, 20) gives 280 + 60 = 340, stored as 84.
    std::unique_ptr<HillshadeViewer> open_viewer() {
        const fs::path classic = get_output_dir() / "hillshades" / classic_hillshade_file_name(dem_);
        write_tif(classic, 60, 45, GDT_Byte, [](int x, int y) { return (x * 7 + y * 3) % 256; });
        auto v = std::make_unique<HillshadeViewer>(nullptr, dem_, classic, ordered_json::object());
        if (!QTest::qWaitForWindowExposed(v->window())) qWarning("viewer window not exposed");
        return v;
    }

    template <class T = QWidget>
    static T* w(const std::unique_ptr<HillshadeViewer>& v, const char* name) {
        return named<T>(v->window(), name);
    }
    // Check boxes and radio buttons react only on their indicator and label, so a click in the
    // middle of a widely stretched one could miss. Five pixels from the left edge hits the
    // indicator.
    static void click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(5, b->height() / 2)); }
    static QString status(const std::unique_ptr<HillshadeViewer>& v) { return w<QLabel>(v, "status_label")->text(); }

    // The Terrain radio, then a view from the list, as the user picks it.
    void choose_terrain(const std::unique_ptr<HillshadeViewer>& v, int view) {
        click(w<QRadioButton>(v, "terrain_radio"));
        auto* views = w<QComboBox>(v, "terrain_combo");
        views->setCurrentIndex(view);
        // Qt emits activated only for a user's choice, not for setCurrentIndex, so it is sent by
        // hand. This also covers choosing the index that is already current.
        emit views->activated(view);
    }

    void apply_and_wait(const std::unique_ptr<HillshadeViewer>& v) {
        click(w<QPushButton>(v, "apply_button"));
        // The macro keeps the event loop running while it waits, so that events from the render
        // can be delivered to the viewer.
        QTRY_VERIFY_WITH_TIMEOUT(!v->is_processing(), 20000);
    }

private slots:
    void init() {
        platform_ = std::make_unique<testing::IsolatedPlatform>();
        dem_ = platform_->tmp() / "dem" / "site_0.25sqmi.tif";
        // Rolling ground with a 3 m deep pit and a hole.
        write_tif(dem_, 60, 45, GDT_Float32, [](int x, int y) {
            if (x >= 50 && y < 4) return -9999.0;
            return 20.0 * std::sin(x / 9.0) * std::cos(y / 11.0) - (std::abs(x - 20) + std::abs(y - 20) <= 1 ? 3.0 : 0.0);
        });
        testing::write_config({{"paths", {{"pdal", nullptr}, {"gdaldem", path_text(testing::system_gdaldem())}}}});
        boxes_.clear();
        prompt_hook.message = [this](const ShownMessage& m) {
            boxes_.push_back(m);
            return true;
        };
    }

    void cleanup() {
        prompt_hook = {};
        // A slope render a test left running was stopped with its viewer.
        QTRY_VERIFY_WITH_TIMEOUT(!testing::has_child_named("gdaldem"), 20000);
        // Comes after the wait above, so that the folder is not taken away while gdaldem may still
        // be using it.
        platform_.reset();
    }

    void terrain_lists_the_views_with_a_10_m_radius() {
        auto v = open_viewer();
        choose_terrain(v, 0);
        QStringList labels;
        auto* views = w<QComboBox>(v, "terrain_combo");
        for (int i = 0; i < views->count(); ++i) labels << views->itemText(i);
        // The order matters beyond this test: the others choose their view by its index in this
        // list.
        QCOMPARE(labels, (QStringList{"Sky-view factor", "Openness (positive)", "Openness (negative)",
                                      "Local relief", "Slope", "VAT (general)", "VAT (flat terrain)"}));
        QCOMPARE(w<QLineEdit>(v, "radius_entry")->text().toStdString(), std::string("10"));
        QVERIFY(w(v, "apply_button")->isEnabled());
        choose_terrain(v, 3);
        QCOMPARE(w<QComboBox>(v, "terrain_combo")->currentText().toStdString(), std::string("Local relief"));
        apply_and_wait(v);
        QCOMPARE(v->current_hillshade(), get_output_dir() / "hillshades" / "site_0.25sqmi_local_relief.tif");
    }

    void render_shows_the_fixed_stretch_and_is_reused_for_the_same_radius_only() {
        auto v = open_viewer();
        choose_terrain(v, 0);
        apply_and_wait(v);
        QVERIFY(boxes_.empty());
        const fs::path svf = get_output_dir() / "hillshades" / "site_0.25sqmi_svf.tif";
        QCOMPARE(v->current_hillshade(), svf);
        QCOMPARE(status(v), QString("Hillshade updated! Drag to pan. Wheel to zoom."));
        std::optional<GreyImage> empty;
        const GreyImage svf_picture = read_terrain_grey(svf, TerrainStyle::SkyView, &empty);
        QVERIFY(empty.has_value());  // the DEM's hole
        // An empty text means that the canvas matches. The hole is passed along so that its pixels
        // are expected in the no-data colour.
        QCOMPARE(canvas_mismatch(*v, svf_picture, true, empty), QString());

        // Same radius: shown again without computing (the file is not rewritten).
        const auto written = fs::last_write_time(svf);
        // Clicked without waiting, because the next check must see that no render was started at
        // all.
        click(w<QPushButton>(v, "apply_button"));
        QVERIFY(!v->is_processing());
        QCOMPARE(status(v), QString("Hillshade loaded! Drag to pan. Wheel to zoom."));
        QCOMPARE(fs::last_write_time(svf), written);

        // Another radius renders again.
        type_into(w<QLineEdit>(v, "radius_entry"), "4.5");
        apply_and_wait(v);
        QVERIFY(terrain_render_is_current(svf, TerrainStyle::SkyView, 4.5));
        QCOMPARE(status(v), QString("Hillshade updated! Drag to pan. Wheel to zoom."));
    }

    // Under the list, a line says what the chosen view shows well; it
    // follows the choice. The radius is said to be on the ground.
    void each_view_has_its_guidance_line_and_a_radius_on_the_ground() {
        auto v = open_viewer();
        choose_terrain(v, 0);

        QStringList seen;
        for (int i = 0; i < int(TERRAIN_STYLES.size()); ++i) {
            choose_terrain(v, i);
            const QString line = w<QLabel>(v, "terrain_guidance")->text();
            QCOMPARE(line, QString::fromUtf8(TERRAIN_STYLES[i].guidance.data(),
                                             int(TERRAIN_STYLES[i].guidance.size())));
            // Each line must differ from those before it, so a label that failed to follow the
            // choice is caught.
            QVERIFY(!line.isEmpty() && !seen.contains(line));
            QTRY_VERIFY(w(v, "terrain_guidance")->isVisible());
            seen << line;
        }
        bool said = false;
        for (QLabel* l : v->window()->findChildren<QLabel*>()) said |= l->text() == "Radius (m on the ground):";
        QVERIFY(said);
    }

    // "Show filled cells" tints the cells the DEM step filled, over any
    // style, and nothing else; off, the picture is grey again. A DEM with no
    // record of them leaves the box disabled.
    void filled_cells_are_tinted_over_every_style() {
        {
            // This viewer is closed before the record of filled cells is written; the second one
            // opens with the record in place.
            auto v = open_viewer();
            QVERIFY(!w(v, "filled_cells_check")->isEnabled());
        }
        // Filled: the 10 left columns.
        testing::write_test_raster(filled_cells_file(dem_), 60, 45, GDT_Byte,
                                   [](int x, int) { return x < 10 ? 1.0 : 0.0; }, 0.0);
        auto v = open_viewer();
        QVERIFY(w<QCheckBox>(v, "filled_cells_check")->isEnabled());
        QCOMPARE(w<QCheckBox>(v, "filled_cells_check")->text(), QString("Show filled cells"));
        auto colour_at = [&](double x, double y) {
            // Adding 0.5 aims at the middle of the cell rather than its corner, so that rounding
            // to a canvas pixel stays inside it.
            const ViewPoint p = v->viewport().image_to_canvas(x + 0.5, y + 0.5);
            return canvas_of(*v)->grab().toImage().pixelColor(QPointF(p.x, p.y).toPoint());
        };
        auto is_grey = [](const QColor& c) { return c.red() == c.green() && c.green() == c.blue(); };
        // A grey has equal red and blue, so no colour can pass both this test and is_grey.
        auto is_tinted = [](const QColor& c) { return c.red() > c.blue() + 40; };
        QVERIFY(is_grey(colour_at(4, 20)));
        click(w<QCheckBox>(v, "filled_cells_check"));
        QVERIFY(w<QCheckBox>(v, "filled_cells_check")->isChecked());
        QVERIFY2(is_tinted(colour_at(4, 20)), qPrintable(colour_at(4, 20).name()));
        QVERIFY(is_grey(colour_at(40, 20)));

        // A terrain view (here the blend) keeps the tint.
        choose_terrain(v, int(TERRAIN_STYLES.size()) - 2);
        apply_and_wait(v);
        QCOMPARE(v->current_hillshade().filename().string(), std::string("site_0.25sqmi_vat.tif"));
        QVERIFY(is_tinted(colour_at(4, 20)));
        QVERIFY(is_grey(colour_at(40, 20)));

        click(w<QCheckBox>(v, "filled_cells_check"));
        QVERIFY(is_grey(colour_at(4, 20)));
    }

    // The tint has its legend, in its colour, while it is shown; a cell
    // without data stays blue under it.
    void filled_cells_have_a_legend_and_no_data_stays_blue() {
        // No ground point in the 10 left columns; the picture has no data
        // in their top 10 rows. The mask has no no-data value.
        testing::write_test_raster(filled_cells_file(dem_), 60, 45, GDT_Byte,
                                   [](int x, int) { return x < 10 ? 1.0 : 0.0; });
        const fs::path shade = get_output_dir() / "hillshades" / "site_0.25sqmi_holes.tif";
        testing::write_test_raster(shade, 60, 45, GDT_Byte,
                                   [](int x, int y) { return x < 10 && y < 10 ? 0.0 : 100.0; }, 0.0);
        auto v = std::make_unique<HillshadeViewer>(nullptr, dem_, shade, ordered_json::object());
        QVERIFY(QTest::qWaitForWindowExposed(v->window()));
        auto colour_at = [&](double x, double y) {
            const ViewPoint p = v->viewport().image_to_canvas(x + 0.5, y + 0.5);
            return canvas_of(*v)->grab().toImage().pixelColor(QPointF(p.x, p.y).toPoint());
        };
        auto* note = w<QLabel>(v, "filled_cells_note");
        QVERIFY(note && !note->isVisible());
        click(w<QCheckBox>(v, "filled_cells_check"));
        QTRY_VERIFY(note->isVisible());
        QCOMPARE(note->text(), QString(FILLED_CELLS_NOTE_TEXT));
        QVERIFY2(note->styleSheet().contains(QColor(FILLED_CELLS_TINT.rgb()).name()), qPrintable(note->styleSheet()));
        QCOMPARE(colour_at(4, 4), NODATA_COLOUR);
        const QColor tinted = colour_at(4, 20);
        QVERIFY2(tinted.red() > tinted.blue() + 40, qPrintable(tinted.name()));
        const QColor grey = colour_at(40, 20);
        QVERIFY2(grey.red() == grey.blue(), qPrintable(grey.name()));
        click(w<QCheckBox>(v, "filled_cells_check"));
        QTRY_VERIFY(!note->isVisible());
        QCOMPARE(colour_at(4, 4), NODATA_COLOUR);
    }

    void radius_must_be_a_positive_number() {
        auto v = open_viewer();
        choose_terrain(v, 1);
        // Zero, -3 and nan can all be read as numbers, so parsing alone would not refuse them.
        for (const char* text : {"abc", "", "0", "-3", "nan"}) {
            // Cleared for each text, so that exactly one message is counted per refusal.
            boxes_.clear();
            type_into(w<QLineEdit>(v, "radius_entry"), text);
            click(w<QPushButton>(v, "apply_button"));
            QCOMPARE(int(boxes_.size()), 1);
            QCOMPARE(boxes_[0].title, QString("Invalid Input"));
            QVERIFY2(boxes_[0].text.startsWith("Please check your input values:\n\n"), qPrintable(boxes_[0].text));
            QVERIFY(!v->is_processing());
        }
        // Nothing was rendered: the folder holds the classic hillshade only.
        std::vector<fs::path> made;
        // Lists everything in the folder, so a partly written render would show up as well.
        for (const auto& e : fs::directory_iterator(get_output_dir() / "hillshades")) made.push_back(e.path().filename());
        QCOMPARE(made, std::vector<fs::path>{classic_hillshade_file_name(dem_)});
    }

    // A value that would make an empty or meaningless picture is told
    // beside its field with the range allowed, and Apply refuses it; notes,
    // a hidden radius and a legend that comes with a picture never move
    // Apply; Return in an entry applies.
    void values_out_of_range_are_told_at_their_field_and_apply_stays_put() {
        auto v = open_viewer();
        QPushButton* apply = w<QPushButton>(v, "apply_button");
        // Where Apply is once the panel has laid out what changed.
        const auto apply_at = [&] {
            testing::drain_events();
            return apply->mapTo(v->window(), QPoint(0, 0));
        };
        const auto press_return = [&](const char* entry) {
            QTest::keyClick(w<QLineEdit>(v, entry), Qt::Key_Return);
        };

        // Terrain: the radius reaches two of the DEM's 1 m cells, at most 200 m.
        choose_terrain(v, 0);
        const QPoint at = apply_at();
        auto* radius_note = w<QLabel>(v, "radius_note");
        const struct {
            const char* typed;
            bool told;
        } radii[] = {{"0.1", true}, {"1.99", true}, {"100000", true}, {"2", false}, {"200", false}, {"ten", false}};
        for (const auto& r : radii) {
            type_into(w<QLineEdit>(v, "radius_entry"), r.typed);
            QCOMPARE(apply_at(), at);
            QCOMPARE(radius_note->isVisible(), r.told);
            if (r.told) QCOMPARE(radius_note->text(), QString("allowed: 2.00 to 200 m"));
            QCOMPARE(testing::clipped_texts(v->window()), std::vector<QString>());
        }
        type_into(w<QLineEdit>(v, "radius_entry"), "0.1");
        press_return("radius_entry");
        QCOMPARE(int(boxes_.size()), 1);
        QCOMPARE(boxes_[0].text, QString("Please check your input values:\n\n"
                                         "Radius must be between 2.00 and 200 m (at least two cells)"));
        QVERIFY(!v->is_processing());
        // Slope does not use the radius: it is hidden, its room kept.
        // Choosing a view in the list keeps the entries.
        auto* views = w<QComboBox>(v, "terrain_combo");
        for (int i = 0; i < int(TERRAIN_STYLES.size()); ++i) {
            views->setCurrentIndex(i);
            emit views->activated(i);
            QCOMPARE(apply_at(), at);
            QCOMPARE(w(v, "radius_entry")->isVisible(), TERRAIN_STYLES[i].uses_radius);
            QCOMPARE(w(v, "radius_label")->isVisible(), TERRAIN_STYLES[i].uses_radius);
            QCOMPARE(radius_note->isVisible(), TERRAIN_STYLES[i].uses_radius);  // 0.1 is still typed
        }
        // Return renders a view with a radius in range; its legend comes
        // with the picture, and Apply stays where it was.
        views->setCurrentIndex(0);
        emit views->activated(0);
        QVERIFY(!w(v, "terrain_legend")->isVisible());
        type_into(w<QLineEdit>(v, "radius_entry"), "3");
        boxes_.clear();
        press_return("radius_entry");
        QVERIFY(v->is_processing());
        QTRY_VERIFY_WITH_TIMEOUT(!v->is_processing(), 20000);
        QVERIFY(boxes_.empty());
        QCOMPARE(v->current_hillshade().filename(), fs::path("site_0.25sqmi_svf.tif"));
        QVERIFY(w(v, "terrain_legend")->isVisible());
        QCOMPARE(apply_at(), at);

        // Custom: the z-factor over 0 and at most 1000, the altitude 0 to 90.
        click(w<QRadioButton>(v, "custom_radio"));
        const QPoint custom_at = apply_at();
        const struct {
            const char* entry;
            const char* note;
            const char* typed;
            const char* told;  // null: nothing said
        } values[] = {
            {"z_entry", "z_note", "0", "allowed: over 0, up to 1000"},
            {"z_entry", "z_note", "-5", "allowed: over 0, up to 1000"},
            {"z_entry", "z_note", "1e9", "allowed: over 0, up to 1000"},
            {"z_entry", "z_note", "1000", nullptr},
            {"alt_entry", "altitude_note", "95", "allowed: 0 to 90"},
            {"alt_entry", "altitude_note", "30", nullptr},
        };
        for (const auto& c : values) {
            type_into(w<QLineEdit>(v, c.entry), c.typed);
            QCOMPARE(apply_at(), custom_at);
            auto* note = w<QLabel>(v, c.note);
            QCOMPARE(note->isVisible(), c.told != nullptr);
            if (c.told) QCOMPARE(note->text(), QString(c.told));
            QCOMPARE(testing::clipped_texts(v->window()), std::vector<QString>());
        }
        type_into(w<QLineEdit>(v, "z_entry"), "0");
        boxes_.clear();
        press_return("alt_entry");
        QCOMPARE(int(boxes_.size()), 1);
        QCOMPARE(boxes_[0].text,
                 QString("Please check your input values:\n\nZ-factor must be greater than 0 and at most 1000"));
        QVERIFY(!v->is_processing());
        if (!fs::exists("/usr/bin/gdaldem")) return;
        type_into(w<QLineEdit>(v, "z_entry"), "2");
        boxes_.clear();
        press_return("az_entry");
        QVERIFY(v->is_processing());
        QTRY_VERIFY_WITH_TIMEOUT(!v->is_processing(), 20000);
        QVERIFY(boxes_.empty());
        QCOMPARE(v->current_hillshade().filename(), fs::path("site_0.25sqmi_custom.tif"));
        QCOMPARE(apply_at(), custom_at);
    }

    void slope_comes_from_gdaldem() {
        if (!fs::exists(testing::system_gdaldem())) QSKIP("gdal-bin is not installed");
        auto v = open_viewer();
        choose_terrain(v, 4);
        apply_and_wait(v);
        QVERIFY(boxes_.empty());
        QCOMPARE(v->current_hillshade().filename(), fs::path("site_0.25sqmi_slope.tif"));
        std::optional<GreyImage> empty;
        const GreyImage slope = read_terrain_grey(v->current_hillshade(), TerrainStyle::Slope, &empty);
        QCOMPARE(canvas_mismatch(*v, slope, true, empty), QString());
    }
};

// Supplies main with a QApplication, which the widgets need, and runs the private slots as tests.
QTEST_MAIN(TestViewerTerrain)
#include "test_viewer_terrain.moc"
