#pragma once
// Helpers shared by the terrain computations in this folder (not part of the
// raster interface): the worker pool that takes units of work from a shared
// counter, and the fast arc tangent the openness and the blend use.
#include <cmath>
#include <functional>

#include "raster/terrain.h"

namespace ombrivo::terrain_work {

inline constexpr double PI = 3.14159265358979323846;
inline constexpr double RAD_TO_DEG = 180.0 / PI;

// `wanted` threads, or one per hardware thread when it is 0 or less.
int thread_count(int wanted);

// Runs work(unit) for unit = 0 .. units-1 on `threads` worker threads. The
// calling thread reports progress (units done, units in all) and polls the
// cancel check between units; a cancel stops the hand-out of units, waits
// for the running ones and throws RuntimeFailure("Cancelled by user"). A
// failure inside a unit is passed on once every worker has ended.
void run_units(int units, int threads, const TerrainRunHooks& hooks, const std::function<void(int)>& work);

// atan to about 1e-5 rad (Abramowitz and Stegun 4.4.49 on [-1, 1], the
// complement outside): the openness is a mean of degrees shown to a tenth.
inline double fast_atan(double x) {
    const double ax = std::fabs(x);
    const double r = ax <= 1.0 ? ax : 1.0 / ax;
    const double r2 = r * r;
    double a = r * (0.9998660 + r2 * (-0.3302995 + r2 * (0.1801410 + r2 * (-0.0851330 + r2 * 0.0208351))));
    if (ax > 1.0) a = PI / 2 - a;
    return x < 0 ? -a : a;
}

}  // namespace ombrivo::terrain_work
