#!/usr/bin/env bash
# Builds the benchmarks optimised and prints their figures.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKOR_TESTS=OFF -DVELKOR_BENCH=ON >/dev/null
cmake --build build/release --target pane_bench send_preview_bench receive_bench record_bench frames_bench \
    session_bench reader_bench flat_memory_bench autolog_bench frameindex_bench scenario_run_bench
export QT_QPA_PLATFORM=offscreen
build/release/bench/pane_bench
build/release/bench/pane_bench --view
build/release/bench/send_preview_bench
echo
echo "End to end through a center on loopback:"
build/release/bench/receive_bench text 64
build/release/bench/receive_bench hex 64
build/release/bench/receive_bench text 64 protocol
build/release/bench/receive_bench hex 64 protocol
build/release/bench/receive_bench text 32 accessible
build/release/bench/receive_bench hex 32 accessible
echo "A screen reader over the accessibility bus (Xvfb, a private D-Bus session):"
build/release/bench/reader_bench both 48 compare
echo
echo "The session's record and the bounded pane:"
build/release/bench/record_bench record
build/release/bench/record_bench append
build/release/bench/record_bench save 256
build/release/bench/record_bench memory hex 256
echo
echo "The automatic log, without and with it:"
build/release/bench/autolog_bench 64
echo
echo "The frame engine (templates and matchers):"
build/release/bench/frames_bench
echo "The scenario run as one terminal:"
build/release/bench/scenario_run_bench
echo "The session's view at any size:"
build/release/bench/session_bench view
build/release/bench/session_bench memory 64
build/release/bench/session_bench memory 32768
build/release/bench/flat_memory_bench 4
build/release/bench/session_bench search
build/release/bench/session_bench append
echo "The frames a protocol finds (splitter, decoder, frame index):"
build/release/bench/frameindex_bench 256
