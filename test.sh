#!/usr/bin/env bash
# Installs what is missing, builds every preset and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh test
jobs=$(nproc)

for preset in release asan; do
  echo "== $preset: build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
  echo "== $preset: test"
  QT_QPA_PLATFORM=offscreen ctest --preset "$preset" -j"$jobs"
done

for extra in scripts/test-*.sh; do
  [ -x "$extra" ] || continue
  echo "== $extra"
  "$extra"
done
