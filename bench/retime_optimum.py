#!/usr/bin/python3
"""How far the retime lands from the optimum of its own motion family.

The family: per joint the clamped cubic spline (zero velocity at both ends) through the given
waypoints, only the knot times free. The optimum is searched here independently of the library:
a sequential LP over the log-durations (SciPy's linprog, HiGHS) with a trust region, every limit
on the exact peaks of the spline (the velocity at every knot and at every interior turn, the
acceleration at every knot, the jerk of every segment), each linearised with its exact derivative
through the moment solve (a dense inverse of the tridiagonal matrix, written here in numpy). Every
trial timing is stretched uniformly to the limits and kept only when its total is shorter; the
optimum starts from the retime's own knots and from the planner's timing stretched, keeps the
better, and is verified by dense sampling of the splines.

    bench/retime_optimum.py --trajectory LIB --planner LIB [--cases N] [--families f,g]
                            [--sizes n,m] [--compare LIB] [--max-ratio R] [--json F]

LIB are the two shared libraries (libveltrane_trajectory.so, libveltrane_native_planning.so); the
script prints, per family and size, the median and the worst of retime / optimum.
"""
import argparse
import ctypes
import json
import sys

import numpy as np
import scipy.optimize
import scipy.sparse


# ------------------------------------------------------------------ the libraries through ctypes
class RetimeOptions(ctypes.Structure):
    _fields_ = [("rest_to_rest", ctypes.c_int32), ("evaluation_budget", ctypes.c_int32),
                ("period", ctypes.c_double), ("initial_knots", ctypes.POINTER(ctypes.c_double)),
                ("initial_knot_count", ctypes.c_int32), ("reserved", ctypes.c_int32)]


class IcspOptions(ctypes.Structure):
    _fields_ = [("convergence_threshold", ctypes.c_double), ("max_iterations", ctypes.c_int32),
                ("enforce_final_scale", ctypes.c_int32), ("final_scale_tolerance", ctypes.c_double)]


def doubles(array):
    array = np.ascontiguousarray(array, dtype=np.float64)
    return array, array.ctypes.data_as(ctypes.POINTER(ctypes.c_double))


class Libraries:
    def __init__(self, trajectory, planner):
        self.t = ctypes.CDLL(trajectory)
        self.p = ctypes.CDLL(planner)
        self.t.veltrane_trajectory_duration.restype = ctypes.c_double
        self.t.veltrane_trajectory_retime.restype = ctypes.c_int32
        self.p.veltrane_icsp_plan.restype = ctypes.c_int32

    def retime(self, q, v, a, j, budget=0):
        n, dof = q.shape
        handle = ctypes.c_void_p()
        options = RetimeOptions(0, budget, 0.0, None, 0, 0)
        keep = [doubles(x) for x in (q, v, a, j)]
        status = self.t.veltrane_trajectory_retime(
            keep[0][1], n, dof, keep[1][1], keep[2][1], keep[3][1], ctypes.byref(options),
            ctypes.byref(handle))
        if status != 0:
            raise RuntimeError(f"retime status {status}")
        knots = np.empty(n)
        self.t.veltrane_trajectory_time_knots(handle, knots.ctypes.data_as(
            ctypes.POINTER(ctypes.c_double)))
        self.t.veltrane_trajectory_free(handle)
        return knots

    def plan(self, q, v, a, j):
        n, dof = q.shape
        # The record's first field is its knots.
        result = ctypes.POINTER(ctypes.POINTER(ctypes.c_double))()
        options = IcspOptions(1e-3, 1000, 0, 0.0)
        keep = [doubles(x) for x in (q, v, a, j)]
        status = self.p.veltrane_icsp_plan(keep[0][1], n, dof, keep[1][1], keep[2][1], keep[3][1],
                                           ctypes.byref(options), ctypes.byref(result))
        if status != 0:
            return None
        knots = np.array(result.contents[:n])
        self.p.veltrane_icsp_result_free(result)
        return knots


# ------------------------------------------------------------------ the spline and its peaks
class Spline:
    """The clamped splines of every joint over durations h, with the moment solve's inverse."""

    def __init__(self, q, h):
        self.q, self.h = q, h
        n = len(h)
        dq = np.diff(q, axis=0)
        self.s = dq / h[:, None]
        A = np.zeros((n + 1, n + 1))
        A[0, 0], A[0, 1] = 2 * h[0], h[0]
        for i in range(1, n):
            A[i, i - 1], A[i, i], A[i, i + 1] = h[i - 1], 2 * (h[i - 1] + h[i]), h[i]
        A[n, n - 1], A[n, n] = h[n - 1], 2 * h[n - 1]
        r = np.zeros((n + 1, q.shape[1]))
        r[0] = 6 * self.s[0]
        r[1:n] = 6 * (self.s[1:] - self.s[:-1])
        r[n] = -6 * self.s[n - 1]
        self.A = A
        self.M = np.linalg.solve(A, r)

    def coefficients(self):
        h, M, s = self.h[:, None], self.M, self.s
        a = (M[1:] - M[:-1]) / (6 * h)
        b = M[:-1] / 2
        c = s - h * (2 * M[:-1] + M[1:]) / 6
        return a, b, c

    def need(self, v, acc, jerk):
        """Each segment's stretch need on the exact peaks."""
        a, b, c = self.coefficients()
        h = self.h[:, None]
        vel = np.maximum(np.abs(c), np.abs(3 * a * h * h + 2 * b * h + c))
        with np.errstate(divide="ignore", invalid="ignore"):
            t = -b / (3 * a)
            inside = (a != 0) & (t > 0) & (t < h)
            vmid = np.where(inside, np.abs(c - b * b / (3 * a)), 0.0)
        vel = np.maximum(vel, vmid)
        accel = np.maximum(np.abs(2 * b), np.abs(6 * a * h + 2 * b))
        jk = np.abs(6 * a)
        return np.max(np.maximum(np.maximum(vel / v, np.sqrt(accel / acc)), np.cbrt(jk / jerk)),
                      axis=1)

    def sensitivities(self):
        """d M / d h (n+1 × n per joint) through the moment solve: A dM = −(dA M − dr)."""
        n = len(self.h)
        Ainv = np.linalg.inv(self.A)
        dof = self.q.shape[1]
        M, s, h = self.M, self.s, self.h
        out = np.empty((dof, n + 1, n))
        k = np.arange(n)
        for j in range(dof):
            # ∂R_k/∂h_k and ∂R_{k+1}/∂h_k with R = A M − r.
            top = (2 * M[:-1, j] + M[1:, j]) + 6 * s[:, j] / h
            bottom = (M[:-1, j] + 2 * M[1:, j]) - 6 * s[:, j] / h
            out[j] = -(Ainv[:, k] * top[None, :] + Ainv[:, k + 1] * bottom[None, :])
        return out


def dense_check(q, knots, v, acc, jerk, samples=64):
    """The largest ratio to the limits by dense sampling (independent of the need formula)."""
    h = np.diff(knots)
    sp = Spline(q, h)
    a, b, c = sp.coefficients()
    t = np.linspace(0, 1, samples)[:, None, None] * h[None, :, None]
    vel = 3 * a * t * t + 2 * b * t + c
    ac = 6 * a * t + 2 * b
    return max(np.max(np.abs(vel) / v), np.max(np.abs(ac) / acc), np.max(np.abs(6 * a) / jerk))


# ------------------------------------------------------------------ the sequential LP
def constraint_rows(sp, v, acc, jerk, dM, slack):
    """The linearised limits in log form near activity: rows g + G Δx ≤ 0 over x = log h."""
    n = len(sp.h)
    h = sp.h
    a, b, c = sp.coefficients()
    M, s = sp.M, sp.s
    dof = sp.q.shape[1]
    eye = np.eye(n)
    values, grads = [], []

    def add(value, grad, limit):
        # log |value| − log limit; grad is d value / d h (rows × n), turned into d/d log h.
        mag = np.abs(value)
        keep = mag > limit * np.exp(-slack)
        if not np.any(keep):
            return
        values.append(np.log(mag[keep] / limit))
        g = grad[keep] / value[keep, None] * h[None, :]
        grads.append(g)

    for j in range(dof):
        D = dM[j]
        # Knot accelerations M_k.
        add(M[:, j], D, acc[j])
        # Jerk (M_{i+1} − M_i) / h_i.
        dj = (D[1:] - D[:-1]) / h[:, None] - eye * ((M[1:, j] - M[:-1, j]) / h ** 2)[:, None]
        add((M[1:, j] - M[:-1, j]) / h, dj, jerk[j])
        # Start velocity c_i = s_i − h_i (2 M_i + M_{i+1}) / 6 and end velocity
        # c_i + h_i (M_i + 2 M_{i+1}) / 6 ... the end of segment i is the start of i + 1 except
        # at the last knot (zero); the start of segment 0 is zero too.
        ds = -eye * (s[:, j] / h)[:, None]
        dc = ds - eye * ((2 * M[:-1, j] + M[1:, j]) / 6)[:, None] - h[:, None] * (
            2 * D[:-1] + D[1:]) / 6
        add(c[:, j][1:], dc[1:], v[j])
        # Interior turns: v* = c − b² / (3a).
        aa, bb, cc = a[:, j], b[:, j], c[:, j]
        with np.errstate(divide="ignore", invalid="ignore"):
            t = -bb / (3 * aa)
            inside = (aa != 0) & (t > 0) & (t < h)
        if np.any(inside):
            da = (D[1:] - D[:-1]) / (6 * h[:, None]) - eye * (aa / h)[:, None]
            db = D[:-1] / 2
            vstar = cc - bb * bb / (3 * aa)
            dv = dc - (2 * bb / (3 * aa))[:, None] * db + (bb * bb / (3 * aa * aa))[:, None] * da
            add(np.where(inside, vstar, 0.0), np.where(inside[:, None], dv, 0.0), v[j])
    if not values:
        return np.zeros(0), np.zeros((0, n))
    return np.concatenate(values), np.vstack(grads)


def stretched(q, h, v, acc, jerk):
    return h * Spline(q, h).need(v, acc, jerk).max()


def optimise(q, h0, v, acc, jerk, steps=300, radius=0.3):
    """The sequential LP from durations h0; returns the best stretched durations found."""
    h = stretched(q, h0, v, acc, jerk)
    best = h.sum()
    n = len(h)
    quiet = 0
    for _ in range(steps):
        sp = Spline(q, h)
        dM = sp.sensitivities()
        g, G = constraint_rows(sp, v, acc, jerk, dM, slack=3 * radius + 0.05)
        G[np.abs(G) < 1e-10] = 0.0
        bounds = [(-radius, radius)] * n
        lp = scipy.optimize.linprog(h, A_ub=scipy.sparse.csr_matrix(G), b_ub=-g, bounds=bounds,
                                    method="highs")
        if lp.status != 0:
            radius *= 0.5
            if radius < 1e-6:
                break
            continue
        trial = stretched(q, h * np.exp(lp.x), v, acc, jerk)
        if np.all(np.isfinite(trial)) and trial.sum() < best * (1 - 1e-9):
            gain = 1 - trial.sum() / best
            h, best = trial, trial.sum()
            radius = min(1.0, radius * 1.5)
            quiet = quiet + 1 if gain < 1e-6 else 0
            if quiet >= 5:
                break
        else:
            radius *= 0.5
            if radius < 1e-5:
                break
    return h


# ------------------------------------------------------------------ the families
def limits(rng, dof):
    v = 2.0 * rng.uniform(0.5, 1.5, dof)
    a = 5.0 * rng.uniform(0.5, 1.5, dof)
    j = 50.0 * rng.uniform(0.5, 1.5, dof)
    return v, a, j


def sines(rng, n, dof):
    s = np.linspace(0, 1, n)[:, None]
    q = np.zeros((n, dof))
    for _ in range(3):
        q += rng.uniform(0.2, 0.6, dof) * np.sin(2 * np.pi * rng.uniform(0.5, 2.0, dof) * s
                                                    + rng.uniform(0, 2 * np.pi, dof))
    return q


def walks(rng, n, dof):
    return np.cumsum(rng.normal(0.0, 3.0 / np.sqrt(n), (n, dof)), axis=0)


def corners(rng, n, dof):
    # The vias are waypoints themselves: each leg gets a share of the rows by its length.
    vias = rng.uniform(-1.0, 1.0, (int(rng.integers(5, 11)), dof))
    lengths = np.linalg.norm(np.diff(vias, axis=0), axis=1)
    legs = len(lengths)
    rows = np.maximum(1, np.floor((n - 1 - legs) * lengths / lengths.sum()).astype(int) + 1)
    rows[np.argmax(lengths)] += (n - 1) - rows.sum()
    parts = [vias[i] + np.linspace(0, 1, rows[i], endpoint=False)[:, None] * (vias[i + 1] - vias[i])
             for i in range(legs)]
    return np.vstack(parts + [vias[-1:]])


def noisy(rng, n, dof):
    s = np.linspace(0, 1, n)[:, None]
    q = rng.uniform(0.3, 1.0, dof) * np.sin(np.pi * rng.uniform(0.5, 1.5, dof) * s
                                           + rng.uniform(0, np.pi, dof))
    return q + rng.normal(0.0, 0.05, (n, dof))


FAMILIES = {"sines": (sines, [16, 100, 300, 1000]), "walks": (walks, [16, 100, 300, 1000]),
            "corners": (corners, [100, 300, 1000]), "noisy": (noisy, [16, 32])}


def case(family, n, seed):
    rng = np.random.default_rng(seed)
    dof = int(rng.integers(2, 7))
    q = FAMILIES[family][0](rng, n, dof)
    return q, limits(rng, dof)


def judge(libs, q, lim, other_knots=(), steps=0):
    """retime duration, optimum duration (and the optimum's dense check). The optimum starts from
    the retime's knots, from every timing in other_knots and from the planner's timing."""
    v, a, j = lim
    knots = libs.retime(q, v, a, j)
    starts = [np.diff(knots)] + [np.diff(k) for k in other_knots]
    plan = libs.plan(q, v, a, j) if len(q) >= 4 else None
    if plan is not None:
        starts.append(np.diff(plan))
    best = None
    for start in starts:
        h = optimise(q, start, v, a, j, steps=steps or (150 if len(q) > 400 else 300))
        if best is None or h.sum() < best.sum():
            best = h
    ratio = dense_check(q, np.concatenate([[0.0], np.cumsum(best)]), v, a, j)
    # Dense sampling sees at most the exact peaks; a sampled ratio above 1 by more than rounding
    # would mean the optimum's own peaks are wrong.
    assert ratio <= 1 + 1e-9, ratio
    return knots[-1] - knots[0], best.sum()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--trajectory", required=True)
    parser.add_argument("--planner", required=True)
    parser.add_argument("--cases", type=int, default=5)
    parser.add_argument("--families", default=",".join(FAMILIES))
    parser.add_argument("--sizes", default="")
    parser.add_argument("--json", default="")
    parser.add_argument("--steps", type=int, default=0,
                        help="LP steps from each start (default 300, 150 above 400 waypoints)")
    parser.add_argument("--max-ratio", type=float, default=0.0,
                        help="exit 1 when a retime is longer than this times the optimum")
    parser.add_argument("--compare", default="",
                        help="another trajectory library (e.g. an older build): its retime is "
                             "judged against the same optimum, which also starts from its knots")
    args = parser.parse_args()
    libs = Libraries(args.trajectory, args.planner)
    other = Libraries(args.compare, args.planner) if args.compare else None
    rows = []
    for family in args.families.split(","):
        sizes = [int(s) for s in args.sizes.split(",")] if args.sizes else FAMILIES[family][1]
        for n in sizes:
            ratios, others = [], []
            for seed in range(args.cases):
                q, lim = case(family, n, 1000 * n + seed)
                other_knots = [other.retime(q, *lim)] if other else []
                retimed, optimum = judge(libs, q, lim, other_knots, args.steps)
                ratios.append(retimed / optimum)
                if other:
                    others.append((other_knots[0][-1] - other_knots[0][0]) / optimum)
            row = {"family": family, "n": n, "median": float(np.median(ratios)),
                   "worst": float(np.max(ratios)), "ratios": ratios}
            line = f"{family:8s} {n:5d}  median {np.median(ratios):.3f}  worst {np.max(ratios):.3f}"
            if other:
                row.update(compared_median=float(np.median(others)),
                           compared_worst=float(np.max(others)), compared=others)
                line += f"   compared: median {np.median(others):.3f}  worst {np.max(others):.3f}"
            rows.append(row)
            print(line, flush=True)
    if args.json:
        with open(args.json, "w") as out:
            json.dump(rows, out, indent=1)
    if args.max_ratio > 0.0 and any(row["worst"] > args.max_ratio for row in rows):
        print(f"a retime is longer than {args.max_ratio} times the optimum", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
