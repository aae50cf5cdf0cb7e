"""Cost of the two-phase path against the one-call path, in one run.

For each inverter at its defaults, n = 10 000 times in 0.1 <= t <= 5, with F's
values computed once beforehand (so F itself costs nothing), CPU time
(time.thread_time) of interleaved repetitions, medians:
  call      inverter(F, t) where F returns the stored values: the module's own work
            (abscissae, the copy of F's values, the combination)
  fill      inverter(F, t) where F raises at once: checks and abscissae only
  combine   Plan(inverter, t).combine(values)
  plan      Plan(inverter, t): checks and abscissae, as the module fills them
Reported: combine / (call - fill), which compares the same combination work,
and plan / fill.

Usage: python bench/plans.py [--repetitions R] [--markdown docs/tables/plans.md]
"""

from __future__ import annotations

import argparse
import os
import statistics
import time
from pathlib import Path

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

import zorv  # noqa: E402
from record import recorded  # noqa: E402

N_TIMES = 10_000


class Stop(Exception):
    pass


def stop(s):
    raise Stop


def cpu(run) -> float:
    start = time.thread_time()
    run()
    return time.thread_time() - start


def call_ignoring_stop(inverter, t):
    try:
        inverter(stop, t)
    except Stop:
        pass


def measure(inverter, repetitions: int) -> dict[str, float]:
    t = np.linspace(0.1, 5.0, N_TIMES)
    plan = zorv.Plan(inverter, t)
    values = 1.0 / (plan.s + 1.0)
    flat = values.ravel()
    runs = {
        "call": lambda: inverter(lambda s: flat, t),
        "fill": lambda: call_ignoring_stop(inverter, t),
        "combine": lambda: plan.combine(values),
        "plan": lambda: zorv.Plan(inverter, t),
    }
    samples: dict[str, list[float]] = {name: [] for name in runs}
    for _ in range(repetitions):
        for name, run in runs.items():  # interleaved: the machine's load falls on all alike
            samples[name].append(cpu(run))
    result = {name: statistics.median(times) for name, times in samples.items()}
    return result


def report(repetitions: int) -> None:
    print(f"{N_TIMES} times, CPU time, medians of {repetitions} interleaved repetitions\n")
    print("| inverter | own work µs | combine ÷ (call − fill) | plan ÷ fill |")
    print("|---|---:|---:|---:|")
    for inverter in (zorv.Stehfest(), zorv.Talbot(), zorv.DeHoog()):
        r = measure(inverter, repetitions)
        own = r["call"] - r["fill"]
        print(f"| {type(inverter).__name__} | {own * 1e6:.0f} | {r['combine'] / own:.2f} | "
              f"{r['plan'] / r['fill']:.2f} |")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repetitions", type=int, default=41)
    parser.add_argument("--markdown", type=Path, help="also write the table to this file")
    args = parser.parse_args()
    with recorded(args.markdown):
        report(args.repetitions)


if __name__ == "__main__":
    main()
