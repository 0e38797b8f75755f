// Checks of the C# wrapper against the real libraries, beyond the example's bit comparison:
// record sizes, argument errors, failures of both libraries, version rules and disposal.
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
              3, "ICSP 未收敛：global_scale=1.815676 > 1.000000", "final scale enforced");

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
