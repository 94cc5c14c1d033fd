// The viewer window: construction, layout, the style panel, Apply Style with
// its background regeneration, and closing.
#include "hillshade_viewer.h"
#include "base/files.h"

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

namespace {

const char* const DEFAULT_STATUS = "Drag to pan. Wheel to zoom.";

QLabel* make_label(const QString& text, const QFont& font, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    return l;
}

QFont helvetica(int points, bool bold = false) {
    QFont f("Helvetica", points);
    f.setBold(bold);
    return f;
}


// The narrowest the panel's texts are ever laid out (the panel is at least
// 200 pixels wide, less its margins and border).
constexpr int PANEL_TEXT_WIDTH = 180;

// A wrapped line of the panel whose text changes (the guidance of the chosen
// view): it keeps the room of the longest of `texts` at the panel's
// narrowest, so that nothing below it (Apply) moves when it changes.
void keep_room_for(QLabel* label, const std::vector<std::string>& texts) {
    int height = 0;
    for (const std::string& text : texts) {
        const QRect r = label->fontMetrics().boundingRect(QRect(0, 0, PANEL_TEXT_WIDTH, 100000),
                                                          Qt::TextWordWrap, qs(text));
        height = std::max(height, r.height());
    }
    label->setWordWrap(true);
    label->setMinimumHeight(height);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QSizePolicy policy = label->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    label->setSizePolicy(policy);
}

// A field's note in red beside it, hidden while there is nothing to say. It
// holds its one text from the start and keeps its room while hidden, so
// neither the panel's width nor anything below moves when it shows.
QLabel* make_field_note(const char* name, const std::string& text, QWidget* parent) {
    auto* label = make_label(qs(text), helvetica(8), parent);
    label->setObjectName(name);
    label->setStyleSheet("QLabel { color: #c00000; }");
    QSizePolicy policy = label->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    label->setSizePolicy(policy);
    label->hide();
    return label;
}

// An entry with its note beside it, in one row of `layout`.
void add_entry_row(QVBoxLayout* layout, QLineEdit* entry, QLabel* note) {
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(entry);
    row->addWidget(note);
    row->addStretch(1);
    layout->addLayout(row);
}

void show_note(QLabel* label, const std::string& note) {
    label->setText(qs(note));
    label->setVisible(!note.empty());
}

}  // namespace

namespace {

// The viewer's lines and those of its renders (from the worker thread) go
// to the console, and from there to the log window.
void log_line(const std::string& line) { console_line(line); }

// The left panel: at least 200 pixels wide, and as wide as its widest
// control needs (the style controls change with the style, and a larger
// font widens every text). A fixed minimum would override what the
// controls ask for, so the split pane gets both through the hint.
class StylePanel : public QFrame {
public:
    using QFrame::QFrame;
    QSize minimumSizeHint() const override {
        const QSize s = QFrame::minimumSizeHint();
        return {std::max({200, least_width_, s.width()}), s.height()};
    }
    // The width the widest style's controls need: held whatever style is
    // shown, so choosing one never takes width from the picture.
    void hold_width(int width) {
        least_width_ = width;
        updateGeometry();
    }

private:
    int least_width_ = 0;
};

// Holds the panel and scrolls it up and down when the window is too short
// for all of it (a terrain view with its guidance and legend, a larger
// font): nothing is squeezed. It is as wide as the panel needs, with room
// for the scroll bar, and never scrolls sideways.
class PanelScroll : public QScrollArea {
public:
    explicit PanelScroll(QWidget* parent) : QScrollArea(parent) {
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setFrameShape(QFrame::NoFrame);
    }
    QSize minimumSizeHint() const override {
        const int w = widget() ? widget()->minimumSizeHint().width() : 200;
        return {w + verticalScrollBar()->sizeHint().width(), 100};
    }
    QSize sizeHint() const override {
        const QSize inner = widget() ? widget()->sizeHint() : QSize(200, 600);
        return {minimumSizeHint().width(), inner.height()};
    }
};

}  // namespace

// ---- construction ---------------------------------------------------------------

HillshadeViewer::HillshadeViewer(QWidget* parent, fs::path dem_path_, fs::path initial_hillshade_,
                                 ordered_json metadata_, CloseCallback on_close_callback_)
    : dem_path(std::move(dem_path_)),
      initial_hillshade(std::move(initial_hillshade_)),
      metadata(std::move(metadata_)),
      on_close_callback(std::move(on_close_callback_)) {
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
    _build_ui();
    window_->show();
    keep_frame_on_screen_once_framed(window_);
    redraw();  // the placeholder, until a picture is loaded
    _load_and_display_hillshade(initial_hillshade);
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

    pl->addWidget(make_label("Hillshade Style", heading, panel));
    auto* group = new QButtonGroup(panel);
    classic_radio = new QRadioButton("Classic", panel);
    archaeology_radio = new QRadioButton("Archaeology Presets", panel);
    custom_radio = new QRadioButton("Custom", panel);
    terrain_radio = new QRadioButton("Terrain", panel);
    classic_radio->setChecked(true);
    classic_radio->setObjectName("classic_radio");
    archaeology_radio->setObjectName("archaeology_radio");
    custom_radio->setObjectName("custom_radio");
    terrain_radio->setObjectName("terrain_radio");
    const std::pair<QRadioButton*, HillshadeStyle> radios[] = {{classic_radio, HillshadeStyle::classic},
                                                               {archaeology_radio, HillshadeStyle::archaeology},
                                                               {custom_radio, HillshadeStyle::custom},
                                                               {terrain_radio, HillshadeStyle::terrain}};
    for (auto [radio, value] : radios) {
        group->addButton(radio);
        pl->addWidget(radio);
        // clicked, not toggled: choosing the radio that is already chosen
        // rebuilds the controls too.
        QObject::connect(radio, &QRadioButton::clicked, window_, [this, value = value] {
            choice_.choose_style(value);
            _on_style_changed();
        });
    }
    style_controls_layout_ = new QVBoxLayout();
    style_controls_layout_->setContentsMargins(0, 0, 0, 0);
    pl->addLayout(style_controls_layout_);

    apply_button = add_button("Apply Style");
    apply_button->setObjectName("apply_button");
    apply_button->setEnabled(false);
    QObject::connect(apply_button, &QPushButton::clicked, window_, [this] { _on_apply_clicked(); });
    // Filled cells over any style; only when the DEM step recorded them.
    filled_cells_check = new QCheckBox(SHOW_FILLED_CELLS_TEXT, panel);
    filled_cells_check->setObjectName("filled_cells_check");
    filled_cells_check->setEnabled(std::filesystem::exists(filled_cells_file(dem_path)));
    if (!filled_cells_check->isEnabled())
        filled_cells_check->setToolTip("This DEM has no record of its filled cells (made before it was kept).");
    pl->addWidget(filled_cells_check);
    nodata_note_ = make_label(NODATA_NOTE_TEXT, small, panel);
    nodata_note_->setObjectName("nodata_note");
    nodata_note_->setStyleSheet(QString("QLabel { color: %1; }").arg(NODATA_COLOUR.name()));
    nodata_note_->hide();  // until a picture with empty cells is shown
    pl->addWidget(nodata_note_);
    filled_cells_note_ = make_label(FILLED_CELLS_NOTE_TEXT, small, panel);
    filled_cells_note_->setObjectName("filled_cells_note");
    filled_cells_note_->setWordWrap(true);
    filled_cells_note_->setStyleSheet(
        QString("QLabel { color: %1; }").arg(QColor(FILLED_CELLS_TINT.rgb()).name()));
    filled_cells_note_->hide();  // while the tint is off
    pl->addWidget(filled_cells_note_);
    square_note_ = make_label(SQUARE_NOTE_TEXT, small, panel);
    square_note_->setObjectName("square_note");
    square_note_->setWordWrap(true);
    square_note_->hide();  // until a picture places the square
    pl->addWidget(square_note_);
    // What the shown picture's grey means. It comes and goes with the
    // picture, below Apply, so it never moves Apply from under the pointer.
    terrain_legend = make_terrain_legend(panel);
    pl->addWidget(terrain_legend);
    QObject::connect(filled_cells_check, &QCheckBox::toggled, window_, [this](bool) { _show_filled_cells(); });
    add_blank();

    pl->addWidget(make_label("Export", heading, panel));
    export_tif_button = add_button("Export GeoTIFF");
    export_kmz_button = add_button("Export KMZ");
    export_tif_button->setObjectName("export_tif_button");
    export_kmz_button->setObjectName("export_kmz_button");
    QObject::connect(export_tif_button, &QPushButton::clicked, window_, [this] { _on_export_tif(); });
    QObject::connect(export_kmz_button, &QPushButton::clicked, window_, [this] { _on_export_kmz(); });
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

void HillshadeViewer::_set_status(const std::string& text) {
    status_var = text;
    if (status_label) status_label->setText(qs(text));
}

// ---- style controls ---------------------------------------------------------------

void HillshadeViewer::_on_style_changed() { _rebuild_dynamic_controls(); }

void HillshadeViewer::_rebuild_dynamic_controls() {
    delete style_controls;  // and every control in it
    preset_combo = nullptr;
    preset_info = nullptr;
    z_entry = alt_entry = az_entry = nullptr;
    multi_check = nullptr;
    terrain_combo = nullptr;
    terrain_guidance = nullptr;
    radius_entry = nullptr;

    style_controls = new QWidget();
    auto* l = new QVBoxLayout(style_controls);
    l->setContentsMargins(0, 2, 0, 2);
    l->setSpacing(2);
    const QFont small = helvetica(9);

    const HillshadeStyle style = choice_.style();
    if (style == HillshadeStyle::classic) {
        auto* t = make_label("Standard hillshade:\nz=1.0, alt=45\u00b0, az=315\u00b0", small, style_controls);
        t->setStyleSheet("QLabel { color: grey; }");
        l->addWidget(t);
    } else if (style == HillshadeStyle::archaeology) {
        l->addWidget(make_label("Preset:", helvetica(9, true), style_controls));
        preset_combo = new QComboBox(style_controls);
        preset_combo->setObjectName("preset_combo");
        preset_combo->setEditable(false);
        for (const auto& p : ARCH_PRESETS) preset_combo->addItem(qs(std::string(p.name)));
        preset_combo->setCurrentText(qs(choice_.preset()));
        set_width_in_chars(preset_combo, 25);
        l->addWidget(preset_combo, 0, Qt::AlignLeft);
        preset_info = new QLabel(style_controls);
        preset_info->setObjectName("preset_info");
        preset_info->setFont(helvetica(8));
        preset_info->setStyleSheet("QLabel { color: grey; }");
        preset_info->setWordWrap(true);
        preset_info->setFixedWidth(180);
        l->addWidget(preset_info);
        QObject::connect(preset_combo, &QComboBox::activated, window_, [this](int) { _on_preset_changed(); });
        _update_preset_info();
    } else if (style == HillshadeStyle::custom) {
        // A value out of range is told beside its field at once, before
        // Apply, with the range allowed.
        auto add_entry = [&](const char* name, const char* label, std::string* text, const char* note_name = nullptr,
                             const std::string& allowed = {}, std::string (StyleChoice::*note)() const = nullptr) {
            l->addWidget(make_label(label, small, style_controls));
            auto* e = new QLineEdit(qs(*text), style_controls);
            e->setObjectName(name);
            set_width_in_chars(e, 12);
            QObject::connect(e, &QLineEdit::textChanged, window_,
                             [text](const QString& typed) { *text = typed.toStdString(); });
            if (!note) {
                l->addWidget(e, 0, Qt::AlignLeft);
                return e;
            }
            QLabel* n = make_field_note(note_name, allowed, style_controls);
            add_entry_row(l, e, n);
            QObject::connect(e, &QLineEdit::textChanged, n, [this, n, note] { show_note(n, (choice_.*note)()); });
            return e;
        };
        z_entry = add_entry("z_entry", "Z-factor:", &choice_.z_text, "z_note", StyleChoice::z_allowed(),
                            &StyleChoice::z_note);
        alt_entry = add_entry("alt_entry", "Altitude (\u00b0):", &choice_.alt_text, "altitude_note",
                              StyleChoice::altitude_allowed(), &StyleChoice::altitude_note);
        az_entry = add_entry("az_entry", "Azimuth (\u00b0):", &choice_.az_text);
        multi_check = new QCheckBox("Multidirectional", style_controls);
        multi_check->setObjectName("multi_check");
        multi_check->setChecked(choice_.multi);
        l->addWidget(multi_check);
        QObject::connect(multi_check, &QCheckBox::toggled, window_, [this](bool on) {
            choice_.multi = on;
            if (az_entry) az_entry->setEnabled(!on);
        });
    } else if (style == HillshadeStyle::terrain) {
        l->addWidget(make_label("View:", helvetica(9, true), style_controls));
        terrain_combo = new QComboBox(style_controls);
        terrain_combo->setObjectName("terrain_combo");
        terrain_combo->setEditable(false);
        for (const auto& t : TERRAIN_STYLES) terrain_combo->addItem(qs(std::string(t.label)));
        terrain_combo->setCurrentText(qs(choice_.terrain_view()));
        set_width_in_chars(terrain_combo, 25);
        l->addWidget(terrain_combo, 0, Qt::AlignLeft);
        terrain_guidance = make_label(qs(choice_.terrain_guidance()), small, style_controls);
        terrain_guidance->setObjectName("terrain_guidance");
        // The panel is narrower than the line; the room of the longest
        // guidance is kept, so choosing a view never moves Apply.
        std::vector<std::string> all_guidance;
        for (const auto& t : TERRAIN_STYLES) all_guidance.emplace_back(t.guidance);
        keep_room_for(terrain_guidance, all_guidance);
        l->addWidget(terrain_guidance);
        // Web Mercator units are ground metres only at the equator; the
        // views measure the radius on the ground.
        auto* radius_label = make_label("Radius (m on the ground):", small, style_controls);
        radius_label->setObjectName("radius_label");
        l->addWidget(radius_label);
        radius_entry = new QLineEdit(qs(choice_.radius_text), style_controls);
        radius_entry->setObjectName("radius_entry");
        set_width_in_chars(radius_entry, 12);
        QLabel* radius_note = make_field_note("radius_note", choice_.radius_allowed(), style_controls);
        add_entry_row(l, radius_entry, radius_note);
        // A view that does not use the radius (Slope) hides it, keeping its
        // room.
        const auto show_radius = [this, radius_label, radius_note] {
            const bool used = choice_.view_uses_radius();
            for (QWidget* w : {static_cast<QWidget*>(radius_label), static_cast<QWidget*>(radius_entry)}) {
                QSizePolicy policy = w->sizePolicy();
                policy.setRetainSizeWhenHidden(true);
                w->setSizePolicy(policy);
                w->setVisible(used);
            }
            show_note(radius_note, choice_.radius_note());
        };
        show_radius();
        QObject::connect(terrain_combo, &QComboBox::activated, window_, [this, show_radius](int) {
            choice_.choose_terrain_view(terrain_combo->currentText().toStdString());
            terrain_guidance->setText(qs(choice_.terrain_guidance()));
            show_radius();
        });
        QObject::connect(radius_entry, &QLineEdit::textChanged, window_, [this, radius_note](const QString& typed) {
            choice_.radius_text = typed.toStdString();
            show_note(radius_note, choice_.radius_note());
        });
    }
    // Return in an entry of the style applies it, as the button does.
    for (QLineEdit* entry : {z_entry, alt_entry, az_entry, radius_entry}) {
        if (!entry) continue;
        QObject::connect(entry, &QLineEdit::returnPressed, window_, [this] {
            if (apply_button && apply_button->isEnabled()) apply_button->click();
        });
    }
    style_controls_layout_->addWidget(style_controls);
    // The panel scrolls: its lists take the wheel only once clicked.
    wheel_only_with_focus(style_controls);
    apply_button->setEnabled(true);

    // Tab follows the panel from top to bottom; the style controls are made
    // anew with each style, so their place in the chain is set again.
    std::vector<QWidget*> order = {zoom_in_button, zoom_out_button, fit_button,   classic_radio,
                                   archaeology_radio, custom_radio, terrain_radio};
    // The controls themselves, not their parts: a list's popup is a window of
    // its own and would break the chain.
    for (QWidget* w : style_controls->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (w->focusPolicy() & Qt::TabFocus) order.push_back(w);
    }
    for (QWidget* w : {static_cast<QWidget*>(apply_button), static_cast<QWidget*>(filled_cells_check),
                       static_cast<QWidget*>(export_tif_button),
                       static_cast<QWidget*>(export_kmz_button), static_cast<QWidget*>(close_button)}) {
        order.push_back(w);
    }
    for (std::size_t i = 0; i + 1 < order.size(); ++i) QWidget::setTabOrder(order[i], order[i + 1]);
}

void HillshadeViewer::_on_preset_changed() {
    if (preset_combo) choice_.choose_preset(preset_combo->currentText().toStdString());
    _update_preset_info();
}

void HillshadeViewer::_update_preset_info() {
    if (preset_info) preset_info->setText(qs(choice_.preset_info()));
}

// ---- Apply Style ----------------------------------------------------------------------

fs::path HillshadeViewer::_get_hillshade_path() const {
    return choice_.output_file(dem_path, get_hillshades_dir());
}

void HillshadeViewer::_on_apply_clicked() {
    if (is_processing_) {
        _message(MessageKind::warning, "Processing", "Processing is already in progress.");
        return;
    }
    const auto checked = choice_.request();
    if (const auto* reason = std::get_if<std::string>(&checked)) {
        _message(MessageKind::error, "Invalid Input", qs(*reason));
        return;
    }
    const StyleRequest request = std::get<StyleRequest>(checked);
    try {
        const fs::path path = StyleChoice::output_file(request, dem_path, get_hillshades_dir());
        if (StyleChoice::can_show_again(request, path)) {
            const std::string what = request.style == HillshadeStyle::terrain
                                         ? std::string("Terrain view")
                                         : std::string(style_name(request.style)) + " hillshade";
            log_line("Loading existing " + what + ": " + path_text(path.filename()));
            _load_and_display_hillshade(path);
            current_hillshade_ = path;
            _set_status("Hillshade loaded! Drag to pan. Wheel to zoom.");
            return;
        }

        // The generator runs on the worker: it captures values, never `this`.
        // It stops once the window has gone (see closed_).
        const fs::path dem = dem_path;
        const auto closed = closed_;
        const CancelCheck cancelled = [closed] { return closed->load(); };
        Generator generator;
        switch (request.style) {
            case HillshadeStyle::classic:
                generator = [dem, cancelled] { return generate_classic_hillshade(dem, log_line, cancelled); };
                break;
            case HillshadeStyle::archaeology:
                generator = [dem, preset = request.preset, cancelled] {
                    return generate_archaeology_hillshade(dem, preset, log_line, cancelled);
                };
                break;
            case HillshadeStyle::custom:
                generator = [dem, request, cancelled] {
                    return generate_custom_hillshade(dem, request.z, request.alt, request.az, request.multi, log_line,
                                                     cancelled);
                };
                break;
            case HillshadeStyle::terrain: {
                // Progress goes to the status line through the window's
                // posting; it never outlives the window.
                const WindowPoster post(window_.data());
                TerrainRunHooks hooks;
                hooks.cancel_check = cancelled;
                hooks.progress = [this, post, style = request.terrain](int done, int total) {
                    post([this, text = terrain_progress_text(style, done, total)] {
                        if (is_processing_) _set_status(text);
                    });
                };
                generator = [dem, request, hooks] {
                    return generate_terrain(dem, request.terrain, request.radius_m, log_line, hooks);
                };
                break;
            }
        }
        _regenerate_hillshade_async(std::move(generator));
    } catch (const std::exception& e) {
        // The output folder could not be made, or the like: the GUI boundary
        // reports it and carries on.
        _message(MessageKind::error, "Error", qs(std::string("Failed to generate hillshade:\n\n") + e.what()));
    }
}

void HillshadeViewer::_regenerate_hillshade_async(Generator generator) {
    is_processing_ = true;
    apply_button->setEnabled(false);
    apply_button->setText("Generating...");
    _set_status("Generating hillshade...");

    const WindowPoster post(window_.data());
    try {
        std::thread([this, post, generator = std::move(generator)] {
            // `this` is only used inside posted tasks, which run on the GUI
            // thread and only while the window (and so this viewer) exists.
            try {
                fs::path path = generator();
                post([this, path] { _on_regeneration_complete(path); });
            } catch (const std::exception& e) {
                post([this, msg = std::string(e.what())] { _on_regeneration_error(msg); });
            } catch (...) {
                post([this] { _on_regeneration_error("Unknown error"); });
            }
        }).detach();
    } catch (const std::exception& e) {
        // No thread could be started: report it as a failed render.
        _on_regeneration_error(e.what());
    }
}

void HillshadeViewer::_on_regeneration_complete(const fs::path& path) {
    is_processing_ = false;
    apply_button->setEnabled(true);
    apply_button->setText("Apply Style");
    current_hillshade_ = path;
    _load_and_display_hillshade(path);
    _set_status("Hillshade updated! Drag to pan. Wheel to zoom.");
}

void HillshadeViewer::_on_regeneration_error(const std::string& error) {
    is_processing_ = false;
    apply_button->setEnabled(true);
    apply_button->setText("Apply Style");
    _set_status("Error generating hillshade");
    _message(MessageKind::error, "Error", qs("Failed to generate hillshade:\n\n" + error));
}

// ---- closing ------------------------------------------------------------------------------

void HillshadeViewer::_on_window_close() {
    if (!window_) return;
    if (!_message(MessageKind::yes_no, "Return to Main Menu",
                  "Return to coordinate input?\n\nNote: Generated hillshades will be deleted unless "
                  "exported to KMZ or GeoTIFF.")) {
        return;
    }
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
