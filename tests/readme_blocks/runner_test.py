#!/usr/bin/env python3
"""The README runner on a small tree of its own: what runs, what it names when a block fails, what
it skips, and that a block's files stay in the scratch copy.

Usage: runner_test.py BUILD_DIR C_COMPILER MCS MONO (BUILD_DIR: the suite's build tree, whose
libraries the C and C# blocks use)."""

from __future__ import annotations

import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPOSITORY = HERE.parents[1]
BUILD, C_COMPILER, MCS, MONO = Path(sys.argv[1]).resolve(), *sys.argv[2:5]
del sys.argv[1:5]

GOOD = textwrap.dedent('''\
    # A tree whose blocks all run

    ```sh
    cat data.txt > copied.txt
    mkdir -p build/scratch && echo here > build/scratch/note
    ```

    The next block sees what the first wrote, in the same copy:

    ```bash
    grep -q forty copied.txt && test -f build/scratch/note
    ```

    ```python
    answer = int(open("data.txt").read().split()[1])
    ```

    <!-- continues the block above -->
    ```python
    assert answer == 42, answer
    ```

    ```c
    #include <stdio.h>
    #include "veltrane_native_planning.h"

    int main(void) {
        const char* message = veltrane_last_error_message();
        return message[0] == '\\0' ? 0 : 1;
    }
    ```

    <!-- continues the block above, before "return message" -->
    ```c
    #include <string.h>
        if (strlen(message) != 0) {
            return 2;
        }
    ```

    ```csharp
    using Veltrane;
    static class Program
    {
        static int Main()
        {
            using (Timing timing = Planner.Plan(new double[,] { { 0 }, { 1 }, { 2 }, { 3 } },
                                                1.0, 2.0, 10.0))
                return timing.TimeKnots.Count == 4 ? 0 : 1;
        }
    }
    ```

    ```console
    $ grep forty data.txt
    forty 42
    ```

    ```text
    not a command
    ```

      <!-- not run on CI: needs a robot -->
      ```sh
      false
      ```
    ''')

BAD = textwrap.dedent('''\
    # A tree with faults

    ```sh
    true
    exit 3
    ```

    ```c
        veltrane_icsp_plan(NULL, 0, 0, NULL, NULL, NULL, NULL, NULL);
    ```

    ```
    echo which language
    ```

    <!-- not run on CI: -->
    ```sh
    true
    ```

    ```python
    import sys; sys.exit("a Python failure")
    ```
    ''')


class RunnerTest(unittest.TestCase):
    def run_tree(self, readme_text: str):
        folder = Path(self.enterContext(tempfile.TemporaryDirectory()))
        source = folder / "source"
        (source / "sub").mkdir(parents=True)
        (source / "data.txt").write_text("forty 42\n")
        (source / "sub" / "README.md").write_text(readme_text)
        # C blocks compile against the copy's headers, C# against its binding.
        for header in ("src/ffi/veltrane_native_planning.h", "trajectory/veltrane_trajectory.h",
                       "csharp/Veltrane.cs", "csharp/Veltrane.dll.config"):
            (source / header).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(REPOSITORY / header, source / header)
        done = subprocess.run(
            [sys.executable, str(HERE / "run_readme_blocks.py"), "--source", str(source),
             "--build", str(BUILD), "--work", str(folder / "work"), "--c-compiler", C_COMPILER,
             "--mcs", MCS, "--mono", MONO],
            capture_output=True, text=True, timeout=300)
        return source, done

    def test_every_kind_of_block_runs_in_a_scratch_copy(self):
        before = sorted(path.name for path in BUILD.iterdir())
        source, done = self.run_tree(GOOD)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        for line in (3, 10, 14, 19, 23, 34, 41, 54):
            self.assertIn(f"ran sub/README.md:{line} ", done.stdout)
        self.assertIn("skipped sub/README.md:64 (sh): needs a robot", done.stdout)
        self.assertIn("8 blocks ran, 1 skipped, 1 not commands, 0 failed, in 1 READMEs",
                      done.stdout)
        # Nothing written into the sources or the build tree.
        self.assertEqual(sorted(str(path.relative_to(source)) for path in source.rglob("*.*")),
                         ["csharp/Veltrane.cs", "csharp/Veltrane.dll.config", "data.txt",
                          "src/ffi/veltrane_native_planning.h", "sub/README.md",
                          "trajectory/veltrane_trajectory.h"])
        self.assertEqual(sorted(path.name for path in BUILD.iterdir()), before)

    def test_each_fault_is_named_by_its_readme_and_line(self):
        _, done = self.run_tree(BAD)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        report = done.stdout
        self.assertIn("sub/README.md:3: sh block: exit status 3", report)
        self.assertIn("sub/README.md:8: c block: not a whole program (no main)", report)
        self.assertIn("sub/README.md:12: untagged block: a block without a language", report)
        self.assertIn("sub/README.md:17: sh block: 'not run on CI' needs a reason", report)
        self.assertIn("sub/README.md:21: python block: exit status 1\na Python failure", report)
        self.assertIn("0 blocks ran, 0 skipped, 0 not commands, 5 failed", report)

    def test_a_tree_without_blocks_checks_nothing_and_fails(self):
        _, done = self.run_tree("# No blocks\n\nJust words.\n")
        self.assertEqual(done.returncode, 1)
        self.assertIn("no block ran", done.stdout)


if __name__ == "__main__":
    unittest.main()
