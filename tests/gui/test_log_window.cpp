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

    void tick_show_log(bool on) {
        app->show_log_var = on;
        app->_toggle_log_window();
    }
    QString shown() const { return app->log_text ? app->log_text->toPlainText() : QString("<no window>"); }
    QPushButton* log_button(const char* text) const {
        for (auto* b : app->log_window->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }

private slots:
    void init() {
        iso = std::make_unique<IsolatedPlatform>();
        open_main_window(QRect(120, 80, 500, 680));
    }
    void cleanup() { close_main_window(); }

    void opens_beside_the_main_window_with_its_looks() {
        QVERIFY(!app->show_log_var);
        QVERIFY(!app->log_window);
        tick_show_log(true);
        QWidget* w = app->log_window;
        QVERIFY(w && w->isVisible());
        QCOMPARE(w->windowTitle(), QString("Processing Log"));
        QCOMPARE(w->size(), QSize(700, 500));
        QCOMPARE(w->pos(), QPoint(root->x() + root->width() + 10, root->y()));
        QVERIFY(!w->isModal());
        QVERIFY(w->parentWidget() == nullptr);  // not transient for the main window
        QCOMPARE(app->log_text->font().family(), QString("Courier"));
        QCOMPARE(app->log_text->font().pointSize(), 11);
        QCOMPARE(app->log_text->palette().color(QPalette::Base), QColor("white"));
        QVERIFY(log_button("Clear Log") && log_button("Close"));
        auto* heading = w->findChild<QLabel*>();
        QCOMPARE(heading->text(), QString("Processing Log"));
        QVERIFY(heading->font().bold());
    }

    void shows_the_buffer_then_new_lines() {
        app->_add_log_message("=== Creating DEM ===");
        app->_add_log_message("line two");
        tick_show_log(true);
        QCOMPARE(shown(), QString("=== Creating DEM ===\nline two\n"));
        app->_add_log_message("line three");
        QCOMPARE(shown(), QString("=== Creating DEM ===\nline two\nline three\n"));
        auto* bar = app->log_text->verticalScrollBar();
        for (int i = 0; i < 200; ++i) app->_add_log_message("more " + std::to_string(i));
        QCOMPARE(bar->value(), bar->maximum());  // the end stays in view
        QCOMPARE(app->log_messages.size(), size_t(203));
    }

    // Lines written to the console outside a run (the viewer's renders on
    // their worker, settings warnings) reach the log window as well.
    void console_lines_from_any_thread_reach_the_log() {
        tick_show_log(true);
        std::thread([] { console_line("=== Generating Classic Hillshade ==="); }).join();
        console_line("Warning: Could not save config (disk full)");
        QTRY_COMPARE(shown(), QString("=== Generating Classic Hillshade ===\nWarning: Could not save config (disk full)\n"));
        // Once the main window has gone, a line only goes to standard output.
        close_main_window();
        console_line("after the window");
        drain_events();
    }

    void ticking_again_only_raises() {
        tick_show_log(true);
        QPointer<QWidget> first = app->log_window;
        tick_show_log(true);
        QCOMPARE(app->log_window.data(), first.data());
    }

    void close_request_unticks_and_reopening_shows_the_buffer() {
        app->_show_advanced_settings();
        QCheckBox* box = app->advanced.show_log;
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
        QVERIFY(box->isChecked());
        QVERIFY(app->log_window);
        app->_add_log_message("kept");

        app->log_window->close();  // the window manager's close button
        drain_events();
        QVERIFY(!app->log_window);
        QVERIFY(!app->show_log_var);
        QVERIFY(!box->isChecked());

        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
        QCOMPARE(shown(), QString("kept\n"));
        // The log window takes no input while the settings hold the grab.
        QVERIFY(!takes_clicks(app->log_window));
        app->_on_advanced_cancel();
        drain_events();
        QVERIFY(takes_clicks(app->log_window));
        QTest::mouseClick(log_button("Close"), Qt::LeftButton);
        drain_events();
        QVERIFY(!app->log_window);
        QVERIFY(!app->show_log_var);
    }

    void clear_empties_buffer_and_text() {
        app->_add_log_message("old");
        tick_show_log(true);
        QTest::mouseClick(log_button("Clear Log"), Qt::LeftButton);
        QCOMPARE(shown(), QString());
        QVERIFY(app->log_messages.empty());
        tick_show_log(false);
        drain_events();
        tick_show_log(true);
        QCOMPARE(shown(), QString());
        app->_add_log_message("new");
        QCOMPARE(shown(), QString("new\n"));
    }

    // A run empties the buffer but not an open window's text; reopening shows
    // only the latest run.
    void a_second_run_appends_below_until_reopened() {
        tick_show_log(true);
        app->_add_log_message("run 1");
        app->log_messages.clear();  // what the start of a run does
        app->_add_log_message("run 2");
        QCOMPARE(shown(), QString("run 1\nrun 2\n"));
        tick_show_log(false);
        drain_events();
        tick_show_log(true);
        QCOMPARE(shown(), QString("run 2\n"));
    }

    void lines_posted_from_a_worker_arrive_in_order() {
        tick_show_log(true);
        std::thread worker([this] {
            for (int i = 0; i < 20; ++i) {
                post_to(root, [this, i] { app->_add_log_message("line " + std::to_string(i)); });
            }
        });
        worker.join();
        QTRY_COMPARE_WITH_TIMEOUT(app->log_messages.size(), size_t(20), 60000);
        QString expected;
        for (int i = 0; i < 20; ++i) expected += QString("line %1\n").arg(i);
        QCOMPARE(shown(), expected);
    }
};

QTEST_MAIN(TestLogWindow)
#include "test_log_window.moc"
