// KMZ export against the command-line route: three 6,437 x 6,437 float32
// hillshade-like GeoTIFFs become one KMZ, once through tifs_to_kmz and once
// through `gdal_translate -of PNG -ot Byte -scale` per file plus `zip` of the
// results, each run as a process. Prints both times and their ratio; the
// writer should stay within 1.2x of the command-line route.
//
// Usage: bench_kmz [rounds] [--keep]
//   rounds alternate the two routes (default 2); the inputs are made once in
//   a temporary folder, which is removed at the end unless --keep is given
//   (a kept folder is reused by the next run).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gdal.h>
#include <ogr_srs_api.h>
#include <spawn.h>
#include <sys/wait.h>

#include "lidar_core/kmz_export.h"

// POSIX leaves this declaration to the program. run passes it on so that child processes inherit
// the environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Cells per side. As uncompressed float32, one picture holds 6437 x 6437 x 4 = 165,739,876 bytes.
constexpr int SIZE = 6437;
constexpr double PI = 3.14159265358979323846;

// A smooth synthetic terrain with some roughness, shaded like gdaldem's
// classic hillshade (altitude 45, azimuth 315) and stored as float32.
void make_hillshade_tif(const fs::path& p, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> phase(0.0, 2.0 * PI);
    std::normal_distribution<float> rough(0.0f, 0.15f);
    const double p1 = phase(rng), p2 = phase(rng), p3 = phase(rng);
    auto dem = [&](int x, int y) {
        return 40.0 * std::sin(x / 700.0 + p1) * std::cos(y / 900.0 + p2) + 8.0 * std::sin((x + y) / 120.0 + p3) +
               2.0 * std::sin(x / 23.0) * std::sin(y / 31.0);
    };
    // Two extra cells per row hold the neighbours at x = -1 and x = SIZE, so edge cells need no
    // special case. Column x is stored at index x + 1.
    std::vector<float> prev(SIZE + 2), cur(SIZE + 2), next(SIZE + 2);
    auto fill_row = [&](std::vector<float>& row, int y) {
        for (int x = -1; x <= SIZE; ++x) row[static_cast<size_t>(x + 1)] = static_cast<float>(dem(x, y)) + rough(rng);
    };

    GDALDriverH gtiff = GDALGetDriverByName("GTiff");
    GDALDatasetH ds = GDALCreate(gtiff, p.c_str(), SIZE, SIZE, 1, GDT_Float32, nullptr);
    // Upper left corner, 0.5 m cells, and a negative row step because rows run from north to
    // south.
    double gt[6] = {500000.0, 0.5, 0.0, 4500000.0, 0.0, -0.5};
    GDALSetGeoTransform(ds, gt);
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(srs, 32618);
    GDALSetSpatialRef(ds, srs);
    // GDALSetSpatialRef keeps its own copy, so this one can be released here.
    OSRDestroySpatialReference(srs);
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);

    const double zenith = (90.0 - 45.0) * PI / 180.0;
    // Turns the compass bearing 315 (clockwise from north) into a mathematical angle
    // (counter-clockwise from east): 360 - 315 + 90 = 135 degrees, still north-west.
    const double azimuth = (360.0 - 315.0 + 90.0) * PI / 180.0;
    std::vector<float> out(SIZE);
    fill_row(prev, -1);
    fill_row(cur, 0);
    for (int y = 0; y < SIZE; ++y) {
        fill_row(next, y + 1);
        for (int x = 0; x < SIZE; ++x) {
            const size_t i = static_cast<size_t>(x + 1);
            // Central difference across two cells, a distance of 2 x 0.5 = 1 m.
            const double dzdx = (cur[i + 1] - cur[i - 1]) / (2 * 0.5);
            const double dzdy = (next[i] - prev[i]) / (2 * 0.5);
            const double slope = std::atan(std::hypot(dzdx, dzdy));
            const double aspect = std::atan2(dzdy, -dzdx);
            double v = 255.0 * (std::cos(zenith) * std::cos(slope) +
                                std::sin(zenith) * std::sin(slope) * std::cos(azimuth - aspect));
            // Flat ground gives 255 x cos 45 = 180.3 whatever the aspect. Slopes turned away from
            // the light can come out negative and are raised to 1.
            out[static_cast<size_t>(x)] = static_cast<float>(std::max(1.0, v));
        }
        if (GDALRasterIO(band, GF_Write, 0, y, SIZE, 1, out.data(), SIZE, 1, GDT_Float32, 0, 0) != CE_None) {
            std::fprintf(stderr, "cannot write %s\n", p.c_str());
            std::exit(1);
        }
        // Moves the window down one row without copying: prev takes the current row, cur the next
        // one, and next receives the old prev buffer, which fill_row overwrites.
        std::swap(prev, cur);
        std::swap(cur, next);
    }
    GDALClose(ds);
}

// Runs a program found through PATH and waits for it, so its full running time counts. No shell is
// involved, and paths with spaces need no quoting. Returns the exit code, or -1 if it could not
// start or did not exit normally.
int run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // The argument array must end with a null pointer.
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double time_writer(const std::vector<fs::path>& tifs, const fs::path& out) {
    const auto t0 = std::chrono::steady_clock::now();
    ombrivo::tifs_to_kmz(tifs, out, "", "Benchmark");
    return seconds_since(t0);
}

double time_command_line(const std::vector<fs::path>& tifs, const fs::path& work, const fs::path& out) {
    // Clearing up happens before the clock starts. The old archive has to go because zip would
    // otherwise update it instead of writing a new one.
    fs::remove_all(work);
    fs::create_directories(work);
    fs::remove(out);
    const auto t0 = std::chrono::steady_clock::now();
    // -j stores bare file names without their folders. The PNG paths are appended below as they
    // are produced.
    std::vector<std::string> zip_args = {"zip", "-q", "-j", out.string(), (work / "doc.kml").string()};
    {
        // A tiny placeholder document, closed before zip reads it.
        FILE* f = std::fopen((work / "doc.kml").c_str(), "wb");
        std::fputs("<kml/>", f);
        std::fclose(f);
    }
    for (size_t i = 0; i < tifs.size(); ++i) {
        const fs::path png = work / ("layer" + std::to_string(i) + ".png");
        if (run({"gdal_translate", "-q", "-of", "PNG", "-ot", "Byte", "-scale", tifs[i].string(), png.string()}) != 0)
            std::fprintf(stderr, "gdal_translate failed\n");
        zip_args.push_back(png.string());
    }
    if (run(zip_args) != 0) std::fprintf(stderr, "zip failed\n");
    return seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 2;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        // An argument other than --keep is taken as the number of rounds; text that is not a
        // number reads as 0 and is raised to 1.
        if (std::string(argv[i]) == "--keep") keep = true;
        else rounds = std::max(1, std::atoi(argv[i]));
    }
    GDALAllRegister();
    // The name is fixed, without a process id, so that a later run finds the inputs kept by
    // --keep.
    const fs::path base = fs::temp_directory_path() / "ombrivo_bench_kmz";
    fs::create_directories(base);
    std::vector<fs::path> tifs;
    for (unsigned i = 0; i < 3; ++i) {
        const fs::path p = base / ("bench_" + std::to_string(i) + "_classic.tif");
        // A file smaller than its raw pixel data, for example from an interrupted run, is
        // generated again.
        if (!fs::exists(p) || fs::file_size(p) < static_cast<std::uintmax_t>(SIZE) * SIZE * 4) {
            std::printf("generating %s ...\n", p.c_str());
            make_hillshade_tif(p, 1234 + i);
        }
        tifs.push_back(p);
    }

    std::vector<double> writer, command_line;
    for (int r = 0; r < rounds; ++r) {
        writer.push_back(time_writer(tifs, base / "writer.kmz"));
        command_line.push_back(time_command_line(tifs, base / "cli", base / "cli.kmz"));
        std::printf("round %d: tifs_to_kmz %.2f s, gdal_translate + zip %.2f s, ratio %.2f\n", r + 1, writer.back(),
                    command_line.back(), writer.back() / command_line.back());
    }
    // The fastest round is the one least disturbed by other load. At least one round has run, so
    // the iterator can be dereferenced.
    const double best_writer = *std::min_element(writer.begin(), writer.end());
    const double best_cli = *std::min_element(command_line.begin(), command_line.end());
    std::printf("best: tifs_to_kmz %.2f s, gdal_translate + zip %.2f s, ratio %.2f (target <= 1.20)\n", best_writer,
                best_cli, best_writer / best_cli);
    std::printf("sizes: writer %ju bytes, command line %ju bytes\n",
                static_cast<std::uintmax_t>(fs::file_size(base / "writer.kmz")),
                static_cast<std::uintmax_t>(fs::file_size(base / "cli.kmz")));
    // The intermediate PNGs go even with --keep, which leaves the inputs and the two archives.
    fs::remove_all(base / "cli");
    if (!keep) fs::remove_all(base);
    return 0;
}
