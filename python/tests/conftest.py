"""Shared helpers: the package from this source tree, the C reference program, random paths.

The tests need the libraries (VELTRANE_LIBRARY_DIR) and the C reference program
(VELTRANE_REFERENCE_HOST) of a build; the suite's python_host test sets both.
"""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

PACKAGE_ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(PACKAGE_ROOT / "src"))


def required_path(variable: str) -> Path:
    value = os.environ.get(variable)
    if not value or not Path(value).exists():
        pytest.fail(f"{variable} must name an existing path (the build's tests set it)")
    return Path(value)


def bits(values) -> list[str]:
    """The bit patterns of doubles as 16 hex digits each."""
    flat = np.asarray(values, dtype=np.float64).reshape(-1)
    return [format(word, "016x") for word in flat.view(np.uint64)]


def _case_text(waypoints, velocity, acceleration, jerk, threshold, max_iterations, enforce,
               tolerance, period) -> str:
    waypoints = np.asarray(waypoints, dtype=np.float64)
    return "\n".join([
        f"waypoints {waypoints.shape[0]} {waypoints.shape[1]} {' '.join(bits(waypoints))}",
        f"velocity {' '.join(bits(velocity))}",
        f"acceleration {' '.join(bits(acceleration))}",
        f"jerk {' '.join(bits(jerk))}",
        f"options {bits([threshold])[0]} {max_iterations} {enforce} {bits([tolerance])[0]}",
        f"period {bits([period])[0]}",
    ]) + "\n"


def reference(waypoints, velocity, acceleration, jerk, *, threshold=1e-3, max_iterations=1000,
              enforce=0, tolerance=1e-3, period=0.004, retime=None,
              simplify=None) -> dict[str, list[str]]:
    """What the C program prints for a case, as {line name: its words}.

    ``retime`` (rest_to_rest, budget, period, initial) adds the lower bound and the retime of
    the path, with the plan's knots as the initial ones when ``initial`` is true; ``simplify``
    (tolerances) makes that the simplified retime."""
    program = required_path("VELTRANE_REFERENCE_HOST")
    text = _case_text(waypoints, velocity, acceleration, jerk, threshold, max_iterations, enforce,
                      tolerance, period)
    if retime is not None:
        rest_to_rest, budget, retime_period, initial = retime
        text += (f"retime {int(rest_to_rest)} {budget} {bits([retime_period])[0]} "
                 f"{int(initial)}\n")
        if simplify is not None:
            text += f"simplify {len(simplify)} {' '.join(bits(simplify))}\n"
    run = subprocess.run([str(program)], input=text.encode(), capture_output=True, check=True)
    lines = {}
    for line in run.stdout.decode().splitlines():
        name, _, rest = line.partition(" ")
        lines[name] = rest.split()
    return lines


def random_path(rng: np.random.Generator, waypoint_count: int, dof: int,
                step: float = 0.3) -> np.ndarray:
    """A random walk in joint space: a dense path whose steps are never zero."""
    steps = rng.uniform(-step, step, size=(waypoint_count - 1, dof))
    steps[np.abs(steps) < 1e-3] = 1e-3
    return np.vstack([rng.uniform(-1.0, 1.0, size=(1, dof)), steps]).cumsum(axis=0)


def dense_peak_ratios(timing) -> np.ndarray:
    """Each joint's largest |velocity|, |acceleration|, |jerk| over its limit, shape (joints, 3),
    from SciPy's clamped spline through the timing's waypoints and knots, sampled densely: a
    model of the motion apart from the libraries."""
    from scipy.interpolate import CubicSpline

    knots = timing.time_knots
    spline = CubicSpline(knots, timing.waypoints, bc_type="clamped")
    fractions = np.linspace(0.0, 1.0, 65)
    times = (knots[:-1, None] + np.diff(knots)[:, None] * fractions).reshape(-1)
    middles = 0.5 * (knots[:-1] + knots[1:])
    peaks = [np.abs(spline(times, 1)).max(axis=0), np.abs(spline(times, 2)).max(axis=0),
             np.abs(spline(middles, 3)).max(axis=0)]
    limits = (timing.velocity_limits, timing.acceleration_limits, timing.jerk_limits)
    return np.stack([peak / limit for peak, limit in zip(peaks, limits)], axis=1)


def random_limits(rng: np.random.Generator, dof: int):
    return (rng.uniform(0.5, 2.0, dof), rng.uniform(1.0, 5.0, dof), rng.uniform(5.0, 40.0, dof))


@pytest.fixture(scope="session")
def library_dir() -> Path:
    return required_path("VELTRANE_LIBRARY_DIR")


@pytest.fixture
def arm():
    """Four waypoints of two joints and their limits."""
    waypoints = np.array([[0.0, 0.0], [0.5, 0.2], [1.0, 0.8], [1.5, 1.0]])
    return waypoints, np.array([1.0, 1.0]), np.array([2.0, 2.0]), np.array([10.0, 10.0])
