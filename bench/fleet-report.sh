#!/usr/bin/env bash
# What the HTML report of a 10,000-terminal run looks like: the sizes of its
# JSON and HTML files, and how long headless Chromium takes to open the page
# and draw every chart. One bounded run on loopback: a load center sending each
# terminal 200 bytes a second, 10,000 terminals ramping in at 2,000 a second
# and answering each update, held for 30 s. Everything stops by itself.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${FLEET_BENCH_BUILD:-build/fleet-release}
count=${FLEET_REPORT_COUNT:-10000}
hold=${FLEET_REPORT_SECONDS:-30}

scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKOR_TESTS=OFF -DVELKOR_BENCH=ON >/dev/null
cmake --build "$build" --target velkor-fleet fleet_center >/dev/null
ulimit -n "$(ulimit -Hn)"

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
port=40011
first=12345600000

"$build/bench/center/fleet_center" --port $port --first $first --count "$count" --duration $((hold + 30)) \
    --message 200 --every 1000 >"$work/center.out" &
sleep 0.3
"$build/src/fleet/velkor-fleet" --center 127.0.0.1:$port --first $first --count "$count" --rate 2000 \
    --reply ok --duration "$hold" --json "$work/run.json" --html "$work/run.html" >/dev/null 2>&1 || true
kill %1 2>/dev/null || true
wait || true

echo "HTML report of $count terminals held for $hold s ($(jq '.series | length' "$work/run.json") samples):"
echo "  JSON $(stat -c %s "$work/run.json") bytes, HTML $(stat -c %s "$work/run.html") bytes" \
     "(gzip: $(gzip -c "$work/run.html" | wc -c) bytes)"
for i in 1 2 3; do
    profile=$(mktemp -d)
    started=$(date +%s%N)
    chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
        --disable-background-networking --disable-component-update --disable-sync \
        --user-data-dir="$profile" --window-size=1400,2000 --dump-dom "file://$work/run.html" \
        >"$work/dom.$i" 2>/dev/null
    ended=$(date +%s%N)
    rm -rf "$profile"
    drawn=$(grep -o 'data-drawn-ms="[0-9]*"' "$work/dom.$i" | grep -o '[0-9]*' || echo "?")
    charts=$(grep -o 'data-drawn="[^"]*"' "$work/dom.$i" | cut -d'"' -f2 || echo "none")
    echo "  load $i: all charts drawn ($charts) $drawn ms after navigation; browser start to DOM dump" \
         "$(((ended - started) / 1000000)) ms"
done
[ -n "${FLEET_REPORT_KEEP:-}" ] && cp "$work/run.json" "$work/run.html" "$FLEET_REPORT_KEEP"/
exit 0
