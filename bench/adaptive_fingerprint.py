"""Fingerprints of the automatic mode's results, to show that a change of the
driver's code leaves every result as it was, bit for bit.

For the tuning and held-out batteries (rtol 1e-6 and 1e-10 at the times
bench/adaptive.py uses), the stress set of bench/adaptive_stress.py (rtol
1e-6, 1e-8, 1e-10), F = 1/(s+1) at 1 000 and 100 000 times, vector-valued F
through AdaptivePlan, and a few hostile requests (F zero, a zero component,
atol given, budgets, times outside the served range), one JSON line per
request: f, err and status as SHA-256 digests of their bytes, evaluations,
calls, converged, method, parameters, notes and the warning's text.

    python bench/adaptive_fingerprint.py > before.jsonl
    ... change the driver ...
    python bench/adaptive_fingerprint.py --compare before.jsonl
"""

from __future__ import annotations

import argparse
import hashlib
import json
import sys
import warnings
from collections.abc import Callable, Iterator
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))

import zorv  # noqa: E402
from adaptive import RTOLS, TIMES  # noqa: E402
from adaptive_stress import RTOLS as STRESS_RTOLS  # noqa: E402
from adaptive_stress import TIMES as STRESS_TIMES  # noqa: E402
from adaptive_stress import cases as stress_cases  # noqa: E402
from battery_transforms import BATTERY, HELD_OUT, near_jump  # noqa: E402

Request = tuple[str, Callable[[np.ndarray], object], np.ndarray, dict]


def requests() -> Iterator[Request]:
    for label, battery in (("tuning", BATTERY), ("held-out", HELD_OUT)):
        for name, _, F, _ in battery:
            t = TIMES[~near_jump(name, TIMES)]
            for rtol in RTOLS:
                yield f"{label}: {name}", F, t, {"rtol": rtol}
    for name, F, _ in stress_cases():
        for rtol in STRESS_RTOLS:
            yield f"stress: {name}", F, STRESS_TIMES, {"rtol": rtol}
    for n in (1_000, 100_000):
        yield f"speed: 1/(s+1) at {n} times", lambda s: 1.0 / (s + 1.0), \
            np.geomspace(0.1, 10.0, n), {"rtol": 1e-10}
    t = np.geomspace(0.01, 100.0, 50)
    yield "zero F", lambda s: np.zeros_like(s), t, {}
    yield "a zero component", lambda s: np.stack([1 / (s + 1), 0 * s], axis=-1), t, {}
    yield "atol given", lambda s: np.exp(-np.sqrt(s)) / s, t, {"rtol": 1e-8, "atol": 1e-12}
    for budget in (0, 60, 300):
        yield f"budget {budget}", lambda s: np.exp(-np.sqrt(s)) / s, t, \
            {"max_evaluations": budget}
    yield "times outside", lambda s: 1 / (s + 1), np.array([1e-300, 1.0, 0.0, 1e300]), {}
    yield "an initial value", lambda s: 1 / (s + 1), np.array([0.0, 0.5]), {}


def vector_requests() -> Iterator[Request]:
    """Vector-valued F through AdaptivePlan: pairs of battery transforms."""
    pairs = list(zip(BATTERY[::2], BATTERY[1::2], strict=False))[:6]
    for (a, _, Fa, _), (b, _, Fb, _) in pairs:
        t = TIMES[~(near_jump(a, TIMES) | near_jump(b, TIMES))]
        yield f"plan: [{a}, {b}]", \
            lambda s, Fa=Fa, Fb=Fb: np.stack([Fa(s), Fb(s)], axis=-1), t, {"rtol": 1e-8}


def digest(array: np.ndarray) -> str:
    return hashlib.sha256(np.ascontiguousarray(array).tobytes()).hexdigest()[:32]


def fingerprint(label: str, F: Callable, t: np.ndarray, options: dict, through_plan: bool) -> dict:
    with warnings.catch_warnings(record=True) as caught, np.errstate(all="ignore"):
        warnings.simplefilter("always")
        if through_plan:
            plan = zorv.AdaptivePlan(t, **options)
            while (s := plan.ask()) is not None:
                plan.tell(F(s))
            f, err, info = plan.result(error=True, full_output=True)
        else:
            f, err, info = zorv.invert(F, t, error=True, full_output=True, **options)
    record = {
        "request": label, "options": {k: repr(v) for k, v in options.items()},
        "f": digest(f), "err": digest(err),
        "evaluations": info["evaluations"], "calls": info["calls"],
        "converged": digest(info["converged"]),
        "method": "|".join(map(str, info["method"].ravel())),
        "parameters": digest(np.array([repr(dict(p)) if p is not None else "None"
                                       for p in info["parameters"].ravel()])),
        "notes": list(info["notes"]),
        "warnings": [str(w.message) for w in caught],
    }
    if "status" in info:
        record["status"] = digest(info["status"])
    return record


def main(argv: list[str] | None = None) -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--compare", type=Path, help="fingerprints recorded before")
    args = parser.parse_args(argv)
    records = [fingerprint(*r, through_plan=False) for r in requests()]
    records += [fingerprint(*r, through_plan=True) for r in vector_requests()]
    if args.compare is None:
        for record in records:
            print(json.dumps(record))
        return
    before = [json.loads(line) for line in args.compare.read_text().splitlines()]
    fields = ("f", "err", "evaluations", "calls", "converged", "method", "parameters")
    differ = [(b["request"], b["options"], [k for k in fields if b[k] != a[k]])
              for b, a in zip(before, records, strict=False) if any(b[k] != a[k] for k in fields)]
    texts = sum(b["warnings"] != a["warnings"] or b["notes"] != a["notes"]
                for b, a in zip(before, records, strict=False))
    print(f"{len(records)} requests compared ({len(before)} recorded): {len(differ)} differ in "
          f"f, err, evaluations, calls, converged, method or parameters; {texts} in their "
          "warnings or notes")
    for request, options, keys in differ:
        print(f"  {request} {options}: {', '.join(keys)}")
    sys.exit(1 if differ or len(before) != len(records) else 0)


if __name__ == "__main__":
    main()
