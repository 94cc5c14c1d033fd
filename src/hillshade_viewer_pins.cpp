// The viewer's marked spots: Shift+click on the picture (or a click while
// Mark is on) drops a numbered pin where the pointer is; the panel's list
// chooses, renames, annotates, copies and deletes them; they are kept beside
// the run's DEM after every change and come back when the viewer opens on
// the run again; Export GPX writes them for a GPS unit or phone, and the KMZ
// export carries them as placemarks.
#include <cmath>

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "hillshade_viewer.h"
#include "hillshade_viewer_panel.h"
#include "base/files.h"
#include "base/text_format.h"
#include "gui/map_marks.h"
#include "gui/widgets.h"

namespace ombrivo {

namespace fs = std::filesystem;
using namespace viewer_panel;

namespace {

// A pin numbered 3, named Wall, with a height of 412.5 reads "3. Wall  (412.5 m)"; without a
// height the text ends after the name.
QString list_text(const Pin& pin) {
    QString text = QString::number(pin.number) + ". " + qs(pin.name);
    if (pin.height_m) text += "  (" + qs(format_fixed(*pin.height_m, 1)) + " m)";
    return text;
}

}  // namespace

// Heading, Mark button and list go into `pl`, while the fields and buttons for the chosen pin go
// into `details`. The pins are loaded last, because the closing _fill_pin_list leads to
// _show_chosen_pin, which uses these widgets without null checks.
void HillshadeViewer::_build_pins_section(QWidget* panel, QVBoxLayout* pl, QVBoxLayout* details) {
    pl->addWidget(make_heading("Marked Spots", panel));
    mark_button_ = make_push_button("Mark", panel, 14);
    mark_button_->setObjectName("mark_button");
    mark_button_->setCheckable(true);
    mark_button_->setToolTip("While on, a click on the picture marks a spot (Shift+click marks one at any time).");
    pl->addWidget(mark_button_, 0, Qt::AlignLeft);
    pin_list_ = new QListWidget(panel);
    pin_list_->setObjectName("pin_list");
    pin_list_->setFont(helvetica(9));
    pin_list_->setMinimumHeight(60);
    pin_list_->setMaximumHeight(100);
    pl->addWidget(pin_list_);
    details->addWidget(make_label("Name:", helvetica(9), panel));
    pin_name_ = new QLineEdit(panel);
    pin_name_->setObjectName("pin_name");
    details->addWidget(pin_name_);
    details->addWidget(make_label("Note:", helvetica(9), panel));
    pin_note_ = new QLineEdit(panel);
    pin_note_->setObjectName("pin_note");
    details->addWidget(pin_note_);
    pin_place_ = make_label("", helvetica(8), panel);
    pin_place_->setObjectName("pin_place");
    pin_place_->setStyleSheet("QLabel { color: grey; }");
    pin_place_->setWordWrap(true);
    details->addWidget(pin_place_);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    copy_pin_button_ = new QPushButton("Copy", panel);
    copy_pin_button_->setObjectName("copy_pin_button");
    delete_pin_button_ = new QPushButton("Delete", panel);
    delete_pin_button_->setObjectName("delete_pin_button");
    row->addWidget(copy_pin_button_);
    row->addWidget(delete_pin_button_);
    row->addStretch(1);
    details->addLayout(row);
    export_gpx_button_ = make_push_button("Export GPX", panel, 14);
    export_gpx_button_->setObjectName("export_gpx_button");
    details->addWidget(export_gpx_button_, 0, Qt::AlignLeft);

    // Passing window_ as the context object ends the connection when the window is destroyed, so
    // the lambda's `this` is not used through it after that. The other connections here do the
    // same.
    QObject::connect(pin_list_, &QListWidget::currentRowChanged, window_, [this](int row) {
        // Rebuilding the list also emits this signal. Without the guard, the row of -1 sent by
        // clear() would drop the choice in pins_ halfway through a refill.
        if (filling_pin_list_) return;
        const auto& pins = pins_.pins();
        // Rows follow the order of pins_.pins(), but a choice is stored as a pin number: with pins
        // 2 and 5 in the list, row 1 chooses pin 5. A row of -1, meaning no current row, clears
        // the choice.
        pins_.choose(row >= 0 && row < static_cast<int>(pins.size()) ? std::optional<int>(pins[row].number)
                                                                     : std::nullopt);
        _show_chosen_pin();
        if (canvas) canvas->update();
    });
    // editingFinished comes on Return or when the field loses focus, so the pins file is not
    // rewritten at each keystroke. A setText from code does not emit it, which lets
    // _show_chosen_pin fill the field without causing a save.
    QObject::connect(pin_name_, &QLineEdit::editingFinished, window_, [this] {
        if (!pins_.chosen()) return;
        pins_.rename(*pins_.chosen(), pin_name_->text().toStdString());
        _pins_changed();
    });
    QObject::connect(pin_note_, &QLineEdit::editingFinished, window_, [this] {
        if (!pins_.chosen()) return;
        pins_.set_note(*pins_.chosen(), pin_note_->text().toStdString());
        _pins_changed();
    });
    QObject::connect(copy_pin_button_, &QPushButton::clicked, window_, [this] {
        if (const Pin* pin = pins_.chosen() ? pins_.find(*pins_.chosen()) : nullptr)
            QGuiApplication::clipboard()->setText(qs(pin_position_text(*pin)));
    });
    QObject::connect(delete_pin_button_, &QPushButton::clicked, window_, [this] {
        if (!pins_.chosen()) return;
        pins_.remove(*pins_.chosen());
        _pins_changed();
    });
    QObject::connect(export_gpx_button_, &QPushButton::clicked, window_, [this] { _on_export_gpx(); });

    std::string problem;
    // A problem while reading is logged and does not stop the viewer from opening; the section
    // goes on with whatever load_pins returned.
    pins_ = load_pins(pins_file(dem_path), &problem);
    if (!problem.empty()) log_line("Warning: the marked spots could not be read: " + problem);
    pins_.choose(std::nullopt);
    _fill_pin_list();
}

// Rebuilds the whole list from pins_, which holds the real state, and puts the current row back on
// the chosen pin. Until the section is built there is no list and the call does nothing.
void HillshadeViewer::_fill_pin_list() {
    if (!pin_list_) return;
    filling_pin_list_ = true;
    pin_list_->clear();
    int chosen_row = -1;
    for (const Pin& pin : pins_.pins()) {
        // The count before the item is added is the row this pin is about to get: for the third
        // pin it is 2. If no pin matches, chosen_row stays -1 and the list ends up with no current
        // row.
        if (pins_.chosen() == pin.number) chosen_row = pin_list_->count();
        pin_list_->addItem(list_text(pin));
    }
    pin_list_->setCurrentRow(chosen_row);
    filling_pin_list_ = false;
    // The row handler ignored its signals during the refill, so the fields have to be brought up
    // to date here.
    _show_chosen_pin();
}

// A null pin stands both for no choice and for a chosen number that find() does not know; either
// way the fields are emptied and disabled. Export GPX depends on there being any pins, not on the
// choice.
void HillshadeViewer::_show_chosen_pin() {
    const Pin* pin = pins_.chosen() ? pins_.find(*pins_.chosen()) : nullptr;
    for (QWidget* w : {static_cast<QWidget*>(pin_name_), static_cast<QWidget*>(pin_note_),
                       static_cast<QWidget*>(copy_pin_button_), static_cast<QWidget*>(delete_pin_button_)})
        w->setEnabled(pin != nullptr);
    export_gpx_button_->setEnabled(!pins_.empty());
    pin_name_->setText(pin ? qs(pin->name) : QString());
    pin_note_->setText(pin ? qs(pin->note) : QString());
    QString place;
    if (pin) {
        place = qs(format_position({pin->lat, pin->lon}, AngleForm::decimal));
        // Gives for example ", 412.5 m (interpolated)" for a pin on a filled cell, or ", no
        // height" for one marked where the DEM has no data.
        place += pin->height_m ? qs(", " + format_fixed(*pin->height_m, 1) + " m" + (pin->filled ? " (interpolated)" : ""))
                               : QString(", no height");
    }
    pin_place_->setText(place);
}

// Adding, renaming, annotating and deleting end here, after pins_ has been altered. Merely
// choosing another pin does not, so it writes no file.
void HillshadeViewer::_pins_changed() {
    try {
        save_pins(pins_, pins_file(dem_path));
    } catch (const std::exception& e) {
        // The pins stay in the window; the user can still export them.
        log_line(std::string("Warning: the marked spots could not be kept: ") + e.what());
    }
    // Reached after a failed save too, so the window keeps matching the pins in memory. _on_keep
    // hands the pins file to keep_run, so keeping_ has to hear of each change before _show_keeping
    // reads the button's text and state from it.
    keeping_.spots_changed();
    _show_keeping();
    _fill_pin_list();
    if (canvas) canvas->update();
}

// Goes from canvas to picture to DEM cell to latitude and longitude, and adds nothing if one of
// these steps has no answer. A click at cell position (10.8, 4.2) is placed at (10.5, 4.5), the
// centre of that cell.
void HillshadeViewer::_mark_at(const QPointF& pos) {
    if (!ground_ || !grey_image) return;
    const ViewPoint image = view_.canvas_to_image(pos.x(), pos.y());
    const auto cell = _dem_point(image.x, image.y);
    if (!cell) return;
    const GroundSample ground = ground_->nearest((*cell)[0], (*cell)[1]);
    // Only on the data's grid: a spot off the DEM has no ground to tell.
    if (ground.kind == GroundSample::Kind::outside) return;
    // The pin stands on the centre of the cell whose height it keeps, as the
    // readout shows it.
    const std::optional<LatLon> at = ground_->to_lat_lon(std::floor((*cell)[0]) + 0.5, std::floor((*cell)[1]) + 0.5);
    if (!at) return;
    // A cell on the grid but without data still gets a pin, only with no height.
    const std::optional<double> height =
        ground.kind == GroundSample::Kind::data ? std::optional<double>(ground.height_m) : std::nullopt;
    pins_.add(*at, height, ground.filled, utc_time_text(std::chrono::system_clock::now()));
    _pins_changed();
}

// The way back from _mark_at. The point may lie outside the visible canvas, since nothing is
// clipped here. _render_picture uses it too and multiplies the result by its own factor.
std::optional<QPointF> HillshadeViewer::_pin_on_canvas(const Pin& pin) const {
    if (!ground_ || !grey_image) return std::nullopt;
    const auto cell = ground_->from_lat_lon({pin.lat, pin.lon});
    if (!cell) return std::nullopt;
    // The picture and the DEM can differ in size, so cells are scaled to picture pixels: column 50
    // of a DEM 200 wide falls at 100 in a picture 400 wide.
    const double px = (*cell)[0] * grey_image->width / ground_->width();
    const double py = (*cell)[1] * grey_image->height / ground_->height();
    const ViewPoint at = view_.image_to_canvas(px, py);
    return QPointF(at.x, at.y);
}

// Positions are worked out afresh at each paint, so pins follow pan and zoom without stored canvas
// coordinates.
void HillshadeViewer::_paint_pins(QPainter& p) const {
    for (const Pin& pin : pins_.pins())
        if (const auto at = _pin_on_canvas(pin)) paint_pin(p, *at, pin.number, qs(pin.name), pins_.chosen() == pin.number);
}

void HillshadeViewer::_on_export_gpx() {
    if (pins_.empty()) return;
    // Becomes null if the window is destroyed while the save dialog waits. Being a local, it can
    // be tested before any member is touched.
    const QPointer<QWidget> viewer_window = window_;
    const SaveAsRequest request{window_,
                                "Save GPX File",
                                ".gpx",
                                {{"GPX files", "*.gpx"}, {"All files", "*.*"}},
                                qs(path_text(dem_path.stem()) + "_spots.gpx")};
    const std::optional<fs::path> target = ask_save_as(request);
    if (!target || !viewer_window) return;
    std::optional<std::string> failure;
    try {
        write_gpx(pins_.waypoints(), *target);
    } catch (const std::system_error& e) {
        // std::system_error derives from std::exception, so it has to be caught first; otherwise
        // the error code would not reach the sentence.
        failure = write_failure_sentence(*target, e.what(), e.code());
    } catch (const std::exception& e) {
        failure = write_failure_sentence(*target, e.what());
    }
    if (failure) {
        _message(MessageKind::error, "Export Failed", qs("Failed to export GPX:\n\n" + *failure));
    } else {
        _message(MessageKind::information, "Success",
                 qs(std::to_string(pins_.pins().size()) + " marked spot(s) saved to:\n" + path_text(*target)));
    }
}

}  // namespace ombrivo
