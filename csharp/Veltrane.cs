// Veltrane for .NET and Mono: the P/Invoke declarations of veltrane_native_planning and
// veltrane_trajectory, and a small wrapper over them.
//
//   Timing timing = Planner.Plan(waypoints, velocity, acceleration, jerk);
//   Samples motion = timing.SampleGrid(0.004);
//   Timing fast = timing.Retimed(new RetimeOptions { RestToRest = true });
//
// The runtime loads veltrane_native_planning.dll and veltrane_trajectory.dll on Windows (next to
// the program or on PATH). On Linux Mono loads libveltrane_native_planning.so.0 and
// libveltrane_trajectory.so.0, the run-time names that the runtime packages alone provide, as
// Veltrane.dll.config (kept next to Veltrane.dll) maps them; without that file it looks for the
// development names libveltrane_native_planning.so and libveltrane_trajectory.so. Either through
// LD_LIBRARY_PATH or the loader cache. Failures throw PlanningException with the library's status,
// its message and the message's English explanation; sizes that no array can hold and indexes
// outside the timing throw ArgumentOutOfRangeException, and a disposed timing throws
// ObjectDisposedException. JointLimits reads a robot's limits from a MoveIt joint_limits.yaml or a
// URDF, refusing a malformed file or a missing joint with InvalidDataException.
using System;
using System.Collections.Generic;
using System.Collections.ObjectModel;
using System.Globalization;
using System.IO;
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
        Stopped = 5,
    }

    /// <summary>The three limited quantities, in the order of every per-joint triple.</summary>
    public enum Quantity
    {
        Velocity = 0,
        Acceleration = 1,
        Jerk = 2,
    }

    /// <summary>A failure reported by a library. LibraryMessage is the library's own text
    /// (UTF-8, Chinese) exactly as it wrote it; Identifier names the failure and Cause and Remedy
    /// explain it in English, all three from the trajectory library
    /// (veltrane_trajectory_explain_message), and Message gives the status, the cause, the remedy
    /// and then the library's text.</summary>
    public class PlanningException : Exception
    {
        public PlanningException(int statusCode, string libraryMessage)
            : this(statusCode, libraryMessage, null)
        {
        }

        /// <summary>The same with the exception that caused it (a progress delegate's, for a
        /// call it stopped).</summary>
        public PlanningException(int statusCode, string libraryMessage, Exception inner)
            : base(libraryMessage, inner)
        {
            StatusCode = statusCode;
            LibraryMessage = libraryMessage ?? string.Empty;
            string identifier, cause, remedy;
            MessageExplanation.Explain(statusCode, LibraryMessage, out identifier, out cause,
                                       out remedy);
            Identifier = identifier;
            Cause = cause;
            Remedy = remedy;
            string summary = string.Format("{0} (status {1})",
                                           MessageExplanation.Summary(statusCode), statusCode);
            if (Cause != null)
            {
                explained = string.Format("{0}: {1} {2} Library message: {3}", summary, Cause,
                                          Remedy, LibraryMessage);
            }
            else
            {
                explained = LibraryMessage.Length > 0 ? summary + ": " + LibraryMessage : summary;
            }
        }

        readonly string explained;

        /// <summary>The status in words, the English cause and remedy, then the library's
        /// text.</summary>
        public override string Message
        {
            get { return explained; }
        }

        /// <summary>The status as the library returned it.</summary>
        public int StatusCode { get; private set; }

        public PlanningStatus Status
        {
            get { return (PlanningStatus)StatusCode; }
        }

        /// <summary>The library's own text, byte for byte as it wrote it.</summary>
        public string LibraryMessage { get; private set; }

        /// <summary>The failure's stable name (such as "RepeatedWaypoint"); null for a text that
        /// is no message the libraries know for its status.</summary>
        public string Identifier { get; private set; }

        /// <summary>What went wrong, in English (without an Identifier: what the status means);
        /// null when nothing is known.</summary>
        public string Cause { get; private set; }

        /// <summary>What to do about it, in English; null with Cause.</summary>
        public string Remedy { get; private set; }

        public override string ToString()
        {
            return string.Format("{0}: {1}", GetType().FullName, Message);
        }
    }

    /// <summary>A library message explained by the trajectory library.</summary>
    static class MessageExplanation
    {
        /// <summary>The message's identifier, cause and remedy as the trajectory library gives
        /// them; all null when it knows nothing of the text or cannot be loaded.</summary>
        public static void Explain(int statusCode, string message, out string identifier,
                                   out string cause, out string remedy)
        {
            identifier = cause = remedy = null;
            byte[] text = Encoding.UTF8.GetBytes(message);
            var explanation = new NativeMethods.MessageExplanation();
            explanation.Size = (uint)Marshal.SizeOf(typeof(NativeMethods.MessageExplanation));
            try
            {
                if (NativeMethods.veltrane_trajectory_explain_message(
                        statusCode, text, (UIntPtr)text.Length, ref explanation) != 0)
                {
                    return;
                }
            }
            catch (DllNotFoundException)
            {
                return;
            }
            catch (EntryPointNotFoundException)
            {
                return;
            }
            identifier = NativeMethods.Utf8OrNull(explanation.Identifier);
            cause = NativeMethods.Utf8OrNull(explanation.Cause);
            remedy = NativeMethods.Utf8OrNull(explanation.Remedy);
        }

        /// <summary>What a status means, in a few words.</summary>
        public static string Summary(int statusCode)
        {
            switch ((PlanningStatus)statusCode)
            {
                case PlanningStatus.InvalidInput:
                    return "invalid input";
                case PlanningStatus.NumericalFailure:
                    return "numerical failure";
                case PlanningStatus.NotConverged:
                    return "the planner did not converge to the required final scale";
                case PlanningStatus.IterationsOverflow:
                    return "the kept iteration's number does not fit 32 bits";
                case PlanningStatus.Stopped:
                    return "the call was stopped";
                default:
                    return "the library reported a failure";
            }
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

    /// <summary>Retime options. The defaults: not at rest at both ends, no period, no initial
    /// knots, the library's evaluation budget, no simplification.</summary>
    public sealed class RetimeOptions
    {
        /// <summary>Two extra waypoints inside the first and the last segment make both end
        /// accelerations zero; the timing then has two more waypoints than the path.</summary>
        public bool RestToRest = false;
        /// <summary>0: no rounding; a positive period: the duration is a whole number of
        /// periods.</summary>
        public double Period = 0.0;
        /// <summary>null, or one strictly increasing time per waypoint (a plan's knots): the
        /// result is then never slower than this timing stretched to the limits.</summary>
        public double[] InitialKnots = null;
        /// <summary>Spline evaluations the search may spend, at least 2; 0 takes the library's
        /// default.</summary>
        public int EvaluationBudget = 0;
        /// <summary>null: every waypoint is kept. Otherwise one tolerance for all joints or one
        /// per joint, in position units: waypoints are dropped while every given one stays
        /// within the tolerance of the motion (Timing.SourceRows, Timing.MaxDeviation).
        /// With it, by default the kept waypoints other than the first and the last may lie
        /// anywhere within the tolerance of their rows (the band: a smoothing of the rows places
        /// them, so a recording's rounding and noise do not become jerk); Timing.Waypoint gives
        /// where they are.
        /// </summary>
        public double[] Simplify = null;
        /// <summary>With Simplify: true passes every kept row exactly, bit for bit.</summary>
        public bool ExactRows = false;
        /// <summary>null, or told of the work as it goes on the calling thread (the retime's
        /// rounds, the simplification's rounds of putting back rows); true stops the call, and so
        /// does an exception from it: the call then throws PlanningException with status 5
        /// (Stopped), the delegate's exception as its InnerException.</summary>
        public Func<RetimeProgress, bool> Progress = null;

        #region Moving states
        /// <summary>null: the motion starts at rest. Else one velocity per joint, each within
        /// its velocity limit, that the motion has exactly at the first waypoint.</summary>
        public double[] StartVelocity = null;
        /// <summary>null: the start acceleration is free (0 with RestToRest). Else one per
        /// joint, within the acceleration limits, met at the first waypoint at the cost of an
        /// extra waypoint inside the first segment (the timing's waypoints include it; not with
        /// RestToRest).</summary>
        public double[] StartAcceleration = null;
        /// <summary>The same at the last waypoint: null ends at rest.</summary>
        public double[] EndVelocity = null;
        /// <summary>The same at the last waypoint, with an extra waypoint inside the last
        /// segment.</summary>
        public double[] EndAcceleration = null;
        #endregion
    }

    #region Moving states
    /// <summary>Where a motion is at one time: every joint's position, velocity and
    /// acceleration.</summary>
    public sealed class MotionState
    {
        public double[] Position;
        public double[] Velocity;
        public double[] Acceleration;
    }

    /// <summary>RetimeOptions' states pinned for one call and pointed at by its options
    /// record.</summary>
    sealed class PinnedStates : IDisposable
    {
        readonly GCHandle[] pinned = new GCHandle[4];

        public PinnedStates(RetimeOptions options, int dof, ref NativeMethods.TimingOptions record)
        {
            double[][] states = { options.StartVelocity, options.StartAcceleration,
                                  options.EndVelocity, options.EndAcceleration };
            string[] names = { "StartVelocity", "StartAcceleration", "EndVelocity",
                               "EndAcceleration" };
            var addresses = new IntPtr[4];
            try
            {
                for (int k = 0; k < 4; ++k)
                {
                    if (states[k] == null)
                    {
                        continue;
                    }
                    if (states[k].Length != dof)
                    {
                        throw new ArgumentException(
                            string.Format("{0} must hold one value per joint ({1}), got {2}",
                                          names[k], dof, states[k].Length),
                            "options");
                    }
                    pinned[k] = GCHandle.Alloc((double[])states[k].Clone(), GCHandleType.Pinned);
                    addresses[k] = pinned[k].AddrOfPinnedObject();
                }
            }
            catch
            {
                Dispose();
                throw;
            }
            record.StartVelocity = addresses[0];
            record.StartAcceleration = addresses[1];
            record.EndVelocity = addresses[2];
            record.EndAcceleration = addresses[3];
        }

        public void Dispose()
        {
            for (int k = 0; k < 4; ++k)
            {
                if (pinned[k].IsAllocated)
                {
                    pinned[k].Free();
                }
            }
        }
    }
    #endregion

    /// <summary>What a long call reports to RetimeOptions.Progress (VeltraneProgress).</summary>
    public struct RetimeProgress
    {
        /// <summary>1: spline evaluations of the retime's search; 2: stops of a recording
        /// found within the tolerance (the simplification).</summary>
        public int Stage;
        /// <summary>The simplification's round that just ended; 0 for the retime.</summary>
        public int Round;
        /// <summary>How far the stage is, at most Total.</summary>
        public long Done;
        /// <summary>At least 1.</summary>
        public long Total;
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

        /// <summary>VeltraneTimingOptions, 112 bytes, its size first; the pointers point at
        /// pinned memory for the call's length.</summary>
        [StructLayout(LayoutKind.Sequential)]
        public struct TimingOptions
        {
            public uint Size;
            public int RestToRest;
            public double Period;
            public IntPtr InitialKnots;
            public int InitialKnotCount;
            public int EvaluationBudget;
            public IntPtr Tolerance;
            public int ToleranceCount;
            public int ExactRows;
            public IntPtr StartVelocity;
            public IntPtr StartAcceleration;
            public IntPtr EndVelocity;
            public IntPtr EndAcceleration;
            public IntPtr Progress;
            public IntPtr ProgressUserData;
            public long Reserved0;
            public long Reserved1;
        }

        /// <summary>VeltraneProgressFunction: 0 goes on, anything else stops the call.</summary>
        [UnmanagedFunctionPointer(Cdecl)]
        public delegate int ProgressFunction(ref RetimeProgress progress, IntPtr userData);

        /// <summary>VeltraneMessageValue, 24 bytes.</summary>
        [StructLayout(LayoutKind.Sequential)]
        public struct MessageValue
        {
            public int Role;
            public int Offset;
            public int Length;
            public int Reserved;
            public long Index;
        }

        /// <summary>VeltraneMessageExplanation, 80 bytes; its strings are the library's
        /// own.</summary>
        [StructLayout(LayoutKind.Sequential)]
        public struct MessageExplanation
        {
            public uint Size;
            public int ValueCount;
            public IntPtr Identifier;
            public IntPtr Cause;
            public IntPtr Remedy;
            public MessageValue Value0;
            public MessageValue Value1;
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
        public static extern int veltrane_trajectory_position_range(TrajectoryHandle trajectory,
                                                                    double[] minima,
                                                                    double[] maxima,
                                                                    int[] minSegments,
                                                                    int[] maxSegments);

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

        [DllImport(TrajectoryLibrary, CallingConvention = Cdecl, ExactSpelling = true)]
        public static extern int veltrane_trajectory_retime_ex(
            double[] waypoints, int waypointCount, int dof, double[] velocityLimits,
            double[] accelerationLimits, double[] jerkLimits, ref TimingOptions options,
            out TrajectoryHandle trajectory);

        [DllImport(TrajectoryLibrary, CallingConvention = Cdecl, ExactSpelling = true)]
        public static extern int veltrane_trajectory_simplify_retime_ex(
            double[] waypoints, int waypointCount, int dof, double[] velocityLimits,
            double[] accelerationLimits, double[] jerkLimits, ref TimingOptions options,
            out TrajectoryHandle trajectory, int[] keptRows, out int keptCount,
            out double maxDeviation);

        [DllImport(TrajectoryLibrary, CallingConvention = Cdecl, ExactSpelling = true)]
        public static extern int veltrane_trajectory_lower_bound_ex(
            double[] waypoints, int waypointCount, int dof, double[] velocityLimits,
            double[] accelerationLimits, double[] jerkLimits, IntPtr options, out double bound);

        [DllImport(TrajectoryLibrary, CallingConvention = Cdecl, ExactSpelling = true)]
        public static extern int veltrane_trajectory_explain_message(
            int status, byte[] message, UIntPtr messageLength,
            ref MessageExplanation explanation);

        [DllImport(TrajectoryLibrary, CallingConvention = Cdecl, ExactSpelling = true)]
        public static extern int veltrane_trajectory_waypoint_count(TrajectoryHandle trajectory);

        [DllImport(TrajectoryLibrary, CallingConvention = Cdecl, ExactSpelling = true)]
        public static extern int veltrane_trajectory_waypoints(TrajectoryHandle trajectory,
                                                               double[] waypoints);

        /// <summary>The text at a library pointer, null for a null pointer.</summary>
        public static string Utf8OrNull(IntPtr text)
        {
            return text == IntPtr.Zero ? null : Utf8At(text);
        }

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

    /// <summary>Joint limits from a robot's description, by joint name: a MoveIt
    /// joint_limits.yaml (joint_limits: NAME: has_velocity_limits, max_velocity, ...,
    /// min_position, max_position) or a URDF's &lt;joint name=...&gt;&lt;limit lower= upper=
    /// velocity=/&gt; (no acceleration or jerk). The trajectory library reads the file
    /// (veltrane_trajectory_read_limits), the same reader veltrane-plan --limits and Python's
    /// veltrane.limits_from_file call: the same shapes, the same refusals.</summary>
    public sealed class JointLimits
    {
        static readonly string[] QuantityNames = { "velocity", "acceleration", "jerk" };
        const int FileRefused = 6;  // VELTRANE_TRAJECTORY_STATUS_FILE_REFUSED
        const int PositionBit = 8;  // VELTRANE_JOINT_LIMIT_POSITION; the quantities are 1, 2, 4
        const int UrdfKind = 1;     // VELTRANE_LIMITS_FILE_URDF

        /// <summary>VeltraneJointLimits, 48 bytes.</summary>
        [StructLayout(LayoutKind.Sequential)]
        struct Record
        {
            public double Velocity;
            public double Acceleration;
            public double Jerk;
            public double Lowest;
            public double Highest;
            public int Present;
            public int Reserved;
        }

        [DllImport(NativeMethods.TrajectoryLibrary, CallingConvention = CallingConvention.Cdecl,
                   ExactSpelling = true)]
        static extern int veltrane_trajectory_read_limits(
            byte[] text, UIntPtr textLength, byte[] fileName, IntPtr[] jointNames,
            int jointCount, [Out] Record[] limits, out int fileKind);

        readonly double[][] limits;  // per quantity: one per joint, or null
        readonly string[] missing;  // per quantity: the first joint without it
        readonly bool urdf;

        JointLimits(string path, string[] names, bool urdf)
        {
            Path = path;
            JointNames = Array.AsReadOnly(names);
            limits = new double[3][];
            missing = new string[3];
            this.urdf = urdf;
        }

        /// <summary>The file read.</summary>
        public string Path { get; private set; }
        /// <summary>The joints asked for, in the order of every array.</summary>
        public ReadOnlyCollection<string> JointNames { get; private set; }
        /// <summary>One value per joint, or null where the file does not give every joint one.
        /// </summary>
        public double[] Velocity { get { return Copy(limits[0]); } }
        public double[] Acceleration { get { return Copy(limits[1]); } }
        public double[] Jerk { get { return Copy(limits[2]); } }
        /// <summary>Position limits for Timing.CheckLimits(Lowest, Highest): infinite for a joint
        /// the file leaves free, null when it gives no joint any.</summary>
        public double[] Lowest { get; private set; }
        public double[] Highest { get; private set; }

        /// <summary>The quantity's limits, one per joint.</summary>
        /// <exception cref="InvalidDataException">The file gives some joint none; the message
        /// names the first.</exception>
        public double[] Required(Quantity quantity)
        {
            double[] values = limits[(int)quantity];
            if (values != null)
            {
                return Copy(values);
            }
            throw new InvalidDataException(string.Format(
                "{0} gives no {1} limit for joint '{2}'{3}", Path, QuantityNames[(int)quantity],
                missing[(int)quantity],
                urdf ? " (a URDF has no acceleration or jerk limits)" : ""));
        }

        static double[] Copy(double[] values)
        {
            return values == null ? null : (double[])values.Clone();
        }

        static byte[] Utf8Terminated(string text)
        {
            byte[] bytes = Encoding.UTF8.GetBytes(text);
            Array.Resize(ref bytes, bytes.Length + 1);
            return bytes;
        }

        /// <summary>The limits the file at path gives the joints jointNames.</summary>
        /// <exception cref="InvalidDataException">The file is not of either shape, or does not
        /// name one of the joints; the message says which and where.</exception>
        public static JointLimits FromFile(string path, IEnumerable<string> jointNames)
        {
            if (path == null || jointNames == null)
            {
                throw new ArgumentNullException(path == null ? "path" : "jointNames");
            }
            var names = new List<string>(jointNames).ToArray();
            if (names.Length == 0)
            {
                throw new ArgumentException("no joints to look up", "jointNames");
            }
            byte[] text = File.ReadAllBytes(path);
            // One block of NUL-terminated names, pinned for the call.
            var offsets = new int[names.Length];
            var block = new List<byte>();
            for (int j = 0; j < names.Length; ++j)
            {
                offsets[j] = block.Count;
                byte[] name = Utf8Terminated(names[j] ?? "");
                if (Array.IndexOf(name, (byte)0) != name.Length - 1)
                {
                    throw new ArgumentException("a joint name holds a NUL character",
                                                "jointNames");
                }
                block.AddRange(name);
            }
            byte[] bytes = block.ToArray();
            var records = new Record[names.Length];
            int status, kind;
            GCHandle pinned = GCHandle.Alloc(bytes, GCHandleType.Pinned);
            try
            {
                IntPtr start = pinned.AddrOfPinnedObject();
                var pointers = Array.ConvertAll(offsets, offset => start + offset);
                status = veltrane_trajectory_read_limits(
                    text, new UIntPtr((ulong)text.Length),
                    Utf8Terminated(path.Replace('\0', ' ')), pointers, names.Length, records,
                    out kind);
            }
            finally
            {
                pinned.Free();
            }
            if (status == FileRefused)
            {
                throw new InvalidDataException(
                    NativeMethods.Utf8At(NativeMethods.veltrane_trajectory_last_error_message()));
            }
            if (status != 0)
            {
                throw Planner.TrajectoryFailure(status);
            }
            var result = new JointLimits(path, names, kind == UrdfKind);
            for (int q = 0; q < 3; ++q)
            {
                double[] values = new double[names.Length];
                for (int j = 0; j < names.Length && values != null; ++j)
                {
                    if ((records[j].Present & (1 << q)) == 0)
                    {
                        result.missing[q] = names[j];
                        values = null;
                        break;
                    }
                    values[j] = q == 0 ? records[j].Velocity
                                : q == 1 ? records[j].Acceleration : records[j].Jerk;
                }
                result.limits[q] = values;
            }
            if (Array.Exists(records, record => (record.Present & PositionBit) != 0))
            {
                result.Lowest = Array.ConvertAll(records, record => record.Lowest);
                result.Highest = Array.ConvertAll(records, record => record.Highest);
            }
            return result;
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
            double[] flat = Flat(waypoints);
            int count = waypoints.GetLength(0), dof = waypoints.GetLength(1);
            double[][] limits = Limits(velocity, acceleration, jerk, dof);
            options = options ?? new PlanOptions();
            NativeMethods.IcspOptions record;
            record.ConvergenceThreshold = options.ConvergenceThreshold;
            record.MaxIterations = options.MaxIterations;
            record.EnforceFinalScale = options.EnforceFinalScale ? 1 : 0;
            record.FinalScaleTolerance = options.FinalScaleTolerance;

            IntPtr result;
            int status = NativeMethods.veltrane_icsp_plan(flat, count, dof, limits[0], limits[1],
                                                          limits[2], ref record, out result);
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
                return new Timing(flat, count, dof, limits,
                                  Copy(copy.TimeKnots, copy.TimeKnotCount),
                                  Copy(copy.SegmentDurations, copy.SegmentDurationCount),
                                  Copy(copy.SegmentScales, copy.SegmentScaleCount),
                                  copy.Iterations, copy.ConvergenceMetric, null, null, double.NaN);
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
            int dof = Dof(waypoints);
            return Plan(waypoints, Repeat(velocity, dof), Repeat(acceleration, dof),
                        Repeat(jerk, dof), options);
        }

        /// <summary>The shortest timing the trajectory library finds for a path without the
        /// planner: every limit kept, at most a few tens of percent above LowerBound on smooth
        /// dense paths. Any path of 2 or more waypoints without consecutive equal ones (with
        /// Simplify, those are allowed). The timing has no planner numbers: no segment scales,
        /// Iterations 0, ConvergenceMetric NaN.</summary>
        /// <exception cref="PlanningException">The library rejected the input or failed.
        /// </exception>
        public static Timing Retime(double[,] waypoints, double[] velocity, double[] acceleration,
                                    double[] jerk, RetimeOptions options = null)
        {
            double[] flat = Flat(waypoints);
            int dof = waypoints.GetLength(1);
            return Retime(flat, waypoints.GetLength(0), dof,
                          Limits(velocity, acceleration, jerk, dof),
                          options ?? new RetimeOptions());
        }

        /// <summary>The same with one limit for every joint.</summary>
        public static Timing Retime(double[,] waypoints, double velocity, double acceleration,
                                    double jerk, RetimeOptions options = null)
        {
            int dof = Dof(waypoints);
            return Retime(waypoints, Repeat(velocity, dof), Repeat(acceleration, dof),
                          Repeat(jerk, dof), options);
        }

        internal static Timing Retime(double[] flat, int count, int dof, double[][] limits,
                                      RetimeOptions options)
        {
            RequireTrajectoryVersion();
            double[] initial =
                options.InitialKnots == null ? null : (double[])options.InitialKnots.Clone();
            double[] tolerance =
                options.Simplify == null ? null : (double[])options.Simplify.Clone();
            var record = new NativeMethods.TimingOptions();
            record.Size = (uint)Marshal.SizeOf(typeof(NativeMethods.TimingOptions));
            record.RestToRest = options.RestToRest ? 1 : 0;
            record.EvaluationBudget = options.EvaluationBudget;
            record.Period = options.Period;
            record.InitialKnotCount = initial == null ? 0 : initial.Length;
            record.ToleranceCount = tolerance == null ? 0 : tolerance.Length;
            var watch = options.Progress == null ? null : new ProgressWatch(options.Progress);
            if (watch != null)
            {
                record.Progress = Marshal.GetFunctionPointerForDelegate(watch.Function);
            }
            record.ExactRows = options.ExactRows ? 1 : 0;
            var states = new PinnedStates(options, dof, ref record);

            TrajectoryHandle trajectory;
            int[] rows = null;
            int kept = 0;
            double deviation = double.NaN;
            int status;
            GCHandle pinnedKnots = initial == null ? default(GCHandle)
                                                   : GCHandle.Alloc(initial, GCHandleType.Pinned);
            GCHandle pinnedTolerance =
                tolerance == null ? default(GCHandle)
                                  : GCHandle.Alloc(tolerance, GCHandleType.Pinned);
            try
            {
                if (initial != null)
                {
                    record.InitialKnots = pinnedKnots.AddrOfPinnedObject();
                }
                if (tolerance == null)
                {
                    status = NativeMethods.veltrane_trajectory_retime_ex(
                        flat, count, dof, limits[0], limits[1], limits[2], ref record,
                        out trajectory);
                }
                else
                {
                    record.Tolerance = pinnedTolerance.AddrOfPinnedObject();
                    rows = new int[count];
                    status = NativeMethods.veltrane_trajectory_simplify_retime_ex(
                        flat, count, dof, limits[0], limits[1], limits[2], ref record,
                        out trajectory, rows, out kept, out deviation);
                }
            }
            finally
            {
                if (pinnedKnots.IsAllocated)
                {
                    pinnedKnots.Free();
                }
                if (pinnedTolerance.IsAllocated)
                {
                    pinnedTolerance.Free();
                }
                states.Dispose();
                // The library called the delegate until here.
                GC.KeepAlive(watch);
            }
            if (status != 0)
            {
                trajectory.Dispose();
                throw TrajectoryFailure(status, watch == null ? null : watch.Error);
            }
            int[] sourceRows = null;
            if (rows != null)
            {
                // One entry per waypoint of the timing: the extra waypoint after the first (rest to
                // rest or a start acceleration) and before the last (rest to rest or an end
                // acceleration) stands for no row, -1.
                bool before = record.RestToRest != 0 || record.StartAcceleration != IntPtr.Zero;
                bool after = record.RestToRest != 0 || record.EndAcceleration != IntPtr.Zero;
                sourceRows = new int[kept + (before ? 1 : 0) + (after ? 1 : 0)];
                int at = 0;
                for (int k = 0; k < kept; ++k)
                {
                    if (k == kept - 1 && after)
                    {
                        sourceRows[at++] = -1;
                    }
                    sourceRows[at++] = rows[k];
                    if (k == 0 && before)
                    {
                        sourceRows[at++] = -1;
                    }
                }
            }
            return Timing.FromRetime(trajectory, dof, limits, sourceRows, deviation);
        }

        /// <summary>A duration below which no motion through the waypoints in order, starting
        /// and ending at rest, keeps the limits: the certificate of how far a retimed timing can
        /// be from the shortest one. Consecutive waypoints may be equal.</summary>
        /// <exception cref="PlanningException">The library rejected the input or failed.
        /// </exception>
        public static double LowerBound(double[,] waypoints, double[] velocity,
                                        double[] acceleration, double[] jerk)
        {
            return LowerBound(waypoints, velocity, acceleration, jerk, null);
        }

        /// <summary>With a tolerance (null: none; else one for all joints or one per joint), a
        /// duration below which no motion that passes within the tolerance of every waypoint in
        /// order, starting and ending at rest, keeps the limits: the certificate for a
        /// simplified timing with that tolerance.</summary>
        /// <exception cref="PlanningException">The library rejected the input or failed.
        /// </exception>
        public static double LowerBound(double[,] waypoints, double[] velocity,
                                        double[] acceleration, double[] jerk, double[] tolerance)
        {
            double[] flat = Flat(waypoints);
            int dof = waypoints.GetLength(1);
            double[][] limits = Limits(velocity, acceleration, jerk, dof);
            RequireTrajectoryVersion();
            double bound;
            int status;
            if (tolerance == null)
            {
                status = NativeMethods.veltrane_trajectory_lower_bound_ex(
                    flat, waypoints.GetLength(0), dof, limits[0], limits[1], limits[2],
                    IntPtr.Zero, out bound);
            }
            else
            {
                double[] copy = (double[])tolerance.Clone();
                var record = new NativeMethods.TimingOptions();
                record.Size = (uint)Marshal.SizeOf(typeof(NativeMethods.TimingOptions));
                record.ToleranceCount = copy.Length;
                GCHandle pinned = GCHandle.Alloc(copy, GCHandleType.Pinned);
                IntPtr block = Marshal.AllocHGlobal((int)record.Size);
                try
                {
                    record.Tolerance = pinned.AddrOfPinnedObject();
                    Marshal.StructureToPtr(record, block, false);
                    status = NativeMethods.veltrane_trajectory_lower_bound_ex(
                        flat, waypoints.GetLength(0), dof, limits[0], limits[1], limits[2], block,
                        out bound);
                }
                finally
                {
                    Marshal.FreeHGlobal(block);
                    pinned.Free();
                }
            }
            if (status != 0)
            {
                throw TrajectoryFailure(status);
            }
            return bound;
        }

        /// <summary>The same with one limit for every joint.</summary>
        public static double LowerBound(double[,] waypoints, double velocity, double acceleration,
                                        double jerk)
        {
            int dof = Dof(waypoints);
            return LowerBound(waypoints, Repeat(velocity, dof), Repeat(acceleration, dof),
                              Repeat(jerk, dof));
        }

        /// <summary>The trajectory library's failure of this thread's last call (inner: what
        /// a progress delegate threw, if it stopped the call that way).</summary>
        internal static PlanningException TrajectoryFailure(int status, Exception inner = null)
        {
            return new PlanningException(
                status,
                NativeMethods.Utf8At(NativeMethods.veltrane_trajectory_last_error_message()),
                inner);
        }

        /// <summary>A progress delegate as the library's progress function: nothing it throws
        /// crosses into the library; the exception is kept and stops the call.</summary>
        sealed class ProgressWatch
        {
            public ProgressWatch(Func<RetimeProgress, bool> progress)
            {
                this.progress = progress;
                Function = Report;
            }

            readonly Func<RetimeProgress, bool> progress;

            public readonly NativeMethods.ProgressFunction Function;

            public Exception Error { get; private set; }

            int Report(ref RetimeProgress report, IntPtr userData)
            {
                try
                {
                    return progress(report) ? 1 : 0;
                }
                catch (Exception error)
                {
                    Error = error;
                    return 1;
                }
            }
        }

        static int Dof(double[,] waypoints)
        {
            if (waypoints == null)
            {
                throw new ArgumentNullException("waypoints");
            }
            return waypoints.GetLength(1);
        }

        /// <summary>The waypoints in the libraries' order (a rectangular array is stored row by
        /// row, which is that order), if one buffer can hold them.</summary>
        static double[] Flat(double[,] waypoints)
        {
            int dof = Dof(waypoints);
            double[] flat = new double[Sizes.Values(
                waypoints.GetLength(0), dof, "waypoints",
                string.Format("{0} waypoints of {1} joints", waypoints.GetLength(0), dof))];
            Buffer.BlockCopy(waypoints, 0, flat, 0, flat.Length * sizeof(double));
            return flat;
        }

        static double[][] Limits(double[] velocity, double[] acceleration, double[] jerk, int dof)
        {
            return new[] {
                Checked(velocity, dof, "velocity"), Checked(acceleration, dof, "acceleration"),
                Checked(jerk, dof, "jerk"),
            };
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
        /// <summary>Where the motion leaves the position limits given to CheckLimits; empty
        /// when it keeps them or none were given.</summary>
        public PositionBreach[] PositionBreaches;
    }

    /// <summary>A joint whose motion leaves its position limits: in Segment, where it goes
    /// farthest, by Overshoot past the upper limit (AboveMaximum) or below the lower one.</summary>
    public struct PositionBreach
    {
        public int Joint;
        public int Segment;
        public bool AboveMaximum;
        public double Overshoot;
    }

    /// <summary>A planned or retimed timing, and the motion it stands for: the clamped cubic
    /// spline of every joint through its waypoints at the knot times, fitted by the trajectory
    /// library on first use (a retimed timing comes with its motion). Dispose releases it (a
    /// finalizer does so otherwise).</summary>
    public sealed class Timing : IDisposable
    {
        readonly double[] waypoints;
        readonly double[][] limits;
        TrajectoryHandle trajectory;
        bool disposed;

        internal Timing(double[] waypoints, int waypointCount, int dof, double[][] limits,
                        double[] knots, double[] durations, double[] scales, int iterations,
                        double metric, TrajectoryHandle trajectory, int[] sourceRows,
                        double maxDeviation)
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
            SourceRows = sourceRows == null ? null : Array.AsReadOnly(sourceRows);
            MaxDeviation = maxDeviation;
        }

        /// <summary>A retimed trajectory's timing; takes the handle over, releasing it if its
        /// numbers cannot be read.</summary>
        internal static Timing FromRetime(TrajectoryHandle trajectory, int dof, double[][] limits,
                                          int[] sourceRows, double maxDeviation)
        {
            try
            {
                int count = NativeMethods.veltrane_trajectory_waypoint_count(trajectory);
                double[] knots = new double[count];
                double[] passed = new double[Sizes.Values(
                    count, dof, "waypoints",
                    string.Format("{0} waypoints of {1} joints", count, dof))];
                Check(NativeMethods.veltrane_trajectory_time_knots(trajectory, knots));
                Check(NativeMethods.veltrane_trajectory_waypoints(trajectory, passed));
                double[] durations = new double[Math.Max(count - 1, 0)];
                for (int i = 0; i < durations.Length; ++i)
                {
                    durations[i] = knots[i + 1] - knots[i];
                }
                return new Timing(passed, count, dof, limits, knots, durations, new double[0], 0,
                                  double.NaN, trajectory, sourceRows, maxDeviation);
            }
            catch
            {
                trajectory.Dispose();
                throw;
            }
        }

        public int WaypointCount { get; private set; }
        public int Dof { get; private set; }
        public ReadOnlyCollection<double> TimeKnots { get; private set; }
        public ReadOnlyCollection<double> SegmentDurations { get; private set; }
        /// <summary>The planner's scale factors; a stretched timing keeps its plan's.</summary>
        public ReadOnlyCollection<double> SegmentScales { get; private set; }
        public int Iterations { get; private set; }
        public double ConvergenceMetric { get; private set; }

        /// <summary>After a retime with Simplify: per waypoint of the timing the 0-based row of
        /// the given path it stands for, ascending (the first and the last included), -1 for an
        /// extra waypoint (the two of RestToRest, or one for a given end acceleration);
        /// otherwise null.</summary>
        public ReadOnlyCollection<int> SourceRows { get; private set; }

        /// <summary>After a retime with Simplify: over every given waypoint, the largest joint
        /// distance to the motion at the time found for it; otherwise NaN.</summary>
        public double MaxDeviation { get; private set; }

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
                throw Planner.TrajectoryFailure(status);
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

        /// <summary>The control-rate grid of <paramref name="rate"/> samples per time unit: the
        /// grid of period 1 / rate, as veltrane-plan --sample RATE and Python's
        /// sample(rate=...) make it.</summary>
        /// <exception cref="ArgumentOutOfRangeException">The rate is not finite and positive.
        /// </exception>
        public Samples SampleAtRate(double rate)
        {
            if (!(rate > 0.0) || double.IsInfinity(rate))
            {
                throw new ArgumentOutOfRangeException("rate", rate,
                                                      "the rate must be finite and positive");
            }
            return SampleGrid(1.0 / rate);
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
                WithinLimits = check.WithinLimits != 0, PositionBreaches = new PositionBreach[0],
            };
        }

        /// <summary>The same, and every joint whose motion leaves [lowest, highest] (one value
        /// per joint each) as a PositionBreach; WithinLimits is then false.</summary>
        public LimitCheck CheckLimits(double[] lowest, double[] highest)
        {
            if (lowest == null || highest == null)
            {
                throw new ArgumentNullException(lowest == null ? "lowest" : "highest");
            }
            if (lowest.Length != Dof || highest.Length != Dof)
            {
                throw new ArgumentException(string.Format(
                    "position limits need one value per joint ({0}), got {1} and {2}", Dof,
                    lowest.Length, highest.Length));
            }
            for (int j = 0; j < Dof; ++j)
            {
                if (!(lowest[j] < highest[j]))
                {
                    throw new ArgumentException(string.Format(
                        "position limits: joint {0} has no room between {1} and {2}", j,
                        lowest[j], highest[j]));
                }
            }
            LimitCheck check = CheckLimits();
            int[][] segments = { new int[Dof], new int[Dof] };
            double[,] range = PositionRange(segments);
            var breaches = new List<PositionBreach>();
            for (int j = 0; j < Dof; ++j)
            {
                if (range[j, 0] < lowest[j])
                {
                    breaches.Add(new PositionBreach { Joint = j, Segment = segments[0][j],
                                                      Overshoot = lowest[j] - range[j, 0] });
                }
                if (range[j, 1] > highest[j])
                {
                    breaches.Add(new PositionBreach { Joint = j, Segment = segments[1][j],
                                                      AboveMaximum = true,
                                                      Overshoot = range[j, 1] - highest[j] });
                }
            }
            check.PositionBreaches = breaches.ToArray();
            check.WithinLimits = check.WithinLimits && breaches.Count == 0;
            return check;
        }

        /// <summary>Every joint's lowest and highest position over the motion, [joint, 0 or 1]:
        /// the cubics' own extrema, which between waypoints can lie beyond them.</summary>
        public double[,] PositionRange()
        {
            return PositionRange(new[] { (int[])null, null });
        }

        double[,] PositionRange(int[][] segments)
        {
            double[] lowest = new double[Dof];
            double[] highest = new double[Dof];
            Check(NativeMethods.veltrane_trajectory_position_range(Trajectory(), lowest, highest,
                                                                   segments[0], segments[1]));
            double[,] range = new double[Dof, 2];
            for (int j = 0; j < Dof; ++j)
            {
                range[j, 0] = lowest[j];
                range[j, 1] = highest[j];
            }
            return range;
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
                              Iterations, ConvergenceMetric, stretched, null, double.NaN);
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

        /// <summary>Planner.Retime of this timing's waypoints and limits with its knots as the
        /// initial ones: never slower than this timing stretched to the limits. Needs no motion,
        /// so a disposed timing retimes too.</summary>
        /// <exception cref="ArgumentException">options has InitialKnots of its own.</exception>
        public Timing Retimed(RetimeOptions options = null)
        {
            options = options ?? new RetimeOptions();
            if (options.InitialKnots != null)
            {
                throw new ArgumentException(
                    "Retimed takes the timing's own knots as the initial ones", "options");
            }
            double[] knots = new double[TimeKnots.Count];
            TimeKnots.CopyTo(knots, 0);
            return Planner.Retime(waypoints, WaypointCount, Dof, limits, new RetimeOptions {
                RestToRest = options.RestToRest, Period = options.Period, InitialKnots = knots,
                EvaluationBudget = options.EvaluationBudget, Simplify = options.Simplify,
                Progress = options.Progress,
            });
        }

        #region Moving states
        /// <summary>Every joint's position, velocity and acceleration at time t, as Sample gives
        /// them.</summary>
        public MotionState State(double t)
        {
            Samples at = Sample(new[] { t });
            var state = new MotionState { Position = new double[Dof], Velocity = new double[Dof],
                                          Acceleration = new double[Dof] };
            for (int j = 0; j < Dof; ++j)
            {
                state.Position[j] = at.Position[0, j];
                state.Velocity[j] = at.Velocity[0, j];
                state.Acceleration[j] = at.Acceleration[0, j];
            }
            return state;
        }

        /// <summary>A new timing whose motion starts in this motion's state at t + latency (the
        /// time a controller needs to switch) and passes through waypoints (one row per waypoint;
        /// the current position is not among them) to rest at the last, keeping this timing's
        /// limits. Its time starts at 0 at the splice point; its waypoints are the current
        /// position, the extra one that buys the start acceleration, then the given ones. It
        /// starts from this motion's pace: each new segment takes the time per unit of distance
        /// (the largest over the joints of the move over the velocity limit) of this motion's
        /// segment at the same place after the splice point (the last one's beyond them), so
        /// onto this motion's own remaining waypoints it continues this motion.</summary>
        /// <exception cref="PlanningException">The library refused the path or found no
        /// timing.</exception>
        public Timing Splice(double t, double[,] waypoints, double latency = 0.0,
                             double period = 0.0, int evaluationBudget = 0)
        {
            if (waypoints == null)
            {
                throw new ArgumentNullException("waypoints");
            }
            if (waypoints.GetLength(1) != Dof)
            {
                throw new ArgumentException(
                    string.Format("waypoints must have {0} joints, got {1}", Dof,
                                  waypoints.GetLength(1)),
                    "waypoints");
            }
            double at = t + latency;
            MotionState now = State(at);
            int count = waypoints.GetLength(0) + 1;
            double[] path = new double[Sizes.Values(
                count, Dof, "waypoints", string.Format("{0} waypoints of {1} joints", count, Dof))];
            Array.Copy(now.Position, path, Dof);
            for (int i = 1; i < count; ++i)
            {
                for (int j = 0; j < Dof; ++j)
                {
                    path[(long)i * Dof + j] = waypoints[i - 1, j];
                }
            }
            return Planner.Retime(path, count, Dof, limits, new RetimeOptions {
                Period = period, EvaluationBudget = evaluationBudget,
                InitialKnots = PaceKnots(at, path, count), StartVelocity = now.Velocity,
                StartAcceleration = now.Acceleration,
            });
        }

        /// <summary>The largest over the joints of |to − from| / velocity limit, row i of the
        /// flat path `from` and row k of `to`.</summary>
        double Distance(double[] from, long i, double[] to, long k)
        {
            double largest = 0.0;
            for (int j = 0; j < Dof; ++j)
            {
                double share = Math.Abs(to[k * Dof + j] - from[i * Dof + j]) / limits[0][j];
                largest = j == 0 || share > largest ? share : largest;
            }
            return largest;
        }

        /// <summary>The splice's initial knots (Splice says how), or null where this motion has
        /// stopped at `at`.</summary>
        double[] PaceKnots(double at, double[] path, int count)
        {
            int following = 0;
            while (following < TimeKnots.Count && TimeKnots[following] <= at)
            {
                ++following;
            }
            if (following >= TimeKnots.Count)
            {
                return null;
            }
            var paces = new List<double>();
            double from = at;
            for (int i = following; i < TimeKnots.Count; ++i)
            {
                double ahead = i == following ? Distance(path, 0, waypoints, i)
                                              : Distance(waypoints, i - 1, waypoints, i);
                double duration = TimeKnots[i] - from;
                from = TimeKnots[i];
                if (ahead > 0.0)
                {
                    paces.Add(duration / ahead);
                }
            }
            if (paces.Count == 0)
            {
                return null;
            }
            double[] knots = new double[count];
            for (int i = 0; i + 1 < count; ++i)
            {
                double pace = paces[Math.Min(i, paces.Count - 1)];
                knots[i + 1] = knots[i] + pace * Distance(path, i, path, i + 1);
            }
            return knots;
        }

        #endregion
    }
}
