#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/ and runs each one in turn.
#   scripts/fuzz.sh [SECONDS]    seconds per target (default 60)
# Each target starts from its seed corpus and reproducers in tests/fuzz/ and keeps
# what it learns in build-fuzz/fuzz-corpus/<target>/. A finding (crash, sanitizer
# report, broken property, hang) is written to build-fuzz/fuzz-findings/<target>/;
# once it is mended, copy the file into tests/fuzz/crashes/<target>/ so that every
# build replays it. Exits nonzero when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
[[ "$seconds" =~ ^[0-9]+$ ]] && [ "$seconds" -gt 0 ] || { echo "usage: $0 [SECONDS]" >&2; exit 2; }
scripts/install-deps.sh

dir=build-fuzz
mkdir -p "$dir/fuzz-logs"
if ! { cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR7V_FUZZ=ON \
             -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ &&
       cmake --build "$dir" -j"$(nproc)" --target zr7v_fuzzers; } >"$dir/fuzz-logs/build.log" 2>&1; then
  tail -40 "$dir/fuzz-logs/build.log" >&2
  exit 1
fi

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ZR7V_SIM_STATE=

failed=0
printf '%-22s %12s %8s %8s  %s\n' target executions cov ft result
while read -r name seeds crashes; do
  [ -n "$name" ] || continue
  corpus="$dir/fuzz-corpus/$name"
  findings="$dir/fuzz-findings/$name"
  log="$dir/fuzz-logs/$name.log"
  mkdir -p "$corpus" "$findings"
  inputs=("$corpus" "$seeds")
  [ -d "$crashes" ] && inputs+=("$crashes")
  result=ok
  # One process at a time: the machine's cores are shared.
  if ! "$dir/tests/fuzz/fuzz_$name" "${inputs[@]}" -max_total_time="$seconds" -timeout=10 \
         -print_final_stats=1 -artifact_prefix="$findings/" >"$log" 2>&1; then
    result="FINDING, see $log and $findings/"
    failed=1
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  printf '%-22s %12s %8s %8s  %s\n' "$name" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$result"
done <"$dir/tests/fuzz/fuzz-targets.txt"
exit "$failed"
