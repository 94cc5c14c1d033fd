/*
 * Removes the points of a cloud that fall outside a comma-separated list of limits. apply_range
 * parses each part into a Range and groups the ranges by dimension; a point stays if, for every
 * dimension named, at least one of its ranges holds. Parsing finishes before the cloud is touched,
 * so bad limits leave it unchanged.
 */
#include "range_filter.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

namespace standin {
namespace {

const char* const STAGE = "filters.range";

using Getter = std::function<double(const Point&)>;

// Every value is returned as double so that one comparison serves all dimensions. Names are
// case-sensitive.
const std::map<std::string, Getter>& dimensions() {
    static const std::map<std::string, Getter> dims = {
        {"X", [](const Point& p) { return p.x; }},
        {"Y", [](const Point& p) { return p.y; }},
        {"Z", [](const Point& p) { return p.z; }},
        {"Intensity", [](const Point& p) { return double(p.intensity); }},
        {"Classification", [](const Point& p) { return double(p.classification); }},
        {"ReturnNumber", [](const Point& p) { return double(p.return_number); }},
        {"NumberOfReturns", [](const Point& p) { return double(p.number_of_returns); }},
    };
    return dims;
}

// An absent lo or hi leaves that side open, so "Z[10:]" has no upper limit.
struct Range {
    std::string dimension;
    bool negate = false;
    bool inclusive = true;
    std::optional<double> lo, hi;

    bool holds(double v) const {
        bool in = true;
        if (lo) in = in && (inclusive ? v >= *lo : v > *lo);
        if (hi) in = in && (inclusive ? v <= *hi : v < *hi);
        // Flips the result when negated: for "!Z[0:10]", 5 is inside and fails, while 11 is
        // outside and holds.
        return in != negate;
    }
};

// Empty text means no bound. Otherwise the whole text must be a number: "10x" uses two of three
// characters and is refused. whole serves only the error message.
std::optional<double> bound(const std::string& text, const std::string& whole) {
    if (text.empty()) return std::nullopt;
    size_t used = 0;
    double v = 0;
    try {
        v = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size()) throw stage_error(STAGE, "Invalid limits '" + whole + "'");
    return v;
}

Range parse_range(const std::string& text) {
    static const std::regex form(R"(^\s*(!?)\s*([A-Za-z][A-Za-z0-9_]*)\s*([\[\(])([^:\]\)]*):([^:\]\)]*)([\]\)])\s*$)");
    std::smatch m;
    // Brackets must pair up, so "[1:5]" and "(1:5)" pass but "[1:5)" is refused.
    if (!std::regex_match(text, m, form) || (m[3] == "[") != (m[6] == "]"))
        throw stage_error(STAGE, "Invalid limits '" + text + "'");
    Range r;
    r.negate = m[1] == "!";
    r.dimension = m[2];
    r.inclusive = m[3] == "[";
    r.lo = bound(m[4], text);
    r.hi = bound(m[5], text);
    // Checking the name here is what lets apply_range look it up with at() without a failure.
    if (!dimensions().count(r.dimension))
        throw stage_error(STAGE, "Invalid dimension '" + r.dimension + "' in limits '" + text +
                                     "' (this stand-in knows X, Y, Z, Intensity, Classification, "
                                     "ReturnNumber and NumberOfReturns)");
    return r;
}

}  // namespace

void apply_range(const std::string& limits, PointCloud& cloud) {
    std::map<std::string, std::vector<Range>> by_dimension;
    std::stringstream ss(limits);
    std::string part;
    while (std::getline(ss, part, ',')) {
        Range r = parse_range(part);
        by_dimension[r.dimension].push_back(r);
    }
    // Reached with no ranges only when the limits text is empty; an empty part before a comma
    // already fails in parse_range.
    if (by_dimension.empty()) throw stage_error(STAGE, "Invalid limits '" + limits + "'");

    auto keep = [&](const Point& p) {
        for (const auto& [name, ranges] : by_dimension) {
            const double v = dimensions().at(name)(p);
            // "Classification[2:2],Classification[6:6],Z[0:100]" keeps classes 2 and 6, but only
            // at heights from 0 to 100.
            if (std::none_of(ranges.begin(), ranges.end(), [&](const Range& r) { return r.holds(v); }))
                return false;
        }
        return true;
    };
    auto& pts = cloud.points;
    // The points that remain keep their order.
    pts.erase(std::remove_if(pts.begin(), pts.end(), [&](const Point& p) { return !keep(p); }),
              pts.end());
}

}  // namespace standin
