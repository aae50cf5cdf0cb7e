"""The package's messages for a newcomer's mistakes: F written for one
number, F returning None, an inverter class for an instance, a time that is
not positive."""

import numpy as np
import pytest

import zorv


def scalar_F(s):
    return 1.0 / (float(s) + 1.0)  # written for one number


def branching_F(s):
    return 1.0 if s > 1 else 0.0  # Python's if on an array


@pytest.mark.parametrize("F", [scalar_F, branching_F], ids=["float()", "if"])
@pytest.mark.parametrize("inverter", [zorv.Talbot(), zorv.DeHoog(), None], ids=str)
def test_F_written_for_scalars_gets_a_note(F, inverter):
    with pytest.raises((TypeError, ValueError)) as raised:
        zorv.invert(F, [1.0, 2.0], inverter)
    assert any("F receives a NumPy array holding every abscissa" in note
               for note in getattr(raised.value, "__notes__", []))


def test_zorvs_own_errors_get_no_note():
    with pytest.raises(ValueError, match="expected values of shape") as raised:
        zorv.invert(lambda s: np.ones(3), [1.0], zorv.Talbot())
    assert not getattr(raised.value, "__notes__", None)


@pytest.mark.parametrize("inverter", [zorv.Talbot(), zorv.Hyperbola(N=16), None], ids=str)
def test_F_returning_None_is_named(inverter):
    with pytest.raises(TypeError, match="F returned None"):
        zorv.invert(lambda s: None, [1.0, 2.0], inverter)


def test_a_class_for_an_inverter_is_named():
    with pytest.raises(TypeError, match=r"got the class DeHoog — did you mean DeHoog\(\)\?"):
        zorv.invert(lambda s: 1 / (s + 1), 1.0, zorv.DeHoog)


@pytest.mark.parametrize("t, where", [(0.0, "t=0.0 ("), ([[1.0, 2.0], [-1.0, 3.0]],
                                                         "t=-1.0 at index (1, 0)")])
def test_a_time_not_positive_is_named_with_the_automatic_modes_hint(t, where):
    with pytest.raises(ValueError, match="^DeHoog: t must be positive") as raised:
        zorv.invert(lambda s: 1 / (s + 1), t, zorv.DeHoog())
    assert where in str(raised.value)
    assert "without an inverter gives f(0+) at t = 0" in str(raised.value)
