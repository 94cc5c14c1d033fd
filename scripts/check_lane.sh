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
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs" -E "$main_lane_only" "$@" || status=$?
echo "$lane lane: build $((built - start)) s, tests $(($(date +%s) - built)) s"
exit $status
