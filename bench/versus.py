"""Whole calls of this build's _zorv against another build's, two processes
taking turns.

Each process imports _zorv from its own build folder (this one from the
installed package or PYTHONPATH, the other from --other) and times, on
request, calls inverter(F, t) of n times in [0.1, 5], F(s) = 1/(s+1), as CPU
time of its own thread.  Round after round the two processes time the same
case one after the other (which goes first alternates), so that a busy
machine slows both alike; the figure is the median over rounds of the ratio
other / this (above 1: this build is faster).  Results are checked equal bit
for bit before timing.  Each request also reports the peak resident memory
of one call (VmHWM above the resident size before it, the peak reset through
/proc/self/clear_refs) and its minor page faults.

The other build is either a build folder (--other, put on PYTHONPATH) or the
interpreter of a virtual environment it is installed in (--other-python:
an editable install of this tree takes precedence over PYTHONPATH, so the
two builds of one package need environments of their own).  Besides the
compiled classes' calls, --package times zorv.invert with each inverter, with
and without error=True; builds whose results are meant to differ by rounding
(a changed order of summation) are compared with --rounding, which reports
the largest difference relative to max |f| instead of refusing.

    python bench/versus.py --other ../old/build [--markdown docs/tables/versus.md]
    python bench/versus.py --other-python /tmp/old-venv/bin/python --package --rounding
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from record import recorded  # noqa: E402

SIZES = (1_000, 10_000, 100_000, 1_000_000)
CASES = (("Stehfest", {}), ("Talbot", {}), ("DeHoog", {"M": 40}))
# zorv.invert with an inverter of the package, plain and with error=True
PACKAGE_CASES = (("Stehfest", {}), ("Talbot", {}), ("DeHoog", {"M": 40}), ("Hyperbola", {"N": 64}))

WORKER = r"""
import hashlib, json, resource, sys, time
import numpy as np
import _zorv, zorv
def F(s):
    return 1.0 / (s + 1.0)
def status(field):
    for line in open("/proc/self/status"):
        if line.startswith(field):
            return int(line.split()[1])
for line in sys.stdin:
    method, params, n, repeat, how = json.loads(line)
    t = np.linspace(0.1, 5.0, n)
    if how == "call":
        call = getattr(_zorv, method)(**params)
    else:
        inverter = getattr(zorv, method)(**params)
        error = how == "invert error"
        def call(F, t):
            out = zorv.invert(F, t, inverter, error=error)
            return np.stack(out) if error else out
    open("/proc/self/clear_refs", "w").write("5")
    before = status("VmRSS:")
    faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    result = np.ascontiguousarray(call(F, t))
    faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults
    peak = (status("VmHWM:") - before) * 1024 / n
    samples = []
    for _ in range(3 if n < 100_000 else 1):
        start = time.thread_time()
        for _ in range(repeat):
            call(F, t)
        samples.append((time.thread_time() - start) / repeat)
    digest = hashlib.sha256(result.tobytes()).hexdigest()
    scale = float(np.nanmax(np.abs(result))) if result.size else 0.0
    print(json.dumps([sorted(samples)[len(samples) // 2], digest, _zorv.__file__, peak, faults,
                      result[::max(1, result.size // 1000)].ravel().tolist(), scale]),
          flush=True)
"""


def worker(pythonpath: str | None, python: str = sys.executable) -> subprocess.Popen:
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    if pythonpath is None:
        env.pop("PYTHONPATH", None)
    else:
        env["PYTHONPATH"] = pythonpath
    return subprocess.Popen([python, "-c", WORKER], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True, env=env, cwd="/")


def ask(process: subprocess.Popen, request: list) -> list:
    process.stdin.write(json.dumps(request) + "\n")
    process.stdin.flush()
    return json.loads(process.stdout.readline())


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--other", help="build folder holding the other _zorv")
    where.add_argument("--other-python",
                       help="interpreter of an environment holding the other build")
    parser.add_argument("--package", action="store_true",
                        help="time zorv.invert with each inverter, plain and error=True")
    parser.add_argument("--rounding", action="store_true",
                        help="results may differ by rounding: report the difference")
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--sizes", default=",".join(map(str, SIZES)),
                        help="numbers of times, comma-separated")
    parser.add_argument("--methods", default=",".join(m for m, _ in CASES),
                        help="inverters, comma-separated")
    parser.add_argument("--markdown", type=Path, help="also write the table to this file")
    args = parser.parse_args()
    sizes = [int(n) for n in args.sizes.split(",")]
    if args.package:
        cases = [(m, p, how) for m, p in PACKAGE_CASES for how in ("invert", "invert error")]
    else:
        cases = [(m, p, "call") for m, p in CASES]
    cases = [case for case in cases if case[0] in args.methods.split(",") or args.package
             and args.methods == parser.get_default("methods")]
    this = worker(os.environ.get("PYTHONPATH"))
    other = (worker(None, args.other_python) if args.other_python
             else worker(str(Path(args.other).resolve())))
    differences = []
    with recorded(args.markdown):
        print(f"whole call, CPU time, other / this (median of {args.rounds} rounds, "
              "the two processes taking turns; above 1: this build is faster)")
        print(f"{'method':24}" + "".join(f"{n:>12}" for n in sizes))
        memory_rows = []
        for method, params, how in cases:
            row, peaks = [], []
            for n in sizes:
                repeat = max(1, 200_000 // n)
                request = [method, params, n, repeat, how]
                ratios, memory = [], []
                for r in range(args.rounds):
                    first, second = (this, other) if r % 2 == 0 else (other, this)
                    a, b = ask(first, request), ask(second, request)
                    ours, theirs = (a, b) if first is this else (b, a)
                    if ours[1] != theirs[1]:
                        if not args.rounding:
                            raise SystemExit(f"{method} n = {n}: the builds' results differ")
                        pairs = zip(ours[5], theirs[5], strict=True)
                        gap = max((abs(x - y) for x, y in pairs), default=0.0)
                        differences.append((method, how, n, gap / max(ours[6], 1e-300)))
                    ratios.append(theirs[0] / ours[0])
                    memory.append((ours[3], theirs[3], ours[4], theirs[4]))
                row.append(statistics.median(ratios))
                peaks.append(tuple(statistics.median(m[i] for m in memory) for i in range(4)))
            label = (("" if how == "call" else f"{how} ") + method
                     + "".join(f" {k}={v}" for k, v in params.items()))
            print(f"{label:24}" + "".join(f"{x:12.3f}" for x in row))
            memory_rows.append((label, peaks))
        print("\npeak memory above the call's start, bytes per time (VmHWM), and minor page "
              "faults of one call in a process that has run the same call: this / other")
        for label, peaks in memory_rows:
            print(f"{label:24}" + "".join(f"  {p[0]:5.0f}/{p[1]:<5.0f} {p[2]:6.0f}/{p[3]:<6.0f}"
                                          for p in peaks))
        if differences:
            largest = max(differences, key=lambda d: d[3])
            print(f"\nresults differ by rounding in {len(differences)} comparisons; the largest "
                  f"sampled difference over max |f|: {largest[3]:.1e} ({largest[1]} {largest[0]}, "
                  f"n = {largest[2]})")
        print(f"this: {ours[2]}\nother: {theirs[2]}")
    for process in (this, other):
        process.stdin.close()
        process.wait()


if __name__ == "__main__":
    main()
