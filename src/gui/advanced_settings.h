#pragma once
// The "Advanced Settings" dialog: tool overrides, the log window switch and
// the DEM fill tuning, built from the settings record and written back to it.
#include <string>
#include <vector>

#include <QPointer>

#include "base/json_text.h"

class QCheckBox;
class QDialog;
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
};

// The widgets of the advanced settings dialog while it is open.
struct AdvancedSettingsForm {
    QPointer<QDialog> dialog;
    std::vector<ToolOverrideRow> tools;
    QPointer<QCheckBox> show_log;
    QPointer<QLineEdit> idw_window_size;
    QPointer<QLineEdit> fill_max_search;
    QPointer<QLineEdit> fill_smoothing;
    QPointer<QCheckBox> deterministic;
    QPointer<QPushButton> reset_btn;
    QPointer<QPushButton> save_btn;
    QPointer<QPushButton> close_btn;
    QPointer<QPushButton> cancel_btn;
};

// Builds the dialog over `owner` (modal for it, 650 x 760) from the
// settings record and the state of the log window switch. It is neither
// shown nor are its buttons connected: that is the owner's part.
AdvancedSettingsForm build_advanced_settings(QWidget* owner, const ordered_json& config, bool show_log);

// Puts the built-in DEM fill values into the form's entries and check box.
void reset_dem_fill_entries(const AdvancedSettingsForm& form);

// Writes the form's tool overrides and DEM fill values into `config`
// (`binary_overrides`, `dem_fill`); an entry that is not a whole number
// takes its default.
void store_advanced_settings(const AdvancedSettingsForm& form, ordered_json& config);

}  // namespace ombrivo
