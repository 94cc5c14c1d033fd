#pragma once
// The "Export to TIF" dialog: one radio button per rendered hillshade (the one
// shown now is chosen), Download to save a copy of the chosen file where the
// user says (content, times and permission bits), Close to end.
#include <filesystem>
#include <optional>

#include <QPointer>

class QWidget;

namespace ombrivo {

// Shows the dialog modal over `owner` and waits for it with the event loop
// running; `current` is the hillshade shown now, `shown` holds the dialog
// while it is open. The file selected at the last press of Download, if any.
// With no hillshade to export, a "No Files" warning instead.
std::optional<std::filesystem::path> run_geotiff_export_dialog(QWidget* owner, const std::filesystem::path& current,
                                                               QPointer<QWidget>& shown);

}  // namespace ombrivo
