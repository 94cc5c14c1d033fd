// "Compare with..." in the viewer over the real chain: the fixture store's
// stadium run, compared with the second flight of the same points that has a
// mound of 1 m and a ditch of 0.5 m (changed_collection.h), served on
// loopback and run with the stand-in pdal and with the real PDAL. The height
// change shows the mound red and the ditch blue; an archaeology preset is
// then shown for both flights side by side, one ground in both halves, and
// the readout tells the same place from either half.
#include <QtTest/QtTest>

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gdal.h>

#include "changed_collection.h"
#include "flight_compare.h"
#include "gui/map_marks.h"
#include "gui_testing.h"
#include "hillshade_viewer.h"
#include "http_server.h"
#include "lidar_core/hillshade_engine.h"
#include "lidar_core/terrain_render.h"
#include "processing.h"
#include "raster/height_change.h"
#include "test_support.h"
#include "utils/config.h"
#include "viewer_testing.h"

using namespace ombrivo;
namespace fs = std::filesystem;

namespace {

constexpr double LAT = 44.050727;
constexpr double LON = -123.071215;
constexpr const char* FIRST = "OR_AutzenStadium_2010";

void click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(5, b->height() / 2)); }

// A GeoTIFF's first band and where its cells lie.
struct Cells {
    int width = 0, height = 0;
    std::array<double, 6> transform{};
    double nodata = 0;
    std::vector<double> values;  // row by row from the top
    bool measured(int col, int row) const {
        return col >= 0 && row >= 0 && col < width && row < height &&
               values[static_cast<size_t>(row) * width + col] != nodata;
    }
    // Measured with its eight neighbours: its canvas pixel is its own colour
    // at any scale the fitted view has.
    bool measured_around(int col, int row) const {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (!measured(col + dx, row + dy)) return false;
        return true;
    }
};

Cells read_cells(const fs::path& tif) {
    GDALAllRegister();
    Cells c;
    GDALDatasetH ds = GDALOpen(path_text(tif).c_str(), GA_ReadOnly);
    if (!ds) return c;
    c.width = GDALGetRasterXSize(ds);
    c.height = GDALGetRasterYSize(ds);
    GDALGetGeoTransform(ds, c.transform.data());
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    c.nodata = GDALGetRasterNoDataValue(band, nullptr);
    c.values.resize(static_cast<size_t>(c.width) * c.height);
    if (GDALRasterIO(band, GF_Read, 0, 0, c.width, c.height, c.values.data(), c.width, c.height, GDT_Float64, 0, 0) !=
        CE_None)
        c.values.clear();
    GDALClose(ds);
    return c;
}

}  // namespace

class TestViewerCompareReal : public QObject {
    Q_OBJECT

private slots:
    void the_fixture_pair_compared_in_the_viewer_data() {
        QTest::addColumn<bool>("real");
        QTest::newRow("stand-in pdal") << false;
        QTest::newRow("real pdal") << true;
    }

    void the_fixture_pair_compared_in_the_viewer() {
        QFETCH(bool, real);
        testing::IsolatedPlatform platform;
        testing::unset_env("PDAL_BIN");
        testing::unset_env("GDALDEM_BIN");
        ordered_json settings = ordered_json::object();
        if (real) {
            const auto tools = testing::real_tool_dir();
            if (!tools) {
                if (testing::real_pdal_required()) QFAIL("the real pdal is missing from the tool folder");
                QSKIP("no real pdal in bundle_bins (run scripts/real_pdal.sh)");
            }
            testing::install_tool_folder(*tools);
        } else {
            QVERIFY(fs::exists(testing::standin_pdal()));
            settings["paths"] = {{"pdal", path_text(testing::standin_pdal())},
                                 {"gdaldem", path_text(testing::system_gdaldem())}};
        }
        const testing::KnownChange change;
        testing::TestHttpServer server(testing::make_store_with_changed_collection(platform.tmp() / "store", change));
        settings["aws_index_url"] = server.base_url() + "/index.geojson";
        settings["aws_base_url"] = server.base_url();
        testing::write_config(settings);

        // The first run: the 2010 collection, as a user picks it.
        ProcessingOrchestrator orch;
        const DatasetListing listing = orch.get_available_datasets(LAT, LON, 0.25);
        int rank = -1;
        for (size_t i = 0; i < listing.size(); ++i)
            if (listing[i].id == FIRST) rank = static_cast<int>(i);
        QVERIFY(rank >= 0);
        const ordered_json first = orch.run_workflow(LAT, LON, 0.25, false, {}, {}, rank).to_json();
        const fs::path dem = path_from_text(first["dem"].get<std::string>());

        testing::MessageRecorder boxes;
        HillshadeViewer v(nullptr, dem, path_from_text(first["hillshade"].get<std::string>()), first, {},
                          real_viewer_comparison());
        QVERIFY(QTest::qWaitForWindowExposed(v.window()));
        QWidget* w = v.window();
        auto* compare = testing::named<QPushButton>(w, "compare_button");
        QTRY_VERIFY_WITH_TIMEOUT(compare->isVisible(), 30000);
        testing::when_modal_shows([](QWidget* dialog) {
            auto* list = testing::named<QListWidget>(dialog, "dataset_list");
            for (int i = 0; list && i < list->count(); ++i)
                if (list->item(i)->text().contains(testing::CHANGED_COLLECTION)) list->setCurrentRow(i);
            for (QPushButton* b : dialog->findChildren<QPushButton*>())
                if (b->text() == "OK") return b->click();
        });
        click(compare);
        QTRY_VERIFY_WITH_TIMEOUT(!v.is_processing() && is_height_change_file(v.current_hillshade()), 180000);
        QVERIFY2(boxes.messages.empty(), boxes.messages.empty() ? "" : qPrintable(boxes.last()->text));
        QVERIFY(testing::named<QLabel>(w, "change_legend")->isVisible());

        // The mound red, the ditch blue, white well away from both, on the
        // canvas where the cells have ground points in both flights.
        const Cells cells = read_cells(v.current_hillshade());
        QVERIFY(!cells.values.empty());
        const QImage shot = testing::canvas_of(v)->grab().toImage();
        const Viewport& view = v.viewport();
        int red = 0, blue = 0, white = 0;
        for (int row = 0; row < cells.height; ++row) {
            for (int col = 0; col < cells.width; ++col) {
                if (!cells.measured_around(col, row)) continue;
                const double x = cells.transform[0] + (col + 0.5) * cells.transform[1];
                const double y = cells.transform[3] + (row + 0.5) * cells.transform[5];
                const QPoint at(static_cast<int>(view.origin_x() + (col + 0.5) * view.scale()),
                                static_cast<int>(view.origin_y() + (row + 0.5) * view.scale()));
                if (!shot.rect().contains(at)) continue;
                const QColor c = shot.pixelColor(at);
                const double from_mound = std::hypot(x - change.mound_x, y - change.mound_y);
                const double dx = std::abs(x - change.ditch_x), dy = std::abs(y - change.ditch_y);
                if (from_mound < change.mound_radius - 3) {
                    QVERIFY2(c.red() > 150 && c.blue() < 100, qPrintable(c.name()));
                    ++red;
                } else if (dx < change.ditch_width / 2 - 2 && dy < change.ditch_length / 2 - 3) {
                    QVERIFY2(c.blue() > c.red() + 50, qPrintable(c.name()));
                    ++blue;
                } else if (from_mound > change.mound_radius + 6 &&
                           (dx > change.ditch_width / 2 + 6 || dy > change.ditch_length / 2 + 6)) {
                    // The scale's middle, within a step of it.
                    QVERIFY2(c.red() > 225 && c.green() > 225 && c.blue() > 225, qPrintable(c.name()));
                    ++white;
                }
            }
        }
        QVERIFY2(red >= 3 && blue >= 3 && white >= 100, qPrintable(QString("%1 %2 %3").arg(red).arg(blue).arg(white)));

        // An archaeology preset, both flights side by side.
        click(testing::named<QRadioButton>(w, "archaeology_radio"));
        click(testing::named<QPushButton>(w, "apply_button"));
        QTRY_VERIFY_WITH_TIMEOUT(!v.is_processing(), 60000);
        QVERIFY2(boxes.messages.empty(), boxes.messages.empty() ? "" : qPrintable(boxes.last()->text));
        click(testing::named<QCheckBox>(w, "side_by_side_check"));
        const fs::path second_dem =
            get_output_dir() / "dem" / (flight_dem_base(LAT, LON, 0.25, testing::CHANGED_COLLECTION) + ".tif");
        const std::string preset(ARCH_PRESETS[0].name);
        const fs::path second = get_hillshades_dir() / arch_hillshade_file_name(second_dem, preset);
        QCOMPARE(v.current_hillshade(), get_hillshades_dir() / arch_hillshade_file_name(dem, preset));
        QVERIFY2(fs::exists(second), qPrintable(QString::fromStdString(path_text(second))));
        const int half = v.viewport().canvas_width();
        const int right = testing::canvas_of(v)->width() - half;
        const int height = testing::canvas_of(v)->height();
        std::optional<GreyImage> first_empty, second_empty;
        const GreyImage first_picture = read_display_picture(v.current_hillshade(), &first_empty);
        const GreyImage second_picture = read_display_picture(second, &second_empty);
        QCOMPARE(testing::canvas_mismatch(v, first_picture, true, first_empty, QRect(0, 0, half, height), true),
                 QString());
        // Each with its own empty cells; the square's marks on both.
        QCOMPARE(testing::canvas_mismatch(v, second_picture, true, second_empty, QRect(right, 0, half, height), true),
                 QString());

        // The readout tells the first flight's ground at the same spot of
        // either half.
        auto* readout = testing::named<QLabel>(w, "readout_label");
        const QPoint spot(half / 2, height / 2);
        testing::move_pointer(v, spot, Qt::NoButton);
        const QString left_text = readout->text();
        testing::move_pointer(v, spot + QPoint(right, 0), Qt::NoButton);
        QVERIFY(!left_text.isEmpty());
        QCOMPARE(readout->text(), left_text);
    }
};

QTEST_MAIN(TestViewerCompareReal)
#include "test_viewer_compare_real.moc"
