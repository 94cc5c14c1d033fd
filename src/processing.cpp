#include "processing.h"

#include <cmath>

namespace ombrivo {
namespace {

constexpr double MILES_PER_DEGREE_LAT = 69.172;
constexpr double PI = 3.14159265358979323846;

}  // namespace

BBox ProcessingOrchestrator::_compute_bbox(double lat, double lon, double square_miles) const {
    const double side = std::sqrt(square_miles);
    const double half = side / 2.0;
    const double dlat = half / MILES_PER_DEGREE_LAT;
    const double c = std::cos(lat * (PI / 180.0));
    // Near the poles a degree of longitude shrinks to nothing; use a fixed
    // small width there instead of dividing by almost zero.
    const double dlon = std::fabs(c) > 0.0001 ? half / (MILES_PER_DEGREE_LAT * c) : 0.001;
    return BBox{lon - dlon, lat - dlat, lon + dlon, lat + dlat};
}

DatasetListing ProcessingOrchestrator::get_available_datasets(double lat, double lon, double size_sqmi) const {
    return list_intersecting_datasets(_compute_bbox(lat, lon, size_sqmi));
}

}  // namespace ombrivo
