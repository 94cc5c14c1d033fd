#pragma once
// An entry that lets its owner look at pasted text before the entry takes it.
#include <functional>

#include <QString>

class QLineEdit;

namespace ombrivo {

// When the user pastes into `entry` (the paste keys, or Paste in its context
// menu), `take` gets the clipboard's text first; when it answers true it has
// dealt with the text and the entry pastes nothing, otherwise the entry
// pastes as usual.
void look_at_pastes(QLineEdit* entry, std::function<bool(const QString&)> take);

}  // namespace ombrivo
