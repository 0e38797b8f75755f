#!/usr/bin/python3
"""How far the retime lands from the optimum of its own motion family.

The family: per joint the clamped cubic spline (zero velocity at both ends) through the given
waypoints, only the knot times free. The optimum is searched here independently of the library:
a sequential LP over the log-durations (SciPy's linprog, HiGHS) with a trust region steered by
the ratio of the actual to the predicted gain. Every limit is taken on the exact peaks of the
spline (the velocity at every knot and at every interior turn, the acceleration at every knot,
the jerk of every segment), each linearised with its exact derivative through the moment solve
(the columns of the tridiagonal matrix's inverse, cut where they have decayed below rounding).
Every trial timing is stretched uniformly to the limits and kept only when its total is shorter.
The search starts from every timing it is given (the retime's knots, another library's knots,
the planner's timing) and from timings of its own: uniform, by the joints' distances, and one
that gives every segment the time its own waypoints need, which is long at a corner; the best
is perturbed and searched again. The best is verified by dense sampling of the splines.

    bench/retime_optimum.py --trajectory LIB --planner LIB [--compare LIB ...] [--jobs J]
                            [--families f,g] [--sizes n[:paths],...] [--cases N] [--json F]
    bench/retime_optimum.py --trajectory LIB --planner LIB --campaign [--families f]
                            [--max-ratio R]

LIB are the shared libraries (libveltrane_trajectory.so, libveltrane_native_planning.so; --compare
another build of the first). The first form prints, per family and size, the median and the worst
of retime / optimum for every library (the full run: every family at its default sizes, about 15
minutes with --jobs 2). The second, quick one (seconds) times every family at 2 to 1 000 waypoints
and checks each timing by dense sampling and against the planner's timing stretched, and the
paths up to 24 waypoints against the optimum; it fails when a check fails or a ratio exceeds R.
"""
import argparse
import ctypes
import json
import multiprocessing
import sys
import time

import numpy as np
import scipy.linalg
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
def moments(q, h):
    """The knot accelerations M (knots × joints) of the clamped splines over durations h."""
    n = len(h)
    s = np.diff(q, axis=0) / h[:, None]
    ab = np.zeros((3, n + 1))
    ab[0, 1:] = h
    ab[2, :-1] = h
    ab[1, 0], ab[1, n] = 2 * h[0], 2 * h[-1]
    ab[1, 1:n] = 2 * (h[:-1] + h[1:])
    r = np.empty((n + 1, q.shape[1]))
    r[0] = 6 * s[0]
    r[1:n] = 6 * (s[1:] - s[:-1])
    r[n] = -6 * s[-1]
    return scipy.linalg.solve_banded((1, 1), ab, r), s, ab


def coefficients(q, h):
    """Per segment and joint p(t) = a t³ + b t² + c t + q_i, and the moments."""
    M, s, _ = moments(q, h)
    hh = h[:, None]
    a = (M[1:] - M[:-1]) / (6 * hh)
    b = M[:-1] / 2
    c = s - hh * (2 * M[:-1] + M[1:]) / 6
    return a, b, c, M, s


def needs(q, h, v, acc, jerk):
    """Each segment's stretch need on the exact peaks."""
    a, b, c, _, _ = coefficients(q, h)
    hh = h[:, None]
    vel = np.maximum(np.abs(c), np.abs(3 * a * hh * hh + 2 * b * hh + c))
    with np.errstate(divide="ignore", invalid="ignore"):
        t = -b / (3 * a)
        inside = (a != 0) & (t > 0) & (t < hh)
        vmid = np.where(inside, np.abs(c - b * b / (3 * a)), 0.0)
    vel = np.maximum(vel, vmid)
    accel = np.maximum(np.abs(2 * b), np.abs(6 * a * hh + 2 * b))
    jk = np.abs(6 * a)
    return np.max(np.maximum(np.maximum(vel / v, np.sqrt(accel / acc)), np.cbrt(jk / jerk)),
                  axis=1)


def stretched(q, h, v, acc, jerk):
    """h stretched uniformly so that its most demanding segment is at its limit."""
    return h * needs(q, h, v, acc, jerk).max()


def dense_ratio(q, knots, v, acc, jerk, samples=65):
    """The largest ratio to the limits by dense sampling (independent of the peak formulas): the
    velocity and acceleration at samples points of every segment (both ends included), the jerk
    from the difference of the accelerations at the two ends."""
    knots = np.asarray(knots, dtype=np.float64)
    h = np.diff(knots)
    a, b, c, M, _ = coefficients(q, h)
    worst = 0.0
    for lo in range(0, len(h), 256):
        sl = slice(lo, lo + 256)
        t = np.linspace(0, 1, samples)[:, None, None] * h[None, sl, None]
        vel = (3 * a[sl] * t + 2 * b[sl]) * t + c[sl]
        ac = 6 * a[sl] * t + 2 * b[sl]
        worst = max(worst, np.max(np.abs(vel) / v), np.max(np.abs(ac) / acc))
    jk = np.abs(M[1:] - M[:-1]) / h[:, None]
    return max(worst, np.max(jk / jerk))


# ------------------------------------------------------------------ the linearised limits
def band_inverse(ab, w):
    """The band |c − r| ≤ w of the inverse of the tridiagonal matrix ab (solve_banded's layout),
    as B[r, w + c − r]. One right-hand side holds unit vectors 2w + 1 apart: a column of the
    inverse decays at least geometrically (the matrix is diagonally dominant by a factor of two),
    so within its own band each response is its own column to far below rounding of the step."""
    n1 = ab.shape[1]
    stride = min(n1, 2 * w + 1)
    rhs = np.zeros((n1, stride))
    rhs[np.arange(n1), np.arange(n1) % stride] = 1.0
    x = scipy.linalg.solve_banded((1, 1), ab, rhs)
    r = np.arange(n1)[:, None]
    c = r + np.arange(-w, w + 1)[None, :]
    inside = (c >= 0) & (c < n1)
    return np.where(inside, x[r, np.clip(c, 0, n1 - 1) % stride], 0.0)


class Linearised:
    """Every limit near activity at durations h as rows g + G Δx ≤ 0 over x = log h, each row the
    log of a peak's ratio to its limit. The derivatives come from dM/dh = −A⁻¹ (∂A/∂h M − ∂r/∂h);
    a column of A⁻¹ decays geometrically away from its diagonal, so only `band` entries each side
    are kept."""

    def __init__(self, q, h, v, acc, jerk, band=30):
        self.q, self.h = q, h
        self.lim = (v, acc, jerk)
        n = len(h)
        self.n = n
        a, b, c, M, s = coefficients(q, h)
        self.a, self.b, self.c, self.M, self.s = a, b, c, M, s
        _, _, ab = moments(q, h)
        w = min(band, n + 1)
        self.w = w
        self.inv_band = band_inverse(ab, w + 2)
        # Per joint ∂R_k/∂h_k and ∂R_{k+1}/∂h_k with R = A M − r.
        self.top = (2 * M[:-1] + M[1:]) + 6 * s / h[:, None]
        self.bottom = (M[:-1] + 2 * M[1:]) - 6 * s / h[:, None]

    def inverse(self, r, c):
        """(A⁻¹)_rc, zero outside the band."""
        w = self.inv_band.shape[1] // 2
        off = c - r + w
        inside = (off >= 0) & (off <= 2 * w)
        return np.where(inside, self.inv_band[r, np.clip(off, 0, 2 * w)], 0.0)

    def dM(self, rows, cols, joint):
        """∂M_rows/∂h_cols for joint, rows (m,1) and cols (m,k) with out-of-range cols masked."""
        n = self.n
        valid = (cols >= 0) & (cols < n)
        cc = np.clip(cols, 0, n - 1)
        rr = np.broadcast_to(rows, cc.shape)
        val = -(self.inverse(rr, cc) * self.top[cc, joint] + self.inverse(rr, cc + 1) *
                self.bottom[cc, joint])
        return np.where(valid, val, 0.0)

    def rows(self, slack):
        n, w = self.n, self.w
        h = self.h
        v, acc, jerk = self.lim
        seg = np.arange(n)[:, None]
        cols = seg - w + np.arange(2 * w + 2)[None, :]
        valid = (cols >= 0) & (cols < n)
        hc = np.where(valid, h[np.clip(cols, 0, n - 1)], 0.0)
        own = (cols == seg).astype(np.float64)
        hs = h[:, None]
        values, col_out, grad_out = [], [], []

        def add(value, grad, limit, which):
            # log |value| − log limit, grad d value / d h over cols, turned into d/d log h.
            mag = np.abs(value)
            keep = which & (mag > limit * np.exp(-slack))
            if not np.any(keep):
                return
            values.append(np.log(mag[keep] / limit))
            g = grad[keep] / value[keep, None] * hc[keep]
            col_out.append(cols[keep])
            grad_out.append(g)

        everywhere = np.ones(n, dtype=bool)
        for j in range(self.q.shape[1]):
            Mi, Mi1 = self.M[:-1, j], self.M[1:, j]
            Di = self.dM(seg, cols, j)
            Di1 = self.dM(seg + 1, cols, j)
            # The accelerations at the segments' starts, and at the last knot.
            add(Mi, Di, acc[j], everywhere)
            last = np.arange(n) == n - 1
            add(Mi1, Di1, acc[j], last)
            # The jerk (M_{i+1} − M_i) / h_i.
            jk = (Mi1 - Mi) / h
            djk = (Di1 - Di) / hs - own * (jk / h)[:, None]
            add(jk, djk, jerk[j], everywhere)
            # The velocity at every interior knot: c_i = s_i − h_i (2 M_i + M_{i+1}) / 6.
            s = self.s[:, j]
            c = self.c[:, j]
            dc = -own * (s / h + (2 * Mi + Mi1) / 6)[:, None] - hs * (2 * Di + Di1) / 6
            add(c, dc, v[j], np.arange(n) > 0)
            # Interior turns: v* = c − b² / (3a) where −b / (3a) lies inside the segment.
            a, b = self.a[:, j], self.b[:, j]
            with np.errstate(divide="ignore", invalid="ignore"):
                t = -b / (3 * a)
                inside = (a != 0) & (t > 0) & (t < h)
            if np.any(inside):
                safe = np.where(inside, a, 1.0)
                da = (Di1 - Di) / (6 * hs) - own * (safe / h)[:, None]
                db = Di / 2
                vstar = c - b * b / (3 * safe)
                dv = (dc - (2 * b / (3 * safe))[:, None] * db
                      + (b * b / (3 * safe * safe))[:, None] * da)
                add(np.where(inside, vstar, 1.0), dv, v[j], inside)
        if not values:
            return np.zeros(0), scipy.sparse.csr_matrix((0, n))
        g = np.concatenate(values)
        cols_all = np.vstack(col_out)
        grads = np.vstack(grad_out)
        keep = (cols_all >= 0) & (cols_all < n) & (np.abs(grads) > 1e-12)
        row_index = np.broadcast_to(np.arange(len(g))[:, None], cols_all.shape)
        G = scipy.sparse.csr_matrix((grads[keep], (row_index[keep], cols_all[keep])),
                                    shape=(len(g), n))
        return g, G


# ------------------------------------------------------------------ the sequential LP
def optimise(q, h0, v, acc, jerk, steps=300, radius=0.3, deadline=None):
    """The sequential LP from durations h0; returns the best stretched durations found."""
    h = stretched(q, h0, v, acc, jerk)
    best = h.sum()
    n = len(h)
    for _ in range(steps):
        if deadline is not None and time.monotonic() > deadline:
            break
        lin = Linearised(q, h, v, acc, jerk)
        g, G = lin.rows(slack=3.0 + 2 * radius)
        lp = scipy.optimize.linprog(h, A_ub=G, b_ub=-g, bounds=[(-radius, radius)] * n,
                                    method="highs")
        if lp.status != 0 or lp.x is None:
            radius *= 0.5
            if radius < 1e-6:
                break
            continue
        predicted = -float(h @ lp.x)
        if predicted <= best * 1e-12:
            break
        trial = stretched(q, h * np.exp(lp.x), v, acc, jerk)
        total = trial.sum()
        gain = best - total
        if np.all(np.isfinite(trial)) and np.all(trial > 0) and gain > 0:
            h, best = trial, total
            ratio = gain / predicted
            if ratio > 0.75 and np.max(np.abs(lp.x)) > 0.9 * radius:
                radius = min(1.5, radius * 2)
            elif ratio < 0.25:
                radius *= 0.5
        else:
            radius *= 0.5
        if radius < 1e-6:
            break
    return h


# ------------------------------------------------------------------ timings to start from
def own_starts(q, v, acc, jerk):
    """Uniform, by the joints' distances, and by what each segment's own waypoints need: the
    second and third differences of the positions met with the acceleration and jerk limits, so
    that a corner gets a long segment."""
    n = len(q) - 1
    d = np.abs(np.diff(q, axis=0))
    by_distance = np.max(d / v, axis=1) + 1e-9
    d2 = np.zeros_like(d)
    second = np.abs(np.diff(q, 2, axis=0))
    d2[:-1] = np.maximum(d2[:-1], second)
    d2[1:] = np.maximum(d2[1:], second)
    local = np.maximum(by_distance, np.max(np.sqrt(d2 / acc), axis=1))
    if n >= 3:
        third = np.abs(np.diff(q, 3, axis=0))
        d3 = np.zeros_like(d)
        for shift in range(3):
            d3[shift:shift + len(third)] = np.maximum(d3[shift:shift + len(third)], third)
        local = np.maximum(local, np.max(np.cbrt(d3 / jerk), axis=1))
    return [np.ones(n), by_distance, local]


def search(q, lim, starts, steps, perturb=1, seed=0, deadline=None):
    """The best stretched durations from every start, then from perturbed copies of the best."""
    v, a, j = lim
    rng = np.random.default_rng(seed)
    best = None
    for start in starts:
        h = optimise(q, start, v, a, j, steps=steps, deadline=deadline)
        if best is None or h.sum() < best.sum():
            best = h
    for _ in range(perturb):
        if deadline is not None and time.monotonic() > deadline:
            break
        trial = best * np.exp(rng.normal(0.0, 0.3, len(best)))
        h = optimise(q, trial, v, a, j, steps=steps, deadline=deadline)
        if h.sum() < best.sum():
            best = h
    return best


# ------------------------------------------------------------------ the families
def limits(rng, dof):
    v = 2.0 * rng.uniform(0.5, 1.5, dof)
    a = 5.0 * rng.uniform(0.5, 1.5, dof)
    j = 50.0 * rng.uniform(0.5, 1.5, dof)
    return v, a, j


def sines(rng, n, dof, lim):
    s = np.linspace(0, 1, n)[:, None]
    q = np.zeros((n, dof))
    for _ in range(3):
        q += rng.uniform(0.2, 0.6, dof) * np.sin(2 * np.pi * rng.uniform(0.5, 2.0, dof) * s
                                                    + rng.uniform(0, 2 * np.pi, dof))
    return q


def walks(rng, n, dof, lim):
    return np.cumsum(rng.normal(0.0, 3.0 / np.sqrt(n), (n, dof)), axis=0)


def corners(rng, n, dof, lim):
    # The vias are waypoints themselves: each leg gets a share of the rows by its length.
    vias = rng.uniform(-1.0, 1.0, (min(int(rng.integers(5, 11)), n), dof))
    lengths = np.linalg.norm(np.diff(vias, axis=0), axis=1)
    legs = len(lengths)
    rows = np.maximum(1, np.floor((n - 1 - legs) * lengths / lengths.sum()).astype(int) + 1)
    rows[np.argmax(lengths)] += (n - 1) - rows.sum()
    parts = [vias[i] + np.linspace(0, 1, rows[i], endpoint=False)[:, None] * (vias[i + 1] - vias[i])
             for i in range(legs)]
    return np.vstack(parts + [vias[-1:]])


def noisy(rng, n, dof, lim):
    """A short slice of a teach-in recording: three sines per joint, scaled so that their sums of
    A w, A w² and A w³ stay within 0.9 of the joint's limits, sampled at 250 Hz with 20 µrad of
    noise and written to 1e-4 rad (the recording survey's model)."""
    t = np.arange(n) / 250.0 + rng.uniform(0.0, 4.0)
    q = np.zeros((n, dof))
    amplitude = rng.uniform(0.1, 0.4, (3, dof))
    omega = 2 * np.pi * rng.uniform(0.2, 0.8, (3, dof))
    phase = rng.uniform(0.0, 2 * np.pi, (3, dof))
    sums = [np.sum(amplitude * omega ** k, axis=0) for k in (1, 2, 3)]
    scale = np.minimum(1.0, np.min([0.9 * limit / total for limit, total in zip(lim, sums)],
                                   axis=0))
    for term in range(3):
        q += scale * amplitude[term] * np.sin(omega[term] * t[:, None] + phase[term])
    q += rng.normal(0.0, 2e-5, (n, dof))
    return np.round(q / 1e-4) * 1e-4


# Each family with the waypoint counts of the full run and its number of paths at each.
FAMILIES = {"sines": (sines, ["16:10", "32:10", "100:6", "300:4", "1000:2"]),
            "walks": (walks, ["16:10", "32:10", "100:6", "300:4", "1000:2"]),
            "corners": (corners, ["100:8", "300:4", "1000:2"]),
            "noisy": (noisy, ["16:30", "32:15"])}


def case(family, n, seed):
    rng = np.random.default_rng(seed)
    dof = int(rng.integers(2, 9))
    lim = limits(rng, dof)
    return FAMILIES[family][0](rng, n, dof, lim), lim


def judge(libs, q, lim, other_knots=(), steps=0, perturb=1, seconds=0.0):
    """retime duration and optimum duration. The optimum starts from the retime's knots, from every
    timing in other_knots, from the planner's timing and from its own. Both the retimed timing
    and the optimum are checked by dense sampling."""
    v, a, j = lim
    knots = libs.retime(q, v, a, j)
    ratio = dense_ratio(q, knots, v, a, j)
    if not ratio <= 1 + 1e-9:
        raise AssertionError(f"the retimed timing exceeds a limit by dense sampling: {ratio}")
    starts = [np.diff(knots)] + [np.diff(k) for k in other_knots]
    plan = libs.plan(q, v, a, j) if len(q) >= 4 else None
    if plan is not None:
        starts.append(np.diff(plan))
    starts += own_starts(q, v, a, j)
    if not steps:
        steps = 300 if len(q) <= 400 else 120
    deadline = time.monotonic() + seconds if seconds > 0 else None
    best = search(q, lim, starts, steps, perturb=perturb, seed=len(q), deadline=deadline)
    # Dense sampling sees at most the exact peaks; a sampled ratio above 1 by more than rounding
    # would mean the optimum's own peaks are wrong.
    ratio = dense_ratio(q, np.concatenate([[0.0], np.cumsum(best)]), v, a, j)
    if not ratio <= 1 + 1e-9:
        raise AssertionError(f"the optimum exceeds a limit by dense sampling: {ratio}")
    return knots[-1] - knots[0], best.sum(), best


CAMPAIGN_SIZES = (2, 3, 5, 8, 16, 24, 100, 1000)
CAMPAIGN_OPTIMUM_UP_TO = 24


def campaign(libs, families, max_ratio):
    """Every family at 2 to 1 000 waypoints (2 to 8 joints, limits drawn per joint): every retimed
    timing checked by dense sampling and against the planner's timing stretched, the short ones
    against the optimum. Returns the number of failures."""
    failures = 0
    for family in families:
        for n in CAMPAIGN_SIZES:
            q, lim = case(family, n, 7000 + 100 * list(FAMILIES).index(family) + n)
            v, a, j = lim
            knots = libs.retime(q, v, a, j)
            total = knots[-1] - knots[0]
            sampled = dense_ratio(q, knots, v, a, j)
            line = f"{family:8s} {n:5d} joints {q.shape[1]}  dense {sampled:.6f}"
            bad = not sampled <= 1 + 1e-9
            plan = libs.plan(q, v, a, j) if n >= 4 else None
            if plan is not None:
                planned = stretched(q, np.diff(plan), v, a, j).sum()
                line += f"  retimed / stretched plan {total / planned:.4f}"
                bad |= total > planned * (1 + 1e-9)
            if n <= CAMPAIGN_OPTIMUM_UP_TO:
                starts = [np.diff(knots)] + ([np.diff(plan)] if plan is not None else [])
                best = search(q, lim, starts + own_starts(q, v, a, j)[:1], steps=150, perturb=0)
                best_ratio = dense_ratio(q, np.concatenate([[0.0], np.cumsum(best)]), v, a, j)
                bad |= not best_ratio <= 1 + 1e-9
                line += f"  retimed / optimum {total / best.sum():.4f}"
                bad |= max_ratio > 0 and total > max_ratio * best.sum()
            print(line + ("  FAILED" if bad else ""), flush=True)
            failures += bad
    return failures


_WORKER = {}


def _worker_start(settings):
    trajectory, planner, compare = settings[:3]
    _WORKER["libs"] = Libraries(trajectory, planner)
    _WORKER["others"] = [Libraries(library, planner) for library in compare]
    _WORKER["settings"] = settings[3:]


def _worker_judge(task):
    """(retimed / optimum, [each compared / optimum], seconds) of one path."""
    family, n, seed = task
    started = time.monotonic()
    q, lim = case(family, n, 1000 * n + seed)
    other_knots = [other.retime(q, *lim) for other in _WORKER["others"]]
    for knots in other_knots:
        ratio = dense_ratio(q, knots, *lim)
        if not ratio <= 1 + 1e-9:
            raise AssertionError(f"the compared timing exceeds a limit by dense sampling: {ratio}")
    retimed, optimum, _ = judge(_WORKER["libs"], q, lim, other_knots, *_WORKER["settings"])
    compared = [(knots[-1] - knots[0]) / optimum for knots in other_knots]
    seconds = time.monotonic() - started
    print(f"  {family} {n} path {seed}: {retimed / optimum:.3f} ({seconds:.0f} s)", file=sys.stderr,
          flush=True)
    return retimed / optimum, compared, seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--trajectory", required=True)
    parser.add_argument("--planner", required=True)
    parser.add_argument("--cases", type=int, default=5)
    parser.add_argument("--families", default=",".join(FAMILIES))
    parser.add_argument("--sizes", default="",
                        help="waypoint counts, each optionally with its own number of paths "
                             "(16:10,1000:2)")
    parser.add_argument("--jobs", type=int, default=1, help="paths judged at once")
    parser.add_argument("--json", default="")
    parser.add_argument("--steps", type=int, default=0,
                        help="LP steps from each start (default 300, 120 above 400 waypoints)")
    parser.add_argument("--perturb", type=int, default=1,
                        help="searches from perturbed copies of the best timing")
    parser.add_argument("--seconds", type=float, default=0.0,
                        help="a time limit for the optimum of one path (0: none)")
    parser.add_argument("--max-ratio", type=float, default=0.0,
                        help="exit 1 when a retime is longer than this times the optimum")
    parser.add_argument("--compare", action="append", default=[],
                        help="another trajectory library (e.g. an older build), repeatable: its "
                             "retime is judged against the same optimum, which also starts from "
                             "its knots")
    parser.add_argument("--campaign", action="store_true",
                        help="the quick check: every family at 2 to 1 000 waypoints against dense "
                             "sampling and the stretched plan, up to 24 against the optimum")
    args = parser.parse_args()
    libs = Libraries(args.trajectory, args.planner)
    if args.campaign:
        failures = campaign(libs, args.families.split(","), args.max_ratio)
        if failures:
            print(f"{failures} retimed timings failed", file=sys.stderr)
        return 1 if failures else 0
    tasks = []
    for family in args.families.split(","):
        for size in (args.sizes.split(",") if args.sizes else FAMILIES[family][1]):
            n, _, cases = str(size).partition(":")
            tasks += [(family, int(n), seed) for seed in range(int(cases or args.cases))]
    settings = (args.trajectory, args.planner, args.compare, args.steps, args.perturb,
                args.seconds)
    if args.jobs > 1:
        with multiprocessing.Pool(args.jobs, initializer=_worker_start,
                                  initargs=(settings,)) as pool:
            results = pool.map(_worker_judge, tasks, chunksize=1)
    else:
        _worker_start(settings)
        results = [_worker_judge(task) for task in tasks]
    rows = []
    failed = False
    for key in dict.fromkeys((family, n) for family, n, _ in tasks):
        mine = [r for t, r in zip(tasks, results) if t[:2] == key]
        ratios = [r[0] for r in mine]
        row = {"family": key[0], "n": key[1], "median": float(np.median(ratios)),
               "worst": float(np.max(ratios)), "ratios": ratios,
               "seconds": [r[2] for r in mine]}
        line = (f"{key[0]:8s} {key[1]:5d}  paths {len(mine):2d}  median {np.median(ratios):.3f}"
                f"  worst {np.max(ratios):.3f}")
        row["compared"] = []
        for index, library in enumerate(args.compare):
            others = [r[1][index] for r in mine]
            row["compared"].append({"library": library, "median": float(np.median(others)),
                                    "worst": float(np.max(others)), "ratios": others})
            line += f"   compared {index + 1}: {np.median(others):.3f} / {np.max(others):.3f}"
        rows.append(row)
        print(line, flush=True)
        if args.max_ratio > 0.0 and max(ratios) > args.max_ratio:
            failed = True
    if args.json:
        with open(args.json, "w") as out:
            json.dump(rows, out, indent=1)
    if failed:
        print(f"a retime is longer than {args.max_ratio} times the optimum", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
