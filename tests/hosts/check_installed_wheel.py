"""Run by run_python_wheel.cmake in the virtual environment the wheel was installed into.

Arguments: the environment's folder and a folder with the build's libraries. The package must
come from the environment and load both libraries from its own folder; VELTRANE_LIBRARY_DIR,
when set, must still take precedence.
"""

import os
import subprocess
import sys
from pathlib import Path

environment, build_libraries = (Path(argument).resolve() for argument in sys.argv[1:3])

if "VELTRANE_LIBRARY_DIR" not in os.environ:
    import numpy as np

    import veltrane
    from veltrane import _library

    package = Path(veltrane.__file__).resolve().parent
    assert environment in package.parents, package
    licence = (package / "LICENSE").read_text(encoding="utf-8")
    assert licence.startswith("MIT License"), licence[:40]
    timing = veltrane.plan(np.array([[0.0, 0.0], [0.5, 0.2], [1.0, 0.8], [1.5, 1.0]]),
                           1.0, 2.0, 10.0)
    batch = veltrane.plan_many([timing.waypoints] * 3, 1.0, 2.0, 10.0, workers=2)
    assert list(batch.total_duration) == [timing.total_duration] * 3
    assert timing.within_limits in (True, False)
    for library in (_library.planning(), _library.trajectory()):
        assert Path(library._name).parent == package, library._name
    print("planned with the wheel's libraries:", timing)
    # The same with the variable set: the build's libraries must be the ones loaded.
    override = subprocess.run(
        [sys.executable, __file__, *sys.argv[1:3]],
        env={**os.environ, "VELTRANE_LIBRARY_DIR": str(build_libraries)})
    sys.exit(override.returncode)
else:
    from veltrane import _library

    for library in (_library.planning(), _library.trajectory()):
        assert Path(library._name).parent == build_libraries, library._name
    print("VELTRANE_LIBRARY_DIR overrides the wheel's libraries")
