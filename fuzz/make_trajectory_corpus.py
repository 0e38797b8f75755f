#!/usr/bin/env python3
"""Writes the trajectory fuzzer's seed corpus: a few trajectories and calls in the fuzzer's input
layout (see trajectory_fuzzer.cpp), from a motion that needs a stretch to each kind of rejection.
Run it from any directory; it rewrites fuzz/trajectory_corpus/ next to itself."""
import math
import pathlib
import struct

RAW = 160  # selector byte: the next 8 bytes are the double's IEEE bits, little-endian

RAW_KNOTS, SHORT_KNOT_COUNT, NULL_WAYPOINTS, NULL_KNOTS, NULL_LIMITS = 1, 2, 4, 8, 16
REST_TO_REST, INITIAL_KNOTS, NULL_OPTIONS, BAD_REST_TO_REST = 1, 2, 4, 8


def real(value):
    return bytes([RAW]) + struct.pack("<d", value)


def case(waypoints, dof, knots, velocity, acceleration, jerk, time=0.3, period=0.01,
         rounding_period=0.004, factor=1.5, times=(0.0, 0.2, -1.0, 9.0), flags=0, retime=0,
         budget=6):
    """knots are given as they are passed: with RAW_KNOTS as knots, otherwise the first knot and
    then durations, which the fuzzer turns into |d| + 1/64 steps."""
    count = len(waypoints) // dof
    out = bytearray([flags, count + 2, dof + 1])
    for value in knots:
        out += real(value)
    for value in waypoints:
        out += real(value)
    for limits in (velocity, acceleration, jerk):
        for value in limits:
            out += real(value)
    for value in (time, period, rounding_period, factor):
        out += real(value)
    out.append(len(times))
    for value in times:
        out += real(value)
    out.append(retime | (budget << 4))
    return bytes(out)


def arm(count, dof):
    return [math.sin(2.0 * i / (count - 1) + 0.5 * j) for i in range(count) for j in range(dof)]


def main():
    wp = arm(8, 3)
    durations = [0.0] + [0.2] * 7
    limits = ([1.0] * 3, [2.0] * 3, [10.0] * 3)
    seeds = {
        "needs_a_stretch": case(wp, 3, durations, *limits),
        "room_to_spare": case(wp, 3, [0.0] + [3.0] * 7, *limits, period=0.25),
        "late_raw_knots": case(arm(5, 2), 2, [1e6, 1e6 + 1, 1e6 + 2.5, 1e6 + 3, 1e6 + 4.5],
                               [1.0] * 2, [1.0] * 2, [1.0] * 2, time=1e6 + 2.0, period=1e-7,
                               flags=RAW_KNOTS),
        "decreasing_knots": case(arm(4, 1), 1, [0.0, 1.0, 0.5, 2.0], [1.0], [1.0], [1.0],
                                 flags=RAW_KNOTS),
        "nan_time_and_bad_limits": case(wp, 3, durations, [1.0, 0.0, 1.0], [2.0] * 3,
                                        [math.inf] * 3, time=math.nan, times=(0.1, math.nan)),
        "null_arguments": case(wp, 3, durations, *limits, flags=NULL_WAYPOINTS | NULL_LIMITS),
        "short_knot_count": case(wp, 3, durations, *limits, flags=SHORT_KNOT_COUNT),
        "extreme_factor": case(wp, 3, durations, *limits, factor=1e308, period=-1.0,
                               rounding_period=5e-324),
        "retime_from_the_knots": case(wp, 3, durations, *limits, retime=INITIAL_KNOTS),
        "retime_rest_to_rest": case(wp, 3, durations, *limits, retime=REST_TO_REST, budget=0),
        "retime_two_waypoints": case(arm(2, 2), 2, [0.0, 1.0], [1.0] * 2, [2.0] * 2, [9.0] * 2,
                                     retime=REST_TO_REST | NULL_OPTIONS),
        "retime_repeated_waypoint": case([0.0, 1.0, 1.0, 2.0], 1, [0.0, 1.0, 1.0, 1.0], [1.0],
                                         [1.0], [1.0], retime=BAD_REST_TO_REST, budget=1),
        # Six joints: the checks run four joints at a time where the processor can.
        "six_joints": case(arm(10, 6), 6, [0.0] + [0.3] * 9, [1.0] * 6, [2.0] * 6, [10.0] * 6,
                           retime=INITIAL_KNOTS),
        "tiny_positions": case([x * 1e-13 for x in arm(6, 2)], 2, [0.0] + [1.0] * 5,
                               [1e-13] * 2, [1.0] * 2, [1.0] * 2, factor=1e-300),
    }
    corpus = pathlib.Path(__file__).resolve().parent / "trajectory_corpus"
    corpus.mkdir(exist_ok=True)
    for old in corpus.iterdir():
        old.unlink()
    for name, data in seeds.items():
        (corpus / name).write_bytes(data)


if __name__ == "__main__":
    main()
