// The command line's options: `ombrivo run ...`, `ombrivo batch ...` and
// `ombrivo --help`, read with QCommandLineParser and handed to the runs of
// command_line.h. No window and no display are needed.
#include "command_line_main.h"

#include <atomic>
#include <cstring>
#include <iostream>
#include <string>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include "command_line.h"
#include "gui/kept_runs_dialog.h"
#include "gui/widgets.h"
#include "system/platform.h"
#include "base/console.h"
#include "base/failures.h"
#include "base/files.h"
#include "base/text.h"

namespace ombrivo {

namespace {

// Turns the words of the command line into a checked request and hands it to command_run or
// command_batch, whose result becomes the exit status. command_line_main picks the command by its
// first argument. Both command functions then parse, answer a help request, check operands and
// values, and start work last, so refused input ends in refuse() before anything has run. This
// flag is the state they share: set_flag_on_interrupt gets its address and the lambdas given to
// the runs poll it, so it has to outlive both, and nothing here clears it.
std::atomic<bool> interrupted{false};

std::string utf8(const QString& text) { return text.toStdString(); }

std::string exit_status_lines() {
    std::string lines = "Exit status:\n";
    for (const ExitStatusRow& row : EXIT_STATUSES) {
        std::string number = std::to_string(static_cast<int>(row.status));
        // Right-aligns the number in four columns: "0" gets three spaces in front, "130" gets one.
        // The min keeps the unsigned subtraction from wrapping round if a number had more than
        // four characters.
        lines += "  " + std::string(4 - std::min<size_t>(4, number.size()), ' ') + number + "  " + row.meaning + "\n";
    }
    return lines;
}

std::string view_list() {
    std::string all;
    for (const std::string& name : view_names()) all += (all.empty() ? "" : ", ") + name;
    return all;
}

const char* const OVERVIEW_HELP =
    "Usage:\n"
    "  ombrivo                      the window\n"
    "  ombrivo run --lat LAT --lon LON [options]\n"
    "                               one place, without a window\n"
    "  ombrivo batch PLACES.csv --out DIR [options]\n"
    "                               a list of places, one after the other\n"
    "  ombrivo --check              which pdal and gdaldem are used, and whether they start\n"
    "  ombrivo --version            the version\n"
    "  ombrivo run --help, ombrivo batch --help: their options\n";

// Refused input: the parser's sentence and where to read more.
int refuse(const std::string& command, const std::string& why) {
    // The command word goes into the hint as well, so it must be one that answers --help itself.
    // Writing to the error stream keeps a refusal out of the output a script reads.
    std::cerr << "ombrivo " << command << ": " << why << "\nTry 'ombrivo " << command << " --help'." << std::endl;
    return static_cast<int>(ExitStatus::usage);
}

// The options both commands read.
struct CommonOptions {
    // The default is text like a typed value, so a size that was not given passes through
    // checked_place in the same way as one that was.
    QCommandLineOption size{"size", "Area in square miles: 0.25, 0.5 or 1.0 (default 0.25).", "SQMI", "0.25"};
    QCommandLineOption views{"views",
                             QString::fromStdString("Views to make, comma-separated (default classic): " +
                                                    view_list() + "."),
                             "LIST", "classic"};
    // Declared as an ordinary option and tested with isSet, so the command functions decide when
    // help is printed and what is returned.
    QCommandLineOption help{QStringList{"h", "help"}, "This help."};
};

void prepare(QCommandLineParser& parser, CommonOptions& common) {
    // Makes "-lat 48" mean --lat; by default Qt would read it as the short options l, a and t run
    // together. A negative value needs no special form, since an option with a value takes the
    // next argument even if it starts with a dash, as in "--lon -80.5".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption(common.size);
    parser.addOption(common.views);
    parser.addOption(common.help);
}

// Call it once every option and positional argument has been added, because helpText() lists what
// the parser knows at that moment.
void print_help(const QCommandLineParser& parser, const std::string& synopsis, const std::string& about) {
    std::string text = utf8(parser.helpText());
    // Qt's own first line names the program file; ours names the command.
    const size_t first_break = text.find('\n');
    if (first_break != std::string::npos) text = text.substr(first_break + 1);
    std::cout << "Usage: " << synopsis << "\n" << about << "\n" << text << "\n" << exit_status_lines();
}

int run_command(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption lat{"lat", "Latitude of the centre, in degrees (WGS84).", "LAT"};
    const QCommandLineOption lon{"lon", "Longitude of the centre, in degrees (WGS84).", "LON"};
    parser.addOptions({lat, lon});
    CommonOptions common;
    prepare(parser, common);
    const QCommandLineOption collection{"collection",
                                        "Use this collection alone (its name in the coverage index) instead of "
                                        "letting smart selection choose.",
                                        "NAME"};
    const QCommandLineOption kmz{"kmz", "Write one KMZ with every view for Google Earth.", "FILE"};
    const QCommandLineOption geotiff{"geotiff", "Copy every view as a GeoTIFF into this folder.", "DIR"};
    const QCommandLineOption gpx{"gpx",
                                 "Write the square's centre and corners, with the ground's height, as GPX "
                                 "waypoints for a GPS unit or phone.",
                                 "FILE"};
    const QCommandLineOption keep{"keep", "Keep the run in the run library, to open it again without the network."};
    const QCommandLineOption compare_with{
        "compare-with",
        "Also run this other collection of the place on the same grid and make the height change (this one minus "
        "the run's, in metres), copied with --geotiff and a layer of --kmz.",
        "NAME"};
    parser.addOptions({collection, kmz, geotiff, gpx, keep, compare_with});
    parser.addPositionalArgument("run", "One place from coordinates to pictures.");
    // parse() reports an error and returns, where process() would print its own message and end
    // the program. An unknown option is therefore refused here with the usage status, even when
    // --help stands beside it.
    if (!parser.parse(arguments)) return refuse("run", utf8(parser.errorText()));
    if (parser.isSet(common.help)) {
        print_help(parser, "ombrivo run --lat LAT --lon LON [options]",
                   "Runs one place through the same chain as the Generate button: progress on standard error, "
                   "the run's record as JSON on standard output.");
        return 0;
    }
    // The command word is itself the first positional argument, so a correct call has exactly one
    // and a stray word is found at index 1.
    if (parser.positionalArguments().size() > 1)
        return refuse("run", "unexpected argument: " + utf8(parser.positionalArguments().at(1)));
    // Tested after the help branch, so that "ombrivo run --help" works without coordinates.
    if (!parser.isSet(lat) || !parser.isSet(lon)) return refuse("run", "--lat and --lon are both needed.");

    PlaceRequest place;
    RunOutputs outputs;
    try {
        // A --collection that was not given yields an empty string, which PlaceRequest takes as
        // smart selection.
        place = checked_place(utf8(parser.value(lat)), utf8(parser.value(lon)), utf8(parser.value(common.size)),
                              utf8(parser.value(collection)));
        outputs.views = parse_view_list(utf8(parser.value(common.views)));
    } catch (const InvalidValueFailure& e) {
        return refuse("run", e.message());
    }
    if (parser.isSet(kmz)) outputs.kmz = path_from_qstring(parser.value(kmz));
    if (parser.isSet(gpx)) outputs.gpx = path_from_qstring(parser.value(gpx));
    if (parser.isSet(geotiff)) outputs.geotiff_dir = path_from_qstring(parser.value(geotiff));
    // Needed with or without --keep: command_run also looks there for ground points it can use
    // instead of a download. The option decides only whether this run is added to the library.
    const fs::path library = run_library_folder();
    if (parser.isSet(keep)) outputs.keep_in = library;
    if (parser.isSet(compare_with)) {
        const std::string name = trim(utf8(parser.value(compare_with)));
        if (name.empty()) return refuse("run", "--compare-with needs a collection's name.");
        // Catches only a collection named with --collection. Under smart selection
        // place.collection is empty here, and compare_flights makes the same test against the
        // finished run's record.
        if (name == place.collection) return refuse("run", "--compare-with names the run's own collection.");
        outputs.compare_with = name;
    }
    // Installed once nothing is left to refuse. From here an interrupt sets the flag, and the run
    // ends when it next polls it.
    set_flag_on_interrupt(&interrupted);
    return command_run(place, outputs, std::cout, std::cerr, [] { return interrupted.load(); }, library);
}

int batch_command(const QStringList& arguments) {
    QCommandLineParser parser;
    CommonOptions common;
    prepare(parser, common);
    const QCommandLineOption out{"out", "The folder that receives a folder of pictures for each place.", "DIR"};
    parser.addOption(out);
    parser.addPositionalArgument("batch", "A list of places, one after the other.");
    parser.addPositionalArgument("PLACES.csv", "One place a line: lat,lon[,size[,collection]]; lines starting "
                                               "with # and a header line are skipped.");
    if (!parser.parse(arguments)) return refuse("batch", utf8(parser.errorText()));
    if (parser.isSet(common.help)) {
        print_help(parser, "ombrivo batch PLACES.csv --out DIR [options]",
                   "Runs each place of the file in turn: progress on standard error, one JSON line of result per "
                   "place on standard output.");
        return 0;
    }
    const QStringList positional = parser.positionalArguments();
    // Index 0 holds the word "batch" and index 1 the places file. "batch a.csv b.csv" therefore
    // gives three entries, and the message names b.csv.
    if (positional.size() < 2) return refuse("batch", "the places file is missing.");
    if (positional.size() > 2) return refuse("batch", "unexpected argument: " + utf8(positional.at(2)));
    if (!parser.isSet(out)) return refuse("batch", "--out DIR is needed.");
    std::vector<std::string> views;
    double size = 0.25;
    try {
        // Coordinates 0, 0 lie within the accepted ranges, so only the size can be refused here.
        // It becomes the default for lines of the file that give no size of their own.
        size = checked_place("0", "0", utf8(parser.value(common.size))).size_sqmi;
        views = parse_view_list(utf8(parser.value(common.views)));
    } catch (const InvalidValueFailure& e) {
        return refuse("batch", e.message());
    }
    const fs::path places = path_from_qstring(positional.at(1));
    std::error_code ec;
    // With the error_code overload a failed lookup gives false instead of throwing, so a missing
    // file and a folder are both refused as usage.
    if (!fs::is_regular_file(places, ec)) return refuse("batch", "cannot read the places file " + path_text(places) + ".");
    set_flag_on_interrupt(&interrupted);
    try {
        return command_batch(places, path_from_qstring(parser.value(out)), views, size, std::cout, std::cerr,
                             [] { return interrupted.load(); }, run_library_folder());
    } catch (const std::exception& e) {
        std::cerr << "ombrivo batch: " << e.what() << std::endl;
        // A failure that ends the whole batch keeps its kind in the status, as the table in
        // command_line.h sets out.
        return static_cast<int>(exit_status_of(e));
    }
}

}  // namespace

// Looks at the first argument alone and wants an exact match, so "ombrivo --lat 1 run" gives
// false, as do --check and --version.
bool is_command_line(int argc, char** argv) {
    if (argc < 2) return false;
    for (const char* word : {"run", "batch", "--help", "-h", "help"}) {
        if (std::strcmp(argv[1], word) == 0) return true;
    }
    return false;
}

int command_line_main(int argc, char** argv) {
    use_parent_console();
    // Standard output carries the results alone; every other line goes to
    // standard error.
    send_console_to_standard_error();
    // The application object has to exist before QCoreApplication::arguments() can be read. The
    // core class is enough, as no window is opened.
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    // value(1) gives an empty string when there is no such argument, where at(1) would be out of
    // range. Whatever is neither "run" nor "batch" falls through to the general help and status 0.
    const QString command = arguments.value(1);
    if (command == "run") return run_command(arguments);
    if (command == "batch") return batch_command(arguments);
    std::cout << OVERVIEW_HELP << "\n" << exit_status_lines();
    return 0;
}

}  // namespace ombrivo
