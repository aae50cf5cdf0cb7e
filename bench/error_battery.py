"""Measure the error estimates of the three per-time inverters on a battery of
transforms with known inverses (bench/battery_transforms.py): every inverter at
several orders, 41 times from 1e-3 to 100, estimate and true error of each value.
The constants of the estimates were fitted on the tuning set (BATTERY) at the
main orders; the held-out set (HELD_OUT) and the held-out orders were not looked
at while fitting, and are reported apart.

    pip install ".[bench]" && python bench/error_battery.py \
        [--plot docs/images/error_estimates.png] [--markdown docs/tables/error_battery.md]

Prints, per inverter, on its own domain and outside it, over the values whose
true error exceeds 1e-14:
  reliability  share of values whose estimate is at least the true error;
  sharpness    median of estimate / true error over the finite estimates;
  infinite     share of values whose estimate is infinite (the method cannot
               judge its result there);
  false alarms share of the accurate values (true error at most
               max(1e-10, 1e-8 |f|)) whose estimate is infinite;
then the same per kind of transform.  Values within 2 % of a jump of f are
left out.  Needs scipy (closed forms) and, for the picture, matplotlib.
"""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

import numpy as np

import zorv

sys.path.insert(0, str(Path(__file__).resolve().parent))
from battery_transforms import BATTERY, HELD_OUT, IN_DOMAIN, near_jump  # noqa: E402
from record import recorded  # noqa: E402

TIMES = np.geomspace(1e-3, 100.0, 41)
RELEVANT = 1e-14
ORDERS = {
    "Stehfest": [{"N": 8}, {"N": 12}, {"N": 16}, {"N": 18}],
    "Talbot": [{"N": 16}, {"N": 32}, {"N": 50}, {"N": 64}],
    "DeHoog": [{"M": 10}, {"M": 20}, {"M": 40}],
}
# Orders not used while fitting the constants.
HELD_OUT_ORDERS = {
    "Stehfest": [{"N": 10}, {"N": 14}],
    "Talbot": [{"N": 24}, {"N": 25}, {"N": 41}],
    "DeHoog": [{"M": 15}, {"M": 30}],
}
SETS = {"tuning": BATTERY, "held-out": HELD_OUT}
KINDS = ["smooth", "branch", "log", "essential", "oscillating", "growing", "delayed", "step"]


def measure() -> list[dict]:
    rows = []
    for method in ORDERS:
        for extra, settings in ((False, ORDERS[method]), (True, HELD_OUT_ORDERS[method])):
            for params in settings:
                inverter = getattr(zorv, method)(**params)
                for set_name, battery in SETS.items():
                    for name, kind, F, f in battery:
                        with np.errstate(all="ignore"):
                            got, est = zorv.invert(F, TIMES, inverter, error=True)
                            exact = f(TIMES)
                        true = np.abs(got - exact)
                        true = np.where(np.isnan(true), np.inf, true)
                        keep = ~near_jump(name, TIMES)
                        kept = (TIMES[keep], est[keep], true[keep], exact[keep])
                        for t, e, err, x in zip(*kept, strict=True):
                            rows.append(
                                dict(
                                    method=method,
                                    order=params,
                                    extra=extra,
                                    set=set_name,
                                    name=name,
                                    kind=kind,
                                    t=t,
                                    est=e,
                                    err=err,
                                    exact=x,
                                    domain=kind in IN_DOMAIN[method],
                                )
                            )
    return rows


def figures(rows: list[dict]) -> tuple[int, float, float, float, float]:
    """count, reliability %, median estimate/true over finite estimates,
    infinite %, false alarms %"""
    accurate = [r for r in rows if r["err"] <= max(1e-10, 1e-8 * abs(r["exact"]))]
    alarms = (
        100.0 * float(np.mean([not np.isfinite(r["est"]) for r in accurate]))
        if accurate
        else float("nan")
    )
    rows = [r for r in rows if r["err"] > RELEVANT]
    if not rows:
        return 0, float("nan"), float("nan"), float("nan"), alarms
    est = np.array([r["est"] for r in rows])
    err = np.array([r["err"] for r in rows])
    finite = np.isfinite(est)
    ratio = est[finite] / err[finite]
    ratio = ratio[np.isfinite(ratio)]
    median = float(np.median(ratio)) if ratio.size else float("nan")
    return (
        len(rows),
        100.0 * float(np.mean(est >= err)),
        median,
        100.0 * float(np.mean(~finite)),
        alarms,
    )


def cell(fig: tuple[int, float, float, float, float]) -> str:
    n, rel, med, inf, alarms = fig
    return f"{n} | {rel:.1f} % | {med:.3g} | {inf:.1f} % | {alarms:.1f} %"


def table(rows: list[dict]) -> str:
    lines = [
        "| inverter | set | domain: values | reliability | sharpness | infinite | false alarms "
        "| outside: values | reliability | sharpness | infinite | false alarms |",
        "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for method, settings in ORDERS.items():
        orders = ", ".join(f"{k}={v}" for p in settings for k, v in p.items())
        for set_name in SETS:
            mine = [
                r for r in rows if r["method"] == method and not r["extra"] and r["set"] == set_name
            ]
            inside = figures([r for r in mine if r["domain"]])
            outside = figures([r for r in mine if not r["domain"]])
            lines.append(f"| {method} ({orders}) | {set_name} | {cell(inside)} | {cell(outside)} |")
    return "\n".join(lines)


def kind_table(rows: list[dict]) -> str:
    lines = ["| kind | " + " | ".join(ORDERS) + " |", "|---|" + "---:|" * len(ORDERS)]
    for kind in KINDS:
        cells = []
        for method in ORDERS:
            n, rel, med, inf, _ = figures(
                [r for r in rows if r["method"] == method and not r["extra"] and r["kind"] == kind]
            )
            mark = "" if kind in IN_DOMAIN[method] else " (outside)"
            cells.append(f"{rel:.1f} % / {med:.3g} / {inf:.0f} %{mark}" if n else "-")
        lines.append(f"| {kind} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def order_table(rows: list[dict]) -> str:
    lines = [
        "| inverter | order | tuning: reliability | sharpness | infinite "
        "| held-out: reliability | sharpness | infinite |",
        "|---|---|---:|---:|---:|---:|---:|---:|",
    ]
    for method in ORDERS:
        for extra, settings in ((False, ORDERS[method]), (True, HELD_OUT_ORDERS[method])):
            for params in settings:
                cells = []
                for set_name in SETS:
                    _, rel, med, inf, _ = figures(
                        [
                            r
                            for r in rows
                            if r["method"] == method
                            and r["order"] == params
                            and r["set"] == set_name
                            and r["domain"]
                        ]
                    )
                    cells.append(f"{rel:.1f} % | {med:.3g} | {inf:.1f} %")
                order = ", ".join(f"{k}={v}" for k, v in params.items()) + (
                    " (held-out order)" if extra else ""
                )
                lines.append(f"| {method} | {order} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def plot(rows: list[dict], path: Path) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(
        2, 3, figsize=(11, 7.2), constrained_layout=True, sharex=True, sharey=True
    )
    for row, set_name in zip(axes, SETS, strict=True):
        for ax, method in zip(row, ORDERS, strict=True):
            for domain, color, label in (
                (False, "tab:red", "outside its domain"),
                (True, "tab:blue", "its domain"),
            ):
                sel = [
                    r
                    for r in rows
                    if r["method"] == method
                    and r["set"] == set_name
                    and not r["extra"]
                    and r["domain"] == domain
                    and r["err"] > RELEVANT
                ]
                err = np.array([r["err"] for r in sel])
                est = np.array([r["est"] for r in sel])
                shown = np.clip(est, 1e-16, 1e6)  # infinite estimates drawn at the top edge
                shown_err = np.clip(err, 1e-16, 1e6)
                ax.scatter(
                    shown_err, shown, s=3, alpha=0.35, color=color, label=label, rasterized=True
                )
            ax.plot([1e-16, 1e6], [1e-16, 1e6], color="black", lw=1)
            ax.set_xscale("log")
            ax.set_yscale("log")
            ax.set_xlim(1e-15, 2e6)
            ax.set_ylim(1e-16, 2e6)
            ax.set_title(f"{method}, {set_name} transforms")
        row[0].set_ylabel("estimate (infinite at the top)")
    for ax in axes[1]:
        ax.set_xlabel("true absolute error")
    axes[0][0].legend(loc="lower right", fontsize="small", markerscale=4)
    fig.suptitle("Error estimate against true error: above the line the estimate covers the error")
    fig.savefig(path, dpi=72)


def main() -> None:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--plot", type=Path, help="write the picture to this PNG file")
    parser.add_argument("--markdown", type=Path, help="also write the tables to this file")
    args = parser.parse_args()
    with recorded(args.markdown):
        report(args)


def report(args: argparse.Namespace) -> None:
    rows = measure()
    print(
        f"{len(BATTERY)} tuning and {len(HELD_OUT)} held-out transforms, {len(TIMES)} times from "
        f"{TIMES[0]:g} to {TIMES[-1]:g}; values with true error above {RELEVANT:g}\n"
    )
    print(table(rows))
    print("\nPer kind of transform, both sets (reliability / sharpness / infinite):\n")
    print(kind_table(rows))
    print("\nPer order, on the method's domain:\n")
    print(order_table(rows))
    if args.plot:
        plot(rows, args.plot)
        print(f"\nwrote {args.plot}")


if __name__ == "__main__":
    main()
