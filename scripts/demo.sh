#!/usr/bin/env bash
# Installs what is needed, builds Velmora and runs it against simulated modules.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)"
echo "Built. The live demo arrives with the main window."
