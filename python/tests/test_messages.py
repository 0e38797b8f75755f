"""Every message of both libraries gets its English cause and remedy beside the exact text, from
the catalogue's copy in veltrane._messages (the suite's message_copies test keeps that copy equal
to the catalogue)."""

from __future__ import annotations

import copy
import pickle
import re

import pytest

import veltrane
from veltrane._messages import MESSAGES
from veltrane.errors import error_for, explain

PREFIXES = {entry.status: entry for entry in MESSAGES if entry.name.startswith("Prefix")}
# Numbers as the libraries write them: indices, shortest and six-decimal doubles, non-finite.
NUMBERS = ["3", "12", "0.25", "-1.5e-07", "1.815676", "NaN", "-inf"]


def _filled(pattern: str, offset: int) -> str:
    parts = pattern.split("{}")
    text = parts[0]
    for index, part in enumerate(parts[1:]):
        text += NUMBERS[(offset + index) % len(NUMBERS)] + part
    return text


def _texts(entry, offset):
    """The entry's text as a host can meet it: as it stands and behind its status's prefix."""
    body = _filled(entry.pattern, offset)
    yield body
    if entry.status in PREFIXES:
        yield PREFIXES[entry.status].pattern + body


BODIES = [entry for entry in MESSAGES if not entry.name.startswith("Prefix")]


@pytest.mark.parametrize("offset,entry", list(enumerate(BODIES)), ids=[e.name for e in BODIES])
def test_every_message_is_explained_in_english_beside_its_own_text(offset, entry):
    assert entry.cause.isascii() and entry.remedy.isascii()
    assert entry.cause.endswith(".") and entry.remedy.endswith(".")
    for text in _texts(entry, offset):
        error = error_for(entry.status, text)
        assert error.message == text
        assert error.entry == entry and (error.cause, error.remedy) == (entry.cause, entry.remedy)
        shown = str(error)
        assert shown == (f"{error.summary} (status {entry.status}): {entry.cause} "
                         f"{entry.remedy} Library message: {text}")
        for twin in (pickle.loads(pickle.dumps(error)), copy.deepcopy(error)):
            assert type(twin) is type(error) and str(twin) == shown
            assert (twin.status, twin.message, twin.entry) == (error.status, text, entry)


def test_a_text_in_no_entry_keeps_what_is_known():
    # Behind a prefix, the prefix's explanation; with no prefix, the library's text alone.
    prefixed = error_for(2, "数值计算失败：未知的原因 7")
    assert prefixed.entry is None
    assert prefixed.cause == PREFIXES[2].cause and prefixed.cause in str(prefixed)
    bare = error_for(1, "未知的原因")
    assert (bare.entry, bare.cause, bare.remedy) == (None, None, None)
    assert str(bare) == "invalid input (status 1): 未知的原因"
    assert str(error_for(1, "")) == "invalid input (status 1)"
    # A text is matched as a whole: a known message with more after it is another text.
    assert explain("输入非法：路点 1 与路点 2 相同，另外")[1] is None
    assert explain("路点 x 与路点 2 相同")[1] is None


def test_the_real_libraries_failures_are_explained():
    # One failure of each library reached through the package, matched by its own text.
    arm = [[0.0, 0.0], [0.5, 0.2], [1.0, 0.8], [1.5, 1.0]]
    with pytest.raises(veltrane.InvalidInput) as planned:
        veltrane.plan(arm[:3], 1.0, 2.0, 10.0)
    assert planned.value.entry.name == "PlanCounts"
    assert re.search(r"at least four waypoints", str(planned.value))
    with pytest.raises(veltrane.InvalidInput) as sampled:
        veltrane.plan(arm, 1.0, 2.0, 10.0).sample(period=-1.0)
    assert sampled.value.entry.name == "PeriodNotPositive"
    assert str(sampled.value).endswith("period 必须为有限正数")
