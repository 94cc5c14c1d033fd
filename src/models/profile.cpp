// Cross-sections (see profile.h).
#include "models/profile.h"

#include <algorithm>
#include <cmath>

#include "base/files.h"
#include "base/text_format.h"

namespace ombrivo {

// The binary search needs samples in rising distance, as sample_profile makes them. With samples
// at 0, 10 and 20, a distance of 14 finds 20 first, then picks 10 because 4 <= 6; at 15 the tie
// also goes to 10. Distances before the start or past the end give the first or last sample.
const ProfileSample* Profile::nearest(double distance_m) const {
    if (samples.empty()) return nullptr;
    const auto it = std::lower_bound(samples.begin(), samples.end(), distance_m,
                                     [](const ProfileSample& s, double d) { return s.distance_m < d; });
    if (it == samples.begin()) return &*it;
    if (it == samples.end()) return &samples.back();
    return distance_m - std::prev(it)->distance_m <= it->distance_m - distance_m ? &*std::prev(it) : &*it;
}

Profile sample_profile(const GroundProbe& ground, std::array<double, 2> from, std::array<double, 2> to, int count) {
    Profile profile;
    const bool point = from == to;
    // At least two samples for a real line, so both ends are included and the n - 1 divisor below
    // is not zero. With n = 5, t runs 0, 0.25, 0.5, 0.75, 1.
    const int n = point ? 1 : std::max(2, count);
    profile.length_m = point ? 0.0 : ground.ground_distance(from[0], from[1], to[0], to[1]);
    profile.samples.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double t = n == 1 ? 0.0 : static_cast<double>(i) / (n - 1);
        ProfileSample s;
        s.x = from[0] + (to[0] - from[0]) * t;
        s.y = from[1] + (to[1] - from[1]) * t;
        // Along a straight line on the grid the ground distance grows evenly
        // (the ground scale is taken at the line's middle).
        s.distance_m = profile.length_m * t;
        s.at = ground.to_lat_lon(s.x, s.y);
        s.ground = ground.nearest(s.x, s.y);
        s.ground.slope_deg.reset();  // not part of a section
        if (s.ground.kind == GroundSample::Kind::data) {
            auto& r = profile.height_range;
            // The first height found starts both ends of the range, so no made-up starting value
            // can leak into it, and a section without data leaves it empty.
            if (!r) r = std::array<double, 2>{s.ground.height_m, s.ground.height_m};
            (*r)[0] = std::min((*r)[0], s.ground.height_m);
            (*r)[1] = std::max((*r)[1], s.ground.height_m);
        }
        profile.samples.push_back(std::move(s));
    }
    return profile;
}

std::string profile_csv(const Profile& profile) {
    std::string text = "distance_m,lat,lon,height_m\n";
    for (const ProfileSample& s : profile.samples) {
        text += format_fixed(s.distance_m, 2) + ",";
        // Without a position the lone comma stands for an empty lat and lon, keeping four columns:
        // "12.50,,,103.200".
        text += s.at ? format_fixed(s.at->lat, 7) + "," + format_fixed(s.at->lon, 7) : std::string(",");
        text += ",";
        if (s.ground.kind == GroundSample::Kind::data) text += format_fixed(s.ground.height_m, 3);
        text += "\n";
    }
    return text;
}

void write_profile_csv(const Profile& profile, const std::filesystem::path& target) {
    write_file_atomically(target, profile_csv(profile));
}

}  // namespace ombrivo
