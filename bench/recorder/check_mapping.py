#!/usr/bin/python3
"""Checks sinkrec's timestamps against tickplay's ticks, each placed at a
known instant through the server's resampler. Run inside tools/testenv.sh:

  check_mapping.py TOOLS_DIR

Fails when a tick is missing or extra, or when the times found differ from
the planned ones by more than a tenth of a millisecond (median) or half a
millisecond (any tick); the mapping is good to some tens of microseconds."""
import os
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
from bench.analysis import analyze  # noqa: E402


def main():
    tools = sys.argv[1]
    out = tempfile.mkdtemp(prefix="sinkrec-check-")
    prefix = os.path.join(out, "rec")
    sink = os.environ.get("TKR_SINK", "tkr_sink")
    rec = subprocess.Popen([os.path.join(tools, "sinkrec"), "-o", prefix, "-d", sink + ".monitor"],
                           stdout=subprocess.PIPE)
    assert b"ready" in rec.stdout.readline(), "sinkrec did not start"
    subprocess.run([os.path.join(tools, "tickplay"), "-u", "-t", "8", "-l", "50000", "-o", prefix + ".ticks"],
                   check=True)
    time.sleep(0.2)  # the last tick's chunk on its way to the recorder
    rec.terminate()
    assert rec.wait(timeout=20) == 0
    _, _, found, _ = analyze.analyse(prefix)
    v = analyze.validate(found, *analyze.read_ticks(prefix + ".ticks"))
    e = v["error_us"]
    print("ticks %d, matched %d, extra %d, error median %.1f us, min %.1f, max %.1f" % (
        v["ticks"], v["matched"], v["extra_sounds"], e.get("p50", 0), e.get("min", 0), e.get("max", 0)))
    assert v["ticks"] >= 5, "tickplay placed too few ticks"
    assert v["matched"] == v["ticks"] and v["extra_sounds"] == 0
    assert abs(e["p50"]) < 100 and max(abs(e["min"]), abs(e["max"])) < 500


if __name__ == "__main__":
    main()
