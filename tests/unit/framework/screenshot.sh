#!/bin/bash
# Screenshot of the main dialog (and optionally the version box) under Xvfb:
#   tools/testenv.sh BUILD_DIR tests/unit/framework/screenshot.sh BUILD_DIR OUT.png [about]
# Run inside tools/testenv.sh (it provides DISPLAY and the Wine prefix).
set -eu
build=$1; out=$2; shift 2
exe="$build/tests/unit/framework/framework_show.exe"
wine "$exe" "$@" 12 >/dev/null 2>&1 &
pid=$!
# Wait for the window, then let it paint.
for _ in $(seq 100); do
    xdotool search --name '^TKR$' >/dev/null 2>&1 && break
    sleep 0.1
done
sleep 2
import -window root "$out"
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
