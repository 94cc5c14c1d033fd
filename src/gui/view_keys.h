#pragma once
// The keyboard of a zoomable, pannable picture, for those who do not use a
// mouse wheel: + and - zoom, 0 fits, the arrow keys pan.
#include <functional>

class QWidget;

namespace ombrivo {

struct ViewKeyActions {
    std::function<void()> zoom_in;
    std::function<void()> zoom_out;
    std::function<void()> fit;
    // Moves the picture by (dx, dy) pixels, as a drag by the mouse does.
    std::function<void(int dx, int dy)> pan;
};

// Lets `picture` take the focus (by a click or Tab) and, while it has it,
// answers + (or =) and - (zoom in and out), 0 (fit) and the arrow keys (pan
// by a tenth of the picture's width or height; with Shift by a half; the
// view moves the way the arrow points). Ctrl with +, = , - or 0 does the
// same anywhere in `window`, also while an entry has the focus, where the
// plain keys are typed.
void install_view_keys(QWidget* picture, QWidget* window, ViewKeyActions actions);

// The lines the help text gives for these keys.
inline constexpr const char* VIEW_KEYS_HELP =
    "\u2022 + / \u2212 (or Ctrl with them): zoom\n\u2022 0 or Ctrl+0: fit to window\n\u2022 Arrow keys: pan";

}  // namespace ombrivo
