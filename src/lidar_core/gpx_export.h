#pragma once
// Marked spots as GPX 1.1 waypoints, the file GPS units and phone apps
// read: each with its position, name, description, elevation and the time
// it was marked.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ombrivo {

// A marked spot as the GPX and KML documents carry it.
struct Waypoint {
    std::string name;         // UTF-8
    std::string description;  // UTF-8, may be empty
    double lat = 0.0;         // WGS 84 degrees
    double lon = 0.0;
    std::optional<double> elevation_m;  // none where the ground had no data
    std::string time_utc;     // "2027-01-05T01:40:00Z", may be empty
};

// The GPX 1.1 document: <gpx version="1.1" creator="Ombrivo"> with one <wpt
// lat lon> per spot (9 decimals), holding <ele> (metres, 2 decimals), <time>,
// <name> and <desc> in the order the schema asks; text written as XML text
// (UTF-8 as it is). The platform's line breaks.
std::string gpx_document(const std::vector<Waypoint>& spots);

// Writes the document to `target` through a part file beside it (created or
// replaced whole; a failed write leaves neither a part file nor a half file).
// std::filesystem::filesystem_error / std::system_error with the system's
// reason on failure.
void write_gpx(const std::vector<Waypoint>& spots, const std::filesystem::path& target);

}  // namespace ombrivo
