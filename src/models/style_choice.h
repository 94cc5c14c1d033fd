#pragma once
// The viewer's style choice without the window: the style, the preset, the
// Custom entries, the terrain view and its radius; their checks and error
// texts; the file a choice renders to (and so may show again); and the
// rendered files the export dialogs offer. The viewer lays out controls for
// it and shows what it says.
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "raster/terrain.h"

namespace ombrivo {

// A decimal number as typed into an entry of the style panel: optional sign,
// digits with an optional fraction (or a fraction alone), optional exponent;
// white space around it is ignored. Words such as "nan" and "inf" are not
// numbers here. Returns the value, or the reason (led by `label`) the text is
// not one.
std::variant<double, std::string> parse_decimal(const std::string& label, const std::string& text);

// The styles of the style panel.
enum class HillshadeStyle { classic, archaeology, custom, terrain };
// "Classic", "Archaeology", "Custom", "Terrain".
const char* style_name(HillshadeStyle style);

// What Apply Style renders (or shows again), checked.
struct StyleRequest {
    HillshadeStyle style = HillshadeStyle::classic;
    std::string preset;                  // Archaeology
    double z = 1.0, alt = 45.0, az = 315.0;  // Custom
    bool multi = false;                  // Custom
    TerrainStyle terrain = TerrainStyle::SkyView;  // Terrain
    double radius_m = DEFAULT_TERRAIN_RADIUS_M;    // Terrain
};

class StyleChoice {
public:
    StyleChoice();

    HillshadeStyle style() const { return style_; }
    // Chooses a style; its controls start again from their defaults (the
    // first preset, the Custom entries 1.0 / 45 / 315 without
    // Multidirectional, the first terrain view with a radius of 10).
    void choose_style(HillshadeStyle style);

    const std::string& preset() const { return preset_; }
    void choose_preset(const std::string& name);
    // "Z=1.0, Alt=25.0°\nMultidirectional" or "...\nAz=315.0°"; empty for an
    // unknown preset.
    std::string preset_info() const;

    // The Custom entries as typed.
    std::string z_text = "1.0";
    std::string alt_text = "45";
    std::string az_text = "315";
    bool multi = false;  // the azimuth entry is not used while this is on
    // What the altitude entry says of its text while it is a number outside
    // 0..90 degrees (the sun below the horizon or past the zenith): "Altitude
    // must be between 0 and 90". Empty otherwise; text that is no number is
    // told when the style is applied.
    std::string altitude_note() const;

    const std::string& terrain_view() const { return terrain_view_; }
    void choose_terrain_view(const std::string& label);
    // The plain line shown under the view list for the chosen view (from
    // TERRAIN_STYLES); empty for an unknown view.
    std::string terrain_guidance() const;
    std::string radius_text = "10";

    // The checked request, or the text of the "Invalid Input" box.
    std::variant<StyleRequest, std::string> request() const;

    // The file the choice renders to, whatever its entries say (they do not
    // name the file).
    std::filesystem::path output_file(const std::filesystem::path& dem_path,
                                      const std::filesystem::path& hillshades_folder) const;

    // The file the request renders to in `hillshades_folder` for the DEM.
    static std::filesystem::path output_file(const StyleRequest& request, const std::filesystem::path& dem_path,
                                             const std::filesystem::path& hillshades_folder);

    // Whether the request's file may be shown again instead of rendered:
    // Classic and the presets when their file exists, a terrain view when it
    // was rendered with the same radius; Custom never.
    static bool can_show_again(const StyleRequest& request, const std::filesystem::path& file);

private:
    HillshadeStyle style_ = HillshadeStyle::classic;
    std::string preset_;
    std::string terrain_view_;
};

// Every "*.tif" directly in `folder` (the rendered files the export dialogs
// offer), newest first; files with equal times keep the order in which the
// folder lists them. Like a shell pattern, "*.tif" matches no name that
// starts with a dot, and only regular files (or links to them) are listed. A
// folder that cannot be read lists nothing.
std::vector<std::filesystem::path> list_rendered_files(const std::filesystem::path& folder);

}  // namespace ombrivo
