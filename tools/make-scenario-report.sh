#!/usr/bin/env bash
# Redraws docs/fleet-scenario-report.png: the HTML report of a real run of the
# benchmark's LED scenario on loopback, with its per-message charts. 500
# terminals log in, send a status frame with a CRC every second and wait for
# its acknowledgement, and answer the center's update; the center acknowledges
# every status frame and sends each terminal an update a second. Everything
# stops by itself.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${FLEET_BENCH_BUILD:-build/fleet-release}
scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKOR_TESTS=OFF -DVELKOR_BENCH=ON >/dev/null
cmake --build "$build" --target velkor-fleet fleet_center >/dev/null

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
center=$PWD/$build/bench/center/fleet_center
fleet_exe=$PWD/$build/src/fleet/velkor-fleet
port=40013
first=12345600000
count=500

"$center" --port $port --first $first --count $count --duration 25 --answer 7E0F10=7E0190 \
    --message-hex 7E020000 --every 1000 --spread --start-after 2 --rounds 12 >/dev/null &
sleep 0.3
(cd "$work" && "$fleet_exe" --center 127.0.0.1:$port --first $first --count $count --rate 100 \
    --scenario "$OLDPWD/bench/led-bench.yaml" --duration 10 --json led.json >/dev/null 2>&1) || true
(cd "$work" && "$fleet_exe" report led.json -o led.html)
profile=$(mktemp -d)
chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$profile" --hide-scrollbars \
    --window-size=1320,1130 --screenshot="$PWD/docs/fleet-scenario-report.png" "file://$work/led.html" 2>/dev/null
rm -rf "$profile"
echo "docs/fleet-scenario-report.png redrawn"
