"""The plot of a timing: one panel per limited quantity, one curve and one limit band per joint."""

from __future__ import annotations

import numpy as np

from .timing import QUANTITIES


def plot_times(timing, samples: int) -> np.ndarray:
    """An even grid over the motion joined with the knots: acceleration is linear and jerk is
    constant inside a segment, so with every knot among the times their lines are exact."""
    if samples < 2:
        raise ValueError(f"samples must be at least 2, got {samples}")
    knots = timing.time_knots
    return np.union1d(np.linspace(knots[0], knots[-1], samples), knots)


def plot_timing(timing, path, samples: int, figure):
    try:
        import matplotlib
    except ImportError as error:  # pragma: no cover - depends on the installation
        raise ImportError("Timing.plot needs matplotlib (pip install 'veltrane[plot]', or the "
                          "python3-matplotlib package)") from error
    if figure is None:
        # pyplot gives notebooks and interactive sessions a figure they show; without a display
        # matplotlib falls back to a non-interactive backend by itself.
        import matplotlib.pyplot as pyplot

        figure = pyplot.figure(figsize=(9.0, 7.5))
    times = plot_times(timing, samples)
    motion = timing.sample(times)
    limits = (timing.velocity_limits, timing.acceleration_limits, timing.jerk_limits)
    colours = matplotlib.rcParams["axes.prop_cycle"].by_key().get("color", ["C0"])
    axes = figure.subplots(3, 1, sharex=True, squeeze=True)
    for axis, quantity, joint_limits in zip(axes, QUANTITIES, limits):
        values = getattr(motion, quantity)
        for joint in range(timing.dof):
            colour = colours[joint % len(colours)]
            limit = float(joint_limits[joint])
            axis.axhspan(-limit, limit, color=colour, alpha=0.07, linewidth=0)
            axis.axhline(limit, color=colour, linestyle="--", linewidth=0.8)
            axis.axhline(-limit, color=colour, linestyle="--", linewidth=0.8)
            axis.plot(times, values[:, joint], color=colour, label=f"joint {joint}",
                      drawstyle="steps-post" if quantity == "jerk" else "default")
        axis.set_ylabel(quantity)
        axis.grid(True, linewidth=0.3)
    axes[0].legend(loc="upper right", fontsize="small", ncol=min(timing.dof, 6))
    axes[-1].set_xlabel("time")
    axes[0].set_title(f"{timing.waypoint_count} waypoints, {timing.dof} joints, "
                      f"duration {timing.total_duration:.6g}")
    if path is not None:
        figure.savefig(path)
    return figure
