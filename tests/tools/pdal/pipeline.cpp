/*
 * Reads a JSON pipeline and runs its stages over one shared point cloud. Work happens in two
 * passes: each stage's factory first reads its options through Options and returns a Step, a
 * closure holding the checked values, and only when the whole list has passed are the steps called
 * in order. A mistake in the last stage therefore stops the run before the first one opens its
 * input. Readers append to the cloud, the filter thins it and writers store what it holds at that
 * point.
 */
#include "pipeline.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ept_reader.h"
#include "gdal_writer.h"
#include "las_file.h"
#include "range_filter.h"

namespace standin {
namespace {

using nlohmann::json;
using Step = std::function<void(PointCloud&)>;

// One stage's options as the pipeline gives them; every getter checks the
// value, and the stage fails on any option it did not read.
class Options {
public:
    // Keeps a reference to the stage's JSON object, which must outlive this one; in run_pipeline
    // the parsed document does.
    Options(std::string stage, const json& object) : stage_(std::move(stage)), object_(object) {}

    // Does not mark the option as read, so one that is only probed still fails in finish.
    bool has(const std::string& name) const { return object_.contains(name); }

    // A number is accepted too and comes back as its JSON text, so 5 gives "5".
    std::string text(const std::string& name) {
        const json& v = take(name);
        if (v.is_string()) return v.get<std::string>();
        if (v.is_number()) return v.dump();
        throw invalid(name, v.dump());
    }

    // Takes a JSON number or a text that is a number to its last character: "2.5" passes, "2.5m"
    // does not.
    double number(const std::string& name) {
        const json& v = take(name);
        if (v.is_number()) return v.get<double>();
        if (v.is_string()) {
            const std::string s = v.get<std::string>();
            size_t used = 0;
            try {
                // An exception from stod, for text that is no number or is out of range, falls
                // through to the same error as trailing characters.
                const double d = std::stod(s, &used);
                if (used == s.size()) return d;
            } catch (const std::exception&) {
            }
        }
        throw invalid(name, v.dump());
    }

    // PDAL reads a flag from JSON true/false or their texts.
    bool boolean(const std::string& name) {
        const json& v = take(name);
        if (v.is_boolean()) return v.get<bool>();
        if (v.is_string() && (v == "true" || v == "false")) return v == "true";
        throw invalid(name, v.dump());
    }

    // Goes through number, so 3, 3.0 and "3" all give 3, while 3.5 fails. The 1e9 limit keeps the
    // cast within int, and NaN fails because it never equals its floor.
    int integer(const std::string& name) {
        const double d = number(name);
        if (d != std::floor(d) || std::fabs(d) > 1e9) throw invalid(name, object_[name].dump());
        return static_cast<int>(d);
    }

    // A required option missing, or an option nobody asked for, is an error.
    void require(const std::string& name) const {
        if (!has(name)) throw stage_error(stage_, "Missing value for option '" + name + "'.");
    }
    // Call it after the factory has read its options; any earlier, it would refuse options that
    // are merely still unread.
    void finish() const {
        for (const auto& [name, value] : object_.items())
            if (name != "type" && !used_.count(name))
                throw stage_error(stage_, "Unexpected argument '" + name + "'.");
    }

    // Builds the error without throwing it, so callers write the throw themselves and the compiler
    // sees that the path ends there.
    PdalError invalid(const std::string& name, const std::string& value) const {
        return stage_error(stage_, "Invalid value " + value + " for option '" + name + "'.");
    }

private:
    // Every getter comes through here, which is what makes used_ a complete record of the options
    // read.
    const json& take(const std::string& name) {
        require(name);
        used_.insert(name);
        return object_.at(name);
    }

    std::string stage_;
    const json& object_;
    std::set<std::string> used_;
};

// Each factory copies what its step needs into the closure, because the Options object is gone by
// the time the steps run.
Step ept_reader(Options& o) {
    const std::string filename = o.text("filename");
    std::optional<Bounds> bounds;
    if (o.has("bounds")) {
        const std::string text = o.text("bounds");
        bounds = parse_bounds(text);
        if (!bounds) throw o.invalid("bounds", "'" + text + "'");
    }
    return [filename, bounds](PointCloud& cloud) {
        PointCloud read = read_ept(filename, bounds);
        // Appending lets several readers feed one cloud; the first coordinate system that is not
        // empty is kept.
        cloud.points.insert(cloud.points.end(), read.points.begin(), read.points.end());
        if (cloud.srs_wkt.empty()) cloud.srs_wkt = read.srs_wkt;
    };
}

Step las_reader(Options& o) {
    const std::string filename = o.text("filename");
    return [filename](PointCloud& cloud) {
        LasFile file = read_las("readers.las", filename);
        cloud.points.insert(cloud.points.end(), file.cloud.points.begin(), file.cloud.points.end());
        if (cloud.srs_wkt.empty()) cloud.srs_wkt = file.cloud.srs_wkt;
    };
}

Step range_filter(Options& o) {
    const std::string limits = o.text("limits");
    PointCloud probe;
    // Running the limits over an empty cloud checks their text and changes nothing.
    apply_range(limits, probe);  // reports bad limits before anything is read
    return [limits](PointCloud& cloud) { apply_range(limits, cloud); };
}

Step las_writer(Options& o) {
    const std::string filename = o.text("filename");
    if (o.has("compression")) {
        // Accepted for the pipeline's sake; the points are stored uncompressed.
        static const std::set<std::string> known = {"laszip", "lazperf", "true", "false", "none"};
        const std::string c = o.text("compression");
        if (!known.count(c)) throw o.invalid("compression", "'" + c + "'");
    }
    return [filename](PointCloud& cloud) { write_las(filename, cloud); };
}

// Fills a GdalWriterOptions from the stage; optional settings that are left out keep that struct's
// defaults.
Step gdal_writer(Options& o) {
    GdalWriterOptions w;
    w.filename = o.text("filename");
    w.resolution = o.number("resolution");
    // Written as a negated comparison so that NaN, which number accepts as the text "nan", is
    // refused along with zero and negatives.
    if (!(w.resolution > 0)) throw o.invalid("resolution", std::to_string(w.resolution));
    if (o.has("radius")) w.radius = o.number("radius");
    if (o.has("window_size")) {
        w.window_size = o.integer("window_size");
        if (w.window_size < 0) throw o.invalid("window_size", std::to_string(w.window_size));
    }
    if (o.has("nodata")) w.nodata = o.number("nodata");
    if (o.has("gdaldriver")) {
        w.driver = o.text("gdaldriver");
        if (w.driver != "GTiff") throw o.invalid("gdaldriver", "'" + w.driver + "' (this stand-in writes GTiff only)");
    }
    if (o.has("output_type")) {
        // PDAL's list form: types separated by commas, a band each.
        const std::string t = o.text("output_type");
        std::stringstream ss(t);
        std::vector<std::string> types;
        for (std::string one; std::getline(ss, one, ',');) {
            // Trims blanks on both sides, so "idw, count" gives "idw" and "count". An all-blank
            // entry becomes empty and is refused below.
            one.erase(0, one.find_first_not_of(' '));
            one.erase(one.find_last_not_of(' ') + 1);
            if (one != "idw" && one != "count")
                throw o.invalid("output_type", "'" + t + "' (this stand-in grids idw and count only)");
            // Repeats are dropped and first mentions keep their order: "count,idw,count" asks for
            // two bands.
            if (std::find(types.begin(), types.end(), one) == types.end()) types.push_back(one);
        }
        // Reached only for an empty text, since any other yields at least one entry to check.
        if (types.empty()) throw o.invalid("output_type", "'" + t + "'");
        w.output_types = types;
    }
    if (o.has("binmode")) w.binmode = o.boolean("binmode");
    // PDAL takes all four of origin_x, origin_y, width and height, or none.
    const int frame = int(o.has("origin_x")) + int(o.has("origin_y")) + int(o.has("width")) + int(o.has("height"));
    // Giving width alone makes frame 1 and fails; only 0 or 4 pass.
    if (frame != 0 && frame != 4)
        throw stage_error("writers.gdal", "Must specify all or none of 'origin_x', 'origin_y', 'width' and 'height'.");
    if (frame == 4) {
        w.fixed_grid = true;
        w.origin_x = o.number("origin_x");
        w.origin_y = o.number("origin_y");
        w.width = o.integer("width");
        w.height = o.integer("height");
    }
    if (o.has("data_type")) {
        const std::string t = o.text("data_type");
        // Maps each accepted spelling to one name, so "double" is passed on as "float64".
        static const std::map<std::string, std::string> types = {
            {"float32", "float32"}, {"float", "float32"}, {"float64", "float64"}, {"double", "float64"}};
        if (!types.count(t)) throw o.invalid("data_type", "'" + t + "'");
        w.data_type = types.at(t);
    }
    if (o.has("gdalopts")) {
        std::stringstream ss(o.text("gdalopts"));
        std::string kv;
        // "A=1,,B=2" gives two options, as empty parts are skipped.
        while (std::getline(ss, kv, ','))
            if (!kv.empty()) w.creation_options.push_back(kv);
    }
    return [w](PointCloud& cloud) { write_gdal(w, cloud); };
}

// Links a stage's type to its factory. A new stage needs an entry here, and the list in
// run_pipeline's error text should name it.
const std::map<std::string, std::function<Step(Options&)>>& stages() {
    static const std::map<std::string, std::function<Step(Options&)>> table = {
        {"readers.ept", ept_reader},   {"readers.las", las_reader},
        {"filters.range", range_filter}, {"writers.las", las_writer},
        {"writers.gdal", gdal_writer},
    };
    return table;
}

// Judges by prefix alone and serves only the error text; a type with neither prefix is called a
// filter.
std::string stage_kind(const std::string& type) {
    if (type.rfind("readers.", 0) == 0) return "reader";
    if (type.rfind("writers.", 0) == 0) return "writer";
    return "filter";
}

json read_document(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw open_error(path, std::strerror(errno));
    std::ostringstream ss;
    ss << in.rdbuf();
    try {
        return json::parse(ss.str());
    } catch (const json::parse_error& e) {
        throw PdalError("Pipeline: Unable to parse pipeline:\n" + std::string(e.what()));
    }
}

}  // namespace

void run_pipeline(const std::string& pipeline_file) {
    const json doc = read_document(pipeline_file);
    // Accepts an object with a "pipeline" member or a bare array. Both branches are const
    // references, so the list stays part of doc and is not copied.
    const json& list = doc.is_object() && doc.contains("pipeline") ? doc["pipeline"] : doc;
    if (!list.is_array() || list.empty())
        throw PdalError("Pipeline: the document must hold a non-empty \"pipeline\" array of stages.");

    std::vector<Step> steps;
    for (const json& stage : list) {
        if (!stage.is_object() || !stage.contains("type") || !stage["type"].is_string())
            throw PdalError("Pipeline: every stage must be an object with a \"type\" "
                            "(this stand-in does not infer stages from file names): " +
                            stage.dump());
        const std::string type = stage["type"].get<std::string>();
        const auto it = stages().find(type);
        if (it == stages().end())
            throw PdalError("Couldn't create " + stage_kind(type) + " stage of type '" + type +
                            "'.\nThis test stand-in knows readers.ept, readers.las, "
                            "filters.range, writers.las and writers.gdal.");
        Options options(type, stage);
        // The factory throws on a bad or missing option, which ends the run while no step has been
        // called.
        steps.push_back(it->second(options));
        options.finish();
    }

    PointCloud cloud;
    // An exception here skips the remaining steps, but files already written by earlier writers
    // stay in place.
    for (const Step& step : steps) step(cloud);
}

}  // namespace standin
