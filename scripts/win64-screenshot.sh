#!/usr/bin/env bash
# Takes the README's picture of Kestrune.exe: the program under Wine in a Wine
# virtual desktop (so Wine draws the frame and caption), analysing the real
# UPX-packed sample, written to docs/kestrune-win64.png.
# Usage: scripts/win64-screenshot.sh [OUTPUT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
output=${1:-docs/kestrune-win64.png}

if [ "${KESTRUNE_INSIDE_DISPLAY:-}" != 1 ]; then
  scripts/install-deps.sh test
  cmake --preset win64 >/dev/null
  cmake --build --preset win64 -j"$(nproc)" --target kestrune-win32-exe
  KESTRUNE_INSIDE_DISPLAY=1 exec xvfb-run -a -s "-screen 0 800x600x24" "$0" "$output"
fi

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d" LC_ALL=C.UTF-8
finish() {
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
wineboot -i >/dev/null 2>&1
# Wine's own fonts (MS Sans Serif, Tahoma, Marlett for the caption buttons):
# Debian's Wine does not find them where fonts-wine puts them.
cp /usr/share/wine/fonts/*.fon /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"

sample=/usr/share/clamav-testfiles/clam-upx.exe
wine explorer /desktop=kestrune,800x600 build/win64/Kestrune.exe "Z:${sample//\//\\}" >/dev/null 2>&1 &

# The picture is taken once the desktop shows something and has stopped
# changing (the report is written within a second of the start).
empty=$(import -window root rgb:- | md5sum)
previous=
for _ in $(seq 1 300); do
  sleep 0.2
  current=$(import -window root rgb:- | md5sum)
  if [ "$current" != "$empty" ] && [ "$current" = "$previous" ]; then
    break
  fi
  previous=$current
done
import -window root "$work/desktop.png"

# The window and a margin of the desktop around it.
mkdir -p "$(dirname "$output")"
background=$(convert "$work/desktop.png" -format '%[pixel:p{0,0}]' info:)
convert "$work/desktop.png" -trim +repage -bordercolor "$background" -border 16 "$output"
echo "$output"
