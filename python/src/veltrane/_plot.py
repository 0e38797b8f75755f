"""Plots of timings, laid out as the command line tool's: one panel per joint with position,
velocity, acceleration and jerk stacked over one time axis.

The first timing leads (the one to drive): it is drawn last, on top and strongest, and its time
axis is the figure's. Every other timing is drawn faint under it, on the leading axis when the two
end within half a column of each other, else on its own axis, stretched across the panel, with its
times written under the leading axis in its colour. Each derivative panel spans 1.5 times its
limit either way with the region beyond the limit shaded; a curve beyond the panel is clipped at
its edge and its peak written in the panel, in the timing's colour. The position panel spans every
timing's motion and the position limits, if given. Every curve is drawn as its envelope: per
column of the panel the least and the greatest value there, so a dense or noisy curve shows how
far it swings instead of a solid zigzag. Each timing's knot times are ticks in its colour along
the bottom of every panel.
"""

from __future__ import annotations

import numpy as np

from . import _arrays
from .timing import QUANTITIES

# How far each derivative panel reaches, as a multiple of the limit.
PANEL_REACH = 1.5
# The position panel reaches this share of its span beyond the motion and the limits.
POSITION_MARGIN = 0.08
# The shading of the forbidden region and the limit lines, the same as the command line tool's.
BAND_COLOUR = "#f6c9c4"
LIMIT_COLOUR = "#d62728"
# One colour per timing, in order: the first is the command line tool's retimed colour.
TIMING_COLOURS = ("#e07b00", "#1f5fbf", "#2e9e44", "#8c3fbf", "#555555", "#17a2b8")
# How strongly a timing that does not lead is drawn, and the envelopes' fill.
FAINT = 0.4
ENVELOPE_FILL = 0.3
LEADING_WIDTH = 1.5
FAINT_WIDTH = 1.2
# A curve that, in more than DENSE_SHARE of its columns, spans more of its panel's height than
# DENSE_SLOPE panel heights per panel width would, swings inside them (a noisy recording): it is
# outlined finely, so that its envelope shows.
DENSE_WIDTH = 0.6
DENSE_SLOPE = 20.0
DENSE_SHARE = 0.25
# The panels, top to bottom.
PANELS = ("position",) + QUANTITIES
_UNIT_POWERS = {"position": "", "velocity": "/s", "acceleration": "/s²", "jerk": "/s³"}


def axis_end(duration: float, leading: float, columns: int) -> float:
    """The time at the right edge of a timing's columns: the leading timing's duration when the
    two end within half a column of each other, else its own."""
    return leading if abs(duration - leading) / leading * columns < 0.5 else duration


def envelope(timing, end: float, columns: int) -> dict:
    """Per column of an axis from the timing's start to ``end``, the least and the greatest value
    of each quantity, shape (2, columns, joints) each: the samples at the column edges (which
    belong to the columns on both sides), at the knots, where a velocity turns, and inside each
    segment, whose constant jerk holds over every column it spans. Columns after the timing's end
    are NaN. A position passes beyond these values only where its velocity vanishes inside a
    column, by at most the acceleration times the column's span squared over 8."""
    knots = np.asarray(timing.time_knots, dtype=float)
    start = knots[0]
    edges = start + end * np.arange(columns + 1) / columns
    edges = edges[edges <= knots[-1]]
    middles = knots[:-1] + (knots[1:] - knots[:-1]) * 0.5

    def column(times):
        place = (times - start) / end * columns
        return np.clip(np.floor(place), 0, columns - 1).astype(int)

    # Edge k belongs to columns k - 1 and k; knots and the middles to the column they fall in.
    edge_columns = np.arange(len(edges))
    times = np.concatenate([edges, edges[1:], knots, middles])
    places = np.concatenate([np.minimum(edge_columns, columns - 1), edge_columns[1:] - 1,
                             column(knots), column(middles)])
    motion = timing.sample(times)
    # And each velocity where it turns inside a segment, the one extreme between the knots.
    turns = timing._velocity_turns()
    segment, joint = np.nonzero(~np.isnan(turns))
    turn_times = turns[segment, joint]
    turn_velocity = np.asarray(timing.sample(turn_times).velocity)[np.arange(len(joint)), joint]
    out = {}
    for quantity in PANELS:
        values = np.asarray(getattr(motion, quantity))
        where = places
        if quantity == "jerk":
            # Constant inside each segment: its value over every column the segment spans.
            first = column(knots[:-1])
            last = np.maximum(first, np.minimum(
                np.ceil((knots[1:] - start) / end * columns).astype(int) - 1, columns - 1))
            counts = last - first + 1
            where = np.repeat(first, counts) + (np.arange(counts.sum())
                                                - np.repeat(np.cumsum(counts) - counts, counts))
            values = np.repeat(np.asarray(timing.sample(middles).jerk), counts, axis=0)
        low = np.full((columns, values.shape[1]), np.inf)
        high = np.full((columns, values.shape[1]), -np.inf)
        np.minimum.at(low, where, values)
        np.maximum.at(high, where, values)
        if quantity == "velocity":
            np.minimum.at(low, (column(turn_times), joint), turn_velocity)
            np.maximum.at(high, (column(turn_times), joint), turn_velocity)
        empty = ~np.isfinite(low)
        low[empty] = np.nan
        high[empty] = np.nan
        out[quantity] = np.stack([low, high])
    return out


def _names(joint_names, dof: int) -> list[str]:
    if joint_names is None:
        return [f"joint {j}" for j in range(dof)]
    names = [str(name) for name in joint_names]
    if len(names) != dof:
        raise ValueError(f"joint_names must name each of the {dof} joints, got {len(names)}")
    return names


def _peak_text(low: np.ndarray, high: np.ndarray, reach: float) -> str | None:
    """The peaks a panel cannot show, or None when the curve stays inside it."""
    parts = []
    top, bottom = float(np.nanmax(high)), float(np.nanmin(low))
    if top > reach:
        parts.append(f"max {top:.4g}")
    if bottom < -reach:
        parts.append(f"min {bottom:.4g}")
    return ", ".join(parts) if parts else None


def plot_timings(timings, path=None, *, samples=800, figure=None, joint_names=None, unit=None,
                 labels=None, position_limits=None):
    """Position, velocity, acceleration and jerk of every joint of one or more timings of the
    same path; the first timing leads.

    A panel of four rows per joint (``joint_names`` names them): the position, spanning every
    timing's motion and ``position_limits=(lowest, highest)`` if given (each a scalar or one per
    joint), with the region beyond them shaded; then velocity, acceleration and jerk, each ±1.5
    times its limit with the region beyond the limit shaded and the peaks beyond written in it.
    ``unit`` is the position's unit (default "rad"; time is in s). ``samples`` is the number of
    columns each curve's envelope is thinned to. ``labels`` names the timings in the legend
    (default "timing 1", ...; one timing: "timing"), each followed by its total duration.

    Draws into ``figure`` when given (nothing else is created or closed), otherwise into a new
    matplotlib Figure that no pyplot state holds. Saved to ``path`` when given. Returns the
    figure.
    """
    try:
        from matplotlib.colors import to_rgba
        from matplotlib.figure import Figure
        from matplotlib.lines import Line2D
        from matplotlib.transforms import blended_transform_factory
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
    samples = int(samples)
    if samples < 2:
        raise ValueError(f"samples must be at least 2, got {samples}")
    names = _names(joint_names, dof)
    unit = "rad" if unit is None else str(unit)
    bounds = None if position_limits is None else _arrays.position_limits(position_limits, dof)
    if figure is None:
        # Not through pyplot: a figure pyplot does not know is never left open by a call.
        figure = Figure(figsize=(11.0, 6.4 * dof + 0.8), layout="constrained")
    leading = float(timings[0].total_duration)
    ends = [axis_end(float(t.total_duration), leading, samples) for t in timings]
    own = [k > 0 and ends[k] != leading for k in range(len(timings))]
    curves = [envelope(t, end, samples) for t, end in zip(timings, ends)]
    # Column centres on the leading axis; a timing on its own axis is stretched across it.
    start = float(timings[0].time_knots[0])
    centres = start + leading * (np.arange(samples) + 0.5) / samples
    limits = {"velocity": timings[0].velocity_limits,
              "acceleration": timings[0].acceleration_limits, "jerk": timings[0].jerk_limits}
    ranges = [np.asarray(t.position_range()) for t in timings]
    colours = [TIMING_COLOURS[k % len(TIMING_COLOURS)] for k in range(len(timings))]
    rows = len(PANELS)
    axes = np.asarray(figure.subplots(rows * dof, 1, sharex=True, squeeze=False,
                                      gridspec_kw={"height_ratios": [0.75, 1, 1, 1] * dof}))[:, 0]
    handles = []
    for joint in range(dof):
        for row, quantity in enumerate(PANELS):
            axis = axes[joint * rows + row]
            if quantity == "position":
                low = min(float(r[joint, 0]) for r in ranges)
                high = max(float(r[joint, 1]) for r in ranges)
                edges = []
                if bounds is not None:
                    edges = [float(b[joint]) for b in bounds if np.isfinite(b[joint])]
                low, high = min([low] + edges), max([high] + edges)
                span = high - low
                margin = (POSITION_MARGIN * span if span > 0 else
                          0.05 * abs(low) if low != 0 else 1.0)
                bottom, top = low - margin, high + margin
                if bounds is not None:
                    for lowest, highest in ((bottom, bounds[0][joint]), (bounds[1][joint], top)):
                        if np.isfinite(lowest) and np.isfinite(highest):
                            axis.axhspan(lowest, highest, color=BAND_COLOUR, linewidth=0, zorder=0)
                for edge in edges:
                    axis.axhline(edge, color=LIMIT_COLOUR, linewidth=0.8, zorder=1)
                ticks = sorted(set(edges) | {min(float(r[joint, 0]) for r in ranges),
                                             max(float(r[joint, 1]) for r in ranges)})
                reach = None
            else:
                limit = float(limits[quantity][joint])
                reach = PANEL_REACH * limit
                bottom, top = -reach, reach
                axis.axhspan(limit, reach, color=BAND_COLOUR, linewidth=0, zorder=0)
                axis.axhspan(-reach, -limit, color=BAND_COLOUR, linewidth=0, zorder=0)
                for edge in (limit, -limit):
                    axis.axhline(edge, color=LIMIT_COLOUR, linewidth=0.8, zorder=1)
                axis.axhline(0.0, color="#909090", linewidth=0.5, zorder=1)
                ticks = [-limit, 0.0, limit]
            # The others first, faint; the leading timing last, on top.
            peaks = []
            for index in reversed(range(len(timings))):
                low, high = curves[index][quantity][:, :, joint]
                alpha = 1.0 if index == 0 else FAINT
                swinging = np.nan_to_num(high - low) > DENSE_SLOPE * (top - bottom) / samples
                width = (DENSE_WIDTH if swinging.mean() > DENSE_SHARE else
                         LEADING_WIDTH if index == 0 else FAINT_WIDTH)
                shown = ~np.isnan(low)
                # One polygon, filled lightly and outlined: the highs left to right, the lows
                # back; where the curve is smooth the two edges meet and the outline is the line.
                axis.fill_between(centres[shown], np.clip(low, bottom, top)[shown],
                                  np.clip(high, bottom, top)[shown],
                                  facecolor=to_rgba(colours[index], ENVELOPE_FILL * alpha),
                                  edgecolor=to_rgba(colours[index], alpha), linewidth=width,
                                  zorder=2 + len(timings) - index, gid=f"timing {index}")
                if joint == 0 and row == 0:
                    handles.insert(0, Line2D([], [], color=colours[index], alpha=alpha,
                                             linewidth=2.0))
                if reach is not None:
                    text = _peak_text(low, high, reach)
                    if text is not None:
                        peaks.insert(0, (text, colours[index]))
            for line, (text, colour) in enumerate(peaks):
                axis.annotate(text, xy=(0.005, 0.97), xycoords="axes fraction",
                              xytext=(0, -10 * line), textcoords="offset points",
                              ha="left", va="top", fontsize="x-small", color=colour,
                              bbox=dict(boxstyle="square,pad=0.1", facecolor="white",
                                        edgecolor="none", alpha=0.8), zorder=20)
            # Each timing's knots as a row of ticks along the bottom, in its colour.
            along = blended_transform_factory(axis.transData, axis.transAxes)
            for index, timing in enumerate(timings):
                knots = np.asarray(timing.time_knots, dtype=float)
                places = start + (knots - knots[0]) * (leading / ends[index])
                axis.vlines(places, 0.01 + 0.045 * index, 0.045 + 0.045 * index,
                            transform=along, color=colours[index],
                            alpha=1.0 if index == 0 else FAINT, linewidth=0.8, zorder=15,
                            gid=f"knots {index}")
            axis.set_ylim(bottom, top)
            # Ticks at the limits and at zero (position: the motion's extremes and the limits):
            # they say what the bands are, and no tick label sits at a panel's corner.
            axis.set_yticks(ticks)
            # A value a millionth of the panel from zero is zero at any resolution.
            axis.set_yticklabels([f"{0.0 if abs(value) < 1e-6 * (top - bottom) else value:.4g}"
                                  for value in ticks])
            for tick_label, value in zip(axis.get_yticklabels(), ticks):
                if quantity != "position" and value != 0.0 or quantity == "position" and (
                        value in edges):
                    tick_label.set_color(LIMIT_COLOUR)
            axis.set_xlim(start, start + leading)
            axis.tick_params(labelsize="x-small", labelbottom=row == rows - 1)
            axis.set_ylabel(f"{quantity}\n({unit}{_UNIT_POWERS[quantity]})", fontsize="x-small")
            if row == 0:
                axis.set_title(names[joint], loc="left", fontsize="small", fontweight="bold")
            if row == rows - 1:
                _time_axes(axis, timings, ends, own, colours, labels, start, leading)
    # Above the first panel, where constrained layout makes room for it.
    entries = [f"{label}: {timing.total_duration:.6g} s" + (", leads" if index == 0 else
                                                             ", own time axis" if own[index]
                                                             else "")
               for index, (label, timing) in enumerate(zip(labels, timings))]
    axes[0].legend(handles, entries, loc="lower center", bbox_to_anchor=(0.5, 1.12),
                   ncol=min(len(timings), 3), fontsize="small", frameon=False)
    if path is not None:
        figure.savefig(path)
    return figure


def _time_axes(axis, timings, ends, own, colours, labels, start, leading):
    """The leading timing's times under the bottom panel of a joint and, under them, one axis for
    each timing drawn on its own, in its colour and named by its label."""
    axis.tick_params(axis="x", labelbottom=True)
    if not any(own):
        axis.set_xlabel("time (s)", fontsize="small")
        return
    axis.set_xlabel(f"{labels[0]} (s)", fontsize="x-small", color=colours[0], labelpad=1)
    row = 0
    for index in range(1, len(timings)):
        if not own[index]:
            continue
        row += 1
        scale = ends[index] / leading
        secondary = axis.secondary_xaxis(
            -0.3 * row, functions=(lambda x, s=scale: (x - start) * s,
                                   lambda t, s=scale: start + t / s))
        secondary.tick_params(labelsize="x-small", colors=colours[index])
        secondary.set_xlabel(f"{labels[index]} (s)", fontsize="x-small", color=colours[index],
                             labelpad=1)
