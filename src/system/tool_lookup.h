#pragma once
// The search both tool finders share: override or tool folder, settings path,
// environment variable, well-known install locations, then the search path.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "system/platform.h"

namespace ombrivo {

struct ToolSpec {
    std::string name;              // "pdal", "gdaldem"
    std::string env_var;           // "PDAL_BIN", "GDALDEM_BIN"
    bool needs_execute = false;    // acceptance test: regular file [and executable]
    std::vector<std::string> qgis_versions;  // Windows QGIS installs probed, newest first
    std::string not_found_message;
};

// Path text of the program to run; NotFoundFailure(tool.not_found_message)
// when there is none. `bundled` is what the application's own policy found
// first (an enabled override or the program in the tool folder); it wins
// when present. `config` may be null (absent).
std::string find_tool(const ToolSpec& tool, const ordered_json& config, const std::optional<std::string>& bundled);

// The program `find` gives for `config`, for a run that needs it: a tool that
// cannot be found fails the run, a RuntimeFailure of kind tool_missing with
// the same message and the tool's name.
std::string find_for_run(const std::function<std::string(const ordered_json&)>& find, const ordered_json& config);

// The well-known install locations for the platform in force, in search order.
std::vector<std::string> tool_candidates(const ToolSpec& tool);

// Looks `command` up in PATH as a command shell would (PATHEXT on Windows).
std::optional<std::string> which(const std::string& command);

}  // namespace ombrivo
