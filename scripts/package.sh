#!/usr/bin/env bash
# Makes the release packages in build/packages/: the Debian packages kestrune,
# kestrune-gui and python3-kestrune (from the release preset's build/release,
# built for the prefix /usr with Debian's hardening flags: the build the tests
# run on is the one that is packaged) and the Windows zip
# kestrune-VERSION-win64.zip (from the win64 preset's build/win64).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-deps.sh package
jobs=$(nproc)
out=$root/build/packages
deb_build=$root/build/release

# The changelog's date: the last commit's, so that the same commit gives the
# same packages.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH

echo "== package: Debian packages"
# Configured again for the changelog's date; nothing is rebuilt that was built.
cmake --preset release >/dev/null
cmake --build --preset release -j"$jobs"
rm -rf "$deb_build/packages"
(cd "$deb_build" && cpack -G DEB)

echo "== package: Windows zip"
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j"$jobs" --target kestrune-win32-exe kestrune-cli
rm -rf "$root/build/win64/packages"
(cd "$root/build/win64" && cpack -G ZIP)

rm -rf "$out"
mkdir -p "$out"
cp "$deb_build"/packages/*.deb "$root"/build/win64/packages/*.zip "$out"/
ls -l "$out"
