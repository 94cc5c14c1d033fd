#pragma once
// The hillshade viewer: a top-level window with a zoomable, pannable picture
// of one hillshade (the viewport), a left panel for rendering the DEM again
// in other styles, exporting and closing.
//
// Everything here runs on the GUI thread except the generator of a
// regeneration, which runs on a detached worker thread and hands its outcome
// back by posting to the GUI thread.
#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <QPointF>
#include <QRectF>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "gui/kmz_export_dialog.h"
#include "gui/prompts.h"
#include "base/json_text.h"
#include "flight_compare.h"
#include "models/kept_runs.h"
#include "models/pins.h"
#include "models/profile.h"
#include "models/saved_picture.h"
#include "models/style_choice.h"
#include "models/viewport.h"
#include "raster/coverage.h"
#include "raster/ground_probe.h"
#include "raster/resampler.h"

class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QListWidget;
class QLineEdit;
class QImage;
class QPainter;
class QPushButton;
class QRadioButton;
class QSlider;
class QTimer;
class QVBoxLayout;

namespace ombrivo {

class ProfileWindow;

// How the viewer compares its run with another flight of the place. Both
// run on a worker thread; an empty member leaves "Compare with..." out.
struct ViewerComparison {
    // The collections that cover the record's square (the listing of a run).
    std::function<DatasetListing(const ordered_json& record)> list;
    // The second flight on the first run's grid (compare_flights).
    std::function<FlightComparison(const ordered_json& record, const std::string& collection, const LogFunc& log,
                                   const CancelCheck& cancel)>
        compare;
};
// The real listing and comparison, for the record of a finished run.
ViewerComparison real_viewer_comparison();

class HillshadeViewer {
public:
    using CloseCallback = std::function<void()>;
    // Runs on the worker thread; returns the path of the hillshade it wrote.
    using Generator = std::function<std::filesystem::path()>;

    // Builds and shows the window (owned by `parent`, normally the main
    // window), then loads `initial_hillshade`. `metadata` is the whole
    // processing result record; its "metadata" member is read.
    // `on_close_callback` runs after the window has been destroyed following
    // Yes to the close question; it may destroy this object.
    HillshadeViewer(QWidget* parent, std::filesystem::path dem_path, std::filesystem::path initial_hillshade,
                    ordered_json metadata, CloseCallback on_close_callback = {},
                    ViewerComparison comparison = {});
    ~HillshadeViewer();
    HillshadeViewer(const HillshadeViewer&) = delete;
    HillshadeViewer& operator=(const HillshadeViewer&) = delete;


    // The window; null once it has been destroyed.
    QWidget* window() const { return window_.data(); }

    // What the window shows, read only: the view's scale and placement, the
    // hillshade file on display, whether a render is running.
    const Viewport& viewport() const { return view_; }
    const std::filesystem::path& current_hillshade() const { return current_hillshade_; }
    bool is_processing() const { return is_processing_; }
    // The export dialog that is open now (GeoTIFF, KMZ selection or the KMZ
    // progress dialog), null when there is none.
    QWidget* export_dialog() const { return export_dialog_.data(); }

    // Measurements of the canvas's work: whole redraws so far, and picture
    // pixels resampled by the last redraw or drag step.
    std::size_t redraw_count() const { return redraw_count_; }
    std::size_t last_rendered_pixels() const { return shown_image.last_rendered_pixels(); }

private:
    // What only the viewer's own code uses; its canvas passes events on.
    friend class ViewportCanvas;
    friend class WindowStateWatch;

    // ---- arguments and window state --------------------------------------
    std::filesystem::path dem_path;

    std::filesystem::path current_hillshade_;
    bool is_processing_ = false;
    std::string status_var;

    // ---- widgets (owned by the window; each named after its member) -------
    QWidget* canvas = nullptr;
    QLabel* status_label = nullptr;
    QPushButton* zoom_in_button = nullptr;
    QPushButton* zoom_out_button = nullptr;
    QPushButton* fit_button = nullptr;
    QRadioButton* classic_radio = nullptr;
    QRadioButton* archaeology_radio = nullptr;
    QRadioButton* custom_radio = nullptr;
    QRadioButton* terrain_radio = nullptr;
    QComboBox* preset_combo = nullptr;  // Archaeology only
    QLabel* preset_info = nullptr;      // Archaeology only
    QLineEdit* z_entry = nullptr;       // Custom only
    QLineEdit* alt_entry = nullptr;
    QLineEdit* az_entry = nullptr;
    QCheckBox* multi_check = nullptr;
    QComboBox* terrain_combo = nullptr; // Terrain only
    QLabel* terrain_guidance = nullptr; // Terrain only: what the chosen view shows well
    QLineEdit* radius_entry = nullptr;
    QCheckBox* filled_cells_check = nullptr;  // "Show filled cells": tints them in every style
    QPushButton* apply_button = nullptr;
    QPushButton* export_tif_button = nullptr;
    QPushButton* export_kmz_button = nullptr;
    QPushButton* close_button = nullptr;

    // ---- view state (canvas pixels and picture pixels) --------------------
    Viewport view_;                        // scale, placement, fit, zoom and pan
    QTimer* _pending_zoom_id = nullptr;    // wheel gathering; pending while active
    WheelGathering wheel_steps_;           // the steps the pending zoom gathers
    std::optional<QPointF> _left_drag_start;
    bool _panning = false;
    QTimer* _resize_after_id = nullptr;    // redraw after a size change; pending while active
    std::optional<GreyImage> grey_image;   // the loaded hillshade
    // The shown picture: the part of the grey image scaled to the view's
    // scale that falls inside the canvas (the rest of the scaled picture is
    // never made).
    ViewTile shown_image;
    // The DEM's filled cells at the picture's size (grey 255) and their part
    // on the canvas, rendered like the picture while "Show filled cells" is on.
    std::optional<GreyImage> filled_cells;
    ViewTile shown_filled_cells;
    std::size_t redraw_count_ = 0;         // redraws so far (for tests and measurements)

    // ---- viewport ---------------------------------------------------------
    void _load_and_display_hillshade(const std::filesystem::path& path);
    void _reset_view_to_fit();
    void redraw();
    void zoom_at(double cx, double cy, double factor);
    void _on_mousewheel(int delta, const QPointF& pos);
    void _on_left_press(const QPointF& pos);
    void _on_left_drag(const QPointF& pos);
    void _on_left_release(const QPointF& pos, bool shift = false);

    // ---- window and style panel -------------------------------------------
    std::filesystem::path _get_hillshade_path() const;

    // ---- export (the two Export buttons) ----------------------------------
    // The GeoTIFF export dialog; returns the file that was selected at the
    // last press of Download, if any, once the dialog is closed.
    std::optional<std::filesystem::path> _show_tif_export_dialog();
    using KmzSelection = ombrivo::KmzSelection;
    // The KMZ selection dialog; absent when the user cancels.
    std::optional<KmzSelection> _show_kmz_export_dialog();
    QPointer<QWidget> export_dialog_;

    // Every message box of the viewer: owned by the window, answerable by
    // tests through the prompt hook. For a question, true means Yes.
    bool _message(MessageKind kind, const QString& title, const QString& text);
    std::filesystem::path initial_hillshade;
    ordered_json metadata;
    CloseCallback on_close_callback;
    StyleChoice choice_;                // the style panel's state and rules
    // Raised when the window goes: a render still running then stops, and
    // never puts its file where a later run's viewer would find it.
    std::shared_ptr<std::atomic<bool>> closed_ = std::make_shared<std::atomic<bool>>(false);
    QWidget* style_controls = nullptr;  // rebuilt per style
    QWidget* donate_box = nullptr;
    void _zoom_button(double factor);
    void _execute_accumulated_zoom();
    // A wheel event where the wheel means buttons 4 and 5 (Linux): zooms at
    // once by 1.2 per notch of 120, fractions of a notch by 1.2^(delta/120).
    void _on_wheel_notches(int delta, const QPointF& pos);
    void _on_canvas_configure();
    // A maximise, full screen or restore: the next settled size fits the
    // picture again, as a load does.
    void _watch_window_state();
    void _fit_after_resize();
    void _on_resize_settled();
    bool fit_after_resize_ = false;
    // The loaded picture's cells without data (255), drawn in their own
    // colour; none when every cell has data.
    std::optional<GreyImage> nodata_cells_;
    ViewTile shown_nodata_cells_;
    QLabel* nodata_note_ = nullptr;  // says what that colour means, while there is any
    QLabel* filled_cells_note_ = nullptr;  // the tint's legend, while it is shown
    QLabel* square_note_ = nullptr;        // what the outline and the cross are
    // The requested square and the entered point on the loaded picture's
    // grid (pixels), when the record and the picture place them.
    std::optional<SquareOnGrid> square_;
    void _build_ui();
    // The panel's sections, top to bottom, each added to `pl` in `panel`.
    void _build_info_section(QWidget* panel, QVBoxLayout* pl);
    // The field tools' strip under the picture.
    QWidget* _build_field_panel(QWidget* parent);
    void _build_style_section(QWidget* panel, QVBoxLayout* pl);
    void _on_style_changed();
    // "Show filled cells" turned on or off, or another picture loaded: the
    // mask at the picture's size (when the DEM has one), then a redraw.
    void _show_filled_cells();
    void _rebuild_dynamic_controls();
    void _pan_by(const QPointF& d);
    QWidget* terrain_legend = nullptr;  // under a terrain view's controls
    void _on_preset_changed();
    void _update_preset_info();
    void _on_apply_clicked();
    // The render of `request` from `dem` (the run's DEM or the second
    // flight's), for the worker: every style goes through this one.
    Generator _style_generator(const StyleRequest& request, const std::filesystem::path& dem);
    // Runs `generator` on a worker; its picture is the run's own, or the
    // second flight's in the style just applied (`second_flight`).
    void _regenerate_hillshade_async(Generator generator, bool second_flight = false);
    void _on_regeneration_complete(const std::filesystem::path& path);
    void _on_regeneration_error(const std::string& error);
    // The style on display (the last applied): the run's picture shows it,
    // and the second flight follows it.
    StyleRequest shown_request_;
    std::optional<StyleRequest> applying_;  // the request a running render is for
    void _style_shown(const StyleRequest& request);
    void _on_window_close();
    // True while the "Return to Main Menu" question is open.
    bool close_question_open_ = false;
    void _set_status(const std::string& text);
    void _on_export_tif();
    void _on_export_kmz();

    // ---- keeping the run in the run library -------------------------------
    QPushButton* keep_button_ = nullptr;
    RunKeeping keeping_{ordered_json::object()};
    void _on_keep();
    void _show_keeping();

    QWidget* _make_canvas(QWidget* parent);

    // ---- the ground readout, scale bar and north arrow ---------------------
    std::optional<GroundProbe> ground_;  // the DEM's ground; none when it cannot be read
    QLabel* readout_label_ = nullptr;
    QCheckBox* dms_check_ = nullptr;
    // The DEM point under the pointer (cell coordinates); none off the canvas.
    std::optional<std::array<double, 2>> pointer_cell_;
    QWidget* _make_readout_bar(QWidget* parent);
    void _load_ground();
    // The DEM point of a picture point (cell coordinates).
    std::optional<std::array<double, 2>> _dem_point(double px, double py) const;
    void _on_pointer_move(const QPointF& pos);
    void _on_pointer_leave();
    void _show_readout();
    // WGS 84 position of the cell under the pointer (the point itself
    // outside the DEM).
    std::optional<LatLon> _pointer_position() const;
    void _copy_position();
    double _metres_per_canvas_pixel() const;
    // The scale bar and north arrow over the canvas area `area`.
    void _paint_field_marks(QPainter& p, const QRectF& area) const;

    // ---- marked spots ------------------------------------------------------
    PinList pins_;
    QPushButton* mark_button_ = nullptr;
    QListWidget* pin_list_ = nullptr;
    QLineEdit* pin_name_ = nullptr;
    QLineEdit* pin_note_ = nullptr;
    QLabel* pin_place_ = nullptr;
    QPushButton* copy_pin_button_ = nullptr;
    QPushButton* delete_pin_button_ = nullptr;
    QPushButton* export_gpx_button_ = nullptr;
    bool filling_pin_list_ = false;
    std::optional<QPointF> press_at_;  // where the left button went down
    // The list in `pl`, the chosen pin's name, note and buttons in `details`.
    void _build_pins_section(QWidget* panel, QVBoxLayout* pl, QVBoxLayout* details);
    void _fill_pin_list();
    void _show_chosen_pin();
    // Keeps the pins beside the DEM, then shows them again.
    void _pins_changed();
    void _mark_at(const QPointF& pos);
    std::optional<QPointF> _pin_on_canvas(const Pin& pin) const;
    void _paint_pins(QPainter& p) const;
    void _on_export_gpx();

    // ---- cross-section -----------------------------------------------------
    QPushButton* profile_button_ = nullptr;
    std::optional<std::array<double, 2>> line_start_;  // DEM points of the line
    std::optional<std::array<double, 2>> line_end_;
    std::optional<std::array<double, 2>> profile_mark_;  // the chart's point, on the map
    std::optional<QPointF> pointer_canvas_;              // the pointer on the canvas
    std::unique_ptr<ProfileWindow> profile_window_;
    void _build_profile_section(QWidget* panel, QVBoxLayout* pl);
    QPointF _dem_to_canvas(const std::array<double, 2>& cell) const;
    void _profile_click(const QPointF& pos);
    void _on_profile_hover(std::optional<double> distance_m);
    void _mark_profile_from_map(const QPointF& pos);
    void _paint_profile_line(QPainter& p) const;

    // ---- Save Picture ------------------------------------------------------
    QPushButton* save_picture_button_ = nullptr;
    // The view as a picture of `size`, rendered from the hillshade.
    QImage _render_picture(const PictureSize& size) const;
    void _on_save_picture();
    void _place_window();

    // ---- comparison with another flight -----------------------------------
    ViewerComparison comparison_;
    DatasetListing comparison_choices_;  // the other collections over the square
    QLabel* compare_heading_ = nullptr;
    QPushButton* compare_button_ = nullptr;  // shown once there is a choice
    QLabel* change_legend_ = nullptr;        // the height change's scale in words
    // The half-width of the scale while the height change is shown.
    std::optional<double> change_range_;
    // The second flight's hillshade, drawn over the picture (not over the
    // height change) with the slider's opacity; none before a comparison.
    std::optional<GreyImage> overlay_image_;
    ViewTile shown_overlay_;
    std::optional<GreyImage> overlay_nodata_;  // its cells without data, side by side
    ViewTile shown_overlay_nodata_;
    double overlay_opacity_ = 0.0;
    QWidget* overlay_row_ = nullptr;  // the slider and its label, shown after a comparison
    QLabel* overlay_label_ = nullptr;
    QSlider* overlay_slider_ = nullptr;
    QCheckBox* side_by_side_check_ = nullptr;
    std::filesystem::path before_change_;  // the picture the height change replaced
    std::filesystem::path second_dem_;     // the second flight's DEM, on the run's grid
    std::string second_collection_;
    // The second flight's picture, on the run's picture's grid.
    bool _second_fits() const {
        return overlay_image_ && !change_range_ && grey_image && overlay_image_->width == grey_image->width &&
               overlay_image_->height == grey_image->height;
    }
    bool _overlay_shown() const { return _second_fits() && overlay_opacity_ > 0.0 && !_side_by_side(); }
    // The canvas split in two halves, the run on the left, the second flight
    // on the right, both through the one viewport.
    bool _side_by_side() const;
    void _on_side_by_side(bool on);
    // The split came or went: the view's centre stays where it was.
    void _split_changed();
    // The second flight's picture at `path`, read as the run's pictures are.
    void _show_second_flight(const std::filesystem::path& path);
    // The second flight in `request`'s style: shown again, or rendered on a
    // worker; nothing before a comparison.
    void _follow_with_second_flight(const StyleRequest& request);
    void _on_second_flight_rendered(const std::filesystem::path& path);
    void _on_second_flight_error(const std::string& error);
    // The canvas as the viewport sees it: its width, or one half's when side
    // by side; and a canvas point of either half as a point of the viewport.
    int _view_width() const;
    int _right_half_x() const;
    QPointF _view_point(const QPointF& canvas_pos) const;
    // Leaves the height change for the picture it replaced (the slider and
    // side by side show the flights, not the change).
    void _leave_height_change();
    void _build_compare_section(QWidget* panel, QVBoxLayout* pl);
    void _list_comparison_choices();
    void _on_compare_clicked();
    void _on_comparison_complete(const FlightComparison& comparison);
    void _on_comparison_error(const std::string& box_title, const std::string& box_text, MessageKind kind,
                              const std::string& details);

    QPointer<QWidget> window_;
    QVBoxLayout* style_controls_layout_ = nullptr;
};

}  // namespace ombrivo
