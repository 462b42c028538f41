#!/bin/bash
# Builds tkr.exe and starts it under Wine on the user's display.
# Without a display (none set, or it cannot be opened) it runs TKR for a
# while on a private one with a silent sound sink instead, and shows what it
# did: a screenshot, a recording, and what was heard second by second.
#   tools/run.sh [--seconds N]      (N: how long the run without a display lasts, default 15)
#   tools/run.sh --headless [--seconds N]   (that run even with a display)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

seconds=15
headless=""
while [ $# -gt 0 ]; do
    case $1 in
        --seconds) [ $# -ge 2 ] && [[ $2 =~ ^[0-9]+$ ]] && [ "$2" -gt 0 ] ||
                       { echo "run: --seconds needs a whole number of seconds above 0" >&2; exit 2; }
                   seconds=$2; shift 2 ;;
        --headless) headless=1; shift ;;
        *) echo "usage: tools/run.sh [--headless] [--seconds N]" >&2; exit 2 ;;
    esac
done

tools/setup.sh
cmake -S . -B build/win -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null

if [ -z "$headless" ]; then
    if [ -z "${DISPLAY:-}" ]; then
        echo "run: no display (DISPLAY is not set)." >&2
    elif ! xdotool getdisplaygeometry >/dev/null 2>&1; then
        echo "run: the display $DISPLAY cannot be opened." >&2
    else
        cmake --build build/win --target tkr
        export WINEDLLOVERRIDES="mscoree,mshtml="
        export WINEDEBUG="${WINEDEBUG:--all}"
        exec wine build/win/app/tkr.exe
    fi
fi

echo "run: running TKR for $seconds s on a private display with a silent sound sink instead;" \
     "its window and its sound are saved under build/run." >&2
missing=""
for need in Xvfb:xvfb pulseaudio:pulseaudio pactl:pulseaudio-utils parec:pulseaudio-utils \
            wine:wine wineserver:wine64 xdotool:xdotool import:imagemagick /usr/bin/python3:python3; do
    command -v "${need%%:*}" >/dev/null 2>&1 || missing="$missing ${need%%:*} (package ${need#*:})"
done
if [ -n "$missing" ]; then
    echo "run: cannot run TKR without a display, missing:$missing" >&2
    exit 1
fi
# The inspector finds the window and reads its place for the screenshot.
cmake --build build/win --target tkr tkr_inspector
exec tools/testenv.sh build/win /usr/bin/python3 tools/headless_run.py \
    --build build/win --out build/run --seconds "$seconds"
