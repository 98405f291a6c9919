#!/usr/bin/env bash
# Redraws docs/window.png, docs/session-view.png and docs/session-view-frames.png
# on a virtual X display, and the tools' pictures (the library, auto-reply, a
# scenario run) offscreen.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh xvfb xauth
cmake -S . -B build/tools -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKOR_TESTS=OFF -DVELKOR_BENCH=OFF -DVELKOR_TOOLS=ON >/dev/null
cmake --build build/tools --target window_screenshot frames_screenshot
# The sending tools' windows draw offscreen, with no display.
cmake --build build/tools --target sendtools_screenshot
QT_QPA_PLATFORM=offscreen build/tools/tools/sendtools_screenshot docs
cmake --build build/tools --target scenario_screenshot
QT_QPA_PLATFORM=offscreen build/tools/tools/scenario_screenshot docs
xvfb-run -a -s "-screen 0 1600x700x24" build/tools/tools/window_screenshot docs/window.png docs/session-view.png
xvfb-run -a -s "-screen 0 1600x700x24" build/tools/tools/frames_screenshot docs/session-view-frames.png
