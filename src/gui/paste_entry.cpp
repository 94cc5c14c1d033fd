/*
 * Lets a caller look at text pasted into a line edit before it gets there. An event filter catches
 * the paste keys and the context menu, and both lead to one paste step that offers the clipboard
 * text to the callback. Only when the callback declines does the line edit paste as usual.
 */
#include "gui/paste_entry.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>

namespace ombrivo {

namespace {

class PasteWatch : public QObject {
public:
    // The entry is the parent, so the filter is destroyed along with it.
    PasteWatch(QLineEdit* entry, std::function<bool(const QString&)> take)
        : QObject(entry), entry_(entry), take_(std::move(take)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != entry_ || entry_->isReadOnly()) return false;
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) {
            paste();
            // Stops the event here, or the entry would paste a second time by itself.
            return true;
        }
        if (event->type() == QEvent::ContextMenu) {
            // The entry's own menu, with its Paste going through here.
            QPointer<QMenu> menu = entry_->createStandardContextMenu();
            // Its Paste is the action that shows the paste keys.
            const QString keys = QLatin1Char('\t') + QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText);
            for (QAction* action : menu->actions()) {
                if (!action->text().endsWith(keys)) continue;
                // Cuts the built-in paste off first, otherwise one click would run both.
                QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
                QObject::connect(action, &QAction::triggered, entry_, [this] { paste(); });
            }
            // The menu runs its own event loop, during which the entry may go and take its menu
            // along; the guarded pointer is then null and the delete does nothing.
            menu->exec(static_cast<QContextMenuEvent*>(event)->globalPos());
            delete menu.data();
            return true;
        }
        return false;
    }

private:
    void paste() {
        const QClipboard* clipboard = QApplication::clipboard();
        const QString text = clipboard ? clipboard->text() : QString();
        // True from the callback means it has dealt with the text, so nothing is inserted.
        if (take_ && take_(text)) return;
        entry_->paste();
    }

    QLineEdit* entry_;
    std::function<bool(const QString&)> take_;
};

}  // namespace

void look_at_pastes(QLineEdit* entry, std::function<bool(const QString&)> take) {
    entry->installEventFilter(new PasteWatch(entry, std::move(take)));
}

}  // namespace ombrivo
