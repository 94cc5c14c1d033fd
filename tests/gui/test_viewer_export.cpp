// The viewer's export dialogs, driven through their real widgets on the
// offscreen platform: the hillshade list and its preselection, the GeoTIFF
// copy, the KMZ selection with its description placeholder, the default KMZ
// name, and whole KMZ exports through the progress dialog to the archive on
// disk. Hillshades are small synthetic GeoTIFFs in the private output folder.
#include <QtTest/QtTest>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>


#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gdal.h>
#include <zip.h>

#include "hillshade_viewer.h"
#include "geotiff.h"
#include "gui_testing.h"
#include "small_disk.h"
#include "test_support.h"
#include "utils/config.h"

using namespace ombrivo;
namespace fs = std::filesystem;
using Kind = MessageKind;
using ombrivo::testing::named;

namespace {

// Mounting the small disks of the export tests needs a mount namespace of
// this program's own, taken before Qt starts any thread.
const bool OWN_MOUNTS = ombrivo::testing::own_mount_namespace();

// The tests use this text both as the expected content of an untouched description box and as
// typed input, so it must match the dialog's own text character for character.
const char* const PLACEHOLDER = "Leave blank or enter description here...";
// Base name of the DEM and of the generated hillshades. A suffix after it gives the displayed
// name: `_classic` is listed as "Classic.tif", `_custom` as "Custom.tif", and `_arch_...` as the
// name of a preset.
const char* const STEM = "40.0000_-105.0000_0.25sqmi";

// One recorded message. The owner is compared by address and must not be dereferenced: the export
// dialog it points to is already destroyed when the tests look at it.
struct Box {
    Kind kind;
    QWidget* owner;
    QString title;
    QString text;
};

// A small north-up byte GeoTIFF in UTM zone 13N.
void write_hillshade(const fs::path& p, int seed = 0) {
    // The seed shifts the cell values, so hillshades made with different seeds differ in content
    // and a copy of the wrong file is noticed.
    testing::GeoTiff tif;
    tif.width = 16;
    tif.height = 12;
    tif.type = GDT_Byte;
    // The cast wraps at 256. Without a seed the largest value is 15 * 9 + 11 * 5 = 190; with seed
    // 120 the same cell would be 310 and is stored as 54.
    tif.cells = testing::cells_of(tif.width, tif.height,
                                  [seed](int x, int y) { return static_cast<std::uint8_t>(x * 9 + y * 5 + seed); });
    // Cells of one metre, with rows running south because the last value is negative: the raster
    // spans 500000 to 500016 east and 4428000 down to 4427988 north. Easting 500000 is the zone's
    // central meridian, 105 degrees west, so the place agrees with the coordinates in STEM.
    tif.transform = {500000.0, 1.0, 0.0, 4428000.0, 0.0, -1.0};
    tif.epsg = 32613;
    testing::write_geotiff(p, tif);
}

std::string read_bytes(const fs::path& p) { return testing::read_file(p); }

// What the tests check of a KMZ: the entry names in archive order, and the text of doc.kml, which
// stays empty when the archive has no such entry.
struct ZipContents {
    std::vector<std::string> names;
    std::string kml;
};

// An archive that cannot be opened gives an empty result instead of an error, so the caller's
// comparison of the names is what fails.
ZipContents read_kmz(const fs::path& p) {
    ZipContents out;
    int err = 0;
    zip_t* z = zip_open(path_text(p).c_str(), ZIP_RDONLY, &err);
    if (!z) return out;
    const zip_int64_t n = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < n; ++i) out.names.push_back(zip_get_name(z, static_cast<zip_uint64_t>(i), 0));
    if (zip_file_t* f = zip_fopen(z, "doc.kml", 0)) {
        char buf[4096];
        // zip_fread returns the number of bytes read, 0 at the end and -1 on an error. The count
        // is kept signed so that both of the last two end the loop.
        for (zip_int64_t got; (got = zip_fread(f, buf, sizeof buf)) > 0;) out.kml.append(buf, static_cast<std::size_t>(got));
        zip_fclose(f);
    }
    zip_close(z);
    return out;
}

// Finds a push button by its exact text. A missing button ends the whole program through qFatal,
// so callers can click the result without a null check.
QPushButton* button(QWidget* dialog, const QString& text) {
    for (auto* b : dialog->findChildren<QPushButton*>()) {
        if (b->text() == text) return b;
    }
    qFatal("no button %s", qPrintable(text));
    return nullptr;
}

template <typename T>
QStringList labels(QWidget* dialog) {
    // The texts come in the order of the widget tree. The list tests compare that order with the
    // expected one, newest file first.
    QStringList out;
    for (auto* b : dialog->findChildren<T*>()) out << b->text();
    return out;
}

template <typename T>
T* item(QWidget* dialog, const QString& label) {
    // The label is the displayed name, such as "Classic.tif", not the file name on disk. As with
    // button(), a missing entry aborts the run.
    for (auto* b : dialog->findChildren<T*>()) {
        if (b->text() == label) return b;
    }
    qFatal("no item %s", qPrintable(label));
    return nullptr;
}

// Aims five pixels from the left edge at half height. A check box or radio button reacts to its
// indicator and text but not to the blank rest of a wide widget, so its centre could miss. The
// click is delivered synchronously: when it opens a modal dialog, this call returns after that
// dialog has ended.
void click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(5, b->height() / 2)); }

// Runs handlers for the export dialogs as they appear. The two selection
// dialogs are handled from the event loop of their own exec (so that they can
// be closed); a dialog still open after its handler is closed with reject(),
// so a failed check never leaves the test waiting. The progress dialog is
// handled at once, while it is being shown, before its worker starts; its
// hiding (just before it is destroyed) has a handler of its own.
class DialogDriver : public QObject {
public:
    using Handler = std::function<void(QDialog*)>;
    // Handlers by window title. A test may replace an entry between two clicks. A dialog whose
    // title has no entry is still recorded in `shown`, but nothing closes it.
    std::map<QString, Handler> on_show;
    Handler on_progress_hidden;
    QStringList shown;  // titles, in order

protected:
    // Installed on the application, so it sees the events of all its objects. It returns false on
    // every path: the dialogs still handle their own events, and the filter just watches.
    bool eventFilter(QObject* o, QEvent* e) override {
        auto* d = qobject_cast<QDialog*>(o);
        if (!d || !d->isWindow()) return false;
        if (e->type() == QEvent::Show) {
            // Recorded before the handler lookup, so a test can also prove that a dialog did not
            // appear or how often one did.
            shown << d->windowTitle();
            auto it = on_show.find(d->windowTitle());
            if (it == on_show.end()) return false;
            // A copy, because the call may come later from the timer, when the map entry could
            // have been replaced by another handler.
            Handler h = it->second;
            if (d->windowTitle() == "Exporting KMZ") {
                h(d);
            } else {
                // The handler usually closes the dialog, and it may be deleted by the time the
                // handler returns. The guarded pointer then turns null, where a plain one would
                // dangle.
                QPointer<QDialog> guard = d;
                // A zero timer fires when the event loop next runs, which is inside the dialog's
                // exec. With the dialog as context, the call is dropped if the dialog is destroyed
                // first.
                QTimer::singleShot(0, d, [h, guard] {
                    h(guard);
                    // Handlers that just read the dialog rely on this: they click nothing, and the
                    // dialog is rejected here, which counts as a cancel.
                    if (guard && guard->isVisible()) guard->reject();
                });
            }
        } else if (e->type() == QEvent::Hide && d->windowTitle() == "Exporting KMZ" && on_progress_hidden) {
            // Last moment at which the labels and the bar can be read, as the dialog is gone when
            // the click that started the export returns.
            on_progress_hidden(d);
        }
        return false;
    }
};

// Values copied out of the progress dialog, so that they can be compared after the dialog has been
// destroyed.
struct ProgressSnapshot {
    QString status;
    QString file_line;
    int value;
};

ProgressSnapshot snapshot(QDialog* d) {
    // Depends on the order of the labels in the dialog: the status line comes first, the file line
    // second. A label added before them would shift both fields.
    const auto labels = d->findChildren<QLabel*>();
    return {labels.at(0)->text(), labels.at(1)->text(), d->findChild<QProgressBar*>()->value()};
}


}  // namespace

// A test opens a viewer, stores handlers in `driver_` and an answer in `save_answer_`, then clicks
// an export button. The click returns when the whole flow has ended, so the test can then check
// the recorded messages, the save requests and the files on disk. Handlers capture the test's
// locals by reference, which holds because they run inside that click.
class TestViewerExport : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testing::IsolatedPlatform> platform_;
    fs::path dem_;
    fs::path folder_;   // output/hillshades
    fs::path classic_;  // the run's classic hillshade
    fs::path out_;      // where exports go
    // Messages in the order they were shown; tests index into it, so an unexpected extra message
    // also makes them fail.
    std::vector<Box> boxes_;
    // Requests for a target file in the order they were made. A flow that stops before asking
    // leaves no entry.
    std::vector<SaveAsRequest> save_requests_;
    // Stays in force for every later request until a test changes it, so a handler that downloads
    // twice must set it before each click.
    std::optional<fs::path> save_answer_;  // absent: Cancel
    std::unique_ptr<DialogDriver> driver_;

    // A viewer on the classic hillshade, or on the file `shown` names.
    std::unique_ptr<HillshadeViewer> open_viewer(ordered_json record = ordered_json::object(),
                                                 std::optional<fs::path> shown = {}) {
        // Only the hillshade file has to exist for a picture. When it is missing the viewer still
        // opens, but reports a display error that lands in `boxes_`.
        auto v = std::make_unique<HillshadeViewer>(nullptr, dem_, shown ? *shown : classic_, std::move(record));
        // A window that is not exposed in time gives a warning and the test goes on; its own
        // checks then decide.
        if (!QTest::qWaitForWindowExposed(v->window())) qWarning("viewer window not exposed");
        return v;
    }

    // A hillshade in the folder whose modification time is `age` seconds in
    // the past, so that the list order does not depend on the clock's grain.
    fs::path add_hillshade(const std::string& name, int age, int seed = 0) {
        const fs::path p = folder_ / name;
        write_hillshade(p, seed);
        // Set after the file is written, since writing would bring the time back to now. A larger
        // age means an older file: one aged 100 is listed before one aged 200.
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(age));
        return p;
    }

    std::vector<Box> boxes_titled(const QString& title) const {
        std::vector<Box> out;
        for (const Box& b : boxes_) {
            if (b.title == title) out.push_back(b);
        }
        return out;
    }

private slots:
    // Runs before each test function and before each row of a data-driven one. The platform comes
    // first, because the output folder asked for below must already be the private one.
    void init() {
        platform_ = std::make_unique<testing::IsolatedPlatform>();
        const fs::path tmp = platform_->tmp();
        fs::create_directories(tmp / "dem");
        // Just a path: no DEM is written here, as the export tests work from the hillshades alone.
        dem_ = tmp / "dem" / (std::string(STEM) + ".tif");
        folder_ = get_output_dir() / "hillshades";
        // One hour old, older than the other hillshades the tests add, so the classic file comes
        // last in the lists.
        classic_ = add_hillshade(std::string(STEM) + "_classic.tif", 3600);
        out_ = tmp / "exports";
        fs::create_directories(out_);

        // Qt Test runs all the functions on one object, so records left from the previous test
        // would otherwise be counted in this one.
        boxes_.clear();
        save_requests_.clear();
        save_answer_.reset();
        // Takes the place of the message box, so no test has to wait for a box to be dismissed.
        // The message is copied, as the tests read it long after this call.
        prompt_hook.message = [this](const ShownMessage& m) {
            boxes_.push_back({m.kind, m.owner, m.title, m.text});
            return true;
        };
        // Answers with whatever `save_answer_` holds at the moment of the click. Init leaves it
        // empty, so a test that sets nothing sees a cancelled save dialog.
        prompt_hook.save_as = [this](const SaveAsRequest& r) {
            save_requests_.push_back(r);
            return save_answer_;
        };
        driver_ = std::make_unique<DialogDriver>();
        // The filter sits on the application because the viewer creates its dialogs itself, and a
        // test has no pointer to them before they are shown.
        qApp->installEventFilter(driver_.get());
    }

    void cleanup() {
        // Undone in the reverse order of init: first the filter, then the hooks that capture this
        // object, and last the platform whose folders the others used.
        qApp->removeEventFilter(driver_.get());
        driver_.reset();
        prompt_hook = {};
        platform_.reset();
    }

    // ---- the hillshade list ------------------------------------------------------

    // The file lists read as live entries: normal text on white (only the
    // outline around them is grey), and no text of either dialog is cut.
    void file_lists_are_drawn_as_enabled_entries_and_nothing_is_clipped() {
        add_hillshade(std::string(STEM) + "_custom.tif", 100, 40);
        auto v = open_viewer();
        // The reference is taken from the palette instead of a fixed colour, so the check also
        // holds when the normal text is not pure black.
        const int normal_text = qGray(QApplication::palette().color(QPalette::WindowText).rgb());
        // A failed check inside a lambda returns from the lambda alone. The test is still marked
        // as failed, and the click after this call still closes the dialog.
        auto inspect = [&](QDialog* d, const QList<QAbstractButton*>& entries) {
            const std::vector<QString> clipped = testing::clipped_texts(d);
            QVERIFY2(clipped.empty(), qPrintable(QStringList(clipped.begin(), clipped.end()).join("; ")));
            QCOMPARE(entries.size(), 2);
            for (QAbstractButton* entry : entries) {
                const QImage shot = entry->grab().toImage();
                // Starts at white and goes down to the darkest pixel found. With black normal text
                // the limit below is 40, which allows for smoothed glyph edges, while text greyed
                // to 128 fails.
                int darkest = 255;
                for (int y = 0; y < shot.height(); ++y)
                    for (int x = 22; x < shot.width(); ++x)  // the text, right of the indicator
                        darkest = std::min(darkest, qGray(shot.pixel(x, y)));
                QVERIFY2(darkest <= normal_text + 40, qPrintable(entry->text() + QString(": darkest text pixel %1").arg(darkest)));
                // Samples a pixel near the top right corner, away from the indicator and the text,
                // so it shows the entry's own background.
                QCOMPARE(QColor(shot.pixel(shot.width() - 2, 1)), QColor(Qt::white));
            }
        };
        driver_->on_show["Export to TIF"] = [&](QDialog* d) {
            QList<QAbstractButton*> entries;
            for (auto* r : d->findChildren<QRadioButton*>()) entries << r;
            inspect(d, entries);
            click(button(d, "Close"));
        };
        driver_->on_show["Export to KMZ"] = [&](QDialog* d) {
            QList<QAbstractButton*> entries;
            for (auto* c : d->findChildren<QCheckBox*>()) entries << c;
            inspect(d, entries);
            click(button(d, "Cancel"));
        };
        click(named<QPushButton>(v->window(), "export_tif_button"));
        click(named<QPushButton>(v->window(), "export_kmz_button"));
        QCOMPARE(driver_->shown, QStringList({"Export to TIF", "Export to KMZ"}));
    }

    // Each list shows all its entries with no empty band below them, up to
    // ten; more scroll.
    void export_lists_are_as_tall_as_their_entries() {
        auto v = open_viewer();
        // Counts the entries expected in the lists. It starts at 1 for the classic hillshade that
        // init has already written.
        int listed = 1;
        auto inspect = [&](QDialog* d, QList<QAbstractButton*> entries) {
            QCOMPARE(entries.size(), listed);
            auto* area = d->findChild<QScrollArea*>();
            QVERIFY(area);
            // Ten entries is the most a list shows without scrolling, so with 12 files the last
            // one checked is the tenth, at index 9.
            const int shown = std::min(listed, 10);
            const QAbstractButton* last_shown = entries[shown - 1];
            // The lower edge of that entry in viewport coordinates, with the list still scrolled
            // to its top.
            const int bottom = last_shown->mapTo(area->viewport(), QPoint(0, last_shown->height())).y();
            // The entry must end inside the viewport, and at most 4 pixels may remain below it.
            // The first half catches a cut entry, the second an empty band.
            QVERIFY2(bottom <= area->viewport()->height() && area->viewport()->height() - bottom <= 4,
                     qPrintable(QString("%1 entries: last shown ends at %2 of %3")
                                    .arg(listed).arg(bottom).arg(area->viewport()->height())));
            // A scroll bar maximum of 0 means that everything fits. It must be above 0 exactly
            // when more than ten files are listed.
            QCOMPARE(area->verticalScrollBar()->maximum() > 0, listed > 10);
        };
        driver_->on_show["Export to TIF"] = [&](QDialog* d) {
            QList<QAbstractButton*> entries;
            for (auto* r : d->findChildren<QRadioButton*>()) entries << r;
            inspect(d, entries);
            click(button(d, "Close"));
        };
        driver_->on_show["Export to KMZ"] = [&](QDialog* d) {
            QList<QAbstractButton*> entries;
            for (auto* c : d->findChildren<QCheckBox*>()) entries << c;
            inspect(d, entries);
            click(button(d, "Cancel"));
        };
        // The first round adds nothing, the second adds "layer 1" and "layer 2", and the third
        // adds "layer 3" to "layer 11", which makes 12 with the classic one. The viewer stays open
        // throughout, so the lists have to be read from the folder again at each click.
        for (const int wanted : {1, 3, 12}) {
            while (listed < wanted) add_hillshade("layer " + std::to_string(listed++) + ".tif", 100 + listed);
            click(named<QPushButton>(v->window(), "export_tif_button"));
            click(named<QPushButton>(v->window(), "export_kmz_button"));
        }
        // Three rounds with two dialogs each. Without this count, a dialog that never opened would
        // skip its checks unnoticed.
        QCOMPARE(driver_->shown.size(), 6);
    }

    void only_the_classic_hillshade_is_listed_and_chosen() {
        auto v = open_viewer();
        const QPoint viewer_at = v->window()->pos();
        QStringList tif_items, kmz_items;
        bool tif_checked = false, kmz_checked = false;
        driver_->on_show["Export to TIF"] = [&](QDialog* d) {
            tif_items = labels<QRadioButton>(d);
            tif_checked = item<QRadioButton>(d, "Classic.tif")->isChecked();
            QCOMPARE(d->size(), QSize(520, 420));
            // Centred on a viewer of 1200 x 800: the offset is (340, 190) for this dialog and
            // (250, 150) for the larger KMZ dialog below.
            QCOMPARE(d->pos(), viewer_at + QPoint((1200 - 520) / 2, (800 - 420) / 2));
            QVERIFY(!testing::takes_clicks(v->window()));  // the dialog holds the input grab
            click(button(d, "Close"));
        };
        driver_->on_show["Export to KMZ"] = [&](QDialog* d) {
            kmz_items = labels<QCheckBox>(d);
            kmz_checked = item<QCheckBox>(d, "Classic.tif")->isChecked();
            QCOMPARE(d->size(), QSize(700, 500));
            QCOMPARE(d->pos(), viewer_at + QPoint((1200 - 700) / 2, (800 - 500) / 2));
            QVERIFY(!testing::takes_clicks(v->window()));  // the dialog holds the input grab
            click(button(d, "Cancel"));
        };
        click(named<QPushButton>(v->window(), "export_tif_button"));
        QVERIFY(!v->export_dialog());  // destroyed, not only hidden
        click(named<QPushButton>(v->window(), "export_kmz_button"));
        QVERIFY(!v->export_dialog());
        QCOMPARE(driver_->shown, QStringList({"Export to TIF", "Export to KMZ"}));
        QCOMPARE(tif_items, QStringList{"Classic.tif"});
        QCOMPARE(kmz_items, QStringList{"Classic.tif"});
        QVERIFY(tif_checked);
        QVERIFY(kmz_checked);
        QVERIFY(save_requests_.empty());  // cancelling the selection asks nothing more
        QVERIFY(boxes_.empty());
    }

    void newest_first_with_display_names_and_the_shown_file_chosen() {
        const std::string s = STEM;
        add_hillshade(s + "_arch_Archaeology__Soft_Multi.tif", 300);
        add_hillshade(s + "_arch_Directional_Check__NW_Low_Sun.tif", 200);
        add_hillshade(s + "_custom.tif", 100);
        // Does not begin with STEM, so it is listed under its own file name. Its age of 3000 puts
        // it between the presets and the classic file.
        add_hillshade("notes.tif", 3000);
        // Not hillshades of the list: other extensions, a hidden file, a folder.
#ifndef _WIN32
        add_hillshade(s + "_custom.TIF", 10);  // on Windows the same file as the one above
#endif
        // Its age of 10 would put it at the top, so if it were listed the order below would be
        // wrong at the first entry.
        add_hillshade(".hidden.tif", 10);
        testing::write_file(folder_ / "readme.txt", "x");
        // A folder whose name ends in .tif, to show that the entry's type counts as well as its
        // extension.
        fs::create_directories(folder_ / "folder.tif");

        // A preset is listed by its own name, dash and brackets kept.
        const QStringList expected{"Custom.tif", QString::fromUtf8("Directional Check \u2013 NW Low Sun.tif"),
                                   QString::fromUtf8("Archaeology \u2013 Soft (Multi).tif"), "notes.tif",
                                   "Classic.tif"};
        auto v = open_viewer();
        QStringList tif_items, kmz_items, tif_checked, kmz_checked;
        // Reads the list and clicks nothing; the driver rejects the dialog afterwards.
        driver_->on_show["Export to TIF"] = [&](QDialog* d) {
            tif_items = labels<QRadioButton>(d);
            for (auto* r : d->findChildren<QRadioButton*>())
                if (r->isChecked()) tif_checked << r->text();
        };
        driver_->on_show["Export to KMZ"] = [&](QDialog* d) {
            kmz_items = labels<QCheckBox>(d);
            for (auto* c : d->findChildren<QCheckBox*>())
                if (c->isChecked()) kmz_checked << c->text();
        };
        click(named<QPushButton>(v->window(), "export_tif_button"));
        click(named<QPushButton>(v->window(), "export_kmz_button"));
        QCOMPARE(tif_items, expected);
        QCOMPARE(kmz_items, expected);
        // The classic file is the oldest in the list, so it is chosen because the viewer shows it
        // and not because of its place.
        QCOMPARE(tif_checked, QStringList{"Classic.tif"});
        QCOMPARE(kmz_checked, QStringList{"Classic.tif"});

        // A shown file that is not in the list: the newest is chosen for a
        // GeoTIFF export, nothing is ticked for a KMZ.
        tif_checked.clear();
        kmz_checked.clear();
        // The path leads to the same classic file but is spelled through "..", so it does not
        // match the listed path.
        auto other = open_viewer(ordered_json::object(), folder_ / ".." / "hillshades" / (s + "_classic.tif"));
        click(named<QPushButton>(other->window(), "export_tif_button"));
        click(named<QPushButton>(other->window(), "export_kmz_button"));
        QCOMPARE(tif_checked, QStringList{"Custom.tif"});
        QCOMPARE(kmz_checked, QStringList{});
    }

    void an_empty_folder_opens_no_dialog() {
        // Removed before the viewer opens, so the folder is already without hillshades and the
        // viewer itself has no picture to show.
        fs::remove(classic_);
        add_hillshade("image.png", 10);
        auto v = open_viewer();
        boxes_.clear();  // the display error of the missing picture
        click(named<QPushButton>(v->window(), "export_tif_button"));
        click(named<QPushButton>(v->window(), "export_kmz_button"));
        QVERIFY(driver_->shown.isEmpty());
        // One warning for each button. Both dialogs are refused with the same text, and the viewer
        // is the owner because no dialog exists.
        QCOMPARE(boxes_.size(), std::size_t(2));
        for (const Box& b : boxes_) {
            QCOMPARE(int(b.kind), int(Kind::warning));
            QCOMPARE(b.title, QString("No Files"));
            QCOMPARE(b.text, QString("No hillshade TIF files found in output directory."));
            QCOMPARE(b.owner, v->window());
        }
        QVERIFY(save_requests_.empty());
    }

    // ---- GeoTIFF export --------------------------------------------------------------

    void download_copies_content_permission_bits_and_times_and_stays_open() {
        OMBRIVO_QSKIP_ON_WINDOWS("Windows files have no permission bits");
        const fs::path custom = add_hillshade(std::string(STEM) + "_custom.tif", 100, 40);
        // An unusual mode, which a newly created file would not get by default, so finding it on
        // the copy shows that the bits were carried over.
        fs::permissions(classic_, fs::perms(0604), fs::perm_options::replace);
        // Whole 100 ns, as Windows keeps file times.
        const testing::FileTime accessed{1600000000, 123456700}, modified{1650000000, 987654300};

        auto v = open_viewer();
        QWidget* tif_dialog = nullptr;
        bool open_after_first = false;
        // An older file at the target, with other permission bits, is replaced.
        testing::write_file(out_ / "copy of classic.tif", "older");
        // The target starts with bits that differ from the source's, so a copy that replaced the
        // content alone would still show 0666.
        fs::permissions(out_ / "copy of classic.tif", fs::perms(0666), fs::perm_options::replace);
        driver_->on_show["Export to TIF"] = [&](QDialog* d) {
            tif_dialog = d;
            // Now, after the viewer has read the file for display.
            QVERIFY(testing::set_file_times(classic_, accessed, modified));
            // Must be set before the click, because the save request is made and answered while
            // the click is being handled.
            save_answer_ = out_ / "copy of classic.tif";
            click(button(d, "Download"));  // the preselected classic file
            // Read inside the handler, between the two downloads: afterwards the dialog is
            // destroyed and can no longer be asked.
            open_after_first = d->isVisible();
            click(item<QRadioButton>(d, "Custom.tif"));
            save_answer_ = out_ / "custom copy.tif";
            click(button(d, "Download"));
            click(button(d, "Close"));
        };
        click(named<QPushButton>(v->window(), "export_tif_button"));
        QVERIFY(open_after_first);
        QVERIFY(!v->export_dialog());  // closed and destroyed

        QCOMPARE(save_requests_.size(), std::size_t(2));
        const auto& r = save_requests_.front();
        QCOMPARE(r.owner, tif_dialog);
        QCOMPARE(r.title, QString("Save Hillshade TIF"));
        QCOMPARE(r.default_extension, QString(".tif"));
        QCOMPARE(r.filetypes.size(), std::size_t(2));
        QCOMPARE(r.filetypes[0], std::make_pair(QString("GeoTIFF files"), QString("*.tif")));
        QCOMPARE(r.filetypes[1], std::make_pair(QString("All files"), QString("*.*")));
        // The name proposed is the one on disk, STEM with its suffix, and not the "Classic.tif"
        // shown in the list.
        QCOMPARE(r.initial_file, QString::fromStdString(std::string(STEM) + "_classic.tif"));
        QCOMPARE(save_requests_[1].initial_file, QString::fromStdString(std::string(STEM) + "_custom.tif"));

        // The times first: reading the copy may touch its access time.
        const fs::path copy = out_ / "copy of classic.tif";
        // The second argument selects the time: false reads the modification time, true the access
        // time.
        const testing::FileTime m = testing::file_time(copy, false), a = testing::file_time(copy, true);
        QVERIFY(read_bytes(copy) == read_bytes(classic_));
        QVERIFY(read_bytes(out_ / "custom copy.tif") == read_bytes(custom));
        QCOMPARE(int(fs::status(copy).permissions()), 0604);
        QCOMPARE(m.sec, modified.sec);
        QCOMPARE(m.nsec, modified.nsec);
        QCOMPARE(a.sec, accessed.sec);
        // Integer division drops the finer part: 123456700 ns becomes 123 ms.
        QCOMPARE(a.nsec / 1000000, accessed.nsec / 1000000);  // to the millisecond

        QCOMPARE(boxes_.size(), std::size_t(2));
        QCOMPARE(int(boxes_[0].kind), int(Kind::information));
        QCOMPARE(boxes_[0].owner, tif_dialog);
        QCOMPARE(boxes_[0].title, QString("Export Complete"));
        QCOMPARE(boxes_[0].text, QString::fromStdString("Hillshade saved to:\n" + copy.string()));
    }

    void closing_the_tif_dialog_without_a_download_returns_nothing() {
        auto v = open_viewer();
        driver_->on_show["Export to TIF"] = [&](QDialog* d) {
            // Takes the way of the window's own close request instead of the Close button. It must
            // have the same effect: no download, no message, and a destroyed dialog.
            d->close();
            QVERIFY(!d->isVisible());
        };
        click(named<QPushButton>(v->window(), "export_tif_button"));
        QCOMPARE(driver_->shown, QStringList{"Export to TIF"});
        QVERIFY(!v->export_dialog());  // destroyed, not only hidden
        QVERIFY(boxes_.empty());
        QVERIFY(save_requests_.empty());
    }

    void the_real_save_as_dialog_proposes_the_name_and_adds_the_extension() {
        // With an empty hook the real file dialog opens, and the driver meets it as one more
        // dialog with its own title.
        prompt_hook.save_as = {};
        auto v = open_viewer();
        QWidget* tif_dialog = nullptr;
        QWidget* owner = nullptr;
        QStringList filters;
        QString suffix, proposed;
        driver_->on_show["Export to TIF"] = [&](QDialog* d) {
            tif_dialog = d;
            // Does not return until the nested save dialog has ended. The handler for "Save
            // Hillshade TIF" below runs within this click, and Close is clicked after it.
            click(button(d, "Download"));
            click(button(d, "Close"));
        };
        driver_->on_show["Save Hillshade TIF"] = [&](QDialog* d) {
            auto* files = qobject_cast<QFileDialog*>(d);
            QVERIFY(files);
            owner = files->parentWidget();
            filters = files->nameFilters();
            suffix = files->defaultSuffix();
            // value(0) gives an empty string when nothing is selected, so a missing proposal fails
            // in the comparison below and does not crash here.
            proposed = QFileInfo(files->selectedFiles().value(0)).fileName();
            // Chosen without an extension on purpose: the default suffix has to turn it into
            // "chosen.tif", the file read below.
            files->selectFile(QString::fromStdString((out_ / "chosen").string()));
            // Called through the QDialog pointer because accept is public there but protected in
            // QFileDialog; being virtual, it still runs the file dialog's version.
            d->accept();  // QFileDialog::accept, as its Save button does
        };
        click(named<QPushButton>(v->window(), "export_tif_button"));
        QCOMPARE(owner, tif_dialog);
        QCOMPARE(filters, QStringList({"GeoTIFF files (*.tif)", "All files (*.*)"}));
        QCOMPARE(suffix, QString("tif"));
        QCOMPARE(proposed, QString::fromStdString(classic_.filename().string()));
        QVERIFY(read_bytes(out_ / "chosen.tif") == read_bytes(classic_));
        QCOMPARE(boxes_.size(), std::size_t(1));
        QCOMPARE(boxes_[0].title, QString("Export Complete"));
    }

    void download_reports_a_missing_file_a_cancel_and_a_failed_copy() {
        auto v = open_viewer();
        // A plain file used as a folder. No file can be created below it, so the failure does not
        // depend on permissions and also occurs for a privileged user.
        const fs::path blocker = out_ / "a file";
        testing::write_file(blocker, "x");
        bool open_at_end = false, source_kept = false;
        const std::string original = read_bytes(classic_);
        QWidget* tif_dialog = nullptr;
        driver_->on_show["Export to TIF"] = [&](QDialog* d) {
            tif_dialog = d;
            save_answer_.reset();  // Cancel: nothing happens
            click(button(d, "Download"));
            save_answer_ = blocker / "copy.tif";  // a folder that is a file
            click(button(d, "Download"));
            save_answer_ = classic_;  // the file itself: copied over itself, not emptied
            click(button(d, "Download"));
            // Compared at once, since the next step removes the file.
            source_kept = read_bytes(classic_) == original;
            fs::remove(classic_);
            click(button(d, "Download"));
            open_at_end = d->isVisible();
            click(button(d, "Close"));
        };
        click(named<QPushButton>(v->window(), "export_tif_button"));
        QVERIFY(open_at_end);
        QVERIFY(source_kept);
        // The cancel, the blocked folder and the file itself each asked for a target. The fourth
        // click finds its source gone before it gets that far.
        QCOMPARE(save_requests_.size(), std::size_t(3));  // none for the missing file
        // An error, a success and a warning, in that order; the cancelled download adds none.
        QCOMPARE(boxes_.size(), std::size_t(3));
        QCOMPARE(int(boxes_[0].kind), int(Kind::error));
        QCOMPARE(boxes_[0].owner, tif_dialog);
        QCOMPARE(boxes_[0].title, QString("Export Failed"));
        QCOMPARE(boxes_[1].title, QString("Export Complete"));
        // A folder that cannot take the file is told in a plain sentence.
        QCOMPARE(boxes_[0].text, "Failed to export TIF:\n\n\u201C" + QString::fromStdString(blocker.string()) +
                                     "\u201D is not a folder. Choose another folder.");
        QCOMPARE(int(boxes_[2].kind), int(Kind::warning));
        QCOMPARE(boxes_[2].owner, tif_dialog);
        QCOMPARE(boxes_[2].title, QString("Missing File"));
        QCOMPARE(boxes_[2].text, QString("Selected hillshade file no longer exists."));
    }

    // A full disk and a folder that cannot be written: the user reads which,
    // and no file is left that only looks like a GeoTIFF or a KMZ; a file
    // that was already there stays whole.
    void exports_to_a_full_disk_or_a_read_only_folder_leave_nothing_and_say_so() {
        std::string why;
        auto full = testing::MountedDisk::mount(out_ / "full", "size=80k", why);
        // Mounting may be impossible where the tests run, and then the reason is given and the
        // test skipped. Once this mount has worked, the read-only one below is required.
        if (!full) QSKIP(qPrintable(QString::fromStdString("no small disk to fill: " + why)));
        auto read_only = testing::MountedDisk::mount(out_ / "read-only", "ro", why);
        QVERIFY2(read_only, why.c_str());
        // Written while there is still room. It must come before fill(), which uses up the disk.
        testing::write_file(full->folder() / "earlier.tif", "earlier");
        full->fill();
        const QString disk_full = "\u201C" + QString::fromStdString(full->folder().string()) +
                                  "\u201D because the disk is full. Free some space there, or choose another folder.";
        const QString cannot_write = "\u201C" + QString::fromStdString(read_only->folder().string()) +
                                     "\u201D because the folder cannot be written: its disk is read-only. Choose another folder.";

        auto v = open_viewer();
        driver_->on_show["Export to TIF"] = [&](QDialog* d) {
            // A new name and an existing one on the full disk, then a new name on the read-only
            // one. The messages below are expected in this order, so the first two name the full
            // disk.
            for (const fs::path& target : {full->folder() / "new.tif", full->folder() / "earlier.tif",
                                           read_only->folder() / "new.tif"}) {
                save_answer_ = target;
                click(button(d, "Download"));
            }
            click(button(d, "Close"));
        };
        click(named<QPushButton>(v->window(), "export_tif_button"));
        QCOMPARE(boxes_.size(), std::size_t(3));
        for (std::size_t i = 0; i < 3; ++i) {
            QCOMPARE(boxes_[i].title, QString("Export Failed"));
            QCOMPARE(boxes_[i].text, "Failed to export TIF:\n\nCould not save in the folder " +
                                         (i < 2 ? disk_full : cannot_write));
        }

        boxes_.clear();
        driver_->on_show["Export to KMZ"] = [&](QDialog* d) { click(button(d, "OK")); };
        for (const fs::path& target : {full->folder() / "new.kmz", read_only->folder() / "new.kmz"}) {
            save_answer_ = target;
            click(named<QPushButton>(v->window(), "export_kmz_button"));
        }
        QCOMPARE(boxes_.size(), std::size_t(2));
        QCOMPARE(boxes_[0].title, QString("Export Failed"));
        QCOMPARE(boxes_[0].text, "Failed to export KMZ:\n\nCould not save in the folder " + disk_full);
        QCOMPARE(boxes_[1].text, "Failed to export KMZ:\n\nCould not save in the folder " + cannot_write);

        // Collected in a set because a directory is read in no fixed order. The exact comparison
        // would also reveal a temporary file left behind; "filler" comes from fill().
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(full->folder())) names.insert(entry.path().filename().string());
        QCOMPARE(names, (std::set<std::string>{"earlier.tif", "filler"}));
        QCOMPARE(read_bytes(full->folder() / "earlier.tif"), std::string("earlier"));
        QVERIFY(fs::is_empty(read_only->folder()));
    }

    // ---- KMZ selection -----------------------------------------------------------------

    void description_box_placeholder_and_result_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("focus in and out") << QString() << QString();
        QTest::newRow("blanks only") << QString("  \t ") << QString();
        // Typing the placeholder itself counts as no description, although the box then holds
        // text.
        QTest::newRow("the placeholder typed") << QString(PLACEHOLDER) << QString();
        QTest::newRow("blanks around a word") << QString("  Survey of 2024  ") << QString("Survey of 2024");
        QTest::newRow("two lines") << QString("North field\nsouth field ") << QString("North field\nsouth field");
    }

    void description_box_placeholder_and_result() {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        auto v = open_viewer();
        QColor grey_at_start, colour_in_focus, colour_after;
        QString text_in_focus, text_after;
        driver_->on_show["Export to KMZ"] = [&](QDialog* d) {
            auto* box = d->findChild<QPlainTextEdit*>();
            QCOMPARE(box->toPlainText(), QString(PLACEHOLDER));
            grey_at_start = box->palette().color(QPalette::Text);
            d->activateWindow();
            // A widget gets the keyboard focus only in the active window, so without this wait the
            // focus check below could fail by chance.
            QTRY_VERIFY(d->isActiveWindow());
            box->setFocus(Qt::MouseFocusReason);  // a click into the box
            QVERIFY(box->hasFocus());
            text_in_focus = box->toPlainText();
            colour_in_focus = box->palette().color(QPalette::Text);
            // Inserted at the cursor in one piece, so a row may hold a line break or a tab.
            box->insertPlainText(typed);
            // Taking the focus away is what makes the box decide whether to put the placeholder
            // back.
            button(d, "OK")->setFocus(Qt::TabFocusReason);  // leave the box
            text_after = box->toPlainText();
            colour_after = box->palette().color(QPalette::Text);
            click(button(d, "OK"));
        };
        save_answer_ = out_ / "described.kmz";
        click(named<QPushButton>(v->window(), "export_kmz_button"));
        QCOMPARE(grey_at_start.name(), QColor("gray").name());
        QCOMPARE(text_in_focus, QString());
        QCOMPARE(colour_in_focus.name(), QString("#000000"));
        // The row that types the placeholder goes to the other branch: its text stays, in black,
        // and is still left out of the archive.
        if (typed.trimmed().isEmpty()) {
            QCOMPARE(text_after, QString(PLACEHOLDER));
            QCOMPARE(colour_after.name(), QColor("gray").name());
        } else {
            // The box keeps the text as typed, blanks included. The trimming shows only in the
            // archive: "  Survey of 2024  " is saved as "Survey of 2024".
            QCOMPARE(text_after, typed);
            QCOMPARE(colour_after.name(), QString("#000000"));
        }
        // The archive holds the shown hillshade and the description as kept.
        QCOMPARE(boxes_.size(), std::size_t(1));
        QCOMPARE(boxes_[0].title, QString("Success"));
        const ZipContents kmz = read_kmz(*save_answer_);
        QCOMPARE(kmz.names, (std::vector<std::string>{"doc.kml", "Classic.png"}));
        // Without a description the element must be absent altogether; an empty one would not
        // pass.
        if (expected.isEmpty()) {
            QVERIFY2(kmz.kml.find("<description>") == std::string::npos, kmz.kml.c_str());
        } else {
            QVERIFY2(kmz.kml.find("<description>" + expected.toStdString() + "</description>") != std::string::npos,
                     kmz.kml.c_str());
        }
    }

    void select_all_deselect_all_and_nothing_selected() {
        add_hillshade(std::string(STEM) + "_arch_Archaeology__Soft_Multi.tif", 200);
        add_hillshade(std::string(STEM) + "_custom.tif", 100);
        auto v = open_viewer();
        QWidget* kmz_dialog = nullptr;
        QList<bool> after_select_all, after_deselect_all;
        bool open_after_empty_ok = false;
        driver_->on_show["Export to KMZ"] = [&](QDialog* d) {
            kmz_dialog = d;
            // Taken once for both loops. The ages make the list order Custom, Archaeology,
            // Classic.
            const auto boxes = d->findChildren<QCheckBox*>();
            click(button(d, "Deselect All"));
            for (auto* b : boxes) after_deselect_all << b->isChecked();
            click(button(d, "OK"));
            // OK with nothing ticked warns and leaves the dialog open, so the selection can go on
            // in the same dialog.
            open_after_empty_ok = d->isVisible();
            click(button(d, "Select All"));
            for (auto* b : boxes) after_select_all << b->isChecked();
            click(item<QCheckBox>(d, QString::fromUtf8("Archaeology \u2013 Soft (Multi).tif")));  // untick one
            click(button(d, "OK"));
        };
        save_answer_ = out_ / "two.kmz";
        click(named<QPushButton>(v->window(), "export_kmz_button"));
        QCOMPARE(after_deselect_all, QList<bool>({false, false, false}));
        QCOMPARE(after_select_all, QList<bool>({true, true, true}));
        QVERIFY(open_after_empty_ok);
        QCOMPARE(boxes_.size(), std::size_t(2));
        QCOMPARE(int(boxes_[0].kind), int(Kind::warning));
        QCOMPARE(boxes_[0].owner, kmz_dialog);
        QCOMPARE(boxes_[0].title, QString("No Selection"));
        QCOMPARE(boxes_[0].text, QString("Please select at least one file to export."));
        QCOMPARE(boxes_[1].title, QString("Success"));
        // The ticked files in list order, no description.
        const ZipContents kmz = read_kmz(out_ / "two.kmz");
        // The unticked preset lay between the other two, so this also shows that leaving one out
        // does not disturb the order.
        QCOMPARE(kmz.names, (std::vector<std::string>{"doc.kml", "Custom.png", "Classic.png"}));
        QVERIFY(kmz.kml.find("<description>") == std::string::npos);
        QCOMPARE(save_requests_.size(), std::size_t(1));

        // Cancel, or the window manager's close request, gives no selection:
        // nothing more is asked or exported.
        boxes_.clear();
        driver_->on_show["Export to KMZ"] = [&](QDialog* d) { click(button(d, "Cancel")); };
        click(named<QPushButton>(v->window(), "export_kmz_button"));
        driver_->on_show["Export to KMZ"] = [&](QDialog* d) {
            // Everything is ticked before the close, so an export that wrongly went ahead would
            // have files to work on and be noticed.
            click(button(d, "Select All"));
            d->close();
            QVERIFY(!d->isVisible());
        };
        click(named<QPushButton>(v->window(), "export_kmz_button"));
        // The progress dialog appears once, for the completed export, and not after the cancel or
        // the close.
        QCOMPARE(driver_->shown, QStringList({"Export to KMZ", "Exporting KMZ", "Export to KMZ", "Export to KMZ"}));
        QCOMPARE(save_requests_.size(), std::size_t(1));
        QVERIFY(boxes_.empty());
        QVERIFY(!v->export_dialog());  // destroyed, not only hidden
    }

    // ---- KMZ export --------------------------------------------------------------------

    void kmz_names_come_from_the_record_data() {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("file_name");
        QTest::addColumn<QString>("document_name");
        // Coordinates are rounded to four decimals: 38.89768 becomes 38.8977 and -77.03653 becomes
        // -77.0365.
        QTest::newRow("half a square mile")
            << QByteArray(R"({"metadata": {"center_lat": 38.89768, "center_lon": -77.03653, "size_sqmi": 0.5}})")
            << "38.8977_-77.0365_0.5sqmi.kmz" << "38.8977, -77.0365 0.5sqmi";
        // The whole number 40 is padded to 40.0000, while the size keeps its form as a real and is
        // written 1.0, not 1.
        QTest::newRow("one square mile, a real") << QByteArray(
            R"({"metadata": {"center_lat": 40, "center_lon": -105.5, "size_sqmi": 1.0}})")
                                                 << "40.0000_-105.5000_1.0sqmi.kmz" << "40.0000, -105.5000 1.0sqmi";
        // Missing values count as zero. The coordinates still get four decimals, but the size is
        // written as a bare 0.
        QTest::newRow("no metadata") << QByteArray(R"({"hillshade": "x"})") << "0.0000_0.0000_0sqmi.kmz"
                                     << "0.0000, 0.0000 0sqmi";
    }

    void kmz_names_come_from_the_record() {
        QFETCH(QByteArray, record);
        QFETCH(QString, file_name);
        QFETCH(QString, document_name);
        auto v = open_viewer(ordered_json::parse(record.toStdString()));
        driver_->on_show["Export to KMZ"] = [&](QDialog* d) { click(button(d, "OK")); };

        // Cancelling the save-as dialog ends the flow quietly.
        click(named<QPushButton>(v->window(), "export_kmz_button"));
        // Init left the answer empty, so the request was cancelled. One request and no message
        // show that the flow got this far and stopped.
        QCOMPARE(save_requests_.size(), std::size_t(1));
        const auto& r = save_requests_[0];
        QCOMPARE(r.owner, v->window());
        QCOMPARE(r.title, QString("Save KMZ File"));
        QCOMPARE(r.default_extension, QString(".kmz"));
        QCOMPARE(r.filetypes.size(), std::size_t(2));
        QCOMPARE(r.filetypes[0], std::make_pair(QString("KMZ files"), QString("*.kmz")));
        QCOMPARE(r.filetypes[1], std::make_pair(QString("All files"), QString("*.*")));
        QCOMPARE(r.initial_file, file_name);
        // The progress dialog must not open before a target has been chosen.
        QVERIFY(!driver_->shown.contains("Exporting KMZ"));
        QVERIFY(boxes_.empty());

        // The document inside takes the same values.
        save_answer_ = out_ / file_name.toStdString();
        click(named<QPushButton>(v->window(), "export_kmz_button"));
        QCOMPARE(boxes_.size(), std::size_t(1));
        QCOMPARE(boxes_[0].title, QString("Success"));
        const ZipContents kmz = read_kmz(*save_answer_);
        // The document name holds the same numbers as the file name, but with a comma and spaces
        // in place of the underscores.
        QVERIFY2(kmz.kml.find("<name>" + document_name.toStdString() + "</name>") != std::string::npos,
                 kmz.kml.c_str());
        QVERIFY(kmz.kml.find("<description>") == std::string::npos);
    }

    void kmz_export_reports_progress_and_success() {
        const std::string s = STEM;
        const fs::path preset = add_hillshade(s + "_arch_Archaeology__Soft_Multi.tif", 200, 60);
        const fs::path custom = add_hillshade(s + "_custom.tif", 100, 120);
        auto v = open_viewer(ordered_json::parse(
            R"({"metadata": {"center_lat": 38.8977, "center_lon": -77.0365, "size_sqmi": 0.5}})"));
        // This folder does not exist yet, so the export has to create it.
        const fs::path target = out_ / "new folder" / "three.kmz";
        save_answer_ = target;

        driver_->on_show["Export to KMZ"] = [&](QDialog* d) {
            click(button(d, "Select All"));
            auto* box = d->findChild<QPlainTextEdit*>();
            // Contains characters that are special in XML, to check their escaping in doc.kml at
            // the end.
            box->setPlainText("Fields & <ditches>");
            click(button(d, "OK"));
        };
        std::optional<ProgressSnapshot> at_start, at_end;
        QSize progress_size;
        QPoint progress_at;
        bool modal = false, refused_close = false, survived_escape = false;
        std::vector<ProgressSnapshot> steps;
        driver_->on_show["Exporting KMZ"] = [&](QDialog* d) {
            at_start = snapshot(d);
            progress_size = d->size();
            progress_at = d->pos() - v->window()->pos();
            // Modal in both senses: the viewer takes no clicks while the dialog is up, and the
            // dialog is a child of the viewer's window.
            modal = !testing::takes_clicks(v->window()) && d->parentWidget() == v->window();
            auto* bar = d->findChild<QProgressBar*>();
            // Every step changes the bar; start it below 0 so the first
            // step (at 0 %) is seen as well.
            bar->reset();
            // `d` is captured by value because it is a parameter of the enclosing handler, which
            // returns long before the signals arrive. The captured references are to locals of the
            // test, which are still alive then.
            connect(bar, &QProgressBar::valueChanged, d, [&, d] {
                // Taken as the bar changes, so the export has to set both labels before the bar;
                // otherwise the snapshot would show the texts of the previous step.
                steps.push_back(snapshot(d));
                if (steps.size() == 1) {
                    // Tried once, during the first step, while the worker is still exporting.
                    // close() returns false when the dialog refuses it.
                    refused_close = !d->close() && d->isVisible();
                    // Escape rejects an ordinary QDialog, a different way out than the close
                    // request above, so it is checked on its own.
                    QTest::keyClick(d, Qt::Key_Escape);
                    survived_escape = d->isVisible();
                }
            });
        };
        driver_->on_progress_hidden = [&](QDialog* d) { at_end = snapshot(d); };

        click(named<QPushButton>(v->window(), "export_kmz_button"));  // returns after the final message

        QCOMPARE(driver_->shown, QStringList({"Export to KMZ", "Exporting KMZ"}));
        QVERIFY(at_start.has_value());
        QCOMPARE(at_start->status, QString("Preparing export..."));
        QCOMPARE(at_start->file_line, QString());
        QCOMPARE(at_start->value, 0);
        QCOMPARE(progress_size, QSize(450, 150));
        QCOMPARE(progress_at, QPoint((1200 - 450) / 2, (800 - 150) / 2));
        QVERIFY(modal);
        QVERIFY(refused_close);
        QVERIFY(survived_escape);

        // One step for each of the three layers and a last one for finalizing.
        QCOMPARE(steps.size(), std::size_t(4));
        // Newest first: custom is 100 seconds old, the preset 200 and the classic one 3600. The
        // file line shows names on disk, not displayed names.
        const std::vector<std::pair<QString, QString>> expected{
            {"Processing 1 of 3...", QString::fromStdString(custom.filename().string())},
            {"Processing 2 of 3...", QString::fromStdString(preset.filename().string())},
            {"Processing 3 of 3...", QString::fromStdString(classic_.filename().string())},
            {"Finalizing...", "Finalizing..."}};
        // The share of layers done before the step, rounded to the nearest: 1 of 3 gives 33, and 2
        // of 3 gives 67 where cutting off would give 66.
        const std::vector<int> percents{0, 33, 67, 100};
        for (std::size_t i = 0; i < steps.size(); ++i) {
            QCOMPARE(steps[i].status, expected[i].first);
            QCOMPARE(steps[i].file_line, expected[i].second);
            QCOMPARE(steps[i].value, percents[i]);
        }
        QVERIFY(at_end.has_value());
        QCOMPARE(at_end->status, QString("Export complete!"));
        QCOMPARE(at_end->file_line, QString("3 layer(s) exported"));
        QCOMPARE(at_end->value, 100);
        QVERIFY(!v->export_dialog());  // destroyed, not just hidden

        QCOMPARE(boxes_.size(), std::size_t(1));
        QCOMPARE(int(boxes_[0].kind), int(Kind::information));
        QCOMPARE(boxes_[0].owner, v->window());
        QCOMPARE(boxes_[0].title, QString("Success"));
        QCOMPARE(boxes_[0].text, QString::fromStdString("KMZ file with 3 layer(s) saved to:\n" + target.string()));
        QVERIFY(v->window()->isVisible());

        const ZipContents kmz = read_kmz(target);
        // The image names inside the archive are simplified: the dash becomes a hyphen and the
        // spaces become underscores, while the brackets stay.
        QCOMPARE(kmz.names, (std::vector<std::string>{"doc.kml", "Custom.png", "Archaeology_-_Soft_(Multi).png",
                                                      "Classic.png"}));
        // The layer keeps its name in the document, UTF-8 as it is.
        QVERIFY2(kmz.kml.find("<name>Archaeology \u2013 Soft (Multi)</name>") != std::string::npos, kmz.kml.c_str());
        QVERIFY2(kmz.kml.find("<name>38.8977, -77.0365 0.5sqmi</name>") != std::string::npos, kmz.kml.c_str());
        QVERIFY2(kmz.kml.find("<description>Fields &amp; &lt;ditches&gt;</description>") != std::string::npos,
                 kmz.kml.c_str());
    }

    void kmz_export_failure_is_reported_after_the_dialog_goes() {
        auto v = open_viewer();
        const fs::path blocker = out_ / "a file";
        testing::write_file(blocker, "x");
        const fs::path target = blocker / "out.kmz";  // its folder cannot be made
        save_answer_ = target;
        driver_->on_show["Export to KMZ"] = [&](QDialog* d) { click(button(d, "OK")); };
        std::optional<ProgressSnapshot> at_end;
        driver_->on_progress_hidden = [&](QDialog* d) { at_end = snapshot(d); };

        click(named<QPushButton>(v->window(), "export_kmz_button"));

        // The worker posts nothing but the dialog's destruction on failure.
        QVERIFY(at_end.has_value());
        // Still the text from the start: no step was reported before the failure, and the error is
        // told in the message box alone.
        QCOMPARE(at_end->status, QString("Preparing export..."));
        QCOMPARE(at_end->value, 0);
        QCOMPARE(boxes_.size(), std::size_t(1));
        QCOMPARE(int(boxes_[0].kind), int(Kind::error));
        QCOMPARE(boxes_[0].owner, v->window());
        QCOMPARE(boxes_[0].title, QString("Export Failed"));
        QCOMPARE(boxes_[0].text, "Failed to export KMZ:\n\n\u201C" + QString::fromStdString(blocker.string()) +
                                     "\u201D is not a folder. Choose another folder.");
        QVERIFY(!fs::exists(target));
        QVERIFY(v->window()->isVisible());
    }

    void an_unreadable_file_still_counts_in_the_success_message() {
        const fs::path custom = add_hillshade(std::string(STEM) + "_custom.tif", 100);
        auto v = open_viewer();
        save_answer_ = out_ / "two.kmz";
        driver_->on_show["Export to KMZ"] = [&](QDialog* d) {
            click(button(d, "Select All"));
            // The selection dialog has already listed the file by now, so the damage is met during
            // the export itself.
            testing::write_file(custom, "not a GeoTIFF");  // spoiled after listing
            click(button(d, "OK"));
        };
        click(named<QPushButton>(v->window(), "export_kmz_button"));
        QCOMPARE(boxes_.size(), std::size_t(1));
        QCOMPARE(boxes_[0].title, QString("Success"));
        // Just the beginning is compared, as the path follows. The count is that of the ticked
        // files, 2, although the archive below holds one image.
        QVERIFY(boxes_[0].text.startsWith("KMZ file with 2 layer(s) saved to:\n"));
        QCOMPARE(read_kmz(out_ / "two.kmz").names, (std::vector<std::string>{"doc.kml", "Classic.png"}));
    }
};

// Creates the application object that init installs its filter on, then runs the private slots,
// calling a test once for each row when it has a `_data` partner.
QTEST_MAIN(TestViewerExport)
#include "test_viewer_export.moc"
