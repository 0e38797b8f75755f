"""veltrane-plan end to end: wall time and peak memory of a plain run and of each output, on the
benchmarks' arm path (7 joints) at 10 000 and 100 000 waypoints.

    /usr/bin/python3 bench/cli_end_to_end.py [--build build] [--repeat 3] [--sizes 10000,100000]

Every variant runs --repeat times in turn with the others (so that a busy machine slows them
alike); the table shows the median wall time, the largest peak resident set (the process's
ru_maxrss), the output files' size, and each median as a multiple of the plain run's.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

VARIANTS = [
    ("plain", []),
    ("--json", ["--json"]),
    ("--feasible", ["--feasible"]),
    ("--plan-only", ["--plan-only"]),
    ("--sample 1000", ["--sample", "1000", "--out", "{folder}/samples.csv"]),
    ("--plot", ["--plot", "{folder}/plot.svg"]),
]


def measure(command):
    """Wall seconds and peak resident kilobytes of one run of `command`."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    error = process.stderr.read().decode()
    process.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s\n%s" % (" ".join(command), error))
    return wall, usage.ru_maxrss


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--sizes", default="10000,100000")
    arguments = parser.parse_args()
    program = os.path.join(arguments.build, "cli", "veltrane-plan")
    generator = os.path.join(arguments.build, "bench", "arm_path_csv")
    print("| waypoints | run | wall s | x plain | peak MB | x plain | output MB |")
    print("|---|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory(prefix="veltrane_cli_bench_") as folder:
        for size in (int(text) for text in arguments.sizes.split(",")):
            path = os.path.join(folder, "arm_%d.csv" % size)
            with open(path, "w", encoding="utf-8") as handle:
                limits = subprocess.run([generator, str(size), "7"], stdout=handle,
                                        stderr=subprocess.PIPE, check=True).stderr.decode().split()
            flags = ["--vmax", limits[0], "--amax", limits[1], "--jmax", limits[2]]
            walls = {name: [] for name, _ in VARIANTS}
            peaks = {name: [] for name, _ in VARIANTS}
            for _ in range(arguments.repeat):
                for name, extra in VARIANTS:
                    command = [program, path] + flags + [part.format(folder=folder)
                                                         for part in extra]
                    wall, peak = measure(command)
                    walls[name].append(wall)
                    peaks[name].append(peak)
            plain_wall = statistics.median(walls["plain"])
            plain_peak = max(peaks["plain"])
            for name, extra in VARIANTS:
                outputs = [part.format(folder=folder) for part in extra if "{folder}" in part]
                size_mb = sum(os.path.getsize(output) for output in outputs) / 1e6
                wall = statistics.median(walls[name])
                peak = max(peaks[name])
                print("| %d | %s | %.3f | %.3f | %.1f | %.3f | %s |" % (
                    size, name, wall, wall / plain_wall, peak / 1024.0, peak / plain_peak,
                    "%.2f" % size_mb if outputs else ""))
                for output in outputs:
                    os.remove(output)


if __name__ == "__main__":
    main()
