#!/usr/bin/python3
"""Plans per second and CPU time per plan for many paths from Python.

    VELTRANE_LIBRARY_DIR=build/tests/hosts/lib PYTHONPATH=python/src \\
        /usr/bin/python3 bench/many_paths.py [--paths 20000] [--small-paths 20000]

Random 7-joint paths of 50 to 200 waypoints (limits 2, 5 and 50; plan()'s default options) are
planned by a loop of plan() calls, by plan_many with 1, 2, 4 and 8 worker threads, and by
veltrane.dask.plan_paths on a LocalCluster of 2 and of 8 single-threaded worker processes (from
a pandas table in long format, and from the same table as a Dask frame indexed by path id and
persisted on the workers beforehand; results computed back into the client). Then paths of 10
waypoints compare plan_many's whole cost per path with the batch call in C alone (one call over
arrays made beforehand, no Python per path), and 2 000 paths of 200 waypoints compare plan_many
on 8 workers with 1.

CPU time is user plus system time (psutil) of this process and, for the clusters, of every
process under it, busy or idle: LocalCluster runs the scheduler and the nannies as threads of
this process and each worker as a child process, so the client, the scheduler, the nannies and
all workers count, for the whole time from the call to the computed result. Each cluster is
warm (it has planned the whole table once) and plans the table --dask-repeat times; the run of
median CPU time is shown, and the loop of plan() it is compared with runs as many times, its
median shown likewise. Each of those cluster runs also follows a run of the loop, and the median
of these pairs' ratios is shown too: on a machine shared with other work, whose speed drifts
over minutes, the pairs see the same load. The clusters' workers run without the statistical profiler that feeds
the dashboard, which they do not start (--profiler keeps it on: it costs them about 20 us of
CPU per plan). The short sections (2 000 and 10-waypoint paths) run --repeat times and show the
fastest run; the 20 000-path plan_many runs and the 10-waypoint loop go once.

Transparent huge pages are off for this process and the cluster it starts (prctl
PR_SET_THP_DISABLE; --huge-pages keeps them): NumPy asks for huge pages for every array of 4 MB
or more, and on a virtual machine whose memory is shared the first touch of such pages cost up
to 2 s for one 140 MB array, in some runs and not in others, which made one run of a Dask
section anywhere from 1.0 to 2.3 times another. The loops of small arrays do not notice.
"""

from __future__ import annotations

import argparse
import ctypes
import os
import time

import numpy as np

import veltrane
from veltrane import _batch

LIMITS = (2.0, 5.0, 50.0)
DOF = 7


def random_paths(rng, count, shortest, longest):
    paths = []
    for _ in range(count):
        steps = rng.uniform(-0.3, 0.3, size=(int(rng.integers(shortest, longest + 1)) - 1, DOF))
        steps[np.abs(steps) < 1e-3] = 1e-3
        paths.append(np.vstack([rng.uniform(-1.0, 1.0, (1, DOF)), steps]).cumsum(axis=0))
    return paths


def without_huge_pages() -> bool:
    """Turns transparent huge pages off for this process and the ones it starts (Linux)."""
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        return libc.prctl(41, 1, 0, 0, 0) == 0  # PR_SET_THP_DISABLE
    except (OSError, AttributeError):
        return False


def cpu_of(processes) -> float:
    total = 0.0
    for process in processes:
        try:
            times = process.cpu_times()
            total += times.user + times.system
        except Exception:  # a process that has gone
            pass
    return total


def measure(label, count, run, processes=None, repeat=1, median=False, reference=None):
    """Runs `run` `repeat` times; prints and returns the wall time, the CPU time per plan and the
    result of the fastest run, or with `median` of the run of median CPU time. With `reference`
    (a callable on this process alone), each run follows one run of it, and the median of the
    CPU time ratios of these pairs is printed and returned as well."""
    import psutil

    own = [psutil.Process()]
    runs = []
    ratios = []
    for _ in range(repeat):
        if reference is not None:
            before = cpu_of(own)
            reference()
            reference_cpu = cpu_of(own) - before
        every = own + (processes() if processes else [])
        cpu = cpu_of(every)
        start = time.perf_counter()
        result = run()
        wall = time.perf_counter() - start
        cpu = cpu_of(every) - cpu
        runs.append((wall, cpu / count, result))
        if reference is not None:
            ratios.append(cpu / reference_cpu)
    if median:
        chosen = sorted(runs, key=lambda one: one[1])[(len(runs) - 1) // 2]
        shown = f" (median of {repeat})"
    else:
        chosen = min(runs, key=lambda one: one[0])
        shown = f" (fastest of {repeat})" if repeat > 1 else ""
    wall, cpu_per_plan, result = chosen
    print(f"{label:<28} {count / wall:>10.0f} plans/s {wall:>8.3f} s wall "
          f"{cpu_per_plan * 1e6:>9.1f} us CPU per plan{shown}", flush=True)
    if reference is not None:
        return chosen + (sorted(ratios)[(len(ratios) - 1) // 2],)
    return chosen


def c_batch_alone(paths):
    """The batch call in C over arrays made beforehand: no Python work per path."""
    waypoints, offsets = _batch._flat_paths(paths, None)
    limits = tuple(np.full((1, DOF), value) for value in LIMITS)
    defaults = _batch._plan_defaults()
    settings = {name: defaults[name] for name in
                ("convergence_threshold", "max_iterations", "enforce_final_scale",
                 "final_scale_tolerance")}
    batch = _batch.Batch._empty(waypoints, offsets, limits, settings, False)
    options = veltrane._library.IcspOptions(settings["convergence_threshold"],
                                            settings["max_iterations"],
                                            int(settings["enforce_final_scale"]),
                                            settings["final_scale_tolerance"])
    return lambda: _batch._run(batch, options, 1, False)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--paths", type=int, default=20000)
    parser.add_argument("--small-paths", type=int, default=20000)
    parser.add_argument("--long-paths", type=int, default=2000)
    parser.add_argument("--repeat", type=int, default=5,
                        help="runs of the short sections, the fastest one shown")
    parser.add_argument("--dask-repeat", type=int, default=5,
                        help="runs on each warm cluster, the one of median CPU time shown")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--no-dask", action="store_true")
    parser.add_argument("--profiler", action="store_true",
                        help="keep the Dask workers' statistical profiler on")
    parser.add_argument("--huge-pages", action="store_true",
                        help="keep the system's transparent huge pages")
    arguments = parser.parse_args()
    if not arguments.huge_pages and not without_huge_pages():
        print("transparent huge pages stay as the system has them")
    rng = np.random.default_rng(arguments.seed)
    paths = random_paths(rng, arguments.paths, 50, 200)
    count = len(paths)
    print(f"{count} paths of {DOF} joints, 50 to 200 waypoints; {os.cpu_count()} cores here")

    def loop():
        return [veltrane.plan(path, *LIMITS) for path in paths]

    loop_wall, loop_cpu, _ = measure("loop of plan()", count, loop,
                                     repeat=arguments.dask_repeat, median=True)
    walls = {}
    for workers in (1, 2, 4, 8):
        walls[workers], _, _ = measure(f"plan_many, {workers} workers", count,
                                       lambda: veltrane.plan_many(paths, *LIMITS,
                                                                  workers=workers))
    print(f"plan_many 8 workers / 1 worker: {walls[1] / walls[8]:.2f}x faster")
    long_paths = random_paths(rng, arguments.long_paths, 200, 200)
    one, _, _ = measure("200 waypoints: plan_many, 1", len(long_paths),
                        lambda: veltrane.plan_many(long_paths, *LIMITS, workers=1),
                        repeat=arguments.repeat)
    eight, _, _ = measure("200 waypoints: plan_many, 8", len(long_paths),
                          lambda: veltrane.plan_many(long_paths, *LIMITS, workers=8),
                          repeat=arguments.repeat)
    print(f"200 waypoints: plan_many 8 workers / 1 worker: {one / eight:.2f}x faster")

    if not arguments.no_dask:
        import pandas as pd
        from distributed import Client, LocalCluster, wait

        from veltrane.dask import plan_paths

        ids = np.repeat(np.arange(count), [len(path) for path in paths])
        flat = np.concatenate(paths)
        table = pd.DataFrame({"path_id": ids, **{f"j{j}": flat[:, j] for j in range(DOF)}})
        import dask
        import dask.dataframe as dd
        import psutil

        # The clusters start no dashboard, so the workers' statistical profiler, which samples
        # every thread a hundred times a second for it, has no reader.
        quiet = {} if arguments.profiler else {"distributed.worker.profile.enabled": False}
        indexed = table.set_index("path_id")
        for workers in (2, 8):
            with dask.config.set(quiet), \
                    LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                 dashboard_address=None) as cluster, Client(cluster) as client:
                cluster_processes = lambda: psutil.Process().children(recursive=True)  # noqa

                def on_cluster(label, frame):
                    # A warm cluster: every worker has imported the package, loaded the
                    # libraries and planned the whole table once.
                    plan_paths(frame, *LIMITS).compute()
                    _, cpu, result, ratio = measure(
                        f"dask, {workers}, {label}", count,
                        lambda: plan_paths(frame, *LIMITS).compute(),
                        cluster_processes, repeat=arguments.dask_repeat, median=True,
                        reference=loop)
                    assert len(result) == count
                    print(f"dask {workers} processes, {label}: CPU per plan "
                          f"{cpu / loop_cpu:.2f}x the loop's above, {ratio:.2f}x the loop run "
                          "just before it (median of the pairs)")

                on_cluster("pandas table", table)
                # The same table as a Dask frame already on the workers (as one read there from
                # files would be), indexed by path id with known divisions: no row travels.
                spread = client.persist(dd.from_pandas(indexed, npartitions=4 * workers,
                                                       sort=True))
                wait(spread)
                on_cluster("frame on workers", spread)
                del spread

    small = random_paths(rng, arguments.small_paths, 10, 10)
    c_wall, _, _ = measure("10 waypoints: C batch alone", len(small), c_batch_alone(small),
                           repeat=arguments.repeat)
    many_wall, _, _ = measure("10 waypoints: plan_many, 1", len(small),
                              lambda: veltrane.plan_many(small, *LIMITS, workers=1),
                              repeat=arguments.repeat)
    measure("10 waypoints: loop of plan()", len(small),
            lambda: [veltrane.plan(path, *LIMITS) for path in small])
    print(f"10 waypoints: plan_many's cost per path {many_wall / c_wall:.2f}x the C call's")


if __name__ == "__main__":
    main()
