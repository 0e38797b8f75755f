"""Finding the libraries: the folder in VELTRANE_LIBRARY_DIR, the package folder, the system
loader, and an error naming every place tried. Each case runs in a fresh interpreter, since a
loaded library stays loaded."""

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


def test_a_missing_library_names_every_place_tried(installed, tmp_path):
    empty = tmp_path / "empty"
    empty.mkdir()
    run = _run("import veltrane\n"
               "try:\n"
               "    veltrane.plan([[0.0], [1.0], [2.0], [3.0]], 1.0, 1.0, 1.0)\n"
               "except veltrane.LibraryNotFoundError as error:\n"
               "    print(error)\n", installed, VELTRANE_LIBRARY_DIR=str(empty))
    assert run.returncode == 0, run.stderr
    text = run.stdout
    assert "cannot load the veltrane_native_planning library" in text
    for place in (f"VELTRANE_LIBRARY_DIR: {empty / PLANNING}",
                  f"the package folder: {installed / 'veltrane' / PLANNING}",
                  f"the system loader: {PLANNING}"):
        assert place in text
    assert "set VELTRANE_LIBRARY_DIR" in text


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
    functions = ["last_error_message", "create", "free", "dof", "waypoint_count", "duration",
                 "time_knots", "sample", "sample_many", "grid_size", "sample_grid",
                 "segment_peaks", "check_limits", "feasible_stretch", "stretch"]
    source = tmp_path / "stand_in.c"
    source.write_text("unsigned veltrane_trajectory_version(void) { return 0x020100u; }\n" +
                      "".join(f"int veltrane_trajectory_{name}(void) {{ return 0; }}\n"
                              for name in functions))
    folder = tmp_path / "libraries"
    folder.mkdir()
    compiler = shutil.which("cc") or shutil.which("gcc")
    assert compiler, "a C compiler is needed for the stand-in library"
    subprocess.run([compiler, "-shared", "-fPIC", "-o",
                    str(folder / library_file_names("veltrane_trajectory")[0]), str(source)],
                   check=True)
    shutil.copy2(library_dir / PLANNING, folder / PLANNING)
    run = _run("import veltrane\n"
               "timing = veltrane.plan([[0.0], [0.5], [1.5], [2.0]], 1.0, 2.0, 8.0)\n"
               "try:\n"
               "    timing.sample(0.5)\n"
               "except veltrane.LibraryVersionError as error:\n"
               "    print(error.found, error.wanted)\n"
               "    print(error)\n", PACKAGE_ROOT / "src", VELTRANE_LIBRARY_DIR=str(folder))
    assert run.returncode == 0, run.stderr
    found, message = run.stdout.splitlines()
    assert found == "(2, 1, 0) (0, 1, 0)"
    assert "veltrane_trajectory 2.1.0" in message and str(folder) in message
