#!/bin/bash
# Where tkr.exe's CPU goes, thread by thread, under Wine: starts a copy of
# the program (defaults on) in the test environment's prefix, waits for it
# to settle, and gives each thread's CPU and voluntary switches (its wakes)
# over SECONDS, from /proc. With --perf it also records the process and its
# wineserver with perf (Debian's linux-perf) into OUT/perf.data. Prints a
# report; asserts nothing. Run it inside the test environment:
#   tools/testenv.sh build/win bench/engine/thread_cost.sh build/win/app/tkr.exe OUT [SECONDS] [--perf]
set -eu
exe=$(realpath "$1")
out=$(realpath -m "$2")
seconds=${3:-20}
perf=${4:-}
: "${WINEPREFIX:?run inside tools/testenv.sh}"
mkdir -p "$out/exe"
cp "$exe" "$out/exe/tkr.exe"
printf '[Sound]\r\nSecond=1\r\nDUT1=3\r\n' >"$out/exe/tkr.ini"
(cd "$out/exe" && exec wine tkr.exe >/dev/null 2>&1) &

# This prefix's processes only: the environment names the prefix.
ours() { for p in $(pgrep -x "$1"); do grep -qz "^WINEPREFIX=$WINEPREFIX$" "/proc/$p/environ" 2>/dev/null && echo "$p"; done; }
pid=""
for _ in $(seq 100); do
    pid=$(ours tkr.exe | head -1)
    [ -n "$pid" ] && break
    sleep 0.1
done
[ -n "$pid" ] || { echo "thread_cost: tkr.exe did not start" >&2; exit 1; }
sleep 5

snapshot() {
    for t in /proc/"$pid"/task/*; do
        echo "${t##*/} $(cut -d' ' -f14,15 "$t/stat") $(awk '/^voluntary_ctxt/ {print $2}' "$t/status") $(tr ' ' _ <"$t/comm")"
    done | sort
}
snapshot >"$out/threads.before"
if [ "$perf" = --perf ]; then
    # The prefix's wineserver works in a folder named after the prefix's
    # device and inode.
    dir=$(printf 'server-%x-%x' "$(stat -c %d "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")
    server=""
    for p in $(pgrep '^wineserver'); do
        [ "$(basename "$(readlink "/proc/$p/cwd")")" = "$dir" ] && server=$p
    done
    perf record -F 2000 -g -o "$out/perf.data" -p "$pid${server:+,$server}" -- sleep "$seconds" 2>/dev/null
else
    sleep "$seconds"
fi
snapshot >"$out/threads.after"
hz=$(getconf CLK_TCK)
echo "tkr.exe pid $pid, $seconds s: thread, CPU s per minute, wakes per second"
join "$out/threads.before" "$out/threads.after" | awk -v s="$seconds" -v hz="$hz" \
    '{ printf "  %-8s %-18s %7.3f %7.0f\n", $1, $5, (($6 + $7) - ($2 + $3)) / hz * 60 / s, ($8 - $4) / s }' |
    sort -k3 -nr
[ "$perf" = --perf ] && echo "perf report -i $out/perf.data --stdio --no-children --sort dso,sym"
wineserver -k
