"""Finding the libraries: the folder in VELTRANE_LIBRARY_DIR (then the only place), else the
package folder and the system loader; errors naming every place tried, and libraries of another
version or interface refused. Each case runs in a fresh interpreter, since a loaded library
stays loaded."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest
from conftest import PACKAGE_ROOT

from veltrane._library import decode_version, library_file_names, version_compatible

PROBE = """
import numpy as np, veltrane, veltrane._library as library
timing = veltrane.plan(np.array([[0.0], [0.5], [1.5], [2.0]]), 1.0, 2.0, 8.0)
print(veltrane.__file__)
print(library.planning()._name)
"""

PLANNING = library_file_names("veltrane_native_planning")[0]
TRAJECTORY = library_file_names("veltrane_trajectory")[0]


def _run(code: str, pythonpath: Path, **variables: str) -> subprocess.CompletedProcess:
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("VELTRANE_LIBRARY_DIR", "LD_LIBRARY_PATH", "PYTHONPATH")}
    environment.update(variables, PYTHONPATH=str(pythonpath))
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          env=environment, cwd=pythonpath.parent)


@pytest.fixture(scope="module")
def installed(tmp_path_factory, library_dir) -> Path:
    """The package installed offline by pip from a copy of its source folder (which bundles the
    build's libraries, having no source tree to build them from), without its libraries."""
    work = tmp_path_factory.mktemp("install")
    source = work / "source"
    shutil.copytree(PACKAGE_ROOT, source, ignore=shutil.ignore_patterns("tests", "__pycache__"))
    target = work / "site"
    subprocess.run([sys.executable, "-m", "pip", "install", "--no-deps", "--no-build-isolation",
                    "--no-index", "--no-cache-dir", "--quiet", "--target", str(target),
                    str(source)], check=True,
                   env={**os.environ, "VELTRANE_WHEEL_LIBRARY_DIR": str(library_dir)})
    assert (target / "veltrane" / "timing.py").is_file()
    # The cases below put the libraries where each one needs them.
    for library in (target / "veltrane").glob("*.so*"):
        library.unlink()
    return target


def _copy_libraries(library_dir: Path, folder: Path) -> None:
    folder.mkdir(parents=True, exist_ok=True)
    for library in library_dir.iterdir():
        shutil.copy2(library, folder / library.name)


def test_the_configured_folder_comes_first(library_dir, installed, tmp_path):
    # Libraries in the package folder too, yet the configured folder wins.
    _copy_libraries(library_dir, installed / "veltrane")
    configured = tmp_path / "configured"
    _copy_libraries(library_dir, configured)
    try:
        run = _run(PROBE, installed, VELTRANE_LIBRARY_DIR=str(configured))
    finally:
        for library in library_dir.iterdir():
            (installed / "veltrane" / library.name).unlink()
    assert run.returncode == 0, run.stderr
    module, loaded = run.stdout.splitlines()
    assert Path(module).parent == installed / "veltrane"
    assert loaded == str(configured / PLANNING)


def test_an_installed_package_finds_libraries_beside_it(library_dir, installed):
    _copy_libraries(library_dir, installed / "veltrane")
    try:
        run = _run(PROBE, installed)
    finally:
        for library in library_dir.iterdir():
            (installed / "veltrane" / library.name).unlink()
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines()[1] == str(installed / "veltrane" / PLANNING)


def test_the_system_loader_comes_last(library_dir, installed):
    run = _run(PROBE, installed, LD_LIBRARY_PATH=str(library_dir))
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines()[1] == PLANNING


def test_a_missing_library_names_every_place_tried(installed):
    run = _run("import veltrane\n"
               "try:\n"
               "    veltrane.plan([[0.0], [1.0], [2.0], [3.0]], 1.0, 1.0, 1.0)\n"
               "except veltrane.LibraryNotFoundError as error:\n"
               "    print(error)\n", installed)
    assert run.returncode == 0, run.stderr
    text = run.stdout
    assert "cannot load the veltrane_native_planning library" in text
    for place in ("VELTRANE_LIBRARY_DIR (not set)",
                  f"the package folder: {installed / 'veltrane' / PLANNING}",
                  f"the system loader: {PLANNING}"):
        assert place in text
    assert "set VELTRANE_LIBRARY_DIR" in text


LOOKUP_REPORT = """
import veltrane
try:
    veltrane.plan([[0.0], [0.5], [1.5], [2.0]], 1.0, 2.0, 8.0).sample(0.5)
    print("loaded")
except veltrane.LibraryError as error:
    print(type(error).__name__, getattr(error, "configured", None), error.library)
    print(error)
"""


def _folder_missing(folder: Path, library_dir: Path) -> None:
    assert not folder.exists()


def _folder_empty(folder: Path, library_dir: Path) -> None:
    folder.mkdir()


def _files_that_are_no_libraries(folder: Path, library_dir: Path) -> None:
    folder.mkdir()
    for name in (PLANNING, TRAJECTORY):
        (folder / name).write_text("not a shared object\n" * 200)


def _a_folder_in_place_of_the_file(folder: Path, library_dir: Path) -> None:
    (folder / PLANNING).mkdir(parents=True)


def _the_trajectory_library_missing(folder: Path, library_dir: Path) -> None:
    folder.mkdir()
    shutil.copy2(library_dir / PLANNING, folder / PLANNING)


# VELTRANE_LIBRARY_DIR set to a folder that cannot serve; the real libraries are within the
# system loader's reach, and were once loaded from there without a word.
UNUSABLE = [
    ("missing folder", _folder_missing, "veltrane_native_planning", "no such folder"),
    ("empty folder", _folder_empty, "veltrane_native_planning", "no such file"),
    ("files that are no libraries", _files_that_are_no_libraries, "veltrane_native_planning",
     "invalid ELF header"),
    ("a folder named like the library", _a_folder_in_place_of_the_file,
     "veltrane_native_planning", "no such file"),
    ("the trajectory library missing", _the_trajectory_library_missing, "veltrane_trajectory",
     "no such file"),
]


@pytest.mark.parametrize("name,prepare,library,reason", UNUSABLE, ids=[u[0] for u in UNUSABLE])
def test_an_unusable_configured_folder_is_an_error_naming_it(library_dir, tmp_path, name,
                                                             prepare, library, reason):
    folder = tmp_path / "configured"
    prepare(folder, library_dir)
    run = _run(LOOKUP_REPORT, PACKAGE_ROOT / "src", VELTRANE_LIBRARY_DIR=str(folder),
               LD_LIBRARY_PATH=str(library_dir))
    assert run.returncode == 0, run.stderr
    first, text = run.stdout.split("\n", 1)
    assert first == f"LibraryNotFoundError {folder} {library}"
    assert f"VELTRANE_LIBRARY_DIR={folder}" in text and reason in text
    assert "the system loader" not in text and "the package folder" not in text


def _stand_in(folder: Path, file_name: str, source: str) -> None:
    """A small shared library built from C source text."""
    folder.mkdir(exist_ok=True)
    compiler = shutil.which("cc") or shutil.which("gcc")
    assert compiler, "a C compiler is needed for the stand-in libraries"
    (folder / "stand_in.c").write_text(source)
    subprocess.run([compiler, "-shared", "-fPIC", "-o", str(folder / file_name),
                    str(folder / "stand_in.c")], check=True)


TRAJECTORY_FUNCTIONS = ["last_error_message", "create", "create_moving", "end_velocities",
                        "free", "dof", "waypoint_count", "duration", "time_knots",
                        "coefficients", "sample", "sample_many",
                        "grid_size", "sample_grid", "segment_peaks", "position_range",
                        "velocity_turns", "check_limits", "feasible_stretch", "stretch", "waypoints", "retime",
                        "lower_bound", "simplify_retime", "retime_ex", "lower_bound_ex",
                        "simplify_retime_ex", "explain_message", "read_limits"]

VERSION_REPORT = """
import veltrane
try:
    veltrane.plan([[0.0], [0.5], [1.5], [2.0]], 1.0, 2.0, 8.0).sample(0.5)
    print("loaded")
except veltrane.LibraryVersionError as error:
    print(error.library, error.found, error.wanted, error.missing)
    print(error)
"""

# Libraries that load but are not the interface this package speaks: each a LibraryVersionError
# (a missing function once surfaced as a bare AttributeError, and the planning library was
# never checked at all).
MISMATCHES = [
    ("trajectory library without a function", TRAJECTORY,
     "unsigned veltrane_trajectory_version(void) { return 0x000100u; }\n" +
     "".join(f"int veltrane_trajectory_{name}(void) {{ return 0; }}\n"
             for name in TRAJECTORY_FUNCTIONS if name != "stretch"),
     "veltrane_trajectory (0, 1, 0) (0, 1, 0) ['veltrane_trajectory_stretch']",
     "without veltrane_trajectory_stretch"),
    ("trajectory library without a version", TRAJECTORY,
     "".join(f"int veltrane_trajectory_{name}(void) {{ return 0; }}\n"
             for name in TRAJECTORY_FUNCTIONS),
     "veltrane_trajectory None (0, 1, 0) ['veltrane_trajectory_version']",
     "without veltrane_trajectory_version"),
    ("planning library without its message function", PLANNING,
     "int veltrane_icsp_plan(void) { return 0; }\nvoid veltrane_icsp_result_free(void) {}\n",
     "veltrane_native_planning None (0, 1, 0) ['veltrane_last_error_message']",
     "without veltrane_last_error_message"),
    ("planning library that returns no record", PLANNING,
     "int veltrane_icsp_plan(void) { return 0; }\nvoid veltrane_icsp_result_free(void) {}\n"
     "const char* veltrane_last_error_message(void) { return \"\"; }\n",
     "veltrane_native_planning None (0, 1, 0) []",
     "another interface: a four-waypoint path was refused with status 0"),
]


@pytest.mark.parametrize("name,file_name,source,fields,words", MISMATCHES,
                         ids=[m[0] for m in MISMATCHES])
def test_a_library_of_another_interface_is_a_version_error(library_dir, tmp_path, name,
                                                           file_name, source, fields, words):
    folder = tmp_path / "libraries"
    _stand_in(folder, file_name, source)
    for real in (PLANNING, TRAJECTORY):
        if real != file_name:
            shutil.copy2(library_dir / real, folder / real)
    run = _run(VERSION_REPORT, PACKAGE_ROOT / "src", VELTRANE_LIBRARY_DIR=str(folder))
    assert run.returncode == 0, run.stderr
    first, text = run.stdout.split("\n", 1)
    assert first == fields
    assert str(folder / file_name) in text and words in text


def test_file_names_by_platform():
    assert library_file_names("veltrane_trajectory", "linux") == [
        "libveltrane_trajectory.so.0", "libveltrane_trajectory.so"]
    assert library_file_names("veltrane_native_planning", "win32") == [
        "veltrane_native_planning.dll"]


@pytest.mark.parametrize("found,wanted,compatible", [
    ((0, 1, 0), (0, 1, 0), True),
    ((0, 1, 3), (0, 1, 0), True),
    ((0, 1, 0), (0, 1, 2), False),
    ((0, 2, 0), (0, 1, 0), False),
    ((1, 0, 0), (0, 1, 0), False),
    ((1, 4, 0), (1, 2, 5), True),
    ((1, 2, 4), (1, 2, 5), False),
    ((2, 0, 0), (1, 2, 5), False),
])
def test_version_rules(found, wanted, compatible):
    assert version_compatible(found, wanted) is compatible


def test_packed_versions_unpack():
    assert decode_version((3 << 16) | (14 << 8) | 15) == (3, 14, 15)


def test_a_trajectory_library_of_another_version_is_refused(library_dir, tmp_path):
    # A stand-in that reports version 2.1.0; the real planning library sits beside it.
    folder = tmp_path / "libraries"
    _stand_in(folder, TRAJECTORY,
              "unsigned veltrane_trajectory_version(void) { return 0x020100u; }\n" +
              "".join(f"int veltrane_trajectory_{name}(void) {{ return 0; }}\n"
                      for name in TRAJECTORY_FUNCTIONS))
    shutil.copy2(library_dir / PLANNING, folder / PLANNING)
    run = _run(VERSION_REPORT, PACKAGE_ROOT / "src", VELTRANE_LIBRARY_DIR=str(folder))
    assert run.returncode == 0, run.stderr
    found, message = run.stdout.splitlines()
    assert found == "veltrane_trajectory (2, 1, 0) (0, 1, 0) []"
    assert "veltrane_trajectory 2.1.0" in message and str(folder) in message
