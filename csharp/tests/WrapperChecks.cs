// Checks of the C# wrapper against the real libraries, beyond the example's bit comparison:
// record sizes, argument errors, failures of both libraries, version rules, sizes no buffer can
// hold, indexes outside a timing, disposal and the shared defaults.
// Prints one line per failed check and exits with 1 if any failed.
using System;
using System.Runtime.InteropServices;
using Veltrane;

static class WrapperChecks
{
    static int failures;

    static void Check(bool condition, string what)
    {
        if (!condition)
        {
            Console.WriteLine("FAILED: " + what);
            ++failures;
        }
    }

    static Exception Thrown(Action action)
    {
        try
        {
            action();
        }
        catch (Exception error)
        {
            return error;
        }
        return null;
    }

    static void Fails(Action action, int status, string message, string what)
    {
        var error = Thrown(action) as PlanningException;
        Check(error != null, what + ": throws PlanningException");
        if (error != null)
        {
            Check(error.StatusCode == status && (int)error.Status == status,
                  what + ": status " + status + ", got " + error.StatusCode);
            Check(error.Message == message, what + ": message \"" + error.Message + "\"");
        }
    }

    static readonly double[,] Path = { { 0.0, 0.0 }, { 0.5, 0.2 }, { 1.0, 0.8 }, { 1.5, 1.0 } };

    static int Main()
    {
        Check(Marshal.SizeOf(typeof(NativeMethods.IcspOptions)) == 24, "IcspOptions is 24 bytes");
        Check(Marshal.SizeOf(typeof(NativeMethods.IcspResult)) == 56, "IcspResult is 56 bytes");
        Check(Marshal.OffsetOf(typeof(NativeMethods.IcspResult), "ConvergenceMetric").ToInt32() ==
              48, "the metric is at 48");
        Check(Marshal.SizeOf(typeof(NativeMethods.LimitCheck)) == 24, "LimitCheck is 24 bytes");

        // Arguments the wrapper itself rejects, before any call.
        Check(Thrown(() => Planner.Plan(null, 1.0, 2.0, 10.0)) is ArgumentNullException,
              "null waypoints");
        Check(Thrown(() => Planner.Plan(Path, new[] { 1.0 }, new[] { 2.0, 2.0 },
                                        new[] { 10.0, 10.0 })) is ArgumentException,
              "one velocity limit for two joints");

        // Failures of the planning library, with its own text.
        Fails(() => Planner.Plan(new double[3, 2], 1.0, 2.0, 10.0), 1,
              "waypoint_count 必须至少为 4，dof 必须大于零", "three waypoints");
        Fails(() => Planner.Plan(Path, 1.0, 2.0, -10.0), 1,
              "输入非法：速度、加速度和 jerk 限值必须全部为有限正数", "negative jerk limit");
        Fails(() => Planner.Plan(Path, 1e300, 1e300, 1e300), 2,
              "数值计算失败：三对角方程在节点 1 出现无效主元", "huge limits");
        Fails(() => Planner.Plan(Path, 1.0, 2.0, 10.0,
                                 new PlanOptions { MaxIterations = 0, EnforceFinalScale = true }),
              3, "ICSP 未收敛：global_scale=1.815676 > 1.001000", "final scale enforced");

        using (Timing timing = Planner.Plan(Path, 1.0, 2.0, 10.0))
        {
            Check(timing.TimeKnots.Count == 4 && timing.SegmentScales.Count == 3, "counts");
            Check(timing.TotalDuration == timing.TimeKnots[3], "duration is the last knot");
            Check(timing.Waypoint(2, 1) == 0.8, "waypoints kept row by row");
            var knots = (System.Collections.Generic.IList<double>)timing.TimeKnots;
            Check(Thrown(() => knots[0] = 1.0) is NotSupportedException, "knots are read-only");

            // Failures of the trajectory library.
            Fails(() => timing.Sample(new[] { 0.5, double.NaN }), 1,
                  "输入非法：采样时间 1 为 NaN", "NaN sample time");
            Fails(() => timing.Stretched(0.0), 1, "factor 必须为有限正数", "zero stretch");
            Fails(() => timing.SampleGrid(-1.0), 1, "period 必须为有限正数", "negative period");

            Samples at = timing.Sample(new[] { -1.0, 100.0 });
            Check(at.Position[0, 1] == 0.0 && at.Position[1, 0] == 1.5 &&
                  at.Velocity[1, 0] == 0.0, "at rest outside the knots");
            using (Timing safe = timing.Feasible(0.01))
            {
                Check(safe.WithinLimits, "the feasible stretch keeps every limit");
                double periods = safe.TotalDuration / 0.01;
                Check(Math.Abs(periods - Math.Round(periods)) < 1e-6, "whole periods");
                double[,] ratios = safe.PeakRatios();
                Check(ratios.GetLength(0) == 2 && ratios.GetLength(1) == 3, "ratio shape");
            }
        }

        Timing released = Planner.Plan(Path, 1.0, 2.0, 10.0);
        released.SampleGrid(0.1);
        released.Dispose();
        released.Dispose();
        Timing unused = Planner.Plan(Path, 1.0, 2.0, 10.0);
        unused.Dispose();
        // Disposed after the motion was fitted or before: every call that needs it refuses.
        foreach (var entry in new[] { Tuple.Create("fitted", released),
                                      Tuple.Create("never fitted", unused) })
        {
            Timing timing = entry.Item2;
            var calls = new Tuple<string, Action>[] {
                Tuple.Create("Sample", (Action)(() => timing.Sample(new[] { 0.5 }))),
                Tuple.Create("SampleGrid", (Action)(() => timing.SampleGrid(0.1))),
                Tuple.Create("SegmentPeaks", (Action)(() => timing.SegmentPeaks())),
                Tuple.Create("PeakRatios", (Action)(() => timing.PeakRatios())),
                Tuple.Create("CheckLimits", (Action)(() => timing.CheckLimits())),
                Tuple.Create("WithinLimits", (Action)(() => Console.Write(timing.WithinLimits ? "" : ""))),
                Tuple.Create("Stretched", (Action)(() => timing.Stretched(2.0))),
                Tuple.Create("Feasible", (Action)(() => timing.Feasible())),
            };
            foreach (var call in calls)
            {
                Check(Thrown(call.Item2) is ObjectDisposedException,
                      call.Item1 + " on a timing disposed " + entry.Item1);
            }
            Check(timing.Waypoint(3, 1) == 1.0 && timing.TotalDuration > 0.0,
                  "a disposed timing keeps its numbers (" + entry.Item1 + ")");
        }

        // Indexes outside a timing of 4 waypoints and 6 joints.
        var arm = new double[4, 6];
        for (int i = 0; i < 4; ++i)
        {
            for (int j = 0; j < 6; ++j)
            {
                arm[i, j] = i * 0.5 + j * 0.01 * i;
            }
        }
        using (Timing timing = Planner.Plan(arm, 1.0, 2.0, 10.0))
        {
            Check(timing.Waypoint(3, 5) == arm[3, 5] && timing.Waypoint(1, 0) == arm[1, 0],
                  "the last and a first-joint waypoint");
            foreach (var index in new[] { Tuple.Create(0, 6), Tuple.Create(0, -1),
                                          Tuple.Create(4, 0), Tuple.Create(-1, 0),
                                          Tuple.Create(int.MaxValue, int.MaxValue) })
            {
                Check(Thrown(() => timing.Waypoint(index.Item1, index.Item2)) is
                          ArgumentOutOfRangeException,
                      "Waypoint(" + index.Item1 + ", " + index.Item2 + ") is refused");
            }
        }

        // Sizes whose product no 32-bit count holds: refused before the library writes a value.
        // 65537 times of 65536 joints would wrap to 65536 values per output.
        var wide = new double[5, 65536];
        for (int i = 0; i < 5; ++i)
        {
            for (int j = 0; j < 65536; ++j)
            {
                wide[i, j] = i * (1.0 + j % 7);
            }
        }
        using (Timing timing = Planner.Plan(wide, 2.0, 5.0, 50.0,
                                            new PlanOptions { MaxIterations = 1 }))
        {
            var calls = new Tuple<string, Action>[] {
                Tuple.Create("Sample of 65537 times",
                             (Action)(() => timing.Sample(new double[65537]))),
                Tuple.Create("Sample of 32769 times",
                             (Action)(() => timing.Sample(new double[32769]))),
                Tuple.Create("SampleGrid of 10000 periods",
                             (Action)(() => timing.SampleGrid(timing.TotalDuration / 10000))),
            };
            foreach (var call in calls)
            {
                Exception error = Thrown(call.Item2);
                Check(error is ArgumentOutOfRangeException && error.Message.Contains(
                          "values in one buffer; at most 268435455 fit"),
                      call.Item1 + " on 65536 joints is refused: " + error);
            }
            Samples few = timing.Sample(new[] { 0.0, timing.TotalDuration });
            Check(few.Position.GetLength(1) == 65536 && few.Position[1, 65535] == wide[4, 65535],
                  "two samples of 65536 joints");
        }

        var defaults = new PlanOptions();
        Check(defaults.ConvergenceThreshold == 0.001 && defaults.MaxIterations == 1000 &&
              !defaults.EnforceFinalScale && defaults.FinalScaleTolerance == 0.001,
              "the defaults of veltrane-plan and the Python package");

        Check(Planner.Compatible(Planner.TrajectoryLibraryVersion(), Planner.TrajectoryVersion),
              "the loaded trajectory library is compatible");
        Check(Planner.Compatible(new Version(0, 1, 3), new Version(0, 1, 0)), "0.1.3 serves 0.1.0");
        Check(!Planner.Compatible(new Version(0, 2, 0), new Version(0, 1, 0)), "0.2.0 does not");
        Check(!Planner.Compatible(new Version(0, 1, 0), new Version(0, 1, 2)), "0.1.0 < 0.1.2");
        Check(Planner.Compatible(new Version(1, 4, 0), new Version(1, 2, 5)), "1.4.0 serves 1.2.5");
        Check(!Planner.Compatible(new Version(2, 0, 0), new Version(1, 2, 5)), "2.0.0 does not");

        Console.WriteLine(failures == 0 ? "wrapper checks passed" : failures + " checks failed");
        return failures == 0 ? 0 : 1;
    }
}
