#include "gui/placement.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QLayout>
#include <QWidget>

namespace ombrivo {

namespace {

// Division rounded toward minus infinity, as "halves rounded down" asks.
int floor_half(int value) { return value >= 0 ? value / 2 : -((-value + 1) / 2); }

// Private event filter behind route_close_request.
class CloseRequestFilter : public QObject {
public:
    CloseRequestFilter(QWidget* window, std::function<void()> handler, std::function<void()> on_escape)
        : QObject(window), handler_(std::move(handler)), on_escape_(std::move(on_escape)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) {
            event->ignore();
            run(handler_);
            return true;
        }
        if (event->type() == QEvent::KeyPress && qobject_cast<QDialog*>(watched)) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
                run(on_escape_ ? on_escape_ : handler_);
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static void run(const std::function<void()>& which) {
        // The handler may destroy the window (and this filter with it): keep a copy.
        auto handler = which;
        if (handler) handler();
    }

    std::function<void()> handler_;
    std::function<void()> on_escape_;
};

}  // namespace

QPoint centred_position(const QRect& owner, const QSize& dialog) {
    return {owner.x() + floor_half(owner.width() - dialog.width()),
            owner.y() + floor_half(owner.height() - dialog.height())};
}

void center_over_owner(QWidget* dialog, QWidget* owner) {
    if (!dialog || !owner) return;
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    dialog->ensurePolished();
    if (dialog->layout()) dialog->layout()->activate();
    const QRect owner_rect(owner->pos(), owner->size());
    dialog->move(centred_position(owner_rect, dialog->size()));
}

void make_modal_for(QWidget* dialog, QWidget* owner) {
    if (!dialog) return;
    if (owner && dialog->parentWidget() != owner) {
        dialog->setParent(owner, dialog->windowFlags() | Qt::Dialog);
    }
    dialog->setWindowModality(Qt::ApplicationModal);
}

void route_close_request(QWidget* window, std::function<void()> handler, std::function<void()> on_escape) {
    if (!window) return;
    window->installEventFilter(new CloseRequestFilter(window, std::move(handler), std::move(on_escape)));
}

}  // namespace ombrivo
