"""Speed of the three per-time inverters against the alternatives, in one run.

For each inverter at its defaults and two transforms it times, as the median
CPU time of this thread (time.thread_time) over runs taken in turn, so that a
busy machine slows all of them alike:
  module   the array call of _zorv, n = 1, 100, 10 000, 1 000 000 times
  F        the transform alone on the same abscissae (no inverter avoids it)
  numpy    the vectorised NumPy formula of bench/numpy_inverters.py (n <= 100 000),
           checked to agree with the module to 1e-12 before it is timed
  mpmath   mpmath.invertlaplace with the matching method, per time
  floor    the arithmetic floor of the method's own work (bench/floor.cpp): for
           De Hoog the divider's limit, three double divisions per complex
           quotient of its table at the widest vector width of the processor
Own work = time - F time.  Then De Hoog's own work per complex quotient of its
quotient-difference table for M = 10, 20, 40, 80 against the divider's limit;
zorv.invert with Talbot (the plan's factored rule) against NumPy's form of
the same factored rule, 1 000 to 10^6 times; the cost of the error estimates
(error=True / plain combine of a plan, each inverter and Hyperbola); peak
memory per time of a call, of zorv.invert and of F alone.
Only ratios from the same run are compared.

Usage: python bench/run.py [--quick] [--estimate-cost] [--markdown docs/tables/speed.md]
(--estimate-cost: only the cost of the error estimates, and Hyperbola's combine per node)
"""

from __future__ import annotations

import argparse
import datetime
import functools
import os
import platform
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")  # idle BLAS threads would steal a core

import mpmath  # noqa: E402
import numpy as np  # noqa: E402

import _zorv  # noqa: E402
import zorv  # noqa: E402

sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "tools"))
import adaptive  # noqa: E402
import hyperbola_counts  # noqa: E402
import jax_speed  # noqa: E402
import numpy_inverters  # noqa: E402
import plans  # noqa: E402
from native_build import build_native_target  # noqa: E402
from record import recorded  # noqa: E402

METHODS = {
    "Stehfest": (_zorv.Stehfest(), numpy_inverters.stehfest, "stehfest", 18),
    "Talbot": (_zorv.Talbot(), numpy_inverters.talbot, "talbot", 50),
    "DeHoog": (_zorv.DeHoog(), numpy_inverters.dehoog, "dehoog", 81),
}
TRANSFORMS = {
    "1/(s+1)": (lambda s: 1.0 / (s + 1.0), lambda p: 1 / (p + 1)),
    "exp(-sqrt s)/s": (lambda s: np.exp(-np.sqrt(s)) / s,
                       lambda p: mpmath.exp(-mpmath.sqrt(p)) / p),
}


def cpu_times(runs: dict, work: float) -> dict[str, float]:
    """Median CPU time of this thread per call of each run, the runs taken in
    turn round after round.  work is abscissae handled per call: short calls
    are repeated within a sample and sampled more often."""
    inner = max(1, int(2e4 / max(work, 1.0)))
    rounds = max(3, min(21, int(1e7 / max(work * inner, 1.0))))
    samples: dict[str, list[float]] = {name: [] for name in runs}
    for _ in range(rounds):
        for name, run in runs.items():
            start = time.thread_time()
            for _ in range(inner):
                run()
            samples[name].append((time.thread_time() - start) / inner)
    return {name: statistics.median(values) for name, values in samples.items()}


def times_for(n: int) -> np.ndarray:
    return np.linspace(0.1, 5.0, n) if n > 1 else np.array([1.0])


def floor_ns(exe: Path, *arguments: str) -> dict[str, float]:
    """Run the floor program (bench/floor.cpp), built as the project's CMake
    target with the module's compile flags."""
    out = subprocess.run([str(exe), *arguments], check=True, capture_output=True,
                         text=True).stdout
    return {name: float(value) for name, value in (line.split() for line in out.splitlines())}


def dehoog_per_quotient(divider: subprocess.Popen, n: int) -> list[tuple]:
    """For M = 10, 20, 40, 80 and n times, F(s) = 1/(s+1): the call per time in
    microseconds, De Hoog's own work per complex quotient of its table
    (M (M+1) per time) in ns, the divider's limit per quotient (3 divisions)
    and their ratio.  Each round times the call and F in this thread and has
    the floor program (`floor division`, started once) time the divider's
    loop, so that all three see the machine alike."""
    F = TRANSFORMS["1/(s+1)"][0]
    t = times_for(n)
    rows = []
    for M in (10, 20, 40, 80):
        inverter = _zorv.DeHoog(M=M)
        s = abscissae_of(inverter, F, t)
        samples: dict[str, list[float]] = {"call": [], "F": [], "limit": []}
        inverter(F, t)  # memory of this size mapped, caches warm, before the first round
        for _ in range(9):
            timed = cpu_times({"call": functools.partial(inverter, F, t),
                               "F": functools.partial(F, s)}, 1e9)
            samples["call"].append(timed["call"])
            samples["F"].append(timed["F"])
            divider.stdin.write("\n")
            divider.stdin.flush()
            samples["limit"].append(3 * float(divider.stdout.readline()))
        call, f_only, limit = (statistics.median(samples[k]) for k in ("call", "F", "limit"))
        own_per_quotient = (call - f_only) / (n * M * (M + 1)) * 1e9
        rows.append((M, call / n * 1e6, own_per_quotient, limit, own_per_quotient / limit))
    return rows


def invert_with_mpmath(F_mp, times, method: str) -> list:
    return [mpmath.invertlaplace(F_mp, float(t), method=method) for t in times]


def abscissae_of(inverter, F, t: np.ndarray) -> np.ndarray:
    """The argument array F receives for these times."""
    captured = []
    inverter(lambda s: captured.append(s.copy()) or F(s), t)
    return captured[0]


def check_agreement(inverter, baseline, F) -> float:
    t = times_for(100)
    with np.errstate(all="ignore"):
        ours, theirs = inverter(F, t), baseline(F, t)
    error = float(np.max(np.abs(ours - theirs)) / np.max(np.abs(ours)))
    if not error <= 1e-12:
        raise SystemExit(f"NumPy baseline disagrees with the module: {error:.2e}")
    return error


def peak_memory_per_time(method: str, n: int) -> dict[str, float]:
    """Peak resident memory of one request of n times, F(s) = 1/(s+1) computed
    in place (its values one block of the argument's size, so that a copy of
    them shows), in bytes per time above the resident size just before (the
    peak is reset through /proc/self/clear_refs): the array call ("call"),
    zorv.invert ("invert") and F alone on an argument array of the request's
    size ("F")."""
    code = f"""
import sys, numpy as np, _zorv, zorv
inv = getattr(_zorv, "{method}")()
def F(s):
    v = s + 1.0
    return np.reciprocal(v, out=v)
t = np.linspace(0.1, 5.0, {n})
dtype = np.float64 if "{method}" == "Stehfest" else np.complex128
s = np.full({n} * {METHODS[method][3]}, 2.0, dtype=dtype) if sys.argv[1] == "F" else None
run = {{"call": lambda: inv(F, t), "invert": lambda: zorv.invert(F, t, inv),
        "F": lambda: F(s)}}[sys.argv[1]]
def status(field):
    for line in open("/proc/self/status"):
        if line.startswith(field):
            return int(line.split()[1])
open("/proc/self/clear_refs", "w").write("5")
before = status("VmRSS:")
run()
print(status("VmHWM:") - before)
"""
    result = {}
    for mode in ("call", "invert", "F"):
        out = subprocess.run([sys.executable, "-c", code, mode], check=True, capture_output=True,
                             text=True)
        result[mode] = int(out.stdout) * 1024 / n
    return result


def hyperbola_combine_ns(n: int, N: int = 64) -> dict[str, float]:
    """CPU time of a Hyperbola(N) plan's combine of n log-spaced times, F(s) =
    1/(s+1), in ns per time and node, for a wide window (where the outer nodes'
    e^(st) underflows) and a narrow one, the windows taken in turn."""
    plans = {f"[{lo:g}, {hi:g}]": zorv.Plan(zorv.Hyperbola(N=N), np.geomspace(lo, hi, n))
             for lo, hi in ((0.1, 10.0), (1.0, 10.0))}
    values = {name: 1.0 / (plan.s + 1.0) for name, plan in plans.items()}
    timed = cpu_times({name: functools.partial(plan.combine, values[name])
                       for name, plan in plans.items()}, n * N)
    return {name: seconds / (n * N) * 1e9 for name, seconds in timed.items()}


TALBOT_ESTIMATE_ORDERS = (16, 32, 50, 64, 128)


def estimate_inverters() -> dict[str, object]:
    """The inverters whose estimates are costed: each at its defaults, Talbot
    at the orders of TALBOT_ESTIMATE_ORDERS, De Hoog at M = 10, 20, 40 and
    Hyperbola(N=64) folded and not."""
    inverters: dict[str, object] = {"Stehfest N=18": _zorv.Stehfest()}
    inverters.update({f"Talbot N={N}": zorv.Talbot(N=N) for N in TALBOT_ESTIMATE_ORDERS})
    inverters.update({f"DeHoog M={M}": _zorv.DeHoog(M=M) for M in (10, 20, 40)})
    for folded in (False, True):
        inverters[f"Hyperbola N=64{' folded' if folded else ''}"] = zorv.Hyperbola(
            N=64, conjugate_symmetric=folded)
    return inverters


def estimate_cost(n: int, fname: str = "1/(s+1)", rounds: int = 21) -> list[tuple]:
    """The cost of the error estimates: the one measurement that the tables,
    docs and notes quote.

    For each inverter of estimate_inverters(), a plan of n times in [0.1, 5]
    and F's values on its abscissae computed once beforehand (F = TRANSFORMS[
    fname]): the CPU time of this thread (time.thread_time) of
    plan.combine(values) ("plain") and of plan.combine(values, error=True)
    ("error").  Each call is the whole public call: the values' conversion
    check, the copy the plan makes of the caller's values before combining,
    the result arrays, and the combination itself.  The two calls are timed in
    turn within each round (repeated within a round to about 2e5 abscissae);
    the figures are the medians over the rounds of the per-call milliseconds
    and of the per-round ratio error / plain.  Rows: (name, plain ms, error ms,
    ratio)."""
    F = TRANSFORMS[fname][0]
    rows = []
    for name, inverter in estimate_inverters().items():
        plan = zorv.Plan(inverter, times_for(n))
        values = F(plan.s)
        plain = functools.partial(plan.combine, values)
        error = functools.partial(plan.combine, values, True)
        inner = max(1, int(2e5 / max(n * plan.s.shape[-1], 1)))
        plain(), error()
        samples: dict[str, list[float]] = {"plain": [], "error": [], "ratio": []}
        for _ in range(rounds):
            timed = []
            for run in (plain, error):
                start = time.thread_time()
                for _ in range(inner):
                    run()
                timed.append((time.thread_time() - start) / inner)
            samples["plain"].append(timed[0] * 1e3)
            samples["error"].append(timed[1] * 1e3)
            samples["ratio"].append(timed[1] / timed[0])
        rows.append((name, *(statistics.median(samples[k]) for k in ("plain", "error", "ratio"))))
    return rows


def processor_name() -> str:
    """The model name of the running processor (Linux), else the platform's."""
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or platform.machine()


def print_estimate_costs(n: int, hyperbola_n: int) -> None:
    """The cost of error=True against the plain combine (estimate_cost), per
    method and order and each transform, then the same in the cores alone at
    every vector width the processor has (bench/estimate_cost.cpp, which names
    the width each kernel ran at); Hyperbola's combine per node."""
    print(f"\nerror=True / plain combine of a plan, n = {n}, processor {processor_name()} "
          "(estimate_cost: CPU time, values precomputed, the public call; target <= 2)")
    print(f"  {'inverter':24} {'F(s)':15} {'plain ms':>9} {'error ms':>9} {'ratio':>6}")
    for fname in TRANSFORMS:
        for name, plain, error, ratio in estimate_cost(n, fname):
            print(f"  {name:24} {fname:15} {plain:>9.4f} {error:>9.4f} {ratio:>6.2f}")
    with tempfile.TemporaryDirectory() as build:
        exe = build_native_target("estimate_cost", Path(build) / "build")
        out = subprocess.run([str(exe), str(n)], check=True, capture_output=True,
                             text=True).stdout
    print("\nthe cores alone (bench/estimate_cost.cpp), ns per time, F(s) = 1/(s+1), the width "
          "each kernel ran at")
    print(f"  {'method':17} {'order':>5} {'width':>7} {'plain':>9} {'error':>9} {'ratio':>6}")
    for line in out.splitlines():
        method, order, width, plain, error, ratio = line.split()
        print(f"  {method:17} {order:>5} {width:>7} {float(plain):>9.1f} {float(error):>9.1f} "
              f"{float(ratio):>6.2f}")
    print(f"\nHyperbola(N=64) combine, n = {hyperbola_n}, ns per time and node (target <= 7): "
          + ", ".join(f"{k} {v:.2f}" for k, v in hyperbola_combine_ns(hyperbola_n).items()))


def package_talbot_rows(sizes: list[int]) -> list[tuple]:
    """zorv.invert with a Talbot inverter (its plan combines with the rule's
    factors that do not depend on t) against NumPy's vectorised form of the
    same factored rule (bench/numpy_inverters.py: the abscissae, one call of
    F, a matrix-vector product) and against F alone, F(s) = 1/(s+1), N = 50;
    and zorv.invert with error=True.  Rows: n, and CPU microseconds per time
    of zorv.invert, of error=True, of NumPy's rule and of F alone."""
    F = TRANSFORMS["1/(s+1)"][0]
    inverter = zorv.Talbot()
    rows = []
    for n in sizes:
        t = times_for(n)
        s = zorv.Plan(inverter, t).s.copy()
        runs = {"zorv": functools.partial(zorv.invert, F, t, inverter),
                "error": functools.partial(zorv.invert, F, t, inverter, error=True),
                "numpy": functools.partial(numpy_inverters.talbot_factored, F, t),
                "F": functools.partial(F, s)}
        timed = cpu_times(runs, n * inverter.N)
        rows.append((n, *(timed[name] / n * 1e6 for name in runs)))
    return rows


def print_package_talbot(sizes: list[int]) -> None:
    print("\nzorv.invert(F, t, zorv.Talbot()) against NumPy's factored Talbot rule, "
          "F(s) = 1/(s+1), N = 50, microseconds per time (this thread's CPU time; NumPy's "
          "matrix-vector product may run on threads of its own besides)")
    print(f"  {'n':>8} {'zorv':>9} {'error=True':>11} {'numpy':>9} {'F alone':>9} "
          f"{'numpy/zorv':>11} {'error/plain':>12}")
    for n, ours, error, numpy_rule, f_only in package_talbot_rows(sizes):
        print(f"  {n:>8} {ours:>9.3f} {error:>11.3f} {numpy_rule:>9.3f} {f_only:>9.3f} "
              f"{numpy_rule / ours:>11.2f} {error / ours:>12.2f}")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", help="smaller sizes, for a smoke test")
    parser.add_argument("--markdown", type=Path, help="also write the report to this file")
    parser.add_argument("--estimate-cost", action="store_true",
                        help="only the cost of the error estimates and Hyperbola's combine")
    args = parser.parse_args()
    if args.estimate_cost:
        print_estimate_costs(1000 if args.quick else 10_000, 2000 if args.quick else 100_000)
        return
    with recorded(args.markdown, fenced=True):
        report(args)


def report(args: argparse.Namespace) -> None:
    sizes = [1, 100, 1000] if args.quick else [1, 100, 10_000, 1_000_000]
    numpy_limit = 1000 if args.quick else 100_000
    ref_n = 1000 if args.quick else 10_000
    mpmath_times = np.linspace(0.5, 5.0, 4 if args.quick else 24)

    started = time.perf_counter()  # the whole run's duration, in wall time
    build = tempfile.TemporaryDirectory()
    floor_exe = build_native_target("floor", Path(build.name) / "build")
    floors = floor_ns(floor_exe, str(ref_n))
    divider = subprocess.Popen([str(floor_exe), "division"], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, text=True)
    print(f"zorv benchmark, {datetime.date.today()}, {platform.processor() or platform.machine()}, "
          f"{os.cpu_count()} cores, Python {platform.python_version()}, NumPy {np.__version__}, "
          f"mpmath {mpmath.__version__}")
    print("times in microseconds per time point; own work = call - F, in ns per abscissa\n")
    header = (f"{'method':9} {'F(s)':15} {'n':>8} {'module':>10} {'F':>10} {'own ns/abs':>10} "
              f"{'numpy':>10} {'np own/ours':>11} {'mpmath':>10} {'mp/ours':>9} {'ours/floor':>10}")
    print(header)
    print("-" * len(header))
    summary = []
    for method, (inverter, baseline, mp_method, nodes) in METHODS.items():
        for fname, (F, F_mp) in TRANSFORMS.items():
            check_agreement(inverter, baseline, F)
            mp_run = functools.partial(invert_with_mpmath, F_mp, mpmath_times, mp_method)
            mp_per_time = cpu_times({"mpmath": mp_run}, 1e8)["mpmath"] / len(mpmath_times)
            for n in sizes:
                t = times_for(n)
                s = abscissae_of(inverter, F, t)
                runs = {"call": functools.partial(inverter, F, t), "F": functools.partial(F, s)}
                if n <= numpy_limit:
                    runs["numpy"] = functools.partial(baseline, F, t)
                with np.errstate(all="ignore"):
                    timed = cpu_times(runs, n * nodes)
                call, f_only, numpy_call = timed["call"], timed["F"], timed.get("numpy")
                own_ns = (call - f_only) / (n * nodes) * 1e9
                row = (f"{method:9} {fname:15} {n:>8} {call / n * 1e6:>10.3f} "
                       f"{f_only / n * 1e6:>10.3f} {own_ns:>10.2f}")
                if numpy_call is not None:
                    numpy_own = (numpy_call - f_only) / (n * nodes) * 1e9
                    row += f" {numpy_call / n * 1e6:>10.3f} {numpy_own / own_ns:>11.1f}"
                else:
                    numpy_own = None
                    row += f" {'':>10} {'':>11}"
                row += f" {mp_per_time * 1e6:>10.0f} {mp_per_time / (call / n):>9.0f}"
                row += f" {own_ns / floors[method]:>10.2f}"
                print(row, flush=True)
                if n == ref_n:
                    numpy_ratio = numpy_own / own_ns if numpy_own else float("nan")
                    summary.append((method, fname, numpy_ratio, mp_per_time / (call / n),
                                    own_ns / floors[method]))
    print("\narithmetic floor, ns per abscissa: "
          + ", ".join(f"{k} {floors[k]:.2f}" for k in METHODS)
          + f"; the divider: {floors['division']:.3f} ns per double division, "
          f"{int(floors['lanes'])} lanes wide")
    print(f"\nDe Hoog, n = {ref_n}, F(s) = 1/(s+1): own work per complex quotient of the "
          "table against the divider's limit (3 divisions), medians of rounds that time both")
    print(f"  {'M':>4} {'call us/time':>13} {'own ns/quotient':>16} {'limit ns':>9} "
          f"{'own/limit':>10}")
    for M, call_us, own_ns, limit, ratio in dehoog_per_quotient(divider, ref_n):
        print(f"  {M:>4} {call_us:>13.3f} {own_ns:>16.3f} {limit:>9.3f} {ratio:>10.2f}")
    divider.stdin.close()
    divider.wait()
    build.cleanup()
    print(f"\nratios at n = {ref_n} (targets: numpy own/ours >= 3 Stehfest, 2 DeHoog, 1.5 Talbot; "
          "mpmath/ours >= 1000; ours/floor <= 1.3, DeHoog's floor being the divider's limit "
          "<= 1.5)")
    for method, fname, numpy_ratio, mp_ratio, floor_ratio in summary:
        print(f"  {method:9} {fname:15} numpy/ours {numpy_ratio:6.1f}   "
              f"mpmath/ours {mp_ratio:9.0f}   "
              f"ours/floor {floor_ratio:5.2f}")
    print_package_talbot([1000, 10_000] if args.quick else [1000, 10_000, 100_000, 1_000_000])
    print_estimate_costs(ref_n, 2000 if args.quick else 100_000)
    mem_n = 2000 if args.quick else 100_000
    print(f"\npeak memory of one request of {mem_n} times, F(s) = 1/(s+1) in place, bytes per "
          "time: the array call, zorv.invert, F alone on an argument array of the request's "
          "size, the call above F alone, and zorv.invert / the call")
    for method in METHODS:
        peak = peak_memory_per_time(method, mem_n)
        print(f"  {method:9} {peak['call']:8.0f} {peak['invert']:8.0f} {peak['F']:8.0f} "
              f"{peak['call'] - peak['F']:8.0f} {peak['invert'] / peak['call']:6.2f}")
    # Hyperbola's one contour for a window against the per-time inverters and mpmath: counts
    # of evaluations of F, no times.
    print()
    hyperbola_counts.report(quick=args.quick)
    # The two-phase path (zorv.Plan) against the one-call path.
    print()
    plans.report(repetitions=9 if args.quick else 41)
    # zorv.jax, jit-compiled, against the one-call path (skipped without JAX).
    print()
    jax_speed.main()
    # The automatic mode against the targets of its accuracy and cost.
    print()
    adaptive.main([])
    print(f"\nbenchmark took {time.perf_counter() - started:.0f} s")


if __name__ == "__main__":
    main()
