#!/usr/bin/env bash
# Builds the libFuzzer programs kestrune-fuzz-* of the asan preset (clang, the
# sanitizers, every target instrumented) and runs them side by side for a
# fixed time on a seed corpus of the test data's packed files and
# clamav-testfiles. Fails when one crashes,
# times out, runs out of memory or breaks an invariant of its target, or when
# the engine is not instrumented. Prints per program the edges covered.
# A program's own extra seeds, if any, are in fuzz/seeds/NAME/.
# Usage: scripts/test-fuzz.sh [SECONDS]   (default 60 per program)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
# The smallest target, the decoders', sees about 1,000 counters of the
# engine; a target that sees only its own file sees under 200.
min_counters=400
rss_limit_mb=4096
timeout_seconds=10

scripts/install-deps.sh test
[ -f build/asan/CMakeCache.txt ] || cmake --preset asan >/dev/null
cmake --build --preset asan -j"$(nproc)" --target kestrune-fuzzers

build=build/asan
seeds=$build/fuzz-seeds
rm -rf "$seeds" "$build/fuzz-corpus" "$build/fuzz-artifacts" "$build/fuzz-logs"
mkdir -p "$seeds" "$build/fuzz-logs"
# Flat names: the ELF samples sit in one folder per processor.
while IFS= read -r -d '' file; do
  name=${file#./}
  cp "$file" "$seeds/${name//\//_}"
done < <(find tests/data/upx tests/data/upx-elf /usr/share/clamav-testfiles -type f -print0 2>/dev/null)
echo "== fuzz: $(find "$seeds" -type f | wc -l) seed files, ${seconds}s per program"

# The programs run side by side, each for its time: the cores are shared, the
# wait is that of one.
names=()
pids=()
for program in "$build"/kestrune-fuzz-*; do
  name=${program##*/kestrune-fuzz-}
  case "$name" in replay-*) continue ;; esac
  [ -x "$program" ] || continue
  # libFuzzer adds the inputs it finds to the first folder: a copy per program.
  corpus=$build/fuzz-corpus/$name
  artifacts=$build/fuzz-artifacts/$name/
  mkdir -p "$corpus" "$artifacts"
  cp "$seeds"/* "$corpus"/
  # A target whose inputs are no files (a bare stream) keeps its own seeds there.
  extra=()
  [ -d "fuzz/seeds/$name" ] && extra=("fuzz/seeds/$name")
  "$program" "$corpus" "${extra[@]}" -max_total_time="$seconds" -timeout="$timeout_seconds" \
    -rss_limit_mb="$rss_limit_mb" -artifact_prefix="$artifacts" -print_final_stats=1 \
    >"$build/fuzz-logs/$name.log" 2>&1 &
  names+=("$name")
  pids+=("$!")
done

failed=0
ran=${#names[@]}
for i in "${!names[@]}"; do
  name=${names[$i]}
  log=$build/fuzz-logs/$name.log
  artifacts=$build/fuzz-artifacts/$name/
  status=0
  wait "${pids[$i]}" || status=$?
  counters=$(sed -n 's/^INFO: Loaded 1 modules *(\([0-9]*\) inline 8-bit counters).*/\1/p' "$log" | head -n1)
  final=$(grep ' cov: ' "$log" | tail -n1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\) .*/\1/p' <<<"$final")
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "kestrune-fuzz-$name: ${cov:-?} edges covered of ${counters:-?} counters, ${execs:-?} runs, exit $status"
  if [ "$status" -ne 0 ]; then
    echo "kestrune-fuzz-$name FAILED (log $log, inputs in $artifacts):" >&2
    grep -E 'invariant broken|ERROR:|SUMMARY:|runtime error|Test unit written' "$log" | head -n 20 >&2 || true
    failed=$((failed + 1))
  elif [ "${counters:-0}" -le "$min_counters" ]; then
    echo "kestrune-fuzz-$name FAILED: only ${counters:-0} counters, the engine is not instrumented" >&2
    failed=$((failed + 1))
  fi
done

[ "$ran" -gt 0 ] || { echo "no kestrune-fuzz-* program was built" >&2; exit 1; }
echo "fuzz: $((ran - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
