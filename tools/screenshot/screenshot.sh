#!/bin/bash
# Screenshot of the main dialog (and optionally the version box) under Xvfb:
#   tools/testenv.sh BUILD_DIR tools/screenshot/screenshot.sh BUILD_DIR OUT.png [about]
# Run inside tools/testenv.sh (it provides DISPLAY and the Wine prefix).
# The picture is cut to the windows (the empty screen around them trimmed).
set -eu
build=$1; out=$2; shift 2
exe="$build/tools/screenshot/show_dialog.exe"
# No window manager runs on the test display: Wine then draws the frame and
# caption itself only when told to, here for this program alone.
wine reg add 'HKCU\Software\Wine\AppDefaults\show_dialog.exe\X11 Driver' \
    /v Decorated /d N /f >/dev/null 2>&1
wine "$exe" "$@" 12 >/dev/null 2>&1 &
pid=$!
# Wait for the window, then let it paint.
for _ in $(seq 100); do
    xdotool search --name '^TKR$' >/dev/null 2>&1 && break
    sleep 0.1
done
sleep 2
import -window root -trim +repage "$out"
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
