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
  cmake --preset win64 >/dev/null
  cmake --build --preset win64 -j"$(nproc)"
  exec xvfb-run -a "$0" --inside-display
fi

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"  # no Mono or Gecko installers; no debugger on a crash
export LC_ALL=C.UTF-8  # Wine reads file names as UTF-8
finish() {
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT

windows_path() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }

echo "== win64: Wine prefix"
wineboot -i >/dev/null 2>&1
# Wine's own fonts (MS Sans Serif, Tahoma, Marlett for the caption buttons):
# Debian's Wine does not find them where fonts-wine puts them.
cp /usr/share/wine/fonts/*.fon /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
# No window manager runs on the virtual display: unmanaged windows spare each
# closing window Wine's two-second wait for one.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1

echo "== win64: engine tests and the window's in-process tests under Wine"
ctest --test-dir build/win64 -j"$(nproc)" --output-on-failure --timeout 300

echo "== win64: Kestrune.exe driven from another process"
# The command line names a file in a folder with a blank; the dropped file has
# a name in another script. The dropped one is the real UPX-packed sample,
# whose full report is long enough to be shown in Text19.
argument="$work/with blank/clam sample.exe"
drop="$work/δοκιμή/κλαμ upx.exe"
mkdir -p "$(dirname "$argument")" "$(dirname "$drop")"
cp /usr/share/clamav-testfiles/clam.exe "$argument"
cp /usr/share/clamav-testfiles/clam-upx.exe "$drop"
build/release/kestrune --no-timestamps "$argument" >"$work/argument.report"
build/release/kestrune --no-timestamps "$drop" >"$work/drop.report"
cat >"$work/plan.txt" <<PLAN
program=$(windows_path "$root/build/win64/Kestrune.exe")
argument=$(windows_path "$argument")
argumentReport=$(windows_path "$work/argument.report")
drop=$(windows_path "$drop")
dropReport=$(windows_path "$work/drop.report")
PLAN
wine build/win64/kestrune_win32_driver.exe "$(windows_path "$work/plan.txt")"
