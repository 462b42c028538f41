#!/bin/bash
# Runs a command inside a private test environment and tears it down again:
#   - an Xvfb server on a free display (DISPLAY),
#   - a PulseAudio server of its own with a null sink "tkr_sink" as default
#     (PULSE_SERVER, TKR_SINK); its monitor records exactly what was played,
#   - a Wine prefix under the build folder (WINEPREFIX), made once.
# Usage: tools/testenv.sh BUILD_DIR COMMAND [ARGS...]
# Everything started here is stopped by process id when the command ends.
set -u
build=$(cd "$1" && pwd); shift
state="$build/testenv"
mkdir -p "$state"

pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
    [ -n "${WINEPREFIX:-}" ] && WINEPREFIX="$WINEPREFIX" wineserver -k 2>/dev/null
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- X display --------------------------------------------------------------
if [ -z "${TKR_KEEP_DISPLAY:-}" ]; then
    n=90
    while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$state/xvfb.log" 2>&1 &
    pids+=($!)
    export DISPLAY=":$n"
    for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
fi

# --- sound server ------------------------------------------------------------
export XDG_RUNTIME_DIR="$state/xdg"
rm -rf "$XDG_RUNTIME_DIR"; mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
export PULSE_RUNTIME_PATH="$XDG_RUNTIME_DIR/pulse"
export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
export TKR_SINK=tkr_sink
cat >"$state/pulse.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$XDG_RUNTIME_DIR/pulse/native
load-module module-null-sink sink_name=$TKR_SINK norewinds=1 rate=44100 channels=2
set-default-sink $TKR_SINK
PA
mkdir -p "$XDG_RUNTIME_DIR/pulse"
HOME="$state" pulseaudio -n --daemonize=no --exit-idle-time=-1 --system=false \
    --disallow-exit -F "$state/pulse.pa" >"$state/pulse.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
pactl info >/dev/null 2>&1 || { echo "testenv: PulseAudio did not start" >&2; cat "$state/pulse.log" >&2; exit 1; }

# --- Wine prefix --------------------------------------------------------------
export WINEPREFIX="$build/wineprefix"
# winedbg off: a crashing program then ends (and its test fails) instead of
# waiting in Wine's debugger, which holds the run until someone ends it.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export WINEDEBUG="${WINEDEBUG:--all}"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >"$state/wineboot.log" 2>&1
    wineserver -w
fi
# Wine draws the caption buttons with the Marlett font; this Wine does not
# find the copy in its own data folder (the buttons showed "0 1 r"), so the
# prefix gets one, also when it was made before this step existed.
fonts="$WINEPREFIX/drive_c/windows/Fonts"
if [ ! -f "$fonts/marlett.ttf" ]; then
    marlett=/usr/share/wine/fonts/marlett.ttf
    if [ -f "$marlett" ]; then
        mkdir -p "$fonts" && cp "$marlett" "$fonts/"
    else
        echo "testenv: $marlett is missing (Debian package fonts-wine): caption buttons will show letters" >&2
    fi
fi

"$@"
