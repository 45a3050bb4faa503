#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those missing; quiet
# when everything is there. Usage: scripts/install-deps.sh build|test|bench|package
set -euo pipefail

build_packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev help2man
  qt6-base-dev clamav-testfiles pybind11-dev python3-dev
  lzma-dev liblzma-dev)
test_packages=("${build_packages[@]}" clang libclang-rt-14-dev python3 python3-pefile xvfb xauth imagemagick
  mingw-w64 wine64 nsis wine fonts-wine googletest xdotool
  python3-pytest python3-distributed python3-dask python3-fsspec python3-pandas
  dpkg-dev lintian man-db unzip chromium chromium-driver)
# scripts/package.sh: the Debian packages' dependencies (dpkg-shlibdeps), the
# hardening flags (dpkg-buildflags) and the Windows cross build.
package_packages=("${build_packages[@]}" dpkg-dev file mingw-w64)
# bench/compare.sh: the peers and the timers of the comparison table.
bench_packages=("${build_packages[@]}" python3 yara hyperfine time)

case "${1:-build}" in
  build) wanted=("${build_packages[@]}") ;;
  test) wanted=("${test_packages[@]}") ;;
  bench) wanted=("${bench_packages[@]}") ;;
  package) wanted=("${package_packages[@]}") ;;
  *) echo "usage: $0 build|test|bench|package" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
