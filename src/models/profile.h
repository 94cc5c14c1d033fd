#pragma once
// A cross-section without the window: the ground along a line between two
// points of the DEM, sampled at equal steps, with true ground distances; the
// point of the line at a distance and back; and its CSV form.
//
// Heights are the DEM's cell under each sample (nearest cell), as the
// pointer readout shows them and as gdallocationinfo reports them, so that
// what the chart shows is what the ground readout says at the same spot.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "raster/ground_probe.h"

namespace ombrivo {

struct ProfileSample {
    double distance_m = 0.0;  // ground metres from the line's start
    double x = 0.0;           // the DEM point (cell coordinates)
    double y = 0.0;
    std::optional<LatLon> at; // WGS 84 degrees, where the DEM is georeferenced
    GroundSample ground;      // outside beyond the DEM, no data, or a height
};

struct Profile {
    std::vector<ProfileSample> samples;
    double length_m = 0.0;
    // The least and greatest height among the samples with data; none when
    // no sample has any.
    std::optional<std::array<double, 2>> height_range;
    // The sample nearest a ground distance along the line; none without samples.
    const ProfileSample* nearest(double distance_m) const;
};

// The line from `from` to `to` (DEM cell coordinates) in `count` samples
// (at least 2) from end to end. A line of zero length gives one sample.
Profile sample_profile(const GroundProbe& ground, std::array<double, 2> from, std::array<double, 2> to,
                       int count = 2000);

// "distance_m,lat,lon,height_m" then one line per sample: the distance to
// 2 decimals, the position to 7, the height to 3; the height is empty where
// the ground has no data or the line is outside the DEM.
std::string profile_csv(const Profile& profile);

// Written through a part file beside `target` (see write_file_atomically).
void write_profile_csv(const Profile& profile, const std::filesystem::path& target);

}  // namespace ombrivo
