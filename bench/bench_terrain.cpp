// Cost and memory of the terrain views against `gdaldem hillshade` on the
// same DEM, in one run: a square mile at 0.25 m (6,437 x 6,437 Float32 cells,
// what a user's largest run gives) and a 1,000 x 1,000 DEM. Each view is
// rendered file to file as the viewer renders it (read the DEM, compute,
// write the GeoTIFF; openness of both signs as two renders, one after the
// other), in a process of its own started from this one, at 1, 2 and all
// hardware threads, so that its wall time and its peak resident memory (from
// wait4) are its own; gdaldem runs three times per DEM (one run of it varies
// by a third on a shared machine) and its median is the yardstick. Then the
// scan's kernels side by side: the sky-view factor at two threads with the
// AVX2 kernel (the one chosen where the processor has it), the SSE2 kernel
// (chosen on processors without AVX2) and the plain one, each against AVX2.
//
//   bench_terrain            both DEMs
//   bench_terrain --small    the 1,000 x 1,000 DEM only
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gdal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "raster/terrain.h"
#include "raster/terrain_files.h"
#include "test_support.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace ombrivo;

namespace {

constexpr int MILE_CELLS = 6437;  // one mile at 0.25 m
constexpr int SMALL_CELLS = 1000;
constexpr double CELL = 0.25;

ombrivo::testing::IsolatedPlatform& platform() {
    static ombrivo::testing::IsolatedPlatform p;  // output folder and settings of our own
    return p;
}

// Rolling ground with a road cut, mounds and 5 cm noise, as a filled DEM
// from a LiDAR run looks; written once per size, uncompressed as PDAL
// writes it.
fs::path dem_of(int n) {
    const fs::path path = platform().tmp() / ("dem_" + std::to_string(n) + ".tif");
    if (fs::exists(path)) return path;
    GDALAllRegister();
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.string().c_str(), n, n, 1, GDT_Float32, nullptr);
    double transform[6] = {500000.0, CELL, 0.0, 4000000.0, 0.0, -CELL};
    GDALSetGeoTransform(ds, transform);
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    GDALSetRasterNoDataValue(band, -9999.0);
    std::mt19937 rng(42);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> row(n);
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            const double x = c * CELL, y = r * CELL;
            double z = 400.0 + 12.0 * std::sin(x / 90.0) * std::cos(y / 130.0) + 0.02 * x;
            z -= 1.5 * std::exp(-std::pow(std::fmod(x + 0.3 * y, 250.0) - 125.0, 2) / 8.0);  // road cut
            const double mx = std::fmod(x, 60.0) - 30.0, my = std::fmod(y, 60.0) - 30.0;
            z += 1.0 * std::exp(-(mx * mx + my * my) / 20.0);  // mounds
            row[c] = static_cast<float>(z) + noise(rng);
        }
        if (GDALRasterIO(band, GF_Write, 0, r, n, 1, row.data(), n, 1, GDT_Float32, 0, 0) != CE_None) std::abort();
    }
    GDALClose(ds);
    return path;
}

// ---- a render in a process of its own ----

// bench_terrain --render DEM VIEW RADIUS THREADS OUT [KERNEL]: VIEW is svf
// or openness (positive, then negative, as two renders); KERNEL is avx2,
// sse2 or plain (default: the one the application chooses).
HorizonMethod kernel_named(const std::string& name) {
    if (name == "avx2") return HorizonMethod::Avx2;
    if (name == "sse2") return HorizonMethod::Sse2;
    if (name == "plain") return HorizonMethod::Plain;
    return HorizonMethod::Automatic;
}

int render(const char* dem_path, const std::string& view, double radius, int threads, const char* out,
           HorizonMethod kernel) {
    auto one = [&](TerrainStyle style, HorizonRequest want) {
        const TerrainDem dem = read_terrain_dem(dem_path);
        HorizonOptions options;
        options.radius_m = radius;
        options.threads = threads;
        options.method = kernel;
        HorizonProducts p = compute_horizon_products(dem.grid, want, options);
        const std::vector<float>& values = want.sky_view ? p.sky_view
                                           : want.openness_positive ? p.openness_positive
                                                                    : p.openness_negative;
        write_terrain_file(out, dem, values, style, radius);
    };
    if (view == "svf") {
        one(TerrainStyle::SkyView, {true, false, false});
    } else {
        one(TerrainStyle::OpennessPositive, {false, true, false});
        one(TerrainStyle::OpennessNegative, {false, false, true});
    }
    return 0;
}

struct Measured {
    double seconds = -1;
    double peak_mb = -1;
};

// Runs a program to its end: wall time and peak resident memory.
Measured run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return {};
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    Measured m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.peak_mb = usage.ru_maxrss / 1024.0;  // kilobytes on Linux
    return m;
}

std::string self_path() { return fs::read_symlink("/proc/self/exe").string(); }

// The sky-view factor (10 m, two threads) with each kernel, against AVX2.
void bench_kernels(const fs::path& dem, const fs::path& out) {
    if (!__builtin_cpu_supports("avx2")) {
        std::printf("  kernels: this processor has no AVX2, no comparison\n");
        return;
    }
    struct Kernel {
        const char* name;
        const char* arg;
        double target;  // against AVX2; 0: none
    };
    const Kernel kernels[] = {{"AVX2 (8 lanes)", "avx2", 0.0}, {"SSE2 (4 lanes)", "sse2", 2.5}, {"plain", "plain", 0.0}};
    std::printf("  %-42s %7s %8s %9s %-22s\n", "sky-view factor 10 m, kernel", "threads", "seconds", "/ AVX2",
                "target");
    double avx2 = -1;
    for (const Kernel& k : kernels) {
        const Measured m =
            run({self_path(), "--render", dem.string(), "svf", "10", "2", out.string(), k.arg});
        if (m.seconds < 0) {
            std::printf("  %-42s %7d   failed\n", k.name, 2);
            continue;
        }
        if (avx2 < 0) avx2 = m.seconds;
        char target[64] = "";
        if (k.target > 0)
            std::snprintf(target, sizeof target, "<= %.1f %s", k.target, m.seconds / avx2 <= k.target ? "met" : "NOT MET");
        std::printf("  %-42s %7d %8.2f %9.2f %-22s\n", k.name, 2, m.seconds, m.seconds / avx2, target);
        std::fflush(stdout);
    }
}

void bench_dem(int n, const char* title) {
    const fs::path dem = dem_of(n);
    const fs::path out = platform().tmp() / "view.tif";
    std::printf("\n%s\n", title);
    std::vector<double> gd;
    double gd_peak = 0;
    for (int i = 0; i < 3; ++i) {
        const Measured m = run({"/usr/bin/gdaldem", "hillshade", "-q", "-compute_edges", dem.string(),
                                (platform().tmp() / "hillshade.tif").string()});
        if (m.seconds < 0) {
            std::printf("  gdaldem hillshade failed\n");
            return;
        }
        gd.push_back(m.seconds);
        gd_peak = std::max(gd_peak, m.peak_mb);
    }
    std::sort(gd.begin(), gd.end());
    const double yardstick = gd[1];
    std::printf("  gdaldem hillshade: %.2f s (median of %.2f, %.2f, %.2f), peak %.0f MB\n", yardstick, gd[0], gd[1],
                gd[2], gd_peak);
    std::printf("  DEM %.0f MB of heights; each view also holds its output (the same size) and at most the\n"
                "  work budget (%.0f MB) of tiles\n",
                double(n) * n * 4 / 1048576.0, double(HorizonOptions{}.work_budget_bytes) / 1048576.0);
    std::printf("  %-42s %7s %8s %9s %-22s %9s\n", "view", "threads", "seconds", "/ gdaldem", "target (mile, 2 thr.)",
                "peak MB");
    struct View {
        const char* name;
        const char* view;
        double radius;
        double target;  // at two threads, on the mile
    };
    const View views[] = {{"sky-view factor 10 m (16 dir.)", "svf", 10.0, 3.0},
                          {"openness + and - 10 m (8 dir., 2 renders)", "openness", 10.0, 3.5},
                          {"sky-view factor 30 m", "svf", 30.0, 5.0}};
    const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (const View& v : views) {
        for (int threads : {1, 2, all}) {
            const Measured m = run({self_path(), "--render", dem.string(), v.view, std::to_string(v.radius),
                                    std::to_string(threads), out.string()});
            if (m.seconds < 0) {
                std::printf("  %-42s %7d   failed\n", v.name, threads);
                continue;
            }
            char target[64] = "";
            if (threads == 2)
                std::snprintf(target, sizeof target, "<= %.1f %s", v.target,
                              m.seconds / yardstick <= v.target ? "met" : "NOT MET");
            std::printf("  %-42s %7d %8.2f %9.2f %-22s %9.0f\n", v.name, threads, m.seconds, m.seconds / yardstick,
                        target, m.peak_mb);
            std::fflush(stdout);
        }
    }
    bench_kernels(dem, out);
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 7 || argc == 8) && std::strcmp(argv[1], "--render") == 0)
        return render(argv[2], argv[3], std::atof(argv[4]), std::atoi(argv[5]), argv[6],
                      kernel_named(argc == 8 ? argv[7] : ""));
    const bool small_only = argc > 1 && std::strcmp(argv[1], "--small") == 0;
    std::printf("Terrain views against gdaldem hillshade, file to file, this run (%u hardware threads)\n",
                std::thread::hardware_concurrency());
    bench_dem(SMALL_CELLS, "1,000 x 1,000 at 0.25 m:");
    if (!small_only) bench_dem(MILE_CELLS, "6,437 x 6,437 (one square mile at 0.25 m):");
    return 0;
}
