"""plan(): results identical to the C interface, the error classes, read-only results."""

from __future__ import annotations

import threading

import numpy as np
import pytest
from conftest import bits, random_limits, random_path, reference

import veltrane
from veltrane.errors import error_for


def _cases():
    rng = np.random.default_rng(20261221)
    yield "two joints", np.array([[0.0, 0.0], [0.5, 0.2], [1.0, 0.8], [1.5, 1.0]]), \
        ([1.0, 1.0], [2.0, 2.0], [10.0, 10.0]), {}
    yield "one joint, one update", np.array([[0.0], [0.5], [1.5], [2.0], [3.0]]), \
        ([1.0], [2.0], [8.0]), {"max_iterations": 1}
    yield "no update at all", np.array([[0.0], [0.5], [1.5], [2.0], [3.0]]), \
        ([1.0], [2.0], [8.0]), {"max_iterations": 0}
    for index, (count, dof) in enumerate([(12, 3), (40, 6), (90, 7)]):
        yield f"random walk {index}", random_path(rng, count, dof), random_limits(rng, dof), \
            {"convergence_threshold": 1e-4, "max_iterations": 60}


CASES = list(_cases())


@pytest.mark.parametrize("name,waypoints,limits,options", CASES, ids=[c[0] for c in CASES])
def test_results_are_the_c_interfaces_bits(name, waypoints, limits, options):
    timing = veltrane.plan(waypoints, *limits, **options)
    expected = reference(waypoints, *limits,
                         threshold=options.get("convergence_threshold", 1e-3),
                         max_iterations=options.get("max_iterations", 1000))
    assert expected["status"] == ["0"]
    assert bits(timing.time_knots) == expected["time_knots"]
    assert bits(timing.segment_durations) == expected["segment_durations"]
    assert bits(timing.segment_scales) == expected["segment_scales"]
    assert [str(timing.iterations)] == expected["iterations"]
    assert bits([timing.convergence_metric]) == expected["convergence_metric"]
    assert timing.total_duration == timing.time_knots[-1]
    np.testing.assert_array_equal(timing.waypoints, waypoints)


ARM = np.array([[0.0, 0.0], [0.5, 0.2], [1.0, 0.8], [1.5, 1.0]])

# Failures the real library reports, with the exception class and the exact text it stores.
FAILURES = [
    ("three waypoints", dict(waypoints=ARM[:3]), veltrane.InvalidInput,
     "waypoint_count 必须至少为 4，dof 必须大于零"),
    ("no joints", dict(waypoints=np.zeros((5, 0)), velocity=1.0, jerk=10.0), veltrane.InvalidInput,
     "waypoint_count 必须至少为 4，dof 必须大于零"),
    ("negative iteration cap", dict(max_iterations=-1), veltrane.InvalidInput,
     "max_iterations 不能为负数"),
    ("NaN position", dict(waypoints=np.where(ARM == 0.5, np.nan, ARM)), veltrane.InvalidInput,
     "输入非法：路点位置必须全部为有限数"),
    ("zero jerk limit", dict(jerk=[10.0, 0.0]), veltrane.InvalidInput,
     "输入非法：速度、加速度和 jerk 限值必须全部为有限正数"),
    ("zero threshold", dict(convergence_threshold=0.0), veltrane.InvalidInput,
     "输入非法：收敛阈值必须为有限正数"),
    ("negative tolerance", dict(final_scale_tolerance=-1.0), veltrane.InvalidInput,
     "输入非法：最终 scale 容差必须为有限非负数"),
    ("repeated waypoint", dict(waypoints=ARM[[0, 1, 1, 2, 3]]), veltrane.InvalidInput,
     "输入非法：相邻路点段 1 的欧氏距离必须为有限正数"),
    ("huge limits", dict(velocity=1e300, acceleration=1e300, jerk=1e300), veltrane.NumericalFailure,
     "数值计算失败：三对角方程在节点 1 出现无效主元"),
    ("final scale enforced", dict(max_iterations=0, enforce_final_scale=True),
     veltrane.NotConverged, "ICSP 未收敛：global_scale=1.815676 > 1.001000"),
]


@pytest.mark.parametrize("name,changes,error,message", FAILURES, ids=[f[0] for f in FAILURES])
def test_failures_raise_their_class_with_the_librarys_message(name, changes, error, message):
    arguments = dict(waypoints=ARM, velocity=[1.0, 1.0], acceleration=2.0, jerk=[10.0, 10.0])
    arguments.update(changes)
    with pytest.raises(error) as raised:
        veltrane.plan(**arguments)
    assert isinstance(raised.value, veltrane.PlanningError)
    assert raised.value.message == message
    assert raised.value.status == error.status
    summary = str(raised.value)
    assert summary.startswith(raised.value.summary) and summary.endswith(message)
    assert summary.split(":")[0].isascii()
    # Explained in English from the message catalogue.
    assert raised.value.identifier is not None and raised.value.cause in summary

    # The same case through the C program: the same status and the same bytes.
    waypoints = np.asarray(arguments["waypoints"], dtype=np.float64)
    dof = waypoints.shape[1]
    limits = [np.broadcast_to(np.asarray(arguments[name], dtype=np.float64), (dof,))
              for name in ("velocity", "acceleration", "jerk")]
    expected = reference(waypoints, *limits,
                         threshold=changes.get("convergence_threshold", 1e-3),
                         max_iterations=changes.get("max_iterations", 1000),
                         enforce=int(changes.get("enforce_final_scale", False)),
                         tolerance=changes.get("final_scale_tolerance", 1e-3))
    assert expected["status"] == [str(error.status)]
    assert expected["message"] == [message.encode().hex()]


@pytest.mark.parametrize("status,error", [(1, veltrane.InvalidInput),
                                          (2, veltrane.NumericalFailure),
                                          (3, veltrane.NotConverged),
                                          (4, veltrane.IterationsOverflow),
                                          (7, veltrane.PlanningError)])
def test_every_status_has_its_class(status, error):
    # Status 4 needs more than 2^31 iterations, which no test can wait for; the mapping from
    # status to class is what a host relies on.
    raised = error_for(status, "迭代次数超出 C ABI i32 范围")
    assert type(raised) is error
    assert raised.status == status
    assert raised.message == "迭代次数超出 C ABI i32 范围"
    assert f"(status {status})" in str(raised)


def test_messages_belong_to_the_thread_that_failed():
    # ctypes releases the interpreter lock during the call, so these threads plan at once; each
    # must read its own failure, never another thread's message or an empty one.
    failures = {
        0: (ARM[:3], "waypoint_count 必须至少为 4，dof 必须大于零"),
        1: (np.where(ARM == 0.5, np.inf, ARM), "输入非法：路点位置必须全部为有限数"),
        2: (ARM[[0, 1, 2, 2, 3]], "输入非法：相邻路点段 2 的欧氏距离必须为有限正数"),
        3: (ARM, None),
    }
    seen: dict[int, list] = {key: [] for key in failures}

    def worker(key: int) -> None:
        waypoints, message = failures[key]
        for _ in range(200):
            try:
                veltrane.plan(waypoints, 1.0, 2.0, 10.0)
                seen[key].append(None)
            except veltrane.InvalidInput as error:
                seen[key].append(error.message)

    threads = [threading.Thread(target=worker, args=(key,)) for key in failures]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for key, (_, message) in failures.items():
        assert seen[key] == [message] * 200


def test_results_are_read_only_copies(arm):
    waypoints, velocity, acceleration, jerk = arm
    source = waypoints.copy()
    timing = veltrane.plan(source, velocity, acceleration, jerk)
    source[1, 0] = 9.0  # the timing keeps its own waypoints
    assert timing.waypoints[1, 0] == 0.5
    for name in ("time_knots", "segment_durations", "segment_scales", "waypoints",
                 "velocity_limits", "acceleration_limits", "jerk_limits"):
        array = getattr(timing, name)
        assert array.dtype == np.float64
        with pytest.raises(ValueError):
            array[0] = 1.0
    np.testing.assert_array_equal(timing.acceleration_limits, acceleration)
