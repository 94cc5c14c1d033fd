#include "gui/posting.h"

#include <QMetaObject>
#include <QObject>
#include <QWidget>

namespace ombrivo {

void post_to(QObject* context, std::function<void()> task) {
    if (!context || !task) return;
    QMetaObject::invokeMethod(context, std::move(task), Qt::QueuedConnection);
}

WindowPoster::WindowPoster(QWidget* window)
    // The relay belongs to the GUI thread; whichever thread drops the last
    // copy, it is deleted there, after the tasks already posted to it.
    : relay_(new QObject, [](QObject* relay) { relay->deleteLater(); }), window_(window) {}

void WindowPoster::operator()(std::function<void()> task) const {
    post_to(relay_.get(), [window = window_, task = std::move(task)] {
        if (window) task();
    });
}

}  // namespace ombrivo
