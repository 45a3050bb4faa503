#!/usr/bin/env bash
# Takes the README's pictures of the report boxes' context menu, open over a
# tampered packed program: kestrune-gui on a virtual X display
# (docs/kestrune-gui-menu.png) and Kestrune.exe under Wine in a Wine virtual
# desktop (docs/kestrune-win64-menu.png). The menu is opened by a right click
# on the box, as a user opens it.
# Usage: scripts/menu-screenshots.sh [qt|win64]...   (both when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."
which=("$@")
[ ${#which[@]} -gt 0 ] || which=(qt win64)

if [ "${KESTRUNE_INSIDE_DISPLAY:-}" != 1 ]; then
  scripts/install-deps.sh test
  for w in "${which[@]}"; do
    case $w in
      qt)
        [ -f build/release/CMakeCache.txt ] || cmake --preset release >/dev/null
        cmake --build --preset release -j"$(nproc)" --target kestrune-gui
        ;;
      win64)
        [ -f build/win64/CMakeCache.txt ] || cmake --preset win64 >/dev/null
        cmake --build --preset win64 -j"$(nproc)" --target kestrune-win32-exe
        ;;
      *) echo "usage: $0 [qt|win64]..." >&2 && exit 2 ;;
    esac
  done
  KESTRUNE_INSIDE_DISPLAY=1 exec xvfb-run -a -s "-screen 0 800x600x24" "$0" "${which[@]}"
fi

work=$(mktemp -d)
app_pid=
finish() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi
  if [ -n "${WINEPREFIX:-}" ]; then wineserver -k 2>/dev/null || true; fi
  rm -rf "$work"
}
trap finish EXIT
sample=$work/small-armel-upx423-ops
cp tests/data/upx-elf/tampered/small-armel-upx423-ops "$sample"

# Waits until the display shows something other than `empty` and has stopped
# changing.
settle() {
  local empty=$1 previous="" current
  for _ in $(seq 1 300); do
    sleep 0.2
    current=$(import -window root rgb:- | md5sum)
    if [ "$current" != "$empty" ] && [ "$current" = "$previous" ]; then return; fi
    previous=$current
  done
}

# Right-clicks the middle of the window's box: the window is the one thing
# on the display's background (colour $1), the box fills most of it.
open_menu() {
  local w h x y before
  import -window root "$work/before.png"
  read -r w h x y < <(convert "$work/before.png" -bordercolor "$1" -border 1 -trim \
    -format '%w %h %X %Y\n' info:)
  before=$(import -window root rgb:- | md5sum)
  xdotool mousemove $((x - 1 + w / 2)) $((y - 1 + h / 2 + 10)) click 3
  settle "$before"
}

# The window and the menu, with a margin of the background (colour $1)
# around them, into $2.
crop() {
  import -window root "$work/shot.png"
  mkdir -p "$(dirname "$2")"
  convert "$work/shot.png" -bordercolor "$1" -border 1 -trim +repage -bordercolor "$1" \
    -border 16 -strip "$2"
  echo "$2"
}

for w in "${which[@]}"; do
  case $w in
    qt)
      empty=$(import -window root rgb:- | md5sum)
      QT_QPA_PLATFORM=xcb build/release/kestrune-gui "$sample" &
      app_pid=$!
      settle "$empty"
      # No window manager: a black screen, the window without a frame.
      open_menu black
      crop black docs/kestrune-gui-menu.png
      kill "$app_pid"
      wait "$app_pid" 2>/dev/null || true
      app_pid=
      ;;
    win64)
      # shellcheck source=scripts/wine-prefix.sh
      source scripts/wine-prefix.sh
      wine_prefix "$work"
      empty=$(import -window root rgb:- | md5sum)
      wine explorer /desktop=kestrune,800x600 build/win64/Kestrune.exe \
        "$(windows_path "$sample")" >/dev/null 2>&1 &
      app_pid=$!
      settle "$empty"
      # The desktop's colour, in its corner far from where the window opens.
      import -window root "$work/desktop.png"
      background=$(convert "$work/desktop.png" -format '%[pixel:p{799,599}]' info:)
      open_menu "$background"
      crop "$background" docs/kestrune-win64-menu.png
      ;;
  esac
done
