"""Every message of both libraries gets its identifier and English cause and remedy beside the
exact text, from the trajectory library; the catalogue the expectations come from is read from
src/core/messages.def by the suite's own reader (tests/message_catalogue.py)."""

from __future__ import annotations

import copy
import pathlib
import pickle
import re
import sys

import pytest

import veltrane
from veltrane.errors import error_for, explain

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests"))
import message_catalogue  # noqa: E402  (the suite's reader of the catalogue)

CATALOGUE = message_catalogue.catalogue(pathlib.Path(__file__).resolve().parents[2])
PREFIXES = {entry["status"]: entry for entry in CATALOGUE if entry["name"].startswith("Prefix")}
# Numbers as the libraries write them: indices, shortest and six-decimal doubles, round-trip
# doubles with an exponent, non-finite.
NUMBERS = ["3", "12", "0.25", "-1.5e-07", "1.815676", "NaN", "-inf", "5e-324", "1e+300"]


def _filled(pattern: str, offset: int) -> str:
    parts = pattern.split("{}")
    text = parts[0]
    for index, part in enumerate(parts[1:]):
        text += NUMBERS[(offset + index) % len(NUMBERS)] + part
    return text


def _texts(entry, offset):
    """The entry's text as a host can meet it: as it stands and behind its status's prefix."""
    body = _filled(entry["pattern"], offset)
    yield body
    if entry["status"] in PREFIXES:
        yield PREFIXES[entry["status"]]["pattern"] + body


BODIES = [entry for entry in CATALOGUE if not entry["name"].startswith("Prefix")]


def test_the_catalogue_was_read():
    assert len(BODIES) > 40 and set(PREFIXES) == {1, 2, 3, 5}


@pytest.mark.parametrize("offset,entry", list(enumerate(BODIES)), ids=[e["name"] for e in BODIES])
def test_every_message_is_explained_in_english_beside_its_own_text(offset, entry):
    for text in _texts(entry, offset):
        error = error_for(entry["status"], text)
        assert error.message == text
        assert (error.identifier, error.cause, error.remedy) == (entry["name"], entry["cause"],
                                                                 entry["remedy"])
        shown = str(error)
        assert shown == (f"{error.summary} (status {entry['status']}): {entry['cause']} "
                         f"{entry['remedy']} Library message: {text}")
        for twin in (pickle.loads(pickle.dumps(error)), copy.deepcopy(error)):
            assert type(twin) is type(error) and str(twin) == shown
            assert (twin.status, twin.message, twin.identifier) == (error.status, text,
                                                                    entry["name"])


def test_a_text_in_no_entry_keeps_what_is_known():
    # A text of no entry: what its status means; a status without a meaning: the text alone.
    prefixed = error_for(2, "数值计算失败：未知的原因 7")
    assert prefixed.identifier is None
    assert prefixed.cause == PREFIXES[2]["cause"] and prefixed.cause in str(prefixed)
    bare = error_for(4, "未知的原因")
    assert (bare.identifier, bare.cause, bare.remedy) == (None, None, None)
    assert str(bare) == ("the kept iteration's number does not fit 32 bits (status 4): "
                         "未知的原因")
    assert error_for(1, "").cause == PREFIXES[1]["cause"]
    # A text is matched as a whole: a known message with more after it is another text.
    assert explain(1, "输入非法：路点 1 与路点 2 相同，另外")[0] is None
    assert explain(1, "路点 x 与路点 2 相同")[0] is None
    assert explain(1, "输入非法：路点 1 与路点 2 相同")[0] == "RepeatedWaypoint"


def test_the_real_libraries_failures_are_explained():
    # One failure of each library reached through the package, matched by its own text.
    arm = [[0.0, 0.0], [0.5, 0.2], [1.0, 0.8], [1.5, 1.0]]
    with pytest.raises(veltrane.InvalidInput) as planned:
        veltrane.plan(arm[:3], 1.0, 2.0, 10.0)
    assert planned.value.identifier == "PlanCounts"
    assert re.search(r"at least four waypoints", str(planned.value))
    with pytest.raises(veltrane.InvalidInput) as sampled:
        veltrane.plan(arm, 1.0, 2.0, 10.0).sample(period=-1.0)
    assert sampled.value.identifier == "PeriodNotPositive"
    assert str(sampled.value).endswith("period 必须为有限正数")
    with pytest.raises(veltrane.InvalidInput) as retimed:
        veltrane.retime([[0.0], [1.0], [1.0]], 1.0, 2.0, 10.0)
    assert retimed.value.identifier == "RepeatedWaypoint"
    assert "路点 1 与路点 2 相同" in retimed.value.message


@pytest.mark.parametrize("value", [float("nan"), float("inf"), -float("inf")])
def test_a_position_that_is_not_finite_is_named_by_waypoint_and_joint(value):
    # The library says only that some position is not finite; the binding finds which, as the
    # command line names the line and column.
    path = [[0.0, 0.0, 0.0], [0.5, 0.2, 0.1], [1.0, 0.8, 0.3], [1.5, 1.0, 0.4]]
    path[2][1] = value
    path[3][2] = value  # only the first one is named
    calls = {"plan": lambda: veltrane.plan(path, 1.0, 2.0, 10.0),
             "retime": lambda: veltrane.retime(path, 1.0, 2.0, 10.0),
             "simplify": lambda: veltrane.retime(path, 1.0, 2.0, 10.0, simplify=1e-3),
             "lower_bound": lambda: veltrane.lower_bound(path, 1.0, 2.0, 10.0)}
    for name, call in calls.items():
        with pytest.raises(veltrane.InvalidInput) as failure:
            call()
        assert failure.value.identifier == "WaypointsNotFinite", name
        assert failure.value.where == (2, 1), name
        assert f"waypoints[2, 1] is {value!r}" in str(failure.value), name
        copied = pickle.loads(pickle.dumps(failure.value))
        assert (copied.where, str(copied)) == (failure.value.where, str(failure.value)), name
    # A failure that is about something else names no position.
    with pytest.raises(veltrane.InvalidInput) as short:
        veltrane.plan(path[:3], 1.0, 2.0, 10.0)
    assert short.value.where is None and "waypoints[" not in str(short.value)
