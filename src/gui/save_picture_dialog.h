#pragma once
// The size of a saved picture: the screen's (the canvas as it is) or a print
// width in pixels, asked in a small dialog that holds the input grab over the viewer.
#include <optional>

#include <QPointer>
#include <QSize>

class QWidget;

namespace ombrivo {

struct PictureChoice {
    std::optional<int> print_width;  // none: the canvas's size
};

// "Save Picture": "Screen size (W × H px)" or "Print size, width: [3000] px";
// none when the user cancels. `shown` holds the dialog while it is open.
std::optional<PictureChoice> ask_picture_size(QWidget* owner, QSize canvas, QPointer<QWidget>& shown);

}  // namespace ombrivo
