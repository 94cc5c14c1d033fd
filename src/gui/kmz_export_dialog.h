#pragma once
// Exporting rendered hillshades as one KMZ: the "Export to KMZ" selection
// dialog (check boxes, Select All / Deselect All, an optional description),
// and the "Exporting KMZ" progress dialog in front of the worker thread that
// writes the file. The worker never touches a widget: it posts every change
// of the progress dialog to the GUI thread.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>

#include "base/json_text.h"
#include "lidar_core/gpx_export.h"
#include "models/export_choice.h"

class QWidget;

namespace ombrivo {

// Shows the selection dialog modal over `owner` and waits for it with the
// event loop running; `current_file` (the hillshade shown now) starts ticked,
// `shown` holds the dialog while it is open. Absent when the user cancels,
// and, after a "No Files" warning, when there is nothing to export.
std::optional<KmzSelection> run_kmz_selection_dialog(QWidget* owner, const std::filesystem::path& current_file,
                                                     QPointer<QWidget>& shown);

// Shows the progress dialog over `owner` (`shown` holds it), writes the KMZ
// on a detached worker thread, and waits with the event loop running until
// the worker's last post has closed the dialog (or `owner` has gone). The
// failure text of the export, or nothing. std::system_error when no worker
// thread can be started. `placemarks` go into the KMZ as its marked spots.
std::optional<std::string> export_kmz_with_progress(QWidget* owner, const KmzSelection& selection,
                                                    const std::filesystem::path& target,
                                                    const std::string& document_name, QPointer<QWidget>& shown,
                                                    const std::vector<Waypoint>& placemarks = {});

// The metadata of the processing result record as the KMZ export names
// things: "{lat:.4f}_{lon:.4f}_{sqmi}sqmi.kmz" for the file offered, and
// "{lat:.4f}, {lon:.4f} {sqmi}sqmi" for the KML document.
std::string default_kmz_name(const ordered_json& record);
std::string kmz_document_name(const ordered_json& record);

}  // namespace ombrivo
