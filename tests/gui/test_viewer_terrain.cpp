// The viewer's Terrain style, through its real widgets on the offscreen
// platform: the view list and radius entry, a render shown with its fixed
// stretch, reuse only for the same radius, refused radii, and slope through
// Debian's gdaldem.
#include <QtTest/QtTest>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

#include <gdal.h>

#include "geotiff.h"
#include "gui_testing.h"
#include "hillshade_viewer.h"
#include "lidar_core/hillshade_engine.h"
#include "raster/terrain.h"
#include "lidar_core/terrain_render.h"
#include "raster/terrain_files.h"
#include "test_support.h"
#include "utils/config.h"

using namespace ombrivo;
namespace fs = std::filesystem;

namespace {

void write_tif(const fs::path& p, int w, int h, GDALDataType type, const std::function<double(int, int)>& value) {
    testing::write_test_raster(p, w, h, type, value, -9999.0);
}

}  // namespace

class TestViewerTerrain : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testing::IsolatedPlatform> platform_;
    fs::path dem_;
    std::vector<ShownMessage> boxes_;

    std::unique_ptr<HillshadeViewer> open_viewer() {
        const fs::path classic = get_output_dir() / "hillshades" / classic_hillshade_file_name(dem_);
        write_tif(classic, 60, 45, GDT_Byte, [](int x, int y) { return (x * 7 + y * 3) % 256; });
        auto v = std::make_unique<HillshadeViewer>(nullptr, dem_, classic, ordered_json::object());
        if (!QTest::qWaitForWindowExposed(v->window())) qWarning("viewer window not exposed");
        return v;
    }

    void choose_terrain(HillshadeViewer& v, int view) {
        QTest::mouseClick(v.terrain_radio, Qt::LeftButton, {}, QPoint(5, v.terrain_radio->height() / 2));
        QVERIFY(v.terrain_combo != nullptr);
        v.terrain_combo->setCurrentIndex(view);
        emit v.terrain_combo->activated(view);
    }

    void apply_and_wait(HillshadeViewer& v) {
        QTest::mouseClick(v.apply_button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!v.is_processing, 20000);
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
        testing::write_config({{"paths", {{"pdal", nullptr}, {"gdaldem", "/usr/bin/gdaldem"}}}});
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
        platform_.reset();
    }

    void terrain_lists_the_views_with_a_10_m_radius() {
        auto v = open_viewer();
        choose_terrain(*v, 0);
        QStringList labels;
        for (int i = 0; i < v->terrain_combo->count(); ++i) labels << v->terrain_combo->itemText(i);
        QCOMPARE(labels, (QStringList{"Sky-view factor", "Openness (positive)", "Openness (negative)",
                                      "Local relief", "Slope"}));
        QCOMPARE(v->radius_entry->text().toStdString(), std::string("10"));
        QVERIFY(v->apply_button->isEnabled());
        choose_terrain(*v, 3);
        QCOMPARE(v->terrain_combo->currentText().toStdString(), std::string("Local relief"));
        QCOMPARE(v->_get_hillshade_path(), get_output_dir() / "hillshades" / "site_0.25sqmi_local_relief.tif");
    }

    void render_shows_the_fixed_stretch_and_is_reused_for_the_same_radius_only() {
        auto v = open_viewer();
        choose_terrain(*v, 0);
        apply_and_wait(*v);
        QVERIFY(boxes_.empty());
        const fs::path svf = get_output_dir() / "hillshades" / "site_0.25sqmi_svf.tif";
        QCOMPARE(v->current_hillshade, svf);
        QCOMPARE(v->status_var, std::string("Hillshade updated! Drag to pan. Wheel to zoom."));
        QVERIFY(v->grey_image.has_value());
        QVERIFY(v->grey_image->pixels == read_terrain_grey(svf, TerrainStyle::SkyView).pixels);

        // Same radius: shown again without computing (the file is not rewritten).
        const auto written = fs::last_write_time(svf);
        QTest::mouseClick(v->apply_button, Qt::LeftButton);
        QVERIFY(!v->is_processing);
        QCOMPARE(v->status_var, std::string("Hillshade loaded! Drag to pan. Wheel to zoom."));
        QCOMPARE(fs::last_write_time(svf), written);

        // Another radius renders again.
        v->radius_entry->setText("4.5");
        apply_and_wait(*v);
        QVERIFY(terrain_render_is_current(svf, TerrainStyle::SkyView, 4.5));
        QCOMPARE(v->status_var, std::string("Hillshade updated! Drag to pan. Wheel to zoom."));
    }

    void radius_must_be_a_positive_number() {
        auto v = open_viewer();
        choose_terrain(*v, 1);
        for (const char* text : {"abc", "", "0", "-3", "nan"}) {
            boxes_.clear();
            v->radius_entry->setText(text);
            QTest::mouseClick(v->apply_button, Qt::LeftButton);
            QCOMPARE(int(boxes_.size()), 1);
            QCOMPARE(boxes_[0].title, QString("Invalid Input"));
            QVERIFY2(boxes_[0].text.startsWith("Please check your input values:\n\n"), qPrintable(boxes_[0].text));
            QVERIFY(!v->is_processing);
        }
        QVERIFY(!fs::exists(v->_get_hillshade_path()));
    }

    void slope_comes_from_gdaldem() {
        if (!fs::exists("/usr/bin/gdaldem")) QSKIP("gdal-bin is not installed");
        auto v = open_viewer();
        choose_terrain(*v, 4);
        apply_and_wait(*v);
        QVERIFY(boxes_.empty());
        QCOMPARE(v->current_hillshade.filename(), fs::path("site_0.25sqmi_slope.tif"));
        QVERIFY(v->grey_image->pixels == read_terrain_grey(v->current_hillshade, TerrainStyle::Slope).pixels);
    }
};

QTEST_MAIN(TestViewerTerrain)
#include "test_viewer_terrain.moc"
