// Plans a six-joint arm through 24 waypoints, samples the motion at 250 Hz, stretches it until
// every limit holds, and shows how a failure arrives.
//
//   mono Example.exe               the walk-through
//   mono Example.exe --case NAME   a case in the reference program's input form
//   mono Example.exe --bits NAME   its results as bit patterns, as the reference program prints
//                                  them (NAME: arm, enforced, short)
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

    sealed class Case
    {
        public double[,] Path;
        public PlanOptions Options;
    }

    static Case Named(string name)
    {
        switch (name)
        {
            case "arm":
                return new Case { Path = ArmPath(Waypoints), Options = new PlanOptions() };
            case "enforced":
                return new Case {
                    Path = ArmPath(Waypoints),
                    Options = new PlanOptions { MaxIterations = 0, EnforceFinalScale = true },
                };
            case "short":
                return new Case { Path = ArmPath(3), Options = new PlanOptions() };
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

    static void PrintMotion(Timing timing)
    {
        Samples grid = timing.SampleGrid(Period);
        Console.WriteLine(Line("grid_times", grid.Times));
        PrintSamples("grid", grid);

        int segments = timing.WaypointCount - 1;
        var times = new double[segments + 2];
        times[0] = timing.TimeKnots[0] - 1.0;
        for (int i = 0; i < segments; ++i)
        {
            times[i + 1] = 0.5 * (timing.TimeKnots[i] + timing.TimeKnots[i + 1]);
        }
        times[segments + 1] = timing.TimeKnots[segments] + 1.0;
        Samples at = timing.Sample(times);
        Console.WriteLine(Line("at_times", at.Times));
        PrintSamples("at", at);

        double[][,] peaks = timing.SegmentPeaks();
        Console.WriteLine(Line("peak_velocity", Flat(peaks[0])));
        Console.WriteLine(Line("peak_acceleration", Flat(peaks[1])));
        Console.WriteLine(Line("peak_jerk", Flat(peaks[2])));

        Console.WriteLine(Line("joint_ratios", Flat(timing.PeakRatios())));
        LimitCheck check = timing.CheckLimits();
        Console.WriteLine(Line("worst_ratio", new[] { check.WorstRatio }));
        Console.WriteLine("worst {0} {1} {2} {3}", check.WorstJoint, check.WorstSegment,
                          (int)check.WorstQuantity, check.WithinLimits ? 1 : 0);

        Console.WriteLine(Line("feasible_factor", new[] { timing.FeasibleFactor() }));
        Console.WriteLine(Line("feasible_period_factor", new[] { timing.FeasibleFactor(Period) }));
        using (Timing stretched = timing.Feasible(Period))
        {
            Console.WriteLine(Line("stretched_knots", stretched.TimeKnots));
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
            Console.WriteLine("message {0}", Hex(failure.Message));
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
            PrintMotion(timing);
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
        }

        try
        {
            Planner.Plan(ArmPath(3), Velocity, Acceleration, Jerk);
        }
        catch (PlanningException failure)
        {
            Console.WriteLine("a failing call: status {0} ({1}): {2}", failure.StatusCode,
                              failure.Status, failure.Message);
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
