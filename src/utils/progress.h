#pragma once
// The modal window that stands over the main window while a run goes on: the
// current step in words, a busy bar, "Step n of m" with a bar, the elapsed
// time and a "Cancel" button that asks before raising the cancel flag.
//
// Built on the GUI thread. start, is_cancelled, update_step, complete_step
// and close may be called from any thread: they touch only the two atomic
// flags or post their work to the GUI thread.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QPointer>

#include "models/elapsed_clock.h"

class QDialog;
class QLabel;
class QObject;
class QProgressBar;
class QPushButton;
class QTimer;
class QWidget;

namespace ombrivo {

class ProgressDialog {
public:
    // `clock` gives wall-clock seconds (the system's clock when empty).
    explicit ProgressDialog(QWidget* parent, const std::string& title = "Generating Hillshade",
                            int initial_step = 1, int total_steps = 4,
                            const std::string& initial_message = "Finding LiDAR datasets...",
                            std::function<double()> clock = {});
    ~ProgressDialog();
    ProgressDialog(const ProgressDialog&) = delete;
    ProgressDialog& operator=(const ProgressDialog&) = delete;

    // Any thread.
    void start();
    void update_step(int step_num, int total_steps, const std::string& message);
    void complete_step(int step_num, int total_steps);
    bool is_cancelled() const;
    void close();

    // The dialog window; null once it is gone.
    QWidget* window() const;

private:
    // GUI thread.
    void _on_cancel_clicked();
    void _update_elapsed_time();
    void _show_overall(double percent);

    QPointer<QWidget> parent;
    std::atomic<bool> cancelled{false};
    ElapsedClock clock_;

    QPointer<QDialog> dialog;
    QPointer<QLabel> step_label;
    QPointer<QProgressBar> step_progress;
    QPointer<QLabel> overall_label;
    QPointer<QProgressBar> overall_progress;
    QPointer<QLabel> time_label;
    QPointer<QPushButton> cancel_btn;
    // The clock's one-shot tick timer (lives and dies with the dialog).
    QPointer<QTimer> _tick_timer;

    // Posting context for work sent from other threads. It lives exactly as
    // long as this object, so work posted after it is gone never runs.
    std::unique_ptr<QObject> _anchor;
    // Lets the cancel question notice that this object went away meanwhile.
    std::shared_ptr<bool> _alive;
};

}  // namespace ombrivo
