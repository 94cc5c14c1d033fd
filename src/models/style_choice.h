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
    // What the altitude entry says beside itself while its text is a
    // number outside 0..90 degrees (the sun below the horizon or past the
    // zenith): "allowed: 0 to 90". Empty otherwise; text that is no number
    // is told when the style is applied, and Apply refuses a value out of
    // range with a sentence ("Altitude must be between 0 and 90").
    std::string altitude_note() const;
    // The same for the z-factor, which must be greater than 0 and at most
    // 1000 (0 gives a flat picture, a huge one a picture of noise):
    // "allowed: over 0, up to 1000".
    std::string z_note() const;

    const std::string& terrain_view() const { return terrain_view_; }
    void choose_terrain_view(const std::string& label);
    // The plain line shown under the view list for the chosen view (from
    // TERRAIN_STYLES); empty for an unknown view.
    std::string terrain_guidance() const;
    std::string radius_text = "10";
    // The DEM's cell in ground metres (its larger side); 0 while unknown.
    // The radius must reach two cells (a shorter one sees no neighbour in
    // some directions and leaves the picture without data) and at most
    // MAX_TERRAIN_RADIUS_M.
    void set_cell_size_m(double metres) { cell_size_m_ = metres; }
    // Whether the chosen view uses the radius (Slope does not; the panel
    // hides its entry then, and its text is not checked).
    bool view_uses_radius() const;
    // What the radius entry says beside itself while its text is a number
    // outside the range: "allowed: 1.44 to 200 m" (two cells of 0.72 m).
    // Empty otherwise, and for a view that does not use it.
    std::string radius_note() const;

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

    // The texts of the notes above, whether or not they are shown now (a
    // panel keeps room for them).
    static std::string altitude_allowed();
    static std::string z_allowed();
    std::string radius_allowed() const;

    static constexpr double MAX_Z_FACTOR = 1000.0;
    static constexpr double MAX_TERRAIN_RADIUS_M = 200.0;

private:
    double cell_size_m_ = 0.0;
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
