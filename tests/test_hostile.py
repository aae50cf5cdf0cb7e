"""Hostile uses: values that Python code frees or changes after F returns,
misaligned arrays, sub-interpreters, instances whose __init__ never ran,
oversized broadcast requests, interrupts and errors during conversion."""

import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

import zorv
from helpers import METHODS, decay

T = np.array([0.5, 1.0, 2.0])


class Vandal:
    """Gives NumPy an array through __array__ and, when released, overwrites
    or frees it (a __del__ runs as soon as the last reference goes)."""

    def __init__(self, values, how):
        self.values = values
        self.how = how

    def __array__(self, dtype=None, copy=None):
        return self.values

    def __del__(self):
        if self.how == "write":
            self.values[...] = 0
        else:
            self.values.resize(0, refcheck=False)


@pytest.mark.parametrize("how", ["write", "resize"])
def test_values_are_owned_before_F_is_released(method, how):
    inv = method.make()
    expected = inv(decay, T)
    assert inv(lambda s: Vandal(decay(s), how), T).tobytes() == expected.tobytes()
    plan = zorv.Plan(inv, T)
    assert plan.combine(Vandal(decay(plan.s), how)).tobytes() == expected.tobytes()


def misaligned(values):
    raw = bytearray(values.nbytes + 1)
    out = np.frombuffer(raw, dtype=values.dtype, offset=1).reshape(values.shape)
    out[...] = values
    assert not out.flags.aligned
    return out


def test_misaligned_times_and_values_give_the_aligned_results(method):
    inv = method.make()
    expected = inv(decay, T)
    assert inv(decay, misaligned(T)).tobytes() == expected.tobytes()
    assert inv(lambda s: misaligned(decay(s)), T).tobytes() == expected.tobytes()
    plan = zorv.Plan(inv, misaligned(T))
    assert plan.combine(misaligned(decay(plan.s))).tobytes() == expected.tobytes()


def run_child(code, timeout=120):
    return subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, timeout=timeout
    )


@pytest.mark.parametrize("module", ["_zorv", "zorv._compiled"])
def test_sub_interpreter_import_is_refused(module):
    out = run_child(
        "import _xxsubinterpreters as interpreters\n"
        "interp = interpreters.create()\n"
        "try:\n"
        f"    interpreters.run_string(interp, 'import {module}')\n"
        "except Exception as error:\n"
        "    print(type(error).__name__, error)\n"
        "import _zorv, zorv\n"
        "print('main', _zorv.Talbot()(lambda s: 1 / (s + 1), 1.0))\n",
        timeout=60,
    )
    assert out.returncode == 0, out.stderr
    assert "ImportError" in out.stdout
    assert "does not support sub-interpreters" in out.stdout
    assert "main 0.36787944" in out.stdout


@pytest.mark.parametrize(
    "use",
    [
        lambda x: x.N if hasattr(type(x), "N") else x.M,
        lambda x: setattr(x, "TOL" if hasattr(type(x), "TOL") else "N", 4),
        lambda x: x(decay, 1.0),
        lambda x: x(decay, [1.0]),
        lambda x: zorv.Plan(x, 1.0),
    ],
    ids=["get", "set", "scalar-call", "array-call", "plan"],
)
def test_an_instance_without_init_is_never_read(method, use):
    bare = method.cls.__new__(method.cls)
    with pytest.raises(TypeError, match=f"^{method.name}: the instance was not initialised"):
        use(bare)


def test_oversized_broadcast_times_are_refused_before_any_copy():
    """2**31 broadcast times hold 8 bytes; a copy would take 16 GiB.  The
    child's address space is limited to 3 GiB (under AddressSanitizer its
    allocation cap applies instead)."""
    out = run_child(
        """
import os, resource, numpy as np, _zorv
if "libasan" not in os.environ.get("LD_PRELOAD", ""):
    resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
calls = []
F = lambda s: calls.append(1) or s
for inverter, t in [(_zorv.Stehfest(), np.broadcast_to(1.0, 2**31)),
                    (_zorv.DeHoog(M=2**20), np.broadcast_to(1.0, 2**28)),
                    (_zorv.Talbot(), np.broadcast_to(1.0, (2**28, 1)))]:
    try:
        inverter(F, t)
    except ValueError as error:
        print(error)
print(len(calls))
"""
    )
    lines = out.stdout.splitlines()
    assert len(lines) == 4, out.stdout + out.stderr
    assert all("may hold at most 2147483647 abscissae" in line for line in lines[:3])
    assert lines[3] == "0"


# F's values, made with one block the size of the argument beside it.
KEEPERS = {
    "nothing": "",
    "a reference": "kept.append(v)",
    "a weak reference": "kept.append(weakref.ref(v))",
    "a view": "kept.append(v[::2])",
}


@pytest.mark.parametrize("via, blocks", [("call", 2), ("invert", 3)])
@pytest.mark.parametrize("keeps", KEEPERS)
def test_values_are_copied_exactly_when_python_code_can_reach_them(keeps, via, blocks):
    """Peak memory of a request, in blocks of the argument's size above the
    memory before it (VmHWM reset through /proc/self/clear_refs).  F's values
    are combined where they lie when only the call holds them: two blocks for
    a call (the argument and the values), three through zorv.invert (the
    plan's abscissae too).  If F keeps a way to them, a signal handler could
    change them during the combination: the call takes a copy, one block more."""
    if "libasan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("AddressSanitizer's shadow memory and quarantine change the peak")
    out = run_child(
        f"""
import weakref, numpy as np, _zorv, zorv
inverter, n = _zorv.Stehfest(), 400_000
t = np.linspace(0.5, 5.0, n)
kept = []
def F(s):
    v = s + 1.0
    np.reciprocal(v, out=v)
    {KEEPERS[keeps]}
    return v
request = inverter if "{via}" == "call" else lambda F, t: zorv.invert(F, t, inverter)
def status(field):
    for line in open("/proc/self/status"):
        if line.startswith(field):
            return int(line.split()[1]) * 1024
request(F, t[:10])
open("/proc/self/clear_refs", "w").write("5")
before = status("VmRSS:")
f = request(F, t)
print((status("VmHWM:") - before) / (n * inverter.N * 8))
print(np.max(np.abs(f - np.exp(-t))) < 1e-4)
"""
    )
    lines = out.stdout.split()
    assert len(lines) == 2, out.stdout + out.stderr
    expected = blocks + (keeps != "nothing")
    assert expected - 0.4 < float(lines[0]) < expected + 0.4
    assert lines[1] == "True"


@pytest.fixture
def alarm():
    """Raises KeyboardInterrupt from a real signal (SIGALRM) after a delay,
    as Ctrl-C would: the handler runs when the module checks for signals."""

    def interrupt(*_):
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGALRM, interrupt)
    yield lambda delay: signal.setitimer(signal.ITIMER_REAL, delay)
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, previous)


@pytest.mark.parametrize(
    "inverter, t",
    [
        (lambda: zorv.DeHoog(M=400), np.linspace(0.5, 5.0, 6000)),  # many times, seconds in all
        (lambda: zorv.DeHoog(M=20000), 1.0),  # one time, one large table
    ],
    ids=["dehoog-many", "dehoog-one-table"],
)
def test_ctrl_c_interrupts_a_long_inversion(inverter, t, alarm):
    inv = inverter()

    def F(s):
        out = 1.0 / (s + 1.0)
        alarm(0.2)  # during the combination, which takes seconds
        return out

    returned = []

    def call():
        returned.append(inv(F, t))
        time.sleep(10)  # reached only when the call ignored the interrupt; it then fires here

    with pytest.raises(KeyboardInterrupt):
        call()
    assert returned == []


class Refuses:
    def __init__(self, error):
        self.error = error

    def __array__(self, dtype=None, copy=None):
        raise self.error


@pytest.mark.parametrize("error", [KeyboardInterrupt(), SystemExit(3), MemoryError()], ids=repr)
def test_interrupts_during_conversion_propagate_unchanged(method, error):
    with pytest.raises(type(error)) as caught:
        method.make()(lambda s: Refuses(error), T)
    assert caught.value is error


@pytest.mark.parametrize("method", METHODS, ids=lambda m: m.name)
def test_conversion_failure_is_a_type_error_with_its_cause(method):
    cause = ValueError("no numbers here")
    with pytest.raises(TypeError, match="^Fs must return a numpy array") as caught:
        method.make()(lambda s: Refuses(cause), T)
    assert caught.value.__cause__ is cause
    plan = zorv.Plan(method.make(), T)
    with pytest.raises(TypeError, match="values must convert") as caught:
        plan.combine(Refuses(cause))
    assert caught.value.__cause__ is cause
