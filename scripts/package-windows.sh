#!/usr/bin/env bash
# Builds the Windows packages on Linux:
#   build/package-windows/velmora-<version>-win64.zip   the portable folder
#   build/package-windows/velmora-<version>-x64.msi     the installer (per machine, Program Files)
# a folder with velmora.exe, velmora-cli.exe, their DLLs, Qt's Windows platform and print
# plugins and styles, Qt's Chinese texts, README.md and LICENSE. Reports (libxlsxwriter),
# notifications (libcurl with Windows' Schannel) and MQTT over TLS (libmosquitto over wolfSSL's
# OpenSSL layer) are part of it. Third-party libraries (Qt 6 base and QCustomPlot among them)
# are cross-built once per machine from Debian's source packages by scripts/windows-deps.sh;
# the first run takes long (Qt), later runs reuse the cache.
#
# Then the smoke test of the unpacked folder in a fresh Wine prefix, against the Linux simulator
# behind COM5 and loopback TCP: velmora-cli.exe reads over both, velmora-cli.exe poll --record
# writes VelmoraHistory.db beside the executable and the Linux velmora-cli reads it; velmora.exe
# starts on Xvfb with acquisition started by its configuration, its screen is saved in
# build/package-windows/ (REFRESH_SCREENSHOTS=1 also copies it to docs/screenshots/windows/; the
# package build itself never changes the tree), and its history shows every device online.
# SKIP_SMOKE=1 leaves it out.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
jobs="${JOBS:-$(nproc)}"

log() { printf '== %s\n' "$*"; }
fail() {
  printf 'package-windows: %s\n' "$*" >&2
  exit 1
}

version=$(sed -nE 's/^project\(Velmora VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no version in CMakeLists.txt"
name="velmora-$version-win64"
out="$root/build/package-windows"

log "Third-party libraries for Windows (cached; Qt takes long the first time)"
libs=(sqlite zlib wolfssl mosquitto cli11 nlohmann curl xlsxwriter qt)
bash scripts/windows-deps.sh "${libs[@]}"
prefixes=$(bash scripts/windows-deps.sh --prefixes "${libs[@]}")
qt=$(bash scripts/windows-deps.sh --prefixes qt)
mosquitto_prefix=$(bash scripts/windows-deps.sh --prefixes mosquitto)
curl_prefix=$(bash scripts/windows-deps.sh --prefixes curl)
xlsx_prefix=$(bash scripts/windows-deps.sh --prefixes xlsxwriter)
wolf=$(bash scripts/windows-deps.sh --prefixes wolfssl)
sodium_prefix=$(bash scripts/windows-deps.sh --prefixes sodium)
pkg_path="$mosquitto_prefix/lib/pkgconfig:$xlsx_prefix/lib/pkgconfig:$sodium_prefix/lib/pkgconfig"
host_qt_cmake=$(dirname "$(dirname "$(dpkg -L qt6-base-dev | grep -m1 '/cmake/Qt6/Qt6Config.cmake$')")")

log "Cross-build (release) into build/win64-release"
build=build/win64-release
bin="$root/$build/bin"
# The notifications' HMAC and base64 come through wolfSSL's OpenSSL layer, which it installs
# under include/wolfssl/openssl: a folder in the build tree gives it its usual <openssl/...> name.
mkdir -p "$build/openssl-include"
ln -sfn "$wolf/include/wolfssl/openssl" "$build/openssl-include/openssl"
PKG_CONFIG_LIBDIR="$pkg_path" cmake -S . -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
  -DQT_CHAINLOAD_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_qt_cmake" \
  -DCMAKE_PREFIX_PATH="$prefixes" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DVELMORA_BUILD_REPORTS=ON -DVELMORA_BUILD_NOTIFY=ON \
  -DOPENSSL_INCLUDE_DIR="$root/$build/openssl-include;$wolf/include" -DOPENSSL_CRYPTO_LIBRARY="$wolf/lib/libwolfssl.a" \
  -DOPENSSL_SSL_LIBRARY="$wolf/lib/libwolfssl.a" -DCMAKE_CXX_STANDARD_LIBRARIES="-lws2_32 -lcrypt32 -ladvapi32" \
  -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$bin" >/dev/null
PKG_CONFIG_LIBDIR="$pkg_path" nice -n 5 cmake --build "$build" -j "$jobs" \
  --target velmora velmora-cli

log "Portable folder and zip"
stage="$out/$name"
rm -rf "$stage" "$out/$name.zip"
mkdir -p "$stage/platforms" "$stage/styles" "$stage/translations"
cp "$bin/velmora.exe" "$bin/velmora-cli.exe" "$stage/"
gcc_dlls=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
cp "$gcc_dlls/libstdc++-6.dll" "$gcc_dlls/libgcc_s_seh-1.dll" \
  "$(x86_64-w64-mingw32-g++-posix -print-file-name=libwinpthread-1.dll)" "$mosquitto_prefix"/bin/*.dll "$curl_prefix"/bin/*.dll "$stage/"
for module in Core Gui Widgets OpenGL OpenGLWidgets PrintSupport; do
  if [ -e "$qt/bin/Qt6$module.dll" ]; then cp "$qt/bin/Qt6$module.dll" "$stage/"; fi
done
cp "$qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
if [ -d "$qt/plugins/printsupport" ]; then
  mkdir -p "$stage/printsupport"
  cp "$qt"/plugins/printsupport/*.dll "$stage/printsupport/"
fi
cp "$qt"/plugins/styles/*.dll "$stage/styles/" 2>/dev/null || true
# Qt's own texts (standard buttons and dialogs) in Chinese; Velmora's English is built in.
for qm in qtbase_zh_CN.qm qt_zh_CN.qm; do
  [ -e "/usr/share/qt6/translations/$qm" ] && cp "/usr/share/qt6/translations/$qm" "$stage/translations/"
done
printf '[Paths]\nPrefix=.\nPlugins=.\nTranslations=translations\n' >"$stage/qt.conf"
cp README.md LICENSE "$stage/"
(cd "$out" && zip -qr "$name.zip" "$name")
log "Built $out/$name.zip"
msi="$out/velmora-$version-x64.msi"
bash packaging/windows/build-msi.sh "$stage" "$msi" "$version"
log "Built $msi"

if [ "${SKIP_SMOKE:-0}" = 1 ]; then exit 0; fi

log "Smoke test: the unpacked folder under Wine"
# shellcheck source=scripts/wine-common.sh
. scripts/wine-common.sh
find_wine
native=build/wine-native
if [ ! -x "$native/tools/simulator/velmora-sim" ] || [ ! -x "$native/tools/cli/velmora-cli" ]; then
  cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_UI=OFF -DBUILD_TESTING=OFF \
    -DVELMORA_BUILD_INGEST=OFF >/dev/null
  cmake --build "$native" -j "$jobs" --target velmora-sim velmora-cli
fi
linux_cli="$native/tools/cli/velmora-cli"
sim="$native/tools/simulator/velmora-sim"
work=$(mktemp -d /tmp/velmora-wine-ui.XXXXXX)
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  WINEPREFIX="$work/prefix" "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
new_wine_prefix "$work/prefix"
app="$WINEPREFIX/drive_c/Velmora"
(cd "$WINEPREFIX/drive_c" && unzip -q "$out/$name.zip" && mv "$name" Velmora)

start_sim sim_pid "$work/sim.out" \
  --pty --alias "$WINEPREFIX/dosdevices/com5" --unit 1:QX-16C-R1 --unit "2:$fixed_unit" \
  --tcp 127.0.0.1:0 --unit "1:$fixed_unit"
tcp_port=$(awk '$1 == "tcp" { print $4 }' "$work/sim.out")

cli() { "$wine" 'C:\Velmora\velmora-cli.exe' "$@" 2>&1 | tr -d '\r'; }
expect() {
  grep -qE -- "$3" <<<"$2" || { printf '%s\n' "$2" | tail -20 >&2; fail "$1"; }
  echo "ok: $1"
}
expect "velmora-cli.exe read over COM5" "$(cli read --com 5 --slave 2 --model QX-4CV-R1 --json || true)" "$fixed_values"
expect "velmora-cli.exe read over TCP" \
  "$(cli read --tcp "127.0.0.1:$tcp_port" --slave 1 --model QX-4CV-R1 --json || true)" "$fixed_values"

cat >"$app/Velmora.ini" <<INI
[App]
Format=2
[Device1]
Id=Feeder01
Name=进线柜
Model=QX-16C-R1
Interface=RS485
ComPort=5
Slave=1
[Device2]
Id=Pump01
Name=水泵
Model=QX-4CV-R1
Interface=RS485
ComPort=5
Slave=2
[Device3]
Id=Hall01
Name=车间
Model=QX-4CV-R1
Interface=Ethernet
Ip=127.0.0.1
TcpPort=$tcp_port
Slave=1
[History]
Enabled=1
INI
cli poll 'C:\Velmora\Velmora.ini' --seconds 6 --record >"$work/poll.out" || true
[ -e "$app/VelmoraHistory.db" ] || { cat "$work/poll.out" >&2; fail "poll --record wrote no VelmoraHistory.db beside velmora-cli.exe"; }
recorded=$("$linux_cli" history "$app/Velmora.ini" devices --format json 2>&1 | tr '\n' ' ')
for id in Feeder01 Pump01 Hall01; do
  expect "the Linux velmora-cli reads $id as velmora-cli.exe recorded it" "$recorded" "\"id\":\"$id\""
done
expect "recorded readings of Pump01" \
  "$("$linux_cli" history "$app/Velmora.ini" export --device Pump01 --format csv 2>&1)" ',1(\.0+)?,2(\.0+)?,'
rm -f "$app"/VelmoraHistory.db*

# velmora.exe itself, with acquisition started by its configuration, on a virtual screen.
sed -i 's/^Format=2$/Format=2\nAutoStart=1/' "$app/Velmora.ini"
shot="$work/velmora-main.png"
xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  "$1" "C:\\Velmora\\velmora.exe" >"$2/ui.log" 2>&1 &
  sleep 25
  import -window root "$3"
  "$4" -k' _ "$wine" "$work" "$shot" "$wineserver" || true
[ -s "$shot" ] || { cat "$work/ui.log" >&2; fail "no picture of velmora.exe"; }
online=$("$linux_cli" history "$app/Velmora.ini" events --kind online --format csv 2>&1 || true)
for id in Feeder01 Pump01 Hall01; do
  grep -q "$id" <<<"$online" || { cat "$work/ui.log" >&2; fail "$id did not come online in velmora.exe: $online"; }
done
cp "$shot" "$out/velmora-main-wine.png"
if [ "${REFRESH_SCREENSHOTS:-0}" = 1 ]; then
  mkdir -p docs/screenshots/windows
  cp "$shot" docs/screenshots/windows/velmora-main-wine.png
fi
log "Smoke test passed: read, poll --record and velmora.exe with all devices online; picture in $out/velmora-main-wine.png"
