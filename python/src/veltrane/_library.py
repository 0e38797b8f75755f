"""Finding and loading the two shared libraries, and their C declarations for ctypes.

Both libraries are looked up the same way, each on first use: in the folder named by the
VELTRANE_LIBRARY_DIR environment variable, then in this package's own folder (where a packager
may put them), then through the system loader (LD_LIBRARY_PATH, the loader cache, PATH on
Windows). A library that is found nowhere raises LibraryNotFoundError naming every place tried.
"""

from __future__ import annotations

import ctypes
import os
import sys
import threading
from pathlib import Path

from .errors import LibraryNotFoundError, LibraryVersionError

# The trajectory library's version this package was written against. A loaded library must have
# the same major version and, while the major version is 0 (where a minor release may change the
# interface), the same minor version and at least this patch.
TRAJECTORY_VERSION = (0, 1, 0)
# The planning library's interface version (its header's), which the file name's ".so.0" and the
# load-time probe stand for, since the library exports no version function.
PLANNING_INTERFACE = (0, 1, 0)

_PACKAGE_DIR = Path(__file__).resolve().parent


def library_file_names(stem: str, platform: str = sys.platform) -> list[str]:
    """The file names a library goes by on a platform, the preferred one first."""
    if platform.startswith("win") or platform == "cygwin":
        return [f"{stem}.dll"]
    if platform == "darwin":
        return [f"lib{stem}.0.dylib", f"lib{stem}.dylib"]
    # The run-time name carries the interface version; the bare name is what a build tree or a
    # development package provides.
    return [f"lib{stem}.so.0", f"lib{stem}.so"]


def _attempt(path: str, reasons: list[str]) -> ctypes.CDLL | None:
    try:
        return ctypes.CDLL(path)
    except OSError as error:
        reasons.append(f"{path}: {error}")
        return None


def _from_folder(label: str, folder: Path, names: list[str], tried: list[str],
                 reasons: list[str]) -> ctypes.CDLL | None:
    for name in names:
        candidate = folder / name
        tried.append(f"{label}: {candidate}")
        if not candidate.is_file():
            reasons.append(f"{candidate}: no such file")
            continue
        library = _attempt(str(candidate), reasons)
        if library is not None:
            return library
    return None


def _load(stem: str) -> ctypes.CDLL:
    names = library_file_names(stem)
    tried: list[str] = []
    reasons: list[str] = []
    configured = os.environ.get("VELTRANE_LIBRARY_DIR")
    if configured:
        # A folder the user named is the only place looked in: falling back to another copy
        # would run a library nobody asked for.
        folder = Path(configured)
        label = f"VELTRANE_LIBRARY_DIR={configured}"
        if folder.is_dir():
            library = _from_folder(label, folder, names, tried, reasons)
            if library is not None:
                return library
        else:
            tried.append(label)
            reasons.append(f"{folder}: no such folder")
        raise LibraryNotFoundError(stem, tried, reasons, configured=configured)
    tried.append("VELTRANE_LIBRARY_DIR (not set)")
    library = _from_folder("the package folder", _PACKAGE_DIR, names, tried, reasons)
    if library is not None:
        return library
    for name in names:
        tried.append(f"the system loader: {name}")
        library = _attempt(name, reasons)
        if library is not None:
            return library
    raise LibraryNotFoundError(stem, tried, reasons)


# ctypes records with the layouts of the public headers (24, 56, 24, 32, 112 and 80 bytes).
class IcspOptions(ctypes.Structure):
    _fields_ = [
        ("convergence_threshold", ctypes.c_double),
        ("max_iterations", ctypes.c_int32),
        ("enforce_final_scale", ctypes.c_int32),
        ("final_scale_tolerance", ctypes.c_double),
    ]


class IcspResult(ctypes.Structure):
    # The arrays as plain addresses (ints), read without building pointer objects.
    _fields_ = [
        ("time_knots", ctypes.c_void_p),
        ("time_knot_count", ctypes.c_int32),
        ("segment_durations", ctypes.c_void_p),
        ("segment_duration_count", ctypes.c_int32),
        ("segment_scales", ctypes.c_void_p),
        ("segment_scale_count", ctypes.c_int32),
        ("iterations", ctypes.c_int32),
        ("convergence_metric", ctypes.c_double),
    ]


class LimitCheck(ctypes.Structure):
    _fields_ = [
        ("worst_ratio", ctypes.c_double),
        ("worst_joint", ctypes.c_int32),
        ("worst_segment", ctypes.c_int32),
        ("worst_quantity", ctypes.c_int32),
        ("within_limits", ctypes.c_int32),
    ]


class JointLimits(ctypes.Structure):
    _fields_ = [
        ("velocity", ctypes.c_double),
        ("acceleration", ctypes.c_double),
        ("jerk", ctypes.c_double),
        ("lowest", ctypes.c_double),
        ("highest", ctypes.c_double),
        ("present", ctypes.c_int32),
        ("reserved", ctypes.c_int32),
    ]


class RetimeOptions(ctypes.Structure):
    _fields_ = [
        ("rest_to_rest", ctypes.c_int32),
        ("evaluation_budget", ctypes.c_int32),
        ("period", ctypes.c_double),
        ("initial_knots", ctypes.c_void_p),
        ("initial_knot_count", ctypes.c_int32),
        ("reserved", ctypes.c_int32),
    ]


class TimingOptions(ctypes.Structure):
    """VeltraneTimingOptions, 112 bytes: the long calls' record, its size first."""

    _fields_ = [
        ("size", ctypes.c_uint32),
        ("rest_to_rest", ctypes.c_int32),
        ("period", ctypes.c_double),
        ("initial_knots", ctypes.c_void_p),
        ("initial_knot_count", ctypes.c_int32),
        ("evaluation_budget", ctypes.c_int32),
        ("tolerance", ctypes.c_void_p),
        ("tolerance_count", ctypes.c_int32),
        ("exact_rows", ctypes.c_int32),
        ("start_velocity", ctypes.c_void_p),
        ("start_acceleration", ctypes.c_void_p),
        ("end_velocity", ctypes.c_void_p),
        ("end_acceleration", ctypes.c_void_p),
        ("progress", ctypes.c_void_p),
        ("progress_user_data", ctypes.c_void_p),
        ("reserved", ctypes.c_int64 * 2),
    ]


class MessageValue(ctypes.Structure):
    _fields_ = [
        ("role", ctypes.c_int32),
        ("offset", ctypes.c_int32),
        ("length", ctypes.c_int32),
        ("reserved", ctypes.c_int32),
        ("index", ctypes.c_int64),
    ]


class MessageExplanation(ctypes.Structure):
    """VeltraneMessageExplanation, 80 bytes; its strings are the library's own."""

    _fields_ = [
        ("size", ctypes.c_uint32),
        ("value_count", ctypes.c_int32),
        ("identifier", ctypes.c_char_p),
        ("cause", ctypes.c_char_p),
        ("remedy", ctypes.c_char_p),
        ("values", MessageValue * 2),
    ]


# Every pointer is declared as void*: ctypes then takes the integer address numpy gives
# (ndarray.ctypes.data) without building a pointer object per argument.
_POINTER = ctypes.c_void_p
_STATUS = ctypes.c_int32
_I32 = ctypes.c_int32
_F64 = ctypes.c_double
_MESSAGE = ctypes.c_void_p  # the library's own buffer: read as an address, copied, never freed

PLANNING_FUNCTIONS = {
    "veltrane_icsp_plan": (_STATUS, [_POINTER, _I32, _I32, _POINTER, _POINTER, _POINTER,
                                     _POINTER, _POINTER]),
    "veltrane_icsp_result_free": (None, [_POINTER]),
    "veltrane_last_error_message": (_MESSAGE, []),
}

TRAJECTORY_FUNCTIONS = {
    "veltrane_trajectory_version": (ctypes.c_uint32, []),
    "veltrane_trajectory_last_error_message": (_MESSAGE, []),
    "veltrane_trajectory_create": (_STATUS, [_POINTER, _I32, _I32, _POINTER, _I32, _POINTER]),
    "veltrane_trajectory_create_moving": (_STATUS, [_POINTER, _I32, _I32, _POINTER, _I32,
                                                    _POINTER, _POINTER, _POINTER]),
    "veltrane_trajectory_end_velocities": (_STATUS, [_POINTER, _POINTER, _POINTER]),
    "veltrane_trajectory_free": (None, [_POINTER]),
    "veltrane_trajectory_time_knots": (_STATUS, [_POINTER, _POINTER]),
    "veltrane_trajectory_coefficients": (_STATUS, [_POINTER, _POINTER, ctypes.c_size_t]),
    "veltrane_trajectory_sample_many": (_STATUS, [_POINTER, _POINTER, _I32, _POINTER, _POINTER,
                                                  _POINTER, _POINTER]),
    "veltrane_trajectory_grid_size": (_STATUS, [_POINTER, _F64, _POINTER]),
    "veltrane_trajectory_sample_grid": (_STATUS, [_POINTER, _F64, _I32, _POINTER, _POINTER,
                                                  _POINTER, _POINTER, _POINTER]),
    "veltrane_trajectory_segment_peaks": (_STATUS, [_POINTER, _POINTER, _POINTER, _POINTER]),
    "veltrane_trajectory_position_range": (_STATUS, [_POINTER, _POINTER, _POINTER, _POINTER,
                                                     _POINTER]),
    "veltrane_trajectory_velocity_turns": (_STATUS, [_POINTER, _POINTER]),
    "veltrane_trajectory_check_limits": (_STATUS, [_POINTER, _POINTER, _POINTER, _POINTER,
                                                   _POINTER, _POINTER]),
    "veltrane_trajectory_feasible_stretch": (_STATUS, [_POINTER, _POINTER, _POINTER, _POINTER,
                                                       _F64, _POINTER]),
    "veltrane_trajectory_stretch": (_STATUS, [_POINTER, _F64, _POINTER]),
    "veltrane_trajectory_waypoint_count": (_I32, [_POINTER]),
    "veltrane_trajectory_waypoints": (_STATUS, [_POINTER, _POINTER]),
    "veltrane_trajectory_retime": (_STATUS, [_POINTER, _I32, _I32, _POINTER, _POINTER, _POINTER,
                                             _POINTER, _POINTER]),
    "veltrane_trajectory_lower_bound": (_STATUS, [_POINTER, _I32, _I32, _POINTER, _POINTER,
                                                  _POINTER, _POINTER]),
    "veltrane_trajectory_simplify_retime": (_STATUS, [_POINTER, _I32, _I32, _POINTER, _POINTER,
                                                      _POINTER, _POINTER, _I32, _POINTER,
                                                      _POINTER, _POINTER, _POINTER, _POINTER]),
    "veltrane_trajectory_retime_ex": (_STATUS, [_POINTER, _I32, _I32, _POINTER, _POINTER,
                                                _POINTER, _POINTER, _POINTER]),
    "veltrane_trajectory_lower_bound_ex": (_STATUS, [_POINTER, _I32, _I32, _POINTER, _POINTER,
                                                     _POINTER, _POINTER, _POINTER]),
    "veltrane_trajectory_simplify_retime_ex": (_STATUS, [_POINTER, _I32, _I32, _POINTER,
                                                         _POINTER, _POINTER, _POINTER, _POINTER,
                                                         _POINTER, _POINTER, _POINTER]),
    "veltrane_trajectory_explain_message": (_STATUS, [_I32, ctypes.c_char_p, ctypes.c_size_t,
                                                      _POINTER]),
    "veltrane_trajectory_read_limits": (_STATUS, [ctypes.c_char_p, ctypes.c_size_t,
                                                  ctypes.c_char_p, _POINTER, _I32, _POINTER,
                                                  _POINTER]),
}


def declare(library: ctypes.CDLL, stem: str, functions: dict, found=None, wanted=None):
    """Sets the C types of every function; a function the library lacks makes it a library of
    another version."""
    missing = [name for name in functions if not hasattr(library, name)]
    if missing:
        raise LibraryVersionError(stem, found, wanted, library_path(library), missing=missing)
    for name, (restype, argtypes) in functions.items():
        function = getattr(library, name)
        function.restype = restype
        function.argtypes = argtypes
    return library


def library_path(library: ctypes.CDLL) -> str:
    return str(getattr(library, "_name", "?"))


def _probe_planning(library: ctypes.CDLL) -> str | None:
    """What is wrong with the planning library's interface, or None.

    The library carries no version number, so its interface is recognised by what it does: the
    sonamed file name (``.so.0``) says the major version, and two calls check the record layout
    and the status codes this package reads: a four-waypoint path gives a record with four knots
    starting at 0 and three durations and scales, and three waypoints are refused with status 1
    and no record.
    """
    path = (ctypes.c_double * 4)(0.0, 1.0, 2.0, 3.0)
    limit = ctypes.c_double(1.0)
    options = IcspOptions(1e-3, 1, 0, 0.0)
    result = ctypes.c_void_p()
    status = library.veltrane_icsp_plan(path, 4, 1, ctypes.byref(limit), ctypes.byref(limit),
                                        ctypes.byref(limit), ctypes.byref(options),
                                        ctypes.byref(result))
    if status != 0 or not result.value:
        return f"a four-waypoint path was refused with status {status}"
    record = IcspResult.from_address(result.value)
    layout = (record.time_knot_count, record.segment_duration_count, record.segment_scale_count)
    first = ctypes.c_double.from_address(record.time_knots).value if record.time_knots else None
    iterations = record.iterations
    library.veltrane_icsp_result_free(result)
    if layout != (4, 3, 3) or first != 0.0 or not 1 <= iterations <= 2:
        return f"its result record does not have the expected layout (counts {layout})"
    result = ctypes.c_void_p()
    status = library.veltrane_icsp_plan(path, 3, 1, ctypes.byref(limit), ctypes.byref(limit),
                                        ctypes.byref(limit), ctypes.byref(options),
                                        ctypes.byref(result))
    if status != 1 or result.value:
        return f"three waypoints gave status {status} instead of 1"
    return None


def decode_version(packed: int) -> tuple[int, int, int]:
    return ((packed >> 16) & 0xFFFF, (packed >> 8) & 0xFF, packed & 0xFF)


def version_compatible(found: tuple[int, int, int],
                       wanted: tuple[int, int, int] = TRAJECTORY_VERSION) -> bool:
    if found[0] != wanted[0]:
        return False
    if wanted[0] == 0:
        return found[1] == wanted[1] and found[2] >= wanted[2]
    return found[1:] >= wanted[1:]


_lock = threading.Lock()
_loaded: dict[str, ctypes.CDLL] = {}


def planning() -> ctypes.CDLL:
    """The planning library, loaded, declared and checked on first use."""
    library = _loaded.get("planning")
    if library is not None:
        return library
    with _lock:
        if "planning" not in _loaded:
            stem = "veltrane_native_planning"
            library = declare(_load(stem), stem, PLANNING_FUNCTIONS, wanted=PLANNING_INTERFACE)
            problem = _probe_planning(library)
            if problem is not None:
                raise LibraryVersionError(stem, None, PLANNING_INTERFACE, library_path(library),
                                          reason=problem)
            _loaded["planning"] = library
        return _loaded["planning"]


def trajectory() -> ctypes.CDLL:
    """The trajectory library, loaded, declared and version-checked on first use."""
    library = _loaded.get("trajectory")
    if library is not None:
        return library
    with _lock:
        if "trajectory" not in _loaded:
            stem = "veltrane_trajectory"
            library = _load(stem)
            # The version first: a library of another version may lack the other functions.
            declare(library, stem, {"veltrane_trajectory_version":
                                    TRAJECTORY_FUNCTIONS["veltrane_trajectory_version"]},
                    wanted=TRAJECTORY_VERSION)
            found = decode_version(library.veltrane_trajectory_version())
            if not version_compatible(found):
                raise LibraryVersionError(stem, found, TRAJECTORY_VERSION, library_path(library))
            _loaded["trajectory"] = declare(library, stem, TRAJECTORY_FUNCTIONS, found,
                                            TRAJECTORY_VERSION)
        return _loaded["trajectory"]


# The process's memory as one array of bytes from address 0, never read as a whole: a slice of
# it copies the bytes at an address into a new bytes object, a tenth of the cost of
# ctypes.string_at, which makes a foreign call of its own for every copy.
_MEMORY = (ctypes.c_char * sys.maxsize).from_address(0)


def bytes_at(address: int, size: int) -> bytes:
    """A copy of ``size`` bytes at ``address``, which must lie in memory a library handed out."""
    return _MEMORY[address:address + size]


def message_at(address: int | None) -> str:
    """The NUL-terminated UTF-8 text a library message pointer points at, copied."""
    if not address:
        return ""
    return ctypes.string_at(address).decode("utf-8", errors="replace")
