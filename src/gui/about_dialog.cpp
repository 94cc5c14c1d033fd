// The "About Ombrivo" box (see about_dialog.h).
#include "gui/about_dialog.h"

#include <QDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "gui/about_texts.h"
#include "gui/placement.h"
#include "gui/widgets.h"

namespace ombrivo {

namespace {

// The size is passed because a string_view need not end in a null character. The QString holds its
// own converted copy, so the widgets do not depend on the view afterwards.
QString text_of(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A read-only text in a fixed-width font without wrapping: the licence texts
// are laid out in columns by their authors.
QPlainTextEdit* make_licence_view(const QString& name, std::string_view text, QWidget* parent) {
    auto* view = new QPlainTextEdit(parent);
    view->setObjectName(name);
    view->setReadOnly(true);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view->setPlainText(text_of(text));
    return view;
}

}  // namespace

void show_about_dialog(QWidget* owner, QPointer<QDialog>& shown) {
    // A QPointer turns null when its dialog is destroyed, so once a closed box has been deleted,
    // the next call passes this test and builds a new one.
    if (shown) {
        shown->raise();
        shown->activateWindow();
        return;
    }
    QDialog* dialog = make_dialog(owner);
    shown = dialog;
    dialog->setObjectName("about_dialog");
    dialog->setWindowTitle(QStringLiteral("About Ombrivo"));
    hold_input_grab(dialog, owner);

    // Everything below is parented within the dialog, so deleting the dialog frees the whole box.
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(20, 20, 20, 20);
    auto* title = new QLabel(QStringLiteral("Ombrivo %1").arg(text_of(ombrivo_version())), dialog);
    title->setObjectName("about_version");
    set_font(title, 14, true);
    column->addWidget(title);
    auto* summary = new QLabel(
        QStringLiteral("Shaded-relief pictures from public USGS airborne LiDAR.\n\n"
                       "Ombrivo is free software under the MIT licence. Its packages carry the libraries "
                       "named under Third-party notices, each under its own licence."),
        dialog);
    summary->setObjectName("about_summary");
    summary->setWordWrap(true);
    column->addWidget(summary);
    column->addSpacing(8);

    auto* tabs = new QTabWidget(dialog);
    tabs->setObjectName("about_tabs");
    // Kept in a variable because its font sets the width of the box further down.
    QPlainTextEdit* licence = make_licence_view("about_licence", ombrivo_licence(), tabs);
    tabs->addTab(licence, QStringLiteral("Licence"));
    tabs->addTab(make_licence_view("about_notices", third_party_notices(), tabs), QStringLiteral("Third-party notices"));
    // The stretch of 1 gives the tabs the spare height; the labels and the button have none.
    column->addWidget(tabs, 1);

    auto* close_btn = make_push_button(QStringLiteral("Close"), dialog, 10);
    close_btn->setObjectName("about_close");
    column->addLayout(make_centred_row({close_btn}));
    // The button only asks for a close; the handler below does the deleting, through deleteLater,
    // so the dialog outlives the click signal still being delivered.
    QObject::connect(close_btn, &QPushButton::clicked, dialog, &QWidget::close);
    // Close, Escape and the window manager all end the box.
    route_close_request(dialog, [dialog] { dialog->deleteLater(); });

    // Wide enough for the licence texts' 80 columns, and within the screen.
    const int columns = QFontMetrics(licence->font()).horizontalAdvance(QString(82, QLatin1Char('M')));
    // The 80 pixels leave room around the text: with an 8-pixel character the width asked for is
    // 82 * 8 + 80 = 736, of which the column's side margins take 40.
    resize_to_fit(dialog, QSize(columns + 80, 560), owner);
    // Centring follows the resize because the position depends on the final size.
    center_over_owner(dialog, owner);
    dialog->show();
    close_btn->setFocus();
}

}  // namespace ombrivo
