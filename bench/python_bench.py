#!/usr/bin/env python3
"""The Python package's cost next to the C calls it wraps, all through the same libraries.

    VELTRANE_LIBRARY_DIR=build/tests/hosts/lib taskset -c 3 /usr/bin/python3 bench/python_bench.py

The bare call and the package's call run in alternating rounds of the same number of calls, so
that both see the same load on a shared machine. Each time is the fastest round in microseconds
per call; each ratio is the median over the rounds of one round's ratio to the bare round right
before it:

- plan: veltrane.plan() on a 10-waypoint, 6-joint path (scalar limits, default options) against a
  bare ctypes call of veltrane_icsp_plan with every argument prepared beforehand (the arrays,
  the options record), the result record released, nothing read from it;
- sample: Timing.sample(rate=...) at 1 kHz over the planned motion against bare ctypes calls of
  veltrane_trajectory_grid_size and veltrane_trajectory_sample_grid into arrays allocated
  beforehand;
- retime: veltrane.retime() on the same path against a bare ctypes call of
  veltrane_trajectory_retime (default options) with the trajectory released, nothing read.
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

ROUNDS = 41


def round_time(call, calls: int) -> float:
    start = time.perf_counter()
    for _ in range(calls):
        call()
    return (time.perf_counter() - start) / calls * 1e6


def paired(bare, wrapped, calls: int) -> tuple[float, float, float]:
    """The fastest bare and wrapped rounds (us per call) and the median paired ratio."""
    bare(), wrapped()
    bares, wrappeds = [], []
    for _ in range(ROUNDS):
        bares.append(round_time(bare, calls))
        wrappeds.append(round_time(wrapped, calls))
    ratios = sorted(w / b for b, w in zip(bares, wrappeds))
    return min(bares), min(wrappeds), ratios[len(ratios) // 2]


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

    retime_c = trajectory.veltrane_trajectory_retime
    release = trajectory.veltrane_trajectory_free
    retimed = ctypes.c_void_p()
    retime_arguments = (matrix.ctypes.data, 10, 6, *(a.ctypes.data for a in arrays), None,
                        ctypes.byref(retimed))

    def bare_retime() -> None:
        retime_c(*retime_arguments)
        release(retimed)

    def wrapped_retime() -> None:
        veltrane.retime(waypoints, *limits)

    plan_bare, plan_wrapped, plan_ratio = paired(bare_plan, wrapped_plan, 1000)
    retime_bare, retime_wrapped, retime_ratio = paired(bare_retime, wrapped_retime, 200)
    grid_bare, grid_wrapped, grid_ratio = paired(bare_sample, wrapped_sample, 100)
    print(f"10 waypoints, 6 joints; sample: {count.value} grid times of {timing.total_duration:.4g} s")
    print(f"plan_bare_ctypes           {plan_bare:9.2f} us")
    print(f"plan                       {plan_wrapped:9.2f} us")
    print(f"plan / bare ctypes call    {plan_ratio:9.2f} x  (median of {ROUNDS} paired rounds)")
    print(f"sample_grid_bare_ctypes    {grid_bare:9.2f} us")
    print(f"sample                     {grid_wrapped:9.2f} us")
    print(f"sample / bare grid sampler {grid_ratio:9.2f} x  (median of {ROUNDS} paired rounds)")
    print(f"retime_bare_ctypes         {retime_bare:9.2f} us")
    print(f"retime                     {retime_wrapped:9.2f} us")
    print(f"retime / bare ctypes call  {retime_ratio:9.2f} x  (median of {ROUNDS} paired rounds)")


if __name__ == "__main__":
    main()
