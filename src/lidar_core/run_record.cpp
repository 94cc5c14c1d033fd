/*
 * Picks values out of a run's JSON record and turns them into display lines. The lookup helpers
 * return pointers into the record, or null at the first level that is absent or of the wrong type,
 * so a partial record gives fewer lines instead of an error. The summary builder takes each value
 * through them and appends its lines in a fixed order. Nothing is cached or changed; the record
 * must outlive the pointers.
 */
#include "lidar_core/run_record.h"

#include <cmath>

#include "base/text_format.h"
#include "lidar_core/aws_operations.h"

namespace ombrivo {

const ordered_json* run_metadata_number(const ordered_json& record, const char* key) {
    if (!record.is_object()) return nullptr;
    const auto md = record.find("metadata");
    if (md == record.end() || !md->is_object()) return nullptr;
    const auto v = md->find(key);
    if (v == md->end() || !v->is_number()) return nullptr;
    return &*v;
}

// A stored 0 and a missing number look the same here, so callers test for greater than 0 before
// using the result.
double run_metadata_real(const ordered_json& record, const char* key) {
    const ordered_json* v = run_metadata_number(record, key);
    return v ? v->get<double>() : 0.0;
}

namespace {

// Unlike run_metadata_number this accepts a value of any type; the caller must check for a string
// or array before reading it.
const ordered_json* run_metadata_member(const ordered_json& record, const char* key) {
    if (!record.is_object()) return nullptr;
    const auto md = record.find("metadata");
    if (md == record.end() || !md->is_object()) return nullptr;
    const auto v = md->find(key);
    return v == md->end() ? nullptr : &*v;
}

// A failure's message on one line: its lines joined by spaces, cut after
// REASON_CHARS characters (at a character boundary) with an ellipsis.
constexpr size_t REASON_CHARS = 90;
std::string one_line(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // A run of breaks such as "\r\n" gives one space, and breaks at the start give none.
        if (c == '\n' || c == '\r' || c == '\t') {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    if (out.size() <= REASON_CHARS) return out;
    // The limit counts UTF-8 bytes. Continuation bytes have the form 10xxxxxx, so stepping back
    // over them ends on a lead byte: with a three-byte character at offsets 89 to 91, cut goes
    // from 90 to 89 and the whole character is dropped.
    size_t cut = REASON_CHARS;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    return out.substr(0, cut) + "\u2026";
}

}  // namespace

std::vector<std::string> run_summary_lines(const ordered_json& record) {
    std::vector<std::string> lines;
    if (const ordered_json* c = run_metadata_member(record, "collection"); c && c->is_string()) {
        CollectionYears years;
        auto year = [&](const char* key) -> std::optional<int> {
            const ordered_json* y = run_metadata_number(record, key);
            // A year stored as a fraction or as text counts as unknown.
            if (!y || !y->is_number_integer()) return std::nullopt;
            return static_cast<int>(y->get<long long>());
        };
        years.flown = year("collection_year");
        years.delivered = year("collection_delivered");
        lines.push_back("Collection: " + c->get<std::string>() + " (" + collection_years_text(years) + ")");
        if (const ordered_json* share = run_metadata_number(record, "collection_share"))
            lines.push_back("Its outline covers " + square_share_text(share->get<double>()));
    }
    if (const ordered_json* list = run_metadata_member(record, "passed_over");
        list && list->is_array() && !list->empty()) {
        lines.push_back("Newer collections passed over:");
        for (const ordered_json& p : *list) {
            if (!p.is_object()) continue;
            std::string name = p.value("collection", std::string());
            // The contains test must come first: operator[] on a const object requires the key to
            // exist.
            if (name.empty() && p.contains("rank") && p["rank"].is_number_integer())
                name = "rank " + std::to_string(p["rank"].get<long long>());
            lines.push_back("\u2022 " + name + ": " + one_line(p.value("reason", std::string())));
        }
    }
    if (const ordered_json* n = run_metadata_number(record, "ground_points")) {
        std::string line = "Ground points: " + format_thousands(n->get<std::int64_t>());
        if (const ordered_json* d = run_metadata_number(record, "ground_density"))
            line += " (" + format_fixed(d->get<double>(), 2) + " per m\u00b2)";
        lines.push_back(line);
    }
    double scale = run_metadata_real(record, "ground_metres_per_unit");
    // Written as !(scale > 0) so that NaN is caught along with 0, which also stands for a missing
    // scale; infinity needs its own test.
    if (!(scale > 0) || !std::isfinite(scale)) scale = 1.0;
    const bool converted = std::fabs(scale - 1.0) > 1e-9;
    const double spacing = run_metadata_real(record, "point_spacing");
    const double resolution = run_metadata_real(record, "dem_resolution");
    // Spacing and resolution are stored in map units. With a scale of 0.75, a spacing of 2 reads
    // "1.500m on the ground (2.000 map units)".
    if (spacing > 0) {
        lines.push_back(converted ? "Point spacing: " + format_fixed(spacing * scale, 3) + "m on the ground (" +
                                        format_fixed(spacing, 3) + " map units)"
                                  : "Point spacing: " + format_fixed(spacing, 3) + "m");
    }
    if (resolution > 0) {
        lines.push_back(converted ? "DEM resolution: " + format_fixed(resolution * scale, 2) + "m on the ground (" +
                                        format_fixed(resolution, 2) + " map units)"
                                  : "DEM resolution: " + format_fixed(resolution, 2) + "m");
    }
    return lines;
}

}  // namespace ombrivo
