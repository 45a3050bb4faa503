#!/usr/bin/env bash
# Starts the desktop window on a virtual X display analysing a real
# UPX-packed sample, takes a screenshot of the display and checks from the
# image that the window is there: its size, and a text area that holds text,
# more lines of it than the two of the banner shown before any run.
#
#   scripts/qt-screenshot.sh GUI SCREENSHOT.png [README.png]
#
# GUI is the built kestrune-gui; SCREENSHOT.png receives the whole display;
# README.png, when given, receives the window alone (docs/kestrune-gui.png).
# Exits 77 (skipped) when the sample is not installed.
set -euo pipefail

sample=/usr/share/clamav-testfiles/clam-upx.exe
width=352 height=202  # the window's client area
box_left=8 box_top=9 box_width=334 box_height=184

if [ "${1:-}" != --on-display ]; then
  [ $# -ge 2 ] || { sed -n '7,11p' "$0" >&2; exit 2; }
  [ -f "$sample" ] || { echo "qt-screenshot: $sample missing (clamav-testfiles)" >&2; exit 77; }
  mkdir -p "$(dirname "$2")"
  [ $# -lt 3 ] || mkdir -p "$(dirname "$3")"
  # A black screen without a window manager: the window's client area is all
  # that differs from the background.
  exec xvfb-run -a -s "-screen 0 800x600x24" "$0" --on-display "$@"
fi
shift
gui=$1 screenshot=$2 readme=${3:-}
work=$(mktemp -d)
gui_pid=
cleanup() {
  if [ -n "$gui_pid" ]; then kill "$gui_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Size and position of the one non-black rectangle on the screen: "W H X Y".
# The black border keeps the background's colour in the corners for -trim
# when the window sits in one of them.
window_geometry() {
  local w h x y
  read -r w h x y < <(convert "$1" -bordercolor black -border 1 -trim -format '%w %h %X %Y\n' info:)
  echo "$w $h $((x - 1)) $((y - 1))"
}

# The inside of the box: frame and scroll bar left out.
text_area() {
  local x y
  read -r _ _ x y < <(window_geometry "$1")
  convert "$1" -crop "$((box_width - 26))x$((box_height - 8))+$((x + box_left + 4))+$((y + box_top + 4))" \
    +repage "$2"
}

# Lines of text in an image: runs of at least four pixel rows with some ink
# (a row's mean, 0 to 255, of 8 or more: a dozen dark pixels), so that the
# thin tips of descenders count as part of their line.
text_lines() {
  convert "$1" -colorspace Gray -threshold 50% -negate -scale "1x$(identify -format %h "$1")!" \
    -depth 8 txt:- | awk -F'[()]' '
      NR > 1 { split($2, value, ","); if (value[1] >= 8) { run++; next } }
      { if (run >= 4) lines++; run = 0 }
      END { if (run >= 4) lines++; print lines + 0 }'
}

# Share of dark pixels (text) in an image, in per mille.
ink() { convert "$1" -colorspace Gray -threshold 50% -format '%[fx:round((1-mean)*1000)]' info:; }

# Starts the window with the given arguments and waits until the display
# stops changing with a window of the right size on it; leaves the last
# screenshot in $work/$name.png.
capture() {
  local name=$1 previous="" current
  shift
  # On the X display, whatever platform the caller's tests run Qt on.
  QT_QPA_PLATFORM=xcb "$gui" "$@" &
  gui_pid=$!
  for _ in $(seq 1 60); do
    sleep 0.5
    kill -0 "$gui_pid" 2>/dev/null || { echo "qt-screenshot: kestrune-gui ended early" >&2; exit 1; }
    import -window root "$work/$name.png"
    read -r w h _ _ < <(window_geometry "$work/$name.png")
    if [ "$w" != "$width" ] || [ "$h" != "$height" ]; then continue; fi
    current=$(convert "$work/$name.png" rgb:- | md5sum)
    [ "$current" = "$previous" ] && break
    previous=$current
  done
  kill "$gui_pid"
  wait "$gui_pid" 2>/dev/null || true
  gui_pid=
  read -r w h x y < <(window_geometry "$work/$name.png")
  if [ "$w" != "$width" ] || [ "$h" != "$height" ]; then
    echo "qt-screenshot: no ${width}x${height} window on the display ($name: ${w}x${h})" >&2
    cp "$work/$name.png" "$screenshot"
    exit 1
  fi
  echo "qt-screenshot: $name: window ${w}x${h} at $x,$y"
}

capture banner
capture report "$sample"
cp "$work/report.png" "$screenshot"

text_area "$work/banner.png" "$work/banner-text.png"
text_area "$work/report.png" "$work/report-text.png"
# Numbers only from here on: a failing measurement must fail the check.
number() { [[ $1 =~ ^[0-9]+ ]] && echo "${BASH_REMATCH[0]}" || echo -1; }
report_ink=$(number "$(ink "$work/report-text.png")")
echo "qt-screenshot: text area ${report_ink}/1000 dark"
if [ "$report_ink" -lt 5 ] || [ "$report_ink" -gt 400 ]; then
  echo "qt-screenshot: the text area holds no readable text" >&2
  exit 1
fi
# The banner has two lines; any finished report has at least three (the
# opening line, the verdict, " Done").
banner_lines=$(number "$(text_lines "$work/banner-text.png")")
report_lines=$(number "$(text_lines "$work/report-text.png")")
echo "qt-screenshot: ${banner_lines} lines of text before the run, ${report_lines} after it"
if [ "$banner_lines" -ne 2 ]; then
  echo "qt-screenshot: the banner does not show as two lines" >&2
  exit 1
fi
if [ "$report_lines" -lt 3 ]; then
  echo "qt-screenshot: no report on the window: the sample was not analysed" >&2
  exit 1
fi

if [ -n "$readme" ]; then
  read -r w h x y < <(window_geometry "$work/report.png")
  convert "$work/report.png" -crop "${w}x${h}+${x}+${y}" +repage -strip "$readme"
  echo "qt-screenshot: wrote $readme"
fi
echo "qt-screenshot: wrote $screenshot"
