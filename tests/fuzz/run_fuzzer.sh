#!/usr/bin/env bash
# One fuzz target as a test: first every committed input (the seed corpus and
# the regression cases) runs once, then the target fuzzes for a bounded time
# from the seeds. A crash, a leak, an input slower than the time-out or an
# uncaught exception fails the test; libFuzzer then writes the input into the
# target's regression folder, where it stays as a case for the replay once
# the fault is fixed.
#
#   run_fuzzer.sh <fuzzer> <corpus folder> <regression folder> <seconds> <max_len>
set -euo pipefail
fuzzer=$1 corpus=$2 regressions=$3 seconds=$4 max_len=$5
mkdir -p "$regressions"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# -close_fd_mask=1: the code under test may write to standard output; the
# reports of libFuzzer and the sanitizers go to standard error.
common=(-timeout=10 -rss_limit_mb=2048 -close_fd_mask=1)

inputs=()
for dir in "$corpus" "$regressions"; do
  while IFS= read -r -d '' f; do inputs+=("$f"); done < <(find "$dir" -type f ! -name '.*' -print0)
done
# Whole: a regression case may be longer than the fuzzing's input limit.
echo "replaying ${#inputs[@]} committed inputs"
if [ ${#inputs[@]} -gt 0 ]; then
  "$fuzzer" "${common[@]}" "${inputs[@]}"
fi

echo "fuzzing for ${seconds} s"
"$fuzzer" "${common[@]}" -max_len="$max_len" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$regressions/" "$work" "$corpus"
