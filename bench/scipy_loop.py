#!/usr/bin/env python3
"""The planner against the same iteration written with SciPy and NumPy, on the benchmarks' arm path.

    VELTRANE_LIBRARY_DIR=build/tests/hosts/lib taskset -c 3 /usr/bin/python3 bench/scipy_loop.py \
        --build build

Each iteration lays the time axis from the durations, fits every joint's clamped spline with one
scipy.interpolate.CubicSpline(bc_type="clamped") over all joints, forms every segment's peak
velocity (ends and the interior extremum), acceleration and jerk with NumPy over whole arrays,
the scale factors max(V / v, sqrt(A / a), cbrt(J / j)) over the joints, the metric, and
multiplies the durations by the scales. The library runs the same number of iterations through
one bare ctypes call of veltrane_icsp_plan (a threshold no metric reaches). Rounds of both
alternate, so that both see the same load on a shared machine; the times are the fastest rounds
in the thread's CPU time, the ratio the median over the rounds of one round's ratio. The first
iteration's scale factors of both are compared, to show that both do the same work.
"""

from __future__ import annotations

import argparse
import ctypes
import os
import subprocess
import sys
import time
from pathlib import Path

# One thread for the linear algebra, so that the thread's CPU time is all of SciPy's work.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")

import numpy as np  # noqa: E402
from scipy.interpolate import CubicSpline  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python" / "src"))

from veltrane import _library  # noqa: E402

JOINTS = 7
VELOCITY, ACCELERATION, JERK = 2.0, 5.0, 50.0  # the benchmarks' arm limits, every joint


def arm_path(build: Path, waypoints: int) -> np.ndarray:
    text = subprocess.run([str(build / "bench" / "arm_path_csv"), str(waypoints), str(JOINTS)],
                          check=True, capture_output=True, text=True).stdout
    return np.loadtxt(text.splitlines()[1:], delimiter=",")


def scipy_plan(waypoints: np.ndarray, iterations: int) -> tuple[np.ndarray, np.ndarray]:
    """The durations after `iterations` updates and the first iteration's scale factors."""
    durations = np.linalg.norm(np.diff(waypoints, axis=0), axis=1)
    first_scales = None
    for _ in range(iterations):
        knots = np.concatenate(([0.0], np.cumsum(durations)))
        spline = CubicSpline(knots, waypoints, axis=0, bc_type="clamped")
        a, b, c = spline.c[0], spline.c[1], spline.c[2]  # segments x joints, in t - t_i
        h = durations[:, None]
        a3, b2, a6 = 3.0 * a, 2.0 * b, 6.0 * a
        velocity = np.maximum(np.abs(c), np.abs((a3 * h + b2) * h + c))
        with np.errstate(divide="ignore", invalid="ignore"):
            turn = -b / a3
        inside = (a != 0.0) & (turn > 0.0) & (turn < h)
        turn = np.where(inside, turn, 0.0)
        velocity = np.maximum(velocity, np.where(inside, np.abs((a3 * turn + b2) * turn + c), 0.0))
        acceleration = np.maximum(np.abs(b2), np.abs(a6 * h + b2))
        jerk = np.abs(a6)
        factors = np.maximum(np.maximum(velocity / VELOCITY, np.sqrt(acceleration / ACCELERATION)),
                             np.cbrt(jerk / JERK))
        scales = factors.max(axis=1)
        if first_scales is None:
            first_scales = scales
        _metric = np.abs(scales - 1.0).sum()
        durations = durations * scales
    return durations, first_scales


class Library:
    def __init__(self, waypoints: np.ndarray):
        self.planning = _library.planning()
        self.matrix = np.ascontiguousarray(waypoints)
        self.count = waypoints.shape[0]
        self.limits = [np.full(JOINTS, value) for value in (VELOCITY, ACCELERATION, JERK)]
        self.result = ctypes.POINTER(_library.IcspResult)()

    def plan(self, iterations: int) -> None:
        options = _library.IcspOptions(1e-300, iterations - 1, 0, 0.0)
        status = self.planning.veltrane_icsp_plan(
            self.matrix.ctypes.data, self.count, JOINTS, *(a.ctypes.data for a in self.limits),
            ctypes.byref(options), ctypes.byref(self.result))
        if status != 0:
            sys.exit(f"veltrane_icsp_plan: status {status}")

    def first_scales(self) -> np.ndarray:
        self.plan(1)
        record = self.result.contents
        scales = np.ctypeslib.as_array(
            ctypes.cast(record.segment_scales, ctypes.POINTER(ctypes.c_double)),
            (record.segment_scale_count,)).copy()
        self.free()
        return scales

    def free(self) -> None:
        self.planning.veltrane_icsp_result_free(self.result)


def cpu_ms(call) -> float:
    start = time.thread_time()
    call()
    return (time.thread_time() - start) * 1e3


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", type=Path, default=Path("build"))
    parser.add_argument("--waypoints", type=int, default=1000)
    parser.add_argument("--iterations", type=int, default=10)
    parser.add_argument("--rounds", type=int, default=15)
    args = parser.parse_args()

    waypoints = arm_path(args.build, args.waypoints)
    library = Library(waypoints)
    _, ours = scipy_plan(waypoints, 1)
    theirs = library.first_scales()
    agreement = np.max(np.abs(ours - theirs) / theirs)

    def run_library() -> None:
        library.plan(args.iterations)
        library.free()

    def run_scipy() -> None:
        scipy_plan(waypoints, args.iterations)

    run_library(), run_scipy()
    library_ms, scipy_ms = [], []
    for _ in range(args.rounds):
        library_ms.append(cpu_ms(run_library))
        scipy_ms.append(cpu_ms(run_scipy))
    ratios = sorted(s / c for c, s in zip(library_ms, scipy_ms))
    print(f"{args.waypoints} waypoints, {JOINTS} joints, {args.iterations} iterations, "
          f"{args.rounds} rounds")
    print(f"library: {min(library_ms):.3f} ms per call")
    print(f"SciPy:   {min(scipy_ms):.3f} ms per call")
    print(f"SciPy / library: {ratios[len(ratios) // 2]:.1f}x (median of the rounds)")
    print(f"first iteration's scale factors: largest relative difference {agreement:.1e}")


if __name__ == "__main__":
    main()
