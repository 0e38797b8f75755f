"""The least time along each recording's own path, with the velocity and acceleration limits
alone: how far a simplified timing could get if it followed the recorded motion exactly.

    FIGURES_WRITE=DIR build/bench/recording_figures [recordings ...]
    /usr/bin/python3 bench/recording_path_optimum.py [--moving-ends] DIR [velocity] [acceleration]

Each DIR/recording_N.csv (time, then one column per joint) is the motion a synthetic recording
samples, before noise and rounding. Along that path q(s), s the recording's time, a timing is
s(t); with x = (ds/dt)², every joint's velocity q'(s)·√x stays within its limit and its
acceleration q'(s)·s̈ + q''(s)·x within its own, s̈ = dx/ds / 2. The least time from rest to rest
is found on the samples by the two passes of reachability analysis: backwards the largest x from
which the end can still be reached at rest, then forwards the largest acceleration that stays
below it. The jerk limit is left out, so the figure is below what a motion along the path with
the jerk limit needs, and the path is the recording's: a motion within a tolerance of the rows
may leave it by that much, so the figure is no bound for one, only a measure of what following
the path costs. Prints each recording's least time over its own duration and the median and the
worst of them. With --moving-ends the motion may start and end at any speed the limits allow,
as a recording cut out of a running motion does, instead of at rest.
"""

from __future__ import annotations

import sys
from pathlib import Path

import numpy as np


def least_time(q: np.ndarray, step: float, velocity: float, acceleration: float,
               moving_ends: bool = False) -> float:
    """The least time along the sampled path q (samples, joints; spaced `step` in s) from rest to
    rest (or with `moving_ends` from and to any speed) with every joint's |velocity| <= velocity
    and |acceleration| <= acceleration."""
    d1 = np.gradient(q, step, axis=0)
    d2 = np.gradient(d1, step, axis=0)
    count = q.shape[0]
    moving = np.abs(d1) > 1e-12

    def accelerations(i: int, x: float):
        """The interval of s̈ that keeps every joint's acceleration at sample i with (ds/dt)² = x,
        or None where even s̈ cannot (a joint at rest along the path, curving too much)."""
        if np.any(np.abs(d2[i, ~moving[i]] * x) > acceleration):
            return None
        a1, a2 = d1[i, moving[i]], d2[i, moving[i]]
        first = (-acceleration - (a2 * x)) / a1
        second = (acceleration - (a2 * x)) / a1
        low = np.max(np.minimum(first, second), initial=-np.inf)
        high = np.min(np.maximum(first, second), initial=np.inf)
        return (low, high) if low <= high else None

    # The velocity limits alone.
    speed = np.min(np.where(moving, velocity / np.where(moving, np.abs(d1), 1.0), np.inf), axis=1)
    ceiling = np.minimum(speed * speed, 1e300)

    def reaches(i: int, x: float, target: float) -> bool:
        interval = accelerations(i, x)
        return interval is not None and interval[0] <= (target - x) / (2.0 * step)

    # Backwards: the largest x at each sample from which the next sample's set is reached.
    controllable = np.zeros(count)
    controllable[-1] = ceiling[-1] if moving_ends else 0.0
    for i in range(count - 2, -1, -1):
        top = ceiling[i]
        if not reaches(i, top, controllable[i + 1]):
            low, high = 0.0, top
            if not reaches(i, low, controllable[i + 1]):
                return np.inf
            for _ in range(60):
                middle = 0.5 * (low + high)
                if reaches(i, middle, controllable[i + 1]):
                    low = middle
                else:
                    high = middle
            top = low
        controllable[i] = top
    # Forwards: the largest acceleration that stays within reach of the end.
    x = np.zeros(count)
    x[0] = controllable[0] if moving_ends else 0.0
    for i in range(count - 1):
        interval = accelerations(i, x[i])
        x[i + 1] = max(0.0, min(controllable[i + 1], x[i] + (2.0 * step * interval[1])))
    root = np.sqrt(x)
    return float(np.sum(2.0 * step / np.maximum(root[1:] + root[:-1], 1e-300)))


def main() -> int:
    arguments = [argument for argument in sys.argv[1:] if argument != "--moving-ends"]
    moving_ends = len(arguments) < len(sys.argv) - 1
    if not arguments:
        print(__doc__)
        return 64
    folder = Path(arguments[0])
    velocity = float(arguments[1]) if len(arguments) > 1 else 1.0
    acceleration = float(arguments[2]) if len(arguments) > 2 else 3.0
    files = sorted(folder.glob("recording_*.csv"), key=lambda p: int(p.stem.split("_")[1]))
    if not files:
        print(f"no recording_N.csv in {folder}", file=sys.stderr)
        return 1
    ratios = []
    for file in files:
        data = np.loadtxt(file, delimiter=",", ndmin=2)
        times, q = data[:, 0], data[:, 1:]
        least = least_time(q, times[1] - times[0], velocity, acceleration, moving_ends)
        ratio = least / (times[-1] - times[0])
        ratios.append(ratio)
        print(f"{file.stem} {ratio:.3f}")
    print(f"median {np.median(ratios):.3f} worst {np.max(ratios):.3f} over {len(ratios)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
