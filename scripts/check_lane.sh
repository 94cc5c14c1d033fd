#!/usr/bin/env bash
# One standing check of the test command, in a build folder that builds only
# what the lane runs (no benchmarks):
#   asan  the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer
#   fuzz  the libFuzzer targets of tests/fuzz
#   tsan  the core tests (tool runs, workflow, HTTP, ...) under ThreadSanitizer
#         (no GUI: Debian's Qt is not built with ThreadSanitizer)
# asan and fuzz share one clang-14 build (build-asan): the fuzz targets need
# the library with ASan, UBSan and libFuzzer's coverage hooks, and the tests
# run as well on that build, so the instrumented library is compiled once.
# clang is used there because it compiles with ASan + UBSan in about half
# the time gcc takes. tsan is a clang-14 build of its own (build-tsan): gcc
# 12's ThreadSanitizer does not hold its allocator's locks across fork, so a
# child forked while another thread allocates can hang for good in a
# library's fork handler that frees memory (PROJ's, which closes its SQLite
# handles); clang 14's runtime holds them.
# The runs of the real PDAL and the package and script tests are left to the
# main lane. Any finding fails the lane; suppressions live, each explained, in
# tests/sanitizers/. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
lane=$1
shift
supp="$PWD/tests/sanitizers"
jobs=$(nproc)
main_lane_only='PdalAgreement|RealPdal|PackagedBundle|^packages$|^build_pdal_script$'
# The kill tests check file states after 1,000 kills, which no sanitizer sees,
# and an instrumented writer starts so slowly that they take minutes here.
main_lane_only+='|^InterruptedWrites\.'
# Test programs that hold main-lane tests only: not built here, so CTest lists
# each as "<program>_NOT_BUILT", which is left out too.
main_lane_programs='test_pdal_agreement|test_packaged_bundle|test_interrupted_writes'
main_lane_only+="|^($main_lane_programs)_NOT_BUILT\$"
# Line tables are enough for the reports; -O1 keeps the build short and the runs quick.
# Tests are listed when they run, so a program that fails under a sanitizer
# fails its tests rather than the build.
flags=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBRIVO_BUILD_BENCH=OFF
       -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST)
case "$lane" in
  asan|fuzz)
    dir=build-asan
    compiler=(CC=clang-14 CXX=clang++-14)
    flags+=(-DOMBRIVO_FUZZ=ON "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only")
    export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1"
    export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp"
    ;;
  tsan)
    dir=build-tsan
    compiler=(CC=clang-14 CXX=clang++-14)
    flags+=(-DOMBRIVO_SANITIZE=thread -DOMBRIVO_BUILD_GUI=OFF "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1")
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp"
    ;;
  *)
    echo "usage: $0 asan|tsan|fuzz [ctest arguments]" >&2
    exit 2
    ;;
esac
# A folder configured otherwise (another generator or compiler) is made anew:
# CMake cannot switch either in place.
config="${compiler[*]} ${flags[*]}"
if [ -f "$dir/CMakeCache.txt" ] && [ "$(cat "$dir/.lane-config" 2>/dev/null)" != "$config" ]; then
  rm -rf "$dir"
fi
env "${compiler[@]}" cmake -S . -B "$dir" "${flags[@]}" >/dev/null
echo "$config" >"$dir/.lane-config"
# Only the programs whose tests the lane runs (their helpers and stand-in
# tools come with them as dependencies).
targets=()
case "$lane" in
  fuzz) programs=(tests/fuzz/fuzz_*.cpp) ;;
  asan) programs=(tests/core/test_*.cpp tests/gui/test_*.cpp app.cpp) ;;  # app: the signal and window-system tests
  tsan) programs=(tests/core/test_*.cpp) ;;
esac
for f in "${programs[@]}"; do
  name=$(basename "$f" .cpp)
  [ "$name" = app ] && name=ombrivo
  [[ "$name" =~ ^($main_lane_programs)$ ]] || targets+=(--target "$name")
done
start=$(date +%s)
nice -n 10 cmake --build "$dir" -j "$jobs" "${targets[@]}"
built=$(date +%s)
cd "$dir"
status=0
# The two lanes of the shared build run their own tests only.
case "$lane" in
  fuzz) which_tests=(-L fuzz) ;;
  asan) which_tests=(-LE fuzz) ;;
  *) which_tests=() ;;
esac
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs" -E "$main_lane_only" "${which_tests[@]}" "$@" || status=$?
echo "$lane lane: build $((built - start)) s, tests $(($(date +%s) - built)) s"
exit $status
