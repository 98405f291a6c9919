#!/bin/sh
# Runs a test program with VELKOR_FULL_FOLDER naming a small filesystem of
# its own (a tmpfs in a mount namespace of its own), which the test fills.
# That takes root: without it the test is skipped (exit 77).
set -eu
unshare -m --propagation private true 2>/dev/null || exit 77
dir=$(mktemp -d)
trap 'rmdir "$dir"' EXIT
status=0
unshare -m --propagation private sh -c '
    mount -t tmpfs -o size=512k velkor-full "$0" 2>/dev/null || exit 77
    VELKOR_FULL_FOLDER="$0" exec "$@"' "$dir" "$@" || status=$?
exit $status
