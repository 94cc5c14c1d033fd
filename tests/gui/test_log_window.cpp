// The log window: the buffer across opening, closing and clearing, and its
// tie to the check box of the advanced settings.
#include <memory>

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <thread>
#include <QtTest>

#include "base/console.h"
#include "main_window_testing.h"

using namespace ombrivo;
using namespace ombrivo::testing;

class TestLogWindow : public QObject, public MainWindowFixture {
    Q_OBJECT

    QPushButton* log_button(const char* name) const { return find_named<QPushButton>(log_window(), name); }
    QPlainTextEdit* log_text() const { return find_named<QPlainTextEdit>(log_window(), "log_text"); }
    // Writes `line` to the console, as any part of the application does, and
    // waits until the main window has taken it.
    void log_line(const std::string& line) {
        console_line(line);
        drain_events();
    }

private slots:
    void init() {
        iso = std::make_unique<IsolatedPlatform>();
        open_main_window(QRect(120, 80, 500, 680));
    }
    void cleanup() { close_main_window(); }

    void opens_beside_the_main_window_with_its_looks() {
        QVERIFY(!log_window());
        open_advanced_settings();
        QVERIFY(!advanced_field<QCheckBox>("show_log")->isChecked());
        click(advanced_button("cancel_btn"));
        set_show_log(true);
        QWidget* w = log_window();
        QVERIFY(w && w->isVisible());
        QCOMPARE(w->windowTitle(), QString("Processing Log"));
        QCOMPARE(w->size(), QSize(700, 500));
        QCOMPARE(w->pos(), QPoint(root->x() + root->width() + 10, root->y()));
        QVERIFY(!w->isModal());
        QVERIFY(w->parentWidget() == nullptr);  // not transient for the main window
        QCOMPARE(log_text()->font().family(), QString("Courier"));
        QCOMPARE(log_text()->font().pointSize(), 11);
        QCOMPARE(log_text()->palette().color(QPalette::Base), QColor("white"));
        QCOMPARE(log_button("clear_btn")->text(), QString("Clear Log"));
        QCOMPARE(log_button("close_btn")->text(), QString("Close"));
        auto* heading = w->findChild<QLabel*>();
        QCOMPARE(heading->text(), QString("Processing Log"));
        QVERIFY(heading->font().bold());
    }

    void shows_the_buffer_then_new_lines() {
        log_line("=== Creating DEM ===");
        log_line("line two");
        set_show_log(true);
        QCOMPARE(log_shown(), QString("=== Creating DEM ===\nline two\n"));
        log_line("line three");
        QCOMPARE(log_shown(), QString("=== Creating DEM ===\nline two\nline three\n"));
        StdoutCapture quiet;
        for (int i = 0; i < 200; ++i) console_line("more " + std::to_string(i));
        QTRY_VERIFY(log_shown().endsWith("more 199\n"));
        auto* bar = log_text()->verticalScrollBar();
        QCOMPARE(bar->value(), bar->maximum());  // the end stays in view
        // Reopened, the window shows the whole buffer again.
        const QString all = log_shown();
        QCOMPARE(all.count('\n'), 203);
        set_show_log(false);
        set_show_log(true);
        QCOMPARE(log_shown(), all);
    }

    // Lines written to the console outside a run (the viewer's renders on
    // their worker, settings warnings) reach the log window as well.
    void console_lines_from_any_thread_reach_the_log() {
        set_show_log(true);
        std::thread([] { console_line("=== Generating Classic Hillshade ==="); }).join();
        console_line("Warning: Could not save config (disk full)");
        QTRY_COMPARE(log_shown(),
                     QString("=== Generating Classic Hillshade ===\nWarning: Could not save config (disk full)\n"));
        // Once the main window has gone, a line only goes to standard output.
        close_main_window();
        console_line("after the window");
        drain_events();
    }

    // The box shows the window's state: reopened with the window up, it is
    // ticked, and leaving it so keeps the same window.
    void the_box_shows_an_open_window_and_keeps_it() {
        set_show_log(true);
        QPointer<QWidget> first = log_window();
        set_show_log(true);
        QCOMPARE(log_window(), first.data());
    }

    void close_request_unticks_and_reopening_shows_the_buffer() {
        open_advanced_settings();
        QCheckBox* box = advanced_field<QCheckBox>("show_log");
        click(box);
        QVERIFY(box->isChecked());
        QVERIFY(log_window());
        log_line("kept");

        log_window()->close();  // the window manager's close button
        drain_events();
        QVERIFY(!log_window());
        QVERIFY(!box->isChecked());

        click(box);
        QCOMPARE(log_shown(), QString("kept\n"));
        // The log window takes no input while the settings hold the grab.
        QVERIFY(!takes_clicks(log_window()));
        click(advanced_button("cancel_btn"));
        drain_events();
        QVERIFY(takes_clicks(log_window()));
        QTest::mouseClick(log_button("close_btn"), Qt::LeftButton);
        drain_events();
        QVERIFY(!log_window());
        open_advanced_settings();
        QVERIFY(!advanced_field<QCheckBox>("show_log")->isChecked());
        click(advanced_button("cancel_btn"));
    }

    void clear_empties_buffer_and_text() {
        log_line("old");
        set_show_log(true);
        QTest::mouseClick(log_button("clear_btn"), Qt::LeftButton);
        QCOMPARE(log_shown(), QString());
        set_show_log(false);
        set_show_log(true);
        QCOMPARE(log_shown(), QString());  // the buffer is empty too
        log_line("new");
        QCOMPARE(log_shown(), QString("new\n"));
    }

    // A run empties the buffer but not an open window's text; reopening shows
    // only the latest run.
    void a_second_run_appends_below_until_reopened() {
        AppHooks hooks;
        hooks.orchestrator = std::make_shared<ProcessingOrchestrator>(instant_stages());
        // The viewer is closed as soon as it is made.
        hooks.create_viewer = [](const fs::path&, const fs::path&, const ordered_json&,
                                 std::function<void()> on_close) { on_close(); };
        open_main_window(QRect(120, 80, 500, 680), {}, hooks);
        set_show_log(true);
        log_line("run 1");
        QCOMPARE(log_shown(), QString("run 1\n"));
        type_location("44.05", "-123.07");
        QTest::mouseClick(generate_btn(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(generate_btn()->isEnabled(), 60000);
        drain_events();
        const QString both = log_shown();
        QVERIFY2(both.startsWith("run 1\nAOI bbox: "), qPrintable(both));
        set_show_log(false);
        set_show_log(true);
        QCOMPARE(log_shown(), both.mid(QString("run 1\n").size()));
    }

    void lines_from_a_worker_arrive_in_order() {
        set_show_log(true);
        std::thread worker([] {
            for (int i = 0; i < 20; ++i) console_line("line " + std::to_string(i));
        });
        worker.join();
        QString expected;
        for (int i = 0; i < 20; ++i) expected += QString("line %1\n").arg(i);
        QTRY_COMPARE_WITH_TIMEOUT(log_shown(), expected, 60000);
    }
};

QTEST_MAIN(TestLogWindow)
#include "test_log_window.moc"
