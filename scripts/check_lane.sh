#!/usr/bin/env bash
# One standing check of the test command, in a build folder of its own that
# builds only what the lane runs (no benchmarks):
#   asan  the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer (build-asan)
#   tsan  the core tests (tool runs, workflow, HTTP, ...) under ThreadSanitizer
#         (build-tsan; no GUI: Debian's Qt is not built with ThreadSanitizer)
#   fuzz  the libFuzzer targets of tests/fuzz with clang-14 (build-fuzz)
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
# Line tables are enough for the reports; -O1 keeps the build short and the runs quick.
# Tests are listed when they run, so a program that fails under a sanitizer
# fails its tests rather than the build.
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" -DOMBRIVO_BUILD_BENCH=OFF
       -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST)
case "$lane" in
  asan)
    dir=build-asan
    cmake -S . -B "$dir" "${flags[@]}" "-DOMBRIVO_SANITIZE=address;undefined" >/dev/null
    export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1"
    export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp"
    ;;
  tsan)
    dir=build-tsan
    cmake -S . -B "$dir" "${flags[@]}" -DOMBRIVO_SANITIZE=thread -DOMBRIVO_BUILD_GUI=OFF >/dev/null
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp"
    ;;
  fuzz)
    dir=build-fuzz
    CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" "${flags[@]}" -DOMBRIVO_FUZZ=ON -DOMBRIVO_BUILD_TESTS=OFF \
      >/dev/null
    ;;
  *)
    echo "usage: $0 asan|tsan|fuzz [ctest arguments]" >&2
    exit 2
    ;;
esac
targets=()
if [ "$lane" = fuzz ]; then
  # The fuzz targets alone (not the application).
  for f in tests/fuzz/fuzz_*.cpp; do targets+=(--target "$(basename "$f" .cpp)"); done
fi
start=$(date +%s)
nice -n 10 cmake --build "$dir" -j "$jobs" "${targets[@]}"
built=$(date +%s)
cd "$dir"
status=0
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs" -E "$main_lane_only" "$@" || status=$?
echo "$lane lane: build $((built - start)) s, tests $(($(date +%s) - built)) s"
exit $status
