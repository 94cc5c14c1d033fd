/*
 * Shows a progress window for a run of numbered steps: the current message, a busy bar, an overall
 * percentage, the elapsed time and a Cancel button. The constructor builds and shows the window
 * and sets the elapsed-time tick going. Step updates and close() are posted through _anchor rather
 * than applied directly, and each posted action first checks that the window still exists.
 * Cancelling asks the user, sets a flag that is_cancelled() reports, and then closes the window;
 * stopping the work is left to whoever reads that flag.
 */
#include "utils/progress.h"

#include <chrono>
#include <cmath>

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "gui/posting.h"
#include "gui/prompts.h"
#include "gui/placement.h"
#include "gui/widgets.h"

namespace ombrivo {

namespace {

constexpr int BAR_LENGTH = 450;

double wall_clock_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

QString step_text(int step, int total) { return QStringLiteral("Step %1 of %2").arg(step).arg(total); }

}  // namespace

// An empty clock falls back to wall_clock_seconds. initial_step only reaches the "Step x of y"
// label: the overall bar starts at 0 whatever its value, until the first update_step or
// complete_step.
ProgressDialog::ProgressDialog(QWidget* parent_window, const std::string& title, int initial_step,
                               int total_steps, const std::string& initial_message, std::function<double()> clock)
    : parent(parent_window),
      clock_(clock ? std::move(clock) : std::function<double()>(wall_clock_seconds)),
      _anchor(std::make_unique<QObject>()),
      _alive(std::make_shared<bool>(true)) {
    dialog = make_dialog(parent_window);
    dialog->setObjectName("progress_dialog");
    dialog->setWindowTitle(QString::fromStdString(title));
    hold_input_grab(dialog, parent_window);
    resize_to_fit(dialog, QSize(500, 250), parent_window);  // or what fits on a small screen
    // Closing the window by its frame asks the same question as the Cancel button, so it cannot
    // vanish without the user's confirmation.
    route_close_request(dialog, [this] { _on_cancel_clicked(); });

    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(0);

    step_label = new QLabel(QString::fromStdString(initial_message), dialog);
    step_label->setObjectName("step_label");
    set_font(step_label, 11, true);
    layout->addWidget(step_label, 0, Qt::AlignHCenter);
    layout->addSpacing(10);

    step_progress = new QProgressBar(dialog);
    step_progress->setObjectName("step_progress");
    step_progress->setRange(0, 0);  // busy: the style animates it while it is shown
    step_progress->setTextVisible(false);
    step_progress->setFixedWidth(BAR_LENGTH);
    layout->addWidget(step_progress, 0, Qt::AlignHCenter);
    layout->addSpacing(15);

    overall_label = new QLabel(step_text(initial_step, total_steps), dialog);
    overall_label->setObjectName("overall_label");
    layout->addWidget(overall_label, 0, Qt::AlignHCenter);
    layout->addSpacing(5);

    overall_progress = new QProgressBar(dialog);
    overall_progress->setObjectName("overall_progress");
    overall_progress->setRange(0, 100);
    overall_progress->setValue(0);
    overall_progress->setTextVisible(false);
    overall_progress->setFixedWidth(BAR_LENGTH);
    layout->addWidget(overall_progress, 0, Qt::AlignHCenter);
    layout->addSpacing(15);

    time_label = new QLabel(QStringLiteral("Elapsed: 0s"), dialog);
    time_label->setObjectName("time_label");
    layout->addWidget(time_label, 0, Qt::AlignHCenter);
    layout->addSpacing(15);

    cancel_btn = make_push_button(QStringLiteral("Cancel"), dialog, 15);
    cancel_btn->setObjectName("cancel_btn");
    QObject::connect(cancel_btn, &QPushButton::clicked, dialog, [this] { _on_cancel_clicked(); });
    layout->addWidget(cancel_btn, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    _tick_timer = new QTimer(dialog);
    // Single shot, because every tick chooses its own delay to the next one and restarts the
    // timer.
    _tick_timer->setSingleShot(true);
    QObject::connect(_tick_timer, &QTimer::timeout, dialog, [this] { _update_elapsed_time(); });

    center_over_owner(dialog, parent);
    dialog->show();
    _update_elapsed_time();
}

// Deleting the window also deletes its child widgets and the timer, whose connections call back
// into this object.
ProgressDialog::~ProgressDialog() {
    *_alive = false;
    // The window does not outlive the object that drives it.
    if (dialog) delete dialog.data();
}

void ProgressDialog::start() { clock_.start(); }

QWidget* ProgressDialog::window() const { return dialog.data(); }

// Rounds to the nearest whole percent: 2 of 3 steps is 66.67 and shows as 67.
void ProgressDialog::_show_overall(double percent) { overall_progress->setValue(int(std::lround(percent))); }

bool ProgressDialog::is_cancelled() const { return cancelled.load(); }

void ProgressDialog::update_step(int step_num, int total_steps, const std::string& message) {
    // The text is converted before posting, so the action owns its copy and the caller's string
    // may go away.
    post_to(_anchor.get(), [this, step_num, total_steps, text = QString::fromStdString(message)] {
        if (!dialog) return;
        step_label->setText(text);
        overall_label->setText(step_text(step_num, total_steps));
        // A step that begins counts only those before it: step 3 of 5 gives 40. total_steps must
        // not be 0.
        _show_overall(double(step_num - 1) / double(total_steps) * 100.0);
    });
}

void ProgressDialog::complete_step(int step_num, int total_steps) {
    post_to(_anchor.get(), [this, step_num, total_steps] {
        if (!dialog) return;
        // Counts the finished step too: step 3 of 5 gives 60, the value at which update_step for
        // step 4 begins.
        _show_overall(double(step_num) / double(total_steps) * 100.0);
    });
}

void ProgressDialog::close() {
    post_to(_anchor.get(), [this] {
        if (!dialog) return;
        if (_tick_timer) _tick_timer->stop();
        // Deleting the window stops the busy bar and gives the input back.
        delete dialog.data();
    });
}

void ProgressDialog::_on_cancel_clicked() {
    if (!dialog) return;
    // Held on the stack, so it can still be tested after this object is destroyed; no member may
    // be touched before that test.
    std::weak_ptr<bool> alive = _alive;
    const bool yes = show_message(MessageKind::yes_no, dialog.data(), QStringLiteral("Cancel Processing"),
                                  QStringLiteral("Are you sure you want to cancel?\n\nPartial results may be incomplete."));
    // The run may have ended, and this object gone, while the question was open.
    if (alive.expired() || !yes) return;
    // Set before the window closes; close() alone leaves the flag unchanged, so a normal end is
    // not reported as a cancellation.
    cancelled = true;
    close();
}

void ProgressDialog::_update_elapsed_time() {
    if (!dialog || !_tick_timer) return;  // gone: the clock stops for good
    const ElapsedClock::Tick tick = clock_.tick();
    // A tick without text leaves the label as it is, but the next tick is still scheduled.
    if (tick.text) time_label->setText(QString::fromStdString(*tick.text));
    _tick_timer->start(tick.next_ms);
}

}  // namespace ombrivo
