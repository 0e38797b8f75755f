"""veltrane.dask on a real cluster of two worker processes, against one plan() per path."""

from __future__ import annotations

import contextlib
import os
import signal
import sys
import time

import dask.dataframe as dd
import distributed
import numpy as np
import pandas as pd
import pytest

import veltrane
import veltrane.dask
from conftest import PACKAGE_ROOT, bits, random_path

LIMITS = (2.0, [4.0, 5.0, 6.0], 50.0)


@contextlib.contextmanager
def local_cluster():
    """A client of a new cluster of two worker processes, one thread each."""
    # The workers are new processes: they find this source tree and the libraries as we do.
    path = os.pathsep.join(filter(None, [str(PACKAGE_ROOT / "src"), os.environ.get("PYTHONPATH")]))
    saved = os.environ.get("PYTHONPATH")
    os.environ["PYTHONPATH"] = path
    try:
        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                      dashboard_address=None) as cluster, \
                distributed.Client(cluster) as client:
            yield client
    finally:
        if saved is None:
            del os.environ["PYTHONPATH"]
        else:
            os.environ["PYTHONPATH"] = saved


@pytest.fixture(scope="module")
def client():
    with local_cluster() as client:
        yield client


@pytest.fixture(scope="module")
def table():
    """Paths with ids in no particular order, the rows of the paths interleaved, one too short."""
    rng = np.random.default_rng(8)
    paths = {int(pid): random_path(rng, int(rng.integers(5, 30)), 3)
             for pid in rng.permutation(1000)[:48]}
    short = next(iter(paths))
    paths[short] = paths[short][:3]
    pieces = []
    for pid, path in paths.items():
        pieces.append(pd.DataFrame({"path_id": pid, "step": np.arange(len(path)),
                                    "a": path[:, 0], "b": path[:, 1], "c": path[:, 2]}))
    # Round robin over the paths: each path's rows stay in their order.
    frame = pd.concat(pieces).sort_values("step", kind="stable").drop(columns="step")
    return frame.reset_index(drop=True), paths


def expect_loop_results(result: pd.DataFrame, paths) -> None:
    assert sorted(result.index) == sorted(paths)
    for pid, path in paths.items():
        row = result.loc[pid]
        try:
            timing = veltrane.plan(path, *LIMITS)
        except veltrane.PlanningError as error:
            assert (row.status, row.message) == (error.status, error.message)
            assert not row.within_limits
            continue
        assert row.status == 0 and row.message == ""
        assert row.iterations == timing.iterations
        assert bits([row.total_duration]) == bits([timing.total_duration])
        assert row.within_limits == timing.within_limits
        assert row.waypoint_count == len(path)


def test_a_pandas_table_on_the_cluster(client, table):
    frame, paths = table
    planned = veltrane.dask.plan_paths(frame, *LIMITS, npartitions=6)
    assert planned.npartitions > 1
    expect_loop_results(planned.compute(), paths)
    nothing = veltrane.dask.plan_paths(frame.iloc[:0], *LIMITS).compute()
    assert len(nothing) == 0 and list(nothing.columns) == list(veltrane.dask.RESULT_COLUMNS)
    # The partitions were planned in the worker processes.
    assert any(client.run(lambda: "veltrane._batch" in sys.modules).values())


def test_a_pandas_table_without_a_cluster(table, monkeypatch):
    # No client: the pieces (as many as this machine's threads allow) go to Dask's own scheduler.
    monkeypatch.setattr(veltrane.dask, "_current_client", lambda: None)
    frame, paths = table
    planned = veltrane.dask.plan_paths(frame, *LIMITS, npartitions=3)
    expect_loop_results(planned.compute(scheduler="sync"), paths)


def test_a_dask_table_whose_partitions_split_paths(client, table):
    frame, paths = table
    # Cut by rows: nearly every path has rows in several partitions.
    split = dd.from_pandas(frame, npartitions=5, sort=False)
    planned = veltrane.dask.plan_paths(split, *LIMITS, columns=["a", "b", "c"])
    result = planned.compute()
    assert result.index.is_unique
    expect_loop_results(result, paths)


def test_a_dask_table_indexed_by_id_is_taken_as_it_is(client, table):
    frame, paths = table
    indexed = dd.from_pandas(frame.set_index("path_id").sort_index(kind="stable"),
                             npartitions=4, sort=True)
    assert indexed.known_divisions
    planned = veltrane.dask.plan_paths(indexed, *LIMITS, max_iterations=100)
    assert planned.npartitions == indexed.npartitions
    expect_loop_results(planned.compute(), paths)


def test_retimed_paths_on_the_cluster_are_one_retime_each(client, table):
    frame, paths = table
    split = dd.from_pandas(frame, npartitions=3, sort=False)
    result = veltrane.dask.plan_paths(split, *LIMITS, retime=True, rest_to_rest=True,
                                      period=0.004).compute()
    assert sorted(result.index) == sorted(paths)
    for pid, path in paths.items():
        row = result.loc[pid]
        # The short path retimes too: the retime takes two waypoints or more.
        timing = veltrane.retime(path, *LIMITS, rest_to_rest=True, period=0.004)
        assert (row.status, row.message, row.iterations) == (0, "", 0)
        assert bits([row.total_duration]) == bits([timing.total_duration])
        assert row.within_limits and row.knot_count == len(path) + 2
        assert np.isnan(row.max_deviation) and row.waypoint_count == len(path)


@pytest.fixture
def own_cluster():
    """A cluster of its own for a test that kills one of its workers (its nanny starts another)."""
    with local_cluster() as client:
        yield client


@pytest.mark.parametrize("kind", ["pandas", "dask"])
def test_a_worker_killed_mid_run_costs_time_not_the_result(own_cluster, kind):
    client = own_cluster
    rng = np.random.default_rng(33)
    # 8 partitions of about 48 retimes of 200 waypoints: a few tenths of a second each, so that
    # the kill below comes while partitions are still being planned.
    paths = [random_path(rng, 200, 3) for _ in range(384)]
    frame = pd.concat([pd.DataFrame({"path_id": pid, "a": path[:, 0], "b": path[:, 1],
                                     "c": path[:, 2]}) for pid, path in enumerate(paths)],
                      ignore_index=True)
    pids = client.run(os.getpid)
    if kind == "pandas":
        planned = veltrane.dask.plan_paths(frame, *LIMITS, npartitions=8, retime=True)
    else:
        planned = veltrane.dask.plan_paths(dd.from_pandas(frame, npartitions=8, sort=False),
                                           *LIMITS, retime=True)
    running = client.compute(planned)
    # A worker that has finished a piece (its result held only there) and plans another.
    deadline = time.monotonic() + 60.0
    victim = None
    while victim is None and time.monotonic() < deadline and not running.done():
        processing, held = client.processing(), client.has_what()
        victim = next((worker for worker in pids if processing.get(worker) and any(
            planned._name in str(key) for key in held.get(worker, ()))), None)
        time.sleep(0.005)
    assert victim is not None, "no worker was found mid-run"
    os.kill(pids[victim], signal.SIGKILL)
    # A shuffled Dask frame comes back in its partitions' order of ids.
    result = running.result(timeout=120).sort_index()
    # The worker died, and its nanny started another in its place.
    assert victim not in client.scheduler_info()["workers"]
    expected = veltrane.plan_many(paths, *LIMITS, retime=True, check_limits=True)
    assert list(result.index) == list(range(len(paths)))
    assert (result.status.to_numpy() == expected.status).all()
    assert bits(result.total_duration) == bits(expected.total_duration)
    assert bits(result.worst_ratio) == bits(expected.worst_ratio)
    assert (result.knot_count.to_numpy() == np.diff(expected.knot_offsets)).all()
    assert (result.within_limits.to_numpy() == expected.within_limits).all()


def test_mistakes_are_named(table):
    frame, _ = table
    with pytest.raises(ValueError, match="no column or index named 'id'"):
        veltrane.dask.plan_paths(frame, *LIMITS, by="id")
    with pytest.raises(TypeError, match="pandas or Dask DataFrame"):
        veltrane.dask.plan_paths(frame.to_numpy(), *LIMITS)


def test_only_veltrane_dask_imports_dask():
    import subprocess

    code = ("import sys, veltrane\n"
            "veltrane.plan_many([[[0.0], [1.0], [2.0], [3.0]]], 1.0, 1.0, 1.0)\n"
            "assert not {'dask', 'distributed', 'pandas'} & set(sys.modules), sys.modules\n")
    environment = {**os.environ, "PYTHONPATH": str(PACKAGE_ROOT / "src")}
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         env=environment)
    assert run.returncode == 0, run.stderr
