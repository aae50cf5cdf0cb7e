"""Hostile uses: values that Python code frees or changes after F returns,
misaligned arrays, sub-interpreters, instances and plans whose __init__ never
ran, oversized broadcast requests and values, empty requests with huge
parameters, interrupts and errors during conversion."""

import os
import re
import signal
import subprocess
import sys
import time
from fractions import Fraction

import numpy as np
import pytest

import _zorv
import zorv
from helpers import METHODS, decay
from zorv import _compiled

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
    clean = plan.combine(decay(plan.s))
    assert plan.combine(Vandal(decay(plan.s), how)).tobytes() == clean.tobytes()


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
    clean = zorv.Plan(inv, T).combine(decay(plan.s))
    assert plan.combine(misaligned(decay(plan.s))).tobytes() == clean.tobytes()


def run_child(code, timeout=120):
    return subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, timeout=timeout
    )


@pytest.mark.parametrize("module", ["_zorv", "zorv._compiled"])
def test_sub_interpreter_import_is_refused(module):
    # The module of sub-interpreters is _interpreters from Python 3.13 on (its
    # run_string returns the failure instead of raising it); NumPy is imported
    # first, which avoids a crash of CPython 3.12.1 itself when a sub-interpreter
    # has imported importlib.metadata before the main one imports NumPy.
    out = run_child(
        "import numpy\n"
        "try:\n"
        "    import _interpreters as interpreters\n"
        "except ImportError:\n"
        "    import _xxsubinterpreters as interpreters\n"
        "interp = interpreters.create()\n"
        "try:\n"
        f"    failure = interpreters.run_string(interp, 'import {module}')\n"
        "except Exception as error:\n"
        "    print(type(error).__name__, error)\n"
        "else:\n"
        "    print(failure.type.__name__, failure.msg)\n"
        "import _zorv, zorv\n"
        "print('main', _zorv.Talbot()(lambda s: 1 / (s + 1), 1.0))\n",
        timeout=60,
    )
    assert out.returncode == 0, out.stderr
    assert "ImportError" in out.stdout
    # the module's own refusal, or from 3.13 on CPython's, before the module runs
    assert re.search("does not support (sub-interpreters|loading in subinterpreters)",
                     out.stdout), out.stdout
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


@pytest.mark.parametrize(
    "use",
    [
        lambda p: p.s,
        lambda p: p.t_shape,
        lambda p: p.combine([1.0]),
        lambda p: p.combine([1.0], True),
    ],
    ids=["s", "t_shape", "combine", "combine-error"],
)
@pytest.mark.parametrize(
    "cls",
    [_compiled.StehfestPlan, _compiled.TalbotPlan, _compiled.DeHoogPlan, _compiled.HyperbolaPlan],
    ids=lambda c: c.__name__,
)
def test_a_plan_without_init_is_never_read(cls, use):
    bare = cls.__new__(cls)
    with pytest.raises(TypeError, match=f"^{cls.__name__}: the instance was not initialised"):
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


@pytest.mark.parametrize("via, blocks", [("call", 2), ("invert", 2)])
@pytest.mark.parametrize("keeps", KEEPERS)
def test_values_are_copied_exactly_when_python_code_can_reach_them(keeps, via, blocks):
    """Peak memory of a request, in blocks of the argument's size above the
    memory before it (VmHWM reset through /proc/self/clear_refs).  F's values
    are combined where they lie when only the call holds them: two blocks,
    the argument and the values, for a call and through zorv.invert alike
    (whose plan hands F its own abscissae).  If F keeps a way to them, a signal handler could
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


def test_broadcast_times_are_tested_once_per_value():
    """2**40 broadcast times hold one value in memory; testing it 2**40 times
    before the size check refused the request took hours.  Every value along
    an axis that is not broadcast is still tested (the -1 ending each row)."""
    out = run_child(
        """
import numpy as np, _zorv, zorv
F = lambda s: s
one = np.broadcast_to(1.0, 2**40)
negative = np.broadcast_to(-1.0, 2**40)
last_bad = np.broadcast_to([1.0, 2.0, -1.0], (2**40, 3))
for call, t in [(lambda t: _zorv.Talbot()(F, t), one),
                (lambda t: _zorv.Stehfest()(F, t[:, None]), one),
                (lambda t: _zorv.DeHoog()(F, t), negative),
                (lambda t: zorv.Plan(zorv.Talbot(), t.reshape(2**20, 2**20)), one),
                (lambda t: zorv.Plan(zorv.DeHoog(), t), negative),
                (lambda t: zorv.Plan(zorv.Stehfest(), t), last_bad)]:
    try:
        call(t)
    except ValueError as error:
        print(error)
""",
        timeout=60,
    )
    lines = out.stdout.splitlines()
    assert len(lines) == 6, out.stdout + out.stderr
    assert [line.split(": ", 1)[1].startswith("a request may hold at most") for line in lines] == [
        True, True, False, True, False, False
    ]
    assert lines[2].endswith("t must be positive")
    # the package's plans name the first time that is not positive
    assert "t must be positive; got t=-1.0 at index (0,)" in lines[4]
    assert "t must be positive; got t=-1.0 at index (0, 2)" in lines[5]


def test_oversized_broadcast_values_are_refused_before_any_copy():
    """2**30 broadcast complex values hold 16 bytes; a copy would take 16 GiB.
    Returned by F or given to a plan, their count is judged first."""
    out = run_child(
        """
import os, resource, numpy as np, _zorv, zorv
if "libasan" not in os.environ.get("LD_PRELOAD", ""):
    resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
big = np.broadcast_to(np.complex128(1), 2**30)
plan = zorv.Plan(zorv.Talbot(N=24), [1.0, 2.0])
for call in [lambda: plan.combine(big),
             lambda: plan.combine(big.reshape(2**15, 2**15)),
             lambda: _zorv.Talbot(N=24)(lambda s: big, 1.0),
             lambda: _zorv.DeHoog(M=4)(lambda s: big, [1.0, 2.0]),
             lambda: _zorv.Stehfest()(lambda s: big.real, [1.0])]:
    try:
        call()
    except ValueError as error:
        print(error)
"""
    )
    assert out.stdout.splitlines() == [
        "Talbot: expected values of shape (2, 24) or (48,), each followed by any trailing "
        "dimensions; got shape (1073741824,)",
        "Talbot: expected values of shape (2, 24) or (48,), each followed by any trailing "
        "dimensions; got shape (32768, 32768)",
        "Fs returned an array of length 1073741824; expected 24",
        "Fs returned an array of length 1073741824; expected 18",
        "Fs returned an array of length 1073741824; expected 18",
    ], out.stderr


def test_an_empty_plan_builds_no_tables_and_is_refused_like_one_with_times():
    """Without times a plan needs no tables (a De Hoog table of M = 2**25 takes
    4 GiB), and a parameter that no request can hold is refused as it is with
    times, not by running out of memory."""
    out = run_child(
        """
import os, resource, zorv
if "libasan" not in os.environ.get("LD_PRELOAD", ""):
    resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
print(zorv.Plan(zorv.DeHoog(M=2**25), []).s.shape, zorv.Plan(zorv.Talbot(N=2**30), []).s.shape)
for M in (2**30, -1):
    for t in ([], [1.0]):
        try:
            zorv.Plan(zorv.DeHoog(M=M), t)
        except ValueError as error:
            print(M, len(t), error)
"""
    )
    lines = out.stdout.splitlines()
    assert len(lines) == 5, out.stdout + out.stderr
    assert lines[0] == "(0, 67108865) (0, 1073741824)"
    assert lines[1].startswith("1073741824 0 DeHoog: a request may hold at most 2147483647")
    assert lines[1].split(" ", 2)[2] == lines[2].split(" ", 2)[2]
    assert lines[3] == "-1 0 cannot create std::vector larger than max_size()"
    assert lines[4] == "-1 1 cannot create std::vector larger than max_size()"


def test_an_empty_direct_call_still_calls_F_once():
    calls = []
    result = _zorv.DeHoog(M=2**30)(lambda s: calls.append(s.shape) or s, [])
    assert calls == [(0,)]
    assert result.shape == (0,)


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


def test_ctrl_c_interrupts_a_long_scan_of_times():
    """Times that overlap in memory (strides (8, 8)) make a scan of 2**36
    values, minutes long, from 2 MiB: the scan polls for signals."""
    out = run_child(
        """
import signal, numpy as np, zorv
def interrupt(*_):
    raise KeyboardInterrupt
signal.signal(signal.SIGALRM, interrupt)
t = np.lib.stride_tricks.as_strided(np.ones(2**19), shape=(2**18, 2**18), strides=(8, 8))
signal.setitimer(signal.ITIMER_REAL, 0.2)
try:
    zorv.Plan(zorv.Talbot(), t)
except KeyboardInterrupt:
    print("interrupted")
""",
        timeout=60,
    )
    assert out.stdout == "interrupted\n", out.stderr


def test_ctrl_c_interrupts_the_conversion_of_times(alarm):
    """Three million Fraction times convert through __float__, a second or
    more: an interrupt there is no reason to refuse the argument."""
    t = [Fraction(1, 3)] * 3_000_000

    def call():
        _zorv.Talbot()(decay, t)
        time.sleep(10)  # reached only when the call ignored the interrupt; it then fires here

    alarm(0.05)
    with pytest.raises(KeyboardInterrupt):
        call()


class Abort(BaseException):
    """An error that is not an Exception, as KeyboardInterrupt is not."""


class Raising:
    """A number whose every conversion (float, index, truth) raises the error."""

    def __init__(self, error):
        self.error = error

    def __float__(self):
        raise self.error

    def __index__(self):
        raise self.error

    def __bool__(self):
        raise self.error


# Every road by which a time or a parameter is converted.
CONVERSIONS = {
    "scalar-t": lambda x: _zorv.Talbot()(decay, x),
    "array-t": lambda x: _zorv.Stehfest()(decay, [1.0, x]),
    "keyword": lambda x: _zorv.DeHoog(TOL=x),
    "setter-int": lambda x: setattr(_zorv.Stehfest(), "N", x),
    "setter-float": lambda x: setattr(_zorv.Talbot(), "SHIFT", x),
    "hyperbola-N": lambda x: zorv.Hyperbola(N=x)(decay, 1.0),
    "hyperbola-t_min": lambda x: zorv.Hyperbola(t_min=x)(decay, 1.0),
    "hyperbola-fold": lambda x: zorv.Hyperbola(conjugate_symmetric=x)(decay, 1.0),
    "hyperbola-setter-fold": lambda x: setattr(zorv.Hyperbola(), "conjugate_symmetric", x),
    "plan-t": lambda x: _compiled.plan(_zorv.Talbot(), [1.0, x]),
    "plan-error": lambda x: _compiled.plan(_zorv.Stehfest(), 1.0).combine(np.ones(18), x),
}


@pytest.mark.parametrize(
    "error", [KeyboardInterrupt(), SystemExit(3), MemoryError(), Abort()], ids=repr
)
@pytest.mark.parametrize("convert", CONVERSIONS.values(), ids=CONVERSIONS)
def test_interrupts_while_converting_arguments_propagate_unchanged(convert, error):
    with pytest.raises(type(error)) as caught:
        convert(Raising(error))
    assert caught.value is error


@pytest.mark.parametrize(
    "convert, refused",
    [
        (CONVERSIONS["scalar-t"], TypeError),
        (CONVERSIONS["keyword"], RuntimeError),
        (CONVERSIONS["setter-float"], TypeError),
        (CONVERSIONS["plan-t"], TypeError),
    ],
    ids=["scalar-t", "keyword", "setter", "plan"],
)
def test_an_ordinary_error_while_converting_still_refuses_the_value(convert, refused):
    with pytest.raises(refused):
        convert(Raising(ValueError("not a number")))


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
