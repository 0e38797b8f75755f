#!/usr/bin/python3
"""The performance tables of bench/README.md, from one run of step_bench or trajectory_bench in JSON.

    taskset -c 3 build/bench/step_bench --benchmark_repetitions=5 \
        --benchmark_report_aggregates_only --benchmark_format=json > step.json
    bench/performance_table.py step.json

    taskset -c 3 build/bench/trajectory_bench --benchmark_filter='Grid|Check|Feasible' \
        --benchmark_repetitions=5 --benchmark_report_aggregates_only \
        --benchmark_format=json > trajectory.json
    bench/performance_table.py trajectory.json

Every figure is a median of the run's repetitions, as the benchmark reports it.
"""
import json
import re
import sys

PATHS = ("avx512", "avx2", "sse2")
TITLES = {"avx512": "AVX-512", "avx2": "AVX2", "sse2": "SSE2"}


def medians(run):
    """{(path, waypoints): counters} of the plan benchmarks, and the cold call's counters."""
    plans = {}
    cold = None
    for bench in run["benchmarks"]:
        if bench.get("aggregate_name") != "median":
            continue
        match = re.match(r"plan/(\w+)/(\d+)/", bench["name"])
        if match:
            plans[(match.group(1), int(match.group(2)))] = bench
        elif bench["name"].startswith("cold_first_call/"):
            cold = bench
    return plans, cold


def waypoints(count):
    return f"{count:,}".replace(",", " ")


def trajectory_tables(run):
    """The grid against the Horner floor, and the check and the stretch against planning."""
    rows = {}
    for bench in run["benchmarks"]:
        if bench.get("aggregate_name") != "median":
            continue
        match = re.match(r"BM_(\w+?)/(\d+)(?:/(\d+))?/", bench["name"])
        if match:
            rows[(match.group(1), int(match.group(2)), match.group(3))] = bench
    sizes = sorted({size for (_, size, _) in rows})
    print("| waypoints | grid ns per value | Horner floor ns per value | × floor |")
    print("|---|---|---|---|")
    for size in sizes:
        grid = rows.get(("SampleGrid1kHz", size, None))
        if grid:
            print(f"| {waypoints(size)} | {grid['ns_per_value']:.2f} | "
                  f"{grid['floor_ns_per_value']:.2f} | {grid['x_floor']:.2f} |")
    print()
    print("| waypoints | planning call µs | check_limits µs (× plan) | "
          "feasible_stretch µs (× plan) | on 1 ms periods µs (× plan) |")
    print("|---|---|---|---|---|")
    for size in sizes:
        check = rows.get(("CheckLimits", size, None))
        free = rows.get(("FeasibleStretch", size, "0"))
        periods = rows.get(("FeasibleStretch", size, "1"))
        if not (check and free and periods):
            continue
        cells = [waypoints(size), f"{check['plan_ns'] / 1e3:.1f}"]
        for bench in (check, free, periods):
            scale = 1e-3 if bench["time_unit"] == "ns" else 1.0
            cells.append(f"{bench['real_time'] * scale:.1f} ({bench['x_plan']:.2f})")
        print("| " + " | ".join(cells) + " |")


def main(path):
    with open(path, encoding="utf-8") as file:
        run = json.load(file)
    if any(bench["name"].startswith("BM_") for bench in run["benchmarks"]):
        trajectory_tables(run)
        return
    plans, cold = medians(run)
    sizes = sorted({size for (_, size) in plans})
    paths = [p for p in PATHS if any((p, size) in plans for size in sizes)]
    header = ["waypoints"] + [f"{TITLES[p]} ns/step (× floor)" for p in paths]
    print("| " + " | ".join(header + ["heap blocks per call"]) + " |")
    print("|" + "---|" * (len(header) + 1))
    for size in sizes:
        cells = [waypoints(size)]
        blocks = ""
        for p in paths:
            bench = plans.get((p, size))
            if bench is None:
                cells.append("–")
                continue
            cells.append(f"{bench['ns_per_step']:.1f} ({bench['x_floor']:.2f})")
            blocks = f"{bench['heap_blocks']:.0f}"
        print("| " + " | ".join(cells + [blocks]) + " |")
    floors = [bench["floor_ns"] for bench in plans.values()]
    print()
    print(f"floor: {min(floors):.1f} to {max(floors):.1f} ns per step across the benchmarks")
    for p in paths:
        low, high = plans.get((p, 1000)), plans.get((p, 100000))
        if low and high:
            print(
                f"{TITLES[p]} from 1 000 to 100 000 waypoints: "
                f"{high['ns_per_step'] / low['ns_per_step']:.2f}× per step, "
                f"{high['x_floor'] / low['x_floor']:.2f}× against the floor"
            )
    if cold:
        print(
            f"cold first call: {cold['first_ns'] / 1e3:.0f} µs against "
            f"{cold['warm_ns'] / 1e3:.0f} µs warm ({cold['first_x_warm']:.2f}×)"
        )


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
