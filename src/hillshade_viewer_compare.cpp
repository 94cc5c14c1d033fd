// The viewer's "Compare with..." panel: the other collections that cover the
// run's square, the second flight run on a worker thread on the first run's
// grid, and the height change it measured shown in its colour scale.
#include "hillshade_viewer.h"
#include "hillshade_viewer_panel.h"

#include <algorithm>
#include <exception>
#include <string>
#include <thread>

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "gui/dataset_choice.h"
#include "gui/posting.h"
#include "gui/widgets.h"
#include "lidar_core/run_record.h"
#include "lidar_core/terrain_render.h"
#include "main_gui.h"
#include "processing.h"
#include "raster/grey_raster.h"
#include "raster/height_change.h"
#include "utils/config.h"

namespace ombrivo {

using namespace viewer_panel;
namespace fs = std::filesystem;

namespace {

const char* const COMPARE_TEXT = "Compare with...";
const char* const COMPARING_TEXT = "Comparing...";
const char* const SIDE_BY_SIDE_STATUS =
    "The first flight on the left, the second on the right: drag to pan, wheel to zoom.";
// Canvas pixels between the two halves, so that one can see where they meet.
constexpr int SIDE_BY_SIDE_GAP = 3;

std::string first_collection_of(const ordered_json& record) {
    if (!record.is_object() || !record.contains("metadata") || !record["metadata"].is_object()) return {};
    const ordered_json& m = record["metadata"];
    for (const char* key : {"collection", "dataset_id"}) {
        if (m.contains(key) && m[key].is_string()) return m[key].get<std::string>();
    }
    return {};
}

}  // namespace

ViewerComparison real_viewer_comparison() {
    ViewerComparison c;
    c.list = [](const ordered_json& record) {
        return ProcessingOrchestrator().get_available_datasets(run_metadata_real(record, "center_lat"),
                                                               run_metadata_real(record, "center_lon"),
                                                               run_metadata_real(record, "size_sqmi"));
    };
    c.compare = [](const ordered_json& record, const std::string& collection, const LogFunc& log,
                   const CancelCheck& cancel) { return compare_flights(record, collection, log, cancel); };
    return c;
}

void HillshadeViewer::_build_compare_section(QWidget* panel, QVBoxLayout* pl) {
    // Hidden until the listing finds another collection over the square.
    compare_heading_ = make_heading("Compare", panel);
    compare_heading_->setVisible(false);
    pl->addWidget(compare_heading_);
    compare_button_ = make_push_button(COMPARE_TEXT, panel, 14);
    compare_button_->setObjectName("compare_button");
    compare_button_->setVisible(false);
    pl->addWidget(compare_button_, 0, Qt::AlignLeft);
    QObject::connect(compare_button_, &QPushButton::clicked, window_, [this] { _on_compare_clicked(); });

    change_legend_ = make_label({}, helvetica(9), panel);
    change_legend_->setObjectName("change_legend");
    change_legend_->setWordWrap(true);
    change_legend_->setVisible(false);
    pl->addWidget(change_legend_);

    // The second flight over the first: 0 % shows the first alone.
    overlay_row_ = new QWidget(panel);
    auto* col = new QVBoxLayout(overlay_row_);
    col->setContentsMargins(0, 0, 0, 0);
    overlay_label_ = make_label({}, helvetica(9), overlay_row_);
    overlay_label_->setObjectName("overlay_label");
    overlay_label_->setWordWrap(true);
    col->addWidget(overlay_label_);
    auto* slider = new QSlider(Qt::Horizontal, overlay_row_);
    overlay_slider_ = slider;
    slider->setObjectName("overlay_slider");
    slider->setRange(0, 100);
    slider->setValue(0);
    col->addWidget(slider);
    // Or the two next to each other, one pan and zoom for both.
    side_by_side_check_ = new QCheckBox("Side by side", overlay_row_);
    side_by_side_check_->setObjectName("side_by_side_check");
    col->addWidget(side_by_side_check_);
    overlay_row_->setVisible(false);
    pl->addWidget(overlay_row_);
    QObject::connect(slider, &QSlider::valueChanged, window_, [this](int value) {
        overlay_opacity_ = value / 100.0;
        shown_overlay_.clear();
        // Over the height change nothing would show: the picture it replaced comes back.
        if (value > 0 && change_range_) {
            _leave_height_change();
            _set_status("Second flight over the first: drag to pan, wheel to zoom.");
            return;
        }
        redraw();
    });
    QObject::connect(side_by_side_check_, &QCheckBox::toggled, window_, [this](bool on) { _on_side_by_side(on); });
}

void HillshadeViewer::_leave_height_change() {
    if (!change_range_ || before_change_.empty() || is_processing_) return;
    current_hillshade_ = before_change_;
    _load_and_display_hillshade(before_change_);
}

bool HillshadeViewer::_side_by_side() const {
    return side_by_side_check_ && side_by_side_check_->isChecked() && _second_fits();
}

void HillshadeViewer::_on_side_by_side(bool on) {
    if (on) _set_status(SIDE_BY_SIDE_STATUS);
    // The flights, not their change: the picture the change replaced comes
    // back, fitted to the half.
    if (on && change_range_) return _leave_height_change();
    _split_changed();
}

void HillshadeViewer::_split_changed() {
    if (!canvas) return;
    shown_overlay_.clear();
    shown_overlay_nodata_.clear();
    // The ground at the centre of the view stays at the centre of the
    // (half or whole) canvas, at the same scale.
    const int width = _view_width();
    if (view_.has_picture() && view_.canvas_width() > 1 && view_.canvas_width() != width) {
        const double shift = (width - view_.canvas_width()) / 2.0;
        view_.set_canvas_size(width, canvas->height());
        view_.pan_by(shift, 0.0);
    }
    redraw();
}

int HillshadeViewer::_view_width() const {
    if (!canvas) return 0;
    // A few pixels between the halves mark where they meet.
    return _side_by_side() ? std::max(1, (canvas->width() - SIDE_BY_SIDE_GAP) / 2) : canvas->width();
}

int HillshadeViewer::_right_half_x() const { return canvas ? canvas->width() - _view_width() : 0; }

QPointF HillshadeViewer::_view_point(const QPointF& canvas_pos) const {
    // The right half shows the same ground as the left: its points are the
    // left's, moved by the half's place.
    if (_side_by_side() && canvas_pos.x() >= _right_half_x()) return canvas_pos - QPointF(_right_half_x(), 0);
    return canvas_pos;
}

void HillshadeViewer::_show_second_flight(const fs::path& path) {
    overlay_image_.reset();
    overlay_nodata_.reset();
    shown_overlay_.clear();
    try {
        overlay_image_ = read_display_picture(path, &overlay_nodata_);
    } catch (const std::exception& e) {
        log_line(std::string("The second flight's picture cannot be shown: ") + e.what());
    }
    if (overlay_row_) overlay_row_->setVisible(overlay_image_.has_value());
    _split_changed();  // side by side comes (or goes) with the second picture
}

void HillshadeViewer::_follow_with_second_flight(const StyleRequest& request) {
    if (second_dem_.empty()) return;
    try {
        const fs::path path = StyleChoice::output_file(request, second_dem_, get_hillshades_dir());
        if (StyleChoice::can_show_again(request, path)) {
            _show_second_flight(path);
            return;
        }
        // Until it is rendered the old style would mislead: neither the
        // slider nor the right half shows it.
        overlay_image_.reset();
        _split_changed();
        _regenerate_hillshade_async(_style_generator(request, second_dem_), true);
    } catch (const std::exception& e) {
        _on_second_flight_error(e.what());
    }
}

void HillshadeViewer::_on_second_flight_rendered(const fs::path& path) {
    is_processing_ = false;
    apply_button->setEnabled(true);
    apply_button->setText("Apply Style");
    compare_button_->setEnabled(true);
    _show_second_flight(path);
    // Over the height change its own line stays.
    if (!change_range_)
        _set_status(_side_by_side() ? SIDE_BY_SIDE_STATUS : "Hillshade updated for both flights! Drag to pan. Wheel to zoom.");
}

void HillshadeViewer::_on_second_flight_error(const std::string& error) {
    is_processing_ = false;
    apply_button->setEnabled(true);
    apply_button->setText("Apply Style");
    compare_button_->setEnabled(true);
    overlay_image_.reset();
    if (overlay_row_) overlay_row_->setVisible(false);
    _split_changed();
    _set_status("The second flight could not be shown in this style; the first stays shown.");
    _message(MessageKind::error, "Error",
             qs("Failed to generate the second flight's hillshade:\n\n" + error));
}

void HillshadeViewer::_list_comparison_choices() {
    if (!comparison_.list || !comparison_.compare) return;
    const std::string first = first_collection_of(metadata);
    if (first.empty()) return;
    // The listing may read the coverage index from the network: never on
    // the GUI thread once the window is open. A failed listing offers nothing.
    const WindowPoster post(window_.data());
    try {
        std::thread([this, post, list = comparison_.list, record = metadata, first] {
            try {
                DatasetListing others = comparison_choices(list(record), first);
                post([this, others = std::move(others)] {
                    comparison_choices_ = others;
                    if (compare_button_) compare_button_->setVisible(!comparison_choices_.empty());
                    if (compare_heading_) compare_heading_->setVisible(!comparison_choices_.empty());
                });
            } catch (const std::exception& e) {
                log_line(std::string("No other collection to compare with: ") + e.what());
            }
        }).detach();
    } catch (const std::exception& e) {
        log_line(std::string("No other collection to compare with: ") + e.what());
    }
}

void HillshadeViewer::_on_compare_clicked() {
    if (is_processing_ || comparison_choices_.empty()) return;
    const QPointer<QWidget> viewer_window = window_;
    QPointer<QDialog> shown;
    const DatasetChoiceTexts texts{"Compare with Another Flight", "Compare this run with the flight of:"};
    const std::optional<int> chosen = choose_dataset(window_, comparison_choices_, shown, texts);
    if (!chosen || !viewer_window || is_processing_) return;
    const std::string collection = comparison_choices_[static_cast<size_t>(*chosen)].id;

    is_processing_ = true;
    apply_button->setEnabled(false);
    compare_button_->setEnabled(false);
    compare_button_->setText(COMPARING_TEXT);
    _set_status("Comparing with " + collection + "...");

    const WindowPoster post(window_.data());
    const RunRequest request{run_metadata_real(metadata, "center_lat"), run_metadata_real(metadata, "center_lon"),
                             run_metadata_real(metadata, "size_sqmi")};
    auto work = [this, post, compare = comparison_.compare, record = metadata, collection, request,
                 closed = closed_] {
        // `this` is only used inside posted tasks, which run only while the
        // window (and so this viewer) exists.
        // Each line of the second flight goes to the log and the status line.
        const LogFunc progress = [this, post](const std::string& line) {
            log_line(line);
            post([this, line] { _set_status(line); });
        };
        try {
            FlightComparison c = compare(record, collection, progress, [closed] { return closed->load(); });
            post([this, c = std::move(c)] { _on_comparison_complete(c); });
        } catch (const std::exception& e) {
            // The box is chosen by the failure's kind, as the run's is.
            const RunFailureBox box = run_failure_box(e, {}, request);
            post([this, box] { _on_comparison_error(box.box.title, box.box.text, box.box.kind, box.details); });
        } catch (...) {
            post([this] { _on_comparison_error("Error", "The comparison failed.", MessageKind::error, {}); });
        }
    };
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::exception& e) {
        _on_comparison_error("Error", "The comparison could not be started.", MessageKind::error, e.what());
    }
}

void HillshadeViewer::_on_comparison_complete(const FlightComparison& comparison) {
    is_processing_ = false;
    apply_button->setEnabled(true);
    compare_button_->setEnabled(true);
    compare_button_->setText(COMPARE_TEXT);
    second_dem_ = comparison.dem;
    second_collection_ = comparison.second_collection;
    if (overlay_row_)
        overlay_label_->setText(qs("Second flight (" + comparison.second_collection +
                                   ") over the first, with any style but the height change:"));
    // The height change first, so that the second flight's picture is
    // placed on the view it shows.
    if (!change_range_) before_change_ = current_hillshade_;
    current_hillshade_ = comparison.height_change;
    _load_and_display_hillshade(comparison.height_change);
    // A box about the picture may have been open while the viewer was closed.
    if (!window_) return;
    // The second flight's picture for the slider and the right half: the
    // classic hillshade the comparison made, or the style on display
    // rendered from its DEM.
    if (shown_request_.style == HillshadeStyle::classic || second_dem_.empty()) {
        if (!comparison.hillshade.empty()) {
            _show_second_flight(comparison.hillshade);
        } else {
            overlay_image_.reset();
            if (overlay_row_) overlay_row_->setVisible(false);
        }
    } else {
        _follow_with_second_flight(shown_request_);
    }
    _set_status("Height change: " + comparison.second_collection + " minus " + comparison.first_collection +
                ". Apply a style to see the hillshade again.");
}

void HillshadeViewer::_on_comparison_error(const std::string& box_title, const std::string& box_text,
                                           MessageKind kind, const std::string& details) {
    is_processing_ = false;
    apply_button->setEnabled(true);
    compare_button_->setEnabled(true);
    compare_button_->setText(COMPARE_TEXT);
    _set_status("The comparison failed; the first flight stays shown.");
    show_message(kind, window_.data(), box_title, box_text, details);
}

}  // namespace ombrivo
