"""Puts the two shared libraries into the package and tags the wheel for their platform.

The metadata is in pyproject.toml; this file only adds the build step. The libraries come from
VELTRANE_WHEEL_LIBRARY_DIR when it is set (a folder holding both, e.g. a build's
build/tests/hosts/lib, or build-windows/bin for the Windows DLLs), otherwise CMake builds them from
the source tree this folder lives in. VELTRANE_WHEEL_PLATFORM sets the platform tag (win_amd64
for the DLLs); by default it is this machine's, on Linux the manylinux tag of the oldest glibc
whose symbol versions the libraries need (read from their ELF version needs).
"""

from __future__ import annotations

import os
import re
import shutil
import struct
import subprocess
import tempfile
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

try:  # setuptools 70.1 and later have their own; older ones use the wheel package's.
    from setuptools.command.bdist_wheel import bdist_wheel
except ImportError:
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


# The libraries a manylinux wheel may need from the system: glibc's own (PEP 599, PEP 600).
GLIBC_LIBRARIES = {"libc.so.6", "libm.so.6", "libdl.so.2", "librt.so.1", "libpthread.so.0",
                   "libutil.so.1", "libresolv.so.2", "libnsl.so.1"}
# Architectures that the legacy manylinux2014 name (glibc 2.17) covers.
MANYLINUX2014_ARCHES = {"x86_64", "i686", "aarch64", "armv7l", "ppc64", "ppc64le", "s390x"}


def elf_needs(library: Path) -> tuple[set[str], set[str]]:
    """The libraries an ELF shared object needs (DT_NEEDED) and the symbol versions it needs."""
    data = library.read_bytes()
    if data[:4] != b"\x7fELF":
        raise SystemExit(f"{library} is not an ELF file")
    wide = data[4] == 2
    order = "<" if data[5] == 1 else ">"
    word = "Q" if wide else "I"
    shoff, = struct.unpack_from(order + word, data, 40 if wide else 32)
    shentsize, shnum = struct.unpack_from(order + "HH", data, 58 if wide else 46)
    section_format = order + ("IIQQQQIIQQ" if wide else "IIIIIIIIII")
    sections = [struct.unpack_from(section_format, data, shoff + i * shentsize)
                for i in range(shnum)]

    def text(table: int, offset: int) -> str:
        start = sections[table][4] + offset
        return data[start:data.index(b"\0", start)].decode()

    libraries: set[str] = set()
    versions: set[str] = set()
    for _, kind, _, _, offset, size, link, info, _, _ in sections:
        if kind == 6:  # SHT_DYNAMIC: tag and value pairs
            entry = struct.calcsize(order + word + word)
            for at in range(offset, offset + size, entry):
                tag, value = struct.unpack_from(order + word + word, data, at)
                if tag == 1:  # DT_NEEDED
                    libraries.add(text(link, value))
        elif kind == 0x6FFFFFFE:  # SHT_GNU_verneed: per library, the versions it needs
            at = offset
            for _ in range(info):
                _, count, _, aux, following = struct.unpack_from(order + "HHIII", data, at)
                needed = at + aux
                for _ in range(count):
                    _, _, _, name, after = struct.unpack_from(order + "IHHII", data, needed)
                    versions.add(text(link, name))
                    needed += after
                at += following
    return libraries, versions


def linux_platform(libraries: list[Path], machine: str) -> str:
    """manylinux_2_<m>_<arch> for the newest GLIBC_2.<m> the libraries need, with the legacy
    manylinux2014 name as well where glibc 2.17 suffices; linux_<arch> (no promise) when they need
    anything but glibc's own libraries and versions."""
    newest = (2, 0)
    for library in libraries:
        needed, versions = elf_needs(library)
        foreign = {name for name in needed
                   if name not in GLIBC_LIBRARIES and not name.startswith("ld-linux")}
        glibc = re.compile(r"GLIBC_2\.\d+(\.\d+)?")
        others = {version for version in versions if not glibc.fullmatch(version)}
        if foreign or others:
            print(f"{library.name} needs {sorted(foreign | others)}: tagged linux_{machine}")
            return f"linux_{machine}"
        for version in versions:
            minor = int(version.split(".")[1])
            newest = max(newest, (2, minor))
    tag = f"manylinux_{newest[0]}_{newest[1]}_{machine}"
    if newest <= (2, 17) and machine in MANYLINUX2014_ARCHES:
        tag += f".manylinux2014_{machine}"
    return tag


class BuildWithLibraries(build_py):
    def run(self) -> None:
        super().run()
        package = Path(self.build_lib) / "veltrane"
        given = os.environ.get("VELTRANE_WHEEL_LIBRARY_DIR")
        with tempfile.TemporaryDirectory() as work:
            folder = Path(given) if given else built_libraries(Path(work))
            libraries = library_files(folder)
            for library in libraries:
                # Copy the file a symbolic link names, never the link.
                shutil.copyfile(library.resolve(), package / library.name)
        if not TARGET_PLATFORM.startswith("win"):
            self.distribution.bundled_libraries = [package / library.name for library in libraries]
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
        platform = super().get_tag()[2]
        bundled = getattr(self.distribution, "bundled_libraries", None)
        if bundled and platform.startswith("linux_") and not TARGET_PLATFORM:
            platform = linux_platform(bundled, platform[len("linux_"):])
        return ("py3", "none", platform)


class BinaryDistribution(Distribution):
    def has_ext_modules(self) -> bool:
        return True


setup(distclass=BinaryDistribution,
      cmdclass={"build_py": BuildWithLibraries, "bdist_wheel": PlatformWheel})
