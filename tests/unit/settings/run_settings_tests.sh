#!/bin/bash
# Runs the settings tests under Wine, with two small file systems of their
# own when this user may mount them: one to fill up, one read-only holding a
# settings file. Without them those two tests skip; the rest runs as usual.
# The tests on real files then run once more on a Japanese system (ANSI code
# page 932), from a ja_JP.UTF-8 locale compiled into a folder of its own,
# when localedef can make one.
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

mkdir -p "$dir/full" "$dir/ro" "$dir/locale"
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
status=$?
if localedef -i ja_JP -f UTF-8 "$dir/locale/ja_JP.UTF-8" >/dev/null 2>&1 ||
   [ -e "$dir/locale/ja_JP.UTF-8/LC_CTYPE" ]; then
    echo "--- again on code page 932"
    LOCPATH="$dir/locale" LC_ALL=ja_JP.UTF-8 TKR_EXPECT_ACP=932 \
        "${WINE:-wine}" "$exe" --gtest_filter='SettingsFileOnDisk.*' "$@" || status=1
else
    echo "--- no ja_JP locale could be made: not run on code page 932"
fi
exit $status
