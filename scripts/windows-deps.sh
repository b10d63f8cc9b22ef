#!/usr/bin/env bash
# Cross-builds the third-party libraries of the Windows build from Debian's source packages with MinGW-w64.
#
#   scripts/windows-deps.sh [NAME ...]            (no argument: the test set)
#   scripts/windows-deps.sh station                the libraries of the whole station except Qt
#   NAME: sqlite mosquitto cli11 nlohmann googletest zlib wolfssl curl xlsxwriter sodium modbus qt qcustomplot
#   scripts/windows-deps.sh --prefixes [names]    print the install prefixes (';'-separated) for CMAKE_PREFIX_PATH
#
# Each library is built once per machine into a cache outside the source tree, keyed by its Debian source version
# and its recipe revision (revision_of): ${VELMORA_WINDOWS_CACHE:-${XDG_CACHE_HOME:-~/.cache}/velmora-windows}/<name>-<version>-r<rev>.
# Change a library's revision when its recipe changes, and only that library's.
# A finished prefix holds a file named .complete; anything else is rebuilt. Sources come only from the
# deb-src entries of the machine's own Debian archive (added here when missing).
# Qt's long builds run with nice -n 19, the small ones with nice -n 10. JOBS sets the parallel jobs
# (default: number of cores).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
CACHE=${VELMORA_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velmora-windows}
TOOLCHAIN="$ROOT/cmake/mingw-w64.cmake"
JOBS=${JOBS:-$(nproc)}
DEFAULT_SET=(sqlite mosquitto sodium cli11 nlohmann googletest)
# The libraries of the whole station (reports, notifications, MQTT over TLS, trends) besides Qt.
STATION_SET=(sqlite zlib wolfssl mosquitto sodium cli11 nlohmann curl xlsxwriter)

log() { printf '[windows-deps] %s\n' "$*" >&2; }

# Maps our library names to Debian source packages.
source_package() {
  case "$1" in
    sqlite) echo sqlite3 ;;
    mosquitto) echo mosquitto ;;
    googletest) echo googletest ;;
    cli11) echo cli11 ;;
    nlohmann) echo nlohmann-json3 ;;
    qt) echo qt6-base ;;
    qcustomplot) echo qcustomplot ;;
    wolfssl) echo wolfssl ;;
    curl) echo curl ;;
    xlsxwriter) echo libxlsxwriter ;;
    sodium) echo libsodium ;;
    modbus) echo libmodbus ;;
    # Debian's binary package: the zlib source is not served, its MinGW build is.
    zlib) echo libz-mingw-w64-dev ;;
    *) log "unknown library: $1"; exit 2 ;;
  esac
}

# The recipe revision of a library: part of its cache key.
revision_of() {
  case "$1" in
    # Qt keeps its revision: its build takes an hour.
    *) echo 2 ;;
  esac
}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Adds deb-src twins of the machine's Debian "deb" entries when no source index is known yet.
ensure_deb_src() {
  if apt-cache showsrc sqlite3 2>/dev/null | grep -q '^Version:'; then return; fi
  log "adding deb-src entries for the configured Debian archive"
  local out=/etc/apt/sources.list.d/velmora-deb-src.sources tmp
  tmp=$(mktemp)
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    # Stanzas are separated by blank lines; keep those of type deb that point at a Debian archive.
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Types:[ \t]*deb([ \t]|\n|$)/ && /debian/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" >>"$tmp"
  done
  if [ -e /etc/apt/sources.list ]; then
    grep -E '^deb[[:space:]]' /etc/apt/sources.list | grep debian | sed 's/^deb /deb-src /' |
      as_root tee /etc/apt/sources.list.d/velmora-deb-src.list >/dev/null || true
  fi
  if [ -s "$tmp" ]; then as_root install -m 644 "$tmp" "$out"; fi
  rm -f "$tmp"
  as_root apt-get update -qq
}

# Highest source version that apt knows for a source package (the installed version for zlib).
source_version() {
  if [ "$1" = libz-mingw-w64-dev ]; then
    dpkg-query -W -f='${Version}' libz-mingw-w64-dev 2>/dev/null ||
      { log "libz-mingw-w64-dev is not installed (scripts/install-deps.sh)"; exit 1; }
    return
  fi
  local best="" v
  for v in $(apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/ { print $2 }'); do
    if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then best=$v; fi
  done
  [ -n "$best" ] || { log "no source package $1 in the apt sources"; exit 1; }
  echo "$best"
}

prefix_of() {
  local pkg ver
  pkg=$(source_package "$1")
  ver=$(source_version "$pkg")
  echo "$CACHE/$1-${ver//[:+~]/_}-r$(revision_of "$1")"
}

# Unpacks the source package (with Debian's patches applied) into $CACHE/src and prints the tree.
fetch_source() {
  local pkg=$1 ver=$2
  local dir="$CACHE/src/$pkg-${ver//[:+~]/_}"
  if [ ! -e "$dir/.unpacked" ]; then
    rm -rf "$dir" && mkdir -p "$dir/dl"
    log "fetching source $pkg $ver"
    # Explicit checks: this runs in a command substitution, where errexit does not apply.
    if ! (cd "$dir/dl" && apt-get source -qq --download-only "$pkg=$ver" >&2) ||
      ! dpkg-source --no-check -x "$dir"/dl/*.dsc "$dir/tree" >&2; then
      log "cannot fetch or unpack the source package $pkg $ver"
      rm -rf "$dir"
      return 1
    fi
    touch "$dir/.unpacked"
  fi
  echo "$dir/tree"
}

build_sqlite() {
  local src=$1 prefix=$2 work=$3
  # The amalgamation (sqlite3.c) is generated by the source tree's native tools, then compiled for Windows.
  mkdir -p "$work/native" && cd "$work/native"
  "$src/configure" --disable-tcl >/dev/null
  nice -n 10 make -s sqlite3.c >/dev/null
  mkdir -p "$prefix/include" "$prefix/lib"
  nice -n 10 x86_64-w64-mingw32-gcc-posix -O2 -c sqlite3.c -o sqlite3.o \
    -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_JSON1 -DSQLITE_DQS=0
  x86_64-w64-mingw32-gcc-ar-posix rcs "$prefix/lib/libsqlite3.a" sqlite3.o
  cp sqlite3.h sqlite3ext.h "$prefix/include/"
}

build_mosquitto() {
  local src=$1 prefix=$2 work=$3
  # Client library only. No TLS yet: FindOpenSSL does not take wolfSSL's OpenSSL layer as it is
  # installed, so MQTT over TLS is not in the Windows build.
  cmake -S "$src" -B "$work" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DWITH_TLS=OFF -DWITH_TLS_PSK=OFF -DWITH_THREADING=OFF -DWITH_CJSON=OFF \
    -DWITH_BROKER=OFF -DWITH_APPS=OFF -DWITH_PLUGINS=OFF -DWITH_CLIENTS=OFF -DDOCUMENTATION=OFF \
    -DWITH_LIB_CPP=OFF -DWITH_SRV=OFF >/dev/null
  nice -n 10 cmake --build "$work" -j"$JOBS" >/dev/null
  cmake --install "$work" >/dev/null
  # Its install rules leave out the import library: taken from the build tree, or made from the
  # DLL's export table.
  local implib
  implib=$(find "$work" -name 'libmosquitto.dll.a' | head -1)
  if [ -n "$implib" ]; then
    cp "$implib" "$prefix/lib/"
  else
    { echo "LIBRARY libmosquitto.dll"; echo "EXPORTS"
      x86_64-w64-mingw32-objdump -p "$prefix/bin/libmosquitto.dll" |
        awk '/Ordinal\/Name Pointer\] Table/ { t = 1; next } t && /^[[:space:]]*\[/ { print $NF; next } t { t = 0 }'
    } >"$work/libmosquitto.def"
    x86_64-w64-mingw32-dlltool -d "$work/libmosquitto.def" -l "$prefix/lib/libmosquitto.dll.a" -D libmosquitto.dll
  fi
}

# zlib for libxlsxwriter: Debian's MinGW build, copied so that every library has a prefix.
build_zlib() {
  local src=$1 prefix=$2 work=$3
  local sys=/usr/x86_64-w64-mingw32
  mkdir -p "$prefix/include" "$prefix/lib"
  cp "$sys/include/zlib.h" "$sys/include/zconf.h" "$prefix/include/"
  # The static library only: nothing more to ship.
  cp "$sys/lib/libz.a" "$prefix/lib/"
}

# wolfSSL with its OpenSSL compatibility layer (the API libmosquitto and the notifications use),
# static. Its configure-made options.h must come before any of its headers; the installed
# settings.h includes it, so that code written for OpenSSL needs nothing else.
build_wolfssl() {
  local src=$1 prefix=$2 work=$3
  cp -a "$src/." "$work/"
  cd "$work"
  [ -x configure ] || nice -n 10 ./autogen.sh >/dev/null 2>&1 || autoreconf -fi >/dev/null 2>&1
  # Its sources name one Windows header with capitals (<Wincrypt.h>); MinGW's headers are lower
  # case, and Linux file names are case-sensitive.
  mkdir -p "$work/mingw-case"
  echo '#include <wincrypt.h>' >"$work/mingw-case/Wincrypt.h"
  ./configure --host=x86_64-w64-mingw32 --prefix="$prefix" --enable-static --disable-shared \
    CPPFLAGS="-I$work/mingw-case" \
    --enable-mosquitto --enable-opensslextra --enable-opensslall --enable-tls13 --enable-sni \
    --disable-examples --disable-crypttests --disable-benchmark --disable-dependency-tracking \
    CC=x86_64-w64-mingw32-gcc-posix >"$work.configure.log" 2>&1 || { tail -30 "$work.configure.log" >&2; return 1; }
  nice -n 10 make -j"$JOBS" >"$work.build.log" 2>&1 || { tail -30 "$work.build.log" >&2; return 1; }
  make install >/dev/null
  local settings="$prefix/include/wolfssl/wolfcrypt/settings.h"
  { echo '#include <wolfssl/options.h>'; cat "$settings"; } >"$settings.new" && mv "$settings.new" "$settings"
}

# libcurl with Windows' own TLS (Schannel): no other library. A DLL, so that its users need no
# static-linking definitions.
build_curl() {
  local src=$1 prefix=$2 work=$3
  cmake -S "$src" -B "$work" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF \
    -DCURL_USE_LIBSSH2=OFF -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DENABLE_MANUAL=OFF \
    -DENABLE_UNICODE=ON >"$work.configure.log" 2>&1 || { tail -30 "$work.configure.log" >&2; return 1; }
  nice -n 10 cmake --build "$work" -j"$JOBS" >"$work.build.log" 2>&1 || { tail -30 "$work.build.log" >&2; return 1; }
  cmake --install "$work" >/dev/null
}

# libxlsxwriter, static, with its bundled minizip over the zlib above.
build_xlsxwriter() {
  local src=$1 prefix=$2 work=$3 zlib
  zlib=$(prefix_of zlib)
  [ -e "$zlib/.complete" ] || ensure_built zlib
  cmake -S "$src" -B "$work" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF \
    -DUSE_SYSTEM_MINIZIP=OFF -DZLIB_ROOT="$zlib" -DZLIB_LIBRARY="$zlib/lib/libz.a" \
    -DZLIB_INCLUDE_DIR="$zlib/include" >"$work.configure.log" 2>&1 || { tail -30 "$work.configure.log" >&2; return 1; }
  nice -n 10 cmake --build "$work" -j"$JOBS" >"$work.build.log" 2>&1 || { tail -30 "$work.build.log" >&2; return 1; }
  cmake --install "$work" >/dev/null
  # pkg-config for the project's look-up; zlib is static too, so it is named for the link.
  mkdir -p "$prefix/lib/pkgconfig"
  printf 'prefix=%s\nName: xlsxwriter\nDescription: libxlsxwriter\nVersion: %s\nCflags: -I${prefix}/include\nLibs: -L${prefix}/lib -lxlsxwriter -L%s/lib -lz\n' \
    "$prefix" "$(basename "$src")" "$zlib" >"$prefix/lib/pkgconfig/xlsxwriter.pc"
}

# Autotools libraries cross-built from their release tarballs (configure included), static.
build_autotools() {
  local src=$1 prefix=$2 work=$3
  shift 3
  cp -a "$src/." "$work/"
  cd "$work"
  [ -x configure ] || autoreconf -fi >/dev/null 2>&1
  ./configure --host=x86_64-w64-mingw32 --prefix="$prefix" --enable-static --disable-shared \
    --disable-dependency-tracking CC=x86_64-w64-mingw32-gcc-posix "$@" >"$work.configure.log" 2>&1 ||
    { tail -30 "$work.configure.log" >&2; return 1; }
  nice -n 10 make -j"$JOBS" >"$work.build.log" 2>&1 || { tail -30 "$work.build.log" >&2; return 1; }
  make install >/dev/null
}

# libsodium (password hashing of the users) and libmodbus (the Modbus TCP server).
build_sodium() { build_autotools "$@"; }
build_modbus() { build_autotools "$@" --without-documentation --disable-tests; }

build_googletest() {
  local src=$1 prefix=$2 work=$3
  cmake -S "$src" -B "$work" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -Dgtest_disable_pthreads=OFF -DBUILD_GMOCK=OFF >/dev/null
  nice -n 10 cmake --build "$work" -j"$JOBS" >/dev/null
  cmake --install "$work" >/dev/null
}

# Header-only libraries: configured and installed, nothing to compile.
build_cli11() {
  local src=$1 prefix=$2 work=$3
  cmake -S "$src" -B "$work" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCLI11_BUILD_TESTS=OFF -DCLI11_BUILD_EXAMPLES=OFF -DCLI11_BUILD_DOCS=OFF -DCLI11_PRECOMPILED=OFF >/dev/null
  cmake --install "$work" >/dev/null
}

build_nlohmann() {
  local src=$1 prefix=$2 work=$3
  cmake -S "$src" -B "$work" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DJSON_BuildTests=OFF -DJSON_Install=ON >/dev/null
  cmake --install "$work" >/dev/null
}

host_qt_cmake_dir() {
  dirname "$(dirname "$(dpkg -L qt6-base-dev | grep -m1 '/cmake/Qt6/Qt6Config.cmake$')")"
}

build_qt() {
  local src=$1 prefix=$2 work=$3
  # Only what Velmora uses: Core, Gui, Widgets, PrintSupport (reports, charts), Test, OpenGL (the Windows
  # platform plugin needs it),
  # the Windows platform plugin, with Qt's bundled zlib, PCRE2, libpng, FreeType and HarfBuzz.
  # Debian's source lacks wintab.h, hence no tablet events.
  cmake -S "$src" -B "$work" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$(host_qt_cmake_dir)" \
    -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_network=OFF -DFEATURE_printsupport=ON \
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_tabletevent=OFF -DFEATURE_vulkan=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
    -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_sql_sqlite=OFF \
    -DINPUT_openssl=no >"$work.configure.log" 2>&1 || { tail -40 "$work.configure.log" >&2; return 1; }
  nice -n 19 cmake --build "$work" -j"$JOBS" >"$work.build.log" 2>&1 || { tail -40 "$work.build.log" >&2; return 1; }
  cmake --install "$work" >/dev/null
}

# QCustomPlot: one source file, built as a DLL with Qt for Windows, installed with the same CMake
# package (QCustomPlotQt6, target QCustomPlotQt6::QCustomPlotQt6) as Debian's Linux build.
build_qcustomplot() {
  local src=$1 prefix=$2 work=$3
  local qt
  qt=$(prefix_of qt)
  [ -e "$qt/.complete" ] || ensure_built qt
  mkdir -p "$work/src"
  cp "$src/qcustomplot.h" "$src/qcustomplot.cpp" "$work/src/"
  cp "$ROOT/packaging/windows/qcustomplot.cmake" "$work/src/CMakeLists.txt"
  cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DQT_CHAINLOAD_TOOLCHAIN_FILE="$TOOLCHAIN" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$(host_qt_cmake_dir)" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    >"$work.configure.log" 2>&1 || { tail -40 "$work.configure.log" >&2; return 1; }
  nice -n 10 cmake --build "$work/build" -j"$JOBS" >"$work.build.log" 2>&1 || { tail -40 "$work.build.log" >&2; return 1; }
  cmake --install "$work/build" >/dev/null
}

ensure_built() {
  local name=$1 pkg ver prefix work src start
  pkg=$(source_package "$name")
  ver=$(source_version "$pkg")
  prefix=$(prefix_of "$name")
  if [ -e "$prefix/.complete" ]; then return; fi
  start=$(date +%s)
  if [ "$name" = zlib ]; then src=""; else src=$(fetch_source "$pkg" "$ver") || exit 1; fi
  work="$CACHE/build/$name-${ver//[:+~]/_}"
  # An interrupted build resumes in its build folder (Qt's takes long); the prefix starts empty.
  rm -rf "$prefix" && mkdir -p "$work" "$prefix"
  log "building $name from $pkg $ver (log in $work.*.log when it fails)"
  ("build_$name" "$src" "$prefix" "$work")
  rm -rf "$work"
  echo "$pkg $ver" >"$prefix/.complete"
  log "$name ready in $prefix ($(($(date +%s) - start)) s)"
}

main() {
  local print=0
  if [ "${1:-}" = "--prefixes" ]; then print=1; shift; fi
  local names=("$@")
  [ ${#names[@]} -gt 0 ] || names=("${DEFAULT_SET[@]}")
  if [ "${names[0]}" = station ]; then names=("${STATION_SET[@]}"); fi
  ensure_deb_src
  mkdir -p "$CACHE"
  local n out=()
  for n in "${names[@]}"; do
    if [ $print -eq 0 ]; then ensure_built "$n"; fi
    out+=("$(prefix_of "$n")")
  done
  if [ $print -eq 1 ]; then (IFS=';'; echo "${out[*]}"); fi
}

main "$@"
