#!/usr/bin/env bash
# Makes the release packages in build/packages/: the Debian packages kestrune,
# kestrune-gui and python3-kestrune (from build/package-deb, a release build
# for the prefix /usr with Debian's hardening flags) and the Windows zip
# kestrune-VERSION-win64.zip (from the win64 preset's build/win64).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-deps.sh package
jobs=$(nproc)
out=$root/build/packages
deb_build=$root/build/package-deb

# The changelog's date: the last commit's, so that the same commit gives the
# same packages.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH

echo "== package: Debian packages"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
flags() { dpkg-buildflags --get "$1"; }
cmake -S "$root" -B "$deb_build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DKESTRUNE_BUILD_TESTS=OFF -DKESTRUNE_BUILD_PYTHON=ON \
  -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" -DCMAKE_C_FLAGS="$(flags CPPFLAGS) $(flags CFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(flags LDFLAGS)" \
  -DCMAKE_MODULE_LINKER_FLAGS="$(flags LDFLAGS)" >/dev/null
cmake --build "$deb_build" -j"$jobs"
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
