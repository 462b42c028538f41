#!/usr/bin/env python3
"""Which of the play clock's rules no test pins: each row of mutations.tsv
changes one rule or figure, the host's model and unit tests run against it,
and a mutation that every one of them passes is listed as a survivor.
tests/model/MUTATIONS.md says how the table is written and read."""
import argparse
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
TABLE = Path(__file__).with_name("mutations.tsv")

# What runs against each mutation: a name, its CMake target, its command
# (from the build folder), how its output names what failed, and whether it
# runs when --check does not say. The default ones are the model's and the
# engine's tests as ctest runs them; a new test program is one more line here.
CHECKS = [
    ("model", "tkr_output_model", ["tests/model/tkr_output_model", "--short"], "model", True),
    ("random", "tkr_output_model",
     ["tests/model/tkr_output_model", "--random", "200", "--seed", "1", "--seconds", "30:120"], "seed", True),
    ("unit", "engine_unit_tests", ["tests/unit/engine/engine_unit_tests"], "gtest", True),
    # The same under the sanitizers: finds only what makes the arithmetic
    # undefined, at twice the build time.
    ("model-sanitized", "tkr_output_model_sanitized",
     ["tests/model/tkr_output_model_sanitized", "--short"], "model", False),
    ("random-sanitized", "tkr_output_model_sanitized",
     ["tests/model/tkr_output_model_sanitized", "--random", "20", "--seed", "1", "--seconds", "30:120"],
     "seed", False),
]
FAILED_LINE = {
    "model": re.compile(r"^scenario (\S+):.*MISSED\s*$"),
    "seed": re.compile(r"^(seed \d+) MISSED:"),
    "gtest": re.compile(r"^\[  FAILED  \] (\S+\.\S+)"),
}
SHOWN = 3  # failing scenarios or tests named per row


def abort(message):
    print(message, file=sys.stderr)
    sys.exit(2)


class Row:
    def __init__(self, fields, line):
        if len(fields) not in (5, 6):
            abort(f"line {line}: {len(fields)} fields, want 5 or 6 (tab-separated)")
        self.id, self.file, find, replace, self.what = fields[:5]
        self.find, self.replace = unescape(find), unescape(replace)
        self.expect = [e.strip() for e in fields[5].split(",") if e.strip()] if len(fields) == 6 else []
        self.stale = None  # why the row cannot be applied, if it cannot

    def check_stale(self, root):
        path = root / self.file
        if not path.is_file():
            self.stale = "no such file"
            return
        n = read(path).count(self.find) if self.find else 0
        if n != 1:
            self.stale = f"text found {n} times"
        elif self.find == self.replace:
            self.stale = "replacement equals the text"


def unescape(s):
    # \n, \t and \\ in a field stand for a newline, a tab and a backslash.
    return re.sub(r"\\([nt\\])", lambda m: {"n": "\n", "t": "\t", "\\": "\\"}[m.group(1)], s)


def read(path):
    with open(path, encoding="utf-8", newline="") as f:
        return f.read()


def write(path, text):
    # A new modification time each write, so the build sees the file changed
    # (the original written back included).
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(text)


def load_rows(table):
    rows, seen = [], set()
    for n, line in enumerate(read(table).split("\n"), 1):
        if not line.strip() or line.startswith("#"):
            continue
        row = Row(line.split("\t"), n)
        if row.id in seen:
            abort(f"line {n}: id {row.id} used twice")
        seen.add(row.id)
        rows.append(row)
    return rows


def run(cmd, cwd=None, timeout=None):
    p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                       errors="replace", timeout=timeout)
    return p.returncode, p.stdout


class Tree:
    """One scratch copy of the source tree with its own host build."""

    def __init__(self, base, index, checks, threads, timeout):
        self.src = base / f"tree{index}"
        self.build = self.src / "build"
        self.checks, self.threads, self.timeout = checks, threads, timeout
        self.known = set()  # --baseline: what the unmutated tree fails, not counted against a row
        shutil.copytree(ROOT, self.src, symlinks=True, ignore=self.ignore)

    @staticmethod
    def ignore(folder, names):
        top = Path(folder) == ROOT
        return [n for n in names if n in (".git", "__pycache__") or (top and n == "build")]

    def configure(self):
        rc, out = run(["cmake", "-S", str(self.src), "-B", str(self.build), "-G", "Ninja",
                       "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DTKR_WERROR=OFF"])
        return out if rc else None

    def make(self):
        """None when built, else the first error line."""
        targets = dict.fromkeys(c[1] for c in self.checks)  # two checks may share a program
        rc, out = run(["cmake", "--build", str(self.build), "-j", str(self.threads), "--target", *targets])
        if rc == 0:
            return None
        errors = [l for l in out.splitlines() if "error:" in l]
        return (errors or out.splitlines()[-1:] or ["build failed"])[0].replace(f"{self.src}/", "").strip()

    def test(self):
        """The checks that failed, each naming what failed in it."""
        failed = []
        for name, _, cmd, kind, _ in self.checks:
            try:
                rc, out = run(cmd, cwd=self.build, timeout=self.timeout)
            except subprocess.TimeoutExpired:
                failed.append(f"{name}: timeout")
                continue
            if rc == 0:
                continue
            hits = [m.group(1) for l in out.splitlines() if (m := FAILED_LINE[kind].match(l))]
            failed += [f"{name}:{h}" for h in dict.fromkeys(hits)]
            if rc < 0 or not hits:
                failed.append(f"{name}: {'signal ' + str(-rc) if rc < 0 else 'exit ' + str(rc)}")
        return failed

    def mutate(self, row):
        """(status, detail): status killed, survived or build (it did not compile)."""
        path = self.src / row.file
        original = read(path)
        write(path, original.replace(row.find, row.replace, 1))
        try:
            error = self.make()
            if error:
                return "build", error
            failed = [f for f in self.test() if f not in self.known]
            return ("killed", failed) if failed else ("survived", [])
        finally:
            write(path, original)


def named(failure):
    """Whether a failure names a scenario, seed or test ("model:NAME"), not
    only that a check crashed, timed out or exited ("model: exit 1")."""
    return not failure.split(":", 1)[1].startswith(" ")


def result_text(row, status, detail):
    if row.stale:
        return f"STALE ({row.stale})"
    if status == "build":
        return f"BUILD FAILED: {detail}"
    if status == "error":
        return f"ERROR: {detail}"
    if status == "survived":
        text = "SURVIVED"
    else:
        text = ", ".join(detail[:SHOWN]) + (f" +{len(detail) - SHOWN}" if len(detail) > SHOWN else "")
    missed = [e for e in row.expect if not any(d.split(":", 1)[-1] == e for d in detail)]
    return text + (f" (expected {', '.join(missed)})" if missed else "")


def print_table(rows, results, markdown):
    lines = [(r.id, r.what, result_text(r, *results.get(r.id, (None, [])))) for r in rows]
    if markdown:
        print("| id | mutation | killed by |\n|---|---|---|")
        for line in lines:
            print("| " + " | ".join(c.replace("|", "\\|") for c in line) + " |")
        return
    w0 = max(len(l[0]) for l in lines)
    w1 = max(len(l[1]) for l in lines)
    for a, b, c in lines:
        print(f"{a:<{w0}}  {b:<{w1}}  {c}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--jobs", type=int, default=4, help="scratch trees, rows run in parallel (default 4)")
    ap.add_argument("--cores", type=int, default=6, help="build threads over all trees (default 6)")
    ap.add_argument("--only", help="ID[,ID...]: these rows only")
    ap.add_argument("--check", help="NAME[,NAME...] of: " + ", ".join(c[0] for c in CHECKS)
                    + " (default: " + ", ".join(c[0] for c in CHECKS if c[4]) + ")")
    ap.add_argument("--timeout", type=float, default=120, help="seconds a check may run (default 120)")
    ap.add_argument("--table", type=Path, default=TABLE, help="the table (default: mutations.tsv beside this)")
    ap.add_argument("--list", action="store_true", help="list the rows and whether each still applies")
    ap.add_argument("--markdown", action="store_true", help="print the result as a Markdown table")
    ap.add_argument("--baseline", action="store_true",
                    help="let the unmutated tree fail: what it fails is known, and a row is killed only by "
                         "a failure beyond it")
    ap.add_argument("--keep", action="store_true", help="keep the scratch trees")
    args = ap.parse_args()

    rows = load_rows(args.table)
    if args.only:
        wanted = args.only.split(",")
        unknown = [i for i in wanted if i not in {r.id for r in rows}]
        if unknown:
            abort("no such row: " + ", ".join(unknown))
        rows = [r for r in rows if r.id in wanted]
    for r in rows:
        r.check_stale(ROOT)
    if args.list:
        for r in rows:
            print("\t".join([r.id, r.file, r.what, ",".join(r.expect)] + ([f"STALE ({r.stale})"] if r.stale else [])))
        return 1 if any(r.stale for r in rows) else 0
    names = args.check.split(",") if args.check else [c[0] for c in CHECKS if c[4]]
    checks = [c for c in CHECKS if c[0] in names]
    if len(checks) != len(names):
        abort("no such check among: " + ", ".join(c[0] for c in CHECKS))

    start = time.monotonic()
    todo = [r for r in rows if not r.stale]
    jobs = max(1, min(args.jobs, len(todo)))
    threads = max(1, args.cores // jobs)
    base = Path(tempfile.mkdtemp(prefix="tkr-mutate-"))
    results = {}
    known = []
    try:
        trees = [Tree(base, i, checks, threads, args.timeout) for i in range(jobs)]
        print(f"{len(todo)} mutations, {jobs} trees, checks: {', '.join(names)}", file=sys.stderr)

        def each_tree(fn):
            out = [None] * len(trees)
            ts = [threading.Thread(target=lambda i=i: out.__setitem__(i, fn(trees[i])), daemon=True)
                  for i in range(len(trees))]
            for t in ts:
                t.start()
            for t in ts:
                t.join()
            return out

        for what, fn in (("configure", Tree.configure), ("build", Tree.make)):
            for error in each_tree(fn):
                if error:
                    abort(f"the unmutated tree does not {what}:\n{error}")
        baseline = each_tree(Tree.test)
        known = baseline[0]
        if any(baseline):
            if not args.baseline:
                abort("the unmutated tree fails its checks, so no mutation can be judged: " + ", ".join(known)
                      + "\n(--baseline judges each row by what fails beyond these)")
            if not all(named(f) for f in known) or any(b != known for b in baseline):
                abort("the unmutated tree fails without naming what, or not the same in every copy: "
                      + " / ".join(", ".join(b) for b in baseline))
            for tree in trees:
                tree.known = set(known)
            print(f"unmutated tree fails {', '.join(known)}: known, not counted against a row "
                  f"({time.monotonic() - start:.0f} s)", file=sys.stderr)
        else:
            print(f"unmutated tree passes ({time.monotonic() - start:.0f} s)", file=sys.stderr)

        work = queue.Queue()
        for r in todo:
            work.put(r)
        lock = threading.Lock()

        def worker(tree):
            while True:
                try:
                    r = work.get_nowait()
                except queue.Empty:
                    return
                try:
                    outcome = tree.mutate(r)
                except Exception as e:  # the row is unjudged, not killed
                    outcome = ("error", str(e))
                with lock:
                    results[r.id] = outcome
                    print(f"[{len(results)}/{len(todo)}] {r.id}: {result_text(r, *outcome)}", file=sys.stderr)

        each_tree(worker)
    finally:
        if args.keep:
            print(f"scratch trees kept in {base}", file=sys.stderr)
        else:
            shutil.rmtree(base, ignore_errors=True)

    print_table(rows, results, args.markdown)
    count = lambda s: sum(1 for o in results.values() if o[0] == s)
    stale = sum(1 for r in rows if r.stale)
    survived, killed, broken = count("survived"), count("killed"), count("build") + count("error")
    print(f"\n{survived} of {survived + killed} mutations survived ({killed} killed, {broken} did not build, "
          f"{stale} stale) in {time.monotonic() - start:.0f} s")
    if known:
        print(f"judged against the unmutated tree, which fails {', '.join(known)}")
    return 1 if survived or stale or broken or known else 0


if __name__ == "__main__":
    sys.exit(main())
