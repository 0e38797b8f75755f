"""veltrane-plan's files under attack and strain: links planted at staging names, signals (SIGKILL
too) in the middle of a write, full, closed and read-only outputs, devices and FIFOs, hard links,
outputs that are the input or each other, concurrent runs into the same files, hostile path files,
standard input and output, the progress line on a terminal, and memory running out at any point.

Run by ctest:  /usr/bin/python3 cli_outputs_test.py TestName... with the environment
  VELTRANE_PLAN          the command that starts the program (split like a shell line)
  VELTRANE_EXAMPLES      the folder of sample paths
  VELTRANE_SANITIZED     set when the program is built with the sanitizers
  VELTRANE_FAILING_HEAP  the preloadable heap that refuses one chosen allocation (not set with the
                         sanitizers)
"""
import csv
import io
import math
import os
import pwd
import re
import pty
import resource
import select
import shlex
import shutil
import signal
import stat
import subprocess
import tempfile
import threading
import time
import unittest

PROGRAM = shlex.split(os.environ["VELTRANE_PLAN"])
EXAMPLES = os.environ["VELTRANE_EXAMPLES"]
USAGE_ERROR = 64
INTERNAL_ERROR = 70
OUTPUT_ERROR = 74
NAMED_STAGING = {"VELTRANE_PLAN_NAMED_STAGING": "1"}

ARM = os.path.join(EXAMPLES, "arm_16.csv")
DENSE = os.path.join(EXAMPLES, "dense_300.csv")
LIMITS = ["--vmax", "2", "--amax", "5", "--jmax", "50"]


def others_may_run(path):
    """Whether a user other than the owner can reach `path` (every folder above it searchable by
    others), as the locked-folder case's other user must: a clone in a private folder cannot."""
    path = os.path.abspath(path)
    while True:
        if not os.stat(path).st_mode & 0o001:
            return False
        parent = os.path.dirname(path)
        if parent == path:
            return True
        path = parent


def run(*arguments, **options):
    options.setdefault("capture_output", True)
    return subprocess.run(PROGRAM + list(arguments), timeout=120, **options)


def environment(extra):
    merged = dict(os.environ)
    merged.update(extra)
    return merged


class Folder(unittest.TestCase):
    """A scratch folder per test, and what is in it."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="veltrane_outputs_")

    def tearDown(self):
        shutil.rmtree(self.folder)

    def at(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, data):
        with open(self.at(name), "wb") as handle:
            handle.write(data if isinstance(data, bytes) else data.encode())
        return self.at(name)

    def read(self, name):
        with open(self.at(name), "rb") as handle:
            return handle.read()

    def names(self):
        return sorted(os.listdir(self.folder))

    def staging_names(self):
        return [name for name in os.listdir(self.folder) if name.startswith(".vp")]

    def staged_bytes(self, process):
        """The size of the largest file in the folder the process has open, named or not."""
        largest = 0
        descriptors = "/proc/%d/fd" % process.pid
        try:
            for descriptor in os.listdir(descriptors):
                target = os.readlink(os.path.join(descriptors, descriptor))
                if target.startswith(self.folder + "/"):
                    largest = max(largest, os.stat(os.path.join(descriptors, descriptor)).st_size)
        except (FileNotFoundError, ProcessLookupError):
            pass
        return largest

    def wait_for(self, condition, what, process=None, seconds=60):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if condition():
                return
            if process is not None and process.poll() is not None:
                self.fail("the run ended (%s) before %s" % (process.returncode, what))
            time.sleep(0.005)
        self.fail("no %s after %d s" % (what, seconds))


class Interrupted(Folder):
    """Signals mid-write and links planted at staging names leave nothing of ours behind."""

    def test_each_signal_mid_write_leaves_nothing_behind(self):
        # Unnamed staging files vanish with the process, even on SIGKILL; named ones (where the
        # file system has no unnamed files) are removed by the handler of the other signals.
        cases = [(staging, signal_number)
                 for staging in ({}, NAMED_STAGING)
                 for signal_number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGKILL)
                 if not (staging and signal_number == signal.SIGKILL)]
        for staging, signal_number in cases:
            with self.subTest(signal=signal_number.name, named=bool(staging)):
                self.write("samples.csv", "old\n")
                # Millions of rows: the run is still writing when the signal comes.
                process = subprocess.Popen(
                    PROGRAM + [DENSE, *LIMITS, "--sample", "1000000", "--out", self.at("samples.csv"),
                               "--plot", self.at("plot.svg")],
                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=environment(staging))
                try:
                    self.wait_for(lambda: self.staged_bytes(process) > 1 << 20, "staged megabyte",
                                  process)
                    if not staging:
                        self.assertEqual(self.staging_names(), [])
                    process.send_signal(signal_number)
                    process.wait(timeout=60)
                finally:
                    if process.poll() is None:
                        process.kill()
                        process.wait()
                    process.stderr.close()
                self.assertEqual(process.returncode, -signal_number)
                self.assertEqual(self.names(), ["samples.csv"])
                self.assertEqual(self.read("samples.csv"), b"old\n")

    def test_a_link_planted_at_the_staging_name_is_never_written_or_installed(self):
        victim = self.write("victim.txt", "precious\n")
        os.mkfifo(self.at("plot_fifo.svg"))
        # The plot is a FIFO: the run waits to open it with the samples' staging file made.
        process = subprocess.Popen(
            PROGRAM + [ARM, *LIMITS, "--sample", "100", "--out", self.at("samples.csv"), "--plot",
                       self.at("plot_fifo.svg")],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment(NAMED_STAGING))
        try:
            self.wait_for(lambda: self.staging_names(), "staging file", process)
            [staged] = self.staging_names()
            os.remove(self.at(staged))
            os.symlink(victim, self.at(staged))
            with open(self.at("plot_fifo.svg"), "rb") as reader:
                picture = reader.read()
            out, err = process.communicate(timeout=60)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        self.assertEqual(process.returncode, OUTPUT_ERROR, err)
        self.assertIn(b"samples.csv: cannot write", err)
        self.assertTrue(picture.startswith(b"<?xml") or picture.startswith(b"<svg"), picture[:40])
        self.assertEqual(self.read("victim.txt"), b"precious\n")
        self.assertFalse(os.path.exists(self.at("samples.csv")))
        self.assertTrue(os.path.islink(self.at(staged)))  # not ours: left where it was
        self.assertTrue(stat.S_ISFIFO(os.stat(self.at("plot_fifo.svg")).st_mode))


class Targets(Folder):
    """What each kind of target gets, and the targets refused before any work."""

    def test_refused_targets_write_nothing(self):
        with open(ARM, "rb") as handle:
            original = handle.read()
        path = self.write("path.csv", original)
        os.link(path, self.at("hard.csv"))
        os.symlink("path.csv", self.at("link.svg"))
        os.mkdir(self.at("adir.svg"))
        cases = [  # (arguments after the path, expected part of the message)
            (["--sample", "10", "--out", path], "--out %s: is the path file" % path),
            (["--sample", "10", "--out", self.at("hard.csv")], "is the path file"),
            (["--plot", self.at("link.svg")], "is the path file"),
            (["--sample", "10", "--out", self.at("ok.csv"), "--plot", self.at("adir.svg")],
             "adir.svg: is a folder"),
            (["--sample", "10", "--out", self.at("same.svg"), "--plot", self.at("same.svg")],
             "--out and --plot name the same file"),
            (["--sample", "10", "--out", "-", "--plot", "-"], "name the same file '-'"),
        ]
        for arguments, expected in cases:
            with self.subTest(expected=expected):
                completed = run(path, *LIMITS, *arguments)
                self.assertEqual(completed.returncode, USAGE_ERROR, completed.stderr)
                self.assertIn(expected, completed.stderr.decode())
                self.assertEqual(completed.stdout, b"")
                self.assertEqual(self.names(), ["adir.svg", "hard.csv", "link.svg", "path.csv"])
                self.assertEqual(self.read("path.csv"), original)

    def test_devices_and_fifos_are_written_never_replaced(self):
        os.mkfifo(self.at("samples.fifo"))
        received = []

        def receive():
            with open(self.at("samples.fifo"), "rb") as fifo:
                received.append(fifo.read())
        reader = threading.Thread(target=receive, daemon=True)
        reader.start()
        # The plot's name must end in .svg: a link so named leads to the device.
        os.symlink("/dev/null", self.at("null.svg"))
        completed = run(ARM, *LIMITS, "--sample", "100", "--out", self.at("samples.fifo"),
                        "--plot", self.at("null.svg"))
        reader.join(timeout=60)
        self.assertEqual(completed.returncode, 0, completed.stderr)
        self.assertTrue(stat.S_ISCHR(os.stat("/dev/null").st_mode))
        self.assertTrue(stat.S_ISFIFO(os.stat(self.at("samples.fifo")).st_mode))
        self.assertTrue(received[0].startswith(b"time,base_position,"))
        file_copy = self.at("samples.csv")
        run(ARM, *LIMITS, "--sample", "100", "--out", file_copy)
        self.assertEqual(received[0], self.read("samples.csv"))
        self.assertEqual(self.names(), ["null.svg", "samples.csv", "samples.fifo"])

    def test_rewriting_keeps_mode_and_symbolic_links(self):
        self.write("kept.csv", "old\n")
        os.chmod(self.at("kept.csv"), 0o600)
        os.symlink("kept.csv", self.at("link.csv"))
        completed = run(ARM, *LIMITS, "--sample", "100", "--out", self.at("link.csv"))
        self.assertEqual(completed.returncode, 0, completed.stderr)
        self.assertTrue(os.path.islink(self.at("link.csv")))
        self.assertEqual(stat.S_IMODE(os.stat(self.at("kept.csv")).st_mode), 0o600)
        self.assertTrue(self.read("kept.csv").startswith(b"time,"))
        self.assertEqual(self.names(), ["kept.csv", "link.csv"])

    def test_a_hard_linked_target_is_refused_before_any_work(self):
        # Neither replaced (which breaks the link) nor rewritten in place (which tears it).
        self.write("out.csv", "old\n")
        os.link(self.at("out.csv"), self.at("other_name.csv"))
        os.symlink("out.csv", self.at("link.csv"))
        for target in ("out.csv", "link.csv"):
            with self.subTest(target=target):
                completed = run(ARM, *LIMITS, "--sample", "100", "--out", self.at(target),
                                "--plot", self.at("plot.svg"))
                self.assertEqual(completed.returncode, USAGE_ERROR, completed.stderr)
                self.assertEqual(completed.stderr.decode(),
                                 "veltrane-plan: --out %s: has 2 hard links; it can be neither "
                                 "replaced without breaking them nor rewritten in place without "
                                 "tearing: write to another name\n" % self.at(target))
                self.assertEqual(completed.stdout, b"")
                self.assertEqual(self.read("other_name.csv"), b"old\n")
                self.assertEqual(os.stat(self.at("out.csv")).st_nlink, 2)
                self.assertEqual(self.names(), ["link.csv", "other_name.csv", "out.csv"])

    def mount_small_file_system(self, name, options):
        """A 256 KiB tmpfs at the folder's `name`, gone with the test; false where none mounts."""
        point = self.at(name)
        os.mkdir(point)
        if shutil.which("mount") is None or subprocess.run(["mount", "-t", "tmpfs", "-o", options + ",size=256k", "none", point],
                          capture_output=True).returncode != 0:
            return False
        # Before the folder is removed (cleanups run after tearDown, so tearDown waits for it).
        self.unmount.append(point)
        return True

    def tearDown(self):
        for point in getattr(self, "unmount", []):
            subprocess.run(["umount", point], capture_output=True)
        super().tearDown()

    def test_an_unwritable_folder_and_a_full_disk_fail_alike(self):
        # One kind of failure, one message and one status: whether the staging file cannot be
        # made (a folder the user may not write, a read-only file system) or the disk fills.
        self.unmount = []
        cases = []
        if os.geteuid() == 0 and others_may_run(PROGRAM[0]) and others_may_run(
                os.path.dirname(self.folder)):
            os.mkdir(self.at("locked"))
            os.chmod(self.folder, 0o755)
            os.chmod(self.at("locked"), 0o555)
            nobody = pwd.getpwnam("nobody")
            cases.append(("locked", os.strerror(13), lambda: (os.setgid(nobody.pw_gid),
                                                              os.setuid(nobody.pw_uid))))
            if self.mount_small_file_system("small", "rw"):
                cases.append(("small", os.strerror(28), None))
            if self.mount_small_file_system("read_only", "ro"):
                cases.append(("read_only", os.strerror(30), None))
        if not cases:
            self.skipTest("needs root to lock a folder or mount a small file system")
        # A copy of the path that the other user may read, wherever the sources are.
        path = self.at("dense.csv")
        shutil.copyfile(DENSE, path)
        os.chmod(path, 0o644)
        for folder, reason, as_user in cases:
            with self.subTest(folder=folder):
                out = os.path.join(self.at(folder), "s.csv")
                completed = run(path, *LIMITS, "--sample", "2000", "--out", out,
                                preexec_fn=as_user)
                self.assertEqual(completed.returncode, OUTPUT_ERROR, completed.stderr)
                self.assertEqual(completed.stderr.decode(),
                                 "veltrane-plan: %s: cannot write: %s\n" % (out, reason))
                self.assertEqual(os.listdir(self.at(folder)), [])

    def test_longest_file_name_works(self):
        name = "n" * 254
        completed = run(ARM, *LIMITS, "--sample", "10", "--out", self.at(name))
        self.assertEqual(completed.returncode, 0, completed.stderr)
        self.assertEqual(self.names(), [name])


class StandardStreams(Folder):
    """Standard input as the path, standard output as the samples, and failing outputs."""

    def test_full_or_closed_standard_output_is_an_error(self):
        cases = [  # (stdout for the run, arguments, expected part of the message)
            ("full", [], "standard output: cannot write: No space left on device"),
            ("closed", [], "standard output: cannot write: Bad file descriptor"),
            ("full", ["--json"], "standard output: cannot write: No space left on device"),
            ("dense full", ["--json"], "standard output: cannot write: No space left on device"),
            ("full", ["--sample", "100", "--out", "-"], "standard output: cannot write"),
            ("closed", ["--sample", "100", "--out", "-"], "standard output: cannot write"),
            (None, ["--sample", "100", "--out", "/dev/full"], "/dev/full: cannot write: No space"),
        ]
        for stdout, arguments, expected in cases:
            with self.subTest(stdout=stdout, arguments=arguments):
                options = {"stderr": subprocess.PIPE, "capture_output": False}
                # The dense path's report is larger than the stream's buffer: a write fails
                # before the last flush does.
                path = DENSE if stdout == "dense full" else ARM
                if stdout in ("full", "dense full"):
                    options["stdout"] = open("/dev/full", "wb")
                elif stdout == "closed":
                    options["stdout"] = subprocess.DEVNULL
                    options["preexec_fn"] = lambda: os.close(1)
                else:
                    options["stdout"] = subprocess.DEVNULL
                completed = run(path, *LIMITS, *arguments, **options)
                if stdout in ("full", "dense full"):
                    options["stdout"].close()
                self.assertEqual(completed.returncode, OUTPUT_ERROR, completed.stderr)
                self.assertIn(expected, completed.stderr.decode())

    def test_path_from_standard_input_and_samples_to_standard_output(self):
        with open(ARM, "rb") as handle:
            text = handle.read()
        completed = run("-", *LIMITS, "--sample", "100", "--out", "-", input=text)
        self.assertEqual(completed.returncode, 0, completed.stderr)
        reference = self.at("samples.csv")
        on_file = run(ARM, *LIMITS, "--sample", "100", "--out", reference)
        self.assertEqual(completed.stdout, self.read("samples.csv"))
        # The report went to standard error instead, naming where the samples are.
        report = completed.stderr.decode()
        self.assertIn("status: 0", report)
        self.assertIn("in standard output", report)
        self.assertIn("samples: ", on_file.stdout.decode())
        self.assertIn("in " + reference, on_file.stdout.decode())


class SampleNotes(Folder):
    """The lines under the report say where the samples went, which timing they hold, how the
    last step ends and whether that timing breaks the limits."""

    def test_notes(self):
        cases = [  # (extra arguments, timing, expect a short last step, expect the warning)
            ([], "retimed", True, False),
            (["--period", "0.004"], "retimed", False, False),
            (["--plan-only"], "planned", True, True),
            (["--plan-only", "--feasible"], "stretched", True, False),
            (["--plan-only", "--feasible", "--period", "0.004"], "stretched", False, False),
        ]
        for arguments, timing, short_last_step, warned in cases:
            with self.subTest(arguments=arguments):
                out = self.at("s.csv")
                completed = run(DENSE, *LIMITS, *arguments, "--sample", "250", "--out", out)
                self.assertEqual(completed.returncode, 0, completed.stderr)
                report = completed.stdout.decode()
                with open(out, encoding="utf-8") as handle:
                    times = [float(line.split(",")[0]) for line in handle.readlines()[1:]]
                self.assertIn("samples: %d rows of the %s timing every 0.004 s in %s\n"
                              % (len(times), timing, out), report)
                last = "samples: the last row is the final waypoint, %r s after" % (
                    times[-1] - times[-2])
                self.assertEqual(last in report, short_last_step, report)
                self.assertEqual("warning: the sampled timing exceeds the limits" in report, warned)


class HostilePathFiles(Folder):
    """Path files that are no path files fail with a message that names what is wrong."""

    def test_messages(self):
        cases = [  # (file bytes or a path, extra arguments, expected part of the message)
            (b"a,b\n0,0\x00x\n1,1\n", [], "line 2, column 2: '0\\x00x' is not a number"),
            # Bytes that are no UTF-8 are escaped like NUL; well-formed UTF-8 is kept as it is.
            (b"a,b\n0,0\xffx\xc3\n1,1\n", [], "line 2, column 2: '0\\xffx\\xc3' is not a number"),
            (b"a,b\n0,0\xed\xa0\x80\n", [], "line 2, column 2: '0\\xed\\xa0\\x80' is not a number"),
            ("0,0\n1,1\u00e9\u4e2d\n".encode(), [],
             "line 2, column 2: '1\u00e9\u4e2d' is not a number"),
            (b"0,0\n1,1e400\n", [], "line 2, column 2: '1e400' is out of range"),
            (b"0;0\n1;1\n2;2\n3;3\n", [], "seems to use semicolons"),
            (b"0\t0\n1\t1\n2\t2\n3\t3\n", [], "seems to use tabs"),
            (b"0,0\n0,5;1,2\n", [], "seems to use semicolons"),
            ("/dev/zero", [], "larger than the 256 MiB a path file may hold"),
            ("folder", [], "is a folder, not a path file"),
            (None, ["--sample", "1e300", "--out", "s.csv"], "samples over the"),
        ]
        os.mkdir(self.at("folder"))
        for data, arguments, expected in cases:
            with self.subTest(expected=expected):
                if data is None:
                    path = ARM
                elif isinstance(data, str):
                    path = data if data.startswith("/") else self.at(data)
                else:
                    path = self.write("path.csv", data)
                completed = run(path, *LIMITS, *arguments, cwd=self.folder)
                self.assertEqual(completed.returncode, USAGE_ERROR, completed.stderr)
                message = completed.stderr.decode("utf-8")  # strict: the message is valid text
                self.assertIn(expected, message)
                self.assertEqual(message.count("\n"), 1, message)  # one whole line
                self.assertNotIn("s.csv", os.listdir(self.folder))

    @unittest.skipIf(os.environ.get("VELTRANE_SANITIZED"), "the sanitizers reserve the address space")
    def test_out_of_memory_names_the_step(self):
        # 120 MB of path, within its bounds, read with 200 MB of address space.
        path = self.write("path.csv", b"0,0\n" * 30000000)
        completed = run(path, *LIMITS, preexec_fn=lambda: resource.setrlimit(
            resource.RLIMIT_AS, (200_000_000, 200_000_000)))
        self.assertEqual(completed.returncode, 70, completed.stderr)
        self.assertEqual(completed.stderr, b"veltrane-plan: out of memory while reading the path file\n")

    def test_joint_names_are_quoted_in_the_sample_header(self):
        path = self.write("path.csv", 'plain,say "hi",x\n0,0,0\n1,1,0.5\n2,1.5,1\n3,2,2\n')
        completed = run(path, *LIMITS, "--sample", "10", "--out", self.at("s.csv"))
        self.assertEqual(completed.returncode, 0, completed.stderr)
        header = next(csv.reader(io.StringIO(self.read("s.csv").decode())))
        self.assertEqual(header[1], "plain_position")
        self.assertEqual(header[5:9], ['say "hi"_position', 'say "hi"_velocity',
                                       'say "hi"_acceleration', 'say "hi"_jerk'])
        self.assertEqual(len(header), 13)


class Concurrent(Folder):
    """Runs that write the same outputs at once: the last to finish owns every file, whole."""

    RUNS = 8
    TRIALS = 4

    def arguments(self, run_number, folder):
        # Each run its own limit, so that its samples and its plot differ from every other's.
        return [DENSE, "--vmax", "%g" % (2 + 0.1 * run_number), "--amax", "5", "--jmax", "50",
                "--sample", "4000", "--out", os.path.join(folder, "out.csv"),
                "--plot", os.path.join(folder, "out.svg")]

    def test_concurrent_runs_leave_the_outputs_of_one_run(self):
        expected = []
        for number in range(self.RUNS):
            alone = self.at("alone_%d" % number)
            os.mkdir(alone)
            completed = run(*self.arguments(number, alone))
            self.assertEqual(completed.returncode, 0, completed.stderr)
            with open(os.path.join(alone, "out.csv"), "rb") as samples, \
                    open(os.path.join(alone, "out.svg"), "rb") as plot:
                expected.append((samples.read(), plot.read()))
            shutil.rmtree(alone)
        self.assertEqual(len(set(expected)), self.RUNS)
        shared = self.at("shared")
        os.mkdir(shared)
        for trial in range(self.TRIALS):
            with self.subTest(trial=trial):
                for name in ("out.csv", "out.svg"):
                    with open(os.path.join(shared, name), "wb") as handle:
                        handle.write(b"old\n")
                processes = [subprocess.Popen(PROGRAM + self.arguments(number, shared),
                                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                             for number in range(self.RUNS)]
                errors = [process.communicate(timeout=120)[1] for process in processes]
                for process, error in zip(processes, errors):
                    self.assertEqual(process.returncode, 0, error)
                with open(os.path.join(shared, "out.csv"), "rb") as samples, \
                        open(os.path.join(shared, "out.svg"), "rb") as plot:
                    found = (samples.read(), plot.read())
                self.assertIn(found[0], [samples for samples, _ in expected], "torn samples")
                self.assertIn(found, expected, "the samples and the plot of different runs")
                self.assertEqual(sorted(os.listdir(shared)), ["out.csv", "out.svg"])


@unittest.skipIf(not os.environ.get("VELTRANE_FAILING_HEAP"), "needs the failing heap")
class OutOfMemory(Folder):
    """Memory running out at any allocation of a run: status 70 with one line naming the step,
    and no old output replaced (the run succeeds only where the program could do without)."""

    CASES = [  # (name, arguments after the path, outputs)
        ("stretched", ["--plan-only", "--feasible", "--sample", "100"], ["s.csv", "p.svg"]),
        ("retimed", ["--json", "--sample", "50"], ["s.csv", "p.svg"]),
    ]
    POINTS = 150  # spread over each run, and every one of its last allocations

    def run_failing(self, arguments, **settings):
        heap = {"LD_PRELOAD": os.environ["VELTRANE_FAILING_HEAP"]}
        heap.update(settings)
        return run(ARM, *LIMITS, *arguments, env=environment(heap), cwd=self.folder)

    def test_every_failure_point_exits_70_and_replaces_nothing(self):
        for name, options, outputs in self.CASES:
            arguments = options + ["--out", "s.csv", "--plot", "p.svg"]
            count_file = self.at("count")
            reference = self.run_failing(arguments, VELTRANE_COUNT_ALLOCATIONS=count_file)
            self.assertEqual(reference.returncode, 0, reference.stderr)
            with open(count_file) as handle:
                count = int(handle.read())
            os.remove(count_file)
            made = {output: self.read(output) for output in outputs}
            # The run's end (the report, the outputs put in place) allocation by allocation, and
            # its start (reading, the planning calls of a few blocks each) every third one.
            points = sorted(set(range(1, count + 1, max(1, count // self.POINTS)))
                            | set(range(1, min(count, 600) + 1, 3))
                            | set(range(max(1, count - 400), count + 1)))
            steps = set()
            for point in points:
                for output in outputs:
                    self.write(output, "old %s\n" % output)
                completed = self.run_failing(arguments, VELTRANE_FAIL_ALLOCATION=str(point))
                where = "%s, allocation %d of %d: %r" % (name, point, count, completed.stderr)
                self.assertIn(completed.returncode, (0, INTERNAL_ERROR), where)
                self.assertEqual(self.names(), sorted(outputs), where)
                if completed.returncode == 0:
                    for output in outputs:
                        self.assertEqual(self.read(output), made[output], where)
                    continue
                match = re.fullmatch(rb"veltrane-plan: out of memory while ([a-z ]+)\n",
                                     completed.stderr)
                self.assertIsNotNone(match, where)
                steps.add(match.group(1).decode())
                for output in outputs:
                    self.assertEqual(self.read(output), b"old %s\n" % output.encode(), where)
            # The points reached every step of the run.
            for step in ("reading the path file", "planning", "sampling the timing",
                         "drawing the plot", "writing the report"):
                self.assertIn(step, steps, name)


class Progress(unittest.TestCase):
    """A long run shows its step and time on a terminal, and nothing when stderr is no terminal."""

    ENDLESS = [DENSE, *LIMITS, "--max-iterations", "2147483647", "--threshold", "1e-300"]

    def test_terminal_shows_progress_and_a_pipe_does_not(self):
        leader, follower = pty.openpty()
        on_terminal = subprocess.Popen(PROGRAM + self.ENDLESS, stdout=subprocess.DEVNULL,
                                       stderr=follower)
        os.close(follower)
        on_pipe = subprocess.Popen(PROGRAM + self.ENDLESS, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE)
        shown = b""
        deadline = time.monotonic() + 30
        try:
            while b" 2 s" not in shown and time.monotonic() < deadline:
                ready, _, _ = select.select([leader], [], [], 0.5)
                if ready:
                    shown += os.read(leader, 4096)
        finally:
            for process in (on_terminal, on_pipe):
                process.send_signal(signal.SIGTERM)
                process.wait(timeout=60)
            os.close(leader)
        self.assertIn(b"veltrane-plan: planning (at most 2147483647 iterations), 1 s", shown)
        self.assertIn(b"\r", shown)
        self.assertEqual(on_pipe.stderr.read(), b"")
        on_pipe.stderr.close()


class LongCalls(Folder):
    """The retime shows its own progress on a terminal, and Ctrl-C stops it through its progress
    function: the run ends as an interrupted one, its outputs left as they were."""

    def long_path(self):
        # 60 000 waypoints of six joints: a retime of several seconds.
        rows = []
        for i in range(60000):
            s = i / 60000
            rows.append(",".join("%.6f" % (math.sin(7 * s * (j + 1)) + 0.1 * math.cos(50 * s * (j + 2)))
                                 for j in range(6)))
        return self.write("long.csv", "\n".join(rows) + "\n")

    def test_ctrl_c_stops_the_retime_it_shows(self):
        path = self.long_path()
        self.write("samples.csv", "old\n")
        leader, follower = pty.openpty()
        process = subprocess.Popen(
            PROGRAM + [path, *LIMITS, "--max-iterations", "3", "--retime", "--sample", "100",
                       "--out", self.at("samples.csv")],
            stdout=subprocess.DEVNULL, stderr=follower)
        os.close(follower)
        shown = b""
        try:
            deadline = time.monotonic() + 120
            # The retime's own count of spline evaluations, twice, so that it is under way.
            while len(re.findall(rb"/\d+ \(", shown)) < 2 and time.monotonic() < deadline:
                if process.poll() is not None:
                    self.fail("the run ended (%s) before its retime was shown" % process.returncode)
                ready, _, _ = select.select([leader], [], [], 0.5)
                if ready:
                    shown += os.read(leader, 4096)
            process.send_signal(signal.SIGINT)
            process.wait(timeout=60)
            while True:
                ready, _, _ = select.select([leader], [], [], 0.5)
                if not ready:
                    break
                try:
                    shown += os.read(leader, 4096)
                except OSError:
                    break
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            os.close(leader)
        self.assertRegex(shown, rb"veltrane-plan: retiming, spline evaluations, \d+ s, \d+/\d+ \(\d+ %\)")
        # Stopped through the callback (the program says so), then ended as on any SIGINT.
        self.assertIn(b"veltrane-plan: interrupted while retiming", shown)
        self.assertEqual(process.returncode, -signal.SIGINT)
        self.assertEqual(self.read("samples.csv"), b"old\n")
        self.assertEqual(self.staging_names(), [])


if __name__ == "__main__":
    unittest.main()
