#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang++ (AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs each for a bounded time. Usage: scripts/fuzz.sh [seconds per target, default 30]
# Exits non-zero when a target finds a crash; the reproducer is left in build/fuzz/artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
seconds="${1:-30}"
build="${FUZZ_BUILD_DIR:-$root/build/fuzz}"
targets=(rtu_response_fuzzer tcp_response_fuzzer)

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
  echo "== $target (${seconds} s)"
  "$build/$target" "$corpus" -max_total_time="$seconds" -max_len=300 -timeout=10 \
    -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1
done
