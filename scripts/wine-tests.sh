#!/usr/bin/env bash
# The Windows build's tests, run on Linux: cross-builds the core, velmora-cli.exe and the Windows
# test programs with MinGW-w64 (third-party libraries from scripts/windows-deps.sh), and runs them
# under Wine in a fresh prefix against the Linux simulator, which serves Modbus RTU on
# pseudo-terminals mapped to Wine COM ports and Modbus TCP on loopback:
#   - the GoogleTest programs of tests/windows (serial N,8,1 and E,8,1, TCP, link loss, the stop
#     path, configuration kill-safety, GBK files, storage locations, the station lock);
#   - velmora-cli.exe read over COM and TCP, poll with a device whose simulator goes away and
#     comes back (link loss and reconnect), poll --record into a history database that the Linux
#     velmora-cli reads.
#
#   scripts/wine-tests.sh [NATIVE_BUILD_DIR]
# NATIVE_BUILD_DIR holds a Linux build with velmora-sim and velmora-cli (default build/asan when
# it has them, else a release build of just those two in build/wine-native).
# Output of the Windows build: build/win64. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
start_time=$(date +%s)
jobs="${JOBS:-$(nproc)}"

log() { printf '== %s\n' "$*"; }
fail() {
  printf 'wine-tests: %s\n' "$*" >&2
  exit 1
}

# shellcheck source=scripts/wine-common.sh
. scripts/wine-common.sh
command -v x86_64-w64-mingw32-g++-posix >/dev/null || fail "MinGW-w64 is missing (scripts/install-deps.sh)"
find_wine

log "Third-party libraries for Windows (cached)"
bash scripts/windows-deps.sh
prefixes=$(bash scripts/windows-deps.sh --prefixes)
mosquitto_prefix=$(bash scripts/windows-deps.sh --prefixes mosquitto)
sodium_prefix=$(bash scripts/windows-deps.sh --prefixes sodium)
# pkg-config finds the Windows builds of the libraries it is asked for, never the host's.
pkg_config_dirs="$mosquitto_prefix/lib/pkgconfig:$sodium_prefix/lib/pkgconfig"

log "Linux simulator and velmora-cli"
native="${1:-}"
if [ -z "$native" ]; then
  if [ -x build/asan/tools/simulator/velmora-sim ] && [ -x build/asan/tools/cli/velmora-cli ]; then
    native=build/asan
  else
    native=build/wine-native
    cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_UI=OFF -DBUILD_TESTING=OFF \
      -DVELMORA_BUILD_INGEST=OFF >/dev/null
    cmake --build "$native" -j "$jobs" --target velmora-sim velmora-cli
  fi
fi
sim="$root/$native/tools/simulator/velmora-sim"
linux_cli="$root/$native/tools/cli/velmora-cli"
[ -x "$sim" ] && [ -x "$linux_cli" ] || fail "no velmora-sim and velmora-cli in $native"

log "Cross-build (MinGW-w64) into build/win64"
build=build/win64
bin="$root/$build/bin"
PKG_CONFIG_LIBDIR="$pkg_config_dirs" cmake -S . -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_PREFIX_PATH="$prefixes" \
  -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_UI=OFF -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$bin" >/dev/null
PKG_CONFIG_LIBDIR="$pkg_config_dirs" cmake --build "$build" -j "$jobs" \
  --target velmora-cli windows_platform_test windows_config_test windows_history_test
# The DLLs the programs need beside them: the compiler's runtime and libmosquitto.
gcc_dlls=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
for dll in "$gcc_dlls/libstdc++-6.dll" "$gcc_dlls/libgcc_s_seh-1.dll" \
  "$(x86_64-w64-mingw32-g++-posix -print-file-name=libwinpthread-1.dll)" "$mosquitto_prefix"/bin/*.dll; do
  cp -u "$dll" "$bin/"
done
build_done=$(date +%s)

log "Wine prefix and simulator"
work=$(mktemp -d /tmp/velmora-wine.XXXXXX)
sim_pid=""
sim2_pid=""
cleanup() {
  for pid in $sim_pid $sim2_pid; do kill "$pid" 2>/dev/null || true; done
  WINEPREFIX="$work/prefix" "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
new_wine_prefix "$work/prefix"

fixed="$fixed_unit"
start_sim sim_pid "$work/sim.out" \
  --pty --alias "$WINEPREFIX/dosdevices/com5" --baud 9600 --format N,8,1 --unit "1:$fixed" \
  --pty --alias "$WINEPREFIX/dosdevices/com6" --baud 9600 --format E,8,1 --unit "1:$fixed" \
  --tcp 127.0.0.1:0 --unit "1:$fixed" --unit "2:QX-4CV-R1:fault=close"
tcp_port=$(awk '$1 == "tcp" { print $4 }' "$work/sim.out")
closed_port=$(free_port)
export VELMORA_WINE_COM_N81=5 VELMORA_WINE_COM_E81=6 VELMORA_WINE_TCP_PORT="$tcp_port" \
  VELMORA_WINE_CLOSED_PORT="$closed_port"

log "Windows test programs under Wine"
failures=0
for t in windows_platform_test windows_config_test windows_history_test; do
  # Wine passes the program's exit code through (pipefail keeps it across the pipe).
  if ! "$wine" "$bin/$t.exe" --gtest_brief=1 2>&1 | tr -d '\r'; then
    echo "FAILED: $t"
    failures=$((failures + 1))
  fi
done

cli() { "$wine" "$bin/velmora-cli.exe" "$@" 2>&1 | tr -d '\r'; }
check() {
  local what=$1 output=$2 pattern=$3
  if grep -qE -- "$pattern" <<<"$output"; then
    echo "ok: $what"
  else
    echo "FAILED: $what (expected /$pattern/ in:)"
    printf '%s\n' "$output" | tail -20
    failures=$((failures + 1))
  fi
}

log "velmora-cli.exe under Wine"
values="$fixed_values"
check "read over COM5 (N,8,1)" "$(cli read --com 5 --slave 1 --model QX-4CV-R1 --json || true)" "$values"
check "read over COM6 (E,8,1)" "$(cli read --com 6 --format E,8,1 --slave 1 --model QX-4CV-R1 --json || true)" "$values"
check "read over TCP" "$(cli read --tcp "127.0.0.1:$tcp_port" --slave 1 --model QX-4CV-R1 --json || true)" "$values"
check "read of a closed port fails" "$(cli read --tcp "127.0.0.1:$closed_port" --slave 1 --model QX-4CV-R1 || true)" \
  "127.0.0.1:$closed_port"

# A station of two devices: one on COM5, one on a TCP simulator of its own that goes away after
# a few seconds and comes back on the same port, while velmora-cli.exe polls and records.
lost_port=$(free_port)
station="$work/station"
mkdir -p "$station"
cat >"$station/Velmora.ini" <<INI
[App]
Format=2
[Device1]
Id=R1
Name=串口设备
Model=QX-4CV-R1
Interface=RS485
ComPort=5
Baud=9600
Parity=0
Interval=200
[Device2]
Id=T1
Name=网口设备
Model=QX-4CV-R1
Interface=Ethernet
Ip=127.0.0.1
TcpPort=$lost_port
Slave=1
Interval=200
[History]
Enabled=1
INI
start_sim sim2_pid "$work/sim2.out" --tcp "127.0.0.1:$lost_port" --unit "1:$fixed"
"$wine" "$bin/velmora-cli.exe" poll "Z:$station/Velmora.ini" --seconds 30 --record --json --readings \
  >"$work/poll.out" 2>"$work/poll.err" &
poll_pid=$!
# Waits (up to 20 s) until the poll output has an update of T1 with one of the statuses.
wait_t1() {
  for _ in $(seq 200); do
    grep '"id":"T1"' "$work/poll.out" 2>/dev/null | grep -qE "\"status\":\"($1)\"" && return 0
    sleep 0.1
  done
  return 1
}
wait_t1 Ok || true
kill "$sim2_pid"
wait "$sim2_pid" 2>/dev/null || true
wait_t1 'ReadFailed|LinkUnavailable' || true
sleep 1
start_sim sim2_pid "$work/sim2.out.2" --tcp "127.0.0.1:$lost_port" --unit "1:$fixed"
poll_status=0
wait "$poll_pid" || poll_status=$?
poll_out=$(tr -d '\r' <"$work/poll.out")
check "poll ends normally" "exit $poll_status" "^exit 0$"
check "poll reads the COM device" "$poll_out" '"id":"R1".*"status":"Ok"'
t1=$(grep '"id":"T1"' <<<"$poll_out" | grep '"status":"' | sed -E 's/.*"status":"([A-Za-z]+)".*/\1/' | uniq | tr '\n' ' ')
check "TCP device: online, link lost, online again" "$t1" "^Ok ([A-Za-z]+ )*(ReadFailed|LinkUnavailable) ([A-Za-z]+ )*Ok "
history=$("$linux_cli" history "$station/Velmora.ini" devices --format json 2>&1 || true)
check "the Linux velmora-cli reads the recorded history" "$(tr '\n' ' ' <<<"$history")" '"id":"R1".*"id":"T1"'
export_csv=$("$linux_cli" history "$station/Velmora.ini" export --device R1 --format csv 2>&1 || true)
check "recorded readings of R1" "$export_csv" ',1(\.0+)?,2(\.0+)?,'

# Arguments as UTF-16 and Chinese output: a configuration under a Chinese folder with a space,
# given on the command line; Wine runs with a UTF-8 Linux locale, so the ANSI code page of the
# program is one that has no form for these characters (the arguments must not pass through it).
log "velmora-cli.exe with a Chinese path"
cn_dir="$WINEPREFIX/drive_c/监测 站"
mkdir -p "$cn_dir"
printf '[App]\r\nFormat=2\r\n[Device1]\r\nId=P1\r\nName=进线柜\r\nModel=QX-4CV-R1\r\n' >"$cn_dir/Velmora.ini"
cn_out=$(LANG=C.UTF-8 "$wine" "$bin/velmora-cli.exe" check-config 'C:\监测 站\Velmora.ini' 2>&1 | tr -d '\r' || true)
check "check-config opens C:\\监测 站\\Velmora.ini; redirected output is UTF-8" "$cn_out" '^status: LoadOk$'
check "the device's Chinese name arrives as UTF-8 through a pipe" "$cn_out" '^P1  进线柜  QX-4CV-R1'
# On a console (Wine's, on a pseudo-terminal) the text goes through the console's UTF-16 calls
# and reaches the terminal as UTF-8; bytes written past them would show in the console's code page.
console_out=$(LANG=C.UTF-8 script -qefc "'$wine' '$bin/velmora-cli.exe' check-config 'C:\\监测 站\\Velmora.ini'" /dev/null 2>&1 |
  tr -d '\r' || true)
check "a console shows the Chinese name" "$console_out" 'P1  进线柜  QX-4CV-R1'
check "a command left out of the build is named as such" \
  "$(cli ingest --help 2>&1 || true)" "'ingest' 在此版本中不可用"

# The installer with what this build has (velmora-cli.exe and its DLLs): a silent install per
# machine, an upgrade in place by a newer version, and the removal, with the user's files kept.
log "MSI under Wine"
msi_start=$(date +%s)
stage="$work/msi-stage"
mkdir -p "$stage"
cp "$bin/velmora-cli.exe" "$bin"/*.dll "$stage/"
bash packaging/windows/build-msi.sh "$stage" "$work/velmora-1.0.0-x64.msi" 1.0.0
bash packaging/windows/build-msi.sh "$stage" "$work/velmora-1.0.1-x64.msi" 1.0.1
program="$WINEPREFIX/drive_c/Program Files/Velmora"
# The user's configuration and history, where an installed copy keeps them.
user_config=$(find "$WINEPREFIX/drive_c/users" -maxdepth 3 -type d -name Roaming | head -1)/velmora
mkdir -p "$user_config"
printf '[App]\r\nFormat=2\r\n' >"$user_config/Velmora.ini"
# A Linux path as Wine's drive Z: sees it.
wine_path() { printf 'Z:%s' "${1//\//\\}"; }
uninstall_entries() {
  "$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' |
    grep -E '^\s+Display(Name|Version)' | tr '\n' ' ' | tr -s ' '
}
"$wine" msiexec /i "$(wine_path "$work/velmora-1.0.0-x64.msi")" /qn
check "silent install puts velmora-cli.exe under Program Files" \
  "$("$wine" 'C:\Program Files\Velmora\velmora-cli.exe' --version 2>&1 | tr -d '\r' || true)" '^velmora-cli '
shortcuts=$(find "$WINEPREFIX/drive_c" -name '*.lnk' -path '*Velmora*' -printf '%f\n' | LC_ALL=C sort | tr '\n' ' ')
check "Start-menu entries in Chinese and English" "$shortcuts" '^Velmora Monitoring Station.lnk 澜衡采集模块监测系统.lnk $'
check "an uninstall entry" "$(uninstall_entries)" 'DisplayName REG_SZ Velmora DisplayVersion REG_SZ 1.0.0'
"$wine" msiexec /i "$(wine_path "$work/velmora-1.0.1-x64.msi")" /qn
check "a newer version replaces the older in place (one entry)" "$(uninstall_entries)" \
  '^ *DisplayName REG_SZ Velmora DisplayVersion REG_SZ 1.0.1 *$'
check "the upgrade keeps the user's configuration" "$(cat "$user_config/Velmora.ini" 2>&1)" '^\[App\]'
"$wine" msiexec /x "$(wine_path "$work/velmora-1.0.1-x64.msi")" /qn
left=$( (find "$program" -type f 2>/dev/null; find "$WINEPREFIX/drive_c" -name '*.lnk' -path '*Velmora*') | wc -l)
check "removal leaves no program files and no Start-menu entries" "left $left" '^left 0$'
check "removal leaves no uninstall entry" "entries: $(uninstall_entries)" '^entries: *$'
check "removal keeps the user's configuration" "$(cat "$user_config/Velmora.ini" 2>&1)" '^\[App\]'
log "MSI phase: $(($(date +%s) - msi_start)) s"

elapsed=$(($(date +%s) - start_time))
log "Windows phase: $elapsed s (cross-build $((build_done - start_time)) s)"
if [ "$failures" -ne 0 ]; then
  fail "$failures failure(s)"
fi
echo "All Windows tests passed"
