// Run control: Generate starts a worker that carries the run to the viewer,
// to a quiet end after a late cancel, or to an error box chosen by the words
// of the failure; closing the viewer brings the main window back.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>

#include "gui/placement.h"
#include <QProgressBar>
#include <QPushButton>
#include <QMessageBox>
#include <QtTest>


#include "hillshade_viewer.h"
#include "http_server.h"
#include "small_disk.h"
#include "main_window_testing.h"
#include "test_support.h"
#include "utils/config.h"
#include "base/console.h"
#include "base/failures.h"
#include "base/json_text.h"
#include "utils/progress.h"
#include "utils/binary_paths.h"
#include "utils/subprocess_utils.h"

using namespace ombrivo;
using namespace ombrivo::testing;

namespace {

// A mount namespace of this program's own, before any thread starts: the
// full-disk run mounts a small disk over its output folder.
const bool OWN_MOUNTS = own_mount_namespace();

// A whole run on a slow, busy machine; under Wine the program has 240 s in
// all, so a wait that does not end fails there well before.
#ifdef _WIN32
constexpr int RUN_TIMEOUT_MS = 90000;
#else
constexpr int RUN_TIMEOUT_MS = 300000;
#endif


// A pdal that never finishes until it is ended.
fs::path write_slow_pdal(const fs::path& dir) { return write_fake_tool(dir / "slow-pdal", {"forever"}); }

std::string fixture_text(const std::string& name) { return read_file(fixtures_dir() / "pdal-2.8.4" / name); }

const QString NO_DATA_TEXT =
    "No LiDAR data available for this location.\n\nTry a different area or check that you're within the United States.";
const QString NETWORK_TEXT = "Cannot download data. Please check your internet connection and try again.";
const QString PDAL_TEXT =
    "PDAL is required but not found.\n\nPlease install PDAL (for example via QGIS or Homebrew) and set it in "
    "Advanced Settings if needed.";
const QString GDAL_TEXT = "GDAL is required but not found.\n\nPlease install GDAL (typically via QGIS installation).";
const QString PDAL_FAILED_TEXT =
    "PDAL ran but could not finish its work.\n\nThe details show what it reported. If a pdal program is set in "
    "Advanced Settings, check that it is a working PDAL.";
const QString DISK_FULL_TEXT =
    "The disk that holds Ombrivo's working files is full, so the run could not write its files.\n\n"
    "Free some space on that disk and try again.";
const QString CANNOT_WRITE_TEXT =
    "Ombrivo could not write its working files: the folder cannot be written.\n\n"
    "Check that the folder is writable (not read-only) and try again.";
const QString NOT_FOUND_TEXT =
    "The point-cloud store does not have this collection.\n\n"
    "Choose another collection, or turn Smart Selection on to let Ombrivo try the others.";

// The ways a store or a tool fails in the table of failure kinds.
enum class StoreCase { TileMissing, GarbageDescription, StoreFails, IndexFails, SilentPdal };

}  // namespace

class TestRunControl : public QObject, public MainWindowFixture {
    Q_OBJECT

    std::unique_ptr<TestHttpServer> server;
    // Gates of fake stages, let go at the end of each test (a worker may
    // still wait in one).
    std::vector<std::shared_ptr<Gate>> gates;

    // The settings of a run against the loopback store with the given pdal;
    // a main window opened afterwards reads them.
    void write_settings(const fs::path& pdal) {
        const ordered_json settings{{"paths", {{"pdal", path_text(pdal)}}},
                                    {"aws_index_url", server->base_url() + "/index.geojson"},
                                    {"aws_base_url", server->base_url()}};
        write_file(get_config_file(), to_json_text(settings, JsonEscape::Utf8AsIs));
    }

    void open_app(AppHooks hooks = {}) { open_main_window(QRect(200, 100, 500, 680), {}, std::move(hooks)); }

    void click_generate(const QString& lat, const QString& lon) {
        type_location(lat, lon);
        QTest::mouseClick(generate_btn(), Qt::LeftButton);
    }

    // Whether a run is going on, as the main window shows it.
    bool running() const { return root && !generate_btn()->isEnabled(); }

    // The run's progress dialog while it is shown, or null.
    QDialog* progress() const {
        if (!root) return nullptr;
        for (QDialog* d : root->findChildren<QDialog*>(QStringLiteral("progress_dialog")))
            if (d->isVisible()) return d;
        return nullptr;
    }
    QString progress_step() const {
        auto* label = find_named<QLabel>(progress(), "overall_label");
        return label ? label->text() : QString();
    }

    // A gate let go at the end of the test at the latest.
    std::shared_ptr<Gate> new_gate() { return gates.emplace_back(std::make_shared<Gate>()); }

    // A workflow whose stages succeed at once without files or tools, with
    // optional gates in the clip (no cancel check runs inside it) and in the
    // hillshade (after the workflow's last check).
    static WorkflowStages gated_stages(std::shared_ptr<Gate> clip_gate, std::shared_ptr<Gate> render_gate) {
        WorkflowStages stages = instant_stages();
        stages.clip = [clip_gate](const BBox&, double, double, double, int, const LogFunc&, const CancelCheck&,
                                  const SelectedFunc&) {
            if (clip_gate) clip_gate->pass();
            return ClipResult{"/nowhere/ground.laz", ordered_json{{"id", 7}}, 3857};
        };
        stages.render_hillshade = [render_gate](const fs::path&, const LogFunc&, const CancelCheck&) {
            if (render_gate) render_gate->pass();
            return fs::path("/nowhere/dem_classic.tif");
        };
        return stages;
    }
    static AppHooks hooks_over(WorkflowStages stages) {
        AppHooks hooks;
        hooks.orchestrator = std::make_shared<ProcessingOrchestrator>(std::move(stages));
        return hooks;
    }

    // Presses Cancel in the run's progress dialog and confirms: the dialog goes.
    void cancel_run(MessageRecorder& rec) {
        QPointer<QDialog> dialog = progress();
        QVERIFY(dialog);
        rec.answers = {true};
        QTest::mouseClick(find_named<QPushButton>(dialog, "cancel_btn"), Qt::LeftButton);
        QTRY_VERIFY(!dialog || !dialog->isVisible());
    }

    // Chooses row `row` in the collection choice that Generate opens next.
    void choose_collection_when_asked(int row) {
        when_modal_shows([row](QWidget* w) {
            auto* list = find_named<QListWidget>(w, "dataset_list");
            QVERIFY(list && list->count() > row);
            list->setCurrentRow(row);
            for (auto* b : w->findChildren<QPushButton*>())
                if (b->text() == "OK") QTest::mouseClick(b, Qt::LeftButton);
        });
    }

    std::vector<ShownMessage> errors_of(const MessageRecorder& rec) const {
        std::vector<ShownMessage> out;
        for (const auto& m : rec.messages)
            if (m.kind != MessageKind::yes_no) out.push_back(m);
        return out;
    }

private slots:
    void initTestCase() {
        QVERIFY2(fs::exists(standin_pdal()), "the stand-in pdal is not built");
        unset_env("PDAL_BIN");
        unset_env("GDALDEM_BIN");
    }

    void init() {
        iso = std::make_unique<IsolatedPlatform>();
        server = std::make_unique<TestHttpServer>(fixtures_dir() / "store");
        write_settings(standin_pdal());
        open_app();
    }

    void cleanup() {
        for (auto& gate : gates) gate->released = true;
        gates.clear();
        app.reset();
        delete root.data();
        drain_events();
        server.reset();
        iso.reset();
    }

    // ---- a whole run ----

    void whole_run_opens_the_viewer_and_closing_it_brings_the_main_window_back() {
        struct Opened {
            fs::path dem, hillshade;
            ordered_json result;
        };
        std::vector<Opened> opened;
        AppHooks hooks;
        hooks.create_viewer = [&](const fs::path& dem, const fs::path& hs, const ordered_json& result,
                                  std::function<void()> on_close) {
            opened.push_back({dem, hs, result});
            create_hillshade_viewer(root, dem, hs, result, std::move(on_close));
        };
        open_app(std::move(hooks));
        console_line("a line of an earlier run");
        drain_events();
        MessageRecorder rec;  // the viewer's boxes too; its question is answered Yes

        click_generate("44.050727", "-123.071215");
        QVERIFY(running());
        QPointer<QDialog> progress_window = progress();
        QVERIFY(progress_window && progress_window->isVisible());
        QCOMPARE(progress_window->windowTitle(), QString("Generating Hillshade"));
        QCOMPARE(progress_step(), QString("Step 1 of 4"));
        QVERIFY(!takes_clicks(root));  // the progress dialog holds the input grab

        QTRY_VERIFY_WITH_TIMEOUT(!running(), RUN_TIMEOUT_MS);
        QVERIFY2(errors_of(rec).empty(), errors_of(rec).empty() ? "" : qPrintable(errors_of(rec)[0].text));
        QVERIFY(!progress());
        QTRY_VERIFY(!progress_window);

        // The viewer got the result's DEM and hillshade and the whole record.
        QCOMPARE(opened.size(), size_t(1));
        const fs::path out = get_output_dir();  // this instance's folder
        QCOMPARE(opened[0].dem, out / "dem" / "44.0507_-123.0712_0.25sqmi.tif");
        QCOMPARE(opened[0].hillshade, out / "hillshades" / "44.0507_-123.0712_0.25sqmi_classic.tif");
        QVERIFY(opened[0].result.contains("metadata"));
        QCOMPARE(opened[0].result["metadata"]["dataset_id"].get<int>(), 0);
        QVERIFY(fs::exists(opened[0].hillshade));
        QVERIFY(!root->isVisible());
        QWidget* viewer_window = nullptr;
        for (QWidget* w : root->findChildren<QWidget*>())
            if (w->isWindow() && w->windowTitle() == "Hillshade Viewer - 44.0507_-123.0712_0.25sqmi") viewer_window = w;
        QVERIFY(viewer_window && viewer_window->isVisible());
        QVERIFY(rec.messages.empty());  // the picture loaded: no "Display Error"

        // Closing the viewer (Yes to its question) deletes the output folder
        // and shows the main window with the fields as they were.
        QPointer<QWidget> viewer_guard = viewer_window;
        viewer_window->close();
        QTRY_VERIFY(!viewer_guard);
        QTRY_VERIFY(root->isVisible());
        QCOMPARE(rec.messages.size(), size_t(1));
        QCOMPARE(rec.messages[0].title, QString("Return to Main Menu"));
        QVERIFY(!fs::exists(out));
        QCOMPARE(lat_entry()->text(), QString("44.050727"));
        QCOMPARE(lon_entry()->text(), QString("-123.071215"));
        QVERIFY(size_button(0)->isChecked());
        QVERIFY(smart_select_check()->isChecked());
        QVERIFY(errors_of(rec).empty());

        // The log holds this run's lines only, in order (the viewer's own
        // lines may follow them).
        set_show_log(true);
        const QStringList lines = log_shown().split('\n');
        QVERIFY2(lines.front().startsWith("AOI bbox: "), qPrintable(log_shown()));
        QVERIFY(!lines.contains("a line of an earlier run"));
        QVERIFY(std::any_of(lines.begin(), lines.end(),
                            [](const QString& l) { return l.startsWith("Hillshade created: "); }));
    }

    // The collection that the store lacks is found out before pdal runs,
    // and named as such, not as a network fault.
    void collection_missing_from_the_store_shows_collection_not_found() {
        MessageRecorder rec;
        set_smart_selection(false);
        choose_collection_when_asked(1);  // rank 1: OR_AutzenMissing_2019
        click_generate("44.050727", "-123.071215");
        QVERIFY(running());
        QTRY_VERIFY_WITH_TIMEOUT(!running(), RUN_TIMEOUT_MS);
        const auto errors = errors_of(rec);
        QCOMPARE(errors.size(), size_t(1));
        QCOMPARE(errors[0].kind, MessageKind::error);
        QCOMPARE(errors[0].title, QString("Collection Not Found"));
        QCOMPARE(errors[0].text, QString("The point-cloud store does not have this collection.\n\n"
                                         "Choose another collection, or turn Smart Selection on to let Ombrivo "
                                         "try the others."));
        QCOMPARE(errors[0].details, QString::fromStdString("the server answered 404 for " + server->base_url() +
                                                           "/usgs-lidar-public/OR_AutzenMissing_2019/ept.json"));
        QVERIFY(!has_child_named("pdal"));
        QVERIFY(root->isVisible());
    }

    // A working disk that fills up during the run (an 80 KB file system over
    // the output folder; the real pdal's clip fits, its DEM does not): the box
    // says the disk is full, not that PDAL is missing.
    void full_disk_during_the_run_shows_disk_full() {
        const auto tools = real_tool_dir();
        if (!tools) {
            if (real_pdal_required()) QFAIL("the real pdal is missing from the tool folder");
            QSKIP("no real pdal in bundle_bins (run scripts/real_pdal.sh)");
        }
        install_tool_folder(*tools);
        write_settings(*tools / "pdal");
        open_app();
        std::string why;
        const auto disk = MountedDisk::mount(get_output_dir(), "size=80k", why);
        if (!disk) QSKIP(why.c_str());
        MessageRecorder rec;
        click_generate("44.050727", "-123.071215");
        QTRY_VERIFY_WITH_TIMEOUT(!running(), RUN_TIMEOUT_MS);
        const auto errors = errors_of(rec);
        QCOMPARE(errors.size(), size_t(1));
        QCOMPARE(errors[0].kind, MessageKind::error);
        QCOMPARE(errors[0].title, QString("Disk Full"));
        // The box names the folder that could not be written.
        QCOMPARE(errors[0].text, QString::fromStdString("The disk that holds Ombrivo's working files is full, so the "
                                                        "run could not write its files in\n" +
                                                        path_text(get_output_dir() / "dem") +
                                                        "\n\nFree some space on that disk and try again."));
        QVERIFY2(errors[0].details.contains("No space left on device"), qPrintable(errors[0].details));
    }

    // The store goes down while the user chooses a collection (the index is
    // cached by then): the run ends at once as a network failure, and the
    // details name the store's host and port.
    void store_down_before_the_run_shows_network_error_naming_the_host() {
        MessageRecorder rec;
        set_smart_selection(false);
        const std::string host = "127.0.0.1:" + std::to_string(server->port());
        when_modal_shows([this](QWidget* w) {
            server.reset();
            for (auto* b : w->findChildren<QPushButton*>())
                if (b->text() == "OK") QTest::mouseClick(b, Qt::LeftButton);
        });
        click_generate("44.050727", "-123.071215");
        QTRY_VERIFY_WITH_TIMEOUT(!running(), RUN_TIMEOUT_MS);
        const auto errors = errors_of(rec);
        QCOMPARE(errors.size(), size_t(1));
        QCOMPARE(errors[0].title, QString("Network Error"));
        QCOMPARE(errors[0].text, NETWORK_TEXT);
        QVERIFY2(errors[0].details.startsWith(QString::fromStdString("connection to " + host + " failed: ")),
                 qPrintable(errors[0].details));
        set_show_log(true);
        QVERIFY(!log_shown().contains("Running PDAL pipeline..."));
    }

    // A pdal that exits 1 at once fails every collection alike: the run
    // ends once the listing's three collections are tried (never asking for
    // a fourth) and the box names the tool, not the coverage.
    void pdal_that_fails_at_once_shows_pdal_failed() {
        write_settings(write_fake_tool(iso->tmp() / "false", {"exit=1"}));  // as /bin/false does
        open_app();
        MessageRecorder rec;
        click_generate("44.050727", "-123.071215");
        QTRY_VERIFY_WITH_TIMEOUT(!running(), RUN_TIMEOUT_MS);
        const auto errors = errors_of(rec);
        QCOMPARE(errors.size(), size_t(1));
        QCOMPARE(errors[0].kind, MessageKind::error);
        QCOMPARE(errors[0].title, QString("PDAL Failed"));
        QVERIFY2(errors[0].text.startsWith("PDAL ran but could not finish its work."), qPrintable(errors[0].text));
        // A program that says nothing is told by its exit status.
        const QString failed = "PDAL pipeline failed:\nfalse exited with status 1 and gave no message";
        QVERIFY2(errors[0].details.startsWith(failed + "\n\nCollections passed over:\n"
                                              "- rank 0 (OR_AutzenThin_2023): " + failed + "\n"
                                              "- rank 1 (OR_AutzenMissing_2019): the server answered 404 for "),
                 qPrintable(errors[0].details));
        QVERIFY2(errors[0].details.endsWith("- rank 2 (OR_AutzenStadium_2010): " + failed),
                 qPrintable(errors[0].details));
        set_show_log(true);
        QVERIFY2(!log_shown().contains("Trying dataset rank 3"), qPrintable(log_shown()));
        QVERIFY(log_shown().contains("Attempt 3: Trying dataset rank 2..."));
    }

    // Too few ground points in every collection is no error: a warning with
    // each collection's density against the least that is needed.
    void too_sparse_everywhere_is_a_warning_with_the_densities() {
        MessageRecorder rec;
        size_button(1)->click();  // 0.5 sq mi: even the densest collection is too sparse
        click_generate("44.050727", "-123.071215");
        QTRY_VERIFY_WITH_TIMEOUT(!running(), RUN_TIMEOUT_MS);
        const auto errors = errors_of(rec);
        QCOMPARE(errors.size(), size_t(1));
        QCOMPARE(errors[0].kind, MessageKind::warning);
        QCOMPARE(errors[0].title, QString("Insufficient LiDAR Coverage"));
        QVERIFY2(QRegularExpression("^The LiDAR collections that cover this place hold too few ground points for "
                                    "0\\.5 sq mi:\n\n"
                                    "- OR_AutzenThin_2023: [0-9,]+ ground points per sq mi\n"
                                    "- OR_AutzenMissing_2019: could not be read \\(see the details\\)\n"
                                    "- OR_AutzenStadium_2010: [0-9,]+ ground points per sq mi\n\n"
                                    "At least 100,000 ground points per sq mi are needed\\.\n\n"
                                    "Try a smaller area, or turn Smart Selection off")
                     .match(errors[0].text)
                     .hasMatch(),
                 qPrintable(errors[0].text));
        // The details say more than the box: why each one was passed over.
        QVERIFY2(errors[0].details.contains("- rank 1 (OR_AutzenMissing_2019): the server answered 404 for "),
                 qPrintable(errors[0].details));
        QVERIFY(errors[0].details.contains(QRegularExpression(
            "- rank 2 \\(OR_AutzenStadium_2010\\): Point density insufficient \\([0-9,]+ points per sq mi; "
            "at least 100,000 needed\\)")));
    }

    // ---- cancelling ----

    void cancel_while_pdal_runs_stops_it_and_ends_quietly() {
        write_settings(write_slow_pdal(iso->tmp()));
        open_app();
        MessageRecorder rec;
        click_generate("44.050727", "-123.071215");
        QTRY_VERIFY_WITH_TIMEOUT(has_child_named("slow-pdal"), RUN_TIMEOUT_MS);

        QPointer<QDialog> progress_window = progress();
        cancel_run(rec);
        // The dialog goes at once; the run is still being wound up.
        QTRY_VERIFY(!progress_window);
        QVERIFY(running());

        QTRY_VERIFY_WITH_TIMEOUT(!running(), RUN_TIMEOUT_MS);
        QVERIFY(!has_child_named("slow-pdal"));
        // The user asked for this end: no box, only the log tells of it.
        QVERIFY(errors_of(rec).empty());
        set_show_log(true);
        QVERIFY2(log_shown().endsWith("\nERROR: Cancelled by user\n"), qPrintable(log_shown()));
    }

    // Cancel while the application fetches the collection's ept.json from a
    // store that sends one byte every 0.3 s (the whole document would take
    // about 5 minutes): the fetch ends at the cancel, and Generate is enabled
    // again within about a second, not when the document is in.
    void cancel_during_the_description_fetch_enables_generate_again() {
        set_smart_selection(false);
        int listed = 0;
        when_modal_shows([this, &listed](QWidget* w) {
            // The index is in; from here on the store trickles.
            listed = server->request_count();
            server->set_trickle(1, 0.3);
            server->set_fault(HttpFault::Trickle);
            auto* list = find_named<QListWidget>(w, "dataset_list");
            QVERIFY(list && list->count() > 0);
            list->setCurrentRow(0);
            for (auto* b : w->findChildren<QPushButton*>())
                if (b->text() == "OK") QTest::mouseClick(b, Qt::LeftButton);
        });
        MessageRecorder rec;
        click_generate("44.050727", "-123.071215");
        QTRY_VERIFY_WITH_TIMEOUT(listed > 0 && server->request_count() > listed, RUN_TIMEOUT_MS);
        QVERIFY(running());

        cancel_run(rec);
        QElapsedTimer since_cancel;
        since_cancel.start();
        QTRY_VERIFY_WITH_TIMEOUT(generate_btn()->isEnabled(), 60000);
        qInfo("cancel to Generate enabled: %lld ms", static_cast<long long>(since_cancel.elapsed()));
        QVERIFY(errors_of(rec).empty());
        set_show_log(true);
        QVERIFY2(log_shown().endsWith("\nERROR: Cancelled by user\n"), qPrintable(log_shown()));
        QVERIFY(!log_shown().contains("Running PDAL pipeline..."));
    }

    // A cancel confirmed while a stage without its own check runs is seen at
    // the workflow's next check; one confirmed after the last check (the
    // hillshade is being made) drops the result. Either way the run ends
    // quietly, without a box or a viewer.
    void cancel_at_a_stage_data() {
        QTest::addColumn<QString>("stage");
        QTest::newRow("clip: seen at the next check") << "clip";
        QTest::newRow("hillshade: after the last check") << "hillshade";
    }
    void cancel_at_a_stage() {
        QFETCH(QString, stage);
        const auto gate = new_gate();
        AppHooks hooks = hooks_over(gated_stages(stage == "clip" ? gate : nullptr, stage == "hillshade" ? gate : nullptr));
        int viewers = 0;
        hooks.create_viewer = [&](const fs::path&, const fs::path&, const ordered_json&, std::function<void()>) {
            ++viewers;
        };
        open_app(std::move(hooks));
        MessageRecorder rec;
        click_generate("44.05", "-123.07");
        QTRY_VERIFY_WITH_TIMEOUT(gate->reached, RUN_TIMEOUT_MS);

        // The worker's reports reached the dialog.
        const QString expected_step = stage == "clip" ? "Step 2 of 4" : "Step 4 of 4";
        QTRY_COMPARE(progress_step(), expected_step);

        cancel_run(rec);
        gate->released = true;
        QTRY_VERIFY_WITH_TIMEOUT(!running(), RUN_TIMEOUT_MS);
        QVERIFY(!progress());
        QCOMPARE(viewers, 0);
        QVERIFY(root->isVisible());
        QVERIFY(errors_of(rec).empty());
    }

    // ---- error boxes ----

    void failure_shows_its_box_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");  // empty: the row-5 text with the message

        const QString processing = "Processing Error";
        // Where the failures of the stages land.
        QTest::newRow("cancel") << "Cancelled by user" << processing << "";
        QTest::newRow("pdal missing") << "PDAL not found. Please install PDAL (typically via QGIS installation)."
                                      << "PDAL Not Found" << PDAL_TEXT;
        QTest::newRow("gdaldem missing")
            << "Could not find 'gdaldem'.\n\nPlease install GDAL (typically via QGIS installation) or set "
               "GDALDEM_BIN environment variable."
            << "GDAL Not Found" << GDAL_TEXT;
        QTest::newRow("pipeline, connection in the output")
            << "PDAL pipeline failed:\nPDAL: readers.ept: Connection timed out" << "Network Error" << NETWORK_TEXT;
        QTest::newRow("pipeline, other output")
            << "PDAL pipeline failed:\nPDAL: writers.las: Unable to write output" << "PDAL Failed" << PDAL_FAILED_TEXT;
        QTest::newRow("pipeline, no output at all") << "PDAL pipeline failed:\n" << "PDAL Failed" << PDAL_FAILED_TEXT;
        QTest::newRow("pipeline, store refused (captured)")
            << QString::fromStdString("PDAL pipeline failed:\n" + fixture_text("pipeline-refused.stderr"))
            << "Network Error" << NETWORK_TEXT;
        QTest::newRow("pipeline, collection missing (captured)")
            << QString::fromStdString("PDAL pipeline failed:\n" + fixture_text("pipeline-404.stderr"))
            << "Network Error" << NETWORK_TEXT;
        QTest::newRow("pipeline, could-not-read in capitals")
            << "PDAL pipeline failed:\nPDAL: readers.ept: COULD NOT READ FROM 10.0.0.1/x" << "Network Error"
            << NETWORK_TEXT;
        QTest::newRow("index download, connection")
            << "Failed to download AWS LiDAR index and no cache available: connection to "
               "raw.githubusercontent.com failed: Couldn't connect to server"
            << "Network Error" << NETWORK_TEXT;
        QTest::newRow("index download, HTTP status")
            << "Failed to download AWS LiDAR index and no cache available: HTTP Error 500: Internal Server Error"
            << processing << "";
        QTest::newRow("DEM, pdal output") << "DEM generation failed:\nPDAL: writers.gdal: Grid width out of range"
                                          << "PDAL Failed" << PDAL_FAILED_TEXT;
        // Only the download pipeline's "could not read" speaks of the store.
        QTest::newRow("DEM, could not read a local file")
            << "DEM generation failed:\nPDAL: readers.las: Could not read from /tmp/x.laz" << "PDAL Failed"
            << PDAL_FAILED_TEXT;
        // The true cause before the words of the table.
        QTest::newRow("pipeline, disk full")
            << "PDAL pipeline failed:\nPDAL: writers.las: Couldn't write /out/laz/x.laz: No space left on device"
            << "Disk Full" << DISK_FULL_TEXT;
        QTest::newRow("DEM fill, disk full")
            << "filesystem error: cannot copy file: No space left on device [/out/dem/x.tif]" << "Disk Full"
            << DISK_FULL_TEXT;
        QTest::newRow("hillshade, read-only folder")
            << "Hillshade generation failed:\nERROR 4: Attempt to create new tiff file `/out/x.tif' failed: "
               "Read-only file system"
            << "Cannot Write Output" << CANNOT_WRITE_TEXT;
        QTest::newRow("pipeline file, permission")
            << "filesystem error: cannot open file: Permission denied [/out/laz/pipeline.json]"
            << "Cannot Write Output" << CANNOT_WRITE_TEXT;
        QTest::newRow("collection the store lacks")
            << "the server answered 404 for http://127.0.0.1:9/usgs-lidar-public/X/ept.json" << "Collection Not Found"
            << NOT_FOUND_TEXT;
        QTest::newRow("store not reached")
            << "connection to 127.0.0.1:9 failed: Couldn't connect to server" << "Network Error" << NETWORK_TEXT;
        QTest::newRow("hillshade, gdaldem usage") << "Hillshade generation failed:\nUsage: gdaldem hillshade"
                                                  << "GDAL Not Found" << GDAL_TEXT;
        QTest::newRow("hillshade, no words")
            << "Hillshade generation failed:\nERROR 4: /x/dem.tif: No such file or directory" << processing << "";

        // Case rules and order.
        QTest::newRow("connection and pdal, mixed case")
            << "Lost the CoNNecTion while Pdal was reading" << "Network Error" << NETWORK_TEXT;
        QTest::newRow("network in capitals") << "NETWORK unreachable" << "Network Error" << NETWORK_TEXT;
        QTest::newRow("No data") << "No data in this tile" << "No Data Available" << NO_DATA_TEXT;
        QTest::newRow("No LiDAR coverage") << "No LiDAR coverage here" << "No Data Available" << NO_DATA_TEXT;
        QTest::newRow("no data in lower case") << "the tile held no data" << processing << "";
        QTest::newRow("NO DATA in capitals") << "NO DATA" << processing << "";
        QTest::newRow("no data wins over connection")
            << "No data: connection lost" << "No Data Available" << NO_DATA_TEXT;
        QTest::newRow("pdal wins over gdal") << "pdal could not load gdal" << "PDAL Not Found" << PDAL_TEXT;
    }
    void failure_shows_its_box() {
        QFETCH(QString, message);
        QFETCH(QString, title);
        QFETCH(QString, text);
        if (text.isEmpty()) text = "An error occurred during processing:\n\n" + message;

        // A run whose one collection fails with the message.
        WorkflowStages stages = instant_stages();
        stages.clip = [failure = message.toStdString()](const BBox&, double, double, double, int, const LogFunc&,
                                                        const CancelCheck&, const SelectedFunc&) -> ClipResult {
            throw RuntimeFailure(failure);
        };
        AppHooks hooks = hooks_over(std::move(stages));
        hooks.list_datasets = [](double, double, double) { return DatasetListing{{"MO_2020", {}}}; };
        open_app(std::move(hooks));
        set_smart_selection(false);
        MessageRecorder rec;
        click_generate("44.05", "-123.07");
        QVERIFY(running());
        QTRY_VERIFY_WITH_TIMEOUT(!running(), RUN_TIMEOUT_MS);
        QCOMPARE(rec.messages.size(), size_t(1));
        QCOMPARE(rec.messages[0].kind, MessageKind::error);
        QCOMPARE(rec.messages[0].owner.data(), root.data());
        QCOMPARE(rec.messages[0].title, title);
        QCOMPARE(rec.messages[0].text, text);
        QCOMPARE(rec.messages[0].details, message);  // what actually failed
        QVERIFY(!progress());
    }

    // A failure with a kind is never boxed by the words of its message: a
    // tool's missing output names a folder whose words the table would
    // misread, and the box follows the tool instead.
    void kind_wins_over_the_words_of_the_message_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("title");
        QTest::newRow("DEM missing under a folder named pdal")
            << "DEM file was not created: /home/user/pdal-work/dem/x.tif" << "pdal" << "PDAL Failed";
        QTest::newRow("hillshade missing on a network share")
            << "Hillshade file was not created: /srv/network-share/x.tif" << "gdaldem" << "Tool Failed";
    }
    void kind_wins_over_the_words_of_the_message() {
        QFETCH(QString, message);
        QFETCH(QString, tool);
        QFETCH(QString, title);
        FailureConcern concern;
        concern.tool = tool.toStdString();
        concern.exit_status = 0;
        const auto box = error_box_for_kind(FailureKind::tool_failed, concern, message.toStdString());
        QVERIFY(box.has_value());
        QCOMPARE(QString::fromStdString(box->title), title);
        // The same text without a kind still goes by its words.
        QVERIFY(classify_processing_error(message.toStdString()).title != title.toStdString());
    }

    // Failures that carry their kind, seen as a user meets them: a store
    // that misbehaves in one way, or a pdal that fails without a word. The
    // box follows the kind, names the host or the exit status, and is never
    // the one a word of the message would pick.
    void failure_of_a_kind_shows_its_box_data() {
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");     // "{host}", "{base}" stand for the store's
        QTest::addColumn<QString>("details");  // a part of them
        QTest::newRow("a data tile answers 404")
            << int(StoreCase::TileMissing) << "Collection Incomplete"
            << "The point-cloud store {host} lacks part of this collection: it answered 404 (Not Found) for\n"
               "{base}/usgs-lidar-public/OR_AutzenThin_2023/ept-data/0-0-0-0.bin\n\n"
               "Choose another collection, or turn Smart Selection on to let Ombrivo try the others."
            << "the server answered 404 for {base}/usgs-lidar-public/OR_AutzenThin_2023/ept-data/0-0-0-0.bin";
        QTest::newRow("ept.json is not JSON")
            << int(StoreCase::GarbageDescription) << "Unreadable Answer"
            << "The server {host} sent something Ombrivo cannot read for\n"
               "{base}/usgs-lidar-public/OR_AutzenThin_2023/ept.json\n\n"
               "The service may be having trouble, or the address set for it may be wrong. Try again later."
            << "the server sent something that is not an EPT description for {base}";
        QTest::newRow("the store answers 500")
            << int(StoreCase::StoreFails) << "Server Error"
            << "The server {host} answered HTTP 500 for\n{base}/usgs-lidar-public/OR_AutzenThin_2023/ept.json\n\n"
               "The service may be having trouble. Try again later."
            << "the server answered 500 for {base}";
        QTest::newRow("the coverage index answers 500")
            << int(StoreCase::IndexFails) << "Server Error"
            << "The server {host} answered HTTP 500 for\n{base}/index.geojson\n\n"
               "The service may be having trouble. Try again later."
            << "Failed to download AWS LiDAR index and no cache available: HTTP Error 500";
        QTest::newRow("pdal exits 1 without a word")
            << int(StoreCase::SilentPdal) << "PDAL Failed" << PDAL_FAILED_TEXT
            << "PDAL pipeline failed:\npdal exited with status 1 and gave no message";
    }
    void failure_of_a_kind_shows_its_box() {
        QFETCH(int, fault);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, details);
        const auto what = StoreCase(fault);
        // A copy of the store whose newest collection lacks its data tile.
        TempDir store;
        fs::copy(fixtures_dir() / "store", store.path() / "store", fs::copy_options::recursive);
        fs::permissions(store.path() / "store", fs::perms::owner_all, fs::perm_options::add);
        const fs::path tile = store.path() / "store/usgs-lidar-public/OR_AutzenThin_2023/ept-data/0-0-0-0.bin";
        if (what == StoreCase::TileMissing) {
            fs::permissions(tile.parent_path(), fs::perms::owner_all, fs::perm_options::add);
            // Copies of the read-only fixtures are read-only too: on Windows
            // such a file cannot be removed until it may be written.
            fs::permissions(tile, fs::perms::owner_write, fs::perm_options::add);
            fs::remove(tile);
        }
        server = std::make_unique<TestHttpServer>(store.path() / "store");
        fs::path pdal = standin_pdal();
        if (what == StoreCase::TileMissing) {
            const auto tools = real_tool_dir();
            if (!tools) {
                if (real_pdal_required()) QFAIL("the real pdal is missing from the tool folder");
                QSKIP("no real pdal in bundle_bins (run scripts/real_pdal.sh)");
            }
            install_tool_folder(*tools);
            pdal = *tools / "pdal";
        }
        if (what == StoreCase::SilentPdal) pdal = write_fake_tool(iso->tmp() / "pdal", {"exit=1"});
        write_settings(pdal);
        if (what == StoreCase::IndexFails) server->set_fault(HttpFault::Status500);
        app.reset();
        delete root.data();
        drain_events();
        open_app();
        set_smart_selection(what == StoreCase::IndexFails);
        if (what != StoreCase::IndexFails) {
            // The index is listed (and cached); then the store misbehaves.
            when_modal_shows([this, what](QWidget* w) {
                if (what == StoreCase::GarbageDescription) server->set_fault(HttpFault::NotJson);
                if (what == StoreCase::StoreFails) server->set_fault(HttpFault::Status500);
                auto* list = find_named<QListWidget>(w, "dataset_list");
                QVERIFY(list && list->count() > 0);
                list->setCurrentRow(0);
                for (auto* b : w->findChildren<QPushButton*>())
                    if (b->text() == "OK") QTest::mouseClick(b, Qt::LeftButton);
            });
        }
        MessageRecorder rec;
        click_generate("44.050727", "-123.071215");
        QTRY_VERIFY_WITH_TIMEOUT(!running(), RUN_TIMEOUT_MS);
        const auto errors = errors_of(rec);
        QCOMPARE(errors.size(), size_t(1));
        const QString base = QString::fromStdString(server->base_url());
        const QString host = QString::fromStdString("127.0.0.1:" + std::to_string(server->port()));
        QCOMPARE(errors[0].kind, MessageKind::error);
        QCOMPARE(errors[0].title, title);
        QCOMPARE(errors[0].text, QString(text).replace("{host}", host).replace("{base}", base));
        QVERIFY2(errors[0].details.contains(QString(details).replace("{base}", base)), qPrintable(errors[0].details));
    }

    // Ends that are no error: an information or warning box that gives the
    // figures, and details that say more than the box.
    void end_that_is_no_error_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("more_details");
        QTest::newRow("no collection covers the place")
            << "No USGS/AWS LiDAR datasets found for this location. Try a different area within the United States."
            << int(MessageKind::information) << "No LiDAR Coverage"
            << "No USGS LiDAR collection covers the 0.25 sq mi around 44.05, -123.07.\n\n"
               "Try a different area within the United States."
            << "The coverage index lists no collection whose extent meets the square of 0.25 sq mi around 44.05, "
               "-123.07.";
        QTest::newRow("the chosen collection's clip is too small")
            << "Clipped LAZ file is too small (812 bytes). There may be insufficient LiDAR coverage for this area."
            << int(MessageKind::warning) << "Insufficient LiDAR Coverage"
            << "Clipped LAZ file is too small (812 bytes). There may be insufficient LiDAR coverage for this "
               "area.\n\nTry a smaller area, or turn Smart Selection off to choose a collection from the list."
            << "at least 100,000 ground points per sq mi are needed.";
        const QString all_insufficient =
            "All available datasets have insufficient LiDAR coverage for this area.\n\n"
            "Try a smaller area, or turn Smart Selection off to choose a collection from the list.";
        QTest::newRow("out of collections, none passed over")
            << all_insufficient << int(MessageKind::warning) << "Insufficient LiDAR Coverage" << all_insufficient
            << "";
    }
    void end_that_is_no_error() {
        QFETCH(QString, message);
        QFETCH(int, kind);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, more_details);
        WorkflowStages stages = instant_stages();
        stages.clip = [failure = message.toStdString()](const BBox&, double, double, double, int, const LogFunc&,
                                                        const CancelCheck&, const SelectedFunc&) -> ClipResult {
            throw RuntimeFailure(failure);
        };
        AppHooks hooks = hooks_over(std::move(stages));
        hooks.list_datasets = [](double, double, double) { return DatasetListing{{"MO_2020", {}}}; };
        open_app(std::move(hooks));
        set_smart_selection(false);
        MessageRecorder rec;
        click_generate("44.05", "-123.07");
        QTRY_VERIFY_WITH_TIMEOUT(!running(), RUN_TIMEOUT_MS);
        QCOMPARE(rec.messages.size(), size_t(1));
        QCOMPARE(int(rec.messages[0].kind), kind);
        QCOMPARE(rec.messages[0].title, title);
        QCOMPARE(rec.messages[0].text, text);
        if (more_details.isEmpty()) {
            QCOMPARE(rec.messages[0].details, message);
        } else {
            QVERIFY2(rec.messages[0].details.startsWith(message + "\n\n"), qPrintable(rec.messages[0].details));
            QVERIFY2(rec.messages[0].details.endsWith(more_details), qPrintable(rec.messages[0].details));
        }
    }

    // A pdal that cannot be found is named as such, with smart selection too:
    // no older collection can be clipped without it, so the fallback does not
    // hide it behind "insufficient coverage".
    // With smart selection off the collections are listed on a worker (the
    // index may have to be downloaded) behind the progress dialog and its
    // first message; the window keeps answering meanwhile. What the listing
    // found is then offered; a cancel confirmed meanwhile drops it.
    void listing_runs_behind_the_progress_dialog_data() {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("listed, then chosen") << false;
        QTest::newRow("cancelled while listing") << true;
    }
    void listing_runs_behind_the_progress_dialog() {
        QFETCH(bool, cancel);
        auto gate = std::make_shared<Gate>();
        auto clipped_rank = std::make_shared<std::atomic<int>>(-1);
        WorkflowStages stages = instant_stages();
        stages.clip = [clipped_rank](const BBox&, double, double, double, int rank, const LogFunc&,
                                     const CancelCheck&, const SelectedFunc&) -> ClipResult {
            *clipped_rank = rank;
            throw RuntimeFailure("PDAL pipeline failed:\nPDAL: stop here");
        };
        AppHooks hooks = hooks_over(std::move(stages));
        hooks.list_datasets = [gate](double, double, double) {
            gate->pass();
            return DatasetListing{{"MO_2020", {}}, {"MO_2015", {}}};
        };
        open_app(std::move(hooks));
        set_smart_selection(false);
        MessageRecorder rec;
        bool offered = false;
        if (!cancel) choose_collection_when_asked(1);
        else when_modal_shows([&](QWidget*) { offered = true; });
        click_generate("44.05", "-123.07");
        QTRY_VERIFY_WITH_TIMEOUT(gate->reached, 60000);
        QTRY_VERIFY(progress() && progress()->isVisible());
        QCOMPARE(find_named<QLabel>(progress(), "step_label")->text(), QString("Finding LiDAR datasets..."));
        QVERIFY(running());
        if (cancel) {
            rec.answers = {true};
            QTest::mouseClick(find_named<QPushButton>(progress(), "cancel_btn"), Qt::LeftButton);
        }
        gate->released = true;
        QTRY_VERIFY_WITH_TIMEOUT(!running() && !progress(), RUN_TIMEOUT_MS);
        drain_events();
        if (cancel) {
            QVERIFY(!offered);
            QCOMPARE(clipped_rank->load(), -1);
            QCOMPARE(errors_of(rec).size(), size_t(0));
        } else {
            QCOMPARE(clipped_rank->load(), 1);
            QCOMPARE(errors_of(rec).size(), size_t(1));
        }
    }

    void missing_pdal_data() {
        QTest::addColumn<bool>("smart");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("smart selection off") << false << "PDAL Not Found" << PDAL_TEXT;
        QTest::newRow("smart selection on") << true << "PDAL Not Found" << PDAL_TEXT;
    }
    void missing_pdal() {
        QFETCH(bool, smart);
        QFETCH(QString, title);
        QFETCH(QString, text);
        write_settings(iso->tmp() / "no-such-pdal");
        hide_tool("pdal", "PDAL_BIN");  // whatever this machine has (the Windows SDK's pdal.exe is on PATH)
        open_app();
        set_smart_selection(smart);
        if (!smart) choose_collection_when_asked(0);
        MessageRecorder rec;
        click_generate("44.050727", "-123.071215");
        QVERIFY(running());
        QTRY_VERIFY_WITH_TIMEOUT(!running(), RUN_TIMEOUT_MS);
        const auto errors = errors_of(rec);
        QCOMPARE(errors.size(), size_t(1));
        QCOMPARE(errors[0].title, title);
        QCOMPARE(errors[0].text, text);
        QCOMPARE(errors[0].details, QString("PDAL not found. Please install PDAL (typically via QGIS installation)."));
    }

    // After a smart fallback the box's details tell each collection that was
    // passed over and why, below the failure that ended the run.
    void failure_after_a_fallback_details_each_collection() {
        WorkflowStages stages;
        stages.clip = [](const BBox&, double, double, double, int rank, const LogFunc&, const CancelCheck&,
                         const SelectedFunc& on_selected) -> ClipResult {
            if (rank == 0) {
                on_selected("A_2023", 2);
                throw RuntimeFailure("PDAL pipeline failed:\nPDAL: readers.ept: Could not read from the store");
            }
            if (rank == 1) {
                on_selected("B_2019", 2);
                return ClipResult{"/nowhere/b.laz", ordered_json{{"id", 7}}, 26910};
            }
            throw RuntimeFailure("Requested dataset rank 2 but only 2 dataset(s) available.");
        };
        stages.validate_density = [](const fs::path&, double, const LogFunc&) {
            return DensityVerdict(false, 52214.4);
        };
        open_app(hooks_over(std::move(stages)));
        MessageRecorder rec;
        click_generate("44.05", "-123.07");
        QTRY_VERIFY_WITH_TIMEOUT(!running(), RUN_TIMEOUT_MS);
        const auto errors = errors_of(rec);
        QCOMPARE(errors.size(), size_t(1));
        // The end of the fallback says what to try instead.
        const QString all_insufficient =
            "All available datasets have insufficient LiDAR coverage for this area.\n\n"
            "Try a smaller area, or turn Smart Selection off to choose a collection from the list.";
        // Too few points is no error: a warning with the figures.
        QCOMPARE(errors[0].kind, MessageKind::warning);
        QCOMPARE(errors[0].title, QString("Insufficient LiDAR Coverage"));
        QCOMPARE(errors[0].text,
                 QString("The LiDAR collections that cover this place hold too few ground points for 0.25 sq mi:\n\n"
                         "- A_2023: could not be read (see the details)\n"
                         "- B_2019: 52,214 ground points per sq mi\n\n"
                         "At least 100,000 ground points per sq mi are needed.\n\n"
                         "Try a smaller area, or turn Smart Selection off to choose a collection from the list."));
        QCOMPARE(errors[0].details,
                 all_insufficient +
                     "\n\nCollections passed over:\n"
                     "- rank 0 (A_2023): PDAL pipeline failed:\nPDAL: readers.ept: Could not read from the store\n"
                     "- rank 1 (B_2019): Point density insufficient (52,214 points per sq mi; at least 100,000 needed)");
    }

    // ---- the viewer ----

    void viewer_that_cannot_be_made_is_reported_and_the_main_window_returns() {
        AppHooks hooks = hooks_over(instant_stages());
        hooks.create_viewer = [](const fs::path&, const fs::path&, const ordered_json&, std::function<void()>) {
            throw RuntimeFailure("no display for the picture");
        };
        open_app(std::move(hooks));
        bool hidden_before = false;
        MessageRecorder rec;
        rec.on_message = [&](const ShownMessage&) { hidden_before = !root->isVisible(); };
        click_generate("44.05", "-123.07");
        QTRY_VERIFY_WITH_TIMEOUT(!running(), RUN_TIMEOUT_MS);
        QTRY_COMPARE(rec.messages.size(), size_t(1));
        QCOMPARE(rec.messages[0].kind, MessageKind::error);
        QCOMPARE(rec.messages[0].title, QString("Viewer Error"));
        QCOMPARE(rec.messages[0].text, QString("Could not open viewer:\n\nno display for the picture"));
        QVERIFY(!hidden_before);  // shown again before the box
        QVERIFY(root->isVisible());
        QVERIFY(generate_btn()->isEnabled());
    }

    // ---- quitting during a run ----

    // The running tool is ended and no other starts: with smart selection the
    // end of the clip's tool would otherwise send the run on to the next
    // collection. What the worker posts afterwards is dropped, and the worker
    // lets go of what it shared once its last post is gone.
    void quit_during_a_run_ends_the_tool_and_starts_no_other() {
        auto clips = std::make_shared<std::atomic<int>>(0);
        WorkflowStages stages;
        stages.clip = [clips](const BBox&, double, double, double, int, const LogFunc&, const CancelCheck& cancel,
                              const SelectedFunc&) -> ClipResult {
            if (++*clips == 1) {
                run_tool_cancellable({path_text(tool_double()), "forever"}, get_bundled_lib_env(), cancel, "PDAL pipeline failed",
                                     "/nowhere/ground.laz", "Clipped LAZ was not created");
            }
            throw RuntimeFailure("PDAL pipeline failed:\n");
        };
        auto shared_orchestrator = std::make_shared<ProcessingOrchestrator>(std::move(stages));
        // Held by the worker's share of the run (with the run's progress
        // dialog) and by the window.
        const std::weak_ptr<ProcessingOrchestrator> orchestrator = shared_orchestrator;
        AppHooks hooks;
        hooks.orchestrator = std::move(shared_orchestrator);
        open_app(std::move(hooks));
        MessageRecorder rec(true);
        click_generate("44.05", "-123.07");
        QTRY_VERIFY_WITH_TIMEOUT(has_child_named("tool_double"), RUN_TIMEOUT_MS);

        root->close();  // Yes to "Processing in Progress"
        QVERIFY(!has_child_named("tool_double"));
        drain_events();
        QVERIFY(!root);
        app.reset();
        QTRY_VERIFY_WITH_TIMEOUT(orchestrator.expired(), RUN_TIMEOUT_MS);
        QCOMPARE(clips->load(), 1);
        QCOMPARE(errors_of(rec).size(), size_t(0));
    }

    // A run that ends while the quit question is open: the open question
    // stops claiming that processing runs, and its answer is taken for the
    // state at the time of answering — Yes quits, No lets the run's end
    // (here: the viewer) go ahead.
    void a_run_ending_while_quit_is_asked_updates_the_question_data() {
        QTest::addColumn<bool>("quit");
        QTest::newRow("Yes") << true;
        QTest::newRow("No") << false;
    }
    void a_run_ending_while_quit_is_asked_updates_the_question() {
        QFETCH(bool, quit);
        const auto render = new_gate();
        AppHooks hooks = hooks_over(gated_stages(nullptr, render));
        int viewers = 0;
        hooks.create_viewer = [&](const fs::path&, const fs::path&, const ordered_json&, std::function<void()>) {
            ++viewers;
        };
        open_app(std::move(hooks));
        click_generate("44.05", "-123.07");
        QTRY_VERIFY_WITH_TIMEOUT(render->reached, RUN_TIMEOUT_MS);

        QString asked_title, asked_text, later_title, later_text;
        bool still_processing_while_open = false;
        when_modal_shows([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            QVERIFY(box);
            asked_title = box->windowTitle();
            asked_text = box->text();
            render->released = true;  // the run ends now, behind the open question
            QTRY_COMPARE_WITH_TIMEOUT(box->windowTitle(), QString("Processing Finished"), RUN_TIMEOUT_MS);
            still_processing_while_open = running();  // its end waits for the answer
            later_title = box->windowTitle();
            later_text = box->text();
            QTest::mouseClick(box->button(quit ? QMessageBox::Yes : QMessageBox::No), Qt::LeftButton);
        });
        // The close request arrives from the event loop, as the window
        // manager's does, so that a window the answer takes away is not
        // still in the middle of its own close call.
        bool answered = false;
        QTimer::singleShot(0, root, [this, &answered] {
            root->close();
            answered = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(answered || !root, RUN_TIMEOUT_MS);
        QCOMPARE(asked_title, QString("Processing in Progress"));
        QCOMPARE(asked_text, QString("Processing is still running. Are you sure you want to quit?"));
        QVERIFY(still_processing_while_open);
        QCOMPARE(later_title, QString("Processing Finished"));
        QCOMPARE(later_text, QString("Processing has finished. Are you sure you want to quit?"));
        drain_events();
        if (quit) {
            QVERIFY(!root);
            QCOMPARE(viewers, 0);
        } else {
            QVERIFY(root);
            QVERIFY(!running());
            QCOMPARE(viewers, 1);
        }
    }
};

QTEST_MAIN(TestRunControl)
#include "test_run_control.moc"
