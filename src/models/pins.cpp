// Marked spots (see pins.h).
#include "models/pins.h"

#include <algorithm>
#include <ctime>

#include "base/files.h"
#include "base/text.h"
#include "base/text_format.h"
#include "models/field_readout.h"

namespace ombrivo {

namespace fs = std::filesystem;

// A linear search by number, not by position: removals leave gaps, so pin 3 may sit at index 0.
// The pointer goes into pins_, so an add or remove can leave it dangling; use it before the list
// changes.
const Pin* PinList::find(int number) const {
    const auto it = std::find_if(pins_.begin(), pins_.end(), [number](const Pin& p) { return p.number == number; });
    return it == pins_.end() ? nullptr : &*it;
}

// The counter goes up before it is read, so an empty list gives number 1 and "Pin 1". The returned
// reference points into the vector and holds only until the next add or remove.
const Pin& PinList::add(LatLon at, std::optional<double> height_m, bool filled, std::string marked_at) {
    Pin pin;
    pin.number = ++highest_;
    pin.name = "Pin " + std::to_string(pin.number);
    pin.lat = at.lat;
    pin.lon = at.lon;
    pin.height_m = height_m;
    pin.filled = filled;
    pin.marked_at = std::move(marked_at);
    pins_.push_back(std::move(pin));
    chosen_ = pins_.back().number;
    return pins_.back();
}

bool PinList::rename(int number, const std::string& name) {
    // The cast drops only the const that find() adds; pins_ itself is not const in this member, so
    // writing through the pointer is allowed.
    auto* pin = const_cast<Pin*>(find(number));
    if (!pin) return false;
    const std::string trimmed = trim(name);
    // A blank name still returns true: the result says whether the pin exists, not whether its
    // name changed.
    if (!trimmed.empty()) pin->name = trimmed;
    return true;
}

bool PinList::set_note(int number, std::string note) {
    auto* pin = const_cast<Pin*>(find(number));
    if (!pin) return false;
    pin->note = std::move(note);
    return true;
}

bool PinList::remove(int number) {
    const auto it = std::find_if(pins_.begin(), pins_.end(), [number](const Pin& p) { return p.number == number; });
    if (it == pins_.end()) return false;
    pins_.erase(it);
    // Removing some other pin leaves the choice alone. highest_ is deliberately not lowered: after
    // pins 1 to 3 exist and 3 is removed, the next one is 4.
    if (chosen_ == number) chosen_.reset();
    return true;
}

void PinList::choose(std::optional<int> number) {
    // An unknown number clears the choice instead of keeping the earlier one, so chosen_ either is
    // empty or names a pin in the list.
    chosen_ = number && find(*number) ? number : std::nullopt;
}

std::vector<Waypoint> PinList::waypoints() const {
    std::vector<Waypoint> out;
    for (const Pin& p : pins_) out.push_back({p.name, p.note, p.lat, p.lon, p.height_m, p.marked_at});
    return out;
}

ordered_json PinList::to_json() const {
    ordered_json list = ordered_json::array();
    for (const Pin& p : pins_) {
        ordered_json entry;
        entry["number"] = p.number;
        entry["name"] = p.name;
        entry["note"] = p.note;
        entry["lat"] = p.lat;
        entry["lon"] = p.lon;
        // The key is written even without a height, as null; from_json takes a height only from a
        // number, so null reads back as none.
        entry["height_m"] = p.height_m ? ordered_json(*p.height_m) : ordered_json(nullptr);
        entry["filled"] = p.filled;
        entry["marked_at"] = p.marked_at;
        list.push_back(std::move(entry));
    }
    ordered_json doc;
    // Stored apart from the pins because they alone cannot show deleted numbers: if 1 to 3 were
    // given and 3 removed, the list ends at 2 but this is 4.
    doc["next_number"] = highest_ + 1;
    doc["pins"] = std::move(list);
    return doc;
}

// Bad entries are skipped one by one, so a single broken pin does not lose the rest, and a
// document without a "pins" array gives an empty list. The choice is not stored, so a loaded list
// has none chosen.
PinList PinList::from_json(const ordered_json& document) {
    PinList out;
    if (!document.is_object() || !document.contains("pins") || !document["pins"].is_array()) return out;
    const auto text = [](const ordered_json& e, const char* key) {
        return e.contains(key) && e[key].is_string() ? e[key].get<std::string>() : std::string();
    };
    for (const ordered_json& e : document["pins"]) {
        if (!e.is_object() || !e.contains("number") || !e["number"].is_number_integer() || !e.contains("lat") ||
            !e["lat"].is_number() || !e.contains("lon") || !e["lon"].is_number())
            continue;
        Pin p;
        p.number = e["number"].get<int>();
        // Of two entries with the same number the first one wins, since find() looks at the pins
        // already accepted. This keeps numbers unique, which find, rename and remove rely on.
        if (p.number <= 0 || out.find(p.number)) continue;
        p.lat = e["lat"].get<double>();
        p.lon = e["lon"].get<double>();
        if (!(p.lat >= -90 && p.lat <= 90 && p.lon >= -180 && p.lon <= 180)) continue;
        p.name = text(e, "name");
        if (p.name.empty()) p.name = "Pin " + std::to_string(p.number);
        p.note = text(e, "note");
        if (e.contains("height_m") && e["height_m"].is_number()) p.height_m = e["height_m"].get<double>();
        p.filled = e.contains("filled") && e["filled"].is_boolean() && e["filled"].get<bool>();
        p.marked_at = text(e, "marked_at");
        // Follows the largest number accepted, whatever the order of the entries. The later step
        // with next_number can only raise it: pins up to 5 with a next_number of 3 still leave 5,
        // so the next pin is 6.
        out.highest_ = std::max(out.highest_, p.number);
        out.pins_.push_back(std::move(p));
    }
    // Numbers of pins deleted earlier are not given again.
    if (document.contains("next_number") && document["next_number"].is_number_integer())
        out.highest_ = std::max(out.highest_, document["next_number"].get<int>() - 1);
    return out;
}

fs::path pins_file(const fs::path& dem_path) {
    // Only the last extension is dropped: "site.v2.tif" gives "site.v2_pins.json" in the same
    // folder.
    return dem_path.parent_path() / path_from_text(path_text(dem_path.stem()) + "_pins.json");
}

PinList load_pins(const fs::path& file, std::string* problem) {
    std::error_code ec;
    // The error_code form does not throw for a file system error; it returns false, so such a path
    // is treated like one with no file and `problem` stays untouched.
    if (!fs::exists(file, ec)) return {};
    try {
        return PinList::from_json(parse_json_document(read_whole_file(file)));
    } catch (const std::exception& e) {
        if (problem) *problem = e.what();
        return {};
    }
}

void save_pins(const PinList& pins, const fs::path& file) {
    write_file_atomically(file, to_json_text(pins.to_json(), JsonEscape::Utf8AsIs));
}

std::string utc_time_text(std::chrono::system_clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm parts{};
#ifdef _WIN32
    // The two platforms take the same arguments in opposite order. Both fill the caller's own
    // struct, unlike std::gmtime with its shared static one.
    gmtime_s(&parts, &t);
#else
    gmtime_r(&t, &parts);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::string pin_position_text(const Pin& pin) { return format_position({pin.lat, pin.lon}, AngleForm::decimal); }

}  // namespace ombrivo
