// Hillshade rendering with `gdaldem hillshade`: the classic style, the
// archaeology presets and the custom style, each under its own file name.
#include "lidar_core/hillshade_engine.h"
#include "base/files.h"

#include <cstdint>
#include <vector>

#include "raster/terrain_files.h"
#include "utils/binary_paths.h"
#include "utils/config.h"
#include "base/failures.h"
#include "system/tool_lookup.h"
#include "utils/subprocess_utils.h"
#include "base/text_format.h"

namespace ombrivo {

namespace fs = std::filesystem;

namespace {

// Builds the gdaldem command lines and the output names for the hillshade styles. A generator
// picks a file name and a Shading and passes both to render, which logs the settings, finds the
// program, runs it and guards the output until the run has succeeded. Names are written from
// SHADE_FILE_MARKS, and shade_of_stem reads them back by the same table, so changing a mark also
// changes how files already on disk are recognised.
constexpr std::string_view EN_DASH = "\u2013";
constexpr const char* DEGREE = "\u00b0";

// Goes on searching after the inserted text, so a replacement that contains the search text is not
// replaced again. The search text must not be empty: it would be found at every position and the
// loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

// Sun and relief options: "-z" z "-alt" alt, then "-multidirectional" or the
// "-az" pair (left out when there is no azimuth).
std::vector<std::string> shading_args(const Shading& shading) {
    std::vector<std::string> args{"-z", format_number(shading.z), "-alt", format_number(shading.alt)};
    // Tested before the azimuth because a custom shading carries one even when it is
    // multidirectional; this order keeps it off the command line.
    if (shading.multi) {
        args.push_back("-multidirectional");
    } else if (shading.az) {
        args.push_back("-az");
        args.push_back(format_number(*shading.az));
    }
    // Without this option gdaldem leaves a border of no-data pixels around the picture.
    args.push_back("-compute_edges");
    return args;
}

// The lines logged before a run: its title, then the shading in the same
// terms as the arguments above.
std::vector<std::string> shading_header(const std::string& title, const Shading& shading) {
    std::vector<std::string> lines{title, "Z-factor: " + format_number(shading.z),
                                   "Altitude: " + format_number(shading.alt) + DEGREE};
    if (shading.multi) {
        lines.push_back("Multidirectional: Yes");
    } else {
        lines.push_back("Azimuth: " + (shading.az ? format_number(*shading.az) : std::string("N/A")) + DEGREE);
    }
    return lines;
}

// The run every style shares: the header lines, then gdaldem into `output_path`.
fs::path render(const fs::path& dem_path, const fs::path& output_path, const std::string& title,
                const Shading& shading, const LogFunc& log, const CancelCheck& cancel_check) {
    for (const auto& line : shading_header(title, shading)) _log(log, line);

    // Looked up before the guard below exists, so a missing program ends the run with an earlier
    // output still in place.
    const std::string gdaldem = find_for_run(find_gdaldem, load_config());

    std::vector<std::string> command{gdaldem, "hillshade"};
    const std::vector<std::string> options = shading_args(shading);
    command.insert(command.end(), options.begin(), options.end());
    // gdaldem takes the first bare path as its input and the second as its output, so the DEM must
    // come first.
    command.push_back(path_text(dem_path));
    command.push_back(path_text(output_path));

    _log(log, "Running gdaldem...");

    // A failed or cancelled run leaves no file that would pass for a
    // hillshade; a run no longer wanted when gdaldem ends (its viewer has
    // gone) keeps nothing either.
    PartFile guard{output_path};
    run_tool_cancellable(command, get_bundled_lib_env(), cancel_check, "Hillshade generation failed",
                         output_path, "Hillshade file was not created: " + path_text(output_path));
    if (cancel_check && cancel_check()) throw CancelledFailure();
    guard.keep();

    auto size = static_cast<std::int64_t>(fs::file_size(output_path));
    _log(log, "Hillshade created: " + format_thousands(size) + " bytes");
    return output_path;
}

}  // namespace

// The result points into the constant table: it stays valid for the whole program and is not the
// caller's to free. Names are compared byte for byte, so one typed with a plain hyphen is not
// found.
const ArchPreset* find_arch_preset(std::string_view preset_name) {
    for (const auto& preset : ARCH_PRESETS) {
        if (preset.name == preset_name) return &preset;
    }
    return nullptr;
}

// The spaces on both sides of the dash survive as two underscores: "Directional Check – NW Low
// Sun" becomes "Directional_Check__NW_Low_Sun". The KMZ export finds a preset again by comparing
// this result with the file name.
std::string preset_safe_name(std::string_view preset_name) {
    std::string safe(preset_name);
    replace_all(safe, " ", "_");
    replace_all(safe, EN_DASH, "");
    replace_all(safe, "(", "");
    replace_all(safe, ")", "");
    return safe;
}

// Folders do not count, so two DEMs of the same name in different folders share one output name
// and the later run replaces the earlier picture.
std::string hillshade_stem(const fs::path& dem_path) { return path_text(dem_path.stem()); }

namespace {

// A kind without a row in the table gives an empty mark, so a new kind needs its row there.
std::string_view shade_file_mark(ShadeKind kind) {
    for (const ShadeFileMark& m : SHADE_FILE_MARKS)
        if (m.kind == kind) return m.mark;
    return {};
}

}  // namespace

std::optional<ShadeOfFile> shade_of_stem(std::string_view stem) {
    for (const ShadeFileMark& m : SHADE_FILE_MARKS) {
        // The DEM's own name may contain "_arch_", so the last one is taken:
        // "site_arch_2_arch_Archaeology__Soft_Multi" gives the preset part
        // "Archaeology__Soft_Multi".
        const size_t at = m.kind == ShadeKind::archaeology ? stem.rfind(m.mark) : stem.find(m.mark);
        if (at == std::string_view::npos) continue;
        ShadeOfFile shade{m.kind, {}};
        if (m.kind == ShadeKind::archaeology) shade.preset_part = std::string(stem.substr(at + m.mark.size()));
        return shade;
    }
    return std::nullopt;
}

std::string classic_hillshade_file_name(const fs::path& dem_path) {
    return hillshade_stem(dem_path) + std::string(shade_file_mark(ShadeKind::classic)) + ".tif";
}

std::string arch_hillshade_file_name(const fs::path& dem_path, std::string_view preset_name) {
    return hillshade_stem(dem_path) + std::string(shade_file_mark(ShadeKind::archaeology)) +
           preset_safe_name(preset_name) + ".tif";
}

std::string custom_hillshade_file_name(const fs::path& dem_path) {
    return hillshade_stem(dem_path) + std::string(shade_file_mark(ShadeKind::custom)) + ".tif";
}

fs::path generate_classic_hillshade(const fs::path& dem_path, const LogFunc& log,
                                    const CancelCheck& cancel_check) {
    return render(dem_path, get_hillshades_dir() / classic_hillshade_file_name(dem_path),
                  "=== Generating Classic Hillshade ===", CLASSIC_SHADING, log, cancel_check);
}

fs::path generate_archaeology_hillshade(const fs::path& dem_path, const std::string& preset_name,
                                        const LogFunc& log, const CancelCheck& cancel_check) {
    const ArchPreset* preset = find_arch_preset(preset_name);
    // Must come before the call below, which dereferences the pointer.
    if (preset == nullptr) throw InvalidValueFailure("Unknown preset: " + preset_name);
    return render(dem_path, get_hillshades_dir() / arch_hillshade_file_name(dem_path, preset_name),
                  "=== Generating Archaeology Hillshade: " + preset_name + " ===", *preset, log, cancel_check);
}

fs::path generate_custom_hillshade(const fs::path& dem_path, double z_factor, double altitude, double azimuth,
                                   bool multidirectional, const LogFunc& log, const CancelCheck& cancel_check) {
    // The azimuth is set whatever its value, so 0 means light from due north, not a missing
    // azimuth.
    return render(dem_path, get_hillshades_dir() / custom_hillshade_file_name(dem_path),
                  "=== Generating Custom Hillshade ===", Shading{z_factor, altitude, multidirectional, azimuth},
                  log, cancel_check);
}

}  // namespace ombrivo
