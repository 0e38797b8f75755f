"""Turning what a caller passes into the contiguous float64 arrays the libraries read.

Everything is converted once, before any library call, and every mistake the libraries could
not see (a shape, a type, a length that disagrees with another argument) is a ValueError here:
a float32 or Fortran-ordered array reaches the library as float64, row by row, never misread.

Numbers are numbers, in arrays and alone alike: ints (of any size that a double holds), floats,
numpy's integer and floating scalars, fractions and decimals. A string, a boolean or None is a
ValueError wherever a number is wanted, never parsed, and so is a value beyond the range of a
double (``10**400``), which float() would turn into an OverflowError.
"""

from __future__ import annotations

import ctypes
import decimal
import math
import numbers
import operator
import warnings

import numpy as np

INT32_MAX = 2**31 - 1


def numeric(value, name: str) -> np.ndarray:
    if type(value) is np.ndarray and value.dtype.kind in "iuf":
        return value
    try:
        array = np.asarray(value)
    except (ValueError, TypeError) as error:
        raise ValueError(f"{name} must be an array of real numbers: {error}") from None
    if array.dtype.kind == "O":
        # Python ints beyond 64 bits (and fractions or decimals) come as objects: each one is
        # converted as a single number is.
        converted = np.empty(array.shape, dtype=np.float64)
        for index, item in np.ndenumerate(array):
            converted[index] = _real(item, name, "must hold real numbers")
        return converted
    if array.dtype.kind not in "iuf":
        raise ValueError(f"{name} must hold real numbers, not {array.dtype} values")
    return array


def _real(value, name: str, words: str = "must be a real number") -> float:
    """One number as a double; the types an array of numbers may hold, nothing parsed."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(
            value, (numbers.Real, decimal.Decimal)):
        raise ValueError(f"{name} {words}, got {_shown(value)}")
    try:
        return float(value)
    except OverflowError:
        raise ValueError(f"{name} must lie within the range of a double (about 1.8e308), got "
                         f"{_shown(value)}") from None
    except (TypeError, ValueError):
        raise ValueError(f"{name} {words}, got {_shown(value)}") from None


def _shown(value) -> str:
    """A value as a message shows it: an integer of hundreds of digits by its size."""
    if isinstance(value, numbers.Integral) and not isinstance(value, bool) \
            and abs(int(value)) >= 10**20:
        return f"an integer of {len(str(abs(int(value))))} digits"
    text = repr(value)
    return text if len(text) <= 60 else text[:57] + "..."


def _fits(count: int, name: str) -> None:
    if count > INT32_MAX:
        raise ValueError(f"{name} has {count} entries; the libraries take at most {INT32_MAX}")


def renamed(value, old_value, old: str, new: str):
    """The value of keyword ``new``, or of its old spelling ``old``, which still works for one
    release with a DeprecationWarning; both at once is an error."""
    if old_value is None:
        return value
    warnings.warn(f"{old}= is deprecated and goes in the next release: use {new}=",
                  DeprecationWarning, stacklevel=3)
    if value is not None:
        raise TypeError(f"give {new}= alone, not also its old name {old}=")
    return old_value


def waypoint_matrix(waypoints) -> np.ndarray:
    """(waypoints, joints) float64, C order, read-only."""
    array = numeric(waypoints, "waypoints")
    if array.ndim != 2:
        raise ValueError(
            f"waypoints must have shape (waypoints, joints), got shape {array.shape}")
    _fits(array.shape[0], "waypoints")
    _fits(array.shape[1], "a waypoint")
    return frozen(array)


# Native float64, the dtype numpy gives every float64 array of this machine's byte order.
_FLOAT64 = np.dtype(np.float64)


def path_bytes(waypoints) -> tuple[bytes, int, int]:
    """The path as the planner reads it, (waypoints, joints) float64 in C order, as immutable
    bytes (ctypes hands a library their buffer as it is), and its two sizes."""
    if type(waypoints) is np.ndarray and waypoints.dtype is _FLOAT64 and waypoints.ndim == 2:
        # The common case, checked in as few steps as it takes.
        count, dof = waypoints.shape
        if count <= INT32_MAX and dof <= INT32_MAX:
            return waypoints.tobytes(), count, dof
    array = numeric(waypoints, "waypoints")
    if array.ndim != 2:
        raise ValueError(
            f"waypoints must have shape (waypoints, joints), got shape {array.shape}")
    count, dof = array.shape
    _fits(count, "waypoints")
    _fits(dof, "a waypoint")
    if array.dtype != np.float64:
        array = array.astype(np.float64)
    # tobytes writes the elements in C order whatever the array's own layout.
    return array.tobytes(), count, dof


# Scalar limits spread over the joints, by (joints, value): plans with the same limits share them.
_scalar_limits: dict[tuple[int, float], bytes] = {}


def limit_bytes(value, dof: int, name: str) -> bytes:
    """One limit per joint as immutable float64 bytes: a scalar applies to every joint."""
    if type(value) is float:
        key = (dof, value)
        spread = _scalar_limits.get(key)
        if spread is None:
            spread = np.full(dof, value, dtype=np.float64).tobytes()
            if len(_scalar_limits) < 256:
                _scalar_limits[key] = spread
        return spread
    return joint_limits(value, dof, name).tobytes()


# The three limits of a plan whose limits are each one float, by (joints, velocity, acceleration,
# jerk): a loop of plans with the same limits looks them up once per plan.
_scalar_limit_sets: dict[tuple[int, float, float, float], tuple[bytes, bytes, bytes]] = {}


def limit_set_bytes(velocity, acceleration, jerk, dof: int) -> tuple[bytes, bytes, bytes]:
    """limit_bytes of the three limits, named as the planner names them."""
    if type(velocity) is float and type(acceleration) is float and type(jerk) is float:
        key = (dof, velocity, acceleration, jerk)
        limits = _scalar_limit_sets.get(key)
        if limits is None:
            limits = _each_limit_bytes(velocity, acceleration, jerk, dof)
            if len(_scalar_limit_sets) < 256:
                _scalar_limit_sets[key] = limits
        return limits
    return _each_limit_bytes(velocity, acceleration, jerk, dof)


def _each_limit_bytes(velocity, acceleration, jerk, dof: int) -> tuple[bytes, bytes, bytes]:
    return (limit_bytes(velocity, dof, "velocity"),
            limit_bytes(acceleration, dof, "acceleration"),
            limit_bytes(jerk, dof, "jerk"))


def state_bytes(value, dof: int, name: str) -> bytes:
    """One start or end state value per joint as float64 bytes (the library checks them against
    the limits)."""
    array = numeric(value, name)
    if array.shape != (dof,):
        raise ValueError(f"{name} must hold one value per joint ({dof}), got shape {array.shape}")
    return np.ascontiguousarray(array, dtype=np.float64).tobytes()


def from_bytes(data: bytes, *shape: int) -> np.ndarray:
    """float64 values over immutable bytes: an array that can never be made writable."""
    array = np.frombuffer(data, dtype=np.float64)
    return array.reshape(shape) if shape else array


def joint_limits(value, dof: int, name: str) -> np.ndarray:
    """One limit per joint: a scalar applies to every joint."""
    if type(value) is float or type(value) is int:
        # The common case, without the detour through a 0-d array.
        return read_only(np.full(dof, _real(value, name), dtype=np.float64))
    array = numeric(value, name)
    if array.ndim == 0:
        array = np.full(dof, array, dtype=np.float64)
    elif array.ndim != 1 or array.shape[0] != dof:
        raise ValueError(
            f"{name} must be a scalar or one value per joint ({dof}), got shape {array.shape}")
    return frozen(array)


def position_limits(value, dof: int) -> tuple:
    """``position_limits=(lowest, highest)``, each a scalar or one per joint, as two arrays;
    every joint's lowest below its highest."""
    try:
        lowest, highest = value
    except (TypeError, ValueError):
        raise ValueError("position_limits must be a pair (lowest, highest)") from None
    lowest = joint_limits(lowest, dof, "position_limits[0]")
    highest = joint_limits(highest, dof, "position_limits[1]")
    for j in range(dof):
        if not lowest[j] < highest[j]:
            raise ValueError(f"position_limits: joint {j} has no room between {lowest[j]} "
                             f"and {highest[j]}")
    return lowest, highest


def time_values(value, name: str = "times") -> np.ndarray:
    """Times of any shape as float64, read-only; the caller's own float64 array is viewed, not
    copied."""
    array = numeric(value, name)
    _fits(array.size, name)
    if array.dtype != np.float64:
        return frozen(array)
    view = array.view()
    view.flags.writeable = False
    return view


def positive_number(value, name: str) -> float:
    number = real_number(value, name)
    if not (math.isfinite(number) and number > 0.0):
        raise ValueError(f"{name} must be finite and positive, got {number!r}")
    return number


def real_number(value, name: str) -> float:
    if type(value) is float:
        return value
    if type(value) is np.ndarray and value.ndim == 0 and value.dtype.kind in "iuf":
        return float(value)
    return _real(value, name)


def int32(value, name: str) -> int:
    try:
        if isinstance(value, (bool, np.bool_)):
            raise TypeError
        number = operator.index(value)
    except TypeError:
        raise ValueError(f"{name} must be an integer, got {value!r}") from None
    if not -INT32_MAX - 1 <= number <= INT32_MAX:
        raise ValueError(f"{name} must fit 32 bits, got {number}")
    return number


def frozen(array) -> np.ndarray:
    """A C-ordered float64 copy that cannot be written to."""
    return read_only(np.array(array, dtype=np.float64, order="C", copy=True))


def address(array: np.ndarray, length: int, dtype=np.float64) -> int:
    """The address of ``length`` values (doubles, or ``dtype``) in ``array``, checked at the call
    that hands it to C: anything but a C-contiguous array of that type and exactly that many
    elements is refused, so no library ever reads or writes past an array."""
    if not (type(array) is np.ndarray and array.dtype == dtype
            and array.flags.c_contiguous and array.size == length):
        raise ValueError(f"expected a C-contiguous {np.dtype(dtype)} array of {length} values, "
                         f"got {_describe(array)}")
    if length and array.flags.writeable:
        # A third of the cost of ndarray.ctypes.data, for the arrays made for the call.
        return ctypes.addressof(ctypes.c_char.from_buffer(array))
    return array.ctypes.data


def _describe(array) -> str:
    if isinstance(array, np.ndarray):
        order = "C-contiguous" if array.flags.c_contiguous else "non-contiguous"
        return f"a {order} {array.dtype} array of shape {array.shape}"
    return f"a {type(array).__name__}"


def output(*shape: int) -> np.ndarray:
    return np.empty(shape, dtype=np.float64)


def read_only(array: np.ndarray) -> np.ndarray:
    """A view of the array, which is no longer writable: numpy lets the owner of the data be made
    writable again, never a view of a read-only array."""
    array.flags.writeable = False
    return array.view()


def copy_doubles(target: np.ndarray, offset: int, source: int, count: int) -> None:
    """``count`` doubles from a library's buffer into ``target[offset:]`` with one memmove."""
    if count < 0 or offset + count > target.size:
        raise ValueError(f"{count} values do not fit at {offset} of {target.size}")
    if count:
        ctypes.memmove(target.ctypes.data + 8 * offset, source, 8 * count)


def pointer(array: np.ndarray):
    """The address of a C-ordered float64 array as a double pointer (the array must outlive it);
    for functions declared with double* arguments."""
    if not (array.dtype == np.float64 and array.flags.c_contiguous):
        raise ValueError(f"expected a C-contiguous float64 array, got {_describe(array)}")
    return array.ctypes.data_as(ctypes.POINTER(ctypes.c_double))


def copied(address_, count: int) -> np.ndarray:
    """A read-only copy of count doubles the library owns."""
    copy = np.empty(max(count, 0), dtype=np.float64)
    copy_doubles(copy, 0, ctypes.cast(address_, ctypes.c_void_p).value or 0, count)
    return read_only(copy)
