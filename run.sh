#!/usr/bin/env bash
# Installs what is missing, builds the release preset and analyses the files
# given (the real UPX-packed sample from Debian's clamav-testfiles when none).
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh build
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" >/dev/null
if [ $# -eq 0 ]; then
  set -- /usr/share/clamav-testfiles/clam-upx.exe
fi
exec build/release/kestrune "$@"
