#!/usr/bin/env bash
# The Python module's tests (pytest, Debian's python3): kestrune.analyse,
# scan and the Dask front end, each against the command line's JSON objects.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
[ -f build/release/CMakeCache.txt ] || cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target _kestrune kestrune-cli
export KESTRUNE_BUILD=$PWD/build/release PYTHONPATH=$PWD/build/release/python
export PYTHONDONTWRITEBYTECODE=1  # no __pycache__ in the source tree
# Debian 12's tornado warns about its own event loop; not ours to fix.
exec /usr/bin/python3 -m pytest -q -p no:cacheprovider -W "ignore:make_current is deprecated" \
  tests/python "$@"
