// The dataset catalogue: the cached coverage index of the public USGS LiDAR
// store, the listing of the collections that meet an area of interest, and
// the selection of one of them by rank.
#include "lidar_core/aws_operations.h"

#include <cstring>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>

#include <curl/curl.h>
#include <unicode/utf8.h>

#include "lidar_core/coverage_index.h"
#include "utils/config.h"
#include "base/console.h"
#include "base/failures.h"
#include "base/files.h"
#include "system/http.h"
#include "base/text.h"
#include "base/text_format.h"
#include "base/unicode_text.h"

namespace ombrivo {
namespace fs = std::filesystem;
namespace {

constexpr const char* CACHE_FILE_NAME = "aws_resources.geojson";
constexpr const char* INDEX_SOURCE_SUFFIX = ".source";
constexpr int DEFAULT_EPSG = 3857;
// What separates the flight year from the delivery year in a USGS name.
constexpr const char* LAS_DELIVERY = "_LAS_";

// Guards g_timeouts. The two accessors hold it just long enough to copy the struct, so no lock is
// held while a download runs.
std::mutex g_timeouts_mutex;
CatalogueTimeouts g_timeouts;

ordered_json read_cached_index(const fs::path& path) { return parse_json_document(read_whole_file(path)); }

// Beside the cached index: the address it was downloaded from, so that an
// index cached from one address (the public one, a mirror) is never taken
// for another's.
fs::path index_source_file(const fs::path& cache_file) {
    fs::path source = cache_file;
    source += INDEX_SOURCE_SUFFIX;
    return source;
}

// The address the cached index came from; absent when that is not known
// (no record, or one that cannot be read).
std::optional<std::string> cached_index_source(const fs::path& cache_file) {
    try {
        std::error_code ec;
        const fs::path source = index_source_file(cache_file);
        if (!fs::is_regular_file(source, ec)) return std::nullopt;
        return read_whole_file(source);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Stores a downloaded index with the address it came from. The old record
// goes first: a write cut short leaves an index of unknown origin, which is
// downloaded again, never one that claims the wrong address.
void store_index_cache(const fs::path& cache_file, const std::string& text, const std::string& address) {
    std::error_code ec;
    fs::remove(index_source_file(cache_file), ec);
    write_file_atomically(cache_file, text);
    write_file_atomically(index_source_file(cache_file), address);
}

// A text setting that replaces a built-in address when present.
std::string setting_or(const ordered_json& config, const char* key, const char* fallback) {
    // A value of another JSON type, or an empty string, counts as absent and yields the fallback
    // instead of an error.
    if (auto it = config.find(key); it != config.end() && it->is_string() &&
                                    !it->get_ref<const std::string&>().empty()) {
        return it->get<std::string>();
    }
    return fallback;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

const std::uint8_t* utf8_bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// Number of characters (code points) of UTF-8 text; each maximal ill-formed
// part counts as one, as the replacement character it decodes to.
size_t character_count(const std::string& s) {
    // ICU's U8_ macros work on signed 32-bit offsets, hence the narrowing.
    const auto length = static_cast<std::int32_t>(s.size());
    size_t n = 0;
    // U8_NEXT moves i past the character it reads, so the loop header advances only the count. A
    // two-byte letter followed by "19" is four bytes but counts 3.
    for (std::int32_t i = 0; i < length; ++n) {
        UChar32 c;
        U8_NEXT(utf8_bytes(s), i, length, c);
    }
    return n;
}

// Identifiers and years are read from text in any script: white space is
// Unicode's (a no-break space counts), and so are letters.
bool is_white_space(const Utf8Char& ch) { return ch.valid && is_unicode_white_space(ch.code_point); }

// Is the character that ends at byte `end` (exclusive) a letter?
bool ends_with_letter(const std::string& s, size_t end) {
    if (end == 0) return false;
    auto i = static_cast<std::int32_t>(end);
    UChar32 c;
    // U8_PREV steps back from `end` to the start of the preceding character. Ill-formed bytes give
    // a negative c, which the test below treats as no letter.
    U8_PREV(utf8_bytes(s), 0, i, c);
    return c >= 0 && is_unicode_letter(static_cast<char32_t>(c));
}

// Years from whole pieces of four digits: "USGS_LPC_OR_2019_B19" -> 2019.
std::optional<int> year_from_pieces(const std::string& text) {
    std::optional<int> best;
    // Length in bytes of the separator at byte i, or 0.
    auto separator = [&](size_t i) -> size_t {
        // Both marks are ASCII and so cannot occur inside a multi-byte UTF-8 character; testing
        // the single byte is enough.
        if (text[i] == '_' || text[i] == '-') return 1;
        const Utf8Char ch = decode_utf8(text, i);
        return is_white_space(ch) ? ch.length : 0;
    };
    size_t i = 0;
    // Each round skips a run of separators, then takes the piece up to the next one. Trailing
    // separators leave an empty piece at the end of the text, which the length test drops before
    // the loop ends.
    while (i < text.size()) {
        while (i < text.size()) {
            const size_t n = separator(i);
            if (n == 0) break;
            i += n;
        }
        const size_t start = i;
        while (i < text.size() && separator(i) == 0) ++i;
        // The length is in bytes, and together with the digit test it admits exactly four ASCII
        // digits. In "OR_2019_B19" the pieces are "OR", "2019" and "B19", and only the second
        // passes; "20190" is rejected as a whole rather than cut.
        if (i - start != 4) continue;
        if (!std::all_of(text.begin() + start, text.begin() + i, is_digit)) continue;
        const int year = std::stoi(text.substr(start, 4));
        // The latest plausible year wins: "2015_2018" gives 2018, while a piece such as "3010" is
        // out of range and ignored.
        if (year >= 1900 && year <= 2100 && (!best || year > *best)) best = year;
    }
    return best;
}

// Years from a two-digit ending after a letter: "...B97" -> 1997, "...C24" -> 2024.
// A UTM zone ("MS_Tupelo_UTM15") is no year.
std::optional<int> year_from_suffix(const std::string& value) {
    const std::string text = trim_unicode(value);
    if (character_count(text) < 3) return std::nullopt;
    const size_t n = text.size();
    if (!is_digit(text[n - 1]) || !is_digit(text[n - 2]) || !ends_with_letter(text, n - 2)) return std::nullopt;
    if (n >= 5 && ascii_lower(text.substr(n - 5, 3)) == "utm") return std::nullopt;
    const int yy = (text[n - 2] - '0') * 10 + (text[n - 1] - '0');
    return yy >= 90 ? 1900 + yy : 2000 + yy;
}

// The year the listing orders by.
double year_for_order(const CollectionYears& years) {
    if (years.flown) return *years.flown;
    if (years.delivered) return *years.delivered;
    return 1900.0;
}

// Every byte outside letters, digits and "-._~" percent-encoded (curl's
// escaping), so that an identifier from the index stays one path segment. A
// segment of dots alone ("." or "..") would still move up the path, so its
// dots are encoded too.
std::string percent_encode_segment(const std::string& text) {
    // Empty text also satisfies this test and returns empty. For ".." the result is "%2E%2E".
    if (text.find_first_not_of('.') == std::string::npos) {
        std::string dots;
        for (size_t i = 0; i < text.size(); ++i) dots += "%2E";
        return dots;
    }
    // Since curl 7.82 the handle is not used: no handle is needed.
    const std::unique_ptr<char, decltype(&curl_free)> escaped(
        curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())), &curl_free);
    if (!escaped) throw RuntimeFailure("Could not encode the collection identifier for its address");
    return escaped.get();
}

}  // namespace

namespace {

// A bbox element as a real: a number, or text that reads as one.
double bbox_value(const ordered_json& v) {
    // Throws instead of skipping. feature_box calls this outside its try block, so an unreadable
    // bbox element ends the whole listing with an error.
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) {
        if (const auto d = parse_real(v.get_ref<const std::string&>())) return *d;
        throw InvalidValueFailure("could not convert bbox value to a number: '" + v.get<std::string>() + "'");
    }
    throw InvalidValueFailure(std::string("bbox value is a JSON ") + v.type_name() + ", not a number");
}

// Recurses through arrays of any depth, so the nesting of a polygon, a multipolygon or a single
// ring needs no separate case. `found` is shared by the whole walk and tells the caller whether
// `box` holds anything.
void walk_coordinates(const ordered_json& value, BBox& box, bool& found) {
    if (!value.is_array()) return;
    for (const auto& item : value) {
        // An array of exactly two numbers is taken as a point. Anything else is walked into, and a
        // value that is not an array ends that branch.
        if (item.is_array() && item.size() == 2 && item[0].is_number() && item[1].is_number()) {
            const double x = item[0].get<double>();
            const double y = item[1].get<double>();
            // The first point seeds the box, because the zeros of a new BBox would otherwise pull
            // the origin into it. Points (-120, 40) and (-121, 42) give first {-120, 40, -120,
            // 40}, then {-121, 40, -120, 42}.
            if (!found) {
                box = {x, y, x, y};
                found = true;
            } else {
                box.minx = std::min(box.minx, x);
                box.miny = std::min(box.miny, y);
                box.maxx = std::max(box.maxx, x);
                box.maxy = std::max(box.maxy, y);
            }
        } else {
            walk_coordinates(item, box, found);
        }
    }
}

// Missing, null or empty counts as an empty object.
bool is_empty_member(const ordered_json& v) {
    // The JSON library's empty() answers false for a string value, so the text itself is tested as
    // well. Numbers and booleans are not empty, not even 0 and false.
    return v.is_null() || ((v.is_object() || v.is_array() || v.is_string()) && v.empty()) ||
           (v.is_string() && v.get_ref<const std::string&>().empty());
}

}  // namespace

const ordered_json& _member_or_empty(const ordered_json& feature, const char* name) {
    static const ordered_json empty_object = ordered_json::object();
    auto it = feature.find(name);
    if (it == feature.end() || is_empty_member(*it)) return empty_object;
    return *it;
}

std::optional<BBox> _feature_box(const ordered_json& feature) {
    if (auto it = feature.find("bbox"); it != feature.end() && it->is_array() && it->size() >= 4) {
        const ordered_json& b = *it;
        return BBox{bbox_value(b[0]), bbox_value(b[1]), bbox_value(b[2]), bbox_value(b[3])};
    }
    try {
        return _bbox_from_geometry(_member_or_empty(feature, "geometry"));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}


CatalogueTimeouts _catalogue_timeouts() {
    std::lock_guard<std::mutex> lock(g_timeouts_mutex);
    return g_timeouts;
}

void _set_catalogue_timeouts(const CatalogueTimeouts& timeouts) {
    std::lock_guard<std::mutex> lock(g_timeouts_mutex);
    g_timeouts = timeouts;
}

namespace {

// The renewal age of the cached index in days: the setting
// `aws_renewal_days` when it is a number, else the default, with a warning
// line naming the key for a value of another type.
double renewal_days(const ordered_json& config, const LogFunc& log) {
    const auto it = config.find("aws_renewal_days");
    if (it == config.end() || it->is_number()) return it == config.end() ? CACHE_EXPIRY_DAYS : it->get<double>();
    const std::string line = "Warning: setting aws_renewal_days is " + setting_shown(*it) +
                             ", which is not a number of days; using " + std::to_string(CACHE_EXPIRY_DAYS);
    if (log) {
        _log(log, line);
    } else {
        console_line(line);
    }
    return CACHE_EXPIRY_DAYS;
}

// The failure of the index download, with the kind of its cause: a server
// not reached, an HTTP error, or a body that is not JSON (a server that sent
// something else).
CollectionIndependentFailure index_failure(const std::exception& cause, const std::string& index_url,
                                           const std::string& lead) {
    const std::string message = lead + cause.what();
    if (const auto* ours = dynamic_cast<const Failure*>(&cause))
        return CollectionIndependentFailure(ours->kind(), message, ours->concern());
    if (dynamic_cast<const nlohmann::json::exception*>(&cause))
        return CollectionIndependentFailure(FailureKind::store_unreadable, message,
                                            FailureConcern::server(host_of(index_url), index_url));
    return CollectionIndependentFailure(failure_kind_of(cause), message, failure_concern_of(cause));
}

// The index by the rules of the cache: a fresh cache is used, an old one
// renewed and kept when the renewal fails, none downloaded. `read_cache`
// reads the cache file; `take_download` takes a download that was parsed
// and stored, outside the handling of download failures, so that what it
// finds wrong with the index reaches the caller as its own failure.
template <class Index, class ReadCache, class TakeDownload>
Index obtain_index(const LogFunc& log, const CancelCheck& cancel_check, ReadCache read_cache,
                   TakeDownload take_download) {
    const ordered_json config = load_config();
    const fs::path cache_file = get_cache_dir() / CACHE_FILE_NAME;
    const std::string index_url = setting_or(config, "aws_index_url", AWS_INDEX_URL);
    bool update_needed = false;

    std::error_code ec;
    bool cached = fs::is_regular_file(cache_file, ec);
    // A cached copy of another address, which is not used for this one.
    std::optional<std::string> other_source;
    if (cached) {
        const std::optional<std::string> source = cached_index_source(cache_file);
        if (source != index_url) {
            other_source = source ? *source : std::string("an unknown address");
            _log(log, "Cached coverage index came from " + *other_source + ", not " + index_url + "; it is not used");
            cached = false;
        }
    }
    if (cached) {
        try {
            const double limit = renewal_days(config, log);
            const auto modified = fs::last_write_time(cache_file);
            const double age_days =
                std::chrono::duration<double>(fs::file_time_type::clock::now() - modified).count() / 86400.0;
            if (age_days < limit) {
                _log(log, "Using cached coverage index (age: " + format_fixed(age_days, 1) + " days)");
                return read_cache(cache_file);
            }
            _log(log, "Cached index is " + format_fixed(age_days, 1) + " days old, updating...");
            update_needed = true;
        } catch (const std::exception& e) {
            _log(log, std::string("Error checking cache age (") + e.what() + "), using existing file");
            return read_cache(cache_file);
        }
    }

    std::string text;
    ordered_json document;
    try {
        _log(log, "Downloading coverage index from " + host_of(index_url) + "...");
        const CatalogueTimeouts timeouts = _catalogue_timeouts();
        text = http_get(index_url, timeouts.index_seconds, ca_bundle_for(config), timeouts.answer_seconds,
                        cancel_check);
        document = parse_json_document(text);
        store_index_cache(cache_file, text, index_url);
        _log(log, "Successfully downloaded and cached index");
    } catch (const CancelledFailure&) {
        throw;
    } catch (const std::exception& e) {
        if (update_needed && fs::exists(cache_file, ec) && cached_index_source(cache_file) == index_url) {
            _log(log, std::string("Download failed (") + e.what() + "), using cached version");
            return read_cache(cache_file);
        }
        // Every collection is found through the index: without it no attempt can succeed.
        if (other_source) {
            throw index_failure(e, index_url,
                                "Failed to download AWS LiDAR index, and the cached copy is of another address (" +
                                    *other_source + "): ");
        }
        throw index_failure(e, index_url, "Failed to download AWS LiDAR index and no cache available: ");
    }
    return take_download(cache_file, text, std::move(document));
}

}  // namespace

ordered_json ensure_aws_index(const LogFunc& log, const CancelCheck& cancel_check) {
    return obtain_index<ordered_json>(
        log, cancel_check, read_cached_index,
        [](const fs::path&, const std::string&, ordered_json&& document) { return std::move(document); });
}

BBox _bbox_from_geometry(const ordered_json& geometry) {
    BBox box;
    bool found = false;
    if (geometry.is_object()) {
        if (auto it = geometry.find("coordinates"); it != geometry.end()) walk_coordinates(*it, box, found);
    }
    // Without this check a geometry with no points would yield the all-zero box, which looks like
    // a real one at the origin.
    if (!found) throw RuntimeFailure("Geometry has no coordinate points");
    return box;
}

std::string bbox_text(const BBox& b) {
    return "(" + format_number(b.minx) + ", " + format_number(b.miny) + ", " + format_number(b.maxx) +
           ", " + format_number(b.maxy) + ")";
}

bool _bbox_intersects(const BBox& a, const BBox& b) {
    // The comparisons are strict, so boxes that merely share an edge or a corner intersect: one
    // ending at x = -100 meets one starting at x = -100.
    const bool apart = a.maxx < b.minx || a.minx > b.maxx || a.maxy < b.miny || a.miny > b.maxy;
    return !apart;
}

std::optional<std::string> _extract_dataset_id(const ordered_json& props) {
    if (!props.is_object()) return std::nullopt;
    // The first usable name in this order wins. Values that are not strings, or are blank after
    // trimming, are passed over: {"id": 17, "name": " OR_2019 "} gives "OR_2019".
    for (const char* name : {"id", "ID", "Id", "name", "Name", "title", "Title"}) {
        auto it = props.find(name);
        if (it == props.end() || !it->is_string()) continue;
        std::string id = trim_unicode(it->get_ref<const std::string&>());
        if (!id.empty()) return id;
    }
    return std::nullopt;
}

CollectionYears collection_years(const ordered_json& props) {
    CollectionYears years;
    if (!props.is_object()) return years;
    auto take = [](std::optional<int>& best, std::optional<int> year) {
        if (year && (!best || *year > *best)) best = year;
    };
    // A USGS name "..._2012_LAS_2018" was flown in 2012 and delivered as LAS
    // in 2018: the years before "_LAS_" are of the flight, those after it
    // of the delivery. Years in any other text are of the flight.
    for (const auto& [key, value] : props.items()) {
        if (!value.is_string()) continue;
        const std::string& text = value.get_ref<const std::string&>();
        if (const size_t las = text.find(LAS_DELIVERY); las != std::string::npos) {
            take(years.flown, year_from_pieces(text.substr(0, las)));
            take(years.delivered, year_from_pieces(text.substr(las + std::strlen(LAS_DELIVERY))));
        } else {
            take(years.flown, year_from_pieces(text));
        }
    }
    if (!years.flown && !years.delivered) {
        for (const auto& [key, value] : props.items()) {
            if (value.is_string()) take(years.flown, year_from_suffix(value.get_ref<const std::string&>()));
        }
    }
    return years;
}

double _extract_year(const ordered_json& props) { return year_for_order(collection_years(props)); }

std::string collection_years_text(const CollectionYears& years) {
    if (years.flown && years.delivered && *years.flown != *years.delivered)
        return "flown " + std::to_string(*years.flown) + ", delivered " + std::to_string(*years.delivered);
    if (years.flown) return std::to_string(*years.flown);
    if (years.delivered) return "delivered " + std::to_string(*years.delivered);
    return "year unknown";
}

std::string square_share_text(double share) {
    const double percent = std::round(share * 100);
    if (percent < 1 && share > 0) return "less than 1% of the square";
    return format_fixed(percent, 0) + "% of the square";
}

DatasetListing list_intersecting_datasets(const BBox& bbox4326, const LogFunc& log, const CancelCheck& cancel_check) {
    const std::shared_ptr<const CoverageIndex> index = obtain_index<std::shared_ptr<const CoverageIndex>>(
        log, cancel_check, coverage_index_of_file, coverage_index_of_download);
    DatasetListing listing = index->meeting(bbox4326, log);
    // Newest flight first; within a year, identifiers in descending
    // code-point order (byte order of UTF-8); ties keep the index order.
    std::vector<double> years(listing.size());
    std::vector<size_t> order(listing.size());
    for (size_t i = 0; i < listing.size(); ++i) {
        years[i] = year_for_order(listing[i].years);
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (years[a] != years[b]) return years[a] > years[b];
        return listing[a].id > listing[b].id;
    });
    DatasetListing sorted;
    sorted.reserve(listing.size());
    for (const size_t i : order) sorted.push_back(std::move(listing[i]));
    return sorted;
}

namespace {

// The horizontal EPSG code of an ept.json document; 3857 when it holds none.
int epsg_of_ept_document(const ordered_json& doc) {
    if (!doc.is_object()) return DEFAULT_EPSG;
    const auto srs_it = doc.find("srs");
    if (srs_it == doc.end() || is_empty_member(*srs_it)) return DEFAULT_EPSG;
    if (!srs_it->is_object()) return DEFAULT_EPSG;
    const auto h = srs_it->find("horizontal");
    if (h == srs_it->end()) return DEFAULT_EPSG;
    if (h->is_number_integer()) {
        if (h->is_number_unsigned()) {
            const auto u = h->get<std::uint64_t>();
            return u <= static_cast<std::uint64_t>(INT_MAX) ? static_cast<int>(u) : DEFAULT_EPSG;
        }
        const auto i = h->get<std::int64_t>();
        return i >= INT_MIN && i <= INT_MAX ? static_cast<int>(i) : DEFAULT_EPSG;
    }
    if (h->is_string()) {
        const std::string& text = h->get_ref<const std::string&>();
        if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit)) return DEFAULT_EPSG;
        const std::string digits = text.substr(std::min(text.find_first_not_of('0'), text.size()));
        if (digits.size() > 9) return DEFAULT_EPSG;
        return digits.empty() ? 0 : std::stoi(digits);
    }
    return DEFAULT_EPSG;
}

// The collection's horizontal EPSG code from its ept.json; 3857 when it
// cannot be fetched. `failure`, when given, hears why the document could not
// be fetched, or that what the store sent is no JSON object. A cancel ends
// the fetch at once.
int ept_srs_epsg(const std::string& ept_url, const std::optional<std::string>& ca_bundle,
                 std::optional<StoreFetchFailure>* failure = nullptr, const CancelCheck& cancel_check = {}) {
    std::string text;
    try {
        const CatalogueTimeouts timeouts = _catalogue_timeouts();
        text = http_get(ept_url, timeouts.ept_seconds, ca_bundle, timeouts.answer_seconds, cancel_check);
    } catch (const CancelledFailure&) {
        throw;
    } catch (const HttpStatusFailure& e) {
        if (failure) {
            *failure = StoreFetchFailure{"the server answered " + std::to_string(e.status()) + " for " + ept_url, true,
                                         FailureKind::store_error, e.concern()};
        }
        return DEFAULT_EPSG;
    } catch (const Failure& e) {
        if (failure) *failure = StoreFetchFailure{e.message(), false, e.kind(), e.concern()};
        return DEFAULT_EPSG;
    }
    try {
        const ordered_json doc = parse_json_document(text);
        if (doc.is_object()) return epsg_of_ept_document(doc);
    } catch (const std::exception&) {
    }
    if (failure) {
        *failure = StoreFetchFailure{"the server sent something that is not an EPT description for " + ept_url, true,
                                     FailureKind::store_unreadable, FailureConcern::server(host_of(ept_url), ept_url)};
    }
    return DEFAULT_EPSG;
}

}  // namespace

DatasetSelection select_dataset_for_bbox(const BBox& bbox4326, int rank, const LogFunc& log,
                                        const CancelCheck& cancel_check) {
    if (rank < 0) rank = 0;
    DatasetListing listing = list_intersecting_datasets(bbox4326, log, cancel_check);
    if (listing.empty()) {
        throw RuntimeFailure(FailureKind::no_coverage, std::string(NO_DATASETS_TEXT) +
                             " found for this location. Try a different area within the United States.");
    }
    if (static_cast<size_t>(rank) >= listing.size()) {
        throw RuntimeFailure(std::string(RANK_BEYOND_TEXT) + " " + std::to_string(rank) + " " +
                             RANK_BEYOND_COUNT_TEXT + " " +
                             std::to_string(listing.size()) + " dataset(s) available.");
    }
    DatasetEntry& entry = listing[static_cast<size_t>(rank)];
    const ordered_json config = load_config();
    const std::string base_url = setting_or(config, "aws_base_url", AWS_BASE_URL);

    DatasetSelection selection;
    selection.id = entry.id;
    selection.ept_url = base_url + "/usgs-lidar-public/" + percent_encode_segment(entry.id) + "/ept.json";
    selection.epsg = ept_srs_epsg(selection.ept_url, ca_bundle_for(config), &selection.ept_failure, cancel_check);
    selection.listing_size = listing.size();
    selection.square_share = entry.square_share;
    selection.props = std::move(entry.props);
    if (!selection.props.contains("id")) selection.props["id"] = entry.id;

    _log(log, "Selected dataset: " + entry.id);
    _log(log, "EPT URL: " + selection.ept_url);
    _log(log, "EPSG: " + std::to_string(selection.epsg));
    return selection;
}

// Runs the same lookup for callers that hold only the address; the settings are loaded just for
// the CA bundle.
int _get_ept_srs_epsg(const std::string& ept_url) { return ept_srs_epsg(ept_url, ca_bundle_for(load_config())); }

}  // namespace ombrivo
