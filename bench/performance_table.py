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


def medians(run, prefix="plan"):
    """{(path, waypoints): counters} of the benchmarks named prefix/path/waypoints, and the cold
    call's counters."""
    plans = {}
    cold = None
    for bench in run["benchmarks"]:
        if bench.get("aggregate_name") != "median":
            continue
        match = re.match(prefix + r"/(\w+)/(\d+)/", bench["name"])
        if match:
            plans[(match.group(1), int(match.group(2)))] = bench
        elif bench["name"].startswith("cold_first_call/"):
            cold = bench
    return plans, cold


def reference_range(plans, key, label):
    """The least and the largest of a reference's ns per step across the rows."""
    values = [bench[key] for bench in plans.values()]
    print()
    print(f"{label}: {min(values):.1f} to {max(values):.1f} ns per step across the benchmarks")


def size_ends(plans, paths):
    """(path, row at 1 000, row at 100 000 waypoints) of each path that has both."""
    for p in paths:
        low, high = plans.get((p, 1000)), plans.get((p, 100000))
        if low and high:
            yield p, low, high


def division_floors(run):
    """{path: counters} of the division floor rows."""
    floors = {}
    for bench in run["benchmarks"]:
        match = re.match(r"division_floor/(\w+)/", bench["name"])
        if match and bench.get("aggregate_name") == "median":
            floors[match.group(1)] = bench
    return floors


def c_tables(run):
    """The plan_vs_c rows: each step against the plain C iteration and the division floor."""
    plans, _ = medians(run, "plan_vs_c")
    if not plans:
        return
    sizes = sorted({size for (_, size) in plans})
    paths = [p for p in PATHS if any((p, size) in plans for size in sizes)]
    header = ["waypoints"] + [f"{TITLES[p]} ns/step (× C, × division floor)" for p in paths]
    print()
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for size in sizes:
        cells = [waypoints(size)]
        for p in paths:
            bench = plans.get((p, size))
            cells.append("–" if bench is None else
                         f"{bench['ns_per_step']:.2f} ({bench['x_c']:.3f}, {bench['x_div']:.2f})")
        print("| " + " | ".join(cells) + " |")
    reference_range(plans, "c_ns_per_step", "C iteration")
    for p, low, high in size_ends(plans, paths):
        print(f"{TITLES[p]}: the 1 000-waypoint step is {low['x_c'] / high['x_c']:.2f}× the "
              f"100 000-waypoint step against the C iteration")
    for p, bench in division_floors(run).items():
        print(f"division floor {TITLES[p]}: {bench['ns_per_step']:.2f} ns per step "
              f"({bench['divisions_per_step']:.2f} vector divisions), {bench['x_c']:.3f}× the C "
              f"iteration")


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


def step_table(plans):
    """The plan rows: each step against the scalar floor."""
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
    reference_range(plans, "floor_ns", "floor")
    for p, low, high in size_ends(plans, paths):
        print(
            f"{TITLES[p]} from 1 000 to 100 000 waypoints: "
            f"{high['ns_per_step'] / low['ns_per_step']:.2f}× per step, "
            f"{high['x_floor'] / low['x_floor']:.2f}× against the floor"
        )


def main(path):
    with open(path, encoding="utf-8") as file:
        run = json.load(file)
    if any(bench["name"].startswith("BM_") for bench in run["benchmarks"]):
        trajectory_tables(run)
        return
    plans, cold = medians(run)
    if plans:
        step_table(plans)
    if cold:
        print(
            f"cold first call: {cold['first_ns'] / 1e3:.0f} µs against "
            f"{cold['warm_ns'] / 1e3:.0f} µs warm ({cold['first_x_warm']:.2f}×)"
        )
    c_tables(run)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
