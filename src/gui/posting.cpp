#include "gui/posting.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QWidget>

namespace ombrivo {

void post_to(QObject* context, std::function<void()> task) {
    if (!context || !task) return;
    QMetaObject::invokeMethod(context, std::move(task), Qt::QueuedConnection);
}

namespace {

// Deleting an object discards the events still queued for it, and Qt runs
// deferred deletions in passes of their own, possibly before those events. So
// the last copy does not call deleteLater() itself: it queues an ordinary call
// behind the tasks already posted to the relay, and that call, on the GUI
// thread, asks for the deletion.
//
// Once the application object is going, the relay stays: the last copy may
// then be released by Qt itself, from a queued task that it discards while
// holding the lock of the event queue, where posting (or deleting, which
// takes the same lock) would wait for ever. The process is ending anyway.
void release_relay(QObject* relay) {
    if (QCoreApplication::closingDown() || !QCoreApplication::instance()) return;
    QMetaObject::invokeMethod(relay, [relay] { relay->deleteLater(); }, Qt::QueuedConnection);
}

}  // namespace

WindowPoster::WindowPoster(QWidget* window)
    // The relay belongs to the GUI thread; whichever thread drops the last
    // copy, it is deleted there, after the tasks already posted to it.
    : relay_(new QObject, release_relay), window_(window) {}

void WindowPoster::operator()(std::function<void()> task) const {
    post_to(relay_.get(), [window = window_, task = std::move(task)] {
        if (window) task();
    });
}

}  // namespace ombrivo
