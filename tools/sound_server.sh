#!/bin/bash
# Runs a PulseAudio server of its own, in the foreground, for the tests and
# the bench: runtime folder RUNTIME (socket RUNTIME/pulse/native, anonymous
# clients) and one null sink SINK as the default, whose monitor records
# exactly what was played.
#   tools/sound_server.sh RUNTIME SINK
# It becomes the server (exec), so the caller stops it by the pid it started;
# --daemonize=no keeps it that process.
set -eu
runtime=$1
sink=$2
mkdir -p "$runtime/pulse"
chmod 700 "$runtime" "$runtime/pulse"
cat >"$runtime/server.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$runtime/pulse/native
load-module module-null-sink sink_name=$sink norewinds=1 rate=44100 channels=2
set-default-sink $sink
PA
export HOME="$runtime" XDG_RUNTIME_DIR="$runtime" PULSE_RUNTIME_PATH="$runtime/pulse"
exec pulseaudio -n --daemonize=no --exit-idle-time=-1 --system=false --disallow-exit -F "$runtime/server.pa"
