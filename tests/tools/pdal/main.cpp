// A stand-in for PDAL's command-line program, for Ombrivo's tests. It answers
// the commands the application sends, in PDAL's shapes and with PDAL's exit
// statuses, and refuses everything else loudly so that a wrong pipeline cannot
// pass unseen.
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "info.h"
#include "pipeline.h"
#include "point_cloud.h"

namespace {

const char* const USAGE =
    "usage: pdal <command> [options]\n"
    "\n"
    "This is a test stand-in for PDAL's pdal program, built for Ombrivo's tests.\n"
    "It is test equipment, never installed or shipped, and knows only:\n"
    "\n"
    "  pdal pipeline FILE          run a JSON pipeline of the stages readers.ept\n"
    "                              (dataType \"binary\"), readers.las, filters.range,\n"
    "                              writers.las and writers.gdal (output_type idw,\n"
    "                              count or both, on a grown grid or a fixed one)\n"
    "  pdal info --metadata FILE   a LAS file's metadata as JSON\n"
    "  pdal info --all FILE        the same with boundary, schema and statistics\n"
    "\n"
    "writers.las stores points uncompressed (LAS 1.4, point format 6) whatever\n"
    "its \"compression\" option says.\n";

// Returns the exit status so that callers can print the message and leave in one statement.
int fail(const std::string& message) {
    std::cerr << "PDAL: " << message << "\n\n";
    return 1;
}

// Gives the exit status for the arguments after the program name. Errors inside a command arrive
// as exceptions, which main turns into a message.
int run(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::cerr << USAGE;
        return 1;
    }
    const std::string& command = args[0];
    if (command == "pipeline") {
        if (args.size() != 2)
            return fail("pipeline: expected exactly one argument, the pipeline file.");
        // Throws on failure, so status 0 is reached only after every stage has run.
        standin::run_pipeline(args[1]);
        return 0;
    }
    if (command == "info") {
        // PDAL takes the option before or after the file.
        std::string option, file;
        for (size_t i = 1; i < args.size(); ++i) {
            std::string& slot = args[i].rfind("--", 0) == 0 ? option : file;
            // A second option or second file turns its slot into "?", which the check below
            // refuses: "info a.las b.las" leaves file as "?".
            if (!slot.empty()) slot = "?";
            else slot = args[i];
        }
        if (file.empty() || file == "?" || (option != "--metadata" && option != "--all"))
            return fail("info: this stand-in takes only 'info --metadata FILE' or 'info --all FILE'.");
        // The document is built in full before printing, so a failure in info_json leaves standard
        // output empty.
        std::cout << standin::info_json(file, option == "--all");
        return 0;
    }
    // Usage goes to standard error here too, keeping standard output for results.
    std::cerr << "PDAL: Couldn't find command '" << command << "'.\n\n" << USAGE;
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // PdalError derives from std::exception, as do the JSON library's errors, so both end as a
    // printed message and status 1.
    try {
        // Skips argv[0], the program name.
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}
