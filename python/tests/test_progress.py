"""progress= on retime(), the simplified retime and plan_many(): the reports the libraries make,
a stop by a true answer or by an exception, on one thread and on several."""

from __future__ import annotations

import threading

import numpy as np
import pytest
from conftest import bits, random_path

import veltrane

LIMITS = (1.0, 2.0, 10.0)


class Recorder:
    """Records every report; answers True (or raises) at report number ``stop_at`` (from 1)."""

    def __init__(self, stop_at=None, error=None):
        self.reports: list[veltrane.Progress] = []
        self.stop_at = stop_at
        self.error = error
        self.threads: set[int] = set()

    def __call__(self, report):
        self.reports.append(report)
        self.threads.add(threading.get_ident())
        if len(self.reports) == self.stop_at:
            if self.error is not None:
                raise self.error
            return True
        return None


def _recording(rows: int = 400) -> np.ndarray:
    """A hand-guided recording: a smooth motion sampled densely and rounded to 4 digits."""
    s = np.linspace(0.0, 1.0, rows)[:, None]
    return np.round(np.hstack([np.sin(3.0 * s), np.cos(2.0 * s) - 1.0, s * s]), 4)


def test_a_watched_retime_is_the_unwatched_one_and_reports_its_search():
    path = random_path(np.random.default_rng(3), 30, 4)
    recorder = Recorder()
    watched = veltrane.retime(path, *LIMITS, progress=recorder)
    assert bits(watched.time_knots) == bits(veltrane.retime(path, *LIMITS).time_knots)
    assert recorder.reports and {r.stage for r in recorder.reports} == {"retime"}
    done = [r.done for r in recorder.reports]
    assert done == sorted(done) and all(0 <= r.done <= r.total for r in recorder.reports)


def test_the_simplified_retime_reports_both_stages():
    recorder = Recorder()
    timing = veltrane.retime(_recording(), *LIMITS, simplify=1e-3, progress=recorder)
    stages = [r.stage for r in recorder.reports]
    assert "simplify" in stages and "retime" in stages
    plain = veltrane.retime(_recording(), *LIMITS, simplify=1e-3)
    assert bits(timing.time_knots) == bits(plain.time_knots)


@pytest.mark.parametrize("simplify", [None, 1e-3], ids=["retime", "simplify"])
@pytest.mark.parametrize("error", [None, KeyError("enough")], ids=["true", "raises"])
def test_a_stop_raises_stopped_with_the_callables_exception_as_cause(simplify, error):
    recorder = Recorder(stop_at=2, error=error)
    with pytest.raises(veltrane.Stopped) as raised:
        veltrane.retime(_recording(), *LIMITS, simplify=simplify, progress=recorder)
    assert raised.value.status == 5
    assert raised.value.identifier == "StoppedByProgress"
    assert raised.value.__cause__ is error
    assert len(recorder.reports) == 2  # nothing is reported once the call stopped


def test_timing_retimed_takes_progress_too():
    path = random_path(np.random.default_rng(4), 20, 3)
    planned = veltrane.plan(path, *LIMITS)
    with pytest.raises(veltrane.Stopped):
        planned.retimed(progress=lambda report: True)


def test_progress_must_be_callable():
    with pytest.raises(ValueError, match="progress must be callable"):
        veltrane.retime(np.array([[0.0], [1.0]]), *LIMITS, progress=3)


def _paths(count: int = 40):
    rng = np.random.default_rng(11)
    return [random_path(rng, int(rng.integers(5, 30)), 3) for _ in range(count)]


@pytest.mark.parametrize("retime", [False, True], ids=["plan", "retime"])
@pytest.mark.parametrize("workers", [1, 4])
def test_plan_many_reports_every_path_once_and_keeps_its_rows(retime, workers):
    paths = _paths()
    recorder = Recorder()
    batch = veltrane.plan_many(paths, *LIMITS, workers=workers, retime=retime,
                               progress=recorder)
    plain = veltrane.plan_many(paths, *LIMITS, workers=1, retime=retime)
    assert [(r.stage, r.done, r.total) for r in recorder.reports] == [
        ("batch", k, len(paths)) for k in range(1, len(paths) + 1)]
    assert bits(batch.time_knots) == bits(plain.time_knots)
    assert list(batch.status) == list(plain.status)


@pytest.mark.parametrize("retime", [False, True], ids=["plan", "retime"])
@pytest.mark.parametrize("workers", [1, 4])
@pytest.mark.parametrize("error", [None, RuntimeError("user gave up")], ids=["true", "raises"])
def test_plan_many_stops_between_paths(retime, workers, error):
    paths = _paths()
    recorder = Recorder(stop_at=5, error=error)
    with pytest.raises(veltrane.Stopped) as raised:
        veltrane.plan_many(paths, *LIMITS, workers=workers, retime=retime, progress=recorder)
    assert raised.value.identifier == "StoppedByProgress"
    assert raised.value.__cause__ is error
    # The stop is asked once; the paths under way may still finish, none is reported after.
    assert len(recorder.reports) == 5


def test_a_stop_asked_after_the_last_path_stops_nothing():
    paths = _paths(6)
    recorder = Recorder(stop_at=6)
    batch = veltrane.plan_many(paths, *LIMITS, workers=1, progress=recorder)
    assert len(batch) == 6 and len(recorder.reports) == 6
