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

    python bench/versus.py --other ../old/build [--markdown docs/tables/versus.md]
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

WORKER = r"""
import hashlib, json, resource, sys, time
import numpy as np
import _zorv
def F(s):
    return 1.0 / (s + 1.0)
def status(field):
    for line in open("/proc/self/status"):
        if line.startswith(field):
            return int(line.split()[1])
for line in sys.stdin:
    method, params, n, repeat = json.loads(line)
    inverter = getattr(_zorv, method)(**params)
    t = np.linspace(0.1, 5.0, n)
    open("/proc/self/clear_refs", "w").write("5")
    before = status("VmRSS:")
    faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    digest = hashlib.sha256(np.ascontiguousarray(inverter(F, t)).tobytes()).hexdigest()
    faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults
    peak = (status("VmHWM:") - before) * 1024 / n
    samples = []
    for _ in range(3 if n < 100_000 else 1):
        start = time.thread_time()
        for _ in range(repeat):
            inverter(F, t)
        samples.append((time.thread_time() - start) / repeat)
    print(json.dumps([sorted(samples)[len(samples) // 2], digest, _zorv.__file__, peak, faults]),
          flush=True)
"""


def worker(pythonpath: str | None) -> subprocess.Popen:
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    if pythonpath is None:
        env.pop("PYTHONPATH", None)
    else:
        env["PYTHONPATH"] = pythonpath
    return subprocess.Popen([sys.executable, "-c", WORKER], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True, env=env)


def ask(process: subprocess.Popen, request: list) -> list:
    process.stdin.write(json.dumps(request) + "\n")
    process.stdin.flush()
    return json.loads(process.stdout.readline())


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--other", required=True, help="build folder holding the other _zorv")
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--sizes", default=",".join(map(str, SIZES)),
                        help="numbers of times, comma-separated")
    parser.add_argument("--methods", default=",".join(m for m, _ in CASES),
                        help="inverters, comma-separated")
    parser.add_argument("--markdown", type=Path, help="also write the table to this file")
    args = parser.parse_args()
    sizes = [int(n) for n in args.sizes.split(",")]
    cases = [(m, p) for m, p in CASES if m in args.methods.split(",")]
    this, other = worker(os.environ.get("PYTHONPATH")), worker(str(Path(args.other).resolve()))
    with recorded(args.markdown):
        print(f"whole call, CPU time, other / this (median of {args.rounds} rounds, "
              "the two processes taking turns; above 1: this build is faster)")
        print(f"{'method':10}" + "".join(f"{n:>12}" for n in sizes))
        memory_rows = []
        for method, params in cases:
            row, peaks = [], []
            for n in sizes:
                repeat = max(1, 200_000 // n)
                request = [method, params, n, repeat]
                ratios, memory = [], []
                for r in range(args.rounds):
                    first, second = (this, other) if r % 2 == 0 else (other, this)
                    a, b = ask(first, request), ask(second, request)
                    ours, theirs = (a, b) if first is this else (b, a)
                    if ours[1] != theirs[1]:
                        raise SystemExit(f"{method} n = {n}: the builds' results differ")
                    ratios.append(theirs[0] / ours[0])
                    memory.append((ours[3], theirs[3], ours[4], theirs[4]))
                row.append(statistics.median(ratios))
                peaks.append(tuple(statistics.median(m[i] for m in memory) for i in range(4)))
            label = method + ("".join(f" {k}={v}" for k, v in params.items()))
            print(f"{label:10}" + "".join(f"{x:12.3f}" for x in row))
            memory_rows.append((label, peaks))
        print("\npeak memory above the call's start, bytes per time (VmHWM), and minor page "
              "faults of one call in a process that has run the same call: this / other")
        for label, peaks in memory_rows:
            print(f"{label:10}" + "".join(f"  {p[0]:5.0f}/{p[1]:<5.0f} {p[2]:6.0f}/{p[3]:<6.0f}"
                                          for p in peaks))
        print(f"this: {ours[2]}\nother: {theirs[2]}")
    for process in (this, other):
        process.stdin.close()
        process.wait()


if __name__ == "__main__":
    main()
