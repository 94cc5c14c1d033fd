#pragma once
// Helpers shared by the Qt Test programs: answering message boxes, finding and
// driving modal dialogs, letting posted work run.
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <functional>
#include <iostream>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <unistd.h>

#include "gui/prompts.h"

namespace ombrivo::testing {

// While alive, every message box of the application is recorded instead of
// shown. Questions are answered from `answers` in order, then with
// `default_answer`.
class MessageRecorder {
public:
    explicit MessageRecorder(bool default_answer = true) : default_answer_(default_answer) {
        set_message_hook([this](const ShownMessage& m) {
            messages.push_back(m);
            if (on_message) on_message(m);
            if (m.kind != MessageKind::yes_no) return true;
            if (!answers.empty()) {
                const bool a = answers.front();
                answers.pop_front();
                return a;
            }
            return default_answer_;
        });
    }
    ~MessageRecorder() { set_message_hook({}); }
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    std::vector<ShownMessage> messages;
    std::deque<bool> answers;
    std::function<void(const ShownMessage&)> on_message;

    const ShownMessage* last() const { return messages.empty() ? nullptr : &messages.back(); }
    void clear() { messages.clear(); }

private:
    bool default_answer_;
};

// Runs `action` on the first modal widget that shows up (as soon as the event
// loop spins inside the caller's exec()). Keeps polling until one appears.
inline void when_modal_shows(std::function<void(QWidget*)> action) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    // Only a dialog that opens after this call counts: a modal dialog that is
    // already up (the one whose button opens the next) must not be taken for it.
    QPointer<QWidget> already_up = QApplication::activeModalWidget();
    QObject::connect(timer, &QTimer::timeout, qApp, [timer, action, already_up]() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal == already_up.data()) return;
        timer->stop();
        timer->deleteLater();
        action(modal);
    });
    timer->start();
}

// Whether this process has a live child whose command name is `name`.
inline bool has_child_named(const std::string& name) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!stat || !std::getline(stat, line)) continue;
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == ::getpid() && line.substr(open + 1, close - open - 1) == name && state != 'Z') return true;
    }
    return false;
}

// Lets queued calls and deferred deletes run.
inline void drain_events() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Captures what the process writes to standard output (file descriptor 1)
// while alive; text() gives it so far.
class StdoutCapture {
public:
    StdoutCapture() {
        std::fflush(stdout);
        std::cout.flush();
        std::snprintf(path_, sizeof path_, "/tmp/ombrivo-stdout-XXXXXX");
        fd_ = ::mkstemp(path_);
        saved_ = ::dup(1);
        ::dup2(fd_, 1);
    }
    ~StdoutCapture() {
        restore();
        ::close(fd_);
        ::unlink(path_);
    }
    std::string text() {
        std::fflush(stdout);
        std::cout.flush();
        std::ifstream in(path_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        std::cout.flush();
        ::dup2(saved_, 1);
        ::close(saved_);
        saved_ = -1;
    }

private:
    char path_[64];
    int fd_ = -1;
    int saved_ = -1;
};

}  // namespace ombrivo::testing
