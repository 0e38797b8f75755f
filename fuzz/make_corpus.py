#!/usr/bin/env python3
"""Writes the fuzzer's seed corpus: a few planning calls in the fuzzer's input layout (see
plan_fuzzer.cpp), from converging problems to each kind of early rejection. Run it from any
directory; it rewrites fuzz/corpus/ next to itself."""
import math
import pathlib
import struct

RAW = 160  # selector byte: the next 8 bytes are the double's IEEE bits, little-endian
SPECIAL = 176  # selector byte of specials[0]
NAN_SPECIAL = SPECIAL + 4
INF_SPECIAL = SPECIAL + 2


def real(value):
    return bytes([RAW]) + struct.pack("<d", value)


def count(value):
    """A count code: small values as a signed byte, 127 for INT32_MAX, -128 for INT32_MIN."""
    return struct.pack("<b", value)


def call(waypoints, dof, velocity, acceleration, jerk, threshold=1e-3, max_iterations=50,
         enforce=0, tolerance=0.0, flags=0, waypoint_count=None, dof_code=None):
    if waypoint_count is None:
        waypoint_count = len(waypoints) // dof
    out = bytearray([flags])
    out += count(waypoint_count)
    out += count(dof if dof_code is None else dof_code)
    out += threshold if isinstance(threshold, bytes) else real(threshold)
    out += struct.pack("<b", max_iterations)
    out += bytes([enforce])  # 0 -> 0, 1 -> 1 (see decode_enforce)
    out += real(tolerance)
    for limits in (velocity, acceleration, jerk):
        for value in limits:
            out += value if isinstance(value, bytes) else real(value)
    for value in waypoints:
        out += value if isinstance(value, bytes) else real(value)
    return bytes(out)


def arm_sweep():
    positions = []
    for i in range(32):
        s = i / 31
        for j in range(6):
            positions.append((1.2 + 0.3 * j) * math.sin(4.0 * s + 0.7 * j) + 0.4 * s * (j % 3))
    return call(positions, 6, [2.0, 2.0, 2.5, 3.0, 3.0, 4.0], [5.0, 5.0, 6.0, 8.0, 8.0, 10.0],
                [40.0, 40.0, 50.0, 60.0, 60.0, 80.0], threshold=1e-3, max_iterations=127,
                enforce=1, tolerance=0.05)


def wander(enforce):
    positions = []
    for i in range(12):
        positions += [0.01 * i + 0.05 * math.sin(1.7 * i), 0.05 * math.cos(2.3 * i)]
    return call(positions, 2, [1.0, 1.5], [2.0, 3.0], [10.0, 20.0], threshold=1e-9,
                max_iterations=30, enforce=enforce, tolerance=0.0)


LINE = [0.0, 1.0, 2.5, 3.0]
UNIT = [1.0]

SEEDS = {
    "converging_arm_sweep": arm_sweep(),
    "converging_line": call(LINE, 1, [2.0], [5.0], [40.0], enforce=1, tolerance=0.05),
    "capped_wander": wander(enforce=0),
    "rejected_wander": wander(enforce=1),
    "null_pointers": call(LINE, 1, UNIT, UNIT, UNIT, flags=0x3F),
    "null_waypoints": call(LINE, 1, UNIT, UNIT, UNIT, flags=0x02),
    "too_few_waypoints": call(LINE[:3], 1, UNIT, UNIT, UNIT),
    "extreme_counts": call([], 1, [], [], [], waypoint_count=127, dof_code=0),
    "negative_iterations": call(LINE, 1, UNIT, UNIT, UNIT, max_iterations=-128),
    "non_finite_values": call([0.0, bytes([NAN_SPECIAL]), 2.0, 3.0], 1, UNIT,
                              [bytes([INF_SPECIAL])], UNIT),
    "pivot_failure": call([0.0, 1e-17, 2e-17, 3e-17], 1, UNIT, UNIT, UNIT),
    "scale_overflow": call([0.0, 1.0, 2.0, 3.0], 1, [1e-320], UNIT, UNIT),
    "absorbed_knot": call([0.0, 0.0, 1e20, 0.0, 1e20, 1e-5, 1e20, 1.0], 2, [1.0, 1.0],
                          [1.0, 1.0], [1.0, 1.0]),
}


def main():
    corpus = pathlib.Path(__file__).resolve().parent / "corpus"
    corpus.mkdir(exist_ok=True)
    for old in corpus.iterdir():
        old.unlink()
    for name, data in SEEDS.items():
        (corpus / name).write_bytes(data)


if __name__ == "__main__":
    main()
