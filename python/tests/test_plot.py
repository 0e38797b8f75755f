"""Plots, drawn with matplotlib's Agg renderer and read back: four panels per joint (position,
velocity, acceleration, jerk), the first timing drawn last and strongest and the others faint, each
on the leading time axis or its own, the curves as per-column envelopes of the motion, the knots
as ticks in their timing's colour, the forbidden region shaded, the peaks beyond a panel written
in it, no text overlapping another, and no call leaving a figure open."""

from __future__ import annotations

import itertools

import numpy as np
import pytest
from conftest import random_path

import veltrane
from veltrane import _plot

PANELS = ("position", "velocity", "acceleration", "jerk")


@pytest.fixture(scope="module")
def timings():
    """Retimed (leads), planned and stretched timings of one path: the plan breaks its
    acceleration and jerk limits several times over, the stretch is much longer."""
    rng = np.random.default_rng(11)
    waypoints = random_path(rng, 25, 3, step=0.2)
    planned = veltrane.plan(waypoints, [1.0, 1.5, 2.0], 4.0, [20.0, 30.0, 40.0], max_iterations=0)
    return planned.retimed(), planned, planned.feasible(period=0.004)


def _envelopes(axis):
    """The envelope polygons of an axis in drawing order: (gid, collection)."""
    found = [c for c in axis.collections if (c.get_gid() or "").startswith("timing ")]
    return sorted(found, key=lambda c: c.get_zorder())


def _texts(figure):
    """Every text the figure draws: labels, the tick labels inside the view, annotations and the
    legend, the secondary time axes' too."""
    texts = list(figure.texts)
    every = list(figure.axes)
    every += [child for axes in figure.axes for child in axes.child_axes]
    for axes in every:
        texts += [axes.xaxis.label, axes.yaxis.label, axes.title, *axes.texts]
        if hasattr(axes, "_left_title"):
            texts += [axes._left_title, axes._right_title]
        for axis in (axes.xaxis, axes.yaxis):
            low, high = sorted(axis.get_view_interval())
            texts += [label for place, label in zip(axis.get_majorticklocs(),
                                                     axis.get_majorticklabels())
                      if low <= place <= high and label.get_visible()]
        if axes.get_legend() is not None:
            texts += axes.get_legend().get_texts()
    return [text for text in texts if text.get_visible() and text.get_text().strip()]


def test_layout_draw_order_and_time_axes(timings, tmp_path):
    from matplotlib.colors import to_rgba

    retimed, planned, stretched = timings
    # A hair longer than the retimed timing: it shares the leading axis; the others have theirs.
    nudged = retimed.stretched(1.0 + 1e-4)
    shown = [retimed, planned, stretched, nudged]
    path = tmp_path / "timings.png"
    figure = veltrane.plot_timings(shown, path,
                                   labels=["retimed", "planned", "stretched", "nudged"],
                                   joint_names=["base", "shoulder", "elbow"], samples=300)
    axes = np.asarray(figure.axes).reshape(retimed.dof, 4)
    leading = retimed.total_duration
    ends = [leading, planned.total_duration, stretched.total_duration, leading]
    assert abs(nudged.total_duration - leading) / leading * 300 < 0.5
    colours = _plot.TIMING_COLOURS[:4]
    for (joint, name), (row, quantity) in itertools.product(
            enumerate(["base", "shoulder", "elbow"]), enumerate(PANELS)):
        axis = axes[joint, row]
        assert axis.get_ylabel().startswith(f"{quantity}\n(rad")
        assert axis.get_xlim() == pytest.approx((0.0, leading))
        drawn = _envelopes(axis)
        assert [c.get_gid() for c in drawn] == ["timing 3", "timing 2", "timing 1", "timing 0"]
        for collection, index in zip(drawn, (3, 2, 1, 0)):
            alpha = 1.0 if index == 0 else _plot.FAINT
            assert tuple(collection.get_edgecolor()[0]) == pytest.approx(
                to_rgba(colours[index], alpha))
            assert collection.get_facecolor()[0][3] == pytest.approx(_plot.ENVELOPE_FILL * alpha)
            xs = collection.get_paths()[0].vertices[:, 0]
            # Every curve spans the panel, column centre to column centre.
            assert xs.min() == pytest.approx(0.5 * leading / 300)
            assert xs.max() == pytest.approx(299.5 * leading / 300)
        widths = [c.get_linewidth()[0] for c in drawn]
        if widths[-1] != _plot.DENSE_WIDTH:
            assert widths[-1] == _plot.LEADING_WIDTH and max(widths[:-1]) < widths[-1]
        # Knot ticks in each timing's colour, at its knots on its axis.
        for index, timing in enumerate(shown):
            (ticks,) = [c for c in axis.collections if c.get_gid() == f"knots {index}"]
            assert tuple(ticks.get_color()[0]) == pytest.approx(
                to_rgba(colours[index], 1.0 if index == 0 else _plot.FAINT))
            places = sorted(segment[0, 0] for segment in ticks.get_segments())
            np.testing.assert_allclose(places, np.asarray(timing.time_knots) * leading
                                       / ends[index], rtol=0, atol=1e-12)
        if row == 0:
            assert axis.get_title(loc="left") == name
    # The leading axis names its timing, the stretch's axis under it in its colour.
    for joint in range(3):
        bottom = axes[joint, 3]
        assert bottom.get_xlabel() == "retimed (s)"
        assert [(own.get_xlabel(), own.xaxis.label.get_color()) for own in bottom.child_axes] == [
            ("planned (s)", colours[1]), ("stretched (s)", colours[2])]
        # Each own axis reads its timing's times: its end sits at the panel's right edge.
        for own, end in zip(bottom.child_axes, ends[1:3]):
            assert own.get_xlim() == pytest.approx((0.0, end))
    legend = [text.get_text() for text in axes[0, 0].get_legend().get_texts()]
    assert legend == [f"retimed: {retimed.total_duration:.6g} s, leads",
                      f"planned: {planned.total_duration:.6g} s, own time axis",
                      f"stretched: {stretched.total_duration:.6g} s, own time axis",
                      f"nudged: {nudged.total_duration:.6g} s"]
    assert path.stat().st_size > 20_000


def test_envelopes_hold_the_motion(timings):
    """Per column, the envelope's edges are the motion's least and greatest values there, to the
    precision a column allows; jerk exactly (it is constant in a segment); at most two points per
    column."""
    _, planned, stretched = timings
    columns = 120
    for timing in (planned, stretched):
        end = timing.total_duration
        curves = _plot.envelope(timing, end, columns)
        dense = np.linspace(0.0, end, 40 * columns + 1)
        motion = timing.sample(dense)
        place = np.minimum((dense / end * columns).astype(int), columns - 1)
        for quantity in PANELS:
            low, high = curves[quantity]
            values = getattr(motion, quantity)
            span = values.max(axis=0) - values.min(axis=0)
            for column in range(columns):
                inside = values[place == column]
                # Exact but for the rounding of the samples; a position may pass its column's
                # values where its velocity vanishes, by a sliver at this resolution.
                tolerance = (2e-3 if quantity == "position" else 1e-9) * span
                assert (inside >= low[column] - tolerance).all(), (quantity, column)
                assert (inside <= high[column] + tolerance).all(), (quantity, column)
        # Exactly the segment peaks: the columns hold every knot, so the largest |value| over the
        # envelope is the timing's peak for acceleration and jerk.
        peaks = timing.segment_peaks()
        for quantity in ("acceleration", "jerk"):
            low, high = curves[quantity]
            np.testing.assert_allclose(np.maximum(high.max(axis=0), -low.min(axis=0)),
                                       getattr(peaks, quantity).max(axis=0), rtol=1e-12)
    figure = veltrane.plot_timings([planned], samples=columns)
    for axis in figure.axes:
        for collection in _envelopes(axis):
            assert len(collection.get_paths()[0].vertices) <= 2 * columns + 3


def test_bands_position_panel_and_peaks(timings, tmp_path):
    from matplotlib.image import imread

    retimed, planned, _ = timings
    lowest, highest = -0.5, [2.0, 2.5, 3.0]
    figure = veltrane.plot_timings([retimed, planned], tmp_path / "bands.png", samples=200,
                                   position_limits=(lowest, highest))
    axes = np.asarray(figure.axes).reshape(retimed.dof, 4)
    # The shading alone, drawn again without the curves and ticks.
    hidden = [c for axis in figure.axes for c in axis.collections if c.get_gid()]
    for collection in hidden:
        collection.set_visible(False)
    figure.savefig(tmp_path / "bands_only.png")
    image = imread(tmp_path / "bands_only.png")[..., :3]
    height = image.shape[0]
    band = np.array([int(_plot.BAND_COLOUR[i:i + 2], 16) / 255 for i in (1, 3, 5)])
    limits = (retimed.velocity_limits, retimed.acceleration_limits, retimed.jerk_limits)
    ranges = np.array([retimed.position_range(), planned.position_range()])
    for joint in range(retimed.dof):
        position = axes[joint, 0]
        low = min(ranges[:, joint, 0].min(), lowest)
        high = max(ranges[:, joint, 1].max(), highest[joint])
        margin = _plot.POSITION_MARGIN * (high - low)
        assert position.get_ylim() == pytest.approx((low - margin, high + margin))
        probes = [(0.5 * (lowest + highest[joint]), False), (high + 0.5 * margin, True)]
        if low == lowest:
            probes.append((lowest - 0.5 * margin, True))
        for row, quantity in enumerate(PANELS[1:], start=1):
            axis = axes[joint, row]
            limit = float(limits[row - 1][joint])
            assert axis.get_ylim() == pytest.approx((-1.5 * limit, 1.5 * limit))
            np.testing.assert_array_equal(axis.get_yticks(), [-limit, 0.0, limit])
        for axis, checks in [(position, probes)] + [
                (axes[joint, row], [(1.25 * float(limits[row - 1][joint]), True),
                                    (-1.25 * float(limits[row - 1][joint]), True),
                                    (0.6 * float(limits[row - 1][joint]), False)])
                for row in (1, 2, 3)]:
            x = axis.transAxes.transform((0.5, 0.0))[0]
            for value, shaded in checks:
                y = axis.transData.transform((0.0, value))[1]
                pixel = image[int(round(height - y)), int(round(x)) + 1]
                assert np.allclose(pixel, band, atol=0.02) == shaded, (joint, value)
    for collection in hidden:
        collection.set_visible(True)
    # The planned timing's spikes beyond the panels are written in its colour.
    peaks = planned.segment_peaks().jerk.max(axis=0)
    labelled = 0
    for joint in range(planned.dof):
        notes = axes[joint, 3].texts
        if peaks[joint] > 1.5 * planned.jerk_limits[joint]:
            labelled += 1
            assert [note.get_color() for note in notes] == [_plot.TIMING_COLOURS[1]]
            assert f"{peaks[joint]:.4g}" in notes[0].get_text()
        else:
            assert notes == []
    assert labelled >= 2


def test_a_noisy_recording_is_an_envelope_not_a_block(tmp_path):
    """A recording with encoder noise, timed row by row: its jerk swings from limit to limit;
    the envelopes are outlined finely and the panel is mostly light, not the curves' colour."""
    from matplotlib.image import imread

    rng = np.random.default_rng(5)
    times = np.arange(600) / 250.0
    recorded = np.round(np.stack([0.6 * np.sin(0.4 * times + j) for j in range(2)], axis=1)
                        + rng.normal(0.0, 5e-4, (600, 2)), 4)
    recorded = recorded[np.r_[True, (np.diff(recorded, axis=0) != 0).any(axis=1)]]
    planned = veltrane.plan(recorded, 1.0, 3.0, 30.0)
    figure = veltrane.plot_timings([planned.retimed(), planned], tmp_path / "noisy.png")
    axes = np.asarray(figure.axes).reshape(2, 4)
    image = imread(tmp_path / "noisy.png")[..., :3]
    height = image.shape[0]
    solid = [np.array([int(c[i:i + 2], 16) / 255 for i in (1, 3, 5)])
             for c in _plot.TIMING_COLOURS[:2]]
    for joint in range(2):
        axis = axes[joint, 3]
        assert all(c.get_linewidth()[0] == _plot.DENSE_WIDTH for c in _envelopes(axis))
        (left, bottom), (right, top) = axis.transData.transform([(0.0, -27.0), (
            planned.retimed().total_duration, 27.0)])
        inside = image[int(height - top):int(height - bottom), int(left) + 3:int(right) - 3]
        share = sum((np.abs(inside - colour).sum(axis=2) < 0.2).mean() for colour in solid)
        assert share < 0.15


@pytest.mark.parametrize("dof,timing_count", [(1, 1), (3, 2), (7, 3)])
def test_no_text_overlaps_another(dof, timing_count):
    rng = np.random.default_rng(dof)
    planned = veltrane.plan(random_path(rng, 30, dof), 1.0, 3.0, 15.0, max_iterations=1)
    timings = [planned.stretched(1.0 + 0.3 * k) for k in range(timing_count)]
    figure = veltrane.plot_timings(timings, joint_names=[f"joint named {j}" for j in range(dof)],
                                   unit="mm", labels=[f"run {k}" for k in range(timing_count)],
                                   samples=200)
    from matplotlib.backends.backend_agg import FigureCanvasAgg

    renderer = FigureCanvasAgg(figure).get_renderer()
    figure.draw(renderer)
    boxes = [(text.get_text(), text.get_window_extent(renderer)) for text in _texts(figure)]
    assert len(boxes) > 12 * dof
    for (first, a), (second, b) in itertools.combinations(boxes, 2):
        assert not a.overlaps(b), (first, second)
    # And everything inside the figure.
    width, height = figure.canvas.get_width_height()
    for text, box in boxes:
        assert box.x0 >= 0 and box.y0 >= 0 and box.x1 <= width and box.y1 <= height, text


def test_plots_leave_no_figure_open_and_draw_into_a_given_one(timings, tmp_path):
    import matplotlib.pyplot as pyplot
    from matplotlib.figure import Figure

    _, planned, _ = timings
    before = pyplot.get_fignums()
    for index in range(5):
        figure = planned.plot(tmp_path / f"plot{index}.png", samples=50)
        assert isinstance(figure, Figure)
    assert pyplot.get_fignums() == before

    mine = pyplot.figure()
    assert planned.plot(figure=mine, samples=50, label="mine") is mine
    assert pyplot.fignum_exists(mine.number)  # still open: it is the caller's
    assert len(mine.axes) == 4 * planned.dof
    pyplot.close(mine)


def test_wrong_plot_arguments_are_value_errors(timings):
    _, planned, _ = timings
    other = veltrane.plan(np.array([[0.0], [0.5], [1.5], [2.0]]), 1.0, 2.0, 8.0)
    for call in (lambda: planned.plot(joint_names=["one"]),
                 lambda: veltrane.plot_timings([planned, other]),
                 lambda: veltrane.plot_timings([]),
                 lambda: veltrane.plot_timings([planned], labels=["a", "b"]),
                 lambda: veltrane.plot_timings([planned], position_limits=(1.0, 0.0)),
                 lambda: veltrane.plot_timings([planned], position_limits=1.0),
                 lambda: planned.plot(samples=1)):
        with pytest.raises(ValueError):
            call()
