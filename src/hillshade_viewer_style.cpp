// The viewer's style panel: the four styles and their controls, Show filled
// cells with the notes on what the colours mean, Apply Style with its
// background regeneration.
#include <algorithm>
#include <thread>
#include <variant>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "hillshade_viewer.h"
#include "hillshade_viewer_panel.h"
#include "base/failures.h"
#include "base/files.h"
#include "gui/filled_cells_overlay.h"
#include "gui/posting.h"
#include "gui/terrain_legend.h"
#include "gui/widgets.h"
#include "lidar_core/hillshade_engine.h"
#include "lidar_core/terrain_render.h"
#include "raster/terrain.h"
#include "raster/terrain_files.h"
#include "utils/config.h"

namespace ombrivo {

namespace fs = std::filesystem;
using namespace viewer_panel;

// ---- the panel's section -----------------------------------------------------------

void HillshadeViewer::_build_style_section(QWidget* panel, QVBoxLayout* pl) {
    const QFont heading = helvetica(10, true);
    const QFont small = helvetica(9);
    auto add_button = [&](const QString& text) {
        auto* b = make_push_button(text, panel, 14);
        pl->addWidget(b, 0, Qt::AlignLeft);
        return b;
    };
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
                       static_cast<QWidget*>(export_tif_button), static_cast<QWidget*>(export_kmz_button),
                       static_cast<QWidget*>(keep_button_), static_cast<QWidget*>(compare_button_),
                       static_cast<QWidget*>(overlay_slider_), static_cast<QWidget*>(side_by_side_check_),
                       static_cast<QWidget*>(close_button),
                       // then the field tools' panel on the right
                       static_cast<QWidget*>(mark_button_), static_cast<QWidget*>(pin_list_),
                       static_cast<QWidget*>(pin_name_), static_cast<QWidget*>(pin_note_),
                       static_cast<QWidget*>(copy_pin_button_), static_cast<QWidget*>(delete_pin_button_),
                       static_cast<QWidget*>(export_gpx_button_), static_cast<QWidget*>(profile_button_),
                       static_cast<QWidget*>(save_picture_button_)}) {
        order.push_back(w);
    }
    order.erase(std::remove(order.begin(), order.end(), nullptr), order.end());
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
            // A box about the picture may have been open while the viewer was closed.
            if (!window_) return;
            current_hillshade_ = path;
            _set_status("Hillshade loaded! Drag to pan. Wheel to zoom.");
            _style_shown(request);
            return;
        }

        applying_ = request;
        _regenerate_hillshade_async(_style_generator(request, dem_path));
    } catch (const std::exception& e) {
        // The output folder could not be made, or the like: the GUI boundary
        // reports it and carries on.
        _message(MessageKind::error, "Error", qs(std::string("Failed to generate hillshade:\n\n") + e.what()));
    }
}

HillshadeViewer::Generator HillshadeViewer::_style_generator(const StyleRequest& request, const fs::path& dem) {
    // The generator runs on the worker: it captures values, never `this`.
    // It stops once the window has gone (see closed_).
    const auto closed = closed_;
    const CancelCheck cancelled = [closed] { return closed->load(); };
    switch (request.style) {
        case HillshadeStyle::classic:
            return [dem, cancelled] { return generate_classic_hillshade(dem, log_line, cancelled); };
        case HillshadeStyle::archaeology:
            return [dem, preset = request.preset, cancelled] {
                return generate_archaeology_hillshade(dem, preset, log_line, cancelled);
            };
        case HillshadeStyle::custom:
            return [dem, request, cancelled] {
                return generate_custom_hillshade(dem, request.z, request.alt, request.az, request.multi, log_line,
                                                 cancelled);
            };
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
            return [dem, request, hooks] {
                return generate_terrain(dem, request.terrain, request.radius_m, log_line, hooks);
            };
        }
    }
    throw InvalidValueFailure("Unknown hillshade style");
}

void HillshadeViewer::_regenerate_hillshade_async(Generator generator, bool second_flight) {
    is_processing_ = true;
    apply_button->setEnabled(false);
    apply_button->setText("Generating...");
    if (compare_button_) compare_button_->setEnabled(false);
    _set_status(second_flight ? "Generating the second flight's hillshade..." : "Generating hillshade...");

    const WindowPoster post(window_.data());
    try {
        std::thread([this, post, second_flight, generator = std::move(generator)] {
            // `this` is only used inside posted tasks, which run on the GUI
            // thread and only while the window (and so this viewer) exists.
            try {
                fs::path path = generator();
                post([this, path, second_flight] {
                    second_flight ? _on_second_flight_rendered(path) : _on_regeneration_complete(path);
                });
            } catch (const std::exception& e) {
                post([this, second_flight, msg = std::string(e.what())] {
                    second_flight ? _on_second_flight_error(msg) : _on_regeneration_error(msg);
                });
            } catch (...) {
                post([this, second_flight] {
                    second_flight ? _on_second_flight_error("Unknown error") : _on_regeneration_error("Unknown error");
                });
            }
        }).detach();
    } catch (const std::exception& e) {
        // No thread could be started: report it as a failed render.
        second_flight ? _on_second_flight_error(e.what()) : _on_regeneration_error(e.what());
    }
}

void HillshadeViewer::_on_regeneration_complete(const fs::path& path) {
    is_processing_ = false;
    apply_button->setEnabled(true);
    apply_button->setText("Apply Style");
    if (compare_button_) compare_button_->setEnabled(true);
    current_hillshade_ = path;
    _load_and_display_hillshade(path);
    // A box about the picture may have been open while the viewer was closed.
    if (!window_) return;
    _set_status("Hillshade updated! Drag to pan. Wheel to zoom.");
    if (const std::optional<StyleRequest> request = std::exchange(applying_, std::nullopt)) _style_shown(*request);
}

void HillshadeViewer::_on_regeneration_error(const std::string& error) {
    is_processing_ = false;
    applying_.reset();
    apply_button->setEnabled(true);
    apply_button->setText("Apply Style");
    if (compare_button_) compare_button_->setEnabled(true);
    _set_status("Error generating hillshade");
    _message(MessageKind::error, "Error", qs("Failed to generate hillshade:\n\n" + error));
}

void HillshadeViewer::_style_shown(const StyleRequest& request) {
    shown_request_ = request;
    _follow_with_second_flight(request);
}

}  // namespace ombrivo
