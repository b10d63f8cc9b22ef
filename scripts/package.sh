#!/usr/bin/env bash
# Builds the Debian package of Velmora into build/package/ (velmora_<version>_<arch>.deb) from a
# release build in build/release, the folder scripts/demo.sh uses too, so that the two share
# one build. Prints the path of the package. The programs are compiled as Debian compiles
# packages (-O2) without debug information, which the package would strip anyway.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/release
out=$root/build/package

bash scripts/install-deps.sh >&2
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DBUILD_TESTING=OFF -DVELMORA_HARDENING=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target velmora velmora-cli velmora-sim velmora-web velmora_web_page velmora_package_files >&2

rm -rf "$out"
mkdir -p "$out"
# cpack installs into a staging tree (stripping the programs), computes the library
# dependencies with dpkg-shlibdeps and writes the package.
cpack --config "$build/CPackConfig.cmake" -B "$out" >&2
rm -rf "$out/_CPack_Packages"
ls "$out"/*.deb
