#!/usr/bin/env bash
# Installs what is needed, builds Velmora and runs it against simulated modules.
#
# The simulator provides a Modbus TCP gateway with three modules and two RS485 buses on
# pseudo-terminals (COM3 and COM4 in demo/devices): among them a three-phase meter, a module whose
# values cross its alarm limits and a module that never answers. The program runs from demo/ with
# its own Velmora.ini. With a display the window opens and you press "启动采集" (Start); without
# one the program runs under Xvfb for a while, Start is pressed for you and a picture of the
# window is saved.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=$ROOT/build/release
DEMO=$ROOT/demo
SECONDS_TO_RUN=${DEMO_SECONDS:-12}

bash scripts/install-deps.sh
# The same configuration as scripts/package.sh, so that the two share this build.
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DBUILD_TESTING=OFF -DVELMORA_HARDENING=ON >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target velmora velmora-demo-shot velmora-sim

rm -rf "$DEMO"
mkdir -p "$DEMO/devices"
cp "$BUILD/ui/main/velmora" "$BUILD/ui/main/velmora-demo-shot" "$DEMO/"
# The program finds COM3 and COM4 in this folder instead of /dev.
export VELMORA_DEVICE_DIR=$DEMO/devices

coproc SIM {
  exec "$BUILD/tools/simulator/velmora-sim" \
    --tcp 127.0.0.1:0 \
      --unit 1:QX-16C-DIE \
      --unit 2:QX-12C-E1:values=sine \
      --unit 3:QX-16C-DIO:values=fixed \
    --pty --alias "$DEMO/devices/COM3" \
      --unit 1:QX-8C-R1 \
      --unit 2:QX-3P-R1:values=sine \
      --unit 3:QX-4CV-R1:values=sine \
    --pty --alias "$DEMO/devices/COM4" --baud 19200 --format E,8,1 \
      --unit 5:QX-5C-R1 \
      --unit 6:QX-8C-R2:fault=silent
}
SIM_PROCESS=$SIM_PID
SIM_IN=${SIM[1]}

stop_simulator() {
  echo quit >&"$SIM_IN" 2>/dev/null || kill -TERM "$SIM_PROCESS" 2>/dev/null || true
  wait "$SIM_PROCESS" 2>/dev/null || true
}
trap stop_simulator EXIT

TCP_PORT=""
while IFS= read -r -t 20 line <&"${SIM[0]}"; do
  case "$line" in
    "tcp 0 "*) TCP_PORT=${line##* } ;;
    ready) break ;;
  esac
done
if [ -z "$TCP_PORT" ]; then
  echo "The module simulator did not start." >&2
  exit 1
fi
echo "Simulated modules: Modbus TCP gateway 127.0.0.1:$TCP_PORT, RS485 buses COM3 and COM4 in $DEMO/devices"

# One section per device; keys that are left out take their defaults.
device() {  # number id name model interface enabled slave extra-lines...
  local n=$1 id=$2 name=$3 model=$4 iface=$5 enabled=$6 slave=$7
  shift 7
  printf '[Device%s]\nId=%s\nName=%s\nModel=%s\nInterface=%s\nEnabled=%s\nSlave=%s\nInterval=200\n' \
    "$n" "$id" "$name" "$model" "$iface" "$enabled" "$slave"
  local line
  for line in "$@"; do printf '%s\n' "$line"; done
}
{
  printf '[App]\nFormat=2\n'
  device 1 DEV001 "进线柜A" QX-16C-DIE Ethernet 1 1 "Ip=127.0.0.1" "TcpPort=$TCP_PORT"
  device 2 DEV002 "照明回路" QX-12C-E1 Ethernet 1 2 "Ip=127.0.0.1" "TcpPort=$TCP_PORT"
  device 3 DEV003 "动力柜" QX-16C-DIO Ethernet 1 3 "Ip=127.0.0.1" "TcpPort=$TCP_PORT"
  device 4 DEV004 "水泵房" QX-8C-R1 RS485 1 1 "ComPort=3"
  device 5 DEV005 "三相总表" QX-3P-R1 RS485 1 2 "ComPort=3"
  # Sine values: 3-27 A and 215-225 V, so these limits are crossed and left again.
  device 6 DEV006 "电压监测" QX-4CV-R1 RS485 1 3 "ComPort=3" \
    "ChName0=主进线" "IMin0=5.00" "IMax0=24.00" "UMax0=223.00" \
    "ChName1=备用进线" "IMax1=20.00" "UMin1=217.00"
  device 7 DEV007 "空调回路" QX-5C-R1 RS485 1 5 "ComPort=4" "Baud=19200" "Parity=2"
  device 8 DEV008 "备用柜" QX-8C-R2 RS485 1 6 "ComPort=4" "Baud=19200" "Parity=2"
  device 9 DEV009 "检修中" QX-8C-R3 RS485 0 7 "ComPort=4" "Baud=19200" "Parity=2"
} > "$DEMO/Velmora.ini"

if [ -n "${DISPLAY:-}" ]; then
  echo "Starting Velmora. Press 启动采集 (Start) to see live values; close the window to end the demo."
  "$DEMO/velmora"
else
  SHOT=$DEMO/velmora-demo.png
  echo "No display: running Velmora under Xvfb for $SECONDS_TO_RUN s with acquisition started..."
  xvfb-run -a -s "-screen 0 1366x768x24" "$DEMO/velmora-demo-shot" "$SHOT" "$SECONDS_TO_RUN"
  echo "Screenshot of the running window: $SHOT"
fi
