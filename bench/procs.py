"""The processes a bench run deals with, as /proc shows them: CPU time,
memory and names, the Wine processes of the run's prefix, the sound
server's pid, the recorder on the sink's monitor, and Wine's end."""
import os
import re
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CLK = os.sysconf("SC_CLK_TCK")
PY = "/usr/bin/python3"


def log(msg):
    print("[bench %s] %s" % (time.strftime("%H:%M:%S"), msg), file=sys.stderr, flush=True)


def proc_cpu_s(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            s = f.read()
        fields = s[s.rindex(")") + 2:].split()
        return (int(fields[11]) + int(fields[12])) / CLK
    except (OSError, ValueError):
        return None


def proc_status(pid, key):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def proc_name(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            args = f.read().split(b"\0")
        name = args[0].decode(errors="replace")
        return re.split(r"[\\/]", name)[-1] or "?"
    except OSError:
        return "?"


def proc_stat_fields(pid):
    """Fields of /proc/PID/stat after the command name (state is [0])."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            s = f.read()
        return s[s.rindex(")") + 2:].split()
    except (OSError, ValueError):
        return None


def proc_start_ticks(pid):
    f = proc_stat_fields(pid)
    return int(f[19]) if f else None


def wine_pids(prefix):
    """Every process of this Wine prefix: the program, wineserver and Wine's
    own services. The test environment exports WINEPREFIX to everything, our
    recorder included, so a process counts only when it runs a Wine binary."""
    key = ("WINEPREFIX=" + prefix).encode()
    out = []
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            exe = os.readlink("/proc/%s/exe" % d)
            with open("/proc/%s/environ" % d, "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue
        if key in env and "/wine" in exe:
            out.append(int(d))
    return sorted(out)


def cpu_snapshot(pids):
    return {p: (proc_name(p), proc_cpu_s(p)) for p in pids if proc_cpu_s(p) is not None}


def cpu_delta(a, b):
    """CPU seconds spent between two snapshots, per process name. A process
    that started in between counts from zero."""
    out = {}
    for p, (name, c1) in b.items():
        c0 = a.get(p, (name, 0.0))[1]
        out[name] = out.get(name, 0.0) + (c1 - c0)
    return out


def pulse_pid():
    path = os.path.join(os.environ.get("PULSE_RUNTIME_PATH", ""), "pid")
    try:
        with open(path) as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return None


def mtime_ns(path):
    try:
        return os.stat(path).st_mtime_ns
    except OSError:
        return None


def precise_sleep_until(t):
    """Sleeps to epoch time t, the last milliseconds by spinning: a stall's
    start and length are meant to the tenth of a millisecond."""
    while True:
        left = t - time.time()
        if left <= 0:
            return
        if left > 0.002:
            time.sleep(left - 0.0015)


class Recorder:
    """sinkrec on the test environment's sink monitor, or on `device` of the
    server that `env` names (the server phase's own servers)."""

    def __init__(self, tools, prefix, device=None, env=None):
        self.prefix = prefix
        device = device or os.environ.get("TKR_SINK", "tkr_sink") + ".monitor"
        self.p = subprocess.Popen([os.path.join(tools, "sinkrec"), "-o", prefix, "-d", device], env=env,
                                  stdout=subprocess.PIPE, stderr=open(prefix + ".rec.log", "w"))
        line = self.p.stdout.readline()
        if b"ready" not in line:
            raise RuntimeError("sinkrec did not start: see " + prefix + ".rec.log")
        self.t0 = time.time()

    def stop(self):
        cpu = proc_cpu_s(self.p.pid)
        self.p.send_signal(signal.SIGTERM)
        self.p.wait(timeout=20)
        return cpu


def kill_wine():
    subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], stderr=subprocess.DEVNULL)
