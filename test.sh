#!/usr/bin/env bash
# Installs what is missing, builds every preset and runs every test; says how
# long each step took.
set -euo pipefail
cd "$(dirname "$0")"
start=$SECONDS
step() {  # step NAME COMMAND...: runs the command, then prints its time
  local name=$1 began=$SECONDS
  shift
  echo "== $name"
  "$@"
  echo "== $name: $((SECONDS - began)) s (total $((SECONDS - start)) s)"
}
step "install" scripts/install-deps.sh test
jobs=$(nproc)

for preset in release asan; do
  step "$preset: configure" cmake --preset "$preset" --log-level=WARNING
  step "$preset: build" cmake --build --preset "$preset" -j"$jobs"
  step "$preset: test" env QT_QPA_PLATFORM=offscreen ctest --preset "$preset" -j"$jobs"
done

for extra in scripts/test-*.sh; do
  [ -x "$extra" ] || continue
  step "$extra" "$extra"
done
