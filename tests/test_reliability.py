"""Leaks, threads and interrupts, for every inverter and for plans: many calls
mixing every outcome leave memory and reference counts flat; concurrent
inversions on shared and separate inverters, and concurrent combinations of
one plan, give the single-threaded results; an interrupt raised inside F
leaves everything usable."""

import os
import subprocess
import sys
import threading

import numpy as np
import pytest

import zorv
from helpers import INVERTERS, decay, run_in_threads

ALL = pytest.mark.parametrize("method", INVERTERS, ids=lambda m: m.name)

LEAK_SCRIPT = r"""
import gc, pickle, sys, numpy as np, _zorv, zorv

def rss_kb():
    return int(open("/proc/self/statm").read().split()[1]) * 4

class Boom(Exception):
    pass

def boom(s):
    raise Boom()

good = lambda s: 1.0 / (s + 1.0)
short = lambda s: (1.0 / (s + 1.0))[1:]
wrong = lambda s: {"no": "array"}
inverters = [_zorv.Stehfest(N=8), _zorv.Talbot(N=8), _zorv.DeHoog(M=3), zorv.Hyperbola(N=8)]
times = np.array([0.5, 1.0, 2.0])

def planned(inv, t, F, error):
    plan = pickle.loads(pickle.dumps(zorv.Plan(inv, t)))
    return plan.combine(F(plan.s), error=error)

cases = [
    lambda inv: inv(good, 1.0),
    lambda inv: inv(good, times),
    lambda inv: inv(good, [1.0, 2.0]),
    lambda inv: inv(boom, 1.0),
    lambda inv: inv(short, times),
    lambda inv: inv(wrong, 1.0),
    lambda inv: inv(good, -1.0),
    lambda inv: inv(good, [1.0, -1.0]),
    lambda inv: inv(good, np.array(1.0)),
    lambda inv: inv(3.0, 1.0),
    lambda inv: type(inv)(bogus=1),
    lambda inv: type(inv)(**{next(iter(k for k in dir(inv) if k.isupper())): "x"}),
    lambda inv: planned(inv, times.reshape(3, 1), good, True),
    lambda inv: planned(inv, 1.0, short, False),
    lambda inv: zorv.invert(boom, times, inv),
    lambda inv: planned(inv, [[1.0, -1.0]], good, False),
]
bad = [_zorv.Stehfest(N=3), _zorv.Talbot(N=0), _zorv.DeHoog(M=-1), zorv.Hyperbola(N=1)]

def run(rounds):
    for i in range(rounds):
        for inv in inverters + bad:
            try:
                cases[i % len(cases)](inv)
            except (Boom, ValueError, TypeError, IndexError, RuntimeError):
                pass

calls_per_round = len(inverters) + len(bad)
run(2000)  # warm-up: caches, NumPy's allocation pools
gc.collect()
rss0, refs0, objs0 = rss_kb(), getattr(sys, "gettotalrefcount", lambda: 0)(), len(gc.get_objects())
rounds = 100000 // calls_per_round
run(rounds)
gc.collect()
rss1, refs1, objs1 = rss_kb(), getattr(sys, "gettotalrefcount", lambda: 0)(), len(gc.get_objects())
print(rounds * calls_per_round, rss1 - rss0, refs1 - refs0, objs1 - objs0)
"""


def test_hundred_thousand_mixed_calls_leak_nothing():
    out = subprocess.run([sys.executable, "-c", LEAK_SCRIPT], capture_output=True, text=True,
                         timeout=600)
    assert out.returncode == 0, out.stderr
    calls, rss_growth_kb, ref_growth, object_growth = map(int, out.stdout.split())
    assert calls >= 99990
    # AddressSanitizer holds freed memory in quarantine
    if "libasan" not in os.environ.get("LD_PRELOAD", ""):
        assert rss_growth_kb < 2048  # a leak of one small object per call would be several MiB
    assert abs(ref_growth) < 1000  # interpreter's total (debug builds only; 0 otherwise)
    assert abs(object_growth) < 100


@ALL
@pytest.mark.parametrize(
    "shared", [True, False], ids=["shared-inverter", "one-inverter-per-thread"]
)
def test_concurrent_inversions_match_single_threaded_results(method, shared):
    times = np.geomspace(0.05, 20.0, 41)
    reference = method.make()(decay, times)
    scalar_reference = [method.make()(decay, t) for t in times[:5]]
    common = method.make()

    def worker():
        inv = common if shared else method.make()
        for i in range(40):
            out = inv(lambda s: decay(s), times)
            assert out.tobytes() == reference.tobytes(), "array result differs"
            k = i % 5
            assert inv(decay, times[k]) == scalar_reference[k], "scalar result differs"

    assert run_in_threads(worker, 6) == []


@ALL
def test_threads_changing_parameters_do_not_disturb_running_calls(method):
    """F yields to other threads, which change the inverter's parameters; every
    call still uses the values it read when it began."""
    inv = method.make()
    times = np.array([0.5, 1.0, 3.0])
    expected = inv(decay, times)
    name, invalid_value = next(iter(method.invalid.items()))
    valid_value = getattr(inv, name)
    stop = threading.Event()

    def meddler():
        while not stop.is_set():
            setattr(inv, name, invalid_value)
            setattr(inv, name, valid_value)
            stop.wait(0.0005)

    def slow_decay(s):
        stop.wait(0.001)  # release the interpreter lock for a moment
        return decay(s)

    thread = threading.Thread(target=meddler)
    thread.start()
    try:
        results = []
        for _ in range(30):
            try:
                results.append(inv(slow_decay, times))
            except ValueError:  # the call began while the invalid value was set
                pass
    finally:
        stop.set()
        thread.join()
    assert results
    assert all(r.tobytes() == expected.tobytes() for r in results)


@ALL
@pytest.mark.parametrize("interrupt", [KeyboardInterrupt, SystemExit, GeneratorExit])
def test_interrupt_raised_inside_F_propagates_and_leaves_the_inverter_usable(method, interrupt):
    inv = method.make()
    before = inv(decay, [1.0, 2.0])

    def F(s):
        raise interrupt("stop")

    with pytest.raises(interrupt):
        inv(F, [1.0, 2.0])
    with pytest.raises(interrupt):
        inv(F, 1.0)
    assert inv(decay, [1.0, 2.0]).tobytes() == before.tobytes()


@ALL
def test_nested_inversions_in_threads(method):
    inv = method.make()
    expected_inner = inv(decay, 0.7)
    expected = inv(decay, [1.0, 2.0])

    def F(s):
        assert inv(decay, 0.7) == expected_inner, "inner result differs"
        return decay(s)

    def worker():
        for _ in range(20):
            assert inv(F, [1.0, 2.0]).tobytes() == expected.tobytes(), "outer result differs"

    assert run_in_threads(worker, 4) == []


@ALL
def test_one_plan_combined_on_many_threads_gives_the_single_threaded_results(method):
    """A plan is combined by a copy of its core: threads sharing one plan (and
    its estimate's working tables) get the bits of a single thread."""
    plan = zorv.Plan(method.make(), np.geomspace(0.05, 20.0, 24).reshape(4, 6))
    values = [decay(plan.s), np.stack([decay(plan.s), 2.0 * decay(plan.s)], axis=-1)]
    expected = [plan.combine(v, error=True) for v in values]

    def worker():
        for i in range(30):
            f, err = plan.combine(values[i % 2], error=True)
            assert f.tobytes() == expected[i % 2][0].tobytes(), "f differs"
            assert err.tobytes() == expected[i % 2][1].tobytes(), "estimate differs"

    assert run_in_threads(worker, 6) == []
