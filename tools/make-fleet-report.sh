#!/usr/bin/env bash
# Redraws docs/fleet-report.png: the HTML report of a real run on loopback.
# 2,000 terminals ramp in at 200 a second against a load center that sends
# each 200 bytes a second; the center is stopped for two seconds (every link
# drops, reconnects fail until it is back) and the fleet holds for 12 s after
# its ramp. Everything stops by itself.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${FLEET_BENCH_BUILD:-build/fleet-release}
scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKOR_TESTS=OFF -DVELKOR_BENCH=ON >/dev/null
cmake --build "$build" --target velkor-fleet fleet_center >/dev/null

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
center=$PWD/$build/bench/center/fleet_center
port=40012
first=12345600000
count=2000

"$center" --port $port --first $first --count $count --duration 14 --message 200 --every 1000 >/dev/null &
sleep 0.3
fleet_exe=$PWD/$build/src/fleet/velkor-fleet
(cd "$work" && "$fleet_exe" --center 127.0.0.1:$port --first $first --count $count --rate 200 \
    --retry 1000 --reply ok --duration 12 --json center-restart.json --html run.html >/dev/null 2>&1) &
fleet=$!
sleep 15.7 # the center ended by itself at 14 s; it comes back two seconds later
"$center" --port $port --first $first --count $count --duration 30 --message 200 --every 1000 >/dev/null &
wait $fleet || true
profile=$(mktemp -d)
chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$profile" --hide-scrollbars \
    --window-size=1320,1500 --screenshot="$PWD/docs/fleet-report.png" "file://$work/run.html" 2>/dev/null
rm -rf "$profile"
echo "docs/fleet-report.png redrawn"
