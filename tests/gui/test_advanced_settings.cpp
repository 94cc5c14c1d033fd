// The advanced settings dialog: what it shows, what it stores, its buttons
// and choosers, and a settings file that cannot be written.
#include <memory>

#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include "main_window_testing.h"

using namespace ombrivo;
using namespace ombrivo::testing;

// Drives the advanced settings dialog through real clicks and key presses, then checks both what
// it shows and what reaches the settings file. Each test starts with a new private home and a main
// window without settings; a test that needs stored values writes them by opening the window
// again, because the file must be there before the window reads it. Controls are looked up by name
// in the visible dialog, so the dialog has to be open before a field is asked for. Message boxes
// go to a recorder and file choosers to prompt_hook, which keeps modal windows from stopping a
// test.
class TestAdvancedSettings : public QObject, public MainWindowFixture {
    Q_OBJECT

    void open_app(const std::string& settings = {}) { open_main_window(QRect(300, 150, 500, 680), settings); }
    void open_dialog() { open_advanced_settings(); }
    // Looked up anew at each call, so after closing and reopening the call finds the new dialog's
    // field. With no dialog open the result is null.
    QLineEdit* entry(const char* name) const { return advanced_field<QLineEdit>(name); }
    QCheckBox* check_box(const char* name) const { return advanced_field<QCheckBox>(name); }

private slots:
    // Qt Test runs this before each test function and again before each data row, so no row sees
    // what an earlier one stored. The private home must exist before the window is built, since
    // the settings path comes from it.
    void init() {
        iso = std::make_unique<IsolatedPlatform>();
        open_app();
    }
    // Runs after a failed test as well, so a dialog left open by an early return goes down with
    // its main window here.
    void cleanup() { close_main_window(); }

    void opens_modal_centred_with_the_stored_values() {
        // Replaces the window that init opened. The three values each check something different:
        // smoothing is stored as text and must still show as 7, fill_max_search is left out and
        // must show its default, and the PDAL path has blanks on both sides that must survive.
        open_app(R"({"dem_fill": {"idw_window_size": 20, "fill_smoothing": "7", "deterministic": true},
                    "binary_overrides": {"pdal": {"enabled": true, "path": " /opt/pdal "}}})");
        open_dialog();
        QDialog* d = advanced_dialog();
        QCOMPARE(d->windowTitle(), QString("Advanced Settings"));
        QVERIFY(!takes_clicks(root));  // the dialog holds the input grab
        // 650 wide and as tall as its form: no empty band, no scrolling.
        QCOMPARE(d->width(), 650);
        QVERIFY2(d->height() <= 760, qPrintable(QString::number(d->height())));
        QCOMPARE(d->minimumSize(), d->maximumSize());  // not resizable
        auto* form = d->findChild<QScrollArea*>("advanced_settings_form");
        QCOMPARE(form->verticalScrollBar()->maximum(), 0);
        // Children are listed in the order they were added, so last() is the lowest group only
        // while the groups are created from top to bottom. The title list below checks that same
        // order.
        const QWidget* last_group = d->findChildren<QGroupBox*>().last();
        // The scroll bar was just found to have no travel, so the form lies unscrolled and the two
        // heights can be subtracted. With a viewport of 700 and a bottom edge at 680 the rest is
        // 20, under the limit of 40.
        const int below_last_group = form->viewport()->height() - last_group->geometry().bottom();
        QVERIFY2(below_last_group < 40, qPrintable(QString::number(below_last_group)));
        // Centred over the 500 by 680 main window: (500 - 650) / 2 = -75, so the wider dialog
        // stands out 75 pixels on each side. A dialog 600 high would sit (680 - 600) / 2 = 40
        // below the window's top.
        QCOMPARE(d->pos(), root->pos() + QPoint(-75, (680 - d->height()) / 2));
        QStringList groups;
        for (auto* g : d->findChildren<QGroupBox*>()) groups << g->title();
        QCOMPARE(groups, QStringList({"Custom Binary Paths", "Logging", "DEM Fill (PDAL)"}));

        // The GDAL DEM row above the PDAL row.
        QCOMPARE(check_box("gdaldem_enabled")->text(), QString("Override GDAL DEM:"));
        QCOMPARE(check_box("pdal_enabled")->text(), QString("Override PDAL:"));
        // Both positions are mapped to the dialog first; a plain y() would be relative to each
        // box's own parent and might not compare.
        QVERIFY(check_box("gdaldem_enabled")->mapTo(d, QPoint()).y() < check_box("pdal_enabled")->mapTo(d, QPoint()).y());
        QVERIFY(!check_box("gdaldem_enabled")->isChecked());
        QCOMPARE(entry("gdaldem_path")->text(), QString());
        QVERIFY(check_box("pdal_enabled")->isChecked());
        QCOMPARE(entry("pdal_path")->text(), QString(" /opt/pdal "));

        QCOMPARE(entry("idw_window_size")->text(), QString("20"));
        QCOMPARE(entry("fill_max_search")->text(), QString("16"));  // default merged in
        QCOMPARE(entry("fill_smoothing")->text(), QString("7"));
        QVERIFY(check_box("deterministic")->isChecked());
        QCOMPARE(check_box("show_log")->text(), QString("Show Log Window (for troubleshooting)"));
        QVERIFY(!check_box("show_log")->isChecked());

        // Range hints are recognised by their en dash. The message labels at the fields use the
        // same dash once they complain, so this list also shows that none of them has text when
        // the dialog opens.
        QStringList hints;
        for (auto* l : d->findChildren<QLabel*>())
            if (l->text().contains("\u2013")) hints << l->text();
        QCOMPARE(hints, QStringList({"3\u201332 (higher = fewer voids, more smoothing)", "3\u201364 (pixels)",
                                     "0\u201310 (iterations)"}));
        click(advanced_button("cancel_btn"));
    }

    // Rows with a message are refused, and their 0 is only a filler: the test sets expected to 31
    // after mending the field. Rows without a message must save at the first click.
    void fields_take_whole_numbers_in_range_and_refuse_the_rest_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("expected");   // stored by Save
        QTest::addColumn<QString>("message");  // or the message at the field
        const QString not_whole = "Not a whole number: enter 3\u201332.";
        const QString outside = "Out of range: enter 3\u201332.";
        QTest::newRow("whole") << "20" << 20 << "";
        QTest::newRow("spaces and sign") << "  +7 " << 7 << "";
        QTest::newRow("lowest") << "3" << 3 << "";
        QTest::newRow("highest") << "32" << 32 << "";
        QTest::newRow("above the range") << "100" << 0 << outside;
        QTest::newRow("below the range") << "-3" << 0 << outside;
        // Twenty digits do not fit a 64-bit integer, yet the text is still a whole number, so the
        // field must speak of the range and not of the form.
        QTest::newRow("too large for any number") << "99999999999999999999" << 0 << outside;
        QTest::newRow("fraction") << "20.5" << 0 << not_whole;
        QTest::newRow("letters") << "abc" << 0 << not_whole;
        QTest::newRow("exponent") << "1e3" << 0 << not_whole;
        QTest::newRow("empty") << "" << 0 << "Enter a whole number, 3\u201332.";
    }
    void fields_take_whole_numbers_in_range_and_refuse_the_rest() {
        QFETCH(QString, typed);
        QFETCH(int, expected);
        QFETCH(QString, message);
        // 30 and 40 are both valid and both differ from the defaults 12 and 16, so a fall back to
        // a default cannot pass for a kept value.
        const std::string original = R"({"dem_fill": {"idw_window_size": 30, "fill_max_search": 40}})";
        open_app(original);
        open_dialog();
        auto* at_field = advanced_dialog()->findChild<QLabel*>("idw_window_size_message");
        QVERIFY(at_field);
        QVERIFY(!at_field->isVisible());
        retype(entry("idw_window_size"), typed);
        // Told while typing, in place of the field's hint.
        QCOMPARE(at_field->isVisible(), !message.isEmpty());
        QCOMPARE(at_field->text(), message);
        // The hint label is reached as the message label's buddy. Exactly one of the two is
        // visible at a time: the hint for a good value, the message for a bad one.
        QCOMPARE(at_field->buddy()->isVisible(), message.isEmpty());

        MessageRecorder rec;
        // Moves the focus elsewhere before Save, so that finding it in the wrong field afterwards
        // proves the refusal put it there.
        QTest::keyClick(entry("fill_max_search"), Qt::Key_Tab);  // the focus leaves the field
        click(advanced_button("save_btn"));
        drain_events();
        if (!message.isEmpty()) {
            // Refused: the dialog stays, the field has the focus, nothing is stored.
            QVERIFY(advanced_dialog() && advanced_dialog()->isVisible());
            QCOMPARE(rec.messages.size(), size_t(0));
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(entry("idw_window_size")));
            // Compared as raw text: a refused save must not even rewrite the file with the same
            // values in another layout.
            QCOMPARE(read_file(iso->config_file()), original);
            // Mended, it saves.
            retype(entry("idw_window_size"), "31");
            QVERIFY(!at_field->isVisible());
            click(advanced_button("save_btn"));
            drain_events();
            expected = 31;
        }
        QVERIFY(!advanced_dialog());
        const ordered_json s = stored();
        // The typed text is converted before it is stored, so "  +7 " ends up as the JSON number 7
        // and not as a string.
        QVERIFY(s["dem_fill"]["idw_window_size"].is_number_integer());
        QCOMPARE(s["dem_fill"]["idw_window_size"].get<int>(), expected);
        QCOMPARE(s["dem_fill"]["fill_max_search"].get<int>(), 40);
        // One message in total on both paths. A refused row clicks Save twice, but the refusal
        // speaks only at the field.
        QCOMPARE(rec.messages.size(), size_t(1));
        QCOMPARE(rec.messages[0].kind, MessageKind::information);
        QCOMPARE(rec.messages[0].title, QString("Settings Saved"));
        QCOMPARE(rec.messages[0].text,
                 QString("Advanced settings have been saved.\n\nChanges will take effect on the next processing run."));
        // The message belongs to the main window, not to the dialog that is closing.
        QCOMPARE(rec.messages[0].owner.data(), root.data());
    }

    void the_close_request_refuses_a_wrong_field_too() {
        open_app(R"({"dem_fill": {"fill_smoothing": 5}})");
        open_dialog();
        retype(entry("fill_smoothing"), "11");
        click(advanced_button("save_btn"));
        drain_events();
        QVERIFY(advanced_dialog() && advanced_dialog()->isVisible());
        // A close request counts as a save, so it meets the same check: 11 lies outside 0 to 10
        // and the dialog stays up.
        advanced_dialog()->close();  // the window manager's close request
        drain_events();
        QVERIFY(advanced_dialog() && advanced_dialog()->isVisible());
        QCOMPARE(advanced_dialog()->findChild<QLabel*>("fill_smoothing_message")->text(),
                 QString("Out of range: enter 0\u201310."));
        // "Close without saving" always closes.
        click(advanced_button("cancel_btn"));
        drain_events();
        QVERIFY(!advanced_dialog());
        QCOMPARE(stored()["dem_fill"]["fill_smoothing"].get<int>(), 5);
    }

    void a_quit_keeps_the_stored_value_of_a_wrong_field() {
        open_app(R"({"dem_fill": {"idw_window_size": 20}})");
        open_dialog();
        retype(entry("idw_window_size"), "abc");
        retype(entry("fill_smoothing"), "9");
        // Quitting with the dialog open judges each field by itself: "abc" is dropped and 20
        // stays, while the valid 9 beside it is stored. The untouched search field is written with
        // its default 16, though the file never named it.
        root->close();
        drain_events();
        const ordered_json s = stored();
        QCOMPARE(s["dem_fill"]["idw_window_size"].get<int>(), 20);  // neither "abc" nor the default
        QCOMPARE(s["dem_fill"]["fill_max_search"].get<int>(), 16);
        QCOMPARE(s["dem_fill"]["fill_smoothing"].get<int>(), 9);
    }

    void an_override_that_names_no_file_is_warned_about() {
        open_dialog();
        // These pointers belong to the first dialog only. After the save closes it, the test looks
        // the controls up by name again.
        struct {
            QCheckBox* enabled;
            QLineEdit* path;
            QPushButton* browse;
        } pdal{check_box("pdal_enabled"), entry("pdal_path"), advanced_button("pdal_browse")};
        auto* warning = advanced_dialog()->findChild<QLabel*>("pdal_warning");
        QVERIFY(warning);
        QCOMPARE(warning->text(), QString());
        click(pdal.enabled);
        QCOMPARE(warning->text(), QString("No file named: the application uses the PDAL it finds itself."));
        QTest::keyClicks(pdal.path, "/no/such/pdal");
        QCOMPARE(warning->text(), QString("No file at this path: the application uses the PDAL it finds itself."));
        retype(pdal.path, QString::fromStdString(iso->tmp().string()));
        QCOMPARE(warning->text(), QString("This is a folder, not a program."));
        write_file(iso->tmp() / "my-pdal", "#!/bin/sh\n");
        // Answers in place of the file chooser and is cleared right after the click, so no later
        // chooser gets this answer. The warning must vanish without a key being typed, since the
        // chooser fills the path itself.
        prompt_hook.open_file = [&](const OpenFileRequest&) {
            return QString::fromStdString((iso->tmp() / "my-pdal").string());
        };
        QTest::mouseClick(pdal.browse, Qt::LeftButton);
        prompt_hook.open_file = {};
        QCOMPARE(warning->text(), QString());
        // The other row says nothing; unticked, nothing is warned about.
        retype(pdal.path, "/no/such/pdal");
        QCOMPARE(advanced_dialog()->findChild<QLabel*>("gdaldem_warning")->text(), QString());
        click(pdal.enabled);
        QCOMPARE(warning->text(), QString());
        // A warning, not a refusal: the path is stored as typed, but not as
        // an override in use, since it names no program.
        click(pdal.enabled);
        MessageRecorder rec;
        click(advanced_button("save_btn"));
        drain_events();
        QVERIFY(!advanced_dialog());
        QCOMPARE(stored()["binary_overrides"]["pdal"]["path"].get<std::string>(), std::string("/no/such/pdal"));
        // dump() gives the JSON text, so a stored string would come out with quotes and fail; only
        // a real boolean matches.
        QCOMPARE(stored()["binary_overrides"]["pdal"]["enabled"].dump(), std::string("false"));
        // Reopened, the box is unticked: what the file says is what is used.
        open_dialog();
        QVERIFY(!check_box("pdal_enabled")->isChecked());
        QCOMPARE(entry("pdal_path")->text(), QString("/no/such/pdal"));
        // Naming a program, it is stored as in use.
        click(check_box("pdal_enabled"));
        retype(entry("pdal_path"), QString::fromStdString((iso->tmp() / "my-pdal").string()));
        click(advanced_button("save_btn"));
        drain_events();
        QCOMPARE(stored()["binary_overrides"]["pdal"]["enabled"].dump(), std::string("true"));
    }

    void the_buttons_say_what_they_do() {
        open_dialog();
        QStringList texts;
        // Buttons come in the order they were created, which the expected list fixes as well as
        // their wording. Browse and reset buttons are left out because they do not end the dialog.
        for (auto* b : advanced_dialog()->findChildren<QPushButton*>()) {
            if (b->isVisible() && !b->objectName().endsWith("_browse") && b->objectName() != "reset_btn") texts << b->text();
        }
        QCOMPARE(texts, QStringList({"Save and close", "Close without saving"}));
        click(advanced_button("cancel_btn"));
    }

    void reset_then_cancel_or_close_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Close without saving") << "Cancel";
        QTest::newRow("Save and close") << "Save";
        QTest::newRow("close request") << "close request";
        QTest::newRow("Escape") << "Escape";
    }
    // All four values differ from the defaults, so each check after Reset proves a change. Reset
    // touches only the fields; the way the dialog is left then decides whether the file follows.
    void reset_then_cancel_or_close() {
        QFETCH(QString, how);
        const std::string original =
            R"({"dem_fill": {"idw_window_size": 5, "fill_max_search": 6, "fill_smoothing": 7, "deterministic": true}})";
        open_app(original);
        open_dialog();
        entry("gdaldem_path")->setText("/usr/bin/gdaldem");
        click(advanced_button("reset_btn"));
        QCOMPARE(entry("idw_window_size")->text(), QString("12"));
        QCOMPARE(entry("fill_max_search")->text(), QString("16"));
        QCOMPARE(entry("fill_smoothing")->text(), QString("4"));
        QVERIFY(!check_box("deterministic")->isChecked());
        QCOMPARE(entry("gdaldem_path")->text(), QString("/usr/bin/gdaldem"));  // tool rows untouched
        QCOMPARE(read_file(iso->config_file()), original);  // nothing stored yet

        MessageRecorder rec;
        if (how == "Cancel") click(advanced_button("cancel_btn"));
        else if (how == "Save") click(advanced_button("save_btn"));
        else if (how == "Escape") QTest::keyClick(entry("idw_window_size"), Qt::Key_Escape);
        else advanced_dialog()->close();
        drain_events();
        QVERIFY(!advanced_dialog());
        // The close request stores the values just as Save does, but without the "Settings Saved"
        // message, so only the Save row expects one.
        QCOMPARE(rec.messages.size(), size_t(how == "Save" ? 1 : 0));  // "Settings Saved"
        if (how == "Cancel" || how == "Escape") {  // Escape is Cancel, as in every dialog
            QCOMPARE(read_file(iso->config_file()), original);
        } else {
            const ordered_json s = stored();
            // ordered_json keeps keys in file order, so comparing the dumped text checks order and
            // value types together with the values.
            QCOMPARE(QString::fromStdString(s["dem_fill"].dump()),
                     QString(R"({"idw_window_size":12,"fill_max_search":16,"fill_smoothing":4,"deterministic":false})"));
            QCOMPARE(s["binary_overrides"]["gdaldem"]["path"].get<std::string>(), std::string("/usr/bin/gdaldem"));
        }
    }

    void overrides_are_written_whole_and_last() {
        MessageRecorder rec;
        open_dialog();
        click(advanced_button("save_btn"));
        const std::string text = read_file(iso->config_file());
        const ordered_json s = ordered_json::parse(text);
        QCOMPARE(QString::fromStdString(s["binary_overrides"].dump()),
                 QString(R"({"gdaldem":{"enabled":false,"path":""},"pdal":{"enabled":false,"path":""}})"));
        QCOMPARE(QString::fromStdString(std::prev(s.end()).key()), QString("binary_overrides"));
        // A missing aws_renewal_days would make find return npos, the largest position, and the
        // comparison would fail rather than pass by accident.
        QVERIFY(text.find("\"aws_renewal_days\"") < text.find("\"binary_overrides\""));

        // Typed paths are kept exactly; replacing the key keeps its place.
        const std::string typed = (iso->tmp() / "pdal ").string();  // a name that ends in a blank
        // The file must exist under the name with the trailing blank, because an override that
        // names no file is stored as not enabled. If the path were trimmed, both the path and the
        // enabled check below would fail.
        write_file(typed, "#!/bin/sh\n");
        open_dialog();
        click(check_box("pdal_enabled"));
        QTest::keyClicks(entry("pdal_path"), QString::fromStdString(typed));
        click(advanced_button("save_btn"));
        const ordered_json again = stored();
        QCOMPARE(again["binary_overrides"]["pdal"]["path"].get<std::string>(), typed);
        QVERIFY(again["binary_overrides"]["pdal"]["enabled"].get<bool>());
        QCOMPARE(QString::fromStdString(std::prev(again.end()).key()), QString("binary_overrides"));
    }

    void browse_fills_only_its_own_row() {
        open_dialog();
        const QString chosen = QString::fromStdString((iso->tmp() / "my-pdal").string());
        write_file(iso->tmp() / "my-pdal", "#!/bin/sh\n");
        entry("gdaldem_path")->setText("keep me");
        // Gathers chooser titles and, if it happens, a "wrong owner" mark. The hook returns a
        // QString, so QVERIFY cannot be used inside it; the single list comparison at the end
        // catches a wrong title, order or owner.
        QStringList titles;
        // Captured by reference, so clearing it later changes what the same hook answers: first a
        // chosen file, then a cancelled chooser.
        QString answer = chosen;
        prompt_hook.open_file = [&](const OpenFileRequest& request) {
            titles << request.title;
            // The chooser belongs to the settings dialog, not to the main window.
            if (request.owner != advanced_dialog()) titles << QStringLiteral("wrong owner");
            return answer;
        };
        // Choose a file in the PDAL row's chooser.
        QTest::mouseClick(advanced_button("pdal_browse"), Qt::LeftButton);
        QCOMPARE(entry("pdal_path")->text(), chosen);
        QCOMPARE(entry("gdaldem_path")->text(), QString("keep me"));

        // Cancelling the GDAL DEM chooser leaves its text alone.
        answer.clear();
        QTest::mouseClick(advanced_button("gdaldem_browse"), Qt::LeftButton);
        prompt_hook.open_file = {};
        QCOMPARE(entry("gdaldem_path")->text(), QString("keep me"));
        QCOMPARE(titles, QStringList({"Select PDAL Binary", "Select GDAL DEM Binary"}));
        click(advanced_button("cancel_btn"));
    }

    void log_box_acts_at_once_and_cancel_does_not_undo_it() {
        open_dialog();
        click(check_box("show_log"));
        QVERIFY(log_window());
        click(advanced_button("cancel_btn"));
        drain_events();
        QVERIFY(log_window());
        // No settings were passed when the window opened, so a file found here would have been
        // written by the log box or by Cancel.
        QVERIFY(!fs::exists(iso->config_file()));

        // Reopened, the box shows the window's state; the file never holds it.
        open_dialog();
        QVERIFY(check_box("show_log")->isChecked());
        MessageRecorder rec;
        click(advanced_button("save_btn"));
        // The box is ticked while Save runs, yet false is stored: the log window's state lasts
        // only for the session.
        QCOMPARE(stored()["preferences"]["show_log"].get<bool>(), false);
    }

    void unwritable_settings_still_say_saved() {
        // Opening a folder for writing as a file fails, which makes the save fail whatever rights
        // the test runs with.
        fs::create_directories(iso->config_file());  // a folder where the file should be
        open_dialog();
        retype(entry("fill_smoothing"), "9");
        MessageRecorder rec;
        StdoutCapture out;
        click(advanced_button("save_btn"));
        // Output is given back before the checks, so a failing one reports to the real stdout and
        // not into the capture.
        out.restore();
        QCOMPARE(rec.messages.size(), size_t(1));
        QCOMPARE(rec.messages[0].title, QString("Settings Saved"));
        QVERIFY(out.text().find("Warning: Could not save config (") != std::string::npos);

        // remove() deletes a folder only when it is empty, so this also relies on the failed save
        // having left nothing inside. With the path free, the quit can write the 9 that was kept
        // in memory.
        fs::remove(iso->config_file());
        root->close();  // quitting writes the record that was kept
        drain_events();
        QCOMPARE(stored()["dem_fill"]["fill_smoothing"].get<int>(), 9);
    }
};

// Supplies main() with a QApplication, which the widgets need. The .moc include after it is
// required because a class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(TestAdvancedSettings)
#include "test_advanced_settings.moc"
