#!/usr/bin/python3
"""Copies stdin to a file, each line prefixed with the CLOCK_REALTIME (ns)
at which it was read: a clock for another program's trace lines.

  prog 2>&1 | stamp.py OUT

Lines that arrive together in one read share its time, which is then an upper
bound for all of them."""
import os
import sys
import time


def main():
    fd = sys.stdin.fileno()
    rest = b""
    with open(sys.argv[1], "wb", buffering=1 << 20) as out:
        while True:
            chunk = os.read(fd, 1 << 16)
            t = b"%d\t" % time.time_ns()
            if not chunk:
                break
            lines = (rest + chunk).split(b"\n")
            rest = lines.pop()
            for line in lines:
                out.write(t + line + b"\n")
        if rest:
            out.write(b"%d\t" % time.time_ns() + rest + b"\n")


if __name__ == "__main__":
    main()
