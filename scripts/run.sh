#!/usr/bin/env bash
# Builds the terminal simulator and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKOR_TESTS=OFF -DVELKOR_BENCH=OFF
cmake --build build/release --target velkor-terminal velkor-fleet
exec build/release/src/velkor-terminal
