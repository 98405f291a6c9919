#!/usr/bin/env bash
# Redraws the fleet's report pictures from real runs on loopback; everything
# stops by itself.
# - docs/fleet-report.png: two fleets of 2,000 terminals each, side by side,
#   ramp in at 200 and at 400 a second against a load center that sends each
#   terminal 200 bytes a second; the center is stopped for two seconds (every
#   link drops, reconnects fail until it is back) and each fleet holds for
#   12 s after its ramp. Both runs drawn over each other.
# - docs/fleet-scenario-report.png: 500 terminals run the benchmark's LED
#   scenario (a status frame with a CRC every second, awaiting its
#   acknowledgement, and the center's update answered), with a chart per
#   message.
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
first=12345600000

shoot() { # page.html picture.png height
    local profile
    profile=$(mktemp -d)
    chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking \
        --disable-component-update --disable-sync --user-data-dir="$profile" --hide-scrollbars \
        --window-size=1320,"$3" --screenshot="$PWD/docs/$2" "file://$work/$1" 2>/dev/null
    rm -rf "$profile"
    echo "docs/$2 redrawn"
}

# Two fleets, the center stopped for two seconds in between.
port=40012
count=2000
"$center" --port $port --first $first --count $((2 * count)) --duration 14 --message 200 --every 1000 >/dev/null &
sleep 0.3
fleets=()
for rate in 200 400; do
    from=$((first + (rate / 200 - 1) * count))
    (cd "$work" && "$fleet_exe" --center 127.0.0.1:$port --first $from --count $count --rate $rate \
        --retry 1000 --reply ok --duration 12 --json rate-$rate.json >/dev/null 2>&1) &
    fleets+=($!)
done
sleep 15.7 # the center ended by itself at 14 s; it comes back two seconds later
"$center" --port $port --first $first --count $((2 * count)) --duration 30 --message 200 --every 1000 >/dev/null &
wait "${fleets[@]}" || true
(cd "$work" && "$fleet_exe" report rate-200.json rate-400.json -o run.html)
shoot run.html fleet-report.png 1500
kill $(jobs -p) 2>/dev/null || true
wait || true

# The LED scenario.
port=40013
scenario=$PWD/bench/led-bench.yaml
count=500
"$center" --port $port --first $first --count $count --duration 25 --answer 7E0F10=7E01900000 \
    --message-hex 7E0200000000 --every 1000 --spread --start-after 2 --rounds 12 >/dev/null &
sleep 0.3
(cd "$work" && "$fleet_exe" --center 127.0.0.1:$port --first $first --count $count --rate 100 \
    --scenario "$scenario" --duration 10 --json led.json >/dev/null 2>&1) || true
(cd "$work" && "$fleet_exe" report led.json -o led.html)
shoot led.html fleet-scenario-report.png 1130
