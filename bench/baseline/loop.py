#!/usr/bin/python3
"""The baseline: a plain loop that sleeps to each second edge of the system
clock and plays the tick with the standard player.

  loop.py --wav TICK.wav --seconds N --log LOG [--player CMD...]

Each second it starts the player without waiting for it (a slow start must
not delay the next second) and reaps finished players. LOG gets one line per
second, "edge spawn_ns", and at the end the loop's CPU time and that of all
its players, and their peak resident sizes, as "# key value" lines.
"""
import argparse
import resource
import subprocess
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--wav", required=True)
    ap.add_argument("--seconds", type=int, required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--player", nargs="+", default=["paplay"])
    a = ap.parse_args()
    running = []
    with open(a.log, "w") as log:
        log.write("# player %s\n" % " ".join(a.player))
        edge = int(time.time()) + 1
        for _ in range(a.seconds):
            delay = edge - time.time()
            if delay > 0:
                time.sleep(delay)
            t = time.time_ns()
            running.append(subprocess.Popen(a.player + [a.wav], stdin=subprocess.DEVNULL))
            log.write("%d %d\n" % (edge, t))
            running = [p for p in running if p.poll() is None]
            edge += 1
        for p in running:
            p.wait()
        me = resource.getrusage(resource.RUSAGE_SELF)
        kids = resource.getrusage(resource.RUSAGE_CHILDREN)
        log.write("# cpu_self_s %.3f\n" % (me.ru_utime + me.ru_stime))
        log.write("# cpu_children_s %.3f\n" % (kids.ru_utime + kids.ru_stime))
        log.write("# maxrss_self_kb %d\n# maxrss_children_kb %d\n" % (me.ru_maxrss, kids.ru_maxrss))


if __name__ == "__main__":
    main()
