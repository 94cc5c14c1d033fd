// The progress dialog: layout texts, step reports from a worker, the elapsed
// clock, the cancel question and closing.
#include <atomic>
#include <memory>
#include <thread>

#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "gui_testing.h"
#include "utils/progress.h"

using namespace ombrivo;
using namespace ombrivo::testing;

// Drives a ProgressDialog over a real owner window and reads the outcome back from its widgets,
// which are looked up by object name. Reports are handed over first and checked only after
// drain_events has let the GUI thread handle them. The cancel question is answered by a
// MessageRecorder in most cancel tests and by a click on the real box in one. The last tests end
// the dialog early, by closing or destroying it, and then make or deliver late calls.
class TestProgressDialog : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> owner;

private slots:
    // Qt Test runs this before each test function and cleanup after it, so no test sees another's
    // owner. The 500 by 680 geometry is what the size and position checks count on.
    void init() {
        owner = std::make_unique<QWidget>();
        owner->setGeometry(100, 100, 500, 680);
        owner->show();
    }
    void cleanup() { owner.reset(); }

    void opens_modal_over_its_owner_with_the_initial_texts() {
        ProgressDialog pd(owner.get());
        QWidget* w = pd.window();
        QVERIFY(w && w->isVisible());
        QCOMPARE(w->windowTitle(), QString("Generating Hillshade"));
        QVERIFY(!ombrivo::testing::takes_clicks(owner.get()));  // holds the input grab
        QCOMPARE(w->size(), QSize(500, 250));
        // Centred on the owner: both are 500 wide, so x does not shift, and y moves down (680 -
        // 250) / 2 = 215.
        QCOMPARE(w->pos(), owner->pos() + QPoint(0, (680 - 250) / 2));
        auto* step = named<QLabel>(w, "step_label");
        QCOMPARE(step->text(), QString("Finding LiDAR datasets..."));
        QVERIFY(step->font().bold());
        QCOMPARE(step->font().pointSize(), 11);
        QCOMPARE(named<QLabel>(w, "overall_label")->text(), QString("Step 1 of 4"));
        auto* overall = named<QProgressBar>(w, "overall_progress");
        QCOMPARE(overall->maximum(), 100);
        QCOMPARE(overall->value(), 0);
        auto* busy = named<QProgressBar>(w, "step_progress");
        QCOMPARE(busy->maximum(), 0);  // indeterminate
        QCOMPARE(busy->width(), 450);
        QCOMPARE(named<QLabel>(w, "time_label")->text(), QString("Elapsed: 0s"));
        QCOMPARE(named<QPushButton>(w, "cancel_btn")->text(), QString("Cancel"));

        // Opened while the first dialog is still up; the explicit title, step, total and text must
        // replace the defaults checked above.
        ProgressDialog other(owner.get(), "Exporting KMZ", 2, 3, "Packing...");
        QCOMPARE(other.window()->windowTitle(), QString("Exporting KMZ"));
        QCOMPARE(named<QLabel>(other.window(), "overall_label")->text(), QString("Step 2 of 3"));
        QCOMPARE(named<QLabel>(other.window(), "step_label")->text(), QString("Packing..."));
    }

    void step_reports_from_a_worker_show_the_share_finished() {
        ProgressDialog pd(owner.get());
        QWidget* w = pd.window();
        struct Case { int step, total, percent; };
        // The percentage counts finished steps, not the one now running: step 2 of 4 gives 1/4 =
        // 25, and step 2 of 3 gives 33.3, shown as 33.
        for (const Case c : {Case{1, 4, 0}, Case{2, 4, 25}, Case{4, 4, 75}, Case{2, 3, 33}}) {
            std::thread worker([&] { pd.update_step(c.step, c.total, "Working " + std::to_string(c.step)); });
            // Joining first means the report has been handed over in full before the GUI thread
            // drains its events.
            worker.join();
            drain_events();
            QCOMPARE(named<QLabel>(w, "overall_label")->text(), QString("Step %1 of %2").arg(c.step).arg(c.total));
            QCOMPARE(named<QLabel>(w, "step_label")->text(), QString("Working %1").arg(c.step));
            QCOMPARE(named<QProgressBar>(w, "overall_progress")->value(), c.percent);
        }
        // Completing a step counts that step too, so 4 of 4 gives 100 where the report for step 4
        // of 4 gave 75.
        pd.complete_step(4, 4);
        drain_events();
        QCOMPARE(named<QProgressBar>(w, "overall_progress")->value(), 100);
        QCOMPARE(named<QProgressBar>(w, "step_progress")->maximum(), 0);  // the busy bar is never touched
    }

    // The clock's rules are the ElapsedClock model's; here the window shows
    // what its ticks say, however long the run waited before it started.
    void the_clock_shows_time_from_the_start_only() {
        // Both atomics are declared before the dialog because its clock lambda refers to them;
        // locals are destroyed in reverse order, so they outlive it.
        std::atomic<double> now{100.0};
        std::atomic<int> read{0};  // the clock is read only once the run has started
        ProgressDialog pd(owner.get(), "Generating Hillshade", 1, 4, "Finding LiDAR datasets...", [&] {
            ++read;
            return now.load();
        });
        QLabel* time = named<QLabel>(pd.window(), "time_label");
        // Were time counted from construction, the label would show the 700 - 100 = 600 seconds of
        // waiting.
        now = 700.0;  // ten minutes before the run starts: not counted
        pd.start();
        // The first tick after the start fixes the start moment; from then
        // on the label follows the clock.
        QTRY_VERIFY_WITH_TIMEOUT(read.load() > 0, 60000);
        QCOMPARE(time->text(), QString("Elapsed: 0s"));
        // The start was fixed at 700, so 761 - 700 = 61 seconds reads as 1m 1s.
        now = now + 61;
        QTRY_COMPARE_WITH_TIMEOUT(time->text(), QString("Elapsed: 1m 1s"), 60000);
    }

    void cancel_asks_first_and_no_changes_nothing() {
        ProgressDialog pd(owner.get());
        MessageRecorder rec(false);
        QTest::mouseClick(named<QPushButton>(pd.window(), "cancel_btn"), Qt::LeftButton);
        QCOMPARE(rec.messages.size(), size_t(1));
        QCOMPARE(rec.messages[0].kind, MessageKind::yes_no);
        QCOMPARE(rec.messages[0].title, QString("Cancel Processing"));
        QCOMPARE(rec.messages[0].text, QString("Are you sure you want to cancel?\n\nPartial results may be incomplete."));
        // The question must belong to the dialog's own window, not to the owner behind it.
        QCOMPARE(rec.messages[0].owner.data(), pd.window());
        drain_events();
        QVERIFY(!pd.is_cancelled());
        QVERIFY(pd.window());

        // The window manager's close request and Escape ask the same question.
        pd.window()->close();
        QTest::keyClick(pd.window(), Qt::Key_Escape);
        drain_events();
        // One question each from the button, the close request and Escape, so index 2 is the one
        // Escape raised.
        QCOMPARE(rec.messages.size(), size_t(3));
        QCOMPARE(rec.messages[2].title, QString("Cancel Processing"));
        QVERIFY(pd.window() && pd.window()->isVisible());
        QVERIFY(!pd.is_cancelled());
    }

    void cancel_confirmed_sets_the_flag_and_closes() {
        ProgressDialog pd(owner.get());
        MessageRecorder rec(true);
        pd.window()->close();
        // The flag must be set by the time close() returns, while the window's removal is checked
        // only after events are drained.
        QVERIFY(pd.is_cancelled());
        drain_events();
        QVERIFY(!pd.window());
        bool seen_from_worker = false;
        // The join orders the worker's write before the read below, so a plain bool is enough.
        std::thread([&] { seen_from_worker = pd.is_cancelled(); }).join();
        QVERIFY(seen_from_worker);
    }

    // The real question box, answered by clicking its button.
    void cancel_question_answered_through_the_real_box() {
        ProgressDialog pd(owner.get());
        // Armed before the click, because the click does not return until the modal box is
        // answered. The QVERIFY inside leaves only this lambda when it fails, not the test.
        when_modal_shows([](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            QVERIFY(box);
            QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
        });
        QTest::mouseClick(named<QPushButton>(pd.window(), "cancel_btn"), Qt::LeftButton);
        QVERIFY(pd.is_cancelled());
    }

    void run_ending_while_the_question_is_open() {
        auto pd = std::make_unique<ProgressDialog>(owner.get());
        MessageRecorder rec(true);
        // The dialog object is destroyed while its own cancel click is still being handled. The
        // yes that comes back then has no object left to record it, and the click must still
        // return normally.
        rec.on_message = [&](const ShownMessage&) { pd.reset(); };  // the end handler drops the dialog
        QTest::mouseClick(named<QPushButton>(pd->window(), "cancel_btn"), Qt::LeftButton);
        drain_events();
        QVERIFY(!pd);
    }

    void reports_after_close_are_harmless() {
        ProgressDialog pd(owner.get());
        pd.close();
        // A repeated close is tried both before the events are drained and, further down, after
        // the window is gone.
        pd.close();
        drain_events();
        QVERIFY(!pd.window());
        pd.update_step(3, 4, "late");
        pd.complete_step(3, 4);
        pd.close();
        pd.start();
        drain_events();
        QVERIFY(!pd.window());
        // Closing from code is not a cancel, so the flag stays false.
        QVERIFY(!pd.is_cancelled());
    }

    void posts_after_the_object_is_gone_never_run() {
        auto pd = std::make_unique<ProgressDialog>(owner.get());
        // Left undrained on purpose, so the report is still pending when the object is destroyed.
        pd->update_step(2, 4, "late");
        pd->close();
        pd.reset();
        drain_events();  // would touch freed memory if the posts ran
        // Nothing of the gone dialog came back: no window, no step text.
        QVERIFY(owner->findChildren<QDialog*>().isEmpty());
        // Searches every widget in the application, since a stray label need not be a child of the
        // owner.
        for (QWidget* w : QApplication::allWidgets()) {
            if (auto* label = qobject_cast<QLabel*>(w)) QVERIFY2(!label->text().contains("late"), qPrintable(label->text()));
        }
    }
};

QTEST_MAIN(TestProgressDialog)
#include "test_progress_dialog.moc"
