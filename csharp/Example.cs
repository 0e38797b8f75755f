// Plans a six-joint arm through 24 waypoints, samples the motion at 250 Hz, stretches it until
// every limit holds, and shows how a failure arrives.
//
//   mono Example.exe               the walk-through
//   mono Example.exe --case NAME   a case in the reference program's input form
//   mono Example.exe --bits NAME   its results as bit patterns, as the reference program prints
//                                  them (NAME: arm, enforced, short, pair, recorded,
//                                  arm_simplified)
using System;
using System.Globalization;
using System.Text;
using Veltrane;

static class Example
{
    const int Joints = 6;
    const int Waypoints = 24;
    const double Period = 1.0 / 250.0;

    // A path on a grid of eighths, so its numbers are the same in every language.
    static double[,] ArmPath(int count)
    {
        var path = new double[count, Joints];
        for (int i = 0; i < count; ++i)
        {
            for (int j = 0; j < Joints; ++j)
            {
                path[i, j] = ((i * (j + 3)) % 7) * 0.125 - 0.375 + 0.0625 * i;
            }
        }
        return path;
    }

    static readonly double[] Velocity = { 2.0, 2.0, 2.5, 3.0, 3.0, 4.0 };
    static readonly double[] Acceleration = { 4.0, 4.0, 5.0, 8.0, 8.0, 10.0 };
    static readonly double[] Jerk = { 40.0, 40.0, 50.0, 80.0, 80.0, 100.0 };

    // A recording: six joints swinging smoothly, 80 samples, positions rounded to 1e-4,
    // standing still for five samples in the middle.
    static double[,] Recording()
    {
        const int count = 80;
        var path = new double[count, Joints];
        for (int i = 0; i < count; ++i)
        {
            double x = (Math.Min(i, 40) + Math.Max(i - 45, 0)) / 74.0;
            for (int j = 0; j < Joints; ++j)
            {
                double swing = 0.5 * Math.Sin(Math.PI * (1.0 + 0.5 * j) * x) + 0.2 * j * x;
                path[i, j] = Math.Round(swing * 1e4) / 1e4;
            }
        }
        return path;
    }

    sealed class Case
    {
        public double[,] Path;
        public PlanOptions Options = new PlanOptions();
        public RetimeOptions Retime = new RetimeOptions();
        // Retime with the plan's knots as the initial ones when the plan succeeds.
        public bool FromPlan;
    }

    static Case Named(string name)
    {
        switch (name)
        {
            case "arm":
                return new Case { Path = ArmPath(Waypoints), FromPlan = true };
            case "enforced":
                return new Case {
                    Path = ArmPath(Waypoints),
                    Options = new PlanOptions { MaxIterations = 0, EnforceFinalScale = true },
                    Retime = new RetimeOptions { RestToRest = true, Period = Period },
                    FromPlan = true,
                };
            case "short":
                return new Case { Path = ArmPath(3),
                                  Retime = new RetimeOptions { RestToRest = true } };
            case "pair":
                return new Case { Path = ArmPath(2),
                                  Retime = new RetimeOptions { EvaluationBudget = 50 } };
            case "recorded":
                return new Case {
                    Path = Recording(),
                    Retime = new RetimeOptions { RestToRest = true, Simplify = new[] { 2e-3 } },
                };
            case "arm_simplified":
                return new Case {
                    Path = ArmPath(Waypoints),
                    Retime =
                        new RetimeOptions { Simplify = new[] { 0.3, 0.3, 0.4, 0.4, 0.5, 0.5 } },
                    FromPlan = true,
                };
            default:
                throw new ArgumentException("unknown case " + name);
        }
    }

    static string Bits(double value)
    {
        return BitConverter.DoubleToInt64Bits(value).ToString("x16");
    }

    static string Line(string name, System.Collections.Generic.IEnumerable<double> values)
    {
        var line = new StringBuilder(name);
        foreach (double value in values)
        {
            line.Append(' ').Append(Bits(value));
        }
        return line.ToString();
    }

    static string Hex(string text)
    {
        var hex = new StringBuilder();
        foreach (byte b in Encoding.UTF8.GetBytes(text))
        {
            hex.Append(b.ToString("x2"));
        }
        return hex.ToString();
    }

    static void PrintCase(Case c)
    {
        int count = c.Path.GetLength(0);
        Console.WriteLine(Line(string.Format("waypoints {0} {1}", count, Joints), Flat(c.Path)));
        Console.WriteLine(Line("velocity", Velocity));
        Console.WriteLine(Line("acceleration", Acceleration));
        Console.WriteLine(Line("jerk", Jerk));
        Console.WriteLine("options {0} {1} {2} {3}", Bits(c.Options.ConvergenceThreshold),
                          c.Options.MaxIterations, c.Options.EnforceFinalScale ? 1 : 0,
                          Bits(c.Options.FinalScaleTolerance));
        Console.WriteLine("period {0}", Bits(Period));
        RetimeOptions r = c.Retime;
        Console.WriteLine("retime {0} {1} {2} {3}", r.RestToRest ? 1 : 0, r.EvaluationBudget,
                          Bits(r.Period), c.FromPlan ? 1 : 0);
        if (r.Simplify != null)
        {
            Console.WriteLine(Line("simplify " + r.Simplify.Length, r.Simplify));
        }
    }

    static double[] Flat(double[,] matrix)
    {
        var flat = new double[matrix.Length];
        Buffer.BlockCopy(matrix, 0, flat, 0, flat.Length * sizeof(double));
        return flat;
    }

    static void PrintSamples(string prefix, Samples samples)
    {
        Console.WriteLine(Line(prefix + "_position", Flat(samples.Position)));
        Console.WriteLine(Line(prefix + "_velocity", Flat(samples.Velocity)));
        Console.WriteLine(Line(prefix + "_acceleration", Flat(samples.Acceleration)));
        Console.WriteLine(Line(prefix + "_jerk", Flat(samples.Jerk)));
    }

    // The motion's lines, each name after the prefix ("" for the plan, "retimed_").
    static void PrintMotion(string prefix, Timing timing)
    {
        Samples grid = timing.SampleGrid(Period);
        Console.WriteLine(Line(prefix + "grid_times", grid.Times));
        PrintSamples(prefix + "grid", grid);

        int segments = timing.WaypointCount - 1;
        var times = new double[segments + 2];
        times[0] = timing.TimeKnots[0] - 1.0;
        for (int i = 0; i < segments; ++i)
        {
            times[i + 1] = 0.5 * (timing.TimeKnots[i] + timing.TimeKnots[i + 1]);
        }
        times[segments + 1] = timing.TimeKnots[segments] + 1.0;
        Samples at = timing.Sample(times);
        Console.WriteLine(Line(prefix + "at_times", at.Times));
        PrintSamples(prefix + "at", at);

        double[][,] peaks = timing.SegmentPeaks();
        Console.WriteLine(Line(prefix + "peak_velocity", Flat(peaks[0])));
        Console.WriteLine(Line(prefix + "peak_acceleration", Flat(peaks[1])));
        Console.WriteLine(Line(prefix + "peak_jerk", Flat(peaks[2])));

        Console.WriteLine(Line(prefix + "joint_ratios", Flat(timing.PeakRatios())));
        LimitCheck check = timing.CheckLimits();
        Console.WriteLine(Line(prefix + "worst_ratio", new[] { check.WorstRatio }));
        Console.WriteLine("{0}worst {1} {2} {3} {4}", prefix, check.WorstJoint,
                          check.WorstSegment, (int)check.WorstQuantity,
                          check.WithinLimits ? 1 : 0);

        Console.WriteLine(Line(prefix + "feasible_factor", new[] { timing.FeasibleFactor() }));
        Console.WriteLine(Line(prefix + "feasible_period_factor",
                               new[] { timing.FeasibleFactor(Period) }));
        using (Timing stretched = timing.Feasible(Period))
        {
            Console.WriteLine(Line(prefix + "stretched_knots", stretched.TimeKnots));
        }
    }

    static void PrintRetime(Case c, Timing planned)
    {
        double bound = 0.0;
        int status = 0;
        try
        {
            bound = Planner.LowerBound(c.Path, Velocity, Acceleration, Jerk);
        }
        catch (PlanningException failure)
        {
            status = failure.StatusCode;
        }
        Console.WriteLine("lower_bound_status {0}", status);
        Console.WriteLine(Line("lower_bound", new[] { bound }));

        Timing retimed;
        try
        {
            retimed = planned != null && c.FromPlan
                          ? planned.Retimed(c.Retime)
                          : Planner.Retime(c.Path, Velocity, Acceleration, Jerk, c.Retime);
        }
        catch (PlanningException failure)
        {
            Console.WriteLine("retime_status {0}", failure.StatusCode);
            Console.WriteLine("retime_message {0}", Hex(failure.LibraryMessage));
            return;
        }
        using (retimed)
        {
            Console.WriteLine("retime_status 0");
            Console.WriteLine("retime_message ");
            if (retimed.SourceRows != null)
            {
                Console.WriteLine("retimed_source_rows " + string.Join(" ", retimed.SourceRows));
                Console.WriteLine(Line("retimed_max_deviation", new[] { retimed.MaxDeviation }));
            }
            var passed = new double[retimed.WaypointCount * retimed.Dof];
            for (int i = 0; i < retimed.WaypointCount; ++i)
            {
                for (int j = 0; j < retimed.Dof; ++j)
                {
                    passed[i * retimed.Dof + j] = retimed.Waypoint(i, j);
                }
            }
            Console.WriteLine(Line("retimed_waypoints", passed));
            Console.WriteLine(Line("retimed_time_knots", retimed.TimeKnots));
            PrintMotion("retimed_", retimed);
        }
    }

    static void PrintBits(Case c)
    {
        Timing timing;
        try
        {
            timing = Planner.Plan(c.Path, Velocity, Acceleration, Jerk, c.Options);
        }
        catch (PlanningException failure)
        {
            Console.WriteLine("status {0}", failure.StatusCode);
            Console.WriteLine("message {0}", Hex(failure.LibraryMessage));
            PrintRetime(c, null);
            return;
        }
        using (timing)
        {
            Console.WriteLine("status 0");
            Console.WriteLine("message ");
            Console.WriteLine(Line("time_knots", timing.TimeKnots));
            Console.WriteLine(Line("segment_durations", timing.SegmentDurations));
            Console.WriteLine(Line("segment_scales", timing.SegmentScales));
            Console.WriteLine("iterations {0}", timing.Iterations);
            Console.WriteLine(Line("convergence_metric", new[] { timing.ConvergenceMetric }));
            PrintMotion("", timing);
            PrintRetime(c, timing);
        }
    }

    static string Number(double value)
    {
        return value.ToString("0.000000", CultureInfo.InvariantCulture);
    }

    static void WalkThrough()
    {
        using (Timing timing = Planner.Plan(ArmPath(Waypoints), Velocity, Acceleration, Jerk))
        {
            Console.WriteLine("veltrane_trajectory {0}", Planner.TrajectoryLibraryVersion());
            Console.WriteLine("planned {0} waypoints of {1} joints in {2} iterations", Waypoints,
                              Joints, timing.Iterations);
            Console.WriteLine("convergence metric {0}, duration {1} s",
                              Number(timing.ConvergenceMetric), Number(timing.TotalDuration));
            for (int i = 0; i < timing.SegmentDurations.Count; ++i)
            {
                Console.WriteLine("segment {0,2}: {1} s (scale {2})", i,
                                  Number(timing.SegmentDurations[i]),
                                  Number(timing.SegmentScales[i]));
            }

            Samples motion = timing.SampleGrid(Period);
            int last = motion.Times.Length - 1;
            Console.WriteLine("{0} samples at 250 Hz; joint 0 at {1} s: position {2}, velocity {3}",
                              motion.Times.Length, Number(motion.Times[last / 2]),
                              Number(motion.Position[last / 2, 0]),
                              Number(motion.Velocity[last / 2, 0]));
            LimitCheck check = timing.CheckLimits();
            Console.WriteLine("worst peak: {0} of joint {1} in segment {2}, {3} of its limit",
                              check.WorstQuantity, check.WorstJoint, check.WorstSegment,
                              Number(check.WorstRatio));
            using (Timing safe = timing.Feasible(Period))
            {
                Console.WriteLine(
                    "stretched to {0} s, a whole number of periods: within limits {1}",
                    Number(safe.TotalDuration), safe.WithinLimits);
            }
            // The retime starts from the plan's knots, so it is never slower than the stretch.
            using (Timing retimed = timing.Retimed(new RetimeOptions { Period = Period }))
            {
                Console.WriteLine("retimed to {0} s: within limits {1}",
                                  Number(retimed.TotalDuration), retimed.WithinLimits);
            }
            using (Timing retimed =
                       timing.Retimed(new RetimeOptions { RestToRest = true, Period = Period }))
            {
                Console.WriteLine(
                    "retimed to {0} s at rest at both ends ({1} waypoints), no timing shorter " +
                    "than {2} s: within limits {3}", Number(retimed.TotalDuration),
                    retimed.WaypointCount,
                    Number(Planner.LowerBound(ArmPath(Waypoints), Velocity, Acceleration, Jerk)),
                    retimed.WithinLimits);
            }
        }

        // Too short for the planner, not for the retime.
        using (Timing retimed = Planner.Retime(ArmPath(3), Velocity, Acceleration, Jerk))
        {
            Console.WriteLine("3 waypoints retimed to {0} s: within limits {1}",
                              Number(retimed.TotalDuration), retimed.WithinLimits);
        }

        try
        {
            Planner.Plan(ArmPath(3), Velocity, Acceleration, Jerk);
        }
        catch (PlanningException failure)
        {
            Console.WriteLine("a failing call: status {0} ({1})", failure.StatusCode,
                              failure.Status);
            Console.WriteLine("  the library's text: {0}", failure.LibraryMessage);
            Console.WriteLine("  explained: {0}", failure.Message);
        }
    }

    static int Main(string[] arguments)
    {
        // The messages are Chinese; write them as UTF-8 whatever the locale says.
        Console.OutputEncoding = new UTF8Encoding(false);
        if (arguments.Length == 2 && arguments[0] == "--case")
        {
            PrintCase(Named(arguments[1]));
            return 0;
        }
        if (arguments.Length == 2 && arguments[0] == "--bits")
        {
            PrintBits(Named(arguments[1]));
            return 0;
        }
        if (arguments.Length != 0)
        {
            Console.Error.WriteLine("usage: Example.exe [--case NAME | --bits NAME]");
            return 2;
        }
        WalkThrough();
        return 0;
    }
}
