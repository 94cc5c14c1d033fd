#pragma once
// The "Advanced Settings" dialog: tool overrides, the log window switch and
// the DEM fill tuning, built from the settings record and written back to it.
#include <string>
#include <vector>

#include <QPointer>

#include "base/json_text.h"

class QCheckBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace ombrivo {

// The widgets of one tool row of the advanced settings dialog.
struct ToolOverrideRow {
    std::string member;  // settings member ("gdaldem", "pdal")
    std::string label;   // "GDAL DEM", "PDAL"
    QPointer<QCheckBox> enabled;
    QPointer<QLineEdit> path;
    QPointer<QPushButton> browse;
    QPointer<QLabel> warning;  // below the row: an override that names no file
};

// The widgets of the advanced settings dialog while it is open.
struct AdvancedSettingsForm {
    QPointer<QDialog> dialog;
    std::vector<ToolOverrideRow> tools;
    QPointer<QCheckBox> show_log;
    QPointer<QLineEdit> idw_window_size;
    QPointer<QLineEdit> fill_max_search;
    QPointer<QLineEdit> fill_smoothing;
    // Beside each DEM fill entry, in place of its hint while the entry does
    // not hold a whole number in its range.
    QPointer<QLabel> idw_window_size_message;
    QPointer<QLabel> fill_max_search_message;
    QPointer<QLabel> fill_smoothing_message;
    QPointer<QCheckBox> deterministic;
    QPointer<QPushButton> reset_btn;
    QPointer<QPushButton> save_btn;    // "Save and close"
    QPointer<QPushButton> cancel_btn;  // "Close without saving"
};

// Builds the dialog over `owner` (modal for it, 650 wide and as tall as its
// content, at most 760, within the screen's available area) from the
// settings record and the state of the log window switch. Each DEM fill
// entry says at once when it holds no whole number in its range, and each
// tool row warns while its override is ticked but names no file. The dialog
// is neither shown nor are its buttons connected: that is the owner's part.
AdvancedSettingsForm build_advanced_settings(QWidget* owner, const ordered_json& config, bool show_log);

// Puts the built-in DEM fill values into the form's entries and check box.
void reset_dem_fill_entries(const AdvancedSettingsForm& form);

// Whether every DEM fill entry holds a whole number in its range. When one
// does not, its message is shown, the first such entry takes the focus and
// the answer is false: the dialog stays open and nothing is stored.
bool accept_advanced_settings(const AdvancedSettingsForm& form);

// Writes the form's tool overrides and DEM fill values into `config`
// (`binary_overrides`, `dem_fill`). An entry that is not a whole number in
// its range (left so when the application quits with the dialog open)
// keeps the value `config` holds, or takes its default.
void store_advanced_settings(const AdvancedSettingsForm& form, ordered_json& config);

}  // namespace ombrivo
