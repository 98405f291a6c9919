#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test headless.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELKOR_SANITIZE=ON -DVELKOR_BENCH=ON
cmake --build build/test
cd build/test
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 120
cd ../..
# The Debian package, built from its own Release tree and tried unpacked.
scripts/check-package.sh
# The window for Windows: built here with MinGW (Qt for MinGW from
# ../shared/qt6-mingw when it matches, see README), then its tests, its
# installer and the installed program tried under Wine.
windows_from=$(date +%s)
scripts/build-windows.sh
scripts/test-windows.sh
echo "test.sh: the Windows part took $(( $(date +%s) - windows_from )) s"
