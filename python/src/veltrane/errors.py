"""Exceptions: the libraries' failures by status, and failures to load them."""

from __future__ import annotations

import ctypes


def explain(status: int, message: str) -> tuple[str | None, str | None, str | None]:
    """What the trajectory library knows of a library's failure: the message's identifier (None
    when the text is no catalogue entry's for its status), its English cause and remedy (what the
    status means when there is no entry; None when nothing is known, or the library cannot be
    loaded)."""
    from . import _library  # the library module needs this one first

    try:
        library = _library.trajectory()
    except LibraryError:
        return None, None, None
    text = message.encode("utf-8", errors="replace")
    explanation = _library.MessageExplanation()
    explanation.size = ctypes.sizeof(explanation)
    if library.veltrane_trajectory_explain_message(status, text, len(text),
                                                   ctypes.byref(explanation)) != 0:
        return None, None, None
    return tuple(None if value is None else value.decode("utf-8")
                 for value in (explanation.identifier, explanation.cause, explanation.remedy))


class PlanningError(Exception):
    """A failure reported by one of the libraries.

    ``status`` is the library's status code and ``message`` its own text (UTF-8, Chinese), exactly
    as the library wrote it. ``identifier`` names the failure (the catalogue entry's name, such as
    ``"RepeatedWaypoint"``; None for a text that is in no entry), and ``cause`` and ``remedy``
    explain it in English; all three come from the trajectory library. ``str()`` gives the
    summary, the cause, the remedy and then the library's text.
    """

    status: int = 0
    summary: str = "the library reported a failure"
    # The (waypoint, joint) of the entry at fault, when the binding found it in the input.
    where: tuple[int, int] | None = None

    def __init__(self, message: str, status: int | None = None) -> None:
        if status is not None:
            self.status = status
        self.message = message
        self.identifier, self.cause, self.remedy = explain(self.status, message)
        super().__init__(message)

    def __str__(self) -> str:
        text = f"{self.summary} (status {self.status})"
        if self.where is not None:
            text += f": waypoints[{self.where[0]}, {self.where[1]}] is {self._value}."
        if self.cause is not None:
            text += " " if self.where is not None else ": "
            return f"{text}{self.cause} {self.remedy} Library message: {self.message}"
        return f"{text}: {self.message}" if self.message else text

    def __repr__(self) -> str:
        return f"{type(self).__name__}(status={self.status}, message={self.message!r})"

    def __reduce__(self):
        return type(self), (self.message, self.status), self.__dict__.copy()


class InvalidInput(PlanningError):
    """Status 1: an argument or an input value was rejected."""

    status = 1
    summary = "invalid input"


class NumericalFailure(PlanningError):
    """Status 2: the computation broke down, or the library ran out of memory."""

    status = 2
    summary = "numerical failure"


class NotConverged(PlanningError):
    """Status 3: the final scale test rejected the kept iterate."""

    status = 3
    summary = "the planner did not converge to the required final scale"


class Stopped(PlanningError):
    """Status 5: a long call stopped because its progress function asked it to."""

    status = 5
    summary = "the call was stopped"


class IterationsOverflow(PlanningError):
    """Status 4: the kept iteration's number does not fit the result record's 32 bits."""

    status = 4
    summary = "the kept iteration's number does not fit 32 bits"


_BY_STATUS: dict[int, type[PlanningError]] = {
    error.status: error for error in (InvalidInput, NumericalFailure, NotConverged,
                                      IterationsOverflow, Stopped)
}


def error_for(status: int, message: str, path: bytes | None = None,
              dof: int = 0) -> PlanningError:
    """The exception for a failing status; an unknown status still keeps its number. Given the
    path as passed (float64 bytes, ``dof`` per waypoint), a refused position names the first
    waypoint and joint that is not finite (``where``)."""
    error = _BY_STATUS.get(status, PlanningError)(message, status)
    if path is not None and dof > 0 and error.identifier == "WaypointsNotFinite":
        import numpy as np

        positions = np.frombuffer(path, dtype=np.float64).reshape(-1, dof)
        bad = np.argwhere(~np.isfinite(positions))
        if bad.size:
            error.where = (int(bad[0][0]), int(bad[0][1]))
            error._value = repr(float(positions[error.where]))
    return error


class LibraryError(OSError):
    """A shared library could not be used."""

    # OSError's own pickling would call __init__ with the text alone; every subclass rebuilds
    # itself from its fields instead.
    def __reduce__(self):
        return type(self), self._fields()

    def _fields(self) -> tuple:
        return (str(self),)


class LibraryNotFoundError(LibraryError):
    """A shared library could not be loaded from any of the places looked in.

    ``tried`` lists those places, ``reasons`` what the loader said about each file it tried, and
    ``configured`` the VELTRANE_LIBRARY_DIR folder when one was set (then the only place).
    """

    def __init__(self, name: str, tried: list[str], reasons: list[str],
                 configured: str | None = None) -> None:
        self.library = name
        self.tried = list(tried)
        self.reasons = list(reasons)
        self.configured = configured
        if configured is not None:
            lines = [f"cannot load the {name} library from VELTRANE_LIBRARY_DIR={configured}; "
                     "looked in:"]
        else:
            lines = [f"cannot load the {name} library; looked in:"]
        lines += [f"  {place}" for place in self.tried]
        if self.reasons:
            lines.append("loader errors:")
            lines += [f"  {reason}" for reason in self.reasons]
        if configured is not None:
            lines.append("point VELTRANE_LIBRARY_DIR at the folder that holds both veltrane "
                         "libraries, or unset it to use the package's own")
        else:
            lines.append("set VELTRANE_LIBRARY_DIR to the folder that holds both veltrane "
                         "libraries")
        super().__init__("\n".join(lines))

    def _fields(self) -> tuple:
        return (self.library, self.tried, self.reasons, self.configured)


def _dotted(version) -> str:
    return ".".join(map(str, version))


class LibraryVersionError(LibraryError):
    """A loaded library is not the version this package works with.

    ``found`` is its version (None when the library has no version number), ``wanted`` the one
    this package needs, ``path`` the file, ``missing`` the functions it lacks and ``reason`` what
    else showed the difference.
    """

    def __init__(self, name: str, found: tuple[int, int, int] | None,
                 wanted: tuple[int, int, int] | None, path: str, missing=(),
                 reason: str | None = None) -> None:
        self.library = name
        self.found = found
        self.wanted = wanted
        self.path = path
        self.missing = list(missing)
        self.reason = reason
        what = f"{name} {_dotted(found)}" if found is not None else f"a {name} library"
        needed = (f"; this package needs {_dotted(wanted)} or a compatible later release"
                  if wanted is not None else "")
        if self.missing:
            text = f"{path} is {what} without {', '.join(self.missing)}{needed}"
        elif reason is not None:
            text = f"{path} is {what} of another interface: {reason}{needed}"
        else:
            text = f"{path} is {what}{needed}"
        super().__init__(text)

    def _fields(self) -> tuple:
        return (self.library, self.found, self.wanted, self.path, self.missing, self.reason)
