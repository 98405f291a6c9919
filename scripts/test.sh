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
# Signed as a release would be, with a throwaway self-signed certificate
# made for this run (no timestamp: the timestamp servers are off-network here).
signing=$(mktemp -d)
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj "/CN=Velkor test signing (throwaway)" \
    -keyout "$signing/key.pem" -out "$signing/cert.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$signing/key.pem" -in "$signing/cert.pem" -out "$signing/test.pfx" \
    -passout pass:throwaway
VELKOR_SIGN_PFX=$signing/test.pfx VELKOR_SIGN_PASSWORD=throwaway VELKOR_SIGN_CA=$signing/cert.pem \
    scripts/build-windows.sh
VELKOR_SIGN_PFX=$signing/test.pfx VELKOR_SIGN_CA=$signing/cert.pem scripts/test-windows.sh
rm -rf "$signing"
echo "test.sh: the Windows part took $(( $(date +%s) - windows_from )) s"
