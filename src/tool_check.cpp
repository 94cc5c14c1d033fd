#include "tool_check.h"

#include <exception>
#include <sstream>
#include <system_error>

#include "lidar_core/aws_operations.h"
#include "lidar_core/hillshade_engine.h"
#include "lidar_core/library_data.h"
#include "utils/config.h"
#include "base/failures.h"
#include "system/platform.h"
#include "utils/subprocess_utils.h"

namespace ombrivo {
namespace {

// The first line of a tool's answer that says something (pdal frames its
// version between rules of dashes), without surrounding blanks.
std::string first_line(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto b = line.find_first_not_of(" \t\r-");
        if (b == std::string::npos) continue;
        const auto e = line.find_last_not_of(" \t\r");
        return line.substr(b, e - b + 1);
    }
    return {};
}

using Finder = std::string (*)(const ordered_json&);

// One report line for a tool; true when it was found and answered --version.
bool check_one(std::ostream& out, const char* name, Finder find, const ordered_json& config) {
    std::string path;
    try {
        path = find(config);
    } catch (const Failure& e) {
        out << name << ": not found: " << e.message() << "\n";
        return false;
    }
    try {
        // A tool counts as started when it answers with its version on
        // standard output; gdaldem does so and still exits with status 1.
        const CapturedRun run = run_tool_captured({path, "--version"}, get_bundled_lib_env());
        const std::string version = first_line(run.out);
        if (version.empty()) {
            const std::string why = first_line(run.err);
            out << name << ": " << path << " does not start (exit status " << run.exit_code
                << (why.empty() ? "" : ": " + why) << ")\n";
            return false;
        }
        out << name << ": " << path << " (" << version << ")\n";
        return true;
    } catch (const std::system_error& e) {
        out << name << ": " << path << " does not start (" << e.what() << ")\n";
        return false;
    }
}

}  // namespace

ToolCheck check_tools() {
    const auto platform = current_platform();
    std::ostringstream out;
    if (platform->frozen) {
        out << "Run: packaged (resource folder " << path_text(platform->resource_dir) << ")\n";
    } else {
        out << "Run: development (project folder " << path_text(platform->project_dir) << ")\n";
    }
    out << "Settings file: " << path_text(get_config_file()) << "\n";
    out << "Output folder: " << path_text(platform->app_root() / "output") << "\n";
    const ordered_json config = load_config();
    ToolCheck result;
    const bool pdal_ok = check_one(out, "pdal", &find_pdal, config);
    const bool gdaldem_ok = check_one(out, "gdaldem", &find_gdaldem, config);
    result.tools_start = pdal_ok && gdaldem_ok;
    const LibraryDataCheck data = check_library_data();
    out << data.report;
    result.library_data_ok = data.ok;
    result.report = out.str();
    return result;
}

}  // namespace ombrivo
