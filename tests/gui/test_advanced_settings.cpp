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

class TestAdvancedSettings : public QObject, public MainWindowFixture {
    Q_OBJECT

    void open_app(const std::string& settings = {}) { open_main_window(QRect(300, 150, 500, 680), settings); }
    void open_dialog() {
        QTest::mouseClick(app->advanced_btn, Qt::LeftButton);
        QVERIFY(app->advanced.dialog && app->advanced.dialog->isVisible());
    }
    static void click(QAbstractButton* b) {
        QVERIFY(b);
        QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2));
    }
    static void retype(QLineEdit* e, const QString& text) {
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        QTest::keyClicks(e, text);
    }

private slots:
    void init() {
        iso = std::make_unique<IsolatedPlatform>();
        open_app();
    }
    void cleanup() { close_main_window(); }

    void opens_modal_centred_with_the_stored_values() {
        open_app(R"({"dem_fill": {"idw_window_size": 20, "fill_smoothing": "7", "deterministic": true},
                    "binary_overrides": {"pdal": {"enabled": true, "path": " /opt/pdal "}}})");
        open_dialog();
        QDialog* d = app->advanced.dialog;
        QCOMPARE(d->windowTitle(), QString("Advanced Settings"));
        QVERIFY(!takes_clicks(root));  // the dialog holds the input grab
        // 650 wide and as tall as its form: no empty band, no scrolling.
        QCOMPARE(d->width(), 650);
        QVERIFY2(d->height() <= 760, qPrintable(QString::number(d->height())));
        QCOMPARE(d->minimumSize(), d->maximumSize());  // not resizable
        auto* form = d->findChild<QScrollArea*>("advanced_settings_form");
        QCOMPARE(form->verticalScrollBar()->maximum(), 0);
        const QWidget* last_group = d->findChildren<QGroupBox*>().last();
        const int below_last_group = form->viewport()->height() - last_group->geometry().bottom();
        QVERIFY2(below_last_group < 40, qPrintable(QString::number(below_last_group)));
        QCOMPARE(d->pos(), root->pos() + QPoint(-75, (680 - d->height()) / 2));
        QStringList groups;
        for (auto* g : d->findChildren<QGroupBox*>()) groups << g->title();
        QCOMPARE(groups, QStringList({"Custom Binary Paths", "Logging", "DEM Fill (PDAL)"}));

        QCOMPARE(app->advanced.tools.size(), size_t(2));
        QCOMPARE(app->advanced.tools[0].enabled->text(), QString("Override GDAL DEM:"));
        QCOMPARE(app->advanced.tools[1].enabled->text(), QString("Override PDAL:"));
        QVERIFY(!app->advanced.tools[0].enabled->isChecked());
        QCOMPARE(app->advanced.tools[0].path->text(), QString());
        QVERIFY(app->advanced.tools[1].enabled->isChecked());
        QCOMPARE(app->advanced.tools[1].path->text(), QString(" /opt/pdal "));

        QCOMPARE(app->advanced.idw_window_size->text(), QString("20"));
        QCOMPARE(app->advanced.fill_max_search->text(), QString("16"));  // default merged in
        QCOMPARE(app->advanced.fill_smoothing->text(), QString("7"));
        QVERIFY(app->advanced.deterministic->isChecked());
        QCOMPARE(app->advanced.show_log->text(), QString("Show Log Window (for troubleshooting)"));
        QVERIFY(!app->advanced.show_log->isChecked());

        QStringList hints;
        for (auto* l : d->findChildren<QLabel*>())
            if (l->text().contains("\u2013")) hints << l->text();
        QCOMPARE(hints, QStringList({"3\u201332 (higher = fewer voids, more smoothing)", "3\u201364 (pixels)",
                                     "0\u201310 (iterations)"}));
        app->_on_advanced_cancel();
    }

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
        const std::string original = R"({"dem_fill": {"idw_window_size": 30, "fill_max_search": 40}})";
        open_app(original);
        open_dialog();
        auto* at_field = app->advanced.dialog->findChild<QLabel*>("idw_window_size_message");
        QVERIFY(at_field);
        QVERIFY(!at_field->isVisible());
        retype(app->advanced.idw_window_size, typed);
        // Told while typing, in place of the field's hint.
        QCOMPARE(at_field->isVisible(), !message.isEmpty());
        QCOMPARE(at_field->text(), message);
        QCOMPARE(at_field->buddy()->isVisible(), message.isEmpty());

        MessageRecorder rec;
        QTest::keyClick(app->advanced.fill_max_search, Qt::Key_Tab);  // the focus leaves the field
        click(app->advanced.save_btn);
        drain_events();
        if (!message.isEmpty()) {
            // Refused: the dialog stays, the field has the focus, nothing is stored.
            QVERIFY(app->advanced.dialog && app->advanced.dialog->isVisible());
            QCOMPARE(rec.messages.size(), size_t(0));
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(app->advanced.idw_window_size));
            QCOMPARE(read_file(iso->config_file()), original);
            // Mended, it saves.
            retype(app->advanced.idw_window_size, "31");
            QVERIFY(!at_field->isVisible());
            click(app->advanced.save_btn);
            drain_events();
            expected = 31;
        }
        QVERIFY(!app->advanced.dialog);
        const ordered_json s = stored();
        QVERIFY(s["dem_fill"]["idw_window_size"].is_number_integer());
        QCOMPARE(s["dem_fill"]["idw_window_size"].get<int>(), expected);
        QCOMPARE(s["dem_fill"]["fill_max_search"].get<int>(), 40);
        QCOMPARE(rec.messages.size(), size_t(1));
        QCOMPARE(rec.messages[0].kind, MessageKind::information);
        QCOMPARE(rec.messages[0].title, QString("Settings Saved"));
        QCOMPARE(rec.messages[0].text,
                 QString("Advanced settings have been saved.\n\nChanges will take effect on the next processing run."));
        QCOMPARE(rec.messages[0].owner.data(), root.data());
    }

    void close_and_its_request_refuse_a_wrong_field_too() {
        open_app(R"({"dem_fill": {"fill_smoothing": 5}})");
        open_dialog();
        retype(app->advanced.fill_smoothing, "11");
        click(app->advanced.close_btn);
        drain_events();
        QVERIFY(app->advanced.dialog && app->advanced.dialog->isVisible());
        app->advanced.dialog->close();  // the window manager's close request
        drain_events();
        QVERIFY(app->advanced.dialog && app->advanced.dialog->isVisible());
        QCOMPARE(app->advanced.dialog->findChild<QLabel*>("fill_smoothing_message")->text(),
                 QString("Out of range: enter 0\u201310."));
        // Cancel always closes.
        click(app->advanced.cancel_btn);
        drain_events();
        QVERIFY(!app->advanced.dialog);
        QCOMPARE(stored()["dem_fill"]["fill_smoothing"].get<int>(), 5);
    }

    void a_quit_keeps_the_stored_value_of_a_wrong_field() {
        open_app(R"({"dem_fill": {"idw_window_size": 20}})");
        open_dialog();
        retype(app->advanced.idw_window_size, "abc");
        retype(app->advanced.fill_smoothing, "9");
        root->close();
        drain_events();
        const ordered_json s = stored();
        QCOMPARE(s["dem_fill"]["idw_window_size"].get<int>(), 20);  // neither "abc" nor the default
        QCOMPARE(s["dem_fill"]["fill_max_search"].get<int>(), 16);
        QCOMPARE(s["dem_fill"]["fill_smoothing"].get<int>(), 9);
    }

    void an_override_that_names_no_file_is_warned_about() {
        open_dialog();
        const ToolOverrideRow& pdal = app->advanced.tools[1];
        auto* warning = app->advanced.dialog->findChild<QLabel*>("pdal_warning");
        QVERIFY(warning);
        QCOMPARE(warning->text(), QString());
        click(pdal.enabled);
        QCOMPARE(warning->text(), QString("No file named: the application uses the PDAL it finds itself."));
        QTest::keyClicks(pdal.path, "/no/such/pdal");
        QCOMPARE(warning->text(), QString("No file at this path: the application uses the PDAL it finds itself."));
        retype(pdal.path, QString::fromStdString(iso->tmp().string()));
        QCOMPARE(warning->text(), QString("This is a folder, not a program."));
        write_file(iso->tmp() / "my-pdal", "#!/bin/sh\n");
        prompt_hook.open_file = [&](const OpenFileRequest&) {
            return QString::fromStdString((iso->tmp() / "my-pdal").string());
        };
        QTest::mouseClick(pdal.browse, Qt::LeftButton);
        prompt_hook.open_file = {};
        QCOMPARE(warning->text(), QString());
        // The other row says nothing; unticked, nothing is warned about.
        retype(pdal.path, "/no/such/pdal");
        QCOMPARE(app->advanced.dialog->findChild<QLabel*>("gdaldem_warning")->text(), QString());
        click(pdal.enabled);
        QCOMPARE(warning->text(), QString());
        // A warning, not a refusal: the path is stored as typed.
        click(pdal.enabled);
        click(app->advanced.close_btn);
        drain_events();
        QVERIFY(!app->advanced.dialog);
        QCOMPARE(stored()["binary_overrides"]["pdal"]["path"].get<std::string>(), std::string("/no/such/pdal"));
    }

    void reset_then_cancel_or_close_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel") << "Cancel";
        QTest::newRow("Close") << "Close";
        QTest::newRow("close request") << "close request";
        QTest::newRow("Escape") << "Escape";
    }
    void reset_then_cancel_or_close() {
        QFETCH(QString, how);
        const std::string original =
            R"({"dem_fill": {"idw_window_size": 5, "fill_max_search": 6, "fill_smoothing": 7, "deterministic": true}})";
        open_app(original);
        open_dialog();
        app->advanced.tools[0].path->setText("/usr/bin/gdaldem");
        click(app->advanced.reset_btn);
        QCOMPARE(app->advanced.idw_window_size->text(), QString("12"));
        QCOMPARE(app->advanced.fill_max_search->text(), QString("16"));
        QCOMPARE(app->advanced.fill_smoothing->text(), QString("4"));
        QVERIFY(!app->advanced.deterministic->isChecked());
        QCOMPARE(app->advanced.tools[0].path->text(), QString("/usr/bin/gdaldem"));  // tool rows untouched
        QCOMPARE(read_file(iso->config_file()), original);  // nothing stored yet

        MessageRecorder rec;
        if (how == "Cancel") click(app->advanced.cancel_btn);
        else if (how == "Close") click(app->advanced.close_btn);
        else if (how == "Escape") QTest::keyClick(app->advanced.idw_window_size, Qt::Key_Escape);
        else app->advanced.dialog->close();
        drain_events();
        QVERIFY(!app->advanced.dialog);
        QCOMPARE(rec.messages.size(), size_t(0));
        if (how == "Cancel" || how == "Escape") {  // Escape is Cancel, as in every dialog
            QCOMPARE(read_file(iso->config_file()), original);
        } else {
            const ordered_json s = stored();
            QCOMPARE(QString::fromStdString(s["dem_fill"].dump()),
                     QString(R"({"idw_window_size":12,"fill_max_search":16,"fill_smoothing":4,"deterministic":false})"));
            QCOMPARE(s["binary_overrides"]["gdaldem"]["path"].get<std::string>(), std::string("/usr/bin/gdaldem"));
        }
    }

    void overrides_are_written_whole_and_last() {
        open_dialog();
        click(app->advanced.close_btn);
        const std::string text = read_file(iso->config_file());
        const ordered_json s = ordered_json::parse(text);
        QCOMPARE(QString::fromStdString(s["binary_overrides"].dump()),
                 QString(R"({"gdaldem":{"enabled":false,"path":""},"pdal":{"enabled":false,"path":""}})"));
        QCOMPARE(QString::fromStdString(std::prev(s.end()).key()), QString("binary_overrides"));
        QVERIFY(text.find("\"aws_renewal_days\"") < text.find("\"binary_overrides\""));

        // Typed paths are kept exactly; replacing the key keeps its place.
        open_dialog();
        click(app->advanced.tools[1].enabled);
        QTest::keyClicks(app->advanced.tools[1].path, "  /opt/pdal/bin/pdal ");
        click(app->advanced.close_btn);
        const ordered_json again = stored();
        QCOMPARE(again["binary_overrides"]["pdal"]["path"].get<std::string>(), std::string("  /opt/pdal/bin/pdal "));
        QVERIFY(again["binary_overrides"]["pdal"]["enabled"].get<bool>());
        QCOMPARE(QString::fromStdString(std::prev(again.end()).key()), QString("binary_overrides"));
    }

    void browse_fills_only_its_own_row() {
        open_dialog();
        const QString chosen = QString::fromStdString((iso->tmp() / "my-pdal").string());
        write_file(iso->tmp() / "my-pdal", "#!/bin/sh\n");
        app->advanced.tools[0].path->setText("keep me");
        QStringList titles;
        QString answer = chosen;
        prompt_hook.open_file = [&](const OpenFileRequest& request) {
            titles << request.title;
            // The chooser belongs to the settings dialog, not to the main window.
            if (request.owner != app->advanced.dialog) titles << QStringLiteral("wrong owner");
            return answer;
        };
        // Choose a file in the PDAL row's chooser.
        QTest::mouseClick(app->advanced.tools[1].browse, Qt::LeftButton);
        QCOMPARE(app->advanced.tools[1].path->text(), chosen);
        QCOMPARE(app->advanced.tools[0].path->text(), QString("keep me"));

        // Cancelling the GDAL DEM chooser leaves its text alone.
        answer.clear();
        QTest::mouseClick(app->advanced.tools[0].browse, Qt::LeftButton);
        prompt_hook.open_file = {};
        QCOMPARE(app->advanced.tools[0].path->text(), QString("keep me"));
        QCOMPARE(titles, QStringList({"Select PDAL Binary", "Select GDAL DEM Binary"}));
        app->_on_advanced_cancel();
    }

    void log_box_acts_at_once_and_cancel_does_not_undo_it() {
        open_dialog();
        click(app->advanced.show_log);
        QVERIFY(app->show_log_var);
        QVERIFY(app->log_window && app->log_window->isVisible());
        click(app->advanced.cancel_btn);
        drain_events();
        QVERIFY(app->log_window && app->log_window->isVisible());
        QVERIFY(!fs::exists(iso->config_file()));

        // Reopened, the box shows the window's state; the file never holds it.
        open_dialog();
        QVERIFY(app->advanced.show_log->isChecked());
        click(app->advanced.close_btn);
        QCOMPARE(stored()["preferences"]["show_log"].get<bool>(), false);
    }

    void unwritable_settings_still_say_saved() {
        fs::create_directories(iso->config_file());  // a folder where the file should be
        open_dialog();
        retype(app->advanced.fill_smoothing, "9");
        MessageRecorder rec;
        StdoutCapture out;
        click(app->advanced.save_btn);
        out.restore();
        QCOMPARE(rec.messages.size(), size_t(1));
        QCOMPARE(rec.messages[0].title, QString("Settings Saved"));
        QVERIFY(out.text().find("Warning: Could not save config (") != std::string::npos);
        QCOMPARE(app->config["dem_fill"]["fill_smoothing"].get<int>(), 9);  // kept for the next write

        fs::remove(iso->config_file());
        root->close();  // quitting writes the record that was kept
        drain_events();
        QCOMPARE(stored()["dem_fill"]["fill_smoothing"].get<int>(), 9);
    }
};

QTEST_MAIN(TestAdvancedSettings)
#include "test_advanced_settings.moc"
