#!/usr/bin/env python3
"""The Python package's cost next to the C calls it wraps, all through the same libraries.

    VELTRANE_LIBRARY_DIR=build/tests/hosts/lib taskset -c 3 /usr/bin/python3 bench/python_bench.py

Each figure is the fastest of ROUNDS rounds of CALLS calls (the least disturbed by the machine),
in microseconds per call, and each ratio is taken between figures of this one run:

- plan: veltrane.plan() on a 10-waypoint, 6-joint path (scalar limits, default options) against a
  bare ctypes call of veltrane_icsp_plan with every argument prepared beforehand (the arrays,
  the options record), the result record released, nothing read from it;
- sample: Timing.sample(rate=...) at 1 kHz over the planned motion against bare ctypes calls of
  veltrane_trajectory_grid_size and veltrane_trajectory_sample_grid into arrays allocated
  beforehand.
"""

from __future__ import annotations

import ctypes
import sys
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python" / "src"))

import veltrane  # noqa: E402
from veltrane import _library  # noqa: E402

ROUNDS = 15


def fastest(call, calls: int) -> float:
    """Microseconds per call, the fastest round."""
    best = float("inf")
    for _ in range(ROUNDS):
        start = time.perf_counter()
        for _ in range(calls):
            call()
        best = min(best, (time.perf_counter() - start) / calls)
    return best * 1e6


def path(count: int, dof: int) -> np.ndarray:
    rng = np.random.default_rng(19)
    steps = rng.uniform(0.05, 0.3, size=(count - 1, dof)) * rng.choice([-1.0, 1.0], (count - 1, dof))
    return np.vstack([np.zeros((1, dof)), steps]).cumsum(axis=0)


def main() -> None:
    waypoints = path(10, 6)
    limits = (2.0, 5.0, 50.0)

    planning = _library.planning()
    matrix = np.ascontiguousarray(waypoints)
    arrays = [np.full(6, value) for value in limits]
    options = _library.IcspOptions(1e-3, 1000, 0, 1e-3)
    result = ctypes.c_void_p()
    arguments = (matrix.ctypes.data, 10, 6, *(a.ctypes.data for a in arrays),
                 ctypes.byref(options), ctypes.byref(result))
    plan_c = planning.veltrane_icsp_plan
    free = planning.veltrane_icsp_result_free

    def bare_plan() -> None:
        plan_c(*arguments)
        free(result)

    def wrapped_plan() -> None:
        veltrane.plan(waypoints, *limits)

    timing = veltrane.plan(waypoints, *limits)
    trajectory = _library.trajectory()
    handle = timing._trajectory()
    period = 1e-3
    count = ctypes.c_int32()
    trajectory.veltrane_trajectory_grid_size(handle, period, ctypes.byref(count))
    outputs = [np.empty(count.value)] + [np.empty((count.value, 6)) for _ in range(4)]
    grid_arguments = (handle, period, count.value, *(a.ctypes.data for a in outputs))
    size_c, grid_c = (trajectory.veltrane_trajectory_grid_size,
                      trajectory.veltrane_trajectory_sample_grid)
    size_out = ctypes.byref(count)

    def bare_sample() -> None:
        size_c(handle, period, size_out)
        grid_c(*grid_arguments)

    def wrapped_sample() -> None:
        timing.sample(rate=1000.0)

    figures = {}
    for name, call, calls in (("plan_bare_ctypes", bare_plan, 2000),
                              ("plan", wrapped_plan, 2000),
                              ("sample_grid_bare_ctypes", bare_sample, 300),
                              ("sample", wrapped_sample, 300)):
        call()
        figures[name] = fastest(call, calls)
    print(f"10 waypoints, 6 joints; sample: {count.value} grid times of {timing.duration:.4g} s")
    for name, value in figures.items():
        print(f"{name:26s} {value:9.2f} us")
    print(f"plan / bare ctypes call    {figures['plan'] / figures['plan_bare_ctypes']:9.2f} x")
    print(f"sample / bare grid sampler {figures['sample'] / figures['sample_grid_bare_ctypes']:9.2f} x")


if __name__ == "__main__":
    main()
