"""Plots of timings: one panel per joint and quantity, the region beyond each limit shaded.

Each panel spans about 1.5 times its limit either way, so a motion at its limit reads as such
whatever spikes another timing has; a curve beyond the panel is clipped at its edge and its peak
written in the panel, in the timing's colour. Several timings share the panels, each in its own
colour, with its total duration in the legend.
"""

from __future__ import annotations

import numpy as np

from .timing import QUANTITIES

# How far each panel reaches, as a multiple of the limit.
PANEL_REACH = 1.5
# The shading of the forbidden region and the limit lines, the same as the command line tool's.
BAND_COLOUR = "#f6c9c4"
LIMIT_COLOUR = "#d62728"
# One colour per timing, in order.
TIMING_COLOURS = ("#1f5fbf", "#2e9e44", "#e08a00", "#8c3fbf", "#555555", "#17a2b8")

_UNIT_POWERS = ("/s", "/s²", "/s³")


def plot_times(timing, samples: int) -> np.ndarray:
    """An even grid over the motion joined with the knots: acceleration is linear and jerk is
    constant inside a segment, so with every knot among the times their lines are exact."""
    if samples < 2:
        raise ValueError(f"samples must be at least 2, got {samples}")
    knots = timing.time_knots
    return np.union1d(np.linspace(knots[0], knots[-1], samples), knots)


def _names(joint_names, dof: int) -> list[str]:
    if joint_names is None:
        return [f"joint {j}" for j in range(dof)]
    names = [str(name) for name in joint_names]
    if len(names) != dof:
        raise ValueError(f"joint_names must name each of the {dof} joints, got {len(names)}")
    return names


def _peak_text(values: np.ndarray, reach: float) -> str | None:
    """The peaks a panel cannot show, or None when the curve stays inside it."""
    parts = []
    high, low = float(np.max(values)), float(np.min(values))
    if high > reach:
        parts.append(f"max {high:.4g}")
    if low < -reach:
        parts.append(f"min {low:.4g}")
    return ", ".join(parts) if parts else None


def plot_timings(timings, path=None, *, samples=500, figure=None, joint_names=None, unit=None,
                 labels=None):
    """Velocity, acceleration and jerk of every joint of one or more timings of the same path.

    A row of three panels per joint (``joint_names`` labels them), the region beyond ±limit
    shaded, each panel ±1.5 times the limit with the peaks beyond written in it; ``unit`` is the
    position's unit (default "rad"; time is in s). ``labels`` names the timings in the legend
    (default "timing 1", ...; one timing: "timing"), each followed by its total duration.

    Draws into ``figure`` when given (nothing else is created or closed), otherwise into a new
    matplotlib Figure that no pyplot state holds. Saved to ``path`` when given. Returns the
    figure.
    """
    try:
        from matplotlib.figure import Figure
    except ImportError as error:  # pragma: no cover - depends on the installation
        raise ImportError("plots need matplotlib (pip install 'veltrane[plot]', or the "
                          "python3-matplotlib package)") from error
    timings = list(timings)
    if not timings:
        raise ValueError("give at least one timing to plot")
    dof = timings[0].dof
    if any(t.dof != dof for t in timings):
        raise ValueError("the timings must have the same number of joints")
    if labels is None:
        labels = ["timing"] if len(timings) == 1 else [f"timing {i + 1}"
                                                       for i in range(len(timings))]
    labels = [str(label) for label in labels]
    if len(labels) != len(timings):
        raise ValueError(f"labels must name each of the {len(timings)} timings")
    names = _names(joint_names, dof)
    unit = "rad" if unit is None else str(unit)
    if figure is None:
        # Not through pyplot: a figure pyplot does not know is never left open by a call.
        figure = Figure(figsize=(11.0, 1.9 * dof + 1.2), layout="constrained")
        # Room at the sides for a time label centred on the last tick.
        figure.get_layout_engine().set(w_pad=0.15)
    axes = np.asarray(figure.subplots(dof, 3, sharex=True, squeeze=False))
    curves = []
    for timing in timings:
        times = plot_times(timing, samples)
        curves.append((times, timing.sample(times)))
    limits = (timings[0].velocity_limits, timings[0].acceleration_limits,
              timings[0].jerk_limits)
    end = max(float(t.time_knots[-1]) for t in timings)
    start = min(float(t.time_knots[0]) for t in timings)
    handles = []
    for joint in range(dof):
        for column, quantity in enumerate(QUANTITIES):
            axis = axes[joint, column]
            limit = float(limits[column][joint])
            reach = PANEL_REACH * limit
            axis.axhspan(limit, reach, color=BAND_COLOUR, linewidth=0, zorder=0)
            axis.axhspan(-reach, -limit, color=BAND_COLOUR, linewidth=0, zorder=0)
            for edge in (limit, -limit):
                axis.axhline(edge, color=LIMIT_COLOUR, linewidth=0.8, zorder=1)
            axis.axhline(0.0, color="#909090", linewidth=0.5, zorder=1)
            # Later timings narrower and on top, so that where timings coincide each shows.
            peaks = []
            for index, (times, motion) in enumerate(curves):
                colour = TIMING_COLOURS[index % len(TIMING_COLOURS)]
                values = getattr(motion, quantity)[:, joint]
                (line,) = axis.plot(times, values, color=colour, linewidth=max(2.6 - 0.7 * index, 0.9),
                                    zorder=2 + index,
                          drawstyle="steps-post" if quantity == "jerk" else "default")
                if joint == 0 and column == 0:
                    handles.append(line)
                text = _peak_text(values, reach)
                if text is not None:
                    peaks.append((text, colour))
            for line, (text, colour) in enumerate(peaks):
                axis.annotate(text, xy=(0.01, 0.98), xycoords="axes fraction",
                              xytext=(0, -11 * line), textcoords="offset points",
                              ha="left", va="top", fontsize="x-small", color=colour,
                              bbox=dict(boxstyle="square,pad=0.1", facecolor="white",
                                        edgecolor="none", alpha=0.8), zorder=10)
            axis.set_ylim(-reach, reach)
            # Ticks at the limits and at zero: they say what the bands are, and no tick label
            # sits at a panel's corner where the next panel's labels are.
            axis.set_yticks([-limit, 0.0, limit])
            axis.set_xlim(start, end)
            axis.tick_params(labelsize="x-small")
            axis.set_ylabel(f"{names[joint]}\n{quantity} ({unit}{_UNIT_POWERS[column]})",
                            fontsize="x-small")
            if joint == dof - 1:
                axis.set_xlabel("time (s)", fontsize="small")
    # Above the middle column of the first row, where constrained layout makes room for it.
    axes[0, 1].legend(handles, [f"{label}: {timing.total_duration:.6g} s"
                                for label, timing in zip(labels, timings)],
                      loc="lower center", bbox_to_anchor=(0.5, 1.02), ncol=min(len(timings), 4),
                      fontsize="small", frameon=False)
    if path is not None:
        figure.savefig(path)
    return figure
