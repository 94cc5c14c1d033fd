// The progress dialog: layout texts, step reports from a worker, the elapsed
// clock, the cancel question and closing.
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

class TestProgressDialog : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> owner;

private slots:
    void init() {
        owner = std::make_unique<QWidget>();
        owner->setGeometry(100, 100, 500, 680);
        owner->show();
    }
    void cleanup() { owner.reset(); }

    void opens_modal_over_its_owner_with_the_initial_texts() {
        ProgressDialog pd(owner.get());
        QVERIFY(pd.dialog->isVisible());
        QCOMPARE(pd.dialog->windowTitle(), QString("Generating Hillshade"));
        QVERIFY(!ombrivo::testing::takes_clicks(owner.get()));  // holds the input grab
        QCOMPARE(pd.dialog->size(), QSize(500, 250));
        QCOMPARE(pd.dialog->pos(), owner->pos() + QPoint(0, (680 - 250) / 2));
        QCOMPARE(pd.step_label->text(), QString("Finding LiDAR datasets..."));
        QVERIFY(pd.step_label->font().bold());
        QCOMPARE(pd.step_label->font().pointSize(), 11);
        QCOMPARE(pd.overall_label->text(), QString("Step 1 of 4"));
        QCOMPARE(pd.overall_progress->maximum(), 100);
        QCOMPARE(pd.overall_progress->value(), 0);
        QCOMPARE(pd.step_progress->maximum(), 0);  // indeterminate
        QCOMPARE(pd.step_progress->width(), 450);
        QCOMPARE(pd.time_label->text(), QString("Elapsed: 0s"));
        QCOMPARE(pd.cancel_btn->text(), QString("Cancel"));

        ProgressDialog other(owner.get(), "Exporting KMZ", 2, 3, "Packing...");
        QCOMPARE(other.dialog->windowTitle(), QString("Exporting KMZ"));
        QCOMPARE(other.overall_label->text(), QString("Step 2 of 3"));
        QCOMPARE(other.step_label->text(), QString("Packing..."));
    }

    void step_reports_from_a_worker_show_the_share_finished() {
        ProgressDialog pd(owner.get());
        struct Case { int step, total; double percent; };
        for (const Case c : {Case{1, 4, 0}, Case{2, 4, 25}, Case{4, 4, 75}, Case{2, 3, 100.0 / 3}}) {
            std::thread worker([&] { pd.update_step(c.step, c.total, "Working " + std::to_string(c.step)); });
            worker.join();
            drain_events();
            QCOMPARE(pd.overall_label->text(), QString("Step %1 of %2").arg(c.step).arg(c.total));
            QCOMPARE(pd.step_label->text(), QString("Working %1").arg(c.step));
            QCOMPARE(pd._overall_percent, c.percent);
        }
        QCOMPARE(pd.overall_progress->value(), 33);
        pd.complete_step(4, 4);
        drain_events();
        QCOMPARE(pd.overall_progress->value(), 100);
        QCOMPARE(pd.step_progress->maximum(), 0);  // the busy bar is never touched
    }

    void clock_waits_for_start_then_counts_whole_seconds() {
        ProgressDialog pd(owner.get());
        double now = 5000.0;
        pd._clock = [&] { return now; };

        now += 600;  // however long before start, the clock stays at zero
        pd._update_elapsed_time();
        QCOMPARE(pd.time_label->text(), QString("Elapsed: 0s"));
        QCOMPARE(pd._tick_timer->interval(), 100);
        QVERIFY(pd._tick_timer->isActive());

        pd.start();
        pd._update_elapsed_time();  // the first tick after start fixes the start moment
        QCOMPARE(pd._start_timestamp.value(), now);
        QCOMPARE(pd._tick_timer->interval(), 1000);
        const double t0 = now;
        struct Case { double after; const char* text; };
        for (const Case c : {Case{0.9, "Elapsed: 0s"}, Case{59.99, "Elapsed: 59s"}, Case{60, "Elapsed: 1m 0s"},
                             Case{65, "Elapsed: 1m 5s"}, Case{3600, "Elapsed: 60m 0s"},
                             Case{7322.5, "Elapsed: 122m 2s"}}) {
            now = t0 + c.after;
            pd._update_elapsed_time();
            QCOMPARE(pd.time_label->text(), QString(c.text));
        }
    }

    void real_clock_ticks_after_start() {
        ProgressDialog pd(owner.get());
        double now = 100.0;
        pd._clock = [&] { return now; };
        pd.start();
        QTRY_VERIFY_WITH_TIMEOUT(pd._start_timestamp.has_value(), 60000);  // picked up by a timer tick
        now += 61;
        QTRY_COMPARE_WITH_TIMEOUT(pd.time_label->text(), QString("Elapsed: 1m 1s"), 60000);
    }

    void cancel_asks_first_and_no_changes_nothing() {
        ProgressDialog pd(owner.get());
        MessageRecorder rec(false);
        QTest::mouseClick(pd.cancel_btn, Qt::LeftButton);
        QCOMPARE(rec.messages.size(), size_t(1));
        QCOMPARE(rec.messages[0].kind, MessageKind::yes_no);
        QCOMPARE(rec.messages[0].title, QString("Cancel Processing"));
        QCOMPARE(rec.messages[0].text, QString("Are you sure you want to cancel?\n\nPartial results may be incomplete."));
        QCOMPARE(rec.messages[0].owner.data(), static_cast<QWidget*>(pd.dialog.data()));
        drain_events();
        QVERIFY(!pd.is_cancelled());
        QVERIFY(pd.dialog);

        // The window manager's close request and Escape ask the same question.
        pd.dialog->close();
        QTest::keyClick(pd.dialog, Qt::Key_Escape);
        drain_events();
        QCOMPARE(rec.messages.size(), size_t(3));
        QCOMPARE(rec.messages[2].title, QString("Cancel Processing"));
        QVERIFY(pd.dialog && pd.dialog->isVisible());
        QVERIFY(!pd.is_cancelled());
    }

    void cancel_confirmed_sets_the_flag_and_closes() {
        ProgressDialog pd(owner.get());
        MessageRecorder rec(true);
        pd.dialog->close();
        QVERIFY(pd.is_cancelled());
        drain_events();
        QVERIFY(!pd.dialog);
        bool seen_from_worker = false;
        std::thread([&] { seen_from_worker = pd.is_cancelled(); }).join();
        QVERIFY(seen_from_worker);
    }

    // The real question box, answered by clicking its button.
    void cancel_question_answered_through_the_real_box() {
        ProgressDialog pd(owner.get());
        when_modal_shows([](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            QVERIFY(box);
            QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
        });
        QTest::mouseClick(pd.cancel_btn, Qt::LeftButton);
        QVERIFY(pd.is_cancelled());
    }

    void run_ending_while_the_question_is_open() {
        auto pd = std::make_unique<ProgressDialog>(owner.get());
        MessageRecorder rec(true);
        rec.on_message = [&](const ShownMessage&) { pd.reset(); };  // the end handler drops the dialog
        QTest::mouseClick(pd->cancel_btn, Qt::LeftButton);
        drain_events();
        QVERIFY(!pd);
    }

    void reports_after_close_are_harmless() {
        ProgressDialog pd(owner.get());
        pd.close();
        pd.close();
        drain_events();
        QVERIFY(!pd.dialog);
        pd.update_step(3, 4, "late");
        pd.complete_step(3, 4);
        pd.close();
        pd._update_elapsed_time();
        drain_events();
        QVERIFY(!pd.dialog);
        QVERIFY(!pd.is_cancelled());
    }

    void posts_after_the_object_is_gone_never_run() {
        auto pd = std::make_unique<ProgressDialog>(owner.get());
        pd->update_step(2, 4, "late");
        pd->close();
        pd.reset();
        drain_events();  // would touch freed memory if the posts ran
        // Nothing of the gone dialog came back: no window, no step text.
        QVERIFY(owner->findChildren<QDialog*>().isEmpty());
        for (QWidget* w : QApplication::allWidgets()) {
            if (auto* label = qobject_cast<QLabel*>(w)) QVERIFY2(!label->text().contains("late"), qPrintable(label->text()));
        }
    }
};

QTEST_MAIN(TestProgressDialog)
#include "test_progress_dialog.moc"
