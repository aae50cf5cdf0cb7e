"""zorv.jax against the compiled one-call path: a jit-compiled inversion of
10 000 times with a cheap F, as the median of per-round ratios of CPU time
(time.process_time; JAX may use a second thread) over rounds taken in turn.
Prints one line per linear inverter; skipped without JAX.

Usage: python bench/jax_speed.py
"""

from __future__ import annotations

import statistics
import time

import numpy as np

import zorv

ROUNDS = 15
N_TIMES = 10_000


def cpu_seconds(call, repeat: int = 3) -> float:
    start = time.process_time()
    for _ in range(repeat):
        call()
    return (time.process_time() - start) / repeat


def main() -> None:
    try:
        import jax
        import jax.numpy as jnp
    except ImportError:
        print("zorv.jax: JAX is not installed, skipped")
        return
    import zorv.jax as zj

    jax.config.update("jax_enable_x64", True)
    t = np.geomspace(0.1, 10.0, N_TIMES)
    print(f"zorv.jax, jit-compiled, {N_TIMES} times, F(s) = 1/(s + a): CPU time / one-call path "
          f"(median of {ROUNDS} rounds)")
    for inverter in [zorv.Stehfest(), zorv.Talbot(), zorv.DeHoog(M=20),
                     zorv.Hyperbola(N=48, conjugate_symmetric=True)]:
        compiled = jax.jit(lambda a, inv=inverter: zj.invert(lambda s: 1.0 / (s + a), t, inv))
        compiled(1.0).block_until_ready()  # compile once
        a = jnp.float64(1.0)
        ratios = []
        for _ in range(ROUNDS):
            ours = cpu_seconds(lambda inv=inverter: zorv.invert(lambda s: 1.0 / (s + 1.0), t, inv))
            theirs = cpu_seconds(lambda f=compiled, a=a: f(a).block_until_ready())
            ratios.append(theirs / ours)
        name = type(inverter).__name__
        print(f"  {name:10} {statistics.median(ratios):6.2f}   "
              f"(one-call path {ours * 1e3:.2f} ms)")


if __name__ == "__main__":
    main()
