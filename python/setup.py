"""Puts the two shared libraries into the package and tags the wheel for their platform.

The metadata is in pyproject.toml; this file only adds the build step. The libraries come from
VELTRANE_WHEEL_LIBRARY_DIR when it is set (a folder holding both, e.g. a build's
build/tests/hosts/lib, or build-windows/bin for the Windows DLLs), otherwise CMake builds them from
the source tree this folder lives in. VELTRANE_WHEEL_PLATFORM sets the platform tag (win_amd64
for the DLLs); by default it is this machine's.
"""

from __future__ import annotations

import os
import shutil
import subprocess
import tempfile
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution
from wheel.bdist_wheel import bdist_wheel

HERE = Path(__file__).resolve().parent
SOURCE_TREE = HERE.parent
STEMS = ("veltrane_native_planning", "veltrane_trajectory")
TARGET_PLATFORM = os.environ.get("VELTRANE_WHEEL_PLATFORM", "")


def library_files(folder: Path) -> list[Path]:
    """Both libraries under the names the package loads them by."""
    windows = TARGET_PLATFORM.startswith("win")
    names = [f"{stem}.dll" if windows else f"lib{stem}.so.0" for stem in STEMS]
    missing = [name for name in names if not (folder / name).is_file()]
    if missing:
        raise SystemExit(f"{folder} lacks {', '.join(missing)}")
    return [folder / name for name in names]


def built_libraries(work: Path) -> Path:
    """Configures and builds only the two libraries with CMake; returns their folder."""
    if not (SOURCE_TREE / "CMakeLists.txt").is_file():
        raise SystemExit(f"no source tree at {SOURCE_TREE}: build the wheel from a clone, or set "
                         "VELTRANE_WHEEL_LIBRARY_DIR to a folder with both libraries")
    build = work / "cmake"
    subprocess.run(["cmake", "-S", str(SOURCE_TREE), "-B", str(build),
                    "-DCMAKE_BUILD_TYPE=Release", "-DVELTRANE_BUILD_TESTS=OFF",
                    "-DVELTRANE_BUILD_EXAMPLES=OFF", "-DVELTRANE_BUILD_CLI=OFF",
                    f"-DCMAKE_LIBRARY_OUTPUT_DIRECTORY={build / 'lib'}"], check=True)
    subprocess.run(["cmake", "--build", str(build), "--target", *STEMS, "-j",
                    str(min(4, os.cpu_count() or 1))], check=True)
    return build / "lib"


class BuildWithLibraries(build_py):
    def run(self) -> None:
        super().run()
        package = Path(self.build_lib) / "veltrane"
        given = os.environ.get("VELTRANE_WHEEL_LIBRARY_DIR")
        with tempfile.TemporaryDirectory() as work:
            folder = Path(given) if given else built_libraries(Path(work))
            for library in library_files(folder):
                # Copy the file a symbolic link names, never the link.
                shutil.copyfile(library.resolve(), package / library.name)
        # The licence travels with the libraries it covers.
        licence = SOURCE_TREE / "LICENSE"
        if licence.is_file():
            shutil.copyfile(licence, package / "LICENSE")


class PlatformWheel(bdist_wheel):
    """A wheel for one platform that works with any Python 3: the libraries have no Python ABI."""

    def finalize_options(self) -> None:
        if TARGET_PLATFORM:
            self.plat_name = TARGET_PLATFORM
        super().finalize_options()
        self.root_is_pure = False

    def get_tag(self):
        return ("py3", "none", super().get_tag()[2])


class BinaryDistribution(Distribution):
    def has_ext_modules(self) -> bool:
        return True


setup(distclass=BinaryDistribution,
      cmdclass={"build_py": BuildWithLibraries, "bdist_wheel": PlatformWheel})
