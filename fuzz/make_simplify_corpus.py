#!/usr/bin/env python3
"""Writes the simplify fuzzer's seed corpus: a few recordings in the fuzzer's input layout (see
simplify_fuzzer.cpp), from a quantised arc with a pause to each kind of rejection. Run it from any
directory; it rewrites fuzz/simplify_corpus/ next to itself."""
import math
import pathlib
import struct

RAW = 160  # selector byte: the next 8 bytes are the double's IEEE bits, little-endian

INITIAL_KNOTS, PER_JOINT_TOLERANCE, NULL_WAYPOINTS, NULL_TOLERANCE = 1, 2, 4, 8


def real(value):
    return bytes([RAW]) + struct.pack("<d", value)


def case(rows, dof, tolerance, velocity, acceleration, jerk, durations=None, period=0.0,
         flags=0):
    """rows: a list of rows, None for the previous row again; durations: the first knot and then
    durations, which the fuzzer turns into |d| + 1/64 steps."""
    out = bytearray([flags, len(rows) + 2, dof + 1])
    for row in rows:
        if row is None:
            out.append(1)
        else:
            out.append(0)
            for value in row:
                out += real(value)
    for value in durations or [0.0] * len(rows):
        out += real(value)
    for value in tolerance:
        out += real(value)
    for limits in (velocity, acceleration, jerk):
        for value in limits:
            out += real(value)
    out += real(period)
    return bytes(out)


def recording(count, dof, pause_at=None):
    rows = []
    for i in range(count):
        if pause_at is not None and pause_at <= i < pause_at + 4:
            rows.append(None)
            continue
        rows.append([round(0.4 * math.sin(2.5 * i / (count - 1) + 0.7 * j), 4)
                     for j in range(dof)])
    return rows


def main():
    limits = ([1.0] * 3, [3.0] * 3, [30.0] * 3)
    arc = recording(40, 3, pause_at=12)
    seeds = {
        "arc_with_pause": case(arc, 3, [2e-3], *limits),
        "arc_at_its_times": case(arc, 3, [1e-3, 4e-3, 2e-3], *limits, durations=[0.0] +
                                 [0.004] * 39, period=0.004,
                                 flags=INITIAL_KNOTS | PER_JOINT_TOLERANCE),
        "standing_still": case([[0.25, -0.5]] + [None] * 5, 2, [1e-3], [1.0] * 2, [1.0] * 2,
                               [1.0] * 2),
        "out_and_back": case([[0.0], [0.001], [0.5], [0.5], [0.0]], 1, [1e-2], [1.0], [3.0],
                             [30.0]),
        # Six joints: the checks run four joints at a time where the processor can.
        "six_joints": case(recording(30, 6), 6, [2e-3], [1.0] * 6, [3.0] * 6, [30.0] * 6),
        "null_tolerance": case(arc, 3, [2e-3], *limits, flags=NULL_TOLERANCE),
        "bad_tolerance": case(arc, 3, [0.0, math.nan, 1.0], *limits, flags=PER_JOINT_TOLERANCE),
        "knots_not_increasing": case(arc, 3, [2e-3], *limits, durations=[math.inf] + [0.1] * 39,
                                     flags=INITIAL_KNOTS),
    }
    corpus = pathlib.Path(__file__).resolve().parent / "simplify_corpus"
    corpus.mkdir(exist_ok=True)
    for old in corpus.iterdir():
        old.unlink()
    for name, data in seeds.items():
        (corpus / name).write_bytes(data)


if __name__ == "__main__":
    main()
