#pragma once
// Posting work to the GUI thread: the one way a worker reaches a window.
#include <functional>
#include <memory>

#include <QPointer>

class QObject;
class QWidget;

namespace ombrivo {

// Hands `task` to the event loop of `context`'s thread (the GUI thread for
// every window) and returns at once. Tasks run in the order they were posted.
// A task whose context has been destroyed before it runs is dropped: Qt
// discards queued calls addressed to a deleted object. The caller must make
// sure `context` is alive at the moment of the call.
void post_to(QObject* context, std::function<void()> task);

// Posting for a worker thread that cannot know whether its window still
// exists. Made on the GUI thread for one window; copies may be used from any
// thread. Each task goes through post_to to a relay object that lives as long
// as any copy of the poster (so the worker never addresses an object the GUI
// thread may be deleting), and runs only if the window still exists when its
// turn comes; otherwise it is dropped. Either way the task object is
// destroyed on the GUI thread, so what it captures is released there.
class WindowPoster {
public:
    explicit WindowPoster(QWidget* window);
    void operator()(std::function<void()> task) const;

private:
    std::shared_ptr<QObject> relay_;
    QPointer<QWidget> window_;
};

}  // namespace ombrivo
