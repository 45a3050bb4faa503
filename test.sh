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
jobs=$(nproc)

# What the release build needs first; the rest (Wine, Chromium, the
# sanitizers' runtime, ...) arrives while it builds: downloading and
# unpacking packages waits on the network and the disk, building on the cores.
step "install: build" scripts/install-deps.sh build
install_log=$(mktemp)
scripts/install-deps.sh test >"$install_log" 2>&1 &
installing=$!
step "release: configure" cmake --preset release --log-level=WARNING
step "release: build" cmake --build --preset release -j"$jobs"
waited() {
  if ! wait "$installing"; then
    cat "$install_log" >&2
    return 1
  fi
  cat "$install_log"
}
step "install: test" waited
rm -f "$install_log"
step "release: test" env QT_QPA_PLATFORM=offscreen ctest --preset release -j"$jobs"

step "asan: configure" cmake --preset asan --log-level=WARNING
step "asan: build" cmake --build --preset asan -j"$jobs"
step "asan: test" ctest --preset asan -j"$jobs"

for extra in scripts/test-*.sh; do
  [ -x "$extra" ] || continue
  step "$extra" "$extra"
done
