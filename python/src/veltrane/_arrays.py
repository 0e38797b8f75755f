"""Turning what a caller passes into the contiguous float64 arrays the libraries read.

Everything is converted once, before any library call, and every mistake the libraries could
not see (a shape, a type, a length that disagrees with another argument) is a ValueError here:
a float32 or Fortran-ordered array reaches the library as float64, row by row, never misread.
"""

from __future__ import annotations

import ctypes
import math
import operator

import numpy as np

INT32_MAX = 2**31 - 1
_DOUBLES = ctypes.POINTER(ctypes.c_double)


def _numeric(value, name: str) -> np.ndarray:
    try:
        array = np.asarray(value)
    except (ValueError, TypeError) as error:
        raise ValueError(f"{name} must be an array of real numbers: {error}") from None
    if array.dtype.kind not in "iuf":
        raise ValueError(f"{name} must hold real numbers, not {array.dtype} values")
    return array


def _fits(count: int, name: str) -> None:
    if count > INT32_MAX:
        raise ValueError(f"{name} has {count} entries; the libraries take at most {INT32_MAX}")


def waypoint_matrix(waypoints) -> np.ndarray:
    """(waypoints, joints) float64, C order, read-only."""
    array = _numeric(waypoints, "waypoints")
    if array.ndim != 2:
        raise ValueError(
            f"waypoints must have shape (waypoints, joints), got shape {array.shape}")
    _fits(array.shape[0], "waypoints")
    _fits(array.shape[1], "a waypoint")
    return frozen(array)


def joint_limits(value, dof: int, name: str) -> np.ndarray:
    """One limit per joint: a scalar applies to every joint."""
    array = _numeric(value, name)
    if array.ndim == 0:
        array = np.full(dof, array, dtype=np.float64)
    elif array.ndim != 1 or array.shape[0] != dof:
        raise ValueError(
            f"{name} must be a scalar or one value per joint ({dof}), got shape {array.shape}")
    return frozen(array)


def time_values(value, name: str = "times") -> np.ndarray:
    """A scalar or a sequence of times."""
    array = _numeric(value, name)
    if array.ndim > 1:
        raise ValueError(f"{name} must be a scalar or one-dimensional, got shape {array.shape}")
    _fits(array.size, name)
    return frozen(array)


def positive_number(value, name: str) -> float:
    try:
        number = float(value)
    except (TypeError, ValueError):
        raise ValueError(f"{name} must be a real number, got {value!r}") from None
    if not (math.isfinite(number) and number > 0.0):
        raise ValueError(f"{name} must be finite and positive, got {number!r}")
    return number


def real_number(value, name: str) -> float:
    try:
        return float(value)
    except (TypeError, ValueError):
        raise ValueError(f"{name} must be a real number, got {value!r}") from None


def int32(value, name: str) -> int:
    try:
        number = operator.index(value)
    except TypeError:
        raise ValueError(f"{name} must be an integer, got {value!r}") from None
    if not -INT32_MAX - 1 <= number <= INT32_MAX:
        raise ValueError(f"{name} must fit 32 bits, got {number}")
    return number


def frozen(array) -> np.ndarray:
    """A C-ordered float64 copy that cannot be written to."""
    copy = np.array(array, dtype=np.float64, order="C", copy=True)
    copy.flags.writeable = False
    return copy


def pointer(array: np.ndarray):
    """The address of a C-ordered float64 array as a double pointer (the array must outlive it)."""
    assert array.dtype == np.float64 and array.flags.c_contiguous
    return array.ctypes.data_as(_DOUBLES)


def output(*shape: int) -> np.ndarray:
    return np.empty(shape, dtype=np.float64)


def copied(address, count: int) -> np.ndarray:
    """A read-only copy of count doubles the library owns."""
    if count <= 0:
        return frozen(np.empty(0))
    return frozen(np.ctypeslib.as_array(address, shape=(count,)))
