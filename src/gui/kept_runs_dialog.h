#pragma once
// The "Open a Kept Run" dialog: the runs of the run library with their
// thumbnails, to open one in the viewer without the network or remove one.
#include <filesystem>
#include <optional>

#include <QPointer>

#include "run_library.h"

class QDialog;
class QWidget;

namespace ombrivo {

// The run library's folder: the setting run_library_dir, else the user's
// documents folder (as the system names it) with Ombrivo/Runs.
std::filesystem::path run_library_folder();

// Lists the kept runs of `library` in a dialog over `owner` that holds the
// input grab (the owner's close request still reaches it), and waits for it. The run to open (never a damaged one), or nothing when the dialog
// is closed. Removing a run asks first. `shown` holds the dialog while open.
std::optional<KeptRun> choose_kept_run(QWidget* owner, const std::filesystem::path& library,
                                       QPointer<QDialog>& shown);

}  // namespace ombrivo
