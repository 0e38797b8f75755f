"""veltrane: time a multi-joint path with the ICSP planner and look at the motion.

    import numpy as np, veltrane
    timing = veltrane.plan(np.array(waypoints), velocity=1.0, acceleration=2.0, jerk=10.0)
    motion = timing.sample(rate=250.0)
    fast = timing.retimed()        # the trajectory library's own timing, within the limits

The planning is done by the veltrane_native_planning library and the motion by the
veltrane_trajectory library, both through their C interfaces; see ``veltrane._library`` for
how they are found.
"""

from __future__ import annotations

from .errors import (InvalidInput, IterationsOverflow, LibraryError, LibraryNotFoundError,
                     LibraryVersionError, NotConverged, NumericalFailure, PlanningError, Stopped)
from ._progress import Progress
from ._retime import lower_bound, retime
from .timing import LimitCheck, PositionBreach, Samples, SegmentPeaks, Timing, plan
from ._batch import Batch, plan_many
from ._limits_file import limits_from_file


def plot_timings(timings, path=None, **options):
    """Several timings of one path in one figure; see ``veltrane._plot.plot_timings``."""
    from ._plot import plot_timings as draw

    return draw(timings, path, **options)


def trajectory_library_version() -> tuple[int, int, int]:
    """(major, minor, patch) of the loaded veltrane_trajectory library (loading it if needed)."""
    from . import _library

    return _library.decode_version(_library.trajectory().veltrane_trajectory_version())


__version__ = "0.1.0"

__all__ = [
    "plan", "plan_many", "Batch", "retime", "lower_bound", "plot_timings", "Progress",
    "limits_from_file",
    "trajectory_library_version", "Timing", "Samples", "SegmentPeaks", "LimitCheck",
    "PositionBreach",
    "PlanningError", "InvalidInput", "NumericalFailure", "NotConverged", "IterationsOverflow",
    "Stopped",
    "LibraryError", "LibraryNotFoundError", "LibraryVersionError",
]
