#!/usr/bin/env bash
# Builds Kestrune.exe and the engine's tests for 64-bit Windows and runs them
# under Wine, in one virtual X display with a fresh Wine prefix: the engine
# test programs and the window's in-process tests (ctest), then the end-to-end
# driver, whose reports must match the Linux command line's for the same files.
# The expected reports come from build/release/kestrune, brought up to date here.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [ "${1:-}" != --inside-display ]; then
  scripts/install-deps.sh test
  [ -f build/release/CMakeCache.txt ] || cmake --preset release >/dev/null
  cmake --build --preset release -j"$(nproc)" --target kestrune-cli
  cmake --preset win64 -DKESTRUNE_BUILD_CLI=ON >/dev/null
  cmake --build --preset win64 -j"$(nproc)"
  exec xvfb-run -a "$0" --inside-display
fi

work=$(mktemp -d)
finish() {
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
# shellcheck source=scripts/wine-prefix.sh
source scripts/wine-prefix.sh

echo "== win64: Wine prefix"
wine_prefix "$work"

echo "== win64: engine tests and the window's in-process tests under Wine"
ctest --test-dir build/win64 -j"$(nproc)" --output-on-failure --timeout 300

echo "== win64: Kestrune.exe driven from another process"
# The command line names a file in a folder with a blank; the dropped file has
# a name in another script. The dropped one is the real UPX-packed sample,
# whose full report is long enough to be shown in Text19. Last, a tampered
# packed program is dropped and its repaired copy saved from the box's
# context menu, which must equal the one --repair-to writes.
argument="$work/with blank/clam sample.exe"
drop="$work/δοκιμή/κλαμ upx.exe"
tampered="$work/tampered/small-armel-upx423-ops"
mkdir -p "$(dirname "$argument")" "$(dirname "$drop")" "$(dirname "$tampered")" "$work/saved here"
cp /usr/share/clamav-testfiles/clam.exe "$argument"
cp /usr/share/clamav-testfiles/clam-upx.exe "$drop"
cp tests/data/upx-elf/tampered/small-armel-upx423-ops "$tampered"
build/release/kestrune --no-timestamps "$argument" >"$work/argument.report"
build/release/kestrune --no-timestamps "$drop" >"$work/drop.report"
build/release/kestrune --no-timestamps "$tampered" >"$work/tampered.report"
build/release/kestrune -q --repair-to "$work/repair-to" "$tampered"
cat >"$work/plan.txt" <<PLAN
program=$(windows_path "$root/build/win64/Kestrune.exe")
argument=$(windows_path "$argument")
argumentReport=$(windows_path "$work/argument.report")
drop=$(windows_path "$drop")
dropReport=$(windows_path "$work/drop.report")
tampered=$(windows_path "$tampered")
tamperedReport=$(windows_path "$work/tampered.report")
repairedTo=$(windows_path "$work/saved here/repaired δ")
repaired=$(windows_path "$work/repair-to/small-armel-upx423-ops")
PLAN
wine build/win64/kestrune_win32_driver.exe "$(windows_path "$work/plan.txt")"

echo "== win64: the console kestrune.exe against the Linux program"
# The Debian sample executables, the packed samples of the test data (64-bit
# images, Linux programs for nine processors and tampered copies among them)
# and the file with a Greek name, as JSON Lines from two workers, each packed
# one unpacked: every object must equal the Linux program's, paths aside, and
# every original program written must be the same bytes.
samples=(/usr/share/clamav-testfiles/*.exe "$root"/tests/data/upx/*.exe "$root"/tests/data/upx/*.dll
  "$root"/tests/data/upx-elf/small-* "$root"/tests/data/upx-elf/tampered/*
  "$root"/tests/data/upx-pe/*.exe "$root"/tests/data/upx-pe/*.dll "$root"/tests/data/upx-pe/tampered/*
  "$drop")
windows_samples=()
for f in "${samples[@]}"; do windows_samples+=("$(windows_path "$f")"); done
mkdir -p "$work/windows-unpacked" "$work/linux-unpacked"
wine build/win64/cli/kestrune.exe --json -p 2 --unpack-to "$(windows_path "$work/windows-unpacked")" \
  "${windows_samples[@]}" >"$work/windows.jsonl" || true
build/release/kestrune --json -p 2 --unpack-to "$work/linux-unpacked" "${samples[@]}" >"$work/linux.jsonl" || true
python3 - "$work/windows.jsonl" "$work/linux.jsonl" "$work/windows-unpacked" "$work/linux-unpacked" <<'PY'
import json, os, sys
windows, linux = ([json.loads(line) for line in open(path, encoding="utf-8")] for path in sys.argv[1:3])
failures = 0
for w, l in zip(windows, linux):
    w.pop("path"), l.pop("path")
    # Where each program went differs by the platform's paths; whether it went, not.
    for record in (w, l):
        record["unpacked_to"] = record["unpacked_to"] is not None
    if l["unpack_error"]:
        failures += 1
        print(f"FAIL {l['name']}: not unpacked on Linux: {l['unpack_error']}")
    if w != l:
        failures += 1
        print(f"FAIL {l['name']}:\n  windows: {w}\n  linux:   {l}")
if len(windows) != len(linux) or not linux:
    failures += 1
    print(f"FAIL: {len(windows)} objects from Windows, {len(linux)} from Linux")
windows_dir, linux_dir = sys.argv[3:5]
written = sorted(os.listdir(linux_dir))
if sorted(os.listdir(windows_dir)) != written or len(written) != sum(l["unpacked_to"] for l in linux):
    failures += 1
    print(f"FAIL: Windows wrote {sorted(os.listdir(windows_dir))}, Linux {written}")
for name in written:
    with open(os.path.join(windows_dir, name), "rb") as a, open(os.path.join(linux_dir, name), "rb") as b:
        if a.read() != b.read():
            failures += 1
            print(f"FAIL {name}: the unpacked programs differ")
print(f"{len(linux) - failures} passed, {failures} failed; {len(written)} programs unpacked alike")
sys.exit(1 if failures else 0)
PY
