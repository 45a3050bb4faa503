#!/usr/bin/env bash
# The Python module's tests (pytest, Debian's python3): kestrune.analyse,
# scan and the Dask front end, each against the command line's JSON objects.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
[ -f build/release/CMakeCache.txt ] || cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target _kestrune kestrune-cli
export KESTRUNE_BUILD=$PWD/build/release PYTHONPATH=$PWD/build/release/python
exec /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/python "$@"
