#!/usr/bin/env bash
# Tests the release packages as a user gets them. Makes them (scripts/package.sh),
# checks the Debian packages with lintian (errors fail), installs them into
# this system with dpkg, runs what they installed (the command line against the
# build tree's report, the man pages, the Python module from outside the tree,
# the window for a few seconds on a virtual display), then purges them and
# whatever their installation pulled in. Unpacks the Windows zip and runs its
# console program under Wine against the Linux report. Needs root (or sudo).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
packages=(kestrune kestrune-gui python3-kestrune)
sample=/usr/share/clamav-testfiles/clam-upx.exe

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
installed() { dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null | grep -q '^.i'; }

if [ "${1:-}" != --inside-display ]; then
  scripts/install-deps.sh test
  # A system that already has them is left alone: purging at the end would
  # take away what its owner installed.
  for p in "${packages[@]}"; do
    if installed "$p"; then
      echo "test-packages: $p is installed on this system; remove it first" >&2
      exit 1
    fi
  done
  scripts/package.sh
  # The reference: the build tree's program, brought up to date.
  [ -f build/release/CMakeCache.txt ] || cmake --preset release >/dev/null
  cmake --build --preset release -j"$(nproc)" --target kestrune-cli
  exec xvfb-run -a "$0" --inside-display
fi

version=$(sed -n 's/^project(kestrune VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
debs=("$root"/build/packages/*.deb)
zip=$root/build/packages/kestrune-$version-win64.zip
work=$(mktemp -d)
failures=0 passes=0
check() {  # check NAME COMMAND...: runs the command, counts the result
  local name=$1
  shift
  if "$@"; then
    passes=$((passes + 1))
    echo "ok   $name"
  else
    failures=$((failures + 1))
    echo "FAIL $name"
  fi
}

before=$work/packages-before
dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 ~ /^.i/ { print $2 }' | sort >"$before"
gui_pid=
cleanup() {
  if [ -n "$gui_pid" ]; then kill "$gui_pid" 2>/dev/null || true; fi
  wineserver -k 2>/dev/null || true
  # Ours, and whatever apt-get brought in for them, go; the rest stays.
  local added
  added=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 ~ /^.i/ { print $2 }' | sort \
    | comm -13 "$before" -)
  if [ -n "$added" ]; then
    # shellcheck disable=SC2086
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive dpkg --purge $added >/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== packages: ${debs[*]##*/} ${zip##*/}"
check "the three Debian packages and the zip were made" test ${#debs[@]} -eq 3 -a -f "$zip"

echo "== packages: lintian"
lintian_status=0
lintian --fail-on error --info "${debs[@]}" >"$work/lintian.txt" 2>&1 || lintian_status=$?
cat "$work/lintian.txt"
check "lintian reports no error" test "$lintian_status" -eq 0

echo "== packages: dpkg -i"
export DEBIAN_FRONTEND=noninteractive
if ! "${sudo_cmd[@]}" dpkg -i "${debs[@]}" >"$work/dpkg.log" 2>&1; then
  # dpkg leaves them unconfigured when a dependency is missing; apt-get brings it.
  "${sudo_cmd[@]}" apt-get -f install -y -qq >>"$work/dpkg.log" 2>&1 || cat "$work/dpkg.log"
fi
for p in "${packages[@]}"; do
  check "$p installed" installed "$p"
done

same_report() {  # same_report FILE: the installed program's text report is the build tree's
  diff <(build/release/kestrune --no-timestamps "$1") <(/usr/bin/kestrune --no-timestamps "$1")
}
check "/usr/bin/kestrune reports $sample as the build tree does" same_report "$sample"
same_json() {  # the same on every Debian sample and every packed test file, as JSON Lines
  diff <(build/release/kestrune --json -q /usr/share/clamav-testfiles/* tests/data/upx/*) \
    <(/usr/bin/kestrune --json -q /usr/share/clamav-testfiles/* tests/data/upx/*)
}
check "/usr/bin/kestrune --json equals the build tree's on every sample" same_json
check "kestrune --version says $version" test "$(/usr/bin/kestrune --version)" = "kestrune $version"
check "man -w kestrune" test "$(man -w kestrune)" = /usr/share/man/man1/kestrune.1.gz
check "man -w kestrune-gui" test "$(man -w kestrune-gui)" = /usr/share/man/man1/kestrune-gui.1.gz
check "the bash completion is installed" test -f /usr/share/bash-completion/completions/kestrune
check "the desktop entry is installed" test -f /usr/share/applications/kestrune-gui.desktop

python_version=$(cd / && { /usr/bin/python3 -c "import kestrune; print(kestrune.__version__)" || true; })
check "python3 imports kestrune $version from outside the tree" test "$python_version" = "$version"
same_record() {  # the installed module's record is the installed program's JSON object
  (cd / && /usr/bin/python3 - "$sample" <<'PY'
import json, subprocess, sys
import kestrune
record = kestrune.analyse(sys.argv[1])
line = subprocess.run(["/usr/bin/kestrune", "--json", sys.argv[1]], check=True,
                      capture_output=True, text=True).stdout
sys.exit(0 if record == json.loads(line) and kestrune.__file__.startswith("/usr/lib/python3/") else 1)
PY
  )
}
check "kestrune.analyse gives the command line's JSON object" same_record

gui_runs() {  # the window starts on the display and is still there after 3 seconds
  QT_QPA_PLATFORM=xcb /usr/bin/kestrune-gui "$sample" >"$work/gui.log" 2>&1 &
  gui_pid=$!
  sleep 3
  if ! kill -0 "$gui_pid" 2>/dev/null; then
    cat "$work/gui.log"
    gui_pid=
    return 1
  fi
  kill "$gui_pid"
  wait "$gui_pid" 2>/dev/null || true
  gui_pid=
}
check "kestrune-gui runs under Xvfb" gui_runs

echo "== packages: dpkg --purge"
"${sudo_cmd[@]}" dpkg --purge "${packages[@]}" >/dev/null
absent() { ! installed "$1"; }
for p in "${packages[@]}"; do
  check "$p purged" absent "$p"
done
check "/usr/bin/kestrune is gone" test ! -e /usr/bin/kestrune
check "/usr/bin/kestrune-gui is gone" test ! -e /usr/bin/kestrune-gui

echo "== packages: the Windows zip"
mkdir "$work/zip"
(cd "$work/zip" && unzip -q "$zip")
listing=$(cd "$work/zip" && find . -type f | sort | tr '\n' ' ')
check "the zip holds the two programs, README.md and LICENSE ($listing)" \
  test "$listing" = "./Kestrune.exe ./LICENSE ./README.md ./cli/kestrune.exe "
system_dlls_only() {  # the programs import only DLLs every Windows has
  local exe dll status=0
  for exe in "$work/zip/Kestrune.exe" "$work/zip/cli/kestrune.exe"; do
    while read -r dll; do
      case "${dll,,}" in
        kernel32.dll | user32.dll | gdi32.dll | shell32.dll | comctl32.dll | comdlg32.dll | \
          advapi32.dll | ole32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-*.dll | ws2_32.dll | bcrypt.dll | shlwapi.dll) ;;
        *) echo "${exe##*/} imports $dll" && status=1 ;;
      esac
    done < <(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
  done
  return $status
}
check "the zip's programs import only system DLLs" system_dlls_only

# shellcheck source=scripts/wine-prefix.sh
source scripts/wine-prefix.sh
wine_prefix "$work"
wine_report() {  # wine_report FILE: the zip's kestrune.exe reports FILE as the Linux program does
  diff <(build/release/kestrune --no-timestamps "$1") \
    <(wine "$work/zip/cli/kestrune.exe" --no-timestamps "$(windows_path "$1")" | tr -d '\r')
}
check "the zip's cli/kestrune.exe under Wine reports $sample as Linux does" wine_report "$sample"
check "the zip's cli/kestrune.exe --version says $version" \
  test "$(wine "$work/zip/cli/kestrune.exe" --version | tr -d '\r')" = "kestrune $version"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
