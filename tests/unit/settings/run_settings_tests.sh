#!/bin/bash
# Runs the settings tests under Wine, with two small file systems of their
# own when this user may mount them: one to fill up, one read-only holding a
# settings file. Without them those two tests skip; the rest runs as usual.
#   run_settings_tests.sh EXE [GTEST ARGS...]
set -u
exe=$1; shift
dir=$(mktemp -d /tmp/tkr-settings-XXXXXX)
mounted=()
cleanup() {
    for m in "${mounted[@]}"; do umount "$m" 2>/dev/null; done
    rm -rf "$dir"
}
trap cleanup EXIT
winpath() { printf 'Z:%s' "${1//\//\\}"; }

mkdir -p "$dir/full" "$dir/ro"
if mount -t tmpfs -o size=64k,mode=0777 tmpfs "$dir/full" 2>/dev/null; then
    mounted+=("$dir/full")
    export TKR_FULL_DIR=$(winpath "$dir/full")
fi
if mount -t tmpfs -o size=64k,mode=0777 tmpfs "$dir/ro" 2>/dev/null; then
    mounted+=("$dir/ro")
    printf '[Sound]\r\n0min=1\r\n1khz=1\r\nSecond=1\r\nMoreJJY=1\r\nDUT1=-3\r\n' >"$dir/ro/tkr.ini"
    if mount -o remount,ro "$dir/ro" 2>/dev/null; then
        export TKR_RO_DIR=$(winpath "$dir/ro")
    fi
fi
"${WINE:-wine}" "$exe" "$@"
