"""A host's progress callable as the trajectory library's progress function, and its stop."""

from __future__ import annotations

import ctypes
import threading
from typing import NamedTuple

from . import _library
from .errors import Stopped

# VELTRANE_PROGRESS_* as the names a Progress carries.
_STAGES = {1: "retime", 2: "simplify", 3: "batch"}


class Progress(NamedTuple):
    """One report to a ``progress`` callable: ``done`` of ``total`` (at least 1) of ``stage``
    ("retime": spline evaluations of the retime's search; "simplify": stops of a recording found
    within the tolerance, ``round`` the round of putting back rows that just ended; "batch":
    paths of ``plan_many`` done)."""

    stage: str
    round: int
    done: int
    total: int


class _Report(ctypes.Structure):
    """VeltraneProgress, 24 bytes."""

    _fields_ = [("stage", ctypes.c_int32), ("round", ctypes.c_int32),
                ("done", ctypes.c_int64), ("total", ctypes.c_int64)]


_FUNCTION = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.POINTER(_Report), ctypes.c_void_p)


class Watch:
    """Tells ``callback`` of a call's progress; a true answer or an exception stops the call.

    ``address`` is the library's progress function for a call that reports straight to the
    callback, ``halt_address`` one that reports nothing and stops once the callback has asked
    (for calls whose progress is counted here, on any thread). The object keeps both alive."""

    def __init__(self, callback) -> None:
        if not callable(callback):
            raise ValueError(f"progress must be callable, got {callback!r}")
        self._callback = callback
        self._lock = threading.Lock()
        self._done = 0
        self.stopped = False
        self.error: BaseException | None = None
        self._function = _FUNCTION(self._report)
        self._halt = _FUNCTION(lambda report, user_data: 1 if self.stopped else 0)
        self.address = ctypes.cast(self._function, ctypes.c_void_p).value
        self.halt_address = ctypes.cast(self._halt, ctypes.c_void_p).value

    def _report(self, report, user_data) -> int:
        value = report.contents
        stage = _STAGES.get(value.stage, str(value.stage))
        return 1 if self.tell(stage, value.round, value.done, value.total) else 0

    def tell(self, stage: str, round_: int, done: int, total: int) -> bool:
        """Reports to the callback (one report at a time); True when the call is to stop."""
        with self._lock:
            if not self.stopped:
                try:
                    self.stopped = bool(self._callback(Progress(stage, round_, done, total)))
                except BaseException as error:  # noqa: BLE001 - handed back as the cause
                    self.error = error
                    self.stopped = True
            return self.stopped

    @property
    def done(self) -> int:
        """The paths reported done so far."""
        return self._done

    def counting_address(self, total: int) -> int:
        """The library's progress function for a batch call (kept alive here): each of its
        reports is one more path of ``total`` done."""
        self._counting = _FUNCTION(lambda report, user_data: 1 if self.path_done(total) else 0)
        return ctypes.cast(self._counting, ctypes.c_void_p).value

    def path_done(self, total: int) -> bool:
        """One more path of ``total`` done; True when the batch is to stop."""
        with self._lock:
            self._done += 1
            done = self._done
        return self.tell("batch", 0, done, total)

    def stop(self) -> Stopped:
        """The Stopped to raise (with the library's own text); raise it from ``error``."""
        return Stopped(stopped_message(), 5)


_message: list[str] = []


def stopped_message() -> str:
    """The trajectory library's text for a call its progress function stopped, as the library
    itself words it (asked once, from a two-waypoint retime stopped at its first report)."""
    if not _message:
        library = _library.trajectory()
        stop = _FUNCTION(lambda report, user_data: 1)
        options = _library.TimingOptions()
        options.size = ctypes.sizeof(options)
        options.progress = ctypes.cast(stop, ctypes.c_void_p).value
        path = (ctypes.c_double * 2)(0.0, 1.0)
        limit = (ctypes.c_double * 1)(1.0)
        handle = ctypes.c_void_p()
        status = library.veltrane_trajectory_retime_ex(path, 2, 1, limit, limit, limit,
                                                       ctypes.byref(options),
                                                       ctypes.byref(handle))
        if status == 0:
            library.veltrane_trajectory_free(handle)
        _message.append(_library.message_at(library.veltrane_trajectory_last_error_message()))
    return _message[0]
