"""Exceptions: the libraries' failures by status, and failures to load them."""

from __future__ import annotations


class PlanningError(Exception):
    """A failure reported by one of the libraries.

    ``status`` is the library's status code and ``message`` its own text (UTF-8, Chinese), exactly
    as the library wrote it; ``str()`` gives an English summary followed by that text.
    """

    status: int = 0
    summary: str = "the library reported a failure"

    def __init__(self, message: str, status: int | None = None) -> None:
        if status is not None:
            self.status = status
        self.message = message
        super().__init__(message)

    def __str__(self) -> str:
        text = f"{self.summary} (status {self.status})"
        return f"{text}: {self.message}" if self.message else text

    def __repr__(self) -> str:
        return f"{type(self).__name__}(status={self.status}, message={self.message!r})"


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


class IterationsOverflow(PlanningError):
    """Status 4: the kept iteration's number does not fit the result record's 32 bits."""

    status = 4
    summary = "the kept iteration's number does not fit 32 bits"


_BY_STATUS: dict[int, type[PlanningError]] = {
    error.status: error for error in (InvalidInput, NumericalFailure, NotConverged,
                                      IterationsOverflow)
}


def error_for(status: int, message: str) -> PlanningError:
    """The exception for a failing status; an unknown status still keeps its number."""
    return _BY_STATUS.get(status, PlanningError)(message, status)


class LibraryError(OSError):
    """A shared library could not be used."""


class LibraryNotFoundError(LibraryError):
    """A shared library was found in none of the places looked in."""

    def __init__(self, name: str, tried: list[str], reasons: list[str]) -> None:
        self.library = name
        self.tried = list(tried)
        self.reasons = list(reasons)
        lines = [f"cannot load the {name} library; looked in:"]
        lines += [f"  {place}" for place in tried]
        if reasons:
            lines.append("loader errors:")
            lines += [f"  {reason}" for reason in reasons]
        lines.append("set VELTRANE_LIBRARY_DIR to the folder that holds both veltrane libraries")
        super().__init__("\n".join(lines))


class LibraryVersionError(LibraryError):
    """A loaded library has a version this package cannot work with."""

    def __init__(self, name: str, found: tuple[int, int, int], wanted: tuple[int, int, int],
                 path: str) -> None:
        self.library = name
        self.found = found
        self.wanted = wanted
        super().__init__(
            f"{path} is {name} {'.'.join(map(str, found))}; this package needs "
            f"{'.'.join(map(str, wanted))} or a compatible later release")
