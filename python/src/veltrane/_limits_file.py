"""Joint limits from a robot's description: a MoveIt joint_limits.yaml or a URDF's <limit>
tags, read by the trajectory library (``veltrane_trajectory_read_limits``), the reader
``veltrane-plan --limits`` and C#'s ``JointLimits.FromFile`` use too."""

from __future__ import annotations

import ctypes
import math
import os

import numpy as np

from . import _library
from .errors import error_for

_QUANTITIES = ("velocity", "acceleration", "jerk")
# VELTRANE_JOINT_LIMIT_*: the bits of what a joint's record holds.
_VELOCITY, _ACCELERATION, _JERK, _POSITION = 1, 2, 4, 8
_FILE_REFUSED = 6


def limits_from_file(path, joint_names) -> dict:
    """The limits a robot's description gives the joints ``joint_names``, by name: a MoveIt
    ``joint_limits.yaml`` (``joint_limits: NAME: {has_velocity_limits, max_velocity, ...}``) or
    a URDF (``<joint name=...><limit lower upper velocity/>``; no acceleration or jerk).

    Returns ``{"velocity", "acceleration", "jerk"}``, each one float64 array per joint or None
    where the file does not give that quantity for every joint, and ``"position_limits"``,
    ``(lowest, highest)`` arrays (infinite for a joint without position limits) or None when no
    joint has them: the first three go to ``plan``/``retime``, the last to
    ``Timing.check_limits(position_limits=...)``. A joint the file does not name, or a file
    of another shape, raises ValueError naming it (and the line)."""
    path = os.fspath(path)
    with open(path, "rb") as handle:
        text = handle.read()
    names = [str(name).encode("utf-8", "surrogateescape") for name in joint_names]
    if not names:
        raise ValueError("joint_names: no joints to look up")
    if any(b"\0" in name for name in names):
        raise ValueError("joint_names: a name holds a NUL character")
    library = _library.trajectory()
    records = (_library.JointLimits * len(names))()
    pointers = (ctypes.c_char_p * len(names))(*names)
    file_name = os.fsdecode(path).encode("utf-8", "surrogateescape").replace(b"\0", b" ")
    status = library.veltrane_trajectory_read_limits(
        text, len(text), file_name, pointers, len(names), records, None)
    if status != 0:
        message = _library.message_at(library.veltrane_trajectory_last_error_message())
        if status == _FILE_REFUSED:
            raise ValueError(message)
        raise error_for(status, message)
    out = {}
    for bit, quantity in zip((_VELOCITY, _ACCELERATION, _JERK), _QUANTITIES):
        given = all(record.present & bit for record in records)
        out[quantity] = (np.array([getattr(record, quantity) for record in records],
                                  dtype=np.float64) if given else None)
    if any(record.present & _POSITION for record in records):
        out["position_limits"] = tuple(
            np.array([getattr(record, side) if record.present & _POSITION else default
                      for record in records], dtype=np.float64)
            for side, default in (("lowest", -math.inf), ("highest", math.inf)))
    else:
        out["position_limits"] = None
    return out
