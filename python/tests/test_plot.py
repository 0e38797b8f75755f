"""Plots, drawn with matplotlib's Agg renderer and read back: the curves are the motion, each
panel spans about 1.5 times its limit with the peaks beyond written in it, the forbidden region
is shaded, every axis has its unit, several timings share one figure, no text overlaps another,
and no call leaves a figure open."""

from __future__ import annotations

import itertools

import numpy as np
import pytest
from conftest import random_path

import veltrane
from veltrane import _plot

QUANTITIES = ("velocity", "acceleration", "jerk")


@pytest.fixture(scope="module")
def timings():
    rng = np.random.default_rng(11)
    waypoints = random_path(rng, 25, 3, step=0.2)
    # No update: the plan breaks its acceleration and jerk limits several times over.
    planned = veltrane.plan(waypoints, [1.0, 1.5, 2.0], 4.0, [20.0, 30.0, 40.0], max_iterations=0)
    return planned, planned.feasible(period=0.004)


def _texts(figure):
    """Every text the figure draws: labels, the tick labels inside the view, annotations and the
    legend."""
    texts = list(figure.texts)
    for axes in figure.axes:
        texts += [axes.xaxis.label, axes.yaxis.label, axes.title, *axes.texts]
        for axis in (axes.xaxis, axes.yaxis):
            low, high = sorted(axis.get_view_interval())
            texts += [label for place, label in zip(axis.get_majorticklocs(),
                                                     axis.get_majorticklabels())
                      if low <= place <= high]
        if axes.get_legend() is not None:
            texts += axes.get_legend().get_texts()
    return [text for text in texts if text.get_visible() and text.get_text().strip()]


def test_panels_show_the_motion_against_the_forbidden_region(timings, tmp_path):
    from matplotlib.image import imread

    planned, feasible = timings
    path = tmp_path / "timings.png"
    figure = veltrane.plot_timings([planned, feasible], path, labels=["planned", "feasible"],
                                   joint_names=["base", "shoulder", "elbow"], unit="rad",
                                   samples=300)
    axes = np.asarray(figure.axes).reshape(planned.dof, 3)
    limits = (planned.velocity_limits, planned.acceleration_limits, planned.jerk_limits)
    # The shading alone, drawn again without the curves.
    curves = [line for line in figure.findobj(lambda artist: hasattr(artist, "get_xdata"))
              if len(line.get_xdata()) > 2]
    for line in curves:
        line.set_visible(False)
    figure.savefig(tmp_path / "bands.png")
    for line in curves:
        line.set_visible(True)
    image = imread(tmp_path / "bands.png")[..., :3]
    height = image.shape[0]
    band = np.array([int(_plot.BAND_COLOUR[i:i + 2], 16) / 255 for i in (1, 3, 5)])
    for (joint, name), (column, quantity) in itertools.product(
            enumerate(["base", "shoulder", "elbow"]), enumerate(QUANTITIES)):
        axis = axes[joint, column]
        limit = float(limits[column][joint])
        assert axis.get_ylim() == pytest.approx((-1.5 * limit, 1.5 * limit))
        np.testing.assert_array_equal(axis.get_yticks(), [-limit, 0.0, limit])
        assert axis.get_ylabel().startswith(f"{name}\n{quantity} (rad/s")
        for line, timing in zip([l for l in axis.get_lines() if len(l.get_xdata()) > 2],
                                (planned, feasible)):
            times = line.get_xdata()
            assert set(timing.time_knots) <= set(times)
            np.testing.assert_array_equal(line.get_ydata(),
                                          getattr(timing.sample(times), quantity)[:, joint])
        # Pixels: shaded between the limit and the panel's edge, white between the limits.
        x = axis.transAxes.transform((0.5, 0.0))[0]
        for value, shaded in ((1.25 * limit, True), (-1.25 * limit, True), (0.6 * limit, False)):
            y = axis.transData.transform((0.0, value))[1]
            pixel = image[int(round(height - y)), int(round(x)) + 1]
            assert np.allclose(pixel, band, atol=0.02) == shaded, (name, quantity, value)
    assert [axis.get_xlabel() for axis in axes[-1]] == ["time (s)"] * 3
    legend = [text.get_text() for text in axes[0, 1].get_legend().get_texts()]
    assert legend == [f"planned: {planned.total_duration:.6g} s",
                      f"feasible: {feasible.total_duration:.6g} s"]


def test_spikes_beyond_the_panel_are_labelled_with_their_peak(timings):
    planned, feasible = timings
    figure = veltrane.plot_timings([planned, feasible], samples=300)
    axes = np.asarray(figure.axes).reshape(planned.dof, 3)
    peaks = planned.segment_peaks().jerk.max(axis=0)
    labelled = 0
    for joint in range(planned.dof):
        texts = [t.get_text() for t in axes[joint, 2].texts]
        beyond = peaks[joint] > 1.5 * planned.jerk_limits[joint]
        labelled += beyond
        # Only the planned timing breaks out; its label holds its largest magnitude.
        assert len(texts) == int(beyond)
        if beyond:
            jerk = planned.sample(np.union1d(np.linspace(0, planned.total_duration, 300),
                                             planned.time_knots)).jerk[:, joint]
            value = jerk.max() if jerk.max() > -jerk.min() else jerk.min()
            assert f"{value:.4g}" in texts[0]
            assert axes[joint, 2].texts[0].get_color() == _plot.TIMING_COLOURS[0]
    assert labelled >= 2


@pytest.mark.parametrize("dof,timing_count", [(1, 1), (3, 2), (7, 3)])
def test_no_text_overlaps_another(dof, timing_count):
    rng = np.random.default_rng(dof)
    planned = veltrane.plan(random_path(rng, 30, dof), 1.0, 3.0, 15.0, max_iterations=1)
    timings = [planned.stretched(1.0 + 0.3 * k) for k in range(timing_count)]
    figure = veltrane.plot_timings(timings, joint_names=[f"joint named {j}" for j in range(dof)],
                                   unit="mm", labels=[f"run {k}" for k in range(timing_count)])
    from matplotlib.backends.backend_agg import FigureCanvasAgg

    renderer = FigureCanvasAgg(figure).get_renderer()
    figure.draw(renderer)
    boxes = [(text.get_text(), text.get_window_extent(renderer)) for text in _texts(figure)]
    assert len(boxes) > 9 * dof
    for (first, a), (second, b) in itertools.combinations(boxes, 2):
        assert not a.overlaps(b), (first, second)
    # And everything inside the figure.
    width, height = figure.canvas.get_width_height()
    for text, box in boxes:
        assert box.x0 >= 0 and box.y0 >= 0 and box.x1 <= width and box.y1 <= height, text


def test_plots_leave_no_figure_open_and_draw_into_a_given_one(timings, tmp_path):
    import matplotlib.pyplot as pyplot
    from matplotlib.figure import Figure

    planned, _ = timings
    before = pyplot.get_fignums()
    for index in range(5):
        figure = planned.plot(tmp_path / f"plot{index}.png", samples=50)
        assert isinstance(figure, Figure)
    assert pyplot.get_fignums() == before

    mine = pyplot.figure()
    assert planned.plot(figure=mine, samples=50, label="mine") is mine
    assert pyplot.fignum_exists(mine.number)  # still open: it is the caller's
    assert len(mine.axes) == 3 * planned.dof
    pyplot.close(mine)


def test_wrong_plot_arguments_are_value_errors(timings):
    planned, _ = timings
    other = veltrane.plan(np.array([[0.0], [0.5], [1.5], [2.0]]), 1.0, 2.0, 8.0)
    for call in (lambda: planned.plot(joint_names=["one"]),
                 lambda: veltrane.plot_timings([planned, other]),
                 lambda: veltrane.plot_timings([]),
                 lambda: veltrane.plot_timings([planned], labels=["a", "b"]),
                 lambda: planned.plot(samples=1)):
        with pytest.raises(ValueError):
            call()
