// Hillshade rendering with `gdaldem hillshade`: the classic style, the
// archaeology presets and the custom style, each under its own file name.
#include "lidar_core/hillshade_engine.h"

#include <cstdint>
#include <vector>

#include "utils/binary_paths.h"
#include "utils/config.h"
#include "base/failures.h"
#include "system/tool_lookup.h"
#include "utils/subprocess_utils.h"
#include "base/text_format.h"

namespace ombrivo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view EN_DASH = "\u2013";
constexpr const char* DEGREE = "\u00b0";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

// What differs between the three styles; the run itself is shared.
struct HillshadeJob {
    fs::path output_path;
    std::vector<std::string> header_lines;
    std::vector<std::string> gdaldem_args;  // after "hillshade", before DEM and output paths
};

fs::path hillshades_dir() {
    fs::path dir = get_output_dir() / "hillshades";
    fs::create_directories(dir);
    return dir;
}

// Sun and relief options: "-z" z "-alt" alt, then "-multidirectional" or the
// "-az" pair (left out when there is no azimuth).
std::vector<std::string> shading_args(double z, double alt, bool multi, std::optional<double> az) {
    std::vector<std::string> args{"-z", format_number(z), "-alt", format_number(alt)};
    if (multi) {
        args.push_back("-multidirectional");
    } else if (az) {
        args.push_back("-az");
        args.push_back(format_number(*az));
    }
    args.push_back("-compute_edges");
    return args;
}

// The lines logged before a run: its title, then the shading in the same
// terms as the arguments above.
std::vector<std::string> shading_header(const std::string& title, double z, double alt, bool multi,
                                        std::optional<double> az) {
    std::vector<std::string> lines{title, "Z-factor: " + format_number(z), "Altitude: " + format_number(alt) + DEGREE};
    if (multi) {
        lines.push_back("Multidirectional: Yes");
    } else {
        lines.push_back("Azimuth: " + (az ? format_number(*az) : std::string("N/A")) + DEGREE);
    }
    return lines;
}

fs::path run_gdaldem(const fs::path& dem_path, const HillshadeJob& job, const LogFunc& log,
                     const CancelCheck& cancel_check) {
    for (const auto& line : job.header_lines) _log(log, line);

    const std::string gdaldem = find_for_run(find_gdaldem, load_config());

    std::vector<std::string> command{gdaldem, "hillshade"};
    command.insert(command.end(), job.gdaldem_args.begin(), job.gdaldem_args.end());
    command.push_back(dem_path.string());
    command.push_back(job.output_path.string());

    _log(log, "Running gdaldem...");

    run_tool_cancellable(command, get_bundled_lib_env(), cancel_check, "Hillshade generation failed",
                         job.output_path, "Hillshade file was not created: " + job.output_path.string());

    auto size = static_cast<std::int64_t>(fs::file_size(job.output_path));
    _log(log, "Hillshade created: " + format_thousands(size) + " bytes");
    return job.output_path;
}

}  // namespace

const ArchPreset* find_arch_preset(std::string_view preset_name) {
    for (const auto& preset : ARCH_PRESETS) {
        if (preset.name == preset_name) return &preset;
    }
    return nullptr;
}

std::string preset_safe_name(std::string_view preset_name) {
    std::string safe(preset_name);
    replace_all(safe, " ", "_");
    replace_all(safe, EN_DASH, "");
    replace_all(safe, "(", "");
    replace_all(safe, ")", "");
    return safe;
}

std::string hillshade_stem(const fs::path& dem_path) { return dem_path.stem().string(); }

std::string classic_hillshade_file_name(const fs::path& dem_path) {
    return hillshade_stem(dem_path) + "_classic.tif";
}

std::string arch_hillshade_file_name(const fs::path& dem_path, std::string_view preset_name) {
    return hillshade_stem(dem_path) + "_arch_" + preset_safe_name(preset_name) + ".tif";
}

std::string custom_hillshade_file_name(const fs::path& dem_path) {
    return hillshade_stem(dem_path) + "_custom.tif";
}

fs::path generate_classic_hillshade(const fs::path& dem_path, const LogFunc& log,
                                    const CancelCheck& cancel_check) {
    HillshadeJob job;
    job.output_path = hillshades_dir() / classic_hillshade_file_name(dem_path);
    job.header_lines = shading_header("=== Generating Classic Hillshade ===", STD_Z, STD_ALT, false, STD_AZ);
    job.gdaldem_args = shading_args(STD_Z, STD_ALT, false, STD_AZ);
    return run_gdaldem(dem_path, job, log, cancel_check);
}

fs::path generate_archaeology_hillshade(const fs::path& dem_path, const std::string& preset_name,
                                        const LogFunc& log, const CancelCheck& cancel_check) {
    const ArchPreset* preset = find_arch_preset(preset_name);
    if (preset == nullptr) throw InvalidValueFailure("Unknown preset: " + preset_name);

    HillshadeJob job;
    job.output_path = hillshades_dir() / arch_hillshade_file_name(dem_path, preset_name);
    job.header_lines = shading_header("=== Generating Archaeology Hillshade: " + preset_name + " ===", preset->z,
                                      preset->alt, preset->multi, preset->az);
    job.gdaldem_args = shading_args(preset->z, preset->alt, preset->multi, preset->az);
    return run_gdaldem(dem_path, job, log, cancel_check);
}

fs::path generate_custom_hillshade(const fs::path& dem_path, double z_factor, double altitude, double azimuth,
                                   bool multidirectional, const LogFunc& log, const CancelCheck& cancel_check) {
    HillshadeJob job;
    job.output_path = hillshades_dir() / custom_hillshade_file_name(dem_path);
    job.header_lines =
        shading_header("=== Generating Custom Hillshade ===", z_factor, altitude, multidirectional, azimuth);
    job.gdaldem_args = shading_args(z_factor, altitude, multidirectional, azimuth);
    return run_gdaldem(dem_path, job, log, cancel_check);
}

}  // namespace ombrivo
