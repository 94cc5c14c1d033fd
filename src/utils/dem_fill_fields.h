#pragma once
// The `dem_fill` settings: the table that the settings defaults, the DEM
// stage's reading of the settings and the advanced settings dialog share.
// Here, below both the settings module and the DEM stage, so that neither
// includes the other for it.

namespace ombrivo {

// The `dem_fill` settings after conversion to integers and clamping
// (read_dem_fill_settings gives them their defaults).
struct DemFillSettings {
    int idw_window_size = 0;  // "window_size" of writers.gdal
    int fill_max_search = 0;  // fill search distance in cells
    int fill_smoothing = 0;   // fill smoothing iterations
    bool deterministic = false;  // child gets GDAL_NUM_THREADS=1
};

// One numeric `dem_fill` setting: its member, default and accepted range,
// the label and hint the advanced settings dialog shows for it, and where
// it lands in DemFillSettings. The settings defaults, the reading of the
// settings and the dialog all take them from here.
struct DemFillField {
    const char* member;
    int default_value;
    int min_value;
    int max_value;
    const char* label;
    const char* hint;
    int DemFillSettings::*setting;
};
inline constexpr DemFillField DEM_FILL_FIELDS[] = {
    {"idw_window_size", 12, 3, 32, "IDW Window:", "3\u201332 (higher = fewer voids, more smoothing)",
     &DemFillSettings::idw_window_size},
    {"fill_max_search", 16, 3, 64, "Fill Max Dist:", "3\u201364 (pixels)", &DemFillSettings::fill_max_search},
    {"fill_smoothing", 4, 0, 10, "Fill Smoothing:", "0\u201310 (iterations)", &DemFillSettings::fill_smoothing},
};
}  // namespace ombrivo
