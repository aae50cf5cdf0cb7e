"""The automatic mode of zorv.invert: method, order and contour chosen and
refined until each value is confirmed to the tolerance, or named.

plan.py holds AdaptivePlan (ask, tell, result); driver.py the round loop
over the stages (initial_value, hyperbola_windows, window_checks,
dehoog_lines), which share the state of state.py, combine with the rules of
rules.py and judge with the predicates of checks.py."""

from .plan import AdaptivePlan, invert_adaptive
from .state import Status

__all__ = ["AdaptivePlan", "Status", "invert_adaptive"]
