#!/usr/bin/env bash
# Installs what is needed, builds Velmora with AddressSanitizer and UndefinedBehaviorSanitizer,
# runs the whole test suite, then builds the threaded core with ThreadSanitizer and runs its tests,
# builds the Debian package and checks it (scripts/check-package.sh), and finally cross-builds the
# Windows core and velmora-cli.exe and runs their tests under Wine (scripts/wine-tests.sh), and,
# when Qt for Windows is already cross-built on this machine (it takes about an hour, so this
# command never starts it), builds the Windows packages and runs their tests under Wine
# (scripts/package-windows.sh); otherwise it says that it skips them. Each phase prints the time
# it took. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

bash scripts/install-deps.sh

jobs="$(nproc)"
# The compiler cache makes a repeated run on the same machine compile only what changed; paths
# are taken relative to the checkout, so another clone of the same sources finds the same entries.
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
fi
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

# Prints how long the phase that just ended took.
phase_start=$SECONDS
phase_done() {
  echo "-- $1: $((SECONDS - phase_start)) s"
  phase_start=$SECONDS
}
phase_done "Dependencies"

echo "== Build (ASan + UBSan)"
# Benchmarks are compiled here too (not run), so they keep building.
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON -DVELMORA_BUILD_BENCH=ON >/dev/null
cmake --build build/asan -j "$jobs"

echo "== Tests (ASan + UBSan)"
ctest --test-dir build/asan --output-on-failure -j "$jobs"
phase_done "Build and tests (ASan + UBSan)"

echo "== Build (TSan, core only)"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_TSAN=ON -DVELMORA_BUILD_UI=OFF >/dev/null
cmake --build build/tsan -j "$jobs" --target tsan_tests

echo "== Tests (TSan)"
ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L tsan --no-tests=ignore
phase_done "Build and tests (TSan)"

echo "== Debian package (release build in build/release, shared with scripts/demo.sh)"
bash scripts/package.sh >/dev/null

echo "== Package checks"
bash scripts/check-package.sh
phase_done "Debian package and checks"

echo "== Windows build: core and velmora-cli tests under Wine"
bash scripts/wine-tests.sh build/asan
phase_done "Windows build and tests"

echo "== Windows packages (zip and installer) under Wine"
qt_prefix=$(bash scripts/windows-deps.sh --prefixes qt)
if [ -e "$qt_prefix/.complete" ]; then
  bash scripts/package-windows.sh
  phase_done "Windows packages"
else
  echo "SKIPPED: the Windows package tests need Qt cross-built for Windows, which is not cached on this"
  echo "machine ($qt_prefix). Build it once with: bash scripts/windows-deps.sh qt (about an hour)."
fi
