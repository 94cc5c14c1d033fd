#pragma once
// Hillshade styles, file names and gdaldem runs; finding gdaldem.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/callbacks.h"
#include "base/json_text.h"

namespace ombrivo {

// How a hillshade is lit: the options of `gdaldem hillshade` that every
// style sets. With multidirectional light the azimuth is not used.
struct Shading {
    double z;                   // z factor (vertical exaggeration)
    double alt;                 // sun altitude, degrees above the horizon
    bool multi;                 // multidirectional shading
    std::optional<double> az;   // sun azimuth, degrees clockwise from north
};

// ---- classic style ----
inline constexpr double STD_Z = 1.0;
inline constexpr double STD_ALT = 45.0;
inline constexpr double STD_AZ = 315.0;
inline constexpr Shading CLASSIC_SHADING{STD_Z, STD_ALT, false, STD_AZ};

// ---- archaeology presets ----
struct ArchPreset : Shading {
    std::string_view name;      // UTF-8; the dash is an en dash (U+2013)
};

// In the order the viewer lists them; the first is the viewer's default.
inline constexpr std::array<ArchPreset, 5> ARCH_PRESETS{{
    {{1.0, 25.0, true, std::nullopt}, "Archaeology \u2013 Soft (Multi)"},
    {{1.0, 20.0, true, std::nullopt}, "Archaeology \u2013 Very Low Sun (Multi)"},
    {{1.0, 35.0, true, std::nullopt}, "Archaeology \u2013 Higher Sun (Multi)"},
    {{1.5, 30.0, true, std::nullopt}, "Archaeology \u2013 Strong Relief (Multi)"},
    {{1.0, 30.0, false, 315.0}, "Directional Check \u2013 NW Low Sun"},
}};

// The table entry named exactly `preset_name`, or null.
const ArchPreset* find_arch_preset(std::string_view preset_name);

// ---- file naming ----
// Every hillshade lives in output/hillshades; its name is made from the DEM's
// file name without its last extension (the stem).

// Preset name with every space turned into "_", then every en dash, "(" and
// ")" removed: "Archaeology – Soft (Multi)" -> "Archaeology__Soft_Multi".
std::string preset_safe_name(std::string_view preset_name);

std::string hillshade_stem(const std::filesystem::path& dem_path);

// The three kinds of gdaldem hillshade, each with the mark its file names
// carry after the stem: the one table the names below are written from and
// shade_of_stem reads them back by.
enum class ShadeKind { classic, archaeology, custom };
struct ShadeFileMark {
    ShadeKind kind;
    std::string_view mark;  // "{stem}{mark}.tif"; a preset's safe name follows "_arch_"
};
inline constexpr ShadeFileMark SHADE_FILE_MARKS[] = {
    {ShadeKind::classic, "_classic"},
    {ShadeKind::archaeology, "_arch_"},
    {ShadeKind::custom, "_custom"},
};

// What a hillshade's file name (its stem, the name without its last
// extension) says: the first kind of the table whose mark it holds (for a
// preset the last "_arch_"), and for a preset the part of the stem after
// that mark. Nothing for a stem with no mark.
struct ShadeOfFile {
    ShadeKind kind;
    std::string preset_part;
};
std::optional<ShadeOfFile> shade_of_stem(std::string_view stem);

// "{stem}_classic.tif"
std::string classic_hillshade_file_name(const std::filesystem::path& dem_path);
// "{stem}_arch_{safe name}.tif" (no check that the preset exists)
std::string arch_hillshade_file_name(const std::filesystem::path& dem_path,
                                     std::string_view preset_name);
// "{stem}_custom.tif", the same for every custom parameter set
std::string custom_hillshade_file_name(const std::filesystem::path& dem_path);

// ---- generators ----
// Each renders with `gdaldem hillshade` into output/hillshades (created if
// missing), replacing a file of the same name, and returns the written path.
// Failures: RuntimeFailure "Cancelled by user", "Hillshade generation
// failed:\n{text}", "Hillshade file was not created: {path}" and the gdaldem
// not-found message; std::system_error when gdaldem cannot be started.

std::filesystem::path generate_classic_hillshade(const std::filesystem::path& dem_path,
                                                 const LogFunc& log = {},
                                                 const CancelCheck& cancel_check = {});

// InvalidValueFailure "Unknown preset: {preset_name}" for a name outside
// ARCH_PRESETS, before anything is created or run.
std::filesystem::path generate_archaeology_hillshade(const std::filesystem::path& dem_path,
                                                     const std::string& preset_name,
                                                     const LogFunc& log = {},
                                                     const CancelCheck& cancel_check = {});

// No range checks: the numbers reach gdaldem as given. With multidirectional
// shading the azimuth is neither passed nor logged.
std::filesystem::path generate_custom_hillshade(const std::filesystem::path& dem_path,
                                                double z_factor, double altitude, double azimuth,
                                                bool multidirectional, const LogFunc& log = {},
                                                const CancelCheck& cancel_check = {});

// ---- tool lookup ----
// Path text of the gdaldem program to run; NotFoundFailure when there is none.
// `config` may be null (absent).
std::string find_gdaldem(const ordered_json& config);

}  // namespace ombrivo
