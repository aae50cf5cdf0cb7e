"""Invert an expensive transform whose values come from a cluster.

The temperature at the middle of a rod, u_t = u_xx on 0 < x < 1 with the ends
held at 0 and a hot patch at t = 0, is discretised in space by finite
differences (n unknowns, a sparse tridiagonal A).  Its Laplace transform at
the middle point is

    F(s) = c . (sI - A)^-1 b,

one sparse linear solve per abscissa.  One hyperbola serves the whole curve:
zorv.Hyperbola places its N abscissae for the window of times, so 1 000 times
cost N solves.  A, b and c are real, so F(conj s) = conj F(s) and only the
upper half of the contour is solved (conjugate_symmetric=True).  The plan
hands out the abscissae; Dask workers (separate processes) solve them, one
chunk each; the values come back and are combined here.  Only arrays travel:
nothing of zorv is pickled.

Without choosing an inverter, zorv.AdaptivePlan asks for batches of abscissae
until two independent rules agree to the tolerance at every time; each batch
is mapped over the cluster in the same way.

The result is checked against the time-domain solution c . exp(tA) b, summed
over the eigenvectors of A, which are known in closed form.

    pip install ".[distributed]" && python examples/distributed.py
"""

from __future__ import annotations

import sys
import time
from pathlib import Path

# This file shares its name with Dask's package `distributed`: let the import
# below find the package, not this file.
sys.path[:] = [p for p in sys.path if Path(p or ".").resolve() != Path(__file__).resolve().parent]

import numpy as np  # noqa: E402
import scipy.sparse as sp  # noqa: E402
import scipy.sparse.linalg as spla  # noqa: E402
from dask.distributed import Client, LocalCluster  # noqa: E402

import zorv  # noqa: E402

N_UNKNOWNS = 3000
SOLVES = 28  # evaluations of F for the whole curve


def heat_equation(n: int = N_UNKNOWNS):
    """A (second difference / h^2), b (a hot patch) and c (reads the middle)."""
    h = 1.0 / (n + 1)
    x = np.linspace(h, 1.0 - h, n)
    A = sp.diags([np.ones(n - 1), -2.0 * np.ones(n), np.ones(n - 1)], [-1, 0, 1]) / h**2
    b = ((0.3 < x) & (x < 0.5)).astype(float)
    c = np.zeros(n)
    c[n // 2] = 1.0
    return A.tocsc(), b, c


def time_domain(t: np.ndarray, n: int = N_UNKNOWNS) -> np.ndarray:
    """c . exp(tA) b from A's eigenpairs: v_k(x_j) = sqrt(2h) sin(k pi x_j),
    lambda_k = -(4/h^2) sin^2(k pi h / 2), k = 1..n."""
    A, b, c = heat_equation(n)
    h = 1.0 / (n + 1)
    k = np.arange(1, n + 1)
    x = np.linspace(h, 1.0 - h, n)
    V = np.sqrt(2.0 * h) * np.sin(np.pi * np.outer(x, k))
    lam = -(4.0 / h**2) * np.sin(k * np.pi * h / 2.0) ** 2
    weights = (c @ V) * (V.T @ b)
    return np.exp(np.outer(t, lam)) @ weights


def transform_at(s_chunk: np.ndarray) -> np.ndarray:
    """F at a chunk of abscissae: runs on a worker, one sparse solve each."""
    A, b, c = heat_equation()
    identity = sp.identity(A.shape[0], format="csc")
    return np.array([c @ spla.spsolve(s * identity - A, b) for s in s_chunk])


def invert_on_cluster(client: Client, plan: zorv.Plan, workers: int) -> np.ndarray:
    """One chunk of abscissae per worker: a task costs a few milliseconds to
    schedule, as much as one solve."""
    chunks = np.array_split(plan.s.ravel(), workers)
    futures = client.map(transform_at, chunks, pure=False)
    values = np.concatenate(client.gather(futures))
    return plan.combine(values)


def solve_on_cluster(client: Client, s: np.ndarray, workers: int) -> np.ndarray:
    """F at a batch of abscissae, one chunk per worker."""
    futures = client.map(transform_at, np.array_split(s, workers), pure=False)
    return np.concatenate(client.gather(futures))


def invert_adaptively(client: Client, t: np.ndarray, workers: int) -> tuple:
    """The ask/tell loop: the plan asks, the cluster answers."""
    plan = zorv.AdaptivePlan(t, rtol=1e-9)
    while (s := plan.ask()) is not None:
        plan.tell(solve_on_cluster(client, s, workers))
    return plan.result(full_output=True)


def main() -> None:
    t = np.linspace(0.005, 0.1, 1000)
    plan = zorv.Plan(zorv.Hyperbola(N=SOLVES, conjugate_symmetric=True), t)
    per_time = zorv.Plan(zorv.Talbot(N=24), t).s.size
    print(f"{t.size} times, {plan.s.size} abscissae, one sparse solve of {N_UNKNOWNS} unknowns "
          f"each (Talbot(N=24) would need {per_time} solves)")

    exact = time_domain(t)

    for workers in (1, 2):
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                          dashboard_address=None) as cluster, Client(cluster) as client:
            client.run(transform_at, plan.s.ravel()[:1])  # warm every worker up
            walls = []
            for _ in range(5):
                start = time.perf_counter()
                f = invert_on_cluster(client, plan, workers)
                walls.append(time.perf_counter() - start)
            g, info = invert_adaptively(client, t, workers)
        error = np.max(np.abs(f - exact))
        print(f"{workers} worker(s): {np.median(walls):6.2f} s wall (median of 5), "
              f"max |f - exact| = {error:.1e}")
        assert error < 1e-8, error
        adaptive_error = np.max(np.abs(g - exact))
        print(f"  automatic, rtol=1e-9: {info['evaluations']} solves in {info['calls']} batches, "
              f"max |f - exact| = {adaptive_error:.1e}")
        assert info["converged"].all()
        assert adaptive_error < 1e-8, adaptive_error

    print("   t      u(1/2, t)")
    for ti, fi in list(zip(t, f, strict=True))[::200]:
        print(f"{ti:6.3f}  {fi:.12f}")


if __name__ == "__main__":
    main()
