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
        QCOMPARE(d->size(), QSize(650, 760));
        QCOMPARE(d->minimumSize(), d->maximumSize());  // not resizable
        QCOMPARE(d->pos(), root->pos() + QPoint(-75, -40));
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

    void fields_store_whole_numbers_or_their_default_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("expected");
        QTest::newRow("whole") << "100" << 100;
        QTest::newRow("spaces and sign") << "  +7 " << 7;
        QTest::newRow("negative") << "-3" << -3;
        QTest::newRow("fraction") << "20.5" << 12;
        QTest::newRow("empty") << "" << 12;
        QTest::newRow("letters") << "ten" << 12;
        QTest::newRow("exponent") << "1e3" << 12;
        QTest::newRow("too large") << "99999999999999999999" << 12;
    }
    void fields_store_whole_numbers_or_their_default() {
        QFETCH(QString, typed);
        QFETCH(int, expected);
        open_app(R"({"dem_fill": {"idw_window_size": 30, "fill_max_search": 40}})");
        open_dialog();
        retype(app->advanced.idw_window_size, typed);
        retype(app->advanced.fill_max_search, "x");
        MessageRecorder rec;
        click(app->advanced.save_btn);
        drain_events();
        QVERIFY(!app->advanced.dialog);
        const ordered_json s = stored();
        QVERIFY(s["dem_fill"]["idw_window_size"].is_number_integer());
        QCOMPARE(s["dem_fill"]["idw_window_size"].get<int>(), expected);
        QCOMPARE(s["dem_fill"]["fill_max_search"].get<int>(), 16);
        QCOMPARE(rec.messages.size(), size_t(1));
        QCOMPARE(rec.messages[0].kind, MessageKind::information);
        QCOMPARE(rec.messages[0].title, QString("Settings Saved"));
        QCOMPARE(rec.messages[0].text,
                 QString("Advanced settings have been saved.\n\nChanges will take effect on the next processing run."));
        QCOMPARE(rec.messages[0].owner.data(), root.data());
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
