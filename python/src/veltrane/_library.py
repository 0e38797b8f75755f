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


def _load(stem: str) -> ctypes.CDLL:
    names = library_file_names(stem)
    tried: list[str] = []
    reasons: list[str] = []

    def attempt(path: str) -> ctypes.CDLL | None:
        try:
            return ctypes.CDLL(path)
        except OSError as error:
            reasons.append(f"{path}: {error}")
            return None

    folders: list[tuple[str, Path]] = []
    configured = os.environ.get("VELTRANE_LIBRARY_DIR")
    if configured:
        folders.append(("VELTRANE_LIBRARY_DIR", Path(configured)))
    else:
        tried.append("VELTRANE_LIBRARY_DIR (not set)")
    folders.append(("the package folder", _PACKAGE_DIR))
    for label, folder in folders:
        for name in names:
            candidate = folder / name
            tried.append(f"{label}: {candidate}")
            if candidate.is_file():
                library = attempt(str(candidate))
                if library is not None:
                    return library
    for name in names:
        tried.append(f"the system loader: {name}")
        library = attempt(name)
        if library is not None:
            return library
    raise LibraryNotFoundError(stem, tried, reasons)


# ctypes records with the layouts of the public headers (24, 56 and 24 bytes).
class IcspOptions(ctypes.Structure):
    _fields_ = [
        ("convergence_threshold", ctypes.c_double),
        ("max_iterations", ctypes.c_int32),
        ("enforce_final_scale", ctypes.c_int32),
        ("final_scale_tolerance", ctypes.c_double),
    ]


class IcspResult(ctypes.Structure):
    _fields_ = [
        ("time_knots", ctypes.POINTER(ctypes.c_double)),
        ("time_knot_count", ctypes.c_int32),
        ("segment_durations", ctypes.POINTER(ctypes.c_double)),
        ("segment_duration_count", ctypes.c_int32),
        ("segment_scales", ctypes.POINTER(ctypes.c_double)),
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


_DOUBLES = ctypes.POINTER(ctypes.c_double)
_HANDLE = ctypes.c_void_p
_STATUS = ctypes.c_int32
_I32 = ctypes.c_int32


def _declare_planning(library: ctypes.CDLL) -> ctypes.CDLL:
    library.veltrane_icsp_plan.restype = _STATUS
    library.veltrane_icsp_plan.argtypes = [
        _DOUBLES, _I32, _I32, _DOUBLES, _DOUBLES, _DOUBLES,
        ctypes.POINTER(IcspOptions), ctypes.POINTER(ctypes.POINTER(IcspResult)),
    ]
    library.veltrane_icsp_result_free.restype = None
    library.veltrane_icsp_result_free.argtypes = [ctypes.POINTER(IcspResult)]
    # The message is the library's own buffer: read it as a pointer and copy the bytes, never
    # let ctypes take it over.
    library.veltrane_last_error_message.restype = ctypes.c_void_p
    library.veltrane_last_error_message.argtypes = []
    return library


def _declare_trajectory(library: ctypes.CDLL) -> ctypes.CDLL:
    library.veltrane_trajectory_version.restype = ctypes.c_uint32
    library.veltrane_trajectory_version.argtypes = []
    library.veltrane_trajectory_last_error_message.restype = ctypes.c_void_p
    library.veltrane_trajectory_last_error_message.argtypes = []
    library.veltrane_trajectory_create.restype = _STATUS
    library.veltrane_trajectory_create.argtypes = [
        _DOUBLES, _I32, _I32, _DOUBLES, _I32, ctypes.POINTER(_HANDLE)]
    library.veltrane_trajectory_free.restype = None
    library.veltrane_trajectory_free.argtypes = [_HANDLE]
    library.veltrane_trajectory_time_knots.restype = _STATUS
    library.veltrane_trajectory_time_knots.argtypes = [_HANDLE, _DOUBLES]
    library.veltrane_trajectory_sample_many.restype = _STATUS
    library.veltrane_trajectory_sample_many.argtypes = [
        _HANDLE, _DOUBLES, _I32, _DOUBLES, _DOUBLES, _DOUBLES, _DOUBLES]
    library.veltrane_trajectory_grid_size.restype = _STATUS
    library.veltrane_trajectory_grid_size.argtypes = [
        _HANDLE, ctypes.c_double, ctypes.POINTER(_I32)]
    library.veltrane_trajectory_sample_grid.restype = _STATUS
    library.veltrane_trajectory_sample_grid.argtypes = [
        _HANDLE, ctypes.c_double, _I32, _DOUBLES, _DOUBLES, _DOUBLES, _DOUBLES, _DOUBLES]
    library.veltrane_trajectory_segment_peaks.restype = _STATUS
    library.veltrane_trajectory_segment_peaks.argtypes = [_HANDLE, _DOUBLES, _DOUBLES, _DOUBLES]
    library.veltrane_trajectory_check_limits.restype = _STATUS
    library.veltrane_trajectory_check_limits.argtypes = [
        _HANDLE, _DOUBLES, _DOUBLES, _DOUBLES, _DOUBLES, ctypes.POINTER(LimitCheck)]
    library.veltrane_trajectory_feasible_stretch.restype = _STATUS
    library.veltrane_trajectory_feasible_stretch.argtypes = [
        _HANDLE, _DOUBLES, _DOUBLES, _DOUBLES, ctypes.c_double, ctypes.POINTER(ctypes.c_double)]
    library.veltrane_trajectory_stretch.restype = _STATUS
    library.veltrane_trajectory_stretch.argtypes = [
        _HANDLE, ctypes.c_double, ctypes.POINTER(_HANDLE)]
    return library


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
    """The planning library, loaded and declared on first use."""
    with _lock:
        if "planning" not in _loaded:
            _loaded["planning"] = _declare_planning(_load("veltrane_native_planning"))
        return _loaded["planning"]


def trajectory() -> ctypes.CDLL:
    """The trajectory library, loaded, declared and version-checked on first use."""
    with _lock:
        if "trajectory" not in _loaded:
            library = _declare_trajectory(_load("veltrane_trajectory"))
            found = decode_version(library.veltrane_trajectory_version())
            if not version_compatible(found):
                raise LibraryVersionError("veltrane_trajectory", found, TRAJECTORY_VERSION,
                                          getattr(library, "_name", "?"))
            _loaded["trajectory"] = library
        return _loaded["trajectory"]


def message_at(address: int | None) -> str:
    """The NUL-terminated UTF-8 text a library message pointer points at, copied."""
    if not address:
        return ""
    return ctypes.string_at(address).decode("utf-8", errors="replace")
