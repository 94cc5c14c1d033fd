// The Export section of the viewer window: the two Export buttons and Keep
// this run. The export dialogs themselves live in gui/geotiff_export and
// gui/kmz_export_dialog; here the viewer hands them its window, its current
// hillshade and its record, and reports the outcome.
#include "hillshade_viewer.h"
#include "hillshade_viewer_panel.h"

#include <exception>
#include <string>
#include <system_error>

#include <QApplication>
#include <QPushButton>

#include "gui/geotiff_export.h"
#include "gui/kept_runs_dialog.h"
#include "gui/kmz_export_dialog.h"
#include "gui/widgets.h"
#include "run_library.h"

namespace ombrivo {

namespace fs = std::filesystem;

// ---- GeoTIFF export -------------------------------------------------------------------

void HillshadeViewer::_on_export_tif() {
    try {
        _show_tif_export_dialog();
    } catch (const std::exception& e) {
        // Only the output folder itself can fail here (it cannot be made).
        if (window_) _message(MessageKind::error, "Export Failed", qs(std::string("Failed to export TIF:\n\n") + e.what()));
    }
}

std::optional<fs::path> HillshadeViewer::_show_tif_export_dialog() {
    return run_geotiff_export_dialog(window_, current_hillshade_, export_dialog_);
}

// ---- KMZ export -----------------------------------------------------------------------

std::optional<KmzSelection> HillshadeViewer::_show_kmz_export_dialog() {
    return run_kmz_selection_dialog(window_, current_hillshade_, export_dialog_);
}

void HillshadeViewer::_on_export_kmz() {
    // This viewer may be destroyed with its window while a dialog waits; the
    // guard is a local so it can be asked without touching the viewer.
    const QPointer<QWidget> viewer_window = window_;
    std::optional<KmzSelection> selection;
    try {
        selection = _show_kmz_export_dialog();
    } catch (const std::exception& e) {
        // Only the output folder itself can fail here (it cannot be made).
        if (viewer_window) {
            _message(MessageKind::error, "Export Failed", qs(std::string("Failed to export KMZ:\n\n") + e.what()));
        }
        return;
    }
    if (!selection || !viewer_window) return;

    const SaveAsRequest request{window_,
                                "Save KMZ File",
                                ".kmz",
                                {{"KMZ files", "*.kmz"}, {"All files", "*.*"}},
                                qs(default_kmz_name(metadata))};
    const std::optional<fs::path> target = ask_save_as(request);
    if (!target || !viewer_window) return;

    std::optional<std::string> error;
    try {
        error = export_kmz_with_progress(window_, *selection, *target, kmz_document_name(metadata), export_dialog_,
                                         pins_.waypoints());
    } catch (const std::system_error& e) {
        _message(MessageKind::error, "Export Failed", qs(std::string("Failed to export KMZ:\n\n") + e.what()));
        return;
    }
    if (!viewer_window) return;

    if (error) {
        _message(MessageKind::error, "Export Failed", qs("Failed to export KMZ:\n\n" + *error));
    } else {
        _message(MessageKind::information, "Success",
                 qs("KMZ file with " + std::to_string(selection->files.size()) + " layer(s) saved to:\n") +
                     path_qstring(*target));
    }
}

// ---- Keep this run ---------------------------------------------------------------------

// The keep copies the run's files (a few megabytes: ground points, DEM,
// mask, hillshade, pins) and makes a thumbnail, well under a second on a
// local disk, so it runs here on the GUI thread, under a wait cursor. A
// worker would have to race the clean-up of the working folder when the
// viewer closes during the copy.
void HillshadeViewer::_on_keep() {
    if (!window_) return;
    const fs::path library = run_library_folder();
    const std::string status_before = status_var;
    _set_status("Keeping the run...");
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::optional<KeptRun> kept;
    std::string failure;
    try {
        kept = keep_run(metadata, library, {pins_file(dem_path)}, viewer_panel::log_line);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    QApplication::restoreOverrideCursor();
    if (!kept) {
        _set_status(status_before);
        _message(MessageKind::error, "Keep Failed", qs("Failed to keep the run:\n\n" + failure));
        return;
    }
    keeping_.kept_in(kept->folder);
    _show_keeping();
    _set_status("Run kept. Drag to pan. Wheel to zoom.");
    _message(MessageKind::information, "Success",
             qs("Run kept in the run library:\n") + path_qstring(kept->folder));
}

void HillshadeViewer::_show_keeping() {
    if (!keep_button_) return;
    keep_button_->setText(qs(keeping_.button_text()));
    keep_button_->setEnabled(keeping_.button_enabled());
}

}  // namespace ombrivo
