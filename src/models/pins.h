#pragma once
// The viewer's marked spots without the window: numbered pins with a name,
// a note, a position, the ground height and the time of marking; adding,
// renaming, the note, removing and choosing one; the small file beside the
// run's DEM that keeps them; and the waypoints the GPX and KMZ exports write.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/coordinate_text.h"
#include "base/json_text.h"
#include "lidar_core/gpx_export.h"

namespace ombrivo {

struct Pin {
    int number = 0;      // 1, 2, ...: never given twice in one list
    std::string name;    // "Pin 1" until renamed
    std::string note;
    double lat = 0.0;    // WGS 84 degrees
    double lon = 0.0;
    std::optional<double> height_m;  // none where the ground had no data
    bool filled = false;             // the height was interpolated by the fill
    std::string marked_at;           // UTC, "2027-01-05T01:40:00Z"
};

class PinList {
public:
    const std::vector<Pin>& pins() const { return pins_; }
    bool empty() const { return pins_.empty(); }
    const Pin* find(int number) const;

    // A new pin after the others, numbered one past the highest so far and
    // named after its number; it becomes the chosen one.
    const Pin& add(LatLon at, std::optional<double> height_m, bool filled, std::string marked_at);
    // A name with letters in it replaces the old one (white space around it
    // dropped); an empty name leaves it. False for an unknown pin.
    bool rename(int number, const std::string& name);
    bool set_note(int number, std::string note);
    // Removes the pin; the chosen one is then none. False for an unknown pin.
    bool remove(int number);

    std::optional<int> chosen() const { return chosen_; }
    void choose(std::optional<int> number);

    // The waypoints of the pins in their order: name, note as description.
    std::vector<Waypoint> waypoints() const;

    // {"next_number": n, "pins": [{"number", "name", "note", "lat", "lon",
    // "height_m", "filled", "marked_at"}, ...]}.
    ordered_json to_json() const;
    // The pins of such a document; entries without a number or a position
    // are left out. The next number is next_number, or past the highest read.
    static PinList from_json(const ordered_json& document);

private:
    std::vector<Pin> pins_;
    int highest_ = 0;
    std::optional<int> chosen_;
};

// The file that keeps a run's pins: "{DEM stem}_pins.json" beside the DEM.
std::filesystem::path pins_file(const std::filesystem::path& dem_path);
// The pins kept there; none when there is no file. A file that cannot be
// read or is not such a document gives none too, and `problem` (when given)
// says why.
PinList load_pins(const std::filesystem::path& file, std::string* problem = nullptr);
// Replaces the file whole (see write_file_atomically).
// std::filesystem::filesystem_error on failure.
void save_pins(const PinList& pins, const std::filesystem::path& file);

// "2027-01-05T01:40:00Z" for a time (whole seconds, UTC).
std::string utc_time_text(std::chrono::system_clock::time_point at);

// The clipboard text of a pin: its position as the coordinate entry reads
// it back, "44.050712, -123.071234".
std::string pin_position_text(const Pin& pin);

}  // namespace ombrivo
