/*
 * Gives a picture its zoom, fit and pan keys by two routes. Plain keys are caught by an event
 * filter while the picture has the focus; the Ctrl combinations are shortcuts that work throughout
 * the window. Both routes share one set of actions, kept alive by whichever of them lasts longest.
 */
#include "gui/view_keys.h"

#include <memory>

#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

namespace ombrivo {

namespace {

// The plain keys, while the picture has the focus.
class PictureKeys : public QObject {
public:
    PictureKeys(QWidget* picture, std::shared_ptr<ViewKeyActions> actions)
        : QObject(picture), picture_(picture), actions_(std::move(actions)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != picture_ || event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // Shift is let through, since it selects the larger step and many layouts need it to type
        // a plus.
        if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
        const bool half = key->modifiers() & Qt::ShiftModifier;
        // A picture 805 pixels wide pans by 80, or by 402 with Shift. Below 10 pixels the plain
        // step is 0.
        const int step_x = picture_->width() / (half ? 2 : 10);
        const int step_y = picture_->height() / (half ? 2 : 10);
        const ViewKeyActions& a = *actions_;
        switch (key->key()) {
            case Qt::Key_Plus:
            case Qt::Key_Equal: return run(a.zoom_in);
            case Qt::Key_Minus: return run(a.zoom_out);
            case Qt::Key_0: return run(a.fit);
            // The view moves the way the arrow points: the picture the other way.
            case Qt::Key_Left: return pan(step_x, 0);
            case Qt::Key_Right: return pan(-step_x, 0);
            case Qt::Key_Up: return pan(0, step_y);
            case Qt::Key_Down: return pan(0, -step_y);
            default: return false;
        }
    }

private:
    // The key counts as handled even when its action is empty, so it goes no further.
    static bool run(const std::function<void()>& action) {
        if (action) action();
        return true;
    }
    bool pan(int dx, int dy) {
        if (actions_->pan) actions_->pan(dx, dy);
        return true;
    }

    QWidget* picture_;
    std::shared_ptr<ViewKeyActions> actions_;
};

}  // namespace

void install_view_keys(QWidget* picture, QWidget* window, ViewKeyActions actions) {
    auto shared = std::make_shared<ViewKeyActions>(std::move(actions));
    // Lets the picture take the focus by click or Tab; without focus the filter would see no key
    // presses.
    picture->setFocusPolicy(Qt::StrongFocus);
    picture->installEventFilter(new PictureKeys(picture, shared));
    const auto shortcut = [window, shared](QKeySequence keys, std::function<void()> ViewKeyActions::*action) {
        auto* s = new QShortcut(keys, window);
        s->setContext(Qt::WindowShortcut);
        // The action is looked up through the member pointer when the keys are pressed, and the
        // captured pointer keeps the set alive.
        QObject::connect(s, &QShortcut::activated, window, [shared, action] {
            if ((*shared).*action) ((*shared).*action)();
        });
    };
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Plus), &ViewKeyActions::zoom_in);
    // On many layouts plus shares a key with the equals sign, so this spares the user Shift.
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Equal), &ViewKeyActions::zoom_in);
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus), &ViewKeyActions::zoom_out);
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_0), &ViewKeyActions::fit);
}

}  // namespace ombrivo
