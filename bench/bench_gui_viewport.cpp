// Viewport figures: redraw and pan-step times of the windowed resampler for
// a 1,000 x 760 canvas at several scales, the extra memory a redraw takes,
// and the load of a hillshade against GDAL reading its band alone.
//
// Pictures: a 6,437 x 6,437 grey picture (a one-square-mile hillshade at
// 0.25 m) and a 1,000 x 1,000 one. Times are medians of repeated runs; the
// summary at the end gives the ratios within this run.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <gdal.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QWheelEvent>

#include "hillshade_viewer.h"
#include "test_support.h"

#include "raster/grey_raster.h"
#include "raster/resampler.h"

// ---- allocation accounting --------------------------------------------------------

namespace {
// Live bytes and their high-water mark, counted with malloc_usable_size on both allocation and
// release, so a block adds and subtracts the same figure whatever size was asked for.
std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

// Adding to g_live returns the total including this block, and that total is what competes for the
// peak. Both counters are atomic because allocations may come from several threads.
void note_alloc(void* p) {
    if (!p) return;
    const long long now = g_live += static_cast<long long>(malloc_usable_size(p));
    long long peak = g_peak.load();
    // On failure compare_exchange_weak reloads peak with the current value, so the loop ends
    // either when this thread has stored its total or when another has stored one at least as
    // high.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}
}  // namespace

// Replaces the program-wide operator new, and the default array form forwards here, so vector
// storage is counted too. Memory taken from malloc directly is not. Zero bytes become one because
// new must return a non-null pointer.
void* operator new(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    note_alloc(p);
    return p;
}
// The size has to be read before free, since the block may not be inspected afterwards.
void operator delete(void* p) noexcept {
    if (!p) return;
    g_live -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}
// The size passed in is ignored: it is the requested size, which can be smaller than the usable
// size that was added.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace ombrivo;
namespace fs = std::filesystem;

constexpr int CANVAS_W = 1000;
constexpr int CANVAS_H = 760;
// 760,000 bytes, the unit in which the extra memory of a redraw is reported.
constexpr double CANVAS_BYTES = double(CANVAS_W) * CANVAS_H;  // one 8-bit canvas

// Repeatable pattern with values from 1 to 255: the remainder is 0 to 254 and 1 is added. For x =
// 20, y = 0 it is 260 + 20 = 280, remainder 25, value 26. The value 0 stays out because
// hillshade_file declares it as no-data.
GreyImage make_picture(int size) {
    GreyImage img(size, size);
    for (int y = 0; y < size; ++y) {
        std::uint8_t* row = img.row(y);
        for (int x = 0; x < size; ++x) row[x] = static_cast<std::uint8_t>(1 + (x * 13 + y * 7 + (x ^ y) % 31) % 255);
    }
    return img;
}

// Builds a picture on first use and keeps it until exit. The returned reference stays valid when
// other sizes are added, as std::map does not move its elements. Callers fetch it before their
// timed loop.
const GreyImage& picture(int size) {
    static std::map<int, GreyImage> cache;
    auto it = cache.find(size);
    if (it == cache.end()) it = cache.emplace(size, make_picture(size)).first;
    return it->second;
}

// The scale of a view: a fixed value, or 0 for "fit to the canvas".
double view_scale(int size, double scale) {
    return scale > 0 ? scale : fit_view(size, size, CANVAS_W, CANVAS_H, 0.1, 10.0).scale;
}

// Size of the scaled picture and the position of its top left corner on the canvas. The offsets
// are negative when the picture is larger than the canvas: an extent of 6,437 gives ox = (1000 -
// 6437) / 2 = -2718.
struct View {
    int out_w, out_h, ox, oy;
};

// The picture scaled and centred on the canvas, as zooming at the centre
// from the fitted view leaves it.
View centred_view(int size, double scale) {
    const double s = view_scale(size, scale);
    // The pictures are square, so one extent serves for both width and height.
    View v{scaled_extent(size, s), scaled_extent(size, s), 0, 0};
    v.ox = (CANVAS_W - v.out_w) / 2;
    v.oy = (CANVAS_H - v.out_h) / 2;
    return v;
}

std::map<std::string, double> g_extra_canvases;

// Measures memory first, in a single render outside the timed loop, and then times repeated
// renders of the same window.
void BM_Redraw(benchmark::State& state, int size, double scale) {
    const GreyImage& src = picture(size);
    const View v = centred_view(size, scale);
    const PixelRect vis = visible_window(v.out_w, v.out_h, v.ox, v.oy, CANVAS_W, CANVAS_H);
    ViewTile tile;
    // Extra memory of one redraw, beyond the picture itself.
    tile.render(src, v.out_w, v.out_h, vis);
    // Whatever stays allocated after the first render and this clear belongs to the base figure,
    // so one-time allocations are not charged to the redraw measured next.
    tile.clear();
    const long long base = g_live.load();
    // The peak covers the whole life of the process, including the building of the pictures, so it
    // must be pulled down to the present level before the measured render.
    g_peak = base;
    tile.render(src, v.out_w, v.out_h, vis);
    // A peak 1,520,000 bytes above the base gives 2.0 canvases.
    const double extra = double(g_peak.load() - base) / CANVAS_BYTES;
    for (auto _ : state) {
        tile.render(src, v.out_w, v.out_h, vis);
        benchmark::DoNotOptimize(tile.pixels().pixels.data());
    }
    state.counters["extra_canvases"] = extra;
    // The summary in main reads this width back to work out the size of a whole resample.
    state.counters["scaled_w"] = v.out_w;
}

// Times tile.extend as the view shifts. The tile is rendered once before the loop, so the first
// step already starts from a filled window.
void BM_PanStep(benchmark::State& state, int size, double scale) {
    const GreyImage& src = picture(size);
    View v = centred_view(size, scale);
    ViewTile tile;
    tile.render(src, v.out_w, v.out_h, visible_window(v.out_w, v.out_h, v.ox, v.oy, CANVAS_W, CANVAS_H));
    // Mouse moves of a few pixels, turning back every 40 steps so the view
    // stays over the picture.
    int step = 0;
    std::size_t rendered = 0, steps = 0;
    for (auto _ : state) {
        // Steps 0 to 39 move right and down, steps 40 to 79 go back. The view therefore strays at
        // most 240 pixels across and 160 down from its start, and is back there after 80 steps.
        const int dir = (step++ / 40) % 2 ? -1 : 1;
        v.ox += 6 * dir;
        v.oy += 4 * dir;
        tile.extend(src, visible_window(v.out_w, v.out_h, v.ox, v.oy, CANVAS_W, CANVAS_H));
        rendered += tile.last_rendered_pixels();
        ++steps;
    }
    // Average number of pixels rendered per step, which shows how much of the window a pan
    // recomputes. The divisor falls back to 1 if no step ran.
    state.counters["rendered_px_per_step"] = double(rendered) / double(steps ? steps : 1);
}

// The folder is created on the first call and the same path is returned afterwards. The process id
// keeps simultaneous runs apart, and main removes the folder at the end.
fs::path bench_dir() {
    static fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("ombrivo_bench_viewport_" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// Writes the picture of this size as a one-band byte GeoTIFF on the first call and returns the
// existing file later. main needs the 6,437 one for the viewer, so that file is made before the
// benchmarks start.
fs::path hillshade_file(int size) {
    const fs::path p = bench_dir() / ("hillshade_" + std::to_string(size) + ".tif");
    if (fs::exists(p)) return p;
    GDALAllRegister();
    const GreyImage& img = picture(size);
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), p.string().c_str(), size, size, 1, GDT_Byte, nullptr);
    GDALSetRasterNoDataValue(GDALGetRasterBand(ds, 1), 0);
    // The cast is needed because GDALRasterIO takes a non-const buffer for both directions; with
    // GF_Write it reads from it. The two zero spacings mean tightly packed rows.
    if (GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 0, 0, size, size, const_cast<std::uint8_t*>(img.pixels.data()),
                     size, size, GDT_Byte, 0, 0) != CE_None) {
        std::fprintf(stderr, "could not write %s\n", p.string().c_str());
        std::exit(1);
    }
    // Closing writes out what GDAL still holds in memory, so it has to happen before the path is
    // handed to a reader.
    GDALClose(ds);
    return p;
}

// Baseline for the load figures: open, read band 1 whole, close.
void BM_GdalReadBand(benchmark::State& state, int size) {
    const fs::path p = hillshade_file(size);
    for (auto _ : state) {
        GDALDatasetH ds = GDALOpen(p.string().c_str(), GA_ReadOnly);
        // Allocated inside the loop on purpose of a fair comparison: read_grey_raster also hands
        // back a new picture per iteration.
        std::vector<std::uint8_t> buf(std::size_t(size) * size);
        if (GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Read, 0, 0, size, size, buf.data(), size, size, GDT_Byte, 0,
                         0) != CE_None) {
            state.SkipWithError("GDAL could not read the band");
        }
        benchmark::DoNotOptimize(buf.data());
        GDALClose(ds);
    }
}

// The picture alone, and as the viewer loads it: with the mask of its cells
// without data (the hillshade's 0s).
void BM_LoadForDisplay(benchmark::State& state, int size, bool with_mask) {
    const fs::path p = hillshade_file(size);
    for (auto _ : state) {
        std::optional<GreyImage> mask;
        GreyImage img = read_grey_raster(p, with_mask ? &mask : nullptr);
        benchmark::DoNotOptimize(img.pixels.data());
        benchmark::DoNotOptimize(mask);
    }
}

// The same in the real viewer window (offscreen), driven through its canvas
// as a user does: a drag step followed by the canvas repaint it causes, and
// a redraw (a wheel turn of a hair, which zooms at once on Linux) with its
// repaint, on the canvas the window's layout gives.
HillshadeViewer* g_viewer = nullptr;

// Looks the canvas up by its object name, which must match the one set by the viewer.
QWidget* viewer_canvas() { return g_viewer->window()->findChild<QWidget*>("canvas"); }

// The delta goes into the vertical angle, where 120 is one notch. sendEvent delivers the event
// before it returns, so an event on the stack is enough and the handler's work falls inside the
// timed section.
void send_wheel(QWidget* canvas, QPointF at, int delta) {
    QWheelEvent e(at, canvas->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas, &e);
}

// Follows Qt's convention: a move names no button but reports the left one as held, and a release
// names the left button but no longer reports it as held.
void send_mouse(QWidget* canvas, QEvent::Type type, QPointF at) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, at, canvas->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(canvas, &e);
}

// Fit to Window, then the wheel turn at the canvas centre that zooms by
// `zoom` (to a fraction of a notch).
void fit_and_zoom(double zoom) {
    g_viewer->window()->findChild<QPushButton*>("fit_button")->click();
    QWidget* canvas = viewer_canvas();
    // Inverts a zoom of 1.2 per notch of 120. For zoom 4 this is 120 x 7.6036 = 912.4, rounded to
    // 912, a factor of about 3.997. Zoom 1 gives 0 and no wheel event is sent.
    const int delta = static_cast<int>(std::lround(120.0 * std::log(zoom) / std::log(1.2)));
    if (delta != 0) send_wheel(canvas, QPointF(canvas->width() / 2.0, canvas->height() / 2.0), delta);
}

// The viewer is shared between benchmarks, so this one first sets its own view and ends its drag
// before it returns.
void BM_ViewerPanStepPainted(benchmark::State& state, double zoom) {
    fit_and_zoom(zoom);
    QWidget* canvas = viewer_canvas();
    // Paints the newly zoomed view before timing starts. repaint draws at once, while update would
    // only queue the work for an event loop that is not running here.
    canvas->repaint();
    QPointF p(400, 300);
    send_mouse(canvas, QEvent::MouseButtonPress, p);
    int step = 0;
    for (auto _ : state) {
        const int dir = (step++ / 40) % 2 ? -1 : 1;
        // Same back-and-forth as in BM_PanStep, here as pointer positions of one long drag that
        // began at (400, 300).
        p += QPointF(6 * dir, 4 * dir);
        send_mouse(canvas, QEvent::MouseMove, p);
        canvas->repaint();
    }
    // Without the release the next benchmark would start with a drag still open.
    send_mouse(canvas, QEvent::MouseButtonRelease, p);
    state.counters["canvas_w"] = canvas->width();
    state.counters["canvas_h"] = canvas->height();
}

void BM_ViewerRedrawPainted(benchmark::State& state, double zoom) {
    fit_and_zoom(zoom);
    QWidget* canvas = viewer_canvas();
    const QPointF centre(canvas->width() / 2.0, canvas->height() / 2.0);
    int step = 0;
    for (auto _ : state) {
        // Alternating signs undo one another, so the scale does not creep away from the requested
        // zoom however many iterations run.
        send_wheel(canvas, centre, step++ % 2 ? -1 : 1);  // a zoom by 1.2^(1/120): a whole redraw
        canvas->repaint();
    }
}

// The ground readout: the pointer moving over the canvas with no button
// held, and the repaint of the status line it changes. The canvas is not
// drawn again (redraws counted).
void BM_ViewerPointerReadout(benchmark::State& state) {
    fit_and_zoom(1.0);
    QWidget* canvas = viewer_canvas();
    QWidget* readout = g_viewer->window()->findChild<QWidget*>("readout_label");
    const std::size_t redraws = g_viewer->redraw_count();
    int step = 0;
    for (auto _ : state) {
        const QPointF at(100 + (step * 7) % 600, 100 + (step * 3) % 400);
        ++step;
        QMouseEvent e(QEvent::MouseMove, at, canvas->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(canvas, &e);
        readout->repaint();
    }
    state.counters["canvas_redraws"] = static_cast<double>(g_viewer->redraw_count() - redraws);
}

// Collects the median real time of every benchmark for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // These maps are keyed by the registered name, such as "redraw/1000/fit". main builds the same
    // strings to look the figures up, so a renamed benchmark must be changed in both places.
    std::map<std::string, double> median_ms;
    std::map<std::string, double> median_cpu_ms;
    std::map<std::string, std::map<std::string, double>> counters;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                const std::string name = r.run_name.function_name;
                // The adjusted times come in the run's own unit; this factor turns them into
                // milliseconds, so 1,500 microseconds become 1.5.
                const double unit = r.time_unit == benchmark::kMillisecond   ? 1.0
                                    : r.time_unit == benchmark::kMicrosecond ? 1e-3
                                                                             : 1e-6;
                median_ms[name] = r.GetAdjustedRealTime() * unit;
                median_cpu_ms[name] = r.GetAdjustedCPUTime() * unit;
                for (const auto& [k, c] : r.counters) counters[name][k] = c.value;
            }
        }
        // Hands the runs on so that the usual console table is still printed.
        ConsoleReporter::ReportRuns(runs);
    }
};

// The label becomes part of the benchmark name and of the summary key; a scale of 0 selects the
// fitted view.
struct ScaleCase {
    const char* label;
    double scale;
};
const ScaleCase SCALES[] = {{"0.1", 0.1}, {"fit", 0.0}, {"1", 1.0}, {"4", 4.0}, {"10", 10.0}};
const int SIZES[] = {6437, 1000};

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ombrivo::testing::IsolatedPlatform isolated;  // the viewer's output folder goes to a temporary place
    prompt_hook.message = [](const ShownMessage& m) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(m.title), qPrintable(m.text));
        return false;
    };
    // The hillshade stands in for its DEM too, so that the ground readout has cells to read.
    g_viewer = new HillshadeViewer(nullptr, hillshade_file(6437), hillshade_file(6437), ordered_json::object());
    for (double zoom : {1.0, 4.0}) {
        const std::string label = zoom == 1.0 ? "fit" : "fit_x4";
        benchmark::RegisterBenchmark(("viewer_pan_step_painted/6437/" + label).c_str(), BM_ViewerPanStepPainted, zoom)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(7)
            ->ReportAggregatesOnly(true);
        benchmark::RegisterBenchmark(("viewer_redraw_painted/6437/" + label).c_str(), BM_ViewerRedrawPainted, zoom)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(7)
            ->ReportAggregatesOnly(true);
    }
    for (int size : SIZES) {
        const std::string pic = std::to_string(size);
        for (const auto& s : SCALES) {
            benchmark::RegisterBenchmark(("redraw/" + pic + "/" + s.label).c_str(), BM_Redraw, size, s.scale)
                ->Unit(benchmark::kMillisecond)
                ->Repetitions(7)
                ->ReportAggregatesOnly(true);
            benchmark::RegisterBenchmark(("pan_step/" + pic + "/" + s.label).c_str(), BM_PanStep, size, s.scale)
                ->Unit(benchmark::kMillisecond)
                ->Repetitions(7)
                ->ReportAggregatesOnly(true);
        }
        benchmark::RegisterBenchmark(("gdal_read_band/" + pic).c_str(), BM_GdalReadBand, size)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(7)
            ->ReportAggregatesOnly(true);
        benchmark::RegisterBenchmark(("load_for_display/" + pic).c_str(), BM_LoadForDisplay, size, false)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(7)
            ->ReportAggregatesOnly(true);
        benchmark::RegisterBenchmark(("load_with_nodata_mask/" + pic).c_str(), BM_LoadForDisplay, size, true)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(7)
            ->ReportAggregatesOnly(true);
    }
    benchmark::RegisterBenchmark("viewer_pointer_readout/6437", BM_ViewerPointerReadout)
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nViewport summary (canvas %d x %d, medians of real time, CPU time in brackets;\n"
                "aims: redraw <= 16 ms, pan step <= 4 ms, extra memory a few canvases,\n"
                "load <= 1.3 x GDAL reading the band)\n",
                CANVAS_W, CANVAS_H);
    for (int size : SIZES) {
        const std::string pic = std::to_string(size);
        std::printf("\npicture %d x %d\n", size, size);
        std::printf("  %-6s %8s %20s %20s %15s %18s\n", "scale", "scaled", "redraw ms", "pan step ms",
                    "extra canvases", "whole resample MB");
        for (const auto& s : SCALES) {
            const std::string r = "redraw/" + pic + "/" + s.label;
            const std::string p = "pan_step/" + pic + "/" + s.label;
            const double scaled = reporter.counters[r]["scaled_w"];
            // What resampling the whole picture to the scaled size would hold.
            const double whole_mb = scaled * scaled / 1e6;
            std::printf("  %-6s %8.0f %9.3f (%8.3f) %9.4f (%8.4f) %15.2f %18.1f\n", s.label, scaled,
                        reporter.median_ms[r], reporter.median_cpu_ms[r], reporter.median_ms[p],
                        reporter.median_cpu_ms[p], reporter.counters[r]["extra_canvases"], whole_mb);
        }
        const double gdal = reporter.median_ms["gdal_read_band/" + pic];
        const double load = reporter.median_ms["load_for_display/" + pic];
        const double gdal_cpu = reporter.median_cpu_ms["gdal_read_band/" + pic];
        const double load_cpu = reporter.median_cpu_ms["load_for_display/" + pic];
        std::printf("  load: %.2f ms (%.2f), GDAL band read alone: %.2f ms (%.2f), ratio %.2f (%.2f)\n", load,
                    load_cpu, gdal, gdal_cpu, gdal > 0 ? load / gdal : 0.0, gdal_cpu > 0 ? load_cpu / gdal_cpu : 0.0);
        const double masked = reporter.median_ms["load_with_nodata_mask/" + pic];
        std::printf("  load with the no-data mask (as the viewer loads): %.2f ms, ratio to the band read %.2f\n",
                    masked, gdal > 0 ? masked / gdal : 0.0);
    }
    std::printf("\nviewer window (6437 x 6437 hillshade, canvas %.0f x %.0f), real time (CPU time):\n",
                reporter.counters["viewer_pan_step_painted/6437/fit"]["canvas_w"],
                reporter.counters["viewer_pan_step_painted/6437/fit"]["canvas_h"]);
    for (const char* label : {"fit", "fit_x4"}) {
        const std::string p = std::string("viewer_pan_step_painted/6437/") + label;
        const std::string r = std::string("viewer_redraw_painted/6437/") + label;
        std::printf("  %-7s pan step + repaint %.3f ms (%.3f), redraw + repaint %.3f ms (%.3f)\n", label,
                    reporter.median_ms[p], reporter.median_cpu_ms[p], reporter.median_ms[r], reporter.median_cpu_ms[r]);
    }
    const double readout = reporter.median_ms["viewer_pointer_readout/6437"];
    std::printf("  pointer readout (a move and the status line's repaint) %.2f us, %.5f of a 16.7 ms frame, "
                "%.0f canvas redraws\n",
                readout * 1000, readout / 16.7, reporter.counters["viewer_pointer_readout/6437"]["canvas_redraws"]);
    delete g_viewer;
    std::error_code ec;
    fs::remove_all(bench_dir(), ec);
    benchmark::Shutdown();
    return 0;
}
