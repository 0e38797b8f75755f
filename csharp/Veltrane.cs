// Veltrane for .NET and Mono: the P/Invoke declarations of veltrane_native_planning and
// veltrane_trajectory, and a small wrapper over them.
//
//   Timing timing = Planner.Plan(waypoints, velocity, acceleration, jerk);
//   Samples motion = timing.SampleGrid(0.004);
//
// The runtime loads veltrane_native_planning.dll and veltrane_trajectory.dll on Windows (next to
// the program or on PATH). On Linux Mono loads libveltrane_native_planning.so.0 and
// libveltrane_trajectory.so.0, the run-time names that the runtime packages alone provide, as
// Veltrane.dll.config (kept next to Veltrane.dll) maps them; without that file it looks for the
// development names libveltrane_native_planning.so and libveltrane_trajectory.so. Either through
// LD_LIBRARY_PATH or the loader cache. Failures throw PlanningException with the library's status
// and its message; sizes that no array can hold and indexes outside the timing throw
// ArgumentOutOfRangeException, and a disposed timing throws ObjectDisposedException.
using System;
using System.Collections.Generic;
using System.Collections.ObjectModel;
using System.Runtime.InteropServices;
using System.Text;
using Microsoft.Win32.SafeHandles;

namespace Veltrane
{
    /// <summary>The libraries' status codes.</summary>
    public enum PlanningStatus
    {
        Ok = 0,
        InvalidInput = 1,
        NumericalFailure = 2,
        NotConverged = 3,
        IterationsOverflow = 4,
    }

    /// <summary>The three limited quantities, in the order of every per-joint triple.</summary>
    public enum Quantity
    {
        Velocity = 0,
        Acceleration = 1,
        Jerk = 2,
    }

    /// <summary>A failure reported by a library: its status and its own message (UTF-8 text in
    /// Chinese, exactly as the library wrote it).</summary>
    public class PlanningException : Exception
    {
        public PlanningException(int statusCode, string message) : base(message)
        {
            StatusCode = statusCode;
        }

        /// <summary>The status as the library returned it.</summary>
        public int StatusCode { get; private set; }

        public PlanningStatus Status
        {
            get { return (PlanningStatus)StatusCode; }
        }

        public override string ToString()
        {
            return string.Format("{0}: status {1} ({2}): {3}", GetType().FullName, StatusCode,
                                 Status, Message);
        }
    }

    /// <summary>Planner options; the defaults are those of veltrane-plan and the Python
    /// package.</summary>
    public sealed class PlanOptions
    {
        public double ConvergenceThreshold = 1e-3;
        public int MaxIterations = 1000;
        public bool EnforceFinalScale = false;
        public double FinalScaleTolerance = 1e-3;
    }

    /// <summary>The records and functions exactly as the C headers declare them.</summary>
    public static class NativeMethods
    {
        public const string PlanningLibrary = "veltrane_native_planning";
        public const string TrajectoryLibrary = "veltrane_trajectory";
        const CallingConvention Cdecl = CallingConvention.Cdecl;

        /// <summary>IcspOptions, 24 bytes.</summary>
        [StructLayout(LayoutKind.Sequential)]
        public struct IcspOptions
        {
            public double ConvergenceThreshold;
            public int MaxIterations;
            public int EnforceFinalScale;
            public double FinalScaleTolerance;
        }

        /// <summary>IcspResult, 56 bytes: the pointers and counts the library wrote, released
        /// only by veltrane_icsp_result_free.</summary>
        [StructLayout(LayoutKind.Sequential)]
        public struct IcspResult
        {
            public IntPtr TimeKnots;
            public int TimeKnotCount;
            public IntPtr SegmentDurations;
            public int SegmentDurationCount;
            public IntPtr SegmentScales;
            public int SegmentScaleCount;
            public int Iterations;
            public double ConvergenceMetric;
        }

        /// <summary>VeltraneLimitCheck, 24 bytes.</summary>
        [StructLayout(LayoutKind.Sequential)]
        public struct LimitCheck
        {
            public double WorstRatio;
            public int WorstJoint;
            public int WorstSegment;
            public int WorstQuantity;
            public int WithinLimits;
        }

        [DllImport(PlanningLibrary, CallingConvention = Cdecl, ExactSpelling = true)]
        public static extern int veltrane_icsp_plan(double[] waypoints, int waypointCount, int dof,
                                                    double[] velocityLimits,
                                                    double[] accelerationLimits,
                                                    double[] jerkLimits, ref IcspOptions options,
                                                    out IntPtr result);

        [DllImport(PlanningLibrary, CallingConvention = Cdecl, ExactSpelling = true)]
        public static extern void veltrane_icsp_result_free(IntPtr result);

        // The message is declared as IntPtr, never as string (with or without LPUTF8Str): the
        // marshaller frees a returned string's buffer after copying it, and this buffer belongs
        // to the library, so the host would abort on a double free. Utf8At copies the bytes.
        [DllImport(PlanningLibrary, CallingConvention = Cdecl, ExactSpelling = true)]
        public static extern IntPtr veltrane_last_error_message();

        [DllImport(TrajectoryLibrary, CallingConvention = Cdecl, ExactSpelling = true)]
        public static extern uint veltrane_trajectory_version();

        // IntPtr for the same reason as veltrane_last_error_message.
        [DllImport(TrajectoryLibrary, CallingConvention = Cdecl, ExactSpelling = true)]
        public static extern IntPtr veltrane_trajectory_last_error_message();

        [DllImport(TrajectoryLibrary, CallingConvention = Cdecl, ExactSpelling = true)]
        public static extern int veltrane_trajectory_create(double[] waypoints, int waypointCount,
                                                            int dof, double[] timeKnots,
                                                            int timeKnotCount,
                                                            out TrajectoryHandle trajectory);

        [DllImport(TrajectoryLibrary, CallingConvention = Cdecl, ExactSpelling = true)]
        public static extern void veltrane_trajectory_free(IntPtr trajectory);

        [DllImport(TrajectoryLibrary, CallingConvention = Cdecl, ExactSpelling = true)]
        public static extern int veltrane_trajectory_time_knots(TrajectoryHandle trajectory,
                                                                double[] knots);

        [DllImport(TrajectoryLibrary, CallingConvention = Cdecl, ExactSpelling = true)]
        public static extern int veltrane_trajectory_sample_many(TrajectoryHandle trajectory,
                                                                 double[] times, int timeCount,
                                                                 double[] positions,
                                                                 double[] velocities,
                                                                 double[] accelerations,
                                                                 double[] jerks);

        [DllImport(TrajectoryLibrary, CallingConvention = Cdecl, ExactSpelling = true)]
        public static extern int veltrane_trajectory_grid_size(TrajectoryHandle trajectory,
                                                               double period, out int count);

        [DllImport(TrajectoryLibrary, CallingConvention = Cdecl, ExactSpelling = true)]
        public static extern int veltrane_trajectory_sample_grid(TrajectoryHandle trajectory,
                                                                 double period, int count,
                                                                 double[] times,
                                                                 double[] positions,
                                                                 double[] velocities,
                                                                 double[] accelerations,
                                                                 double[] jerks);

        [DllImport(TrajectoryLibrary, CallingConvention = Cdecl, ExactSpelling = true)]
        public static extern int veltrane_trajectory_segment_peaks(TrajectoryHandle trajectory,
                                                                   double[] velocity,
                                                                   double[] acceleration,
                                                                   double[] jerk);

        [DllImport(TrajectoryLibrary, CallingConvention = Cdecl, ExactSpelling = true)]
        public static extern int veltrane_trajectory_check_limits(TrajectoryHandle trajectory,
                                                                  double[] velocityLimits,
                                                                  double[] accelerationLimits,
                                                                  double[] jerkLimits,
                                                                  double[] jointRatios,
                                                                  out LimitCheck check);

        [DllImport(TrajectoryLibrary, CallingConvention = Cdecl, ExactSpelling = true)]
        public static extern int veltrane_trajectory_feasible_stretch(TrajectoryHandle trajectory,
                                                                      double[] velocityLimits,
                                                                      double[] accelerationLimits,
                                                                      double[] jerkLimits,
                                                                      double period,
                                                                      out double factor);

        [DllImport(TrajectoryLibrary, CallingConvention = Cdecl, ExactSpelling = true)]
        public static extern int veltrane_trajectory_stretch(TrajectoryHandle trajectory,
                                                             double factor,
                                                             out TrajectoryHandle stretched);

        /// <summary>Copies the NUL-terminated UTF-8 text at a library pointer into a string.
        /// The pointer stays the library's.</summary>
        public static string Utf8At(IntPtr text)
        {
            if (text == IntPtr.Zero)
            {
                return string.Empty;
            }
            int length = 0;
            while (Marshal.ReadByte(text, length) != 0)
            {
                ++length;
            }
            byte[] bytes = new byte[length];
            Marshal.Copy(text, bytes, 0, length);
            return Encoding.UTF8.GetString(bytes);
        }
    }

    /// <summary>Owns a trajectory of the trajectory library and releases it once.</summary>
    public sealed class TrajectoryHandle : SafeHandleZeroOrMinusOneIsInvalid
    {
        public TrajectoryHandle() : base(true)
        {
        }

        protected override bool ReleaseHandle()
        {
            NativeMethods.veltrane_trajectory_free(handle);
            return true;
        }
    }

    /// <summary>How many values one buffer may hold: every buffer is copied into or out of a
    /// rectangular array with Buffer.BlockCopy, whose byte counts are 32-bit.</summary>
    static class Sizes
    {
        public const int MaxValues = int.MaxValue / sizeof(double);

        /// <summary>rows * columns, in 64-bit arithmetic, if one buffer can hold that many
        /// values.</summary>
        /// <exception cref="ArgumentOutOfRangeException">It cannot.</exception>
        public static int Values(long rows, long columns, string name, string what)
        {
            long values = checked(rows * columns);
            if (values > MaxValues)
            {
                throw new ArgumentOutOfRangeException(name, string.Format(
                    "{0} need {1} values in one buffer; at most {2} fit", what, values,
                    MaxValues));
            }
            return (int)values;
        }
    }

    /// <summary>Plans timings.</summary>
    public static class Planner
    {
        /// <summary>Times a path with the ICSP iteration. waypoints[i, j] is joint j at
        /// waypoint i; each limit array has one value per joint.</summary>
        /// <exception cref="PlanningException">The planner rejected the input or failed.
        /// </exception>
        public static Timing Plan(double[,] waypoints, double[] velocity, double[] acceleration,
                                  double[] jerk, PlanOptions options = null)
        {
            if (waypoints == null)
            {
                throw new ArgumentNullException("waypoints");
            }
            int dof = waypoints.GetLength(1);
            double[][] limits = {
                Checked(velocity, dof, "velocity"), Checked(acceleration, dof, "acceleration"),
                Checked(jerk, dof, "jerk"),
            };
            options = options ?? new PlanOptions();
            NativeMethods.IcspOptions record;
            record.ConvergenceThreshold = options.ConvergenceThreshold;
            record.MaxIterations = options.MaxIterations;
            record.EnforceFinalScale = options.EnforceFinalScale ? 1 : 0;
            record.FinalScaleTolerance = options.FinalScaleTolerance;

            // A rectangular array is stored row by row, which is the library's waypoint order.
            double[] flat = new double[Sizes.Values(
                waypoints.GetLength(0), dof, "waypoints",
                string.Format("{0} waypoints of {1} joints", waypoints.GetLength(0), dof))];
            Buffer.BlockCopy(waypoints, 0, flat, 0, flat.Length * sizeof(double));

            IntPtr result;
            int status = NativeMethods.veltrane_icsp_plan(
                flat, waypoints.GetLength(0), dof, limits[0], limits[1], limits[2], ref record,
                out result);
            if (status != 0)
            {
                // Read at once, on this thread: the next planning call replaces it.
                throw new PlanningException(
                    status, NativeMethods.Utf8At(NativeMethods.veltrane_last_error_message()));
            }
            try
            {
                var copy = (NativeMethods.IcspResult)Marshal.PtrToStructure(
                    result, typeof(NativeMethods.IcspResult));
                return new Timing(flat, waypoints.GetLength(0), dof, limits,
                                  Copy(copy.TimeKnots, copy.TimeKnotCount),
                                  Copy(copy.SegmentDurations, copy.SegmentDurationCount),
                                  Copy(copy.SegmentScales, copy.SegmentScaleCount),
                                  copy.Iterations, copy.ConvergenceMetric, null);
            }
            finally
            {
                NativeMethods.veltrane_icsp_result_free(result);
            }
        }

        /// <summary>The same with one limit for every joint.</summary>
        public static Timing Plan(double[,] waypoints, double velocity, double acceleration,
                                  double jerk, PlanOptions options = null)
        {
            if (waypoints == null)
            {
                throw new ArgumentNullException("waypoints");
            }
            int dof = waypoints.GetLength(1);
            return Plan(waypoints, Repeat(velocity, dof), Repeat(acceleration, dof),
                        Repeat(jerk, dof), options);
        }

        /// <summary>The trajectory library version these declarations were written for.</summary>
        public static readonly Version TrajectoryVersion = new Version(0, 1, 0);

        /// <summary>The trajectory library's version (major, minor, patch) as loaded.</summary>
        public static Version TrajectoryLibraryVersion()
        {
            uint packed = NativeMethods.veltrane_trajectory_version();
            return new Version((int)(packed >> 16), (int)((packed >> 8) & 0xFF),
                               (int)(packed & 0xFF));
        }

        /// <summary>True when a loaded version can serve declarations written for wanted: the
        /// same major version and at least the minor and patch; while the major version is 0 a
        /// minor release may change the interface, so the minor version must match too.</summary>
        public static bool Compatible(Version found, Version wanted)
        {
            if (found.Major != wanted.Major)
            {
                return false;
            }
            if (wanted.Major == 0)
            {
                return found.Minor == wanted.Minor && found.Build >= wanted.Build;
            }
            return found.Minor > wanted.Minor ||
                   (found.Minor == wanted.Minor && found.Build >= wanted.Build);
        }

        static bool trajectoryChecked;

        /// <summary>Checks the loaded trajectory library's version once, before its first use.
        /// </summary>
        /// <exception cref="NotSupportedException">The library has another version.</exception>
        internal static void RequireTrajectoryVersion()
        {
            if (trajectoryChecked)
            {
                return;
            }
            Version found = TrajectoryLibraryVersion();
            if (!Compatible(found, TrajectoryVersion))
            {
                throw new NotSupportedException(string.Format(
                    "veltrane_trajectory {0} is loaded; this binding needs {1} or a compatible " +
                    "later release", found, TrajectoryVersion));
            }
            trajectoryChecked = true;
        }

        static double[] Checked(double[] limits, int dof, string name)
        {
            if (limits == null)
            {
                throw new ArgumentNullException(name);
            }
            if (limits.Length != dof)
            {
                throw new ArgumentException(
                    string.Format("{0} has {1} limits for {2} joints", name, limits.Length, dof),
                    name);
            }
            return (double[])limits.Clone();
        }

        static double[] Repeat(double value, int count)
        {
            double[] values = new double[count];
            for (int i = 0; i < count; ++i)
            {
                values[i] = value;
            }
            return values;
        }

        static double[] Copy(IntPtr values, int count)
        {
            double[] copy = new double[Math.Max(count, 0)];
            if (count > 0)
            {
                Marshal.Copy(values, copy, 0, count);
            }
            return copy;
        }
    }

    /// <summary>The motion at some times: Position[k, j] is joint j at Times[k].</summary>
    public sealed class Samples
    {
        public double[] Times;
        public double[,] Position;
        public double[,] Velocity;
        public double[,] Acceleration;
        public double[,] Jerk;
    }

    /// <summary>The worst peak against its limit.</summary>
    public struct LimitCheck
    {
        public double WorstRatio;
        public int WorstJoint;
        public int WorstSegment;
        public Quantity WorstQuantity;
        public bool WithinLimits;
    }

    /// <summary>A planned timing, and the motion it stands for: the clamped cubic spline of
    /// every joint through its waypoints at the knot times, fitted by the trajectory library
    /// on first use. Dispose releases it (a finalizer does so otherwise).</summary>
    public sealed class Timing : IDisposable
    {
        readonly double[] waypoints;
        readonly double[][] limits;
        TrajectoryHandle trajectory;
        bool disposed;

        internal Timing(double[] waypoints, int waypointCount, int dof, double[][] limits,
                        double[] knots, double[] durations, double[] scales, int iterations,
                        double metric, TrajectoryHandle trajectory)
        {
            this.waypoints = waypoints;
            this.limits = limits;
            this.trajectory = trajectory;
            WaypointCount = waypointCount;
            Dof = dof;
            TimeKnots = Array.AsReadOnly(knots);
            SegmentDurations = Array.AsReadOnly(durations);
            SegmentScales = Array.AsReadOnly(scales);
            Iterations = iterations;
            ConvergenceMetric = metric;
        }

        public int WaypointCount { get; private set; }
        public int Dof { get; private set; }
        public ReadOnlyCollection<double> TimeKnots { get; private set; }
        public ReadOnlyCollection<double> SegmentDurations { get; private set; }
        /// <summary>The planner's scale factors; a stretched timing keeps its plan's.</summary>
        public ReadOnlyCollection<double> SegmentScales { get; private set; }
        public int Iterations { get; private set; }
        public double ConvergenceMetric { get; private set; }

        public double TotalDuration
        {
            get { return TimeKnots[TimeKnots.Count - 1] - TimeKnots[0]; }
        }

        /// <summary>Joint j at waypoint i.</summary>
        /// <exception cref="ArgumentOutOfRangeException">There is no such waypoint or joint.
        /// </exception>
        public double Waypoint(int i, int j)
        {
            if (i < 0 || i >= WaypointCount)
            {
                throw new ArgumentOutOfRangeException(
                    "i", i, string.Format("the timing has waypoints 0 to {0}", WaypointCount - 1));
            }
            if (j < 0 || j >= Dof)
            {
                throw new ArgumentOutOfRangeException(
                    "j", j, string.Format("the timing has joints 0 to {0}", Dof - 1));
            }
            return waypoints[(long)i * Dof + j];
        }

        /// <summary>Releases the motion; the timing's own numbers stay readable, every call
        /// that needs the motion then throws ObjectDisposedException, whether or not the motion
        /// had been fitted yet.</summary>
        public void Dispose()
        {
            disposed = true;
            if (trajectory != null)
            {
                trajectory.Dispose();
            }
        }

        static void Check(int status)
        {
            if (status != 0)
            {
                throw new PlanningException(
                    status,
                    NativeMethods.Utf8At(NativeMethods.veltrane_trajectory_last_error_message()));
            }
        }

        TrajectoryHandle Trajectory()
        {
            if (disposed)
            {
                throw new ObjectDisposedException(GetType().FullName);
            }
            if (trajectory == null)
            {
                Planner.RequireTrajectoryVersion();
                double[] knots = new double[TimeKnots.Count];
                TimeKnots.CopyTo(knots, 0);
                TrajectoryHandle created;
                Check(NativeMethods.veltrane_trajectory_create(waypoints, WaypointCount, Dof, knots,
                                                               knots.Length, out created));
                trajectory = created;
            }
            return trajectory;
        }

        double[,] Matrix(double[] flat, int rows)
        {
            double[,] matrix = new double[rows, Dof];
            Buffer.BlockCopy(flat, 0, matrix, 0, flat.Length * sizeof(double));
            return matrix;
        }

        Samples Collect(double[] times, double[][] outputs)
        {
            return new Samples {
                Times = times, Position = Matrix(outputs[0], times.Length),
                Velocity = Matrix(outputs[1], times.Length),
                Acceleration = Matrix(outputs[2], times.Length),
                Jerk = Matrix(outputs[3], times.Length),
            };
        }

        double[][] Outputs(int count, string name)
        {
            int values = Sizes.Values(count, Dof, name,
                                      string.Format("{0} samples of {1} joints", count, Dof));
            return new[] { new double[values], new double[values], new double[values],
                           new double[values] };
        }

        /// <summary>Position, velocity, acceleration and jerk of every joint at each time;
        /// outside the knots the joints rest at the first and last waypoint.</summary>
        public Samples Sample(double[] times)
        {
            if (times == null)
            {
                throw new ArgumentNullException("times");
            }
            double[][] outputs = Outputs(times.Length, "times");
            double[] at = (double[])times.Clone();
            Check(NativeMethods.veltrane_trajectory_sample_many(
                Trajectory(), at, at.Length, outputs[0], outputs[1], outputs[2], outputs[3]));
            return Collect(at, outputs);
        }

        /// <summary>The control-rate grid: the first knot, every period after it, and the last
        /// knot.</summary>
        public Samples SampleGrid(double period)
        {
            int count;
            Check(NativeMethods.veltrane_trajectory_grid_size(Trajectory(), period, out count));
            double[][] outputs = Outputs(count, "period");
            double[] times = new double[count];
            Check(NativeMethods.veltrane_trajectory_sample_grid(
                Trajectory(), period, count, times, outputs[0], outputs[1], outputs[2],
                outputs[3]));
            return Collect(times, outputs);
        }

        /// <summary>Peak magnitudes per segment and joint: [quantity][segment, joint].</summary>
        public double[][,] SegmentPeaks()
        {
            int segments = WaypointCount - 1;
            int values = Sizes.Values(segments, Dof, "segments",
                                      string.Format("{0} segments of {1} joints", segments, Dof));
            double[][] peaks = { new double[values], new double[values], new double[values] };
            Check(NativeMethods.veltrane_trajectory_segment_peaks(Trajectory(), peaks[0], peaks[1],
                                                                  peaks[2]));
            return new[] { Matrix(peaks[0], segments), Matrix(peaks[1], segments),
                           Matrix(peaks[2], segments) };
        }

        NativeMethods.LimitCheck Measure(double[] ratios)
        {
            NativeMethods.LimitCheck check;
            Check(NativeMethods.veltrane_trajectory_check_limits(
                Trajectory(), limits[0], limits[1], limits[2], ratios, out check));
            return check;
        }

        /// <summary>Every joint's largest peak over its limit: [joint, quantity].</summary>
        public double[,] PeakRatios()
        {
            double[] ratios = new double[Sizes.Values(3, Dof, "ratios",
                                                      string.Format("3 limits of {0} joints", Dof))];
            Measure(ratios);
            double[,] matrix = new double[Dof, 3];
            Buffer.BlockCopy(ratios, 0, matrix, 0, ratios.Length * sizeof(double));
            return matrix;
        }

        /// <summary>The peak that needs the largest uniform stretch.</summary>
        public LimitCheck CheckLimits()
        {
            NativeMethods.LimitCheck check = Measure(null);
            return new LimitCheck {
                WorstRatio = check.WorstRatio, WorstJoint = check.WorstJoint,
                WorstSegment = check.WorstSegment, WorstQuantity = (Quantity)check.WorstQuantity,
                WithinLimits = check.WithinLimits != 0,
            };
        }

        public bool WithinLimits
        {
            get { return Measure(null).WithinLimits != 0; }
        }

        /// <summary>Every segment duration multiplied by factor.</summary>
        public Timing Stretched(double factor)
        {
            TrajectoryHandle stretched;
            Check(NativeMethods.veltrane_trajectory_stretch(Trajectory(), factor, out stretched));
            double[] knots = new double[WaypointCount];
            try
            {
                Check(NativeMethods.veltrane_trajectory_time_knots(stretched, knots));
            }
            catch
            {
                stretched.Dispose();
                throw;
            }
            // The library scales each knot difference; these are the durations it summed.
            double[] durations = new double[WaypointCount - 1];
            for (int i = 0; i < durations.Length; ++i)
            {
                durations[i] = (TimeKnots[i + 1] - TimeKnots[i]) * factor;
            }
            double[] scales = new double[SegmentScales.Count];
            SegmentScales.CopyTo(scales, 0);
            return new Timing(waypoints, WaypointCount, Dof, limits, knots, durations, scales,
                              Iterations, ConvergenceMetric, stretched);
        }

        /// <summary>The smallest uniform stretch after which every limit holds; with a positive
        /// period, raised so the duration is a whole number of periods (0: no rounding).</summary>
        public double FeasibleFactor(double period = 0.0)
        {
            double factor;
            Check(NativeMethods.veltrane_trajectory_feasible_stretch(
                Trajectory(), limits[0], limits[1], limits[2], period, out factor));
            return factor;
        }

        public Timing Feasible(double period = 0.0)
        {
            return Stretched(FeasibleFactor(period));
        }
    }
}
