/*
 * Turns the style panel's typed text into a checked request, and that request into a file path.
 * choose_style resets the state, the public text fields are then edited freely, and request()
 * parses and range-checks just the entries of the chosen style, returning the first complaint as
 * text. The notes share its range tests but stay silent about text that is no number. output_file
 * and can_show_again work from the request; list_rendered_files stands apart and reads only the
 * folder.
 */
#include "models/style_choice.h"
#include "base/files.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "base/text.h"
#include "base/text_format.h"
#include "lidar_core/hillshade_engine.h"
#include "lidar_core/terrain_render.h"
#include "raster/terrain_files.h"

namespace ombrivo {

namespace fs = std::filesystem;

// Text that is no number comes back as an empty optional; a number too extreme to hold is told by
// the flag, so the two get different messages.
std::variant<double, std::string> parse_decimal(const std::string& label, const std::string& text) {
    bool out_of_range = false;
    const auto value = parse_decimal_real(text, &out_of_range);
    if (!value) return label + ": \"" + text + "\" is not a number";
    if (out_of_range) return label + ": \"" + text + "\" is out of range";
    return *value;
}

const char* style_name(HillshadeStyle style) {
    switch (style) {
        case HillshadeStyle::classic: return "Classic";
        case HillshadeStyle::archaeology: return "Archaeology";
        case HillshadeStyle::custom: return "Custom";
        case HillshadeStyle::terrain: return "Terrain";
    }
    return "Classic";
}

// Goes through choose_style because the preset and terrain view have no initialisers of their own.
StyleChoice::StyleChoice() { choose_style(HillshadeStyle::classic); }

// Choosing the current style again also discards what was typed. The cell size is kept, since it
// belongs to the DEM and not to the style.
void StyleChoice::choose_style(HillshadeStyle style) {
    style_ = style;
    preset_ = std::string(ARCH_PRESETS.front().name);
    z_text = "1.0";
    alt_text = "45";
    az_text = "315";
    multi = false;
    terrain_view_ = std::string(TERRAIN_STYLES.front().label);
    radius_text = "10";
}

// The name is stored unchecked: preset_info() turns an unknown one into empty text, while
// request() passes it on as it is.
void StyleChoice::choose_preset(const std::string& name) { preset_ = name; }

void StyleChoice::choose_terrain_view(const std::string& label) { terrain_view_ = label; }

std::string StyleChoice::terrain_guidance() const {
    const TerrainStyleInfo* view = find_terrain_style(terrain_view_);
    return view ? std::string(view->guidance) : std::string();
}

// A multidirectional preset shows no azimuth, even if it has one.
std::string StyleChoice::preset_info() const {
    const ArchPreset* p = find_arch_preset(preset_);
    if (!p) return {};
    std::string text = "Z=" + format_number(p->z) + ", Alt=" + format_number(p->alt) + "\u00b0";
    if (p->multi) return text + "\nMultidirectional";
    return text + "\nAz=" + (p->az ? format_number(*p->az) : std::string("N/A")) + "\u00b0";
}

namespace {
const char* const ALTITUDE_RANGE = "Altitude must be between 0 and 90";
const char* const Z_RANGE = "Z-factor must be greater than 0 and at most 1000";
// What the fields say beside themselves: the range in a few words.
const char* const ALTITUDE_ALLOWED = "allowed: 0 to 90";
const char* const Z_ALLOWED = "allowed: over 0, up to 1000";
// Written so that NaN is never in range.
bool altitude_in_range(double alt) { return alt >= 0.0 && alt <= 90.0; }
bool z_in_range(double z) { return z > 0.0 && z <= StyleChoice::MAX_Z_FACTOR; }

// The number an entry holds, or none (its text is told when applied).
std::optional<double> entry_number(const std::string& text) {
    // The label can be empty because the error text is dropped here.
    const auto parsed = parse_decimal("", text);
    const double* value = std::get_if<double>(&parsed);
    return value ? std::optional<double>(*value) : std::nullopt;
}
}  // namespace

std::string StyleChoice::altitude_note() const {
    const auto alt = entry_number(alt_text);
    return alt && !altitude_in_range(*alt) ? ALTITUDE_ALLOWED : "";
}

std::string StyleChoice::z_note() const {
    const auto z = entry_number(z_text);
    return z && !z_in_range(*z) ? Z_ALLOWED : "";
}

// An unknown view counts as using the radius, so its entry goes on being checked.
bool StyleChoice::view_uses_radius() const {
    const TerrainStyleInfo* view = find_terrain_style(terrain_view_);
    return !view || view->uses_radius;
}

namespace {
// Two cells, rounded up to the centimetre that is shown.
double least_radius(double cell_size_m) { return std::ceil(2.0 * cell_size_m * 100.0 - 1e-9) / 100.0; }

// The negated test also sends NaN down the unknown-cell path. For a 0.72 m cell the least radius
// is 1.44; the tiny amount taken off before rounding up keeps floating-point error from making it
// 1.45.
std::string radius_range(double cell_size_m) {
    if (!(cell_size_m > 0)) return "Radius must be greater than 0 and at most 200 m";
    return "Radius must be between " + format_fixed(least_radius(cell_size_m), 2) + " and 200 m (at least two cells)";
}

std::string radius_allowed(double cell_size_m) {
    if (!(cell_size_m > 0)) return "allowed: over 0, up to 200 m";
    return "allowed: " + format_fixed(least_radius(cell_size_m), 2) + " to 200 m";
}

// Compares with the rounded minimum, the same figure the messages show, so typing that figure is
// accepted. A 0.333 m cell gives 0.67, and 0.666 is refused.
bool radius_in_range(double radius, double cell_size_m) {
    const bool reaches = cell_size_m > 0 ? radius >= least_radius(cell_size_m) : radius > 0;
    return reaches && radius <= StyleChoice::MAX_TERRAIN_RADIUS_M;
}
}  // namespace

std::string StyleChoice::altitude_allowed() { return ALTITUDE_ALLOWED; }
std::string StyleChoice::z_allowed() { return Z_ALLOWED; }
// The qualification is needed: inside the class the plain name finds this member, which hides the
// free function taking a cell size.
std::string StyleChoice::radius_allowed() const { return ombrivo::radius_allowed(cell_size_m_); }

// The view is asked first, so text left in a hidden entry raises no note.
std::string StyleChoice::radius_note() const {
    if (!view_uses_radius()) return "";
    const auto radius = entry_number(radius_text);
    return radius && !radius_in_range(*radius, cell_size_m_) ? radius_allowed() : "";
}

// Fields that belong to other styles keep the defaults of StyleRequest, apart from the preset,
// which is copied for every style.
std::variant<StyleRequest, std::string> StyleChoice::request() const {
    const auto invalid = [](const std::string& reason) { return "Please check your input values:\n\n" + reason; };
    StyleRequest r;
    r.style = style_;
    r.preset = preset_;
    if (style_ == HillshadeStyle::custom) {
        // The two arrays are paired by index, so their order must stay the same.
        double* const values[] = {&r.z, &r.alt, &r.az};
        const std::pair<const char*, const std::string*> entries[] = {
            {"Z-factor", &z_text}, {"Altitude", &alt_text}, {"Azimuth", &az_text}};
        for (int i = 0; i < 3; ++i) {
            auto parsed = parse_decimal(entries[i].first, *entries[i].second);
            if (auto* reason = std::get_if<std::string>(&parsed)) return invalid(*reason);
            *values[i] = std::get<double>(parsed);
        }
        // Ranges are tested after all three entries have parsed: with "5000" as z-factor and "abc"
        // as altitude, the altitude text is reported first. Azimuth has no range test.
        if (!z_in_range(r.z)) return invalid(Z_RANGE);
        if (!altitude_in_range(r.alt)) return invalid(ALTITUDE_RANGE);
        r.multi = multi;
    } else if (style_ == HillshadeStyle::terrain) {
        const TerrainStyleInfo* view = find_terrain_style(terrain_view_);
        if (!view) return invalid("Unknown view: " + terrain_view_);
        r.terrain = view->style;
        // A view without a radius (Slope) keeps the default, whatever the
        // hidden entry holds, so its file is found again.
        if (view->uses_radius) {
            auto parsed = parse_decimal("Radius", radius_text);
            if (auto* reason = std::get_if<std::string>(&parsed)) return invalid(*reason);
            r.radius_m = std::get<double>(parsed);
            // Uses the test behind radius_note(), so the note and the refusal agree on the limits.
            if (!radius_in_range(r.radius_m, cell_size_m_)) return invalid(radius_range(cell_size_m_));
        }
    }
    return r;
}

// Only the style, preset and terrain view pick the name. Requests that differ just in radius or
// Custom values share one file, and a new render takes the place of the old.
fs::path StyleChoice::output_file(const StyleRequest& request, const fs::path& dem_path,
                                  const fs::path& hillshades_folder) {
    switch (request.style) {
        case HillshadeStyle::archaeology: return hillshades_folder / arch_hillshade_file_name(dem_path, request.preset);
        case HillshadeStyle::custom: return hillshades_folder / custom_hillshade_file_name(dem_path);
        case HillshadeStyle::terrain: return hillshades_folder / terrain_file_name(dem_path, request.terrain);
        case HillshadeStyle::classic: break;
    }
    return hillshades_folder / classic_hillshade_file_name(dem_path);
}

// Fills in only what the name depends on and skips request(), so a path is available even while an
// entry holds invalid text.
fs::path StyleChoice::output_file(const fs::path& dem_path, const fs::path& hillshades_folder) const {
    StyleRequest r;
    r.style = style_;
    r.preset = preset_;
    if (const TerrainStyleInfo* view = find_terrain_style(terrain_view_)) r.terrain = view->style;
    return output_file(r, dem_path, hillshades_folder);
}

// A terrain file has to be asked about its radius because its name does not carry it. Custom names
// carry no values either, so an existing file may show other settings. With the error code, a
// failed lookup means false instead of an exception.
bool StyleChoice::can_show_again(const StyleRequest& request, const fs::path& file) {
    std::error_code ec;
    switch (request.style) {
        case HillshadeStyle::classic:
        case HillshadeStyle::archaeology: return fs::exists(file, ec);
        case HillshadeStyle::terrain: return terrain_render_is_current(file, request.terrain, request.radius_m);
        case HillshadeStyle::custom: break;
    }
    return false;
}

std::vector<fs::path> list_rendered_files(const fs::path& folder) {
    struct Entry {
        fs::path path;
        fs::file_time_type modified;
    };
    std::vector<Entry> entries;
    std::error_code ec;
    // A folder that fails to open yields the end iterator at once; an error while advancing stops
    // the loop but keeps the entries found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        const std::string name = path_text(p.filename());
        // The length test must precede the comparison, as subtracting 4 from a shorter size would
        // wrap around. Case matters: "a.TIF" is skipped.
        if (name.empty() || name.front() == '.' || name.size() < 4 || name.compare(name.size() - 4, 4, ".tif") != 0) {
            continue;
        }
        // A separate error code lets one unreadable entry be skipped without ending the loop,
        // which watches the outer one.
        std::error_code entry_ec;
        if (!it->is_regular_file(entry_ec)) continue;
        const auto modified = fs::last_write_time(p, entry_ec);
        if (entry_ec) continue;  // gone meanwhile
        entries.push_back({p, modified});
    }
    // Sorts on times read beforehand, so a file written meanwhile cannot make the comparison
    // inconsistent.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.modified > b.modified; });
    std::vector<fs::path> out;
    out.reserve(entries.size());
    for (auto& e : entries) out.push_back(std::move(e.path));
    return out;
}

}  // namespace ombrivo
