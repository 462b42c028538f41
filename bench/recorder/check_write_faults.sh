#!/bin/sh
# The recorder and the tick player must fail when what they write does not
# reach the disk: each file in turn goes to /dev/full (every write: "no space
# left"), and the tool must exit non-zero and name the file. Run inside
# tools/testenv.sh (the tools need its sound server):
#   check_write_faults.sh TOOL_DIR WORK_DIR
set -u
tools=$1; work=$2
rm -rf "$work"; mkdir -p "$work"
fail=0

# expect_failure NAME FILE COMMAND...: the command must exit non-zero and its
# stderr must say that writing FILE failed.
expect_failure() {
    name=$1; file=$2; shift 2
    "$@" >/dev/null 2>"$work/$name.err"
    rc=$?
    if [ "$rc" -eq 0 ]; then
        echo "FAIL $name: exit 0 with $file on a full device"; fail=1
    elif ! grep -q "writing $file failed" "$work/$name.err"; then
        echo "FAIL $name: exit $rc but no report of $file:"; cat "$work/$name.err"; fail=1
    else
        echo "ok   $name: exit $rc, $(grep "writing $file failed" "$work/$name.err")"
    fi
}

# Long enough for the raw file's 1 MB buffer to fill during the run (the
# failure found while recording), and short runs whose failure shows at close.
for seconds in 2 8; do
    for part in raw anchors; do
        prefix="$work/rec-$part-$seconds"
        ln -s /dev/full "$prefix.$part"
        expect_failure "sinkrec-$part-${seconds}s" "$prefix.$part" \
            "$tools/sinkrec" -o "$prefix" -t "$seconds"
    done
done
ln -s /dev/full "$work/tickplay.log"
expect_failure tickplay-log "$work/tickplay.log" "$tools/tickplay" -o "$work/tickplay.log" -t 3

# The same tools on a file system with room still succeed.
if ! "$tools/sinkrec" -o "$work/good" -t 1 >/dev/null 2>"$work/good.err"; then
    echo "FAIL sinkrec on a good disk:"; cat "$work/good.err"; fail=1
elif [ ! -s "$work/good.raw" ] || [ ! -s "$work/good.anchors" ]; then
    echo "FAIL sinkrec on a good disk wrote empty files"; fail=1
else
    echo "ok   sinkrec on a good disk: exit 0"
fi
exit $fail
