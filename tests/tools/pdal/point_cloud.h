#pragma once
// The points a pipeline carries from its readers to its writers, and the one
// kind of error the stand-in reports.
#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

namespace standin {

// The calendar time in UTC of a moment (both systems' thread-safe forms).
inline std::tm utc_time(std::time_t t) {
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &t);
#else
    gmtime_r(&t, &utc);
#endif
    return utc;
}


struct Point {
    double x = 0, y = 0, z = 0;
    std::uint16_t intensity = 0;
    std::uint8_t classification = 0;
    std::uint8_t return_number = 1;
    std::uint8_t number_of_returns = 1;
};

struct PointCloud {
    std::vector<Point> points;
    std::string srs_wkt;  // empty when the source named no coordinate system
};

// Printed as "PDAL: <message>" with exit status 1, as PDAL does.
class PdalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "<stage>: <message>", the way PDAL prefixes what a stage reports.
inline PdalError stage_error(const std::string& stage, const std::string& message) {
    return PdalError(stage + ": " + message);
}

// PDAL's wording for a file it cannot open.
inline PdalError open_error(const std::string& path, const std::string& reason) {
    return PdalError("Unable to open stream for '" + path + "' with error '" + reason + "'");
}

}  // namespace standin
