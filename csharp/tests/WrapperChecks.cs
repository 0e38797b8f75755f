// Checks of the C# wrapper against the real libraries, beyond the example's bit comparison:
// record sizes, argument errors, failures of both libraries and their English explanations,
// version rules, sizes no buffer can hold, indexes outside a timing, disposal, the shared
// defaults, and the retimed and simplified timings against the libraries' own limit check and an
// independent dense search.
// Prints one line per failed check and exits with 1 if any failed.
using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;
using System.Text.RegularExpressions;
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
            Check(error.LibraryMessage == message,
                  what + ": library message \"" + error.LibraryMessage + "\"");
            // The English explanation from the catalogue, then the library's text unchanged.
            Check(error.Cause != null && error.Remedy != null &&
                      error.Message.Contains(error.Cause + " " + error.Remedy) &&
                      error.Message.EndsWith(" Library message: " + message),
                  what + ": explained as \"" + error.Message + "\"");
        }
    }

    static readonly double[] V = { 1.0, 1.5 }, A = { 2.0, 4.0 }, J = { 10.0, 30.0 };

    // One entry of the catalogue, as messages.def writes it.
    sealed class Entry
    {
        public string Name, Pattern, Cause, Remedy;
        public int Status;
    }

    // The catalogue, read from messages.def: VELTRANE_MESSAGE(name, kind, "pattern", "cause",
    // "remedy"), each text one or more adjacent string literals.
    static List<Entry> ReadCatalogue(string path)
    {
        var statuses = new Dictionary<string, int> {
            { "InvalidInput", 1 }, { "NumericalFailure", 2 }, { "NotConverged", 3 },
            { "IterationsOverflow", 4 }, { "Stopped", 5 },
        };
        var lines = new List<string>();
        foreach (string line in File.ReadAllLines(path, Encoding.UTF8))
        {
            if (!line.TrimStart().StartsWith("//"))
            {
                lines.Add(line);
            }
        }
        const string Text = @"((?:""(?:[^""\\]|\\.)*""\s*)+)";
        var entry = new Regex(@"VELTRANE_MESSAGE\(\s*(\w+),\s*(\w+),\s*" + Text + @",\s*" + Text +
                              @",\s*" + Text + @"\)");
        var literal = new Regex(@"""((?:[^""\\]|\\.)*)""");
        Func<string, string> joined = literals => {
            var text = new StringBuilder();
            foreach (Match part in literal.Matches(literals))
            {
                text.Append(part.Groups[1].Value.Replace("\\\"", "\""));
            }
            return text.ToString();
        };
        var entries = new List<Entry>();
        foreach (Match m in entry.Matches(string.Join("\n", lines)))
        {
            entries.Add(new Entry {
                Name = m.Groups[1].Value, Status = statuses[m.Groups[2].Value],
                Pattern = joined(m.Groups[3].Value), Cause = joined(m.Groups[4].Value),
                Remedy = joined(m.Groups[5].Value),
            });
        }
        return entries;
    }

    // The catalogue's pattern with its numbers in the forms the libraries write them.
    static string Filled(Entry entry, int offset)
    {
        string[] numbers = { "1", "0.25", "-1.5e-07", "1.815676", "NaN", "5e-324", "-inf" };
        string[] parts = entry.Pattern.Split(new[] { "{}" }, StringSplitOptions.None);
        var text = new StringBuilder(parts[0]);
        for (int k = 1; k < parts.Length; ++k)
        {
            text.Append(numbers[(offset + k) % numbers.Length]).Append(parts[k]);
        }
        return text.ToString();
    }

    static void CatalogueChecks(string catalogue)
    {
        List<Entry> entries = ReadCatalogue(catalogue);
        Check(entries.Count > 40, "the catalogue has its entries: " + entries.Count);
        // Every message of both libraries, alone and behind its status's prefix, is explained by
        // the trajectory library with its own identifier, cause and remedy.
        int offset = 0;
        foreach (Entry entry in entries)
        {
            if (entry.Name.StartsWith("Prefix"))
            {
                continue;
            }
            string prefix = "";
            foreach (Entry other in entries)
            {
                if (other.Name.StartsWith("Prefix") && other.Status == entry.Status)
                {
                    prefix = other.Pattern;
                }
            }
            string body = Filled(entry, ++offset);
            foreach (string text in new[] { body, prefix + body })
            {
                var error = new PlanningException(entry.Status, text);
                Check(error.Identifier == entry.Name && error.Cause == entry.Cause &&
                          error.Remedy == entry.Remedy && error.LibraryMessage == text &&
                          error.Message.EndsWith(". Library message: " + text) &&
                          error.Message.StartsWith(error.Status == PlanningStatus.InvalidInput
                                                       ? "invalid input (status 1): "
                                                       : "", StringComparison.Ordinal),
                      entry.Name + " explained: " + error.Message);
            }
        }
        // A prefix alone still says what its status means; a text no entry knows is kept as is.
        var bare = new PlanningException(2, "数值计算失败：something new");
        Check(bare.Identifier == null && bare.Cause != null &&
                  bare.Message.EndsWith("Library message: 数值计算失败：something new"),
              "an unknown text behind a prefix: " + bare.Message);
        var unknown = new PlanningException(7, "xyz");
        Check(unknown.Identifier == null && unknown.Cause == null &&
                  unknown.Message == "the library reported a failure (status 7): xyz",
              "an unknown text: " + unknown.Message);
        // A real failure of each library, through the wrapper.
        var planned = Thrown(() => Planner.Plan(new double[,] { { 0.0 }, { 1.0 }, { 2.0 } }, 1.0,
                                                2.0, 10.0)) as PlanningException;
        Check(planned != null && planned.Identifier == "PlanCounts", "the planner's refusal named");
        var retimed = Thrown(() => Planner.Retime(new double[,] { { 0.0 }, { 1.0 }, { 1.0 } }, 1.0,
                                                  2.0, 10.0)) as PlanningException;
        Check(retimed != null && retimed.Identifier == "RepeatedWaypoint" &&
                  retimed.LibraryMessage.Contains("路点 1 与路点 2 相同"),
              "the retime's refusal named");
    }

    // Smallest, over a dense grid of the motion, of the largest joint distance to a row in units
    // of the joint's tolerance, less what the grid's step can hide (the joint's velocity limit
    // times half a step).
    static double DenseDistance(Samples motion, double[,] path, int row, double[] tolerance,
                                double step)
    {
        double best = double.PositiveInfinity;
        for (int k = 0; k < motion.Times.Length; ++k)
        {
            double worst = 0.0;
            for (int j = 0; j < path.GetLength(1); ++j)
            {
                double hidden = V[j] * 0.5 * step;
                double allowed = tolerance[tolerance.Length == 1 ? 0 : j];
                worst = Math.Max(worst, (Math.Abs(motion.Position[k, j] - path[row, j]) - hidden) /
                                            allowed);
            }
            best = Math.Min(best, worst);
        }
        return best;
    }

    // The progress delegate: its reports, a stop by true and by an exception, with the same
    // timing as without it when it never stops.
    static void ProgressChecks()
    {
        var path = new double[40, 2];
        for (int i = 0; i < 40; ++i)
        {
            path[i, 0] = Math.Round(Math.Sin(0.1 * i) * 1e4) / 1e4;
            path[i, 1] = Math.Round(Math.Cos(0.07 * i) * 1e4) / 1e4;
        }
        var reports = new List<RetimeProgress>();
        using (Timing plain = Planner.Retime(path, V, A, J))
        using (Timing watched = Planner.Retime(path, V, A, J, new RetimeOptions {
                   Progress = report => { reports.Add(report); return false; } }))
        {
            bool same = plain.TimeKnots.Count == watched.TimeKnots.Count;
            for (int k = 0; same && k < plain.TimeKnots.Count; ++k)
            {
                same = BitConverter.DoubleToInt64Bits(plain.TimeKnots[k]) ==
                       BitConverter.DoubleToInt64Bits(watched.TimeKnots[k]);
            }
            Check(same, "a watched retime is the unwatched one, bit for bit");
        }
        bool ordered = reports.Count > 0;
        for (int k = 0; ordered && k < reports.Count; ++k)
        {
            ordered = reports[k].Stage == 1 && reports[k].Done <= reports[k].Total &&
                      (k == 0 || reports[k].Done >= reports[k - 1].Done);
        }
        Check(ordered, "the retime reports its search: " + reports.Count + " reports");

        foreach (double[] simplify in new[] { null, new[] { 1e-3 } })
        {
            string what = simplify == null ? "retime" : "simplified retime";
            int calls = 0;
            var stopped = Thrown(() => Planner.Retime(path, V, A, J, new RetimeOptions {
                Simplify = simplify, Progress = report => ++calls == 2 })) as PlanningException;
            Check(stopped != null && stopped.Status == PlanningStatus.Stopped &&
                      stopped.Identifier == "StoppedByProgress" && stopped.InnerException == null &&
                      calls == 2,
                  what + ": true stops the call with status 5 after " + calls + " reports");
            var cause = new InvalidOperationException("operator pressed stop");
            calls = 0;
            var thrown = Thrown(() => Planner.Retime(path, V, A, J, new RetimeOptions {
                Simplify = simplify, Progress = report => {
                    ++calls;
                    throw cause;
                } })) as PlanningException;
            Check(thrown != null && thrown.Status == PlanningStatus.Stopped &&
                      thrown.InnerException == cause && calls == 1,
                  what + ": an exception stops the call and is its InnerException");
        }
        using (Timing plan = Planner.Plan(path, V, A, J))
        {
            var error = Thrown(() => plan.Retimed(new RetimeOptions { Progress = r => true }))
                as PlanningException;
            Check(error != null && error.Status == PlanningStatus.Stopped,
                  "Timing.Retimed passes the delegate on");
        }
    }

    static void RetimeChecks()
    {
        // A path of 12 waypoints, two joints with unequal limits.
        var path = new double[12, 2];
        for (int i = 0; i < 12; ++i)
        {
            path[i, 0] = Math.Sin(0.5 * i);
            path[i, 1] = 0.3 * i - 0.02 * i * i;
        }
        double bound = Planner.LowerBound(path, V, A, J);
        using (Timing plan = Planner.Plan(path, V, A, J))
        using (Timing safe = plan.Feasible())
        using (Timing retimed = plan.Retimed())
        using (Timing rest = plan.Retimed(new RetimeOptions { RestToRest = true, Period = 0.01 }))
        {
            LimitCheck check = retimed.CheckLimits();
            Check(check.WithinLimits && check.WorstRatio <= 1.0, "the retime keeps every limit");
            Check(retimed.TotalDuration <= safe.TotalDuration && retimed.TotalDuration >= bound,
                  "between the lower bound and the stretched plan: " + bound + " <= " +
                      retimed.TotalDuration + " <= " + safe.TotalDuration);
            Check(retimed.TimeKnots[0] == plan.TimeKnots[0] && retimed.WaypointCount == 12 &&
                      retimed.SegmentDurations.Count == 11 && retimed.SegmentScales.Count == 0 &&
                      retimed.Iterations == 0 && double.IsNaN(retimed.ConvergenceMetric) &&
                      retimed.SourceRows == null && double.IsNaN(retimed.MaxDeviation),
                  "a retimed timing's numbers");
            Check(rest.WithinLimits && rest.WaypointCount == 14,
                  "rest to rest: two more waypoints");
            double periods = rest.TotalDuration / 0.01;
            Check(Math.Abs(periods - Math.Round(periods)) < 1e-6, "rest to rest: whole periods");
            bool kept = rest.Waypoint(0, 1) == path[0, 1] && rest.Waypoint(13, 0) == path[11, 0];
            for (int i = 1; i < 11; ++i)
            {
                kept = kept && rest.Waypoint(i + 1, 0) == path[i, 0] &&
                       rest.Waypoint(i + 1, 1) == path[i, 1];
            }
            Check(kept, "rest to rest keeps every given waypoint exactly");
            Samples ends = rest.Sample(new[] { rest.TimeKnots[0], rest.TimeKnots[13] });
            for (int j = 0; j < 2; ++j)
            {
                Check(Math.Abs(ends.Acceleration[0, j]) <= 1e-9 * A[j] &&
                          Math.Abs(ends.Acceleration[1, j]) <= 1e-9 * A[j] &&
                          ends.Velocity[0, j] == 0.0 && ends.Velocity[1, j] == 0.0 &&
                          ends.Position[1, j] == path[11, j],
                      "rest to rest: at rest at both ends, joint " + j);
            }
            // The retimed timing is a timing like any other: stretched, retimed again.
            using (Timing slower = retimed.Stretched(2.0))
            using (Timing again = slower.Retimed())
            {
                Check(slower.WithinLimits && again.TotalDuration <= slower.TotalDuration,
                      "a stretched retimed timing retimes no slower");
            }
        }

        // Paths the planner refuses: 2 and 3 waypoints.
        foreach (int count in new[] { 2, 3 })
        {
            var few = new double[count, 2];
            for (int i = 0; i < count; ++i)
            {
                few[i, 0] = path[i, 0];
                few[i, 1] = path[i, 1];
            }
            foreach (bool restToRest in new[] { false, true })
            {
                var options = new RetimeOptions { RestToRest = restToRest };
                using (Timing retimed = Planner.Retime(few, V, A, J, options))
                {
                    int last = retimed.WaypointCount - 1;
                    Samples end = retimed.Sample(new[] { retimed.TimeKnots[last] });
                    Check(retimed.WithinLimits &&
                              retimed.WaypointCount == count + (restToRest ? 2 : 0) &&
                              retimed.TotalDuration >= Planner.LowerBound(few, V, A, J) &&
                              end.Position[0, 0] == few[count - 1, 0] && end.Velocity[0, 1] == 0.0,
                          count + " waypoints retime" + (restToRest ? " at rest" : ""));
                }
            }
        }
        using (Timing scalar = Planner.Retime(path, 1.0, 2.0, 10.0))
        {
            Check(scalar.WithinLimits &&
                      Planner.LowerBound(path, 1.0, 2.0, 10.0) <= scalar.TotalDuration,
                  "one limit for every joint");
        }

        // A recording: 300 samples of two joints, rounded to 1e-4, standing still for 20.
        var recording = new double[300, 2];
        for (int i = 0; i < 300; ++i)
        {
            double x = Math.Min(i, 140) + Math.Max(i - 160, 0);
            recording[i, 0] = Math.Round(Math.Sin(x / 60.0) * 1e4) / 1e4;
            recording[i, 1] = Math.Round((0.5 - 0.4 * Math.Cos(x / 45.0)) * 1e4) / 1e4;
        }
        foreach (double[] tolerance in new[] { new[] { 2e-3 }, new[] { 1e-3, 5e-3 } })
        {
            string what = "simplified within " + string.Join("/", tolerance);
            double bandBound = Planner.LowerBound(recording, V, A, J, tolerance);
            foreach (int variant in new[] { 0, 1, 2, 3 })
            {
                bool restToRest = variant % 2 == 1;
                bool exactRows = variant >= 2;
                using (Timing simplified = Planner.Retime(
                           recording, V, A, J,
                           new RetimeOptions { Simplify = tolerance, RestToRest = restToRest,
                                               ExactRows = exactRows }))
                {
                    // One source row per waypoint, -1 for rest to rest's second and last but
                    // one.
                    var rows = simplified.SourceRows;
                    bool ascending = rows[0] == 0 && rows[rows.Count - 1] == 299 &&
                                     simplified.WaypointCount == rows.Count;
                    int previous = -1;
                    for (int at = 0; at < rows.Count; ++at)
                    {
                        bool extra = restToRest && (at == 1 || at == rows.Count - 2);
                        ascending = ascending && (extra ? rows[at] == -1 : rows[at] > previous);
                        if (extra)
                        {
                            continue;
                        }
                        previous = rows[at];
                        // Exact rows and the two ends: the rows' bits; the band: within the
                        // tolerance of the row.
                        bool exact = exactRows || at == 0 || at == rows.Count - 1;
                        for (int j = 0; j < 2; ++j)
                        {
                            double off = simplified.Waypoint(at, j) - recording[rows[at], j];
                            ascending = ascending &&
                                        (exact ? off == 0.0
                                               : Math.Abs(off) <= tolerance[tolerance.Length == 1
                                                                                ? 0
                                                                                : j]);
                        }
                    }
                    Check(ascending && rows.Count < 100,
                          what + ": kept rows " + rows.Count +
                              ", ascending, their bits unchanged (the band: within the tolerance)");
                    Check(bandBound > 0.0 && bandBound <= simplified.TotalDuration,
                          what + ": the bound for the tolerance " + bandBound + " is below " +
                              simplified.TotalDuration);
                    Check(simplified.WithinLimits, what + ": every limit kept");
                    Check(simplified.MaxDeviation >= 0.0 && simplified.MaxDeviation <= 5e-3,
                          what + ": deviation " + simplified.MaxDeviation);
                    // Independent: every row is near the motion on a dense grid.
                    double step = simplified.TotalDuration / 20000;
                    Samples motion = simplified.SampleGrid(step);
                    double worst = 0.0;
                    for (int row = 0; row < 300; row += 7)
                    {
                        worst = Math.Max(
                            worst, DenseDistance(motion, recording, row, tolerance, step));
                    }
                    Check(worst <= 1.0,
                          what + ": a dense search finds every row within " + worst +
                              " tolerances");
                }
            }
        }
    }

    static void RetimeFailures()
    {
        var path = new double[5, 2];
        for (int i = 0; i < 5; ++i)
        {
            path[i, 0] = 0.5 * i;
            path[i, 1] = 0.1 * i * i;
        }
        var repeated = (double[,])path.Clone();
        repeated[3, 0] = repeated[2, 0];
        repeated[3, 1] = repeated[2, 1];
        var nan = (double[,])path.Clone();
        nan[1, 1] = double.NaN;
        var still = new double[4, 2];
        var cases = new Tuple<string, Action, int, string>[] {
            Tuple.Create("NaN waypoint", (Action)(() => Planner.Retime(nan, V, A, J)), 1,
                         "输入非法：路点位置必须全部为有限数"),
            Tuple.Create("repeated waypoint", (Action)(() => Planner.Retime(repeated, V, A, J)), 1,
                         "输入非法：路点 2 与路点 3 相同"),
            Tuple.Create("zero limit",
                         (Action)(() => Planner.Retime(path, V, new[] { 2.0, 0.0 }, J)), 1,
                         "输入非法：速度、加速度和 jerk 限值必须全部为有限正数"),
            Tuple.Create("budget -1", (Action)(() => Planner.Retime(
                             path, V, A, J, new RetimeOptions { EvaluationBudget = -1 })), 1,
                         "输入非法：evaluation_budget 必须为 0 或至少为 2"),
            Tuple.Create("four initial knots for five waypoints", (Action)(() => Planner.Retime(
                             path, V, A, J,
                             new RetimeOptions { InitialKnots = new[] { 0.0, 1.0, 2.0, 3.0 } })),
                         1, "输入非法：initial_knot_count 必须等于 waypoint_count（无初始时间节点时为 0）"),
            Tuple.Create("initial knots not increasing", (Action)(() => Planner.Retime(
                             path, V, A, J,
                             new RetimeOptions {
                                 InitialKnots = new[] { 0.0, 1.0, 1.0, 2.0, 3.0 } })),
                         1, "输入非法：初始时间节点必须为严格递增的有限数，段 1 的时长为 0"),
            Tuple.Create("lower bound of a NaN waypoint",
                         (Action)(() => Planner.LowerBound(nan, V, A, J)), 1,
                         "输入非法：路点位置必须全部为有限数"),
            Tuple.Create("three tolerances for two joints", (Action)(() => Planner.Retime(
                             path, V, A, J,
                             new RetimeOptions { Simplify = new[] { 1e-3, 1e-3, 1e-3 } })),
                         1, "输入非法：tolerance_count 必须为 1 或等于 dof"),
            Tuple.Create("negative tolerance", (Action)(() => Planner.Retime(
                             path, V, A, J, new RetimeOptions { Simplify = new[] { -1e-3 } })),
                         1, "输入非法：容差必须全部为有限正数"),
            Tuple.Create("a recording that never moves", (Action)(() => Planner.Retime(
                             still, V, A, J, new RetimeOptions { Simplify = new[] { 1e-3 } })),
                         1, "输入非法：所有路点都相同，没有需要定时的运动"),
        };
        foreach (var c in cases)
        {
            Fails(c.Item2, c.Item3, c.Item4, c.Item1);
        }
        using (Timing plan = Planner.Plan(path, V, A, J))
        {
            Check(Thrown(() => plan.Retimed(new RetimeOptions { InitialKnots = new double[5] }))
                      is ArgumentException,
                  "Retimed refuses initial knots of the caller's");
        }
        Check(Thrown(() => Planner.Retime(path, new[] { 1.0 }, A, J)) is ArgumentException,
              "retime: one velocity limit for two joints");
        Check(Thrown(() => Planner.LowerBound(null, V, A, J)) is ArgumentNullException,
              "lower bound of no waypoints");
    }

    static readonly double[,] Path = { { 0.0, 0.0 }, { 0.5, 0.2 }, { 1.0, 0.8 }, { 1.5, 1.0 } };

    // Limits from a robot's description: the fixtures Python's tests read, the same values and
    // the same refusals.
    static void LimitsFileChecks(string folder)
    {
        string moveit = System.IO.Path.Combine(folder, "joint_limits.yaml");
        string urdf = System.IO.Path.Combine(folder, "arm.urdf");
        var names = new[] { "shoulder", "elbow" };
        JointLimits described = JointLimits.FromFile(moveit, names);
        Check(Same(described.Velocity, 1.5, 2.5) && Same(described.Acceleration, 4.0, 5.0) &&
                  Same(described.Jerk, 40.0, 50.0),
              "joint_limits.yaml: the limits of shoulder and elbow, in that order");
        Check(Same(described.Lowest, -0.1, double.NegativeInfinity) &&
                  Same(described.Highest, 1.5, double.PositiveInfinity),
              "joint_limits.yaml: shoulder's position limits, none for elbow");
        JointLimits reversed = JointLimits.FromFile(moveit, new[] { "elbow", "shoulder" });
        Check(Same(reversed.Velocity, 2.5, 1.5) && Same(reversed.Highest, double.PositiveInfinity,
                                                        1.5),
              "joint_limits.yaml: the joints in the order asked for");
        described.Velocity[0] = 99.0;
        Check(described.Velocity[0] == 1.5, "the limits are copies");

        // The shoulder's waypoints reach 2.0, past its upper limit of 1.5.
        var path = new double[,] { { 0.0, 0.0 }, { 0.5, 0.2 }, { 1.0, 0.8 }, { 1.5, 1.0 },
                                   { 2.0, 1.1 } };
        using (Timing timing = Planner.Retime(path, described.Velocity, described.Acceleration,
                                              described.Jerk))
        {
            LimitCheck check = timing.CheckLimits(described.Lowest, described.Highest);
            Check(!check.WithinLimits && check.PositionBreaches.Length == 1 &&
                      check.PositionBreaches[0].Joint == 0 &&
                      check.PositionBreaches[0].AboveMaximum,
                  "the described position limits: only the shoulder passes its maximum");
        }

        JointLimits fromUrdf = JointLimits.FromFile(urdf, names);
        Check(Same(fromUrdf.Velocity, 1.5, 2.5) && fromUrdf.Acceleration == null &&
                  fromUrdf.Jerk == null,
              "arm.urdf: velocity limits only");
        Check(Same(fromUrdf.Lowest, -0.1, double.NegativeInfinity) &&
                  Same(fromUrdf.Highest, 1.5, double.PositiveInfinity),
              "arm.urdf: no position limits for the continuous elbow");
        Check(Same(fromUrdf.Required(Quantity.Velocity), 1.5, 2.5), "a quantity every joint has");
        Refused(() => fromUrdf.Required(Quantity.Jerk),
                urdf + " gives no jerk limit for joint 'shoulder' (a URDF has no acceleration or "
                    + "jerk limits)", "a quantity the URDF lacks");
        Refused(() => JointLimits.FromFile(urdf, new[] { "shoulder", "wrist" }),
                urdf + ": no joint 'wrist' (the file names shoulder, elbow)", "a missing joint");

        var malformed = new[] {
            new[] { "joint_limits:\n  a:\n    max_speed: 1\n",
                    "line 3: 'max_speed' is not a joint limit" },
            new[] { "joint_limits:\n  a:\n    has_velocity_limits: true\n",
                    "line 2: joint 'a' has velocity limits but no max_velocity" },
            new[] { "joint_limits:\n  a: {max_jerk: 1}\n",
                    "line 2: '{max_jerk: 1}': only plain values" },
            new[] { "joint_limits:\n  a:\n    max_velocity: 1\n   max_jerk: 2\n",
                    "line 4: indentation does not match" },
            new[] { "default_velocity_scaling_factor: 0.1\n", "no joint_limits block" },
            new[] { "<robot><joint name='a'><limit velocity='fast'/></joint></robot>",
                    "is not a finite" },
            new[] { "<robot><joint name='a'></robot>", "not a well-formed URDF" },
        };
        string file = System.IO.Path.GetTempFileName();
        try
        {
            foreach (string[] item in malformed)
            {
                File.WriteAllText(file, item[0]);
                Refused(() => JointLimits.FromFile(file, new[] { "a" }), item[1],
                        "malformed: " + item[0].Replace("\n", "\\n"));
            }
            // has_jerk_limits: false gives no jerk limit, which Required names.
            File.WriteAllText(file, "joint_limits:\n  a:\n    has_jerk_limits: true\n" +
                                    "    max_jerk: 5\n  b:\n    has_jerk_limits: false\n" +
                                    "    max_jerk: 7\n");
            JointLimits partial = JointLimits.FromFile(file, new[] { "a", "b" });
            Check(partial.Jerk == null && partial.Velocity == null && partial.Lowest == null,
                  "a quantity one joint lacks, and no position limits");
            Check(Same(JointLimits.FromFile(file, new[] { "a" }).Jerk, 5.0), "joint a's jerk");
            Refused(() => partial.Required(Quantity.Jerk), "gives no jerk limit for joint 'b'",
                    "a quantity the YAML lacks");
            Check(!(Thrown(() => partial.Required(Quantity.Jerk)).Message.Contains("URDF")),
                  "no word of a URDF for a YAML file");
        }
        finally
        {
            File.Delete(file);
        }
    }

    static bool Same(double[] values, params double[] expected)
    {
        if (values == null || values.Length != expected.Length)
        {
            return false;
        }
        for (int i = 0; i < values.Length; ++i)
        {
            if (!values[i].Equals(expected[i]))
            {
                return false;
            }
        }
        return true;
    }

    static void Refused(Action action, string words, string what)
    {
        var error = Thrown(action) as InvalidDataException;
        Check(error != null && error.Message.Contains(words),
              what + ": refused with \"" + words + "\", got " +
                  (error == null ? "no InvalidDataException" : "\"" + error.Message + "\""));
    }

    // The moving-state scenario the Python package times too (tests/hosts/moving_bits.py): a
    // running motion, its state at 0.4 of its duration, splices onto its own remaining waypoints
    // and onto a new path, and a retime with all four states.
    static double[,] MovingPath()
    {
        var path = new double[12, 2];
        for (int i = 0; i < 12; ++i)
        {
            path[i, 0] = 0.02 * i * (14 - i);
            path[i, 1] = 0.3 * i - 0.02 * i * i;
        }
        return path;
    }

    static string Bits(IEnumerable<double> values)
    {
        var words = new List<string>();
        foreach (double value in values)
        {
            words.Add(BitConverter.DoubleToInt64Bits(value).ToString("x16"));
        }
        return string.Join(" ", words);
    }

    static IEnumerable<double> Passed(Timing timing)
    {
        for (int i = 0; i < timing.WaypointCount; ++i)
        {
            for (int j = 0; j < timing.Dof; ++j)
            {
                yield return timing.Waypoint(i, j);
            }
        }
    }

    // What the scenario gives, one line per result: the state, then each timing's knots and
    // waypoints.
    static string MovingBits()
    {
        double[,] path = MovingPath();
        var lines = new StringBuilder();
        using (Timing running = Planner.Retime(path, V, A, J))
        {
            double t = 0.4 * running.TotalDuration;
            MotionState now = running.State(t);
            lines.Append("state " + Bits(now.Position) + " " + Bits(now.Velocity) + " " +
                         Bits(now.Acceleration) + "\n");
            int next = 0;
            while (running.TimeKnots[next] <= t + 0.01)
            {
                ++next;
            }
            var remaining = new double[12 - next, 2];
            var fresh = new double[4, 2];
            for (int i = 0; i < 12 - next; ++i)
            {
                remaining[i, 0] = path[next + i, 0];
                remaining[i, 1] = path[next + i, 1];
            }
            for (int i = 0; i < 4; ++i)
            {
                fresh[i, 0] = path[next, 0] + 0.1 * (i + 1);
                fresh[i, 1] = path[next, 1] - 0.05 * (i + 1);
            }
            using (Timing own = running.Splice(t, remaining, 0.01))
            using (Timing onto = running.Splice(t, fresh))
            using (Timing moving = Planner.Retime(path, V, A, J, new RetimeOptions {
                       StartVelocity = new[] { 0.3, -0.6 }, StartAcceleration = new[] { -1.0, 2.0 },
                       EndVelocity = new[] { -0.2, 0.4 }, EndAcceleration = new[] { 0.5, 0.0 } }))
            {
                foreach (var pair in new[] { Tuple.Create("own", own), Tuple.Create("onto", onto),
                                             Tuple.Create("states", moving) })
                {
                    lines.Append(pair.Item1 + "_knots " + Bits(pair.Item2.TimeKnots) + "\n");
                    lines.Append(pair.Item1 + "_waypoints " + Bits(Passed(pair.Item2)) + "\n");
                }
            }
        }
        return lines.ToString();
    }

    static void MovingChecks()
    {
        double[,] path = MovingPath();
        using (Timing running = Planner.Retime(path, V, A, J))
        {
            foreach (double share in new[] { 0.25, 0.5, 0.75 })
            {
                double t = share * running.TotalDuration;
                int next = 0;
                while (running.TimeKnots[next] <= t)
                {
                    ++next;
                }
                var remaining = new double[12 - next, 2];
                for (int i = 0; i < 12 - next; ++i)
                {
                    remaining[i, 0] = path[next + i, 0];
                    remaining[i, 1] = path[next + i, 1];
                }
                MotionState now = running.State(t);
                using (Timing spliced = running.Splice(t, remaining))
                {
                    MotionState seam = spliced.State(0.0);
                    bool met = spliced.TimeKnots[0] == 0.0 && spliced.WaypointCount == 14 - next;
                    for (int j = 0; j < 2; ++j)
                    {
                        met = met && seam.Position[j] == now.Position[j] &&
                              Math.Abs(seam.Velocity[j] - now.Velocity[j]) <= 1e-9 * V[j] &&
                              Math.Abs(seam.Acceleration[j] - now.Acceleration[j]) <= 1e-9 * A[j];
                    }
                    Check(met, "a splice at " + share + " starts in the running motion's state");
                    Check(spliced.WithinLimits, "a splice at " + share + " keeps the limits");
                    double left = running.TotalDuration - t;
                    Check(spliced.TotalDuration <= left * (1.0 + 1e-6),
                          "a splice onto the motion's own remaining waypoints at " + share +
                              " continues it: " + spliced.TotalDuration + " <= " + left);
                }
            }
        }
        var refusals = new Tuple<string, RetimeOptions, string>[] {
            Tuple.Create("a start velocity beyond its limit",
                         new RetimeOptions { StartVelocity = new[] { 0.5, 2.5 } },
                         "关节 1 的起始速度 2.5"),
            Tuple.Create("an acceleration with rest to rest",
                         new RetimeOptions { StartAcceleration = new[] { 0.0, 0.0 },
                                             RestToRest = true },
                         "输入非法"),
        };
        foreach (var refusal in refusals)
        {
            var error = Thrown(() => Planner.Retime(path, V, A, J, refusal.Item2)) as
                PlanningException;
            Check(error != null && error.Status == PlanningStatus.InvalidInput &&
                      error.LibraryMessage.Contains(refusal.Item3),
                  refusal.Item1 + " is refused naming it: " + error);
        }
        Check(Thrown(() => Planner.Retime(path, V, A, J, new RetimeOptions {
                  EndVelocity = new[] { 0.5 } })) is ArgumentException,
              "one end velocity for two joints");
    }

    static int Main(string[] args)
    {
        if (args.Length == 1 && args[0] == "--moving-bits")
        {
            Console.Write(MovingBits());
            return 0;
        }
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
            Fails(() => timing.Stretched(0.0), 1, "输入非法：factor 必须为有限正数", "zero stretch");
            Fails(() => timing.SampleGrid(-1.0), 1, "输入非法：period 必须为有限正数", "negative period");

            // A rate is the grid of its period, bit for bit; a rate that is no rate is refused
            // before the library is asked.
            Samples byRate = timing.SampleAtRate(250.0), byPeriod = timing.SampleGrid(1.0 / 250.0);
            bool sameGrid = byRate.Times.Length == byPeriod.Times.Length;
            for (int k = 0; sameGrid && k < byRate.Times.Length; ++k)
            {
                sameGrid = byRate.Times[k] == byPeriod.Times[k] &&
                           byRate.Position[k, 1] == byPeriod.Position[k, 1];
            }
            Check(sameGrid && byRate.Times.Length > 2, "SampleAtRate(250) is SampleGrid(1 / 250)");
            foreach (double rate in new[] { 0.0, -1.0, double.NaN, double.PositiveInfinity })
            {
                Check(Thrown(() => timing.SampleAtRate(rate)) is ArgumentOutOfRangeException,
                      "SampleAtRate(" + rate + ") refused");
            }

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

        // Two equal waypoints in the middle: the spline passes above them between them; the
        // second joint moves one way and stays between its ends.
        using (Timing timing = Planner.Plan(new[,] { { 0.0, 0.0 }, { 1.0, 0.5 }, { 1.0, 1.5 },
                                                     { 0.0, 2.0 } }, 1.0, 2.0, 10.0))
        {
            double[,] range = timing.PositionRange();
            Check(range.GetLength(0) == 2 && range.GetLength(1) == 2, "position range shape");
            Check(range[0, 0] == 0.0 && range[0, 1] > 1.0 && range[1, 0] == 0.0 &&
                      range[1, 1] == 2.0, "the overshoot above the two equal waypoints");
            double top = double.NegativeInfinity;
            var times = new double[2001];
            for (int k = 0; k < times.Length; ++k)
            {
                times[k] = timing.TotalDuration * k / (times.Length - 1);
            }
            Samples dense = timing.Sample(times);
            for (int k = 0; k < times.Length; ++k)
            {
                top = Math.Max(top, dense.Position[k, 0]);
            }
            Check(top <= range[0, 1] * (1.0 + 1e-15) && range[0, 1] - top < 1e-5,
                  "the range is where the samples go: " + top + " against " + range[0, 1]);
            LimitCheck tight = timing.CheckLimits(new[] { 0.0, 0.0 }, new[] { 1.0, 2.0 });
            Check(!tight.WithinLimits && tight.PositionBreaches.Length == 1 &&
                      tight.PositionBreaches[0].Joint == 0 &&
                      tight.PositionBreaches[0].Segment == 1 &&
                      tight.PositionBreaches[0].AboveMaximum &&
                      tight.PositionBreaches[0].Overshoot == range[0, 1] - 1.0,
                  "the breach names joint 0, segment 1 and the overshoot");
            LimitCheck roomy = timing.CheckLimits(new[] { -1.0, -1.0 }, new[] { 2.0, 3.0 });
            LimitCheck plain = timing.CheckLimits();
            Check(roomy.PositionBreaches.Length == 0 && plain.PositionBreaches.Length == 0 &&
                      roomy.WithinLimits == plain.WithinLimits,
                  "limits with room change nothing");
            Check(Thrown(() => timing.CheckLimits(new[] { 1.0, 0.0 }, new[] { 0.0, 1.0 }))
                      is ArgumentException, "position limits without room");
            Check(Thrown(() => timing.CheckLimits(new[] { 0.0 }, new[] { 1.0 }))
                      is ArgumentException, "one position limit for two joints");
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
                Tuple.Create("PositionRange", (Action)(() => timing.PositionRange())),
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

        Check(Marshal.SizeOf(typeof(RetimeProgress)) == 24, "RetimeProgress is 24 bytes");
        Check(Marshal.SizeOf(typeof(NativeMethods.TimingOptions)) == 112,
              "TimingOptions is 112 bytes");
        Check(Marshal.SizeOf(typeof(NativeMethods.MessageExplanation)) == 80,
              "MessageExplanation is 80 bytes");
        CatalogueChecks(args[0]);
        RetimeChecks();
        RetimeFailures();
        ProgressChecks();
        LimitsFileChecks(args[1]);
        MovingChecks();

        Console.WriteLine(failures == 0 ? "wrapper checks passed" : failures + " checks failed");
        return failures == 0 ? 0 : 1;
    }
}
