#pragma once
// GDAL's and PROJ's data folders as the libraries inside this process take
// them, and the check that they serve: `ombrivo --check` reports it.
//
// The start-up puts the folders into the environment (GDAL_DATA, PROJ_LIB and
// PROJ_DATA), which the tools inherit. The libraries inside this process read
// the environment through the C runtime's narrow copy, which on Windows is in
// the ANSI code page: a folder with a letter outside it (an "Ö" under code
// page 932, a "ł" under 1252) reaches them garbled. So the same folders are
// also handed to them through their own calls, in UTF-8, which they take on
// every system.
#include <optional>
#include <string>

namespace ombrivo {

// GDAL_DATA and the PROJ pair of this process's environment, handed to GDAL
// (its configuration option GDAL_DATA, and the search folders of every PROJ
// context GDAL makes) and to PROJ's default context; an unset variable gives
// the library back its own default. Called at start, after the environment
// is set up, before any other thread runs.
void hand_data_folders_to_libraries();

// The PROJ data folder in force for this process (PROJ_LIB, as the start-up
// set it), for a PROJ context of our own; absent: PROJ's own default.
std::optional<std::string> proj_data_folder();

struct LibraryDataCheck {
    std::string report;  // one line for PROJ and one for GDAL, each ending in "\n"
    bool ok = false;     // both serve
};

// Opens the PROJ database and makes the EPSG:4326 to EPSG:3857
// transformation with a context of its own, and finds GDAL's data; each
// line names the folder it used or, on failure, the folder that failed.
LibraryDataCheck check_library_data();

}  // namespace ombrivo
