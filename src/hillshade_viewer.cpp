// The viewer window: construction, the layout of its panels, and closing.
// Each panel's controls and handlers live in a file of their own
// (hillshade_viewer_style.cpp, hillshade_viewer_export.cpp, ...).
#include "hillshade_viewer.h"
#include "hillshade_viewer_panel.h"
#include "base/files.h"
#include "gui/profile_window.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>
#include <system_error>
#include <thread>
#include <variant>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QScreen>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include "base/console.h"
#include "gui/filled_cells_overlay.h"
#include "gui/posting.h"
#include "gui/placement.h"
#include "gui/terrain_legend.h"
#include "gui/view_keys.h"
#include "gui/widgets.h"
#include "lidar_core/dem_generator.h"
#include "lidar_core/hillshade_engine.h"
#include "lidar_core/run_record.h"
#include "processing.h"
#include "raster/terrain.h"
#include "lidar_core/terrain_render.h"
#include "raster/terrain_files.h"
#include "utils/config.h"
#include "base/text.h"
#include "base/text_format.h"

namespace ombrivo {

namespace fs = std::filesystem;

using namespace viewer_panel;

namespace {

const char* const DEFAULT_STATUS = "Drag to pan. Wheel to zoom.";

}  // namespace

// ---- construction ---------------------------------------------------------------

HillshadeViewer::HillshadeViewer(QWidget* parent, fs::path dem_path_, fs::path initial_hillshade_,
                                 ordered_json metadata_, CloseCallback on_close_callback_,
                                 ViewerComparison comparison)
    : dem_path(std::move(dem_path_)),
      initial_hillshade(std::move(initial_hillshade_)),
      metadata(std::move(metadata_)),
      on_close_callback(std::move(on_close_callback_)),
      keeping_(metadata),
      comparison_(std::move(comparison)) {
    current_hillshade_ = initial_hillshade;
    status_var = DEFAULT_STATUS;

    window_ = make_window(parent);
    window_->setWindowTitle(qs("Hillshade Viewer - " + path_text(dem_path.stem())));
    apply_window_icon(window_);
    _place_window();
    route_close_request(window_, [this] { _on_window_close(); });
    QObject::connect(window_.data(), &QObject::destroyed, qApp, [closed = closed_] { closed->store(true); });

    is_processing_ = false;
    // The radius must reach two of the DEM's cells.
    choice_.set_cell_size_m(ground_cell_size_of(dem_path));
    _load_ground();
    _build_ui();
    window_->show();
    keep_frame_on_screen_once_framed(window_);
    redraw();  // the placeholder, until a picture is loaded
    _load_and_display_hillshade(initial_hillshade);
    // A box about the picture may have been open while the viewer was closed.
    if (!window_) return;
    _list_comparison_choices();
}

HillshadeViewer::~HillshadeViewer() {
    closed_->store(true);
    if (window_) {
        // A close in progress must not call back into an owner that is
        // already tearing this viewer down.
        QObject::disconnect(window_.data(), &QObject::destroyed, qApp, nullptr);
        delete window_.data();
    }
}

void HillshadeViewer::_place_window() {
    // 1200 x 800, or what fits on a smaller screen.
    resize_to_fit(window_, QSize(1200, 800), window_->parentWidget());
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect g = screen->geometry();
        // Integer division truncates toward zero, as the placement wants;
        // the title bar and the bottom of the panel stay on the screen.
        move_on_screen(window_, QPoint((g.width() - window_->width()) / 2, (g.height() - window_->height()) / 2));
    }
}

bool HillshadeViewer::_message(MessageKind kind, const QString& title, const QString& text) {
    return show_message(kind, window_.data(), title, text);
}

// ---- layout ---------------------------------------------------------------------

void HillshadeViewer::_build_ui() {
    auto* outer = new QHBoxLayout(window_);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Horizontal, window_);
    split->setHandleWidth(5);
    split->setChildrenCollapsible(false);
    split->setStyleSheet("QSplitter::handle { background: #cccccc; }");
    outer->addWidget(split);

    // Left panel.
    auto* scroll = new PanelScroll(split);
    auto* panel = new StylePanel(scroll);
    panel->setObjectName("style_panel");
    panel->setFrameStyle(QFrame::Box | QFrame::Sunken);  // a 1-pixel groove
    auto* pl = new QVBoxLayout(panel);
    pl->setContentsMargins(6, 6, 6, 6);
    pl->setSpacing(3);

    const QFont heading = helvetica(10, true);
    const QFont small = helvetica(9);
    auto add_button = [&](const QString& text) {
        auto* b = make_push_button(text, panel, 14);
        pl->addWidget(b, 0, Qt::AlignLeft);
        return b;
    };
    auto add_blank = [&] { pl->addSpacing(panel->fontMetrics().height()); };

    _build_info_section(panel, pl);

    pl->addWidget(make_label("Zoom", heading, panel));
    zoom_in_button = add_button("Zoom +");
    zoom_out_button = add_button("Zoom -");
    fit_button = add_button("Fit to Window");
    zoom_in_button->setObjectName("zoom_in_button");
    zoom_out_button->setObjectName("zoom_out_button");
    fit_button->setObjectName("fit_button");
    QObject::connect(zoom_in_button, &QPushButton::clicked, window_, [this] { _zoom_button(1.2); });
    QObject::connect(zoom_out_button, &QPushButton::clicked, window_, [this] { _zoom_button(1.0 / 1.2); });
    QObject::connect(fit_button, &QPushButton::clicked, window_, [this] { _reset_view_to_fit(); });
    add_blank();

    _build_style_section(panel, pl);
    add_blank();

    _build_compare_section(panel, pl);

    pl->addWidget(make_label("Export", heading, panel));
    export_tif_button = add_button("Export GeoTIFF");
    export_kmz_button = add_button("Export KMZ");
    export_tif_button->setObjectName("export_tif_button");
    export_kmz_button->setObjectName("export_kmz_button");
    QObject::connect(export_tif_button, &QPushButton::clicked, window_, [this] { _on_export_tif(); });
    QObject::connect(export_kmz_button, &QPushButton::clicked, window_, [this] { _on_export_kmz(); });
    keep_button_ = add_button("Keep this run");
    keep_button_->setObjectName("keep_button");
    QObject::connect(keep_button_, &QPushButton::clicked, window_, [this] { _on_keep(); });
    _show_keeping();
    add_blank();

    auto* help = make_label(QStringLiteral("Controls:\n\u2022 Left drag: pan\n\u2022 Mouse wheel: zoom\n"
                                           "\u2022 Zoom buttons: zoom in/out\n") +
                                QString::fromUtf8(VIEW_KEYS_HELP),
                            small, panel);
    help->setWordWrap(true);
    help->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    pl->addWidget(help);
    pl->addStretch(1);

    // Pinned to the bottom: Close, and below it the donation strip.
    close_button = add_button("Close");
    close_button->setObjectName("close_button");
    QObject::connect(close_button, &QPushButton::clicked, window_, [this] { _on_window_close(); });
    QFont donate_font;
    donate_font.setPointSize(9);
    auto* donate_line = make_label("If you find this useful, please donate!", donate_font, panel);
    donate_line->setWordWrap(true);  // the panel is narrower than the line
    pl->addWidget(donate_line);
    donate_box = make_donation_strip(panel, 9, 15, 6);
    pl->addWidget(donate_box, 0, Qt::AlignLeft);

    // Centre pane: status line above the canvas.
    auto* centre = new QWidget(split);
    centre->setMinimumWidth(600);
    centre->setAutoFillBackground(true);
    QPalette pal = centre->palette();
    pal.setColor(QPalette::Window, QColor("#222222"));
    centre->setPalette(pal);
    auto* cl = new QVBoxLayout(centre);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(0);
    status_label = new QLabel(qs(status_var), centre);
    status_label->setObjectName("status_label");
    status_label->setStyleSheet("QLabel { color: white; background: #333333; }");
    status_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto* status_row = new QVBoxLayout();
    status_row->setContentsMargins(5, 5, 5, 5);
    status_row->addWidget(status_label);
    cl->addLayout(status_row);
    canvas = _make_canvas(centre);
    canvas->setObjectName("canvas");
    cl->addWidget(canvas, 1);
    cl->addWidget(_make_readout_bar(centre));
    cl->addWidget(_build_field_panel(centre));
    install_view_keys(canvas, window_,
                      {[this] { _zoom_button(1.2); }, [this] { _zoom_button(1.0 / 1.2); }, [this] { _reset_view_to_fit(); },
                       [this](int dx, int dy) { _pan_by(QPointF(dx, dy)); }});

    scroll->setWidget(panel);
    wheel_only_with_focus(panel);
    split->addWidget(scroll);
    split->addWidget(centre);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({200, 995});

    _pending_zoom_id = new QTimer(window_);
    _pending_zoom_id->setSingleShot(true);
    QObject::connect(_pending_zoom_id, &QTimer::timeout, window_, [this] { _execute_accumulated_zoom(); });
    _resize_after_id = new QTimer(window_);
    _resize_after_id->setSingleShot(true);
    QObject::connect(_resize_after_id, &QTimer::timeout, window_, [this] { _on_resize_settled(); });
    _watch_window_state();

    // Each style's controls once, to learn the widest; then the one shown.
    int widest = 0;
    for (HillshadeStyle style : {HillshadeStyle::classic, HillshadeStyle::archaeology, HillshadeStyle::custom,
                                 HillshadeStyle::terrain}) {
        choice_.choose_style(style);
        _rebuild_dynamic_controls();
        widest = std::max(widest, panel->minimumSizeHint().width());
    }
    panel->hold_width(widest);
    scroll->updateGeometry();
    // The picture's pane is at least 600 pixels wide, less where the screen
    // has no room for it beside the panel (a small or scaled screen): the
    // whole window, title bar included, stays on the screen.
    const int room = available_area(window_, window_->parentWidget()).width() -
                     frame_extra(window_->parentWidget() ? window_->parentWidget() : window_.data()).width() -
                     scroll->minimumSizeHint().width() - split->handleWidth();
    centre->setMinimumWidth(std::clamp(room, 200, 600));
    choice_.choose_style(HillshadeStyle::classic);
    _rebuild_dynamic_controls();
}

// The field tools' strip under the picture, above nothing but the window's
// edge: the marked spots (their list, then the chosen one), the
// cross-section and the picture, side by side. Under the picture rather
// than beside it, so that the style panel and the picture keep their width
// on a small screen; it scrolls sideways when the window is narrower than
// its columns.
QWidget* HillshadeViewer::_build_field_panel(QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName("field_scroll");
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* panel = new QFrame(scroll);
    panel->setObjectName("field_panel");
    panel->setFrameStyle(QFrame::Box | QFrame::Sunken);
    panel->setAutoFillBackground(true);
    panel->setPalette(QApplication::palette());
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(6, 4, 6, 4);
    row->setSpacing(12);
    const auto column = [&] {
        auto* c = new QVBoxLayout();
        c->setSpacing(3);
        row->addLayout(c, 1);
        return c;
    };
    QVBoxLayout* spots = column();
    QVBoxLayout* details = column();
    QVBoxLayout* tools = column();
    _build_pins_section(panel, spots, details);
    details->addStretch(1);
    _build_profile_section(panel, tools);
    tools->addWidget(make_heading("Picture", panel));
    save_picture_button_ = make_push_button("Save Picture", panel, 14);
    save_picture_button_->setObjectName("save_picture_button");
    tools->addWidget(save_picture_button_, 0, Qt::AlignLeft);
    QObject::connect(save_picture_button_, &QPushButton::clicked, window_, [this] { _on_save_picture(); });
    auto* help = make_label("\u2022 Shift+click (or Mark): mark a spot\n"
                            "\u2022 Draw Line, then two clicks: cross-section\n"
                            "\u2022 Ctrl+C: copy the position under the pointer",
                            helvetica(8), panel);
    help->setWordWrap(true);
    tools->addWidget(help);
    tools->addStretch(1);
    scroll->setWidget(panel);
    wheel_only_with_focus(panel);
    // As tall as its columns, with room for the scroll bar when it shows.
    scroll->setFixedHeight(panel->sizeHint().height() + scroll->horizontalScrollBar()->sizeHint().height());
    return scroll;
}

// The run's information: what the picture is made from.
void HillshadeViewer::_build_info_section(QWidget* panel, QVBoxLayout* pl) {
    const QFont heading = helvetica(10, true);
    const QFont small = helvetica(9);
    pl->addWidget(make_label("LiDAR Points", heading, panel));
    // What the picture is made from: the collection, those passed over, the
    // ground points, spacing and cell size on the ground.
    for (const std::string& line : run_summary_lines(metadata)) {
        auto* l = make_label(qs(line), small, panel);
        l->setWordWrap(true);  // collection names and reasons are longer than the panel is wide
        pl->addWidget(l);
    }
    // Points that cover clearly less than the square asked for are told.
    if (const std::optional<std::string> note = partial_coverage_note(metadata)) {
        auto* coverage = make_label(qs(*note), small, panel);
        coverage->setObjectName("coverage_note");
        coverage->setWordWrap(true);
        coverage->setStyleSheet("QLabel { color: #b35900; }");
        pl->addWidget(coverage);
    }
}

void HillshadeViewer::_set_status(const std::string& text) {
    status_var = text;
    if (status_label) status_label->setText(qs(text));
}

// ---- closing ------------------------------------------------------------------------------

void HillshadeViewer::_on_window_close() {
    if (!window_) return;
    // A second close request while the question is open asks nothing twice:
    // it brings the open question to the front.
    if (close_question_open_) {
        raise_open_message();
        return;
    }
    close_question_open_ = true;
    const QPointer<QWidget> viewer_window = window_;
    const bool yes = _message(MessageKind::yes_no, "Return to Main Menu", qs(keeping_.close_question()));
    if (!viewer_window) return;
    close_question_open_ = false;
    if (!yes) return;
    // The close request may come from a handler of the window itself, so
    // the window goes at the next turn of the event loop; the callback runs
    // once it is gone, from the event loop, and may destroy this viewer.
    closed_->store(true);
    QWidget* w = window_.data();
    const CloseCallback callback = on_close_callback;
    QObject::connect(w, &QObject::destroyed, qApp, [callback] {
        if (callback) QTimer::singleShot(0, qApp, callback);
    });
    w->hide();
    w->deleteLater();
}

}  // namespace ombrivo
