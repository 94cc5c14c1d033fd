// GPX 1.1 waypoints (see gpx_export.h).
#include "lidar_core/gpx_export.h"

#include "base/files.h"
#include "base/text.h"
#include "base/text_format.h"
#include "system/platform.h"

namespace ombrivo {

// Turns marked spots into GPX text held in memory, one list entry per line, and hands the finished
// string to a single atomic write, so nothing reaches the disk until the whole document is built.
std::string gpx_document(const std::vector<Waypoint>& spots) {
    std::vector<std::string> lines;
    lines.push_back("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    lines.push_back("<gpx version=\"1.1\" creator=\"Ombrivo\" xmlns=\"http://www.topografix.com/GPX/1/1\">");
    for (const Waypoint& w : spots) {
        lines.push_back("  <wpt lat=\"" + format_fixed(w.lat, 9) + "\" lon=\"" + format_fixed(w.lon, 9) + "\">");
        // Tests whether a height is present, not its value, so a spot at exactly 0 m still gets an
        // elevation of 0.00.
        if (w.elevation_m) lines.push_back("    <ele>" + format_fixed(*w.elevation_m, 2) + "</ele>");
        if (!w.time_utc.empty()) lines.push_back("    <time>" + xml_text(w.time_utc) + "</time>");
        lines.push_back("    <name>" + xml_text(w.name) + "</name>");
        if (!w.description.empty()) lines.push_back("    <desc>" + xml_text(w.description) + "</desc>");
        lines.push_back("  </wpt>");
    }
    lines.push_back("</gpx>");
    // The last line gets this break too; an empty list still gives a closed document of three
    // lines.
    const std::string line_break = current_platform()->is_windows() ? "\r\n" : "\n";
    std::string text;
    for (const std::string& line : lines) text += line + line_break;
    return text;
}

void write_gpx(const std::vector<Waypoint>& spots, const std::filesystem::path& target) {
    write_file_atomically(target, gpx_document(spots));
}

}  // namespace ombrivo
