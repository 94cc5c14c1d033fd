// The main window: the form, restoring the area size, paste, Generate with its
// validation and collection choice, and quitting.
#include <memory>
#include <optional>

#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTabWidget>
#include <QtTest>

#include "gui/widgets.h"
#include "main_window_testing.h"
#include "utils/binary_paths.h"
#include "utils/cleanup.h"
#include "utils/config.h"
#include "base/failures.h"
#include "utils/progress.h"
#include "utils/subprocess_utils.h"

#include <csignal>
#include <array>
#include <fstream>
#include <future>
#include <thread>
#ifndef _WIN32
#include <unistd.h>
#endif

using namespace ombrivo;
using namespace ombrivo::testing;

namespace {

// One recorded call of the launch hook. `open_app` fills it by brace initialisation in the order
// latitude, longitude, size, smart, rank, so a change in the member order here has to be made
// there too.
struct Launch {
    double lat, lon, size;
    bool smart;
    int rank;
};


// The tail that the paste tests expect after each "Invalid format" reason. The tests compare the
// message text in full, so a changed word, line break or example in the application's help text
// has to be repeated here. The literal goes through `fromUtf8` because of its degree signs.
const QString EXPECTED_FORMAT = QString::fromUtf8(
    "\n\nExpected format:\n37.1032, -90.4558\nor\n37.1032 -90.4558\nor Google Earth KML placemark"
    "\nor 37.1032\u00b0 N, 90.4558\u00b0 W (also with minutes and seconds: 37\u00b006'11.5\"N)"
    "\nor 37,1032; -90,4558 (decimal commas)"
    "\nor a map link (Google Maps, Apple Maps, OpenStreetMap)");

// A workflow whose clip runs a tool that sleeps until it is ended from
// outside (it has no cancel check of its own); the failure that its end
// gives is told through `tool_end`.
WorkflowStages sleeping_tool_stages(const fs::path& tmp, std::shared_ptr<std::promise<std::string>> tool_end) {
    // Starts from the instant stages and replaces the clip alone, so a run gets to the tool
    // without real work before it.
    WorkflowStages stages = instant_stages();
    // Whether the tool has had its one run. The flag is shared because the clip lambda is stored
    // as a copyable function and its copies must see the same state. It is atomic so that it may
    // be set and read on different threads.
    auto told = std::make_shared<std::atomic<bool>>(false);
    stages.clip = [tmp, tool_end, told](const BBox&, double, double, double, int, const LogFunc&, const CancelCheck&,
                                        const SelectedFunc&) -> ClipResult {
        // A second clip call fails here, before it can reach the promise: `set_value` on a promise
        // that already has its value throws `std::future_error`.
        if (told->load()) throw RuntimeFailure("the tool ran already");
        // Stays empty if the tool ends without a failure. The promise then delivers an empty text,
        // and the tests that expect it to start with "Sleep failed:" do not pass.
        std::string failure;
        try {
            run_tool_cancellable({path_text(tool_double()), "forever"}, get_bundled_lib_env(), {}, "Sleep failed", tmp / "never",
                                 "no output");
        } catch (const Failure& e) {
            failure = e.message();
        }
        // Set before the promise gets its value, so whoever sees the future ready also finds the
        // flag set.
        told->store(true);
        tool_end->set_value(failure);
        // Thrown again after it has been told, so that the run sees a failed clip; there is no
        // `ClipResult` to return.
        throw RuntimeFailure(failure);
    };
    return stages;
}

// Whether the future has its value.
template <class T>
bool is_ready(const std::future<T>& f) {
    // A wait of zero seconds polls without blocking. The tests call this inside `QTRY_VERIFY`,
    // which has to keep the event loop turning while the tool ends.
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace

// Qt Test runs the private slots as tests, with `init` and `cleanup` around each data row; a slot
// whose name ends in `_data` supplies the rows for its namesake. `QObject` has to be the first
// base for moc. The tests drive the real window and look at what comes out of it: `launches` for
// started runs, `MessageRecorder` for message boxes, and the stored settings file. `open_app`
// records runs without starting them, while `open_app_with_runs` lets them go through given
// stages.
class TestMainWindow : public QObject, public MainWindowFixture {
    Q_OBJECT

    std::vector<Launch> launches;
    // Filled by `capture_url` while it is registered as the handler for https addresses.
    std::vector<QUrl> opened_urls;
    // The collections listed behind Generate with smart selection off.
    std::function<DatasetListing(double, double, double)> listing;
    // The gate of a run held by the test; let go at the end of each test.
    std::shared_ptr<Gate> held;

    // A main window over the given settings file text (none when empty)
    // whose runs are recorded instead of started and whose collections come
    // from `listing`.
    void open_app(const std::string& settings = {}) {
        AppHooks hooks;
        // Returns as soon as the values are noted, so a test can press Generate several times in a
        // row with no run to wait for.
        hooks.launch = [this](double lat, double lon, double size, bool smart, int rank) {
            launches.push_back({lat, lon, size, smart, rank});
        };
        // Calls `listing` through `this` at the time of the request, so a test may assign another
        // function to it after the window has been opened.
        hooks.list_datasets = [this](double lat, double lon, double size) { return listing(lat, lon, size); };
        // Tests rely on this rectangle: the place expected for the 600 by 400 collection dialog in
        // `several_collections_are_offered_for_a_choice` follows from the 500 by 680 window.
        open_main_window(QRect(200, 100, 500, 680), settings, std::move(hooks));
    }

    // A main window whose runs go through `stages`; a finished run's viewer
    // is closed as soon as it is made.
    void open_app_with_runs(WorkflowStages stages) {
        AppHooks hooks;
        // The orchestrator takes over the stages, so what their lambdas capture has to be held by
        // value or by shared pointer to last as long as the run.
        hooks.orchestrator = std::make_shared<ProcessingOrchestrator>(std::move(stages));
        // Calls `on_close` from within the creation itself, so a finished run gets back to the
        // main window without a viewer that the test would have to close.
        hooks.create_viewer = [](const fs::path&, const fs::path&, const ordered_json&,
                                 std::function<void()> on_close) { on_close(); };
        open_main_window(QRect(200, 100, 500, 680), {}, std::move(hooks));
    }

    // Starts a run that holds in its clip until `held` lets it go.
    void start_held_run() {
        // A new gate for each held run. The clip below captures its own shared reference, so the
        // gate stays alive for the run's thread even after `cleanup` has reset `held`.
        held = std::make_shared<Gate>();
        WorkflowStages stages = instant_stages();
        stages.clip = [gate = held](const BBox&, double, double, double, int, const LogFunc&, const CancelCheck&,
                                    const SelectedFunc&) {
            gate->pass();
            return ClipResult{"/nowhere/ground.laz", ordered_json{{"id", 7}}, 3857};
        };
        open_app_with_runs(std::move(stages));
        type_location("37", "-90");
        QTest::mouseClick(generate_btn(), Qt::LeftButton);
        // Waits until the clip has reached the gate, so a test that goes on from here finds the
        // run in progress and not still on its way there. The limit is generous for slow machines;
        // the wait ends as soon as the gate is reached.
        QTRY_VERIFY_WITH_TIMEOUT(held->reached, 60000);
    }

    // Chooses the area size as a user can: by its button.
    void choose_size(const QString& size) {
        // The sizes are listed in the order of the buttons, so the index found is the button's
        // index: "0.5" is at 1 and clicks `size_button(1)`. The comparison is by text, so "1"
        // would not match "1.0" and would end in the `QFAIL` below.
        for (int i = 0; i < 3; ++i) {
            if (size == QLatin1String(std::array{"0.25", "0.5", "1.0"}[i])) {
                click(size_button(i));
                QVERIFY(size_button(i)->isChecked());
                return;
            }
        }
        QFAIL(qPrintable("no button for the size " + size));
    }

public slots:
    // A slot because `QDesktopServices::setUrlHandler` calls its receiver by method name with a
    // `QUrl`. It is public because Qt Test would take a private slot for a test function.
    void capture_url(const QUrl& url) { opened_urls.push_back(url); }

private slots:
    // Every test starts with a fresh isolated platform, empty records, a listing without
    // collections and a window opened without settings text. The platform is made before the
    // window is opened. Tests that need other settings or real runs open a further window over
    // this one.
    void init() {
        iso = std::make_unique<IsolatedPlatform>();
        launches.clear();
        opened_urls.clear();
        listing = [](double, double, double) { return DatasetListing{}; };
        open_app();
    }
    // Runs after failed tests too. A held run is let go before the window is closed, as its clip
    // would otherwise go on waiting at the gate. Tests that held no run have a null `held`, and
    // resetting it keeps one test's gate from reaching the next.
    void cleanup() {
        if (held) held->released = true;
        held.reset();
        close_main_window();
    }

    void every_window_shows_its_texts_whole_data() {
        // The column name has to be the same as the variable name in `QFETCH`, which looks the
        // value up by that name and type.
        QTest::addColumn<double>("font_scale");
        QTest::newRow("default font") << 1.0;
        QTest::newRow("font 25 % larger") << 1.25;
    }
    void every_window_shows_its_texts_whole() {
        QFETCH(double, font_scale);
        // Set before `open_app`, because the window from `init` was built with the ordinary font.
        // The object has to live until the end of the function so that the dialogs opened later
        // are measured with the larger font as well.
        ScaledAppFont font(font_scale);
        open_app();
        // The macros return from this lambda and not from the test, so after clipped text in one
        // window the remaining windows are still examined. The test counts as failed all the same.
        // The null test comes first because `clipped_texts` is handed the window.
        auto check = [](QWidget* window, const char* which) {
            QVERIFY2(window && window->isVisible(), which);
            const std::vector<QString> clipped = clipped_texts(window);
            QVERIFY2(clipped.empty(),
                     qPrintable(QString(which) + ": " + QStringList(clipped.begin(), clipped.end()).join("; ")));
        };
        check(root, "main window");

        open_advanced_settings();
        check(advanced_dialog(), "Advanced Settings");
        click(advanced_button("cancel_btn"));

        set_show_log(true);
        check(log_window(), "log window");
        set_show_log(false);

        DatasetListing offered;
        for (const char* id : {"USGS_LPC_OR_WillametteValley_2009", "CO_Denver_2020"}) {
            offered.push_back({id, ordered_json{{"id", id}, {"year", 2020}}});
        }
        // Captures the list by value: `listing` is a member and stays in place after this function
        // and its locals have ended.
        listing = [offered](double, double, double) { return offered; };
        set_smart_selection(false);
        type_location("37", "-90");
        bool seen = false;
        // Has to be arranged before Generate is clicked, since the modal dialog runs its own event
        // loop and the test can act on it from the callback alone. The dialog is rejected there,
        // so no run starts and the window becomes usable again.
        when_modal_shows([&](QWidget* dialog) {
            check(dialog, "Select LiDAR Dataset");
            seen = true;
            static_cast<QDialog*>(dialog)->reject();
        });
        QTest::mouseClick(generate_btn(), Qt::LeftButton);
        // The listing answers after the click has returned, so both the dialog and the return of
        // the Generate button are waited for. Going on earlier would open the progress dialog
        // while the request is still being handled.
        QTRY_VERIFY(seen);
        QTRY_VERIFY(generate_btn()->isEnabled());

        ProgressDialog progress(root, "Generating Hillshade", 0, 7, "Finding LiDAR datasets...");
        progress.start();
        drain_events();
        check(progress.window(), "progress dialog");
        progress.close();
        drain_events();
    }

    // ---- the form ----

    void form_has_its_texts_and_looks() {
        auto* donation_label = named<QLabel>(root, "donation_label");
        auto* donation_strip = named<QFrame>(root, "donation_strip");
        auto* donation_strip_label = named<QLabel>(root, "donation_strip_label");
        QCOMPARE(donation_label->text(), QString("If you find this useful, please consider donating!"));
        QCOMPARE(donation_label->font().pointSize(), 10);
        QCOMPARE(donation_strip_label->text(), QString("Donate on PayPal"));
        QVERIFY(donation_strip_label->font().bold());
        QCOMPARE(donation_strip_label->palette().color(QPalette::WindowText), QColor(Qt::white));
        QCOMPARE(donation_strip->palette().color(QPalette::Window), QColor("#0070BA"));
        QCOMPARE(donation_strip->cursor().shape(), Qt::PointingHandCursor);

        QStringList groups;
        // `findChildren` walks the object tree in order, so this comparison checks the order of
        // the groups and the absence of a further one as well as their titles.
        for (auto* g : root->findChildren<QGroupBox*>()) groups << g->title();
        QCOMPARE(groups, QStringList({"Enter Location", "Area Size", "Dataset Selection"}));
        QStringList radios;
        for (int i = 0; i < 3; ++i) radios << size_button(i)->text();
        QCOMPARE(radios, QStringList({"Small (0.25 sq mi)", "Medium (0.5 sq mi)", "Large (1.0 sq mi)"}));
        QVERIFY(size_button(0)->isChecked());
        QCOMPARE(smart_select_check()->text(), QString("Smart Selection (automatically find best dataset)"));
        QVERIFY(smart_select_check()->isChecked());
        QCOMPARE(generate_btn()->text(), QString("Generate Hillshade"));
        QCOMPARE(generate_btn()->width(), width_in_chars(generate_btn(), 30));
        QCOMPARE(paste_btn()->text(), QString("Paste Coordinates"));
        QCOMPARE(advanced_btn()->text(), QString("Advanced Settings"));
        QVERIFY(lat_entry()->text().isEmpty() && lon_entry()->text().isEmpty());

        // The note is looked up by its text. Without this flag, a changed or missing note would
        // leave the loop with nothing to compare and the test would pass.
        bool found_note = false;
        for (auto* l : root->findChildren<QLabel*>()) {
            if (l->text() == "When enabled, the app will try older datasets if the newest has insufficient data.") {
                found_note = true;
                QCOMPARE(l->font().pointSize(), 9);
                QCOMPARE(l->palette().color(QPalette::WindowText), QColor("gray"));
            }
        }
        QVERIFY(found_note);
        QStringList hints;
        for (auto* l : root->findChildren<QLabel*>())
            if (l->text().startsWith("(e.g.")) hints << l->text();
        QCOMPARE(hints, QStringList({"(e.g., 37.1032)", "(e.g., -90.4558)"}));
    }

    void tab_order_follows_the_form() {
        QApplication::setActiveWindow(root);
        QVERIFY(QTest::qWaitForWindowActive(root));
        lat_entry()->setFocus();
        // The expected stops after the latitude field. A new control in the form that takes Tab
        // focus has to be entered here at its place.
        QList<QWidget*> expected = {lon_entry(),     paste_btn(),          size_button(0), size_button(1),
                                    size_button(2), smart_select_check(), generate_btn(), advanced_btn(),
                                    named<QPushButton>(root, "kept_runs_btn"), named<QPushButton>(root, "about_btn")};
        QWidget* w = lat_entry();
        // Follows the focus chain from the latitude field and passes over widgets that Tab does
        // not stop at, such as labels. The walk goes on from the widget just compared, so an
        // additional stop between two expected ones fails as well. The chain is a ring, and the
        // inner loop ends at the latest when it is back at the latitude field.
        for (QWidget* next : expected) {
            w = w->nextInFocusChain();
            while (!(w->focusPolicy() & Qt::TabFocus)) w = w->nextInFocusChain();
            QCOMPARE(w, next);
        }
    }

    void donation_strip_changes_colour_on_hover_and_opens_the_page() {
        auto colour = [&](QWidget* w) { return w->palette().color(QPalette::Window); };
        auto* donation_strip = named<QFrame>(root, "donation_strip");
        auto* donation_strip_label = named<QLabel>(root, "donation_strip_label");
        // As Qt tells them: the pointer entering the label enters the strip
        // first; leaving the strip leaves both.
        QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(donation_strip, &enter);
        QApplication::sendEvent(donation_strip_label, &enter);
        QCOMPARE(colour(donation_strip), QColor("#005EA6"));
        QCOMPARE(colour(donation_strip_label), QColor("#005EA6"));
        QApplication::sendEvent(donation_strip, &leave);
        QCOMPARE(colour(donation_strip), QColor("#0070BA"));
        QCOMPARE(colour(donation_strip_label), QColor("#0070BA"));
        // The pointer enters the strip's margin without touching the label. The label has to take
        // the hover colour nevertheless, or it would stand out as a patch of the old colour.
        QApplication::sendEvent(donation_strip, &enter);
        QCOMPARE(colour(donation_strip_label), QColor("#005EA6"));

        // Hands https addresses to `capture_url`, so the clicks below are recorded and no browser
        // opens.
        QDesktopServices::setUrlHandler("https", this, "capture_url");
        // The right button comes first, while the record is still empty, so a count of zero shows
        // that this click opened nothing.
        QTest::mouseClick(donation_strip_label, Qt::RightButton);
        QCOMPARE(opened_urls.size(), size_t(0));
        QTest::mouseClick(donation_strip_label, Qt::LeftButton);
        QTest::mouseClick(donation_strip, Qt::LeftButton, {}, QPoint(3, 3));
        // Removed before the results are compared: a failing `QCOMPARE` returns from the test at
        // once and would leave the handler registered for the tests after it.
        QDesktopServices::unsetUrlHandler("https");
        QCOMPARE(opened_urls.size(), size_t(2));
        QCOMPARE(opened_urls[0], QUrl(DEFAULT_DONATION_URL));
    }

    // ---- restoring the area size ----

    // ---- a settings file that cannot be read ----

    void an_unreadable_settings_file_is_kept_and_told_once() {
        // `init` has already opened a window on the first platform. The test needs a start that
        // finds the broken file as its first settings file, so it closes that window and takes a
        // new platform.
        close_main_window();
        iso = std::make_unique<IsolatedPlatform>();
        // Cut off in the middle of a member name, as a write that was interrupted would leave it;
        // no JSON parser can complete it.
        const std::string truncated =
            R"({"aws_index_url": "https://mirror.example/index.geojson", "binary_overrides": {"pdal": {"ena)";
        const fs::path file = iso->config_file();
        MessageRecorder rec;
        // Starts as true so that the check below fails if the message handler is never called.
        bool written_before_told = true;
        // Looks at the disk at the moment the message is shown. By then the broken file has to be
        // gone from its place and the defaults must not be there yet, so the file is expected to
        // be absent.
        rec.on_message = [&](const ShownMessage&) { written_before_told = fs::exists(file); };
        open_app(truncated);
        QTRY_COMPARE(rec.messages.size(), size_t(1));
        const ShownMessage& told = rec.messages[0];
        QCOMPARE(told.kind, MessageKind::warning);
        QCOMPARE(told.owner.data(), root.data());
        QCOMPARE(told.title, QString("Settings Could Not Be Read"));
        // The kept copy is searched by the fixed start of its name, because the rest differs from
        // case to case; `rfind` with position 0 is a test for that start. Exactly one copy may
        // exist, and its bytes have to equal the broken text.
        std::vector<fs::path> kept;
        for (const auto& entry : fs::directory_iterator(file.parent_path())) {
            if (entry.path().filename().string().rfind("config.json.broken-", 0) == 0) kept.push_back(entry.path());
        }
        QCOMPARE(kept.size(), size_t(1));
        QCOMPARE(read_file(kept[0]), truncated);
        QVERIFY2(told.text.contains("The file has been kept as:\n" + QString::fromStdString(kept[0].string())),
                 qPrintable(told.text));
        QVERIFY(told.details.contains("could not be read"));
        // The defaults are written only once the user has been told.
        QVERIFY(!written_before_told);
        QTRY_VERIFY(fs::exists(file));
        QCOMPARE(parse_json_document(read_file(file)).dump(), get_default_config().dump());

        // The next start reads that file and has nothing to tell.
        rec.clear();
        open_app();
        // Waiting for zero messages would succeed at once and prove nothing. The event loop is
        // therefore turned twice, so that a message queued at the start, or queued by an event of
        // the first turn, has its chance to appear.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(rec.messages.size(), size_t(0));
    }

    void area_size_is_restored_from_the_settings_data() {
        // `size` is the number that Generate must launch with and `checked` the index of the
        // button. The rows cover stored numbers, a number written as text, values of the wrong
        // type and missing members. For instance, the integer 1 selects button 2 and launches with
        // 1.0, while "big" falls back to button 0 and 0.25.
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("size");
        QTest::addColumn<int>("checked");  // -1: none
        QTest::newRow("no file") << "" << "0.25" << 0;
        QTest::newRow("real 0.5") << R"({"last_location": {"size_sqmi": 0.5}})" << "0.5" << 1;
        QTest::newRow("real 1.0") << R"({"last_location": {"lat": 1.0, "lon": 2.0, "size_sqmi": 1.0}})" << "1.0" << 2;
        QTest::newRow("integer 1") << R"({"last_location": {"size_sqmi": 1}})" << "1.0" << 2;
        // A size no button offers selects the default one.
        QTest::newRow("real 2.0") << R"({"last_location": {"size_sqmi": 2.0}})" << "0.25" << 0;
        QTest::newRow("a word") << R"({"last_location": {"size_sqmi": "big"}})" << "0.25" << 0;
        QTest::newRow("text") << R"({"last_location": {"size_sqmi": "0.5"}})" << "0.5" << 1;
        QTest::newRow("not an object") << R"({"last_location": [0.5]})" << "0.25" << 0;
        QTest::newRow("null") << R"({"last_location": null})" << "0.25" << 0;
        QTest::newRow("smart off stored") << R"({"preferences": {"smart_select": false}})" << "0.25" << 0;
    }
    void area_size_is_restored_from_the_settings() {
        QFETCH(QString, settings);
        QFETCH(QString, size);
        QFETCH(int, checked);
        open_app(settings.toStdString());
        for (int i = 0; i < 3; ++i) QCOMPARE(size_button(i)->isChecked(), i == checked);
        // Holds for all rows, including the one that stores `smart_select` as false: smart
        // selection is on again at each start. The same goes for the coordinates, which stay empty
        // even in the row that stores a latitude and a longitude.
        QVERIFY(smart_select_check()->isChecked());
        QVERIFY(lat_entry()->text().isEmpty());
        QVERIFY(lon_entry()->text().isEmpty());
        // Generate takes the restored size.
        type_location("1", "2");
        MessageRecorder rec;
        QTest::mouseClick(generate_btn(), Qt::LeftButton);
        QCOMPARE(rec.messages.size(), size_t(0));
        QCOMPARE(launches.size(), size_t(1));
        QCOMPARE(launches[0].size, size.toDouble());
    }

    void clicking_a_size_button_sets_the_value() {
        // The stored 2.0 belongs to no button, so the first launch shows that the clicked size
        // replaces whatever was taken from the settings.
        open_app(R"({"last_location": {"size_sqmi": 2.0}})");
        type_location("1", "2");
        QTest::mouseClick(size_button(2), Qt::LeftButton);
        QTest::mouseClick(generate_btn(), Qt::LeftButton);
        QTest::mouseClick(size_button(1), Qt::LeftButton);
        QTest::mouseClick(generate_btn(), Qt::LeftButton);
        QCOMPARE(launches.size(), size_t(2));
        QCOMPARE(launches[0].size, 1.0);
        QCOMPARE(launches[1].size, 0.5);
    }

    // ---- paste ----

    void paste_fills_both_fields_or_explains_data() {
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QString>("lat");  // expected field texts (unchanged on failure)
        QTest::addColumn<QString>("lon");
        QTest::addColumn<QString>("title");  // empty: no message
        QTest::addColumn<QString>("text");
        // Two different refusals: `find2` is for input that yields fewer than two values, `parse`
        // for input whose parts cannot be read as numbers. " , , " falls under the first, "north
        // 37 west 90" under the second.
        const QString find2 = "Could not find two coordinate values." + EXPECTED_FORMAT;
        const QString parse = "Could not parse coordinates." + EXPECTED_FORMAT;
        QTest::newRow("comma space") << "37.1032, -90.4558" << "37.1032" << "-90.4558" << "" << "";
        QTest::newRow("comma") << "37.1032,-90.4558" << "37.1032" << "-90.4558" << "" << "";
        QTest::newRow("spaces") << "  37.1032   -90.4558\n" << "37.1032" << "-90.4558" << "" << "";
        QTest::newRow("no-break spaces") << QString::fromUtf8("\u00a037.1032,\u00a0-90.4558\u2003") << "37.1032"
                                         << "-90.4558" << "" << "";
        QTest::newRow("third number refused")
            << "44.05, -123.07, 5" << "old lat" << "old lon" << "Invalid format"
            << "Found 3 values where a location has two: latitude and longitude." + EXPECTED_FORMAT;
        // Plain numbers go into the fields exactly as written, with plus sign, trailing zero and
        // exponent. Other notations are converted to decimal degrees first.
        QTest::newRow("written as typed") << "+37.10320 -9.04558e1" << "+37.10320" << "-9.04558e1" << "" << "";
        // Pasting does not check the range. A latitude of 95 is accepted here and refused later,
        // when Generate is pressed.
        QTest::newRow("out of range kept") << "95 10" << "95" << "10" << "" << "";
        // KML puts longitude first and may add a height. The values have to change places on their
        // way into the fields, and the height is dropped without counting as a third number.
        QTest::newRow("kml with height")
            << "<Placemark><Point><coordinates>-90.4558,37.1032,0</coordinates></Point></Placemark>"
            << "37.1032" << "-90.4558" << "" << "";
        // Values from KML are written back as real numbers, so -90 becomes "-90.0"; compare the
        // plain row above, where "95" stays "95".
        QTest::newRow("kml whole numbers") << "<coordinates>\n  -90,37,0\n</coordinates>" << "37.0" << "-90.0" << ""
                                           << "";
        // The exponent that is accepted in plain text is refused inside a `coordinates` element.
        QTest::newRow("kml exponent") << "<coordinates>-9.04558e1,37.1032,0</coordinates>" << "old lat" << "old lon"
                                      << "Invalid format" << parse;
        QTest::newRow("kml one value") << "<coordinates>-90.4558</coordinates>" << "old lat" << "old lon"
                                       << "Invalid format" << find2;
        // An element with a single value followed by a 5 is not read as KML. The whole text is
        // taken as two plain parts, of which the first, with its tags, is not a number. That gives
        // the parse message instead of the one about missing values.
        QTest::newRow("kml two values as plain") << "<coordinates>-90.4558</coordinates> 5" << "old lat" << "old lon"
                                                 << "Invalid format" << parse;
        QTest::newRow("degrees and hemispheres") << QString::fromUtf8("44.0507\u00b0 N, 123.0712\u00b0 W") << "44.0507"
                                                 << "-123.0712" << "" << "";
        // Latitude: 44 + 3/60 + 2.5/3600 = 44.050694 after rounding to six places. Longitude: 123
        // + 4/60 + 16.3/3600 = 123.071194, made negative by the W.
        QTest::newRow("degrees, minutes, seconds")
            << QString::fromUtf8("44\u00b003'02.5\"N 123\u00b004'16.3\"W") << "44.050694" << "-123.071194" << "" << "";
        QTest::newRow("map link") << "https://www.google.com/maps/@44.050727,-123.071215,17z" << "44.050727"
                                  << "-123.071215" << "" << "";
        QTest::newRow("one number") << "37.1032" << "old lat" << "old lon" << "Invalid format" << find2;
        QTest::newRow("letters") << "north 37 west 90" << "old lat" << "old lon" << "Invalid format" << parse;
        QTest::newRow("commas only") << " , , " << "old lat" << "old lon" << "Invalid format" << find2;
        QTest::newRow("white space only") << " \n\t " << "old lat" << "old lon" << "Empty clipboard"
                                          << "Clipboard is empty.";
    }
    void paste_fills_both_fields_or_explains() {
        QFETCH(QString, clipboard);
        QFETCH(QString, lat);
        QFETCH(QString, lon);
        QFETCH(QString, title);
        QFETCH(QString, text);
        // Known texts in both fields make an untouched field recognisable: the failure rows expect
        // "old lat" and "old lon" to be still there, so a paste that fills one field and then
        // fails is noticed.
        retype(lat_entry(), "old lat");
        retype(lon_entry(), "old lon");
        QApplication::clipboard()->setText(clipboard);
        MessageRecorder rec;
        QTest::mouseClick(paste_btn(), Qt::LeftButton);
        QCOMPARE(lat_entry()->text(), lat);
        QCOMPARE(lon_entry()->text(), lon);
        if (title.isEmpty()) {
            QCOMPARE(rec.messages.size(), size_t(0));
        } else {
            QCOMPARE(rec.messages.size(), size_t(1));
            QCOMPARE(rec.messages[0].title, title);
            QCOMPARE(rec.messages[0].text, text);
            // An empty clipboard is a plain notice; the other refusals are errors. The kind is
            // derived from the title, so a new row with another kind would need its own column.
            QCOMPARE(rec.messages[0].kind, title == "Empty clipboard" ? MessageKind::information : MessageKind::error);
            QCOMPARE(rec.messages[0].owner.data(), root.data());
        }
    }

    // A pair or a map link pasted into either field fills both fields, as
    // Paste Coordinates does; three numbers are refused with its message; a
    // single number or a word is pasted as usual.
    void a_pair_pasted_into_either_field_fills_both() {
        const QString three = "Found 3 values where a location has two: latitude and longitude." + EXPECTED_FORMAT;
        // An empty `lat` stands for a paste that fills no pair, and `message` then separates
        // ordinary text from refused text. That gives three outcomes: both fields filled, ordinary
        // paste, or refusal with both fields left empty.
        struct Case {
            const char* clipboard;
            const char* lat;  // both fields after the paste; empty: pasted as usual into the field
            const char* lon;
            QString message;  // empty: none
        };
        const Case cases[] = {
            {"37.1032, -90.4558", "37.1032", "-90.4558", ""},
            {"44.0507\u00b0 N, 123.0712\u00b0 W", "44.0507", "-123.0712", ""},
            {"https://www.openstreetmap.org/#map=17/44.0507/-123.0712", "44.0507", "-123.0712", ""},
            {"44,0507; -123,0712", "44.0507", "-123.0712", ""},
            {"44.05, -123.07, 5", "", "", three},
            {"37.1032", "", "", ""},
            {"north", "", "", ""},
        };
        // Runs all cases once from each field, because the values must land in the right fields
        // wherever the cursor was. Pasting into the longitude field still puts the first number of
        // a plain pair into the latitude field.
        for (QLineEdit* field : {lat_entry(), lon_entry()}) {
            QLineEdit* other = field == lat_entry() ? lon_entry() : lat_entry();
            for (const Case& c : cases) {
                // Both fields are emptied before each case, since a value left by the case before
                // could pass for the result of this one.
                retype(lat_entry(), "");
                retype(lon_entry(), "");
                field->setFocus();
                QApplication::clipboard()->setText(QString::fromUtf8(c.clipboard));
                MessageRecorder rec;
                // The paste goes through the keyboard shortcut of the field itself, a different
                // way in than the Paste Coordinates button used by the tests above.
                QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
                if (*c.lat) {
                    QCOMPARE(lat_entry()->text(), QString::fromUtf8(c.lat));
                    QCOMPARE(lon_entry()->text(), QString::fromUtf8(c.lon));
                } else if (c.message.isEmpty()) {
                    QCOMPARE(field->text(), QString::fromUtf8(c.clipboard));  // pasted as usual, there only
                    QCOMPARE(other->text(), QString());
                } else {
                    QCOMPARE(field->text(), QString());  // refused: both fields as they were
                    QCOMPARE(other->text(), QString());
                }
                QCOMPARE(rec.messages.size(), size_t(c.message.isEmpty() ? 0 : 1));
                if (!c.message.isEmpty()) {
                    QCOMPARE(rec.messages[0].title, QString("Invalid format"));
                    QCOMPARE(rec.messages[0].text, c.message);
                }
            }
        }
    }

    // A pair pasted the wrong way round fills the fields as written and is
    // told below them and below Paste Coordinates, which does not move.
    void a_swapped_pair_is_told_at_the_fields() {
        auto* note = named<QLabel>(root, "coordinate_order_note");
        QVERIFY(!note->isVisible());
        // Taken while the note is hidden. The position is compared again after the note has
        // appeared and after it has gone, so a layout that gives way to the note fails either
        // time.
        const QPoint paste_at = paste_btn()->mapTo(root, QPoint(0, 0));
        QApplication::clipboard()->setText("-123.07, 44.05");
        MessageRecorder rec;
        QTest::mouseClick(paste_btn(), Qt::LeftButton);
        QCOMPARE(lat_entry()->text(), QString("-123.07"));
        QCOMPARE(lon_entry()->text(), QString("44.05"));
        QCOMPARE(rec.messages.size(), size_t(0));
        QVERIFY(note->isVisible());
        QVERIFY(note->text().contains("this looks like longitude, latitude"));
        QCOMPARE(paste_btn()->mapTo(root, QPoint(0, 0)), paste_at);
        // Typing the pair the right way round takes the note away.
        retype(lat_entry(), "44.05");
        retype(lon_entry(), "-123.07");
        QVERIFY(!note->isVisible());
        QCOMPARE(paste_btn()->mapTo(root, QPoint(0, 0)), paste_at);
    }

    void paste_without_text_on_the_clipboard() {
        MessageRecorder rec;
        // A cleared clipboard and one holding just an image both count as having no text and give
        // an error. Text made of white space is a different case, told as "Empty clipboard" in the
        // paste rows.
        QApplication::clipboard()->clear();
        QTest::mouseClick(paste_btn(), Qt::LeftButton);
        // Allocated without an owner because `setMimeData` passes the object to the clipboard,
        // which deletes it.
        auto* image_only = new QMimeData;
        image_only->setData("image/png", QByteArray("\x89PNG", 4));
        QApplication::clipboard()->setMimeData(image_only);
        QTest::mouseClick(paste_btn(), Qt::LeftButton);
        QCOMPARE(rec.messages.size(), size_t(2));
        for (const auto& m : rec.messages) {
            QCOMPARE(m.kind, MessageKind::error);
            QCOMPARE(m.title, QString("Clipboard error"));
            QCOMPARE(m.text, QString("Could not access clipboard."));
        }
    }

    // ---- Generate ----

    void generate_validates_the_input_data() {
        QTest::addColumn<QString>("lat");
        QTest::addColumn<QString>("lon");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("title");  // empty: accepted and started
        QTest::addColumn<QString>("text");
        const QString missing = "Please enter or paste your latitude and longitude coordinates.\n\n"
                                "You can use the 'Paste Coordinates' button to quickly fill both fields.";
        const QString check = "Please check your input:\n\n";
        QTest::newRow("ok") << "37.1032" << "-90.4558" << "0.25" << "" << "";
        // The limits themselves belong to the range: 90 and -180 are accepted here, -90 and 180 in
        // the next row. That row also has blanks around the latitude, which must be trimmed before
        // the conversion.
        QTest::newRow("corners") << "90" << "-180" << "0.5" << "" << "";
        QTest::newRow("other corners") << " -90 " << "180.0" << "1.0" << "" << "";
        QTest::newRow("lat empty") << "" << "-90" << "0.25" << "Missing Coordinates" << missing;
        QTest::newRow("lon blank") << "37" << "   " << "0.25" << "Missing Coordinates" << missing;
        QTest::newRow("lat above") << "90.0000001" << "0" << "0.25" << "Invalid Input"
                                   << check + "Latitude must be between -90 and 90";
        // "nan" is read as a number and has to fail at the range check. Every ordered comparison
        // with NaN is false, so a check written as "below -90 or above 90" would let it through,
        // whereas "not within the limits" catches it.
        QTest::newRow("lat nan") << "nan" << "0" << "0.25" << "Invalid Input"
                                 << check + "Latitude must be between -90 and 90";
        QTest::newRow("lat -inf") << "-inf" << "0" << "0.25" << "Invalid Input"
                                  << check + "Latitude must be between -90 and 90";
        QTest::newRow("lon inf") << "0" << "Infinity" << "0.25" << "Invalid Input"
                                 << check + "Longitude must be between -180 and 180";
        QTest::newRow("lon below") << "0" << "-180.5" << "0.25" << "Invalid Input"
                                   << check + "Longitude must be between -180 and 180";
        // Neither value is a number, but a single message about the latitude is expected: the
        // latitude is read first and the first failure ends the validation.
        QTest::newRow("lat text") << "abc" << "x" << "0.25" << "Invalid Input"
                                  << check + "Latitude: \"abc\" is not a number";
        // Both values are read before either range is checked. The unreadable longitude is
        // therefore reported, although the latitude of 95 is also wrong. The row also shows that a
        // decimal comma typed into a field is not accepted.
        QTest::newRow("lon text, lat out of range") << "95" << "1,5" << "0.25" << "Invalid Input"
                                                    << check + "Longitude: \"1,5\" is not a number";
        QTest::newRow("hex") << "0x10" << "0" << "0.25" << "Invalid Input"
                             << check + "Latitude: \"0x10\" is not a number";
    }
    void generate_validates_the_input() {
        QFETCH(QString, lat);
        QFETCH(QString, lon);
        QFETCH(QString, size);
        QFETCH(QString, title);
        QFETCH(QString, text);
        choose_size(size);
        // A missing file counts as an empty text, both here and in the comparison at the end.
        // Refused input must therefore neither create the file nor change one that exists.
        const std::string stored_before = fs::exists(iso->config_file()) ? read_file(iso->config_file()) : "";
        type_location(lat, lon);
        MessageRecorder rec;
        QTest::mouseClick(generate_btn(), Qt::LeftButton);
        if (title.isEmpty()) {
            QCOMPARE(rec.messages.size(), size_t(0));
            QCOMPARE(launches.size(), size_t(1));
            QCOMPARE(launches[0].lat, lat.trimmed().toDouble());
            QCOMPARE(launches[0].size, size.toDouble());
            QVERIFY(launches[0].smart);
            QCOMPARE(launches[0].rank, 0);
        } else {
            QCOMPARE(rec.messages.size(), size_t(1));
            QCOMPARE(rec.messages[0].kind, MessageKind::error);
            QCOMPARE(rec.messages[0].title, title);
            QCOMPARE(rec.messages[0].text, text);
            QCOMPARE(launches.size(), size_t(0));
            // Nothing stored.
            QCOMPARE(fs::exists(iso->config_file()) ? read_file(iso->config_file()) : "", stored_before);
        }
    }

    void generate_stores_the_location_as_numbers() {
        // The size is stored as the integer 1 so that the test can see it rewritten as a real
        // number. `show_log` is there to show that a member Generate has no business with survives
        // the rewriting.
        open_app(R"({"last_location": {"size_sqmi": 1}, "preferences": {"smart_select": true, "show_log": true}})");
        type_location("37.1032", " -90.4558");
        set_smart_selection(false);
        // A single collection starts the run without a dialog, but only after the listing has
        // answered, hence the waiting comparison after the click.
        listing = [](double, double, double) { return DatasetListing{{"only", {}}}; };
        QTest::mouseClick(generate_btn(), Qt::LeftButton);
        QTRY_COMPARE(launches.size(), size_t(1));
        const ordered_json s = stored();
        // The settings are an `ordered_json`, so the dumped text also fixes the order of the
        // members.
        QCOMPARE(QString::fromStdString(s["last_location"].dump()),
                 QString(R"({"lat":37.1032,"lon":-90.4558,"size_sqmi":1.0})"));
        // Asks for the type explicitly, because the JSON library treats 1 and 1.0 as equal in a
        // comparison. The search in the raw file further down checks the same thing in the written
        // text.
        QVERIFY(s["last_location"]["size_sqmi"].is_number_float());
        QCOMPARE(s["preferences"]["smart_select"].get<bool>(), false);
        QCOMPARE(s["preferences"]["show_log"].get<bool>(), true);  // other members untouched
        QVERIFY(read_file(iso->config_file()).find("\"size_sqmi\": 1.0") != std::string::npos);
    }

    void storing_fails_quietly_on_the_console() {
        // The number 5 stands where an object is expected, so the member for smart selection
        // cannot be set in it and storing the location fails.
        open_app(R"({"preferences": 5})");
        type_location("1", "2");
        StdoutCapture out;
        MessageRecorder rec;
        QTest::mouseClick(generate_btn(), Qt::LeftButton);
        // Given back before the checks, as Qt Test reports failures on standard output by default
        // and they would otherwise end up in the capture.
        out.restore();
        QVERIFY(out.text().find("Warning: Could not save location (") != std::string::npos);
        QCOMPARE(launches.size(), size_t(1));  // the run still starts
        QCOMPARE(rec.messages.size(), size_t(0));
    }

    void return_in_a_coordinate_field_presses_generate() {
        MessageRecorder rec;
        // The longitude is left empty for the first press, so the resulting message proves that
        // Return reached Generate without starting anything. Filling it then lets the second press
        // start the run.
        type_location("37", "");
        QTest::keyClick(lat_entry(), Qt::Key_Return);
        QCOMPARE(rec.messages.size(), size_t(1));
        QCOMPARE(rec.messages[0].title, QString("Missing Coordinates"));
        QTest::keyClicks(lon_entry(), "-90");
        // `Key_Enter` is the key of the number pad and a different key code from `Key_Return`, so
        // both need to be handled and tested.
        QTest::keyClick(lon_entry(), Qt::Key_Enter);
        QCOMPARE(launches.size(), size_t(1));
    }

    // During a run Generate cannot be pressed, by a click or by Return in a
    // coordinate field; the run ends as it would have.
    void generate_during_a_run_starts_nothing() {
        start_held_run();
        MessageRecorder rec;
        QVERIFY(!generate_btn()->isEnabled());
        QTest::mouseClick(generate_btn(), Qt::LeftButton);
        QTest::keyClick(lat_entry(), Qt::Key_Return);
        // Lets anything the click or the key press may have queued come out before the messages
        // are counted; otherwise the zero could be just too early.
        drain_events();
        QCOMPARE(rec.messages.size(), size_t(0));
        held->released = true;
        // The button becomes available again when the run has ended. The viewer closes itself on
        // creation, so the main window has to be visible again afterwards.
        QTRY_VERIFY_WITH_TIMEOUT(generate_btn()->isEnabled(), 60000);
        QCOMPARE(rec.messages.size(), size_t(0));
        QVERIFY(root->isVisible());
    }

    // ---- the listing with smart selection off ----

    void smart_selection_on_lists_nothing() {
        bool listed = false;
        listing = [&](double, double, double) {
            listed = true;
            return DatasetListing{};
        };
        type_location("37", "-90");
        QTest::mouseClick(generate_btn(), Qt::LeftButton);
        // Checked without waiting: with smart selection on, the launch is recorded before the
        // click returns, as the count below also requires.
        QVERIFY(!listed);
        QCOMPARE(launches.size(), size_t(1));
    }

    void listing_failure_or_no_collection_stops_with_a_message() {
        set_smart_selection(false);
        type_location("37.5", "-90.25");
        click(size_button(1));
        std::vector<double> asked;
        // Notes the arguments before it throws, so the test can see which square was asked for.
        // The numbers 37.5, -90.25 and 0.5 have exact binary forms and can be compared without a
        // tolerance.
        listing = [&](double lat, double lon, double size) -> DatasetListing {
            asked = {lat, lon, size};
            throw RuntimeFailure("Failed to download AWS LiDAR index and no cache available: refused");
        };
        MessageRecorder rec;
        QTest::mouseClick(generate_btn(), Qt::LeftButton);
        QTRY_COMPARE(rec.messages.size(), size_t(1));
        QCOMPARE(asked, (std::vector<double>{37.5, -90.25, 0.5}));
        // Replaced while the same window stays open: the second press has to ask again and must
        // not repeat the earlier failure.
        listing = [](double, double, double) { return DatasetListing{}; };
        QTest::mouseClick(generate_btn(), Qt::LeftButton);
        QTRY_COMPARE(rec.messages.size(), size_t(2));
        QCOMPARE(rec.messages[0].title, QString("Error"));
        QCOMPARE(rec.messages[0].text,
                 QString("Failed to find datasets:\n\nFailed to download AWS LiDAR index and no cache available: refused"));
        // No coverage is no error: an information box, the square searched in its details.
        QCOMPARE(rec.messages[1].kind, MessageKind::information);
        QCOMPARE(rec.messages[1].title, QString("No Data Available"));
        QCOMPARE(rec.messages[1].text, QString("No LiDAR data available for this location.\n\n"
                                               "Try a different area or check that you're within the United States."));
        QCOMPARE(rec.messages[1].details, QString("The coverage index lists no collection whose extent meets the "
                                                  "square of 0.5 sq mi around 37.5, -90.25."));
        QCOMPARE(launches.size(), size_t(0));
        QVERIFY(stored()["last_location"]["lat"] == 37.5);  // stored before the listing
    }

    void one_collection_starts_without_asking() {
        set_smart_selection(false);
        listing = [](double, double, double) { return DatasetListing{{"MO_Statewide_2018", {}}}; };
        type_location("37", "-90");
        QTest::mouseClick(generate_btn(), Qt::LeftButton);
        QTRY_COMPARE(launches.size(), size_t(1));
        QCOMPARE(launches[0].rank, 0);
        QVERIFY(!launches[0].smart);
    }

    void several_collections_are_offered_for_a_choice() {
        set_smart_selection(false);
        listing = [](double, double, double) {
            // The three entries cover the forms of a row: two years with a share, one year with a
            // share, and nothing known at all. The expected rows show the result: 0.64 becomes
            // "covers 64% of the square", a lone 2015 is shown without "flown", and an empty name
            // becomes "Unknown".
            return DatasetListing{
                {"USGS_LPC_AL_MorganCo_2012_LAS_2018", {}, {2012, 2018}, 0.64}, {"MO_2015", {}, {2015, {}}, 1.0}, {"", {}}};
        };
        type_location("37", "-90");
        QStringList rows;
        QString title;
        QSize size;
        QPoint pos;
        int initially_selected = -1;
        // Copies what it needs into locals of the test, because the dialog closes on the OK click
        // at the end. The comparisons follow after the launch, when the dialog need not exist any
        // more.
        when_modal_shows([&](QWidget* w) {
            auto* dialog = qobject_cast<QDialog*>(w);
            QVERIFY(dialog);
            title = dialog->windowTitle();
            size = dialog->size();
            pos = dialog->pos();
            auto* list = dialog->findChild<QListWidget*>();
            for (int i = 0; i < list->count(); ++i) rows << list->item(i)->text();
            initially_selected = list->currentRow();
            QVERIFY(dialog->findChildren<QLabel*>().first()->text() ==
                    "Multiple LiDAR datasets found. Please select one:");
            // Moves away from the initially selected first row, so that rank 1 in the launch can
            // come from the choice alone. Ranks count from 0 while the rows are numbered from 1:
            // the row "2. MO_2015" is rank 1.
            list->setCurrentRow(1);
            for (auto* b : dialog->findChildren<QPushButton*>())
                if (b->text() == "OK") QTest::mouseClick(b, Qt::LeftButton);
        });
        QTest::mouseClick(generate_btn(), Qt::LeftButton);
        QTRY_COMPARE(launches.size(), size_t(1));
        QCOMPARE(title, QString("Select LiDAR Dataset"));
        QCOMPARE(size, QSize(600, 400));
        // The dialog is centred over the main window: (500 - 600) / 2 = -50 across and (680 - 400)
        // / 2 = 140 down.
        QCOMPARE(pos, root->pos() + QPoint(-50, 140));
        // Under each name the share of the square its outline covers and its years.
        QCOMPARE(rows, QStringList({"1. USGS_LPC_AL_MorganCo_2012_LAS_2018\n      covers 64% of the square, flown 2012, "
                                    "delivered 2018",
                                    "2. MO_2015\n      covers 100% of the square, 2015", "3. Unknown\n      year unknown"}));
        QCOMPARE(initially_selected, 0);
        QCOMPARE(launches.size(), size_t(1));
        QCOMPARE(launches[0].rank, 1);
    }

    void a_row_is_chosen_by_return_or_double_click_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Return") << "Return";
        QTest::newRow("Enter") << "Enter";
        QTest::newRow("double-click") << "double-click";
    }
    void a_row_is_chosen_by_return_or_double_click() {
        QFETCH(QString, how);
        set_smart_selection(false);
        listing = [](double, double, double) {
            return DatasetListing{{"MO_2020", {}}, {"MO_2015", {}}, {"MO_2011", {}}};
        };
        type_location("37", "-90");
        when_modal_shows([&](QWidget* w) {
            auto* list = w->findChild<QListWidget*>();
            list->setFocus();
            // The third row is chosen because neither the row selected at first nor its neighbour
            // would give rank 2.
            list->setCurrentRow(2);
            if (how == "double-click") {
                const QRect row = list->visualItemRect(list->item(2));
                // A double click by a user begins with an ordinary click, so both are sent. They
                // go to the viewport, which receives the mouse events of an item view and in whose
                // coordinates `visualItemRect` answers.
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
                QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row.center());
            } else {
                QTest::keyClick(list, how == "Return" ? Qt::Key_Return : Qt::Key_Enter);
            }
        });
        QTest::mouseClick(generate_btn(), Qt::LeftButton);
        QTRY_COMPARE(launches.size(), size_t(1));
        QCOMPARE(launches[0].rank, 2);
    }

    // About Ombrivo, from the button at the right of the last row: the
    // version, the MIT licence and the notices of the libraries the packages
    // carry, each text scrollable; Close ends it, and the button again opens
    // a new one.
    void about_box_shows_the_version_licence_and_notices() {
        auto* about = named<QPushButton>(root, "about_btn");
        QCOMPARE(about->text(), QString("About Ombrivo"));
        // Being to the right of Advanced Settings and having the same vertical centre together
        // mean that the two buttons share a row.
        QVERIFY(about->geometry().left() > advanced_btn()->geometry().right());
        QCOMPARE(about->geometry().center().y(), advanced_btn()->geometry().center().y());
        QTest::mouseClick(about, Qt::LeftButton);
        QWidget* box = nullptr;
        // Assigns inside the polled condition, so `box` holds the dialog as soon as one is shown.
        // The additional parentheses mark the assignment as intended.
        QTRY_VERIFY((box = shown_top_level("about_dialog")));
        QCOMPARE(box->windowTitle(), QString("About Ombrivo"));
        QCOMPARE(box->parentWidget(), root.data());
        QCOMPARE(named<QLabel>(box, "about_version")->text(), QString("Ombrivo " OMBRIVO_PROJECT_VERSION));

        auto* licence = named<QPlainTextEdit>(box, "about_licence");
        QVERIFY(licence->isReadOnly());
        QVERIFY(licence->toPlainText().startsWith("MIT License\n"));
        QVERIFY(licence->toPlainText().contains("Permission is hereby granted, free of charge"));
        auto* notices = named<QPlainTextEdit>(box, "about_notices");
        const QString text = notices->toPlainText();
        for (const char* library : {"Qt 6", "GDAL", "GEOS", "PROJ", "PDAL", "curl", "libtiff", "libpng", "libgeotiff",
                                    "libzip", "SQLite", "ICU", "zlib", "mingw-w64"}) {
            // A library counts as present if it has a heading: a line of equals signs, a line that
            // begins with its name and a space, and another line of equals signs. A mention in the
            // running text is not enough. `MultilineOption` lets `^` and `$` match at line ends,
            // and the name is escaped because some names contain characters with a meaning in
            // patterns.
            const QRegularExpression heading(QString("^=+\n%1 [^\n]*\n=+$").arg(QRegularExpression::escape(library)),
                                             QRegularExpression::MultilineOption);
            QVERIFY2(text.contains(heading), library);
        }
        QVERIFY(text.contains("GNU LESSER GENERAL PUBLIC LICENSE"));  // Qt's, in full
        // Shown on its tab, the notices scroll.
        named<QTabWidget>(box, "about_tabs")->setCurrentWidget(notices);
        QTRY_VERIFY(notices->verticalScrollBar()->maximum() > 0);

        QTest::mouseClick(about, Qt::LeftButton);  // the open one is raised, no second
        int shown = 0;
        // Counts over all top-level windows, since a lookup that returns one window could not
        // reveal a second. Each comparison adds 1 or 0.
        for (QWidget* w : QApplication::topLevelWidgets()) shown += w->objectName() == "about_dialog" && w->isVisible();
        QCOMPARE(shown, 1);
        QTest::mouseClick(named<QPushButton>(box, "about_close"), Qt::LeftButton);
        QTRY_VERIFY(!shown_top_level("about_dialog"));
        QTest::mouseClick(about, Qt::LeftButton);
        // The pointer is fetched anew, as the dialog that was closed is not the one now shown.
        // This one is ended with Escape, the other way out besides Close.
        QTRY_VERIFY((box = shown_top_level("about_dialog")));
        QTest::keyClick(box, Qt::Key_Escape);
        QTRY_VERIFY(!shown_top_level("about_dialog"));
    }

    void return_on_a_focused_button_presses_it() {
        type_location("37", "-90");
        QVERIFY(QTest::qWaitForWindowActive(root));
        for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
            // The count is taken before each key, so each of the two keys has to add exactly one
            // launch of its own.
            const std::size_t before = launches.size();
            generate_btn()->setFocus();
            QTest::keyClick(generate_btn(), Qt::Key(key));
            QTRY_COMPARE(launches.size(), before + 1);  // after the button's pressed look
        }
        advanced_btn()->setFocus();
        QTest::keyClick(advanced_btn(), Qt::Key_Return);
        QTRY_VERIFY(advanced_dialog());
        // In the dialog, Return on Cancel cancels; Return in an entry presses nothing.
        QTest::keyClick(advanced_field<QLineEdit>("idw_window_size"), Qt::Key_Return);
        QVERIFY(advanced_dialog());
        advanced_button("cancel_btn")->setFocus();
        QTest::keyClick(advanced_button("cancel_btn"), Qt::Key_Return);
        QTRY_VERIFY(!advanced_dialog());
    }

    void declining_the_choice_starts_nothing_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel") << "Cancel";
        QTest::newRow("close request") << "close";
        QTest::newRow("OK without a selection, then Cancel") << "OK";
    }
    void declining_the_choice_starts_nothing() {
        QFETCH(QString, how);
        set_smart_selection(false);
        listing = [](double, double, double) { return DatasetListing{{"a", {}}, {"b", {}}}; };
        type_location("37", "-90");
        bool dialog_stayed_after_ok = false;
        bool answered = false;
        when_modal_shows([&](QWidget* w) {
            answered = true;
            auto* dialog = qobject_cast<QDialog*>(w);
            // Returns null when there is no button with that text. The null is cast to
            // `QPushButton*` because both returns of the lambda need the same type for its return
            // type to be deduced.
            auto button = [&](const char* text) {
                for (auto* b : dialog->findChildren<QPushButton*>())
                    if (b->text() == text) return b;
                return static_cast<QPushButton*>(nullptr);
            };
            if (how == "close") {
                dialog->close();
            } else {
                if (how == "OK") {
                    // With no row selected, OK has nothing to accept and must leave the dialog
                    // open. Whether it did is noted at once, before Cancel closes the dialog in
                    // this row as well.
                    dialog->findChild<QListWidget*>()->clearSelection();
                    QTest::mouseClick(button("OK"), Qt::LeftButton);
                    dialog_stayed_after_ok = dialog->isVisible();
                }
                QTest::mouseClick(button("Cancel"), Qt::LeftButton);
            }
        });
        QTest::mouseClick(generate_btn(), Qt::LeftButton);
        // The dialog appears some time after the click. Without this wait the launches would be
        // counted before there had been a choice to decline, and zero would mean nothing.
        QTRY_VERIFY(answered);
        drain_events();
        QCOMPARE(launches.size(), size_t(0));
        // True is expected in the "OK" row and false in the other two, where the flag is never
        // set.
        QCOMPARE(dialog_stayed_after_ok, how == "OK");
        QVERIFY(stored()["last_location"]["lon"] == -90.0);  // already written
    }

    // ---- quitting ----

    void quit_during_a_run_asks_first() {
        start_held_run();
        // With the file out of the way, its existence tells whether quitting stored the settings:
        // it must still be absent after the refused quit and present after the confirmed one.
        fs::remove(iso->config_file());  // written by Generate
        // Answers the question with No, so the first close request is refused and both the window
        // and the run stay.
        MessageRecorder rec(false);
        root->close();
        QCOMPARE(rec.messages.size(), size_t(1));
        QCOMPARE(rec.messages[0].kind, MessageKind::yes_no);
        QCOMPARE(rec.messages[0].title, QString("Processing in Progress"));
        QCOMPARE(rec.messages[0].text, QString("Processing is still running. Are you sure you want to quit?"));
        drain_events();
        QVERIFY(root && root->isVisible());
        QVERIFY(!fs::exists(iso->config_file()));

        rec.answers = {true};
        // The run is still held at its gate when the window goes. `cleanup` releases it
        // afterwards, so quitting must not depend on the clip having returned.
        root->close();
        drain_events();
        QVERIFY(!root);
        QVERIFY(fs::exists(iso->config_file()));
    }

    void quit_saves_cleans_up_and_destroys_the_windows() {
        // Holds values that the form has no control for. They have to come through the saving at
        // quit unchanged.
        open_app(R"({"aws_renewal_days": 7, "binary_overrides": {"pdal": {"enabled": true, "path": "/x"}}})");
        write_file(get_output_dir() / "dem" / "dem.tif", "x");
        set_show_log(true);
        // A `QPointer` becomes null when its widget is destroyed, so the check after the quit
        // shows that the log window is really gone and not merely hidden.
        QPointer<QWidget> log = log_window();
        QVERIFY(log);
        MessageRecorder rec;
        StdoutCapture out;
        root->close();
        drain_events();
        out.restore();
        QCOMPARE(rec.messages.size(), size_t(0));  // not running: no question
        QVERIFY(!root);
        QVERIFY(!log);
        // The folder itself has to be gone, not just the file written into it above.
        QVERIFY(!fs::exists(iso->root() / "output"));
        const ordered_json s = stored();
        QCOMPARE(s["aws_renewal_days"].get<int>(), 7);
        QCOMPARE(s["binary_overrides"]["pdal"]["path"].get<std::string>(), std::string("/x"));
        QVERIFY(out.text().find("Cleaned up output directory: ") != std::string::npos);
    }

    // At start the working folders of instances that ended without their
    // clean-up are cleared; the folder of an instance still running stays.
    void start_clears_the_folders_of_instances_no_longer_running() {
        const fs::path output = iso->root() / "output";
        // Declared outside the block because the path is still needed after the claim has ended
        // with it.
        fs::path ended;
        {
            OutputFolderClaim claim(output);  // lets go as an ending process does
            ended = claim.path();
            write_file(ended / "dem" / "dem.tif", "x");
        }
        // This claim has to stay in scope until the end of the test: it stands for the instance
        // still running while the new start below decides what to clear.
        OutputFolderClaim running(output);
        write_file(running.path() / "dem" / "dem.tif", "x");
        open_app();  // a new start
        QVERIFY(!fs::exists(ended));
        QVERIFY(fs::exists(running.path() / "dem" / "dem.tif"));
    }

    // A tool of an abandoned run is ended at quit, not left running.
    void quit_ends_running_tools() {
        // Shared with the clip lambda, so the promise exists for as long as either the test or the
        // run may use it. The future is taken before the run starts, as `get_future` may be called
        // once only.
        auto tool_end = std::make_shared<std::promise<std::string>>();
        std::future<std::string> failure = tool_end->get_future();
        open_app_with_runs(sleeping_tool_stages(iso->tmp(), tool_end));
        type_location("37", "-90");
        QTest::mouseClick(generate_btn(), Qt::LeftButton);
        // The quit is tested with a tool at work, so the test waits for the child process. Closing
        // earlier could end the run before the tool had been started.
        QTRY_VERIFY_WITH_TIMEOUT(has_child_named("tool_double"), 60000);
        // Answers the question about the running work with Yes, which lets the close request go
        // through.
        MessageRecorder rec(true);
        root->close();
        QTRY_VERIFY_WITH_TIMEOUT(is_ready(failure), 60000);  // told only once the tool has gone
        // The text before the colon is the one `sleeping_tool_stages` gives to the tool call, so
        // the failure comes from that call and not from another stage. `get` empties the future
        // and may be called once.
        QVERIFY(QString::fromStdString(failure.get()).startsWith("Sleep failed:"));
        QVERIFY(!has_child_named("tool_double"));
        QCOMPARE(rec.messages.size(), size_t(1));  // the question only
        QCOMPARE(rec.messages[0].title, QString("Processing in Progress"));
    }

    // SIGTERM, SIGINT and SIGHUP quit as the quit path does, without the
    // question: the tool of the run ended, the output folder removed, the
    // settings stored.
    void quit_on_a_termination_signal_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
#ifndef _WIN32
        QTest::newRow("SIGHUP") << SIGHUP;
#endif
    }
    void quit_on_a_termination_signal() {
        QFETCH(int, signal);
#ifdef _WIN32
        QSKIP("POSIX signals: the quit on SIGTERM, SIGINT and SIGHUP is POSIX code (gui/quit_signals.cpp); Windows sends a program none of them");
#endif
        auto tool_end = std::make_shared<std::promise<std::string>>();
        std::future<std::string> failure = tool_end->get_future();
        open_app_with_runs(sleeping_tool_stages(iso->tmp(), tool_end));
        // Puts a file into the output folder, so that its removal at quit is tested with something
        // in it.
        write_file(get_output_dir() / "laz" / "ground.laz", "x");
        type_location("37", "-90");
        QTest::mouseClick(generate_btn(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(has_child_named("tool_double"), 60000);
        // Removed while the run is under way, so the file found at the end can have been written
        // by the quit alone.
        fs::remove(iso->config_file());  // written by Generate
        MessageRecorder rec;
#ifndef _WIN32
        ::kill(::getpid(), signal);
#endif
        // The signal arrives outside Qt's event handling, so the window is waited for and not
        // expected to be gone at once. The ending of the tool gets the longer limit of its own
        // below.
        QTRY_VERIFY_WITH_TIMEOUT(!root, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(is_ready(failure), 60000);  // told only once the tool has gone
        QCOMPARE(rec.messages.size(), size_t(0));
        QVERIFY(QString::fromStdString(failure.get()).startsWith("Sleep failed:"));
        QVERIFY(!has_child_named("tool_double"));
        QVERIFY(!fs::exists(iso->root() / "output"));
        QVERIFY(fs::exists(iso->config_file()));
    }

    void quit_while_advanced_settings_are_open_keeps_their_edits() {
        // A real file, so that the override names a path that exists.
        const fs::path pdal = iso->tmp() / "my-pdal";
        write_file(pdal, "#!/bin/sh\n");
        open_advanced_settings();
        // The three edits are made without pressing a button of the dialog. They have to reach the
        // settings through the closing of the main window alone.
        retype(advanced_field<QLineEdit>("idw_window_size"), "20");
        click(advanced_field<QCheckBox>("pdal_enabled"));
        retype(advanced_field<QLineEdit>("pdal_path"), QString::fromStdString(pdal.string()));
        root->close();
        drain_events();
        QVERIFY(!root);
        const ordered_json s = stored();
        QCOMPARE(s["dem_fill"]["idw_window_size"].get<int>(), 20);
        QVERIFY(s["binary_overrides"]["pdal"]["enabled"].get<bool>());
    }

    void quit_while_the_choice_is_open_starts_nothing() {
        set_smart_selection(false);
        listing = [](double, double, double) { return DatasetListing{{"a", {}}, {"b", {}}}; };
        type_location("37", "-90");
        // Closes the main window from within the event loop of the modal dialog. The window may be
        // destroyed while the handling of Generate is still under way, and that handling must
        // neither start a run nor use the window afterwards.
        when_modal_shows([&](QWidget*) { root->close(); });
        QTest::mouseClick(generate_btn(), Qt::LeftButton);
        // `root` becomes null when the window is destroyed. The events are drained after that, so
        // a launch still queued would be counted.
        QTRY_VERIFY(!root);
        drain_events();
        QCOMPARE(launches.size(), size_t(0));
    }
};

// Makes the `QApplication` the widgets need and runs the test slots. The moc output is included
// below because the class with `Q_OBJECT` is defined in a source file and not in a header.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
