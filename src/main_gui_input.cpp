// OmbrivoApp: the location (restore and store), paste, Generate and the
// choice of a collection.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/console.h"
#include "gui/dataset_choice.h"
#include "gui/prompts.h"
#include "gui/placement.h"
#include "gui/widgets.h"
#include "main_gui.h"
#include "utils/config.h"
#include "base/failures.h"
#include "base/text.h"
#include "base/text_format.h"

namespace ombrivo {

namespace {

// A message of the input model in a box owned by the main window.
void show_input_message(QWidget* root, const InputMessage& m) {
    // A kind that is neither information nor warning falls through to the error box, so a kind
    // added to the input model shows as an error until it gets its own case here.
    const MessageKind kind = m.kind == InputMessage::Kind::information ? MessageKind::information
                             : m.kind == InputMessage::Kind::warning   ? MessageKind::warning
                                                                       : MessageKind::error;
    show_message(kind, root, qs(m.title), qs(m.text));
}

}  // namespace

// Only the area size comes back from the settings. The coordinate fields stay untouched, although
// _save_current_location hands their text to store_location as well.
void OmbrivoApp::_load_last_location() {
    _set_size_var(qs(restored_size_text(config)));
    // Smart selection starts on at every start, whatever the settings say.
    if (smart_select_check) smart_select_check->setChecked(true);
}

void OmbrivoApp::_save_current_location() {
    try {
        store_location(config, lat_var().toStdString(), lon_var().toStdString(), size_var.toStdString(),
                       smart_select_var());
        // A failed save costs no more than the console warning below: the exception ends here, so
        // Generate goes on with the values already checked.
        save_config(config);
    } catch (const std::exception& e) {
        console_line(std::string("Warning: Could not save location (") + e.what() + ")");
    }
}

void OmbrivoApp::_paste_coordinates() {
    try {
        const QMimeData* data = QApplication::clipboard() ? QApplication::clipboard()->mimeData() : nullptr;
        // A clipboard that holds something other than text, such as an image, ends in the same box
        // as no clipboard at all.
        if (!data || !data->hasText()) {
            show_message(MessageKind::error, root, QStringLiteral("Clipboard error"),
                         QStringLiteral("Could not access clipboard."));
            return;
        }
        const auto pasted = read_pasted_coordinates(data->text().toStdString());
        // The reader gives either a message or both coordinates. Returning before the fields are
        // set means a refused paste leaves the earlier latitude and longitude in place.
        if (const auto* message = std::get_if<InputMessage>(&pasted)) {
            show_input_message(root, *message);
            return;
        }
        const auto& fields = std::get<PastedCoordinates>(pasted);
        lat_entry->setText(qs(fields.lat));
        lon_entry->setText(qs(fields.lon));
    } catch (const std::exception& e) {
        show_message(MessageKind::error, root, QStringLiteral("Error"),
                     QStringLiteral("Could not paste coordinates: ") + QString::fromUtf8(e.what()));
    }
}

bool OmbrivoApp::_paste_into_field(const QString& text) {
    const auto pasted = read_field_paste(text.toStdString());
    // No value means the text is not taken up here, and the field does its ordinary paste.
    if (!pasted) return false;
    if (const auto* message = std::get_if<InputMessage>(&*pasted)) {
        show_input_message(root, *message);
        // Still true although neither field changed: the paste has been answered by the box, and
        // false would let the field insert the refused text as well.
        return true;
    }
    const auto& fields = std::get<PastedCoordinates>(*pasted);
    lat_entry->setText(qs(fields.lat));
    lon_entry->setText(qs(fields.lon));
    return true;
}

std::optional<int> OmbrivoApp::_show_dataset_selection_dialog(const DatasetListing& datasets) {
    const std::optional<int> chosen = choose_dataset(root, datasets, selection_dialog);
    // Quitting can begin while the dialog is open. A choice made by then is dropped and looks to
    // the caller like a declined one.
    if (_closing) return std::nullopt;
    return chosen;
}

void OmbrivoApp::_on_generate_clicked() {
    // The flag is set while collections are being listed too, not only during a run, so neither
    // can be started on top of the other.
    if (is_processing) {
        show_message(MessageKind::warning, root, QStringLiteral("Processing"),
                     QStringLiteral("Processing is already in progress. Please wait."));
        return;
    }
    const auto checked = check_run_input(lat_var().toStdString(), lon_var().toStdString(), size_var.toStdString());
    if (const auto* message = std::get_if<InputMessage>(&checked)) {
        show_input_message(root, *message);
        return;
    }
    const auto [lat, lon, size] = std::get<RunValues>(checked);

    // Stored before any listing: it holds even when the listing fails or the
    // user declines the choice.
    _save_current_location();

    if (!smart_select_var()) {
        // Returns while the listing is still under way; _on_collections_listed carries on from
        // there with these same three values.
        _list_collections(lat, lon, size);
        return;
    }
    if (_closing) return;
    hooks.launch(lat, lon, size, true, 0);
}

void OmbrivoApp::_on_collections_listed(double lat, double lon, double size, const DatasetListing* listing,
                                        const std::string& failure) {
    // The listing belongs to the caller and is gone once this call returns, so the held end keeps
    // its own copy. An empty optional stands for the null pointer of a failure, which keeps a
    // failed listing distinct from one that found nothing.
    if (_hold_end_while_quit_is_asked([this, lat, lon, size, kept = listing ? std::optional<DatasetListing>(*listing) : std::nullopt,
                                       failure] {
            _on_collections_listed(lat, lon, size, kept ? &*kept : nullptr, failure);
        }))
        return;
    // Must come before the launch at the end: _launch_run sets is_processing and a progress dialog
    // of its own, which a later _end_run would clear and close.
    _end_run();
    if (_closing) return;
    if (!listing) {
        show_message(MessageKind::error, root, QStringLiteral("Error"),
                     QStringLiteral("Failed to find datasets:\n\n") + QString::fromUtf8(failure.c_str()));
        return;
    }
    if (listing->empty()) {
        // No error: the place has no coverage. The details give the square searched.
        show_message(MessageKind::information, root, QStringLiteral("No Data Available"),
                     QStringLiteral("No LiDAR data available for this location.\n\n"
                                    "Try a different area or check that you're within the United States."),
                     QString::fromStdString("The coverage index lists no collection whose extent meets the "
                                            "square of " + format_number(size) + " sq mi around " +
                                            format_number(lat) + ", " + format_number(lon) + "."));
        return;
    }
    int rank = 0;
    // A single collection leaves nothing to choose and goes ahead with rank 0; with two or more,
    // the rank is the one the dialog returns.
    if (listing->size() > 1) {
        const std::optional<int> chosen = _show_dataset_selection_dialog(*listing);
        // Declining needs no tidying up, since the form was made ready again by _end_run above.
        if (!chosen) return;
        rank = *chosen;
    }
    if (_closing) return;
    hooks.launch(lat, lon, size, false, rank);
}

}  // namespace ombrivo
