#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang++ (AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs each for a bounded time. Usage: scripts/fuzz.sh [seconds per target, default 30]
# FUZZ_TARGETS="config_loader_fuzzer ..." runs only the named targets.
# Exits non-zero when a target finds a crash; the reproducer is left in build/fuzz/artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
seconds="${1:-30}"
build="${FUZZ_BUILD_DIR:-$root/build/fuzz}"
read -r -a targets <<< "${FUZZ_TARGETS:-rtu_response_fuzzer tcp_response_fuzzer config_loader_fuzzer station_message_fuzzer mqtt_packet_fuzzer modbus_request_fuzzer}"

cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" --target "${targets[@]}" -j "$(nproc)"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p "$build/artifacts"
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  # Start from the committed seeds: valid frames and typical faults.
  cp -n "$root/fuzz/seeds/$target"/* "$corpus"/ 2>/dev/null || true
  # Modbus frames are at most 260 bytes; configuration files and station messages are fuzzed up to
  # a few kilobytes.
  options=(-max_len=300)
  if [[ "$target" == config_loader_fuzzer ]]; then
    options=(-max_len=4096)
  elif [[ "$target" == station_message_fuzzer ]]; then
    # Topic and payload; long enough for nesting far beyond the parser's limit.
    options=(-max_len=8192)
  elif [[ "$target" == mqtt_packet_fuzzer ]]; then
    # A size limit (two bytes), then a stream of a few packets.
    options=(-max_len=2048)
  fi
  if [[ -f "$root/fuzz/$target.dict" ]]; then
    options+=(-dict="$root/fuzz/$target.dict")
  fi
  echo "== $target (${seconds} s)"
  "$build/$target" "$corpus" -max_total_time="$seconds" "${options[@]}" -timeout=10 \
    -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1
done
