#!/usr/bin/env bash
# The fleet's figures: most terminals logged in at once (one process, and
# shards against a multi-process center), the ramp rate, user memory per
# terminal, updates answered and their latency, and the window's way of
# connecting as the baseline. Everything runs on loopback inside a private
# network namespace (unshare -n, as root) so that its sysctls can be set, and
# every process stops by itself.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${FLEET_BENCH_BUILD:-build/fleet-release}

# `bench/fleet.sh --scenario` runs only the last part, the LED scenario.
if [ "${1:-}" != "--inside" ]; then
    scripts/install-deps.sh
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKOR_TESTS=OFF -DVELKOR_BENCH=ON >/dev/null
    cmake --build "$build" --target velkor-fleet fleet_center fleet_baseline fleet_flood >/dev/null
    exec unshare -n "$0" --inside "${1:-all}"
fi
part=${2:-all}

ip link set lo up
sysctl -qw net.ipv4.ip_local_port_range="1024 65535" net.core.somaxconn=65535 \
    net.ipv4.tcp_max_syn_backlog=65535 net.ipv4.tcp_tw_reuse=1 net.ipv4.ip_local_reserved_ports=40000-40009
ulimit -n "$(ulimit -Hn)"
# The centers listen on 40001-40005: no connection may take those as its own port.

fleet=$build/src/fleet/velkor-fleet
center=$build/bench/center/fleet_center
baseline=$build/bench/fleet_baseline
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
first=12345600000

# Starts N center processes sharing a port; their output goes to $work/<tag>.<i>.
start_centers() { # tag port processes count seconds [extra…]
    local tag=$1 port=$2 n=$3 count=$4 seconds=$5
    shift 5
    for ((i = 0; i < n; i++)); do
        "$center" --port "$port" --reuseport --first $first --count "$count" --duration "$seconds" "$@" \
            >"$work/$tag.$i" &
    done
    sleep 0.3
}
stop_centers() { # tag
    pkill_list=$(jobs -p)
    [ -n "$pkill_list" ] && kill -TERM $pkill_list 2>/dev/null || true
    wait || true
}
centers_result() { # tag field: the sum over the processes
    cat "$work/$1".* | sed -n 's/^result //p' | jq -s "map(.$2) | add"
}

echo "velkor-fleet benchmark ($(nproc) cores, open-file hard limit $(ulimit -Hn) per process)"
echo
if [ "$part" = all ]; then

# 1a, 2, 3: one fleet process, as many terminals as its open-file limit allows.
fit=$("$fleet" --center 127.0.0.1:40001 --first $first --count 99999999 2>&1 | sed -n 's/.*at most \([0-9]*\) fit.*/\1/p' || true)
start_centers one 40001 2 "$fit" 60
"$fleet" --center 127.0.0.1:40001 --first $first --count "$fit" --rate 0 --duration 1 --json "$work/one.json" \
    >/dev/null 2>&1 || true
stop_centers one
jq -r --argjson fit "$fit" '
  "1. One fleet process: \(.peak_logged_in) of \(.terminals) terminals logged in at once (the most its open-file limit allows: \($fit))",
  "2. Ramp with --rate 0: \(.terminals) connects + logins in \(.ramp_seconds * 1000 | round / 1000) s = \(.terminals / .ramp_seconds | round) per second (target >= 5000)",
  "   connect p50 \(.latency_us.connect.p50 / 1000) ms, p99 \(.latency_us.connect.p99 / 1000) ms",
  "3. User memory per terminal: (\(.memory_kb.rss_after_ramp) - \(.memory_kb.rss_start)) KiB / \(.terminals) = \((.memory_kb.rss_after_ramp - .memory_kb.rss_start) * 1024 / .terminals | round) bytes (target <= 1024)"
' "$work/one.json"

# 1b: shards, each its own process with its own source addresses, against a
# center of several processes; the centers count who is logged in at every
# whole second, and the most at once is the largest sum over one second.
shards=6 per_center=8 total=105000
start_centers many 40002 $per_center $total 120 --status
for ((i = 0; i < shards; i++)); do
    "$fleet" --center 127.0.0.1:40002 --first $first --count $total --shard $i/$shards --rate 0 --threads 1 \
        --duration 6 --source 127.0.$((10 + i)).1-127.0.$((10 + i)).4 --json "$work/shard$i.json" >/dev/null 2>&1 &
    shard_pids+=($!)
done
wait "${shard_pids[@]}" || true
stop_centers many
at_once=$(cat "$work"/many.* | awk '$1 == "status" { sum[$2] += $3 } END { m = 0; for (t in sum) if (sum[t] > m) m = sum[t]; print m }')
"$fleet" merge "$work"/shard*.json --json "$work/merged.json" >/dev/null || true
jq -r --argjson at_once "$at_once" --argjson shards $shards --argjson centers $per_center '
  "1. \($shards) shard processes against \($centers) center processes: \($at_once) of \(.terminals) logged in at once, as the centers counted (target >= 100000)",
  "   merged report: logged in at least once \(.logged_in_once), logins \(.logins), failed connects \(.failed_connects), slowest shard ramp \(.ramp_seconds * 100 | round / 100) s"
' "$work/merged.json"
echo "   bad logins seen by the centers: $(centers_result many bad_logins), extra logins: $(centers_result many extra_logins)"

# 4: updates. 10,000 terminals answer a 200-byte message every second with ok;
# the center sends each terminal's message at its own moment in the second
# (--spread), and then, as a harder case, all 10,000 in the same instant.
gap=50
updates() { # tag port label [center flags…]
    local tag=$1 port=$2 label=$3
    shift 3
    start_centers "$tag" "$port" 1 10000 40 --message 200 --every 1000 --start-after 3 --rounds 8 "$@"
    "$fleet" --center 127.0.0.1:"$port" --first $first --count 10000 --rate 0 --reply ok --quiet-gap $gap \
        --duration 12 --json "$work/$tag.json" >/dev/null 2>&1 || true
    stop_centers "$tag"
    cat "$work/$tag".0 | sed -n 's/^result //p' | jq -r --argjson gap $gap --arg what "$label" --slurpfile f "$work/$tag.json" '
      "   \($what): \(.replies) of \(.messages_sent) messages answered (\(.unanswered) unanswered), \(.replies / (.messages_sent / 10000) | round) per second;",
      "      center send to reply arrival minus the \($gap) ms gap: p50 \((.reply_p50_us / 1000 - $gap) * 10 | round / 10) ms, p99 \((.reply_p99_us / 1000 - $gap) * 10 | round / 10) ms, max \((.reply_max_us / 1000 - $gap) | round) ms; fleet burst end to reply sent p99 \($f[0].latency_us.reply.p99 / 1000) ms"'
}
echo "4. Updates, 10,000 terminals, 200 bytes each per second, --reply ok (target: every message answered, p99 <= 50 ms):"
updates upd 40003 "spread over the second" --spread
updates updall 40004 "all at once         "

# 5: the same ramp of 5,000 the window's way: one QTcpSocket each on one Qt event loop.
start_centers ramp 40005 1 5000 60
"$fleet" --center 127.0.0.1:40005 --first $first --count 5000 --rate 0 --duration 0 --json "$work/ramp.json" \
    >/dev/null 2>&1 || true
QT_QPA_PLATFORM=offscreen "$baseline" 127.0.0.1 40005 $first 5000 >"$work/base.json" || true
stop_centers ramp
jq -r -s '.[0] as $f | .[1] as $b |
  "5. Ramp of 5000: fleet \($f.ramp_seconds * 1000 | round) ms, \($f.ramp_cpu_seconds * 1000 | round) ms CPU; one QTcpSocket each on one Qt loop \($b.ramp_seconds * 1000 | round) ms, \($b.ramp_cpu_seconds * 1000 | round) ms CPU",
  "   Qt / fleet: ramp time x\($b.ramp_seconds / $f.ramp_seconds * 10 | round / 10), CPU time x\($b.ramp_cpu_seconds / $f.ramp_cpu_seconds * 10 | round / 10)"
' "$work/ramp.json" "$work/base.json"
fi

# 6: the LED scenario. 10,000 terminals each send a status frame with a CRC
# every second and wait for its acknowledgement, and answer the center's
# update, sent to each once a second; the center's frames (7E, a length, the
# counted bytes, a two-byte check) found by header and length across reads;
# beside the same ramp logging in only,
# in this same run. A ramp of 10,000 lasts about a second, so one pair says
# little on a shared machine: five pairs, in turn which goes first, and the
# median of their ratios; then one longer LED run for its memory and latency.
login_run() { # json
    start_centers login 40006 1 10000 10
    "$fleet" --center 127.0.0.1:40006 --first $first --count 10000 --rate 0 --duration 2 --json "$1" \
        >/dev/null 2>&1 || true
    stop_centers login
}
led_run() { # json seconds
    start_centers led 40007 1 10000 $(($2 + 8)) --answer 7E0F10=7E01900000 --message-hex 7E0200000000 --every 1000 \
        --spread --start-after 3 --rounds 8
    "$fleet" --center 127.0.0.1:40007 --first $first --count 10000 --rate 0 --scenario bench/led-bench.yaml \
        --duration "$2" --json "$1" >/dev/null 2>&1 || true
    stop_centers led
}
for pair in 1 2 3 4 5; do
    if ((pair % 2)); then
        login_run "$work/login.$pair.json"
        led_run "$work/led.$pair.json" 3
    else
        led_run "$work/led.$pair.json" 3
        login_run "$work/login.$pair.json"
    fi
done
for pair in 1 2 3 4 5; do
    jq -r -s '.[0] as $l | .[1] as $s | "\($l.terminals / $l.ramp_seconds) \($s.terminals / $s.ramp_seconds)"' \
        "$work/login.$pair.json" "$work/led.$pair.json"
done >"$work/pairs"
led_run "$work/led.json" 12
cp "$work/login.1.json" "$work/login.json"
echo "6. LED scenario framed by header and length, 10,000 terminals (status frame with CRC every second, awaiting its answer; every update answered):"
echo "   logins per second, five pairs (login only / LED scenario = ratio):"
awk '{ r = $2 / $1; printf "     %.0f / %.0f = %.2f\n", $1, $2, r; print r > "/dev/stderr" }' "$work/pairs" 2>"$work/ratios"
echo "   median ratio $(sort -g "$work/ratios" | sed -n 3p | xargs printf '%.2f') (target >= 0.9)"
jq -r -s '.[0] as $l | .[1] as $s |
  def ms(h): "p50 \(h.p50 / 1000) ms, p99 \(h.p99 / 1000) ms, max \(h.max / 1000) ms";
  "   memory per terminal at the end: (\($s.memory_kb.rss_end) - \($s.memory_kb.rss_start)) KiB / \($s.terminals) = \(($s.memory_kb.rss_end - $s.memory_kb.rss_start) * 1024 / $s.terminals | round) bytes (target <= 1024); login only, after its ramp: \((($l.memory_kb.rss_after_ramp - $l.memory_kb.rss_start) * 1024 / $l.terminals) | round) bytes",
  "   frames found \($s.frames.found), past the limit \($s.frames.oversized), bytes in no frame \($s.frames.stray_bytes)",
  ($s.messages[] | "   \(.name): sent \(.sent), answered \(.answered), late \(.late), timed out \(.timed_out), not sent \(.not_sent), pending \(.pending); answer latency \(if .latency_us.count > 0 then ms(.latency_us) else "-" end)")
' "$work/login.json" "$work/led.json"
echo "   center: $(sed -n 's/^result //p' "$work"/led.0 | jq -r '"\(.messages_sent) updates sent, \(.replies) answered; status frames acknowledged: \(.answered[0])"')"
