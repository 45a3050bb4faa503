#!/usr/bin/env bash
# The --html page in a real browser: Debian's headless Chromium driven through
# chromedriver (tests/html/check_page.py). The page of the samples folder and
# of copies of a packed sample under hostile names, then a large page of
# synthetic records made with kestrune.html_report. Screenshots are kept in
# build/html-test/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
[ -f build/release/CMakeCache.txt ] || cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target kestrune-cli _kestrune
out=$PWD/build/html-test
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"

# Names that would be markup, end the records' script element, end a line in
# JavaScript, or are not UTF-8. A file name cannot hold '/': "</script>.exe"
# is the file "script>.exe" in a folder named "<".
sample=tests/data/upx/upx423-gui-x64.exe
hostile=$tmp/hostile
mkdir -p "$hostile/<"
cp "$sample" "$hostile/\"><img src=x onerror=alert(1)>.exe"
cp "$sample" "$hostile/</script>.exe"
cp "$sample" "$hostile/<img src=x onerror=window.hostileRan=1>.exe"
cp "$sample" "$hostile/$(printf 'line\xe2\x80\xa8break.exe')"
cp "$sample" "$hostile/$(printf 'caf\xe9.exe')"

build/release/kestrune -q --json --html "$tmp/page.html" -r tests/data "$hostile" >"$tmp/records.jsonl"
cp "$tmp/page.html" "$out/page.html"

# The large page: records varied from the real ones.
python3 tests/html/synthetic.py "$tmp/records.jsonl" "${HTML_LARGE_COUNT:-20000}" >"$tmp/large.jsonl"
PYTHONPATH=build/release/python python3 - "$tmp/large.jsonl" "$tmp/large.html" <<'PY'
import json, sys
import kestrune
with open(sys.argv[1], encoding="utf-8") as lines, open(sys.argv[2], "w", encoding="utf-8") as page:
    page.write(kestrune.html_report(json.loads(line) for line in lines))
PY

export PYTHONDONTWRITEBYTECODE=1
python3 tests/html/check_page.py "$tmp/page.html" "$tmp/records.jsonl" "$out" "$tmp/large.html" "$tmp/large.jsonl"
