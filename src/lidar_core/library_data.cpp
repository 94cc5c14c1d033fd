/*
 * Reads the data folders from the platform's environment, passes them to GDAL and PROJ through
 * their own calls, and reports whether both libraries find their data. Handing over changes
 * process-wide state: GDAL's configuration option, the search paths of its spatial references and
 * PROJ's default context. The GDAL check reads the folder back from that option, so it judges the
 * handed-over folder only when it runs afterwards. The PROJ check asks the environment again and
 * uses a context of its own.
 */
#include "lidar_core/library_data.h"

#include <memory>

#include <cpl_conv.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <ogr_srs_api.h>
#include <proj.h>

#include "base/files.h"
#include "system/platform.h"

namespace ombrivo {
namespace {

// A file every GDAL data folder holds (the schema of VRT files).
constexpr const char* GDAL_DATA_PROBE = "gdalvrt.xsd";

// An empty variable counts as unset, so no library is handed an empty folder name.
std::optional<std::string> set_variable(const char* name) {
    auto value = current_platform()->env->get(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

std::string in_quotes(const std::string& text) { return "\u201C" + text + "\u201D"; }

struct ContextDeleter {
    void operator()(PJ_CONTEXT* c) const { proj_context_destroy(c); }
};
struct PjDeleter {
    void operator()(PJ* p) const { proj_destroy(p); }
};

// Fills `line` on success and failure alike. `ctx` is declared before `pj`, so the transformation
// is destroyed first; PROJ needs the context to outlive it.
bool check_proj(std::string& line) {
    const std::optional<std::string> folder = proj_data_folder();
    std::unique_ptr<PJ_CONTEXT, ContextDeleter> ctx(proj_context_create());
    if (!ctx) {
        line = "PROJ data: no PROJ context can be made";
        return false;
    }
    // PROJ's complaints would go to standard error; the line says what failed.
    proj_log_level(ctx.get(), PJ_LOG_NONE);
    if (folder) {
        const char* paths[] = {folder->c_str()};
        proj_context_set_search_paths(ctx.get(), 1, paths);
    }
    // Where PROJ looked: our folder, else its own search path.
    const std::string where = folder ? *folder : std::string(proj_info().searchpath ? proj_info().searchpath : "");
    // The result is judged only after the database check: a missing proj.db makes `pj` null too,
    // and the database message tells the user more.
    std::unique_ptr<PJ, PjDeleter> pj(proj_create_crs_to_crs(ctx.get(), "EPSG:4326", "EPSG:3857", nullptr));
    const char* database = proj_context_get_database_path(ctx.get());
    if (!database || !*database) {
        line = "PROJ data: PROJ cannot open its database proj.db in the folder " + in_quotes(where) +
               ", so no coordinate transformation can be made. Reinstall Ombrivo, or set PROJ_DATA to a folder "
               "that holds proj.db.";
        return false;
    }
    if (!pj) {
        const char* why = proj_context_errno_string(ctx.get(), proj_context_errno(ctx.get()));
        line = std::string("PROJ data: the transformation from EPSG:4326 to EPSG:3857 cannot be made with ") +
               database + (why && *why ? std::string(" (") + why + ")" : std::string()) + ".";
        return false;
    }
    line = std::string("PROJ data: ") + database + " (EPSG:4326 to EPSG:3857 transforms)";
    return true;
}

bool check_gdal(std::string& line) {
    std::string file;
    std::string folder;
    if (const char* data = CPLGetConfigOption("GDAL_DATA", nullptr); data && *data) {
        // The folder in force must hold the data itself: GDAL would otherwise
        // quietly fall back to a folder of the machine it was built on.
        folder = data;
        // Copied into a std::string at once, because the buffer CPLFormFilename returns belongs to
        // GDAL and later calls reuse it.
        file = CPLFormFilename(data, GDAL_DATA_PROBE, nullptr);
        VSIStatBufL st;
        // An empty `file` means failure, while `folder` keeps its name and so selects the message
        // that names it.
        if (VSIStatL(file.c_str(), &st) != 0) file.clear();
    } else if (const char* found = CPLFindFile("gdal", GDAL_DATA_PROBE)) {
        file = found;
    }
    if (file.empty()) {
        line = folder.empty()
                   ? std::string("GDAL data: GDAL finds no data folder (GDAL_DATA is not set, and none of GDAL's own "
                                 "folders holds ") + GDAL_DATA_PROBE + "). Reinstall Ombrivo, or set GDAL_DATA."
                   : "GDAL data: the folder " + in_quotes(folder) + " does not hold GDAL's data (" + GDAL_DATA_PROBE +
                         "). Reinstall Ombrivo, or set GDAL_DATA to GDAL's data folder.";
        return false;
    }
    line = "GDAL data: " + path_text(path_from_text(file).parent_path());
    return true;
}

}  // namespace

// PROJ_LIB wins when both are set; if it is empty, PROJ_DATA is used.
std::optional<std::string> proj_data_folder() {
    if (auto folder = set_variable("PROJ_LIB")) return folder;
    return set_variable("PROJ_DATA");
}

void hand_data_folders_to_libraries() {
    const auto gdal = set_variable("GDAL_DATA");
    CPLSetConfigOption("GDAL_DATA", gdal ? gdal->c_str() : nullptr);
    const auto proj = proj_data_folder();
    // GDAL takes a null-ended list and PROJ a count, so one array serves both; without a folder
    // its first entry is null and the list is empty.
    const char* paths[] = {proj ? proj->c_str() : nullptr, nullptr};
    OSRSetPROJSearchPaths(paths);
    proj_context_set_search_paths(nullptr, proj ? 1 : 0, proj ? paths : nullptr);
}

LibraryDataCheck check_library_data() {
    LibraryDataCheck result;
    std::string proj_line, gdal_line;
    // Both checks run before their results are combined; `&&` on the calls themselves would leave
    // the GDAL line empty whenever PROJ fails.
    const bool proj_ok = check_proj(proj_line);
    const bool gdal_ok = check_gdal(gdal_line);
    result.report = proj_line + "\n" + gdal_line + "\n";
    result.ok = proj_ok && gdal_ok;
    return result;
}

}  // namespace ombrivo
