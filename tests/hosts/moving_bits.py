"""The moving-state scenario of the C# checks (WrapperChecks.cs, MovingBits) timed by the Python
package: prints the same lines, which the C# host's test compares bit for bit."""

import sys

import numpy as np

sys.path.insert(0, sys.argv[1])
import veltrane  # noqa: E402

V, A, J = [1.0, 1.5], [2.0, 4.0], [10.0, 30.0]


def bits(values) -> str:
    flat = np.asarray(values, dtype=np.float64).reshape(-1)
    return " ".join(format(word, "016x") for word in flat.view(np.uint64))


i = np.arange(12, dtype=np.float64)
path = np.stack([0.02 * i * (14 - i), 0.3 * i - 0.02 * i * i], axis=1)
running = veltrane.retime(path, V, A, J)
t = 0.4 * running.total_duration
position, velocity, acceleration = running.state(t)
print("state", bits(position), bits(velocity), bits(acceleration))
following = int(np.searchsorted(running.time_knots, t + 0.01, side="right"))
steps = np.arange(1, 5, dtype=np.float64)[:, None]
fresh = path[following] + steps * np.array([0.1, -0.05])
timings = [
    ("own", running.splice(t, path[following:], latency=0.01)),
    ("onto", running.splice(t, fresh)),
    ("states", veltrane.retime(path, V, A, J, start_velocity=[0.3, -0.6],
                               start_acceleration=[-1.0, 2.0], end_velocity=[-0.2, 0.4],
                               end_acceleration=[0.5, 0.0])),
]
for name, timing in timings:
    print(f"{name}_knots", bits(timing.time_knots))
    print(f"{name}_waypoints", bits(timing.waypoints))
