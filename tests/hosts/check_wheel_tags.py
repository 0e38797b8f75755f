"""Run by run_python_wheel.cmake on the wheel it built: checks its platform tag and its build.

Arguments: the wheel and the package's source folder. The tag must be the manylinux one that the
bundled libraries' symbol versions allow, as objdump reads them: manylinux_2_<m>_<arch> for the
newest GLIBC_2.<m> they need (with the legacy manylinux2014 name where that is 2.17 or older), in
the file name and in the WHEEL file alike; the libraries must need nothing but glibc. And every
module setup.py imports that is not in Python's standard library must be one the package
declares for its build.
"""

import ast
import platform
import re
import subprocess
import sys
import tempfile
import tomllib
import zipfile
from pathlib import Path

wheel, source = Path(sys.argv[1]), Path(sys.argv[2])

with tempfile.TemporaryDirectory() as work, zipfile.ZipFile(wheel) as archive:
    archive.extractall(work)
    libraries = sorted(Path(work).glob("veltrane/*.so*"))
    assert len(libraries) == 2, libraries
    newest = (0, 0)
    for library in libraries:
        needed = subprocess.run(["readelf", "-d", str(library)], check=True, capture_output=True,
                                text=True).stdout
        assert set(re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", needed)) <= {
            "libc.so.6", "libm.so.6"}, needed
        symbols = subprocess.run(["objdump", "-T", str(library)], check=True,
                                 capture_output=True, text=True).stdout
        versions = set(re.findall(r"\((\w+?)_[0-9.]+\)", symbols))
        assert versions == {"GLIBC"}, versions
        for major, minor in re.findall(r"\(GLIBC_(\d+)\.(\d+)[.\d]*\)", symbols):
            newest = max(newest, (int(major), int(minor)))
    wheel_file = next(Path(work).glob("*.dist-info/WHEEL")).read_text(encoding="utf-8")

arch = platform.machine()
expected = {f"manylinux_{newest[0]}_{newest[1]}_{arch}"}
if newest <= (2, 17):
    expected.add(f"manylinux2014_{arch}")
name_tags = set(wheel.name[:-len(".whl")].split("-")[-1].split("."))
assert name_tags == expected, (wheel.name, newest)
tags = re.findall(r"^Tag: (.+)$", wheel_file, re.M)
assert sorted(tags) == [f"py3-none-{tag}" for tag in sorted(expected)], wheel_file
assert "Root-Is-Purelib: false" in wheel_file, wheel_file
print(f"the bundled libraries need GLIBC {newest[0]}.{newest[1]}: tagged {sorted(expected)}")

declared = {re.split(r"[<>=!~\[; ]", requirement, maxsplit=1)[0].lower().replace("-", "_")
            for requirement in tomllib.loads(
                (source / "pyproject.toml").read_text(encoding="utf-8"))["build-system"]["requires"]}
imported = set()
for node in ast.walk(ast.parse((source / "setup.py").read_text(encoding="utf-8"))):
    if isinstance(node, ast.Import):
        imported |= {alias.name.split(".")[0] for alias in node.names}
    elif isinstance(node, ast.ImportFrom) and node.level == 0:
        imported.add(node.module.split(".")[0])
undeclared = imported - set(sys.stdlib_module_names) - declared
assert not undeclared, f"setup.py imports {sorted(undeclared)}, not in build-system.requires"
print("setup.py imports", sorted(imported - set(sys.stdlib_module_names)), "- all declared")
