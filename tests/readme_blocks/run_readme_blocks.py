#!/usr/bin/env python3
"""Runs every fenced command block of every README.md as written, and fails naming the README and
line of each block that fails.

A block runs in a scratch copy of the repository whose `build` folder shows the suite's build
tree (a folder of links to its entries, so that what a block writes there stays in the copy),
from the copy's root, with the build tree's `cli` folder first on PATH (as an installed
`veltrane-plan` would be), and for Python the package's sources and the build's libraries as an
installed package would find them:

- `sh`, `bash`: the block as one bash script with `set -e -o pipefail`; `console`: its `$ `
  lines. The shell blocks of one README share their copy, in order.
- `python`: the block as a script of its own, with the Python running this program.
- `c`: a whole program (one with `main`) compiled with the C compiler given, against both
  libraries' headers and the build's libraries, then run.
- `csharp`: a whole program (one with `Main`) compiled with mcs against the binding, then run
  with mono.
- Other languages (`text`, `yaml`, `json`, ...) are not commands and are listed as such; a block
  with no language is a failure, since nothing says what it is.

An HTML comment on the line before the opening fence changes that:

- `<!-- not run on CI: REASON -->` skips the block, listing it with its reason;
- `<!-- continues the block above -->` runs the block after the previous block of its README
  (Python: the two as one script); for C, `<!-- continues the block above, before "TEXT" -->`
  puts the block's `#include` lines after the previous program's and the rest before its first
  line containing TEXT;
- `<!-- run in a fresh clone -->` runs a shell block in a copy of its own without any build tree
  (a block that configures and builds one from nothing).
"""

from __future__ import annotations

import argparse
import dataclasses
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

FENCE = re.compile(r"^(?P<indent>[ ]*)(?P<fence>```+|~~~+)[ \t]*(?P<language>[^\s`]*)\s*$")
MARKER = re.compile(r"^\s*<!--\s*(?P<what>not run on CI|continues the block above|"
                    r"run in a fresh clone)(?P<rest>.*?)-->\s*$")
SHELLS = {"sh", "bash", "shell", "console"}
CSHARP = {"csharp", "cs", "c#"}
COMMAND_LANGUAGES = SHELLS | CSHARP | {"python", "c"}


@dataclasses.dataclass
class Block:
    readme: str  # relative to the repository's root
    line: int  # of the opening fence, from 1
    language: str
    text: str
    marker: str = ""  # "not run on CI", "continues the block above", "run in a fresh clone"
    detail: str = ""  # the marker's reason, or the C anchor

    @property
    def where(self) -> str:
        return f"{self.readme}:{self.line}"


class BlockFailure(Exception):
    pass


def read_blocks(readme: str, text: str) -> list[Block]:
    """The fenced blocks of one README, with the marker on the line before each."""
    blocks = []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        opening = FENCE.match(lines[i])
        if not opening:
            i += 1
            continue
        indent, fence = len(opening["indent"]), opening["fence"]
        body = []
        j = i + 1
        while j < len(lines):
            stripped = lines[j].strip()
            if stripped.startswith(fence[0] * len(fence)) and stripped.strip(fence[0]) == "":
                break
            line = lines[j]
            body.append(line[min(indent, len(line) - len(line.lstrip(" "))):])
            j += 1
        if j == len(lines):
            raise BlockFailure(f"{readme}:{i + 1}: the block does not end")
        block = Block(readme, i + 1, opening["language"].lower(), "\n".join(body) + "\n")
        k = i - 1
        while k >= 0 and not lines[k].strip():
            k -= 1
        marker = MARKER.match(lines[k]) if k >= 0 else None
        if marker:
            block.marker = marker["what"]
            block.detail = marker["rest"].strip().lstrip(":,").strip()
        blocks.append(block)
        i = j + 1
    return blocks


def git_files(source: Path, *patterns: str):
    """The files git knows under `source` (tracked or new, not ignored), when `source` is the
    root of a git work tree; else None."""
    try:
        top = subprocess.run(["git", "-C", str(source), "rev-parse", "--show-toplevel"],
                             check=True, capture_output=True, text=True).stdout.strip()
        if Path(top).resolve() != source:
            return None
        listed = subprocess.run(["git", "-C", str(source), "ls-files", "-co", "--exclude-standard",
                                 "-z", "--", *patterns], check=True, capture_output=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    return sorted({name for name in listed.decode().split("\0") if name})


def walked_files(source: Path):
    """Every file but git's own and those of the folders .gitignore names (build trees)."""
    names = []
    for folder, dirs, files in os.walk(source):
        top = Path(folder) == source
        dirs[:] = [d for d in dirs
                   if d not in (".git", ".cache") and not d.endswith(".egg-info")
                   and not (top and (d.startswith("build") or d == "out"))
                   and not (Path(folder).name == "python" and d == "build")]
        names += [str(Path(folder, f).relative_to(source)) for f in files if f != ".git"]
    return sorted(names)


def readme_files(source: Path) -> list[str]:
    """Every README.md of the tree."""
    names = git_files(source, "README.md", "*/README.md")
    if names is None:
        names = [n for n in walked_files(source) if Path(n).name == "README.md"]
    return names


def copy_sources(source: Path, target: Path) -> None:
    """The repository's files, without its build trees."""
    names = git_files(source)
    for name in walked_files(source) if names is None else names:
        origin = source / name
        if origin.is_file():
            (target / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(origin, target / name)


def link_build_tree(build: Path, target: Path) -> None:
    """`target/build`: a folder of links to every entry of the suite's build tree."""
    folder = target / "build"
    folder.mkdir()
    for entry in build.iterdir():
        (folder / entry.name).symlink_to(entry.resolve())


class Runner:
    def __init__(self, options):
        self.options = options
        self.source = Path(options.source).resolve()
        self.build = Path(options.build).resolve()
        self.work = Path(options.work).resolve()
        self.library_dir = self.build / "tests" / "hosts" / "lib"
        self.copies = {}  # README -> its scratch copy
        self.binding = None  # the compiled C# binding's folder
        self.programs = {}  # README -> the last program of each language, for continuations
        self.ran, self.skipped, self.other, self.failed = [], [], [], []
        self.count = 0  # numbers the blocks' files

    def scratch(self, suffix: str) -> Path:
        self.count += 1
        return self.work / f"block{self.count}{suffix}"

    def environment(self, root: Path) -> dict:
        env = dict(os.environ)
        env["PATH"] = f"{root / 'build' / 'cli'}{os.pathsep}{env.get('PATH', '')}"
        env["PYTHONPATH"] = str(root / "python" / "src")
        env["VELTRANE_LIBRARY_DIR"] = str(self.library_dir)
        env["MPLBACKEND"] = "Agg"
        env["MPLCONFIGDIR"] = str(self.work / "matplotlib")
        env["PYTHONDONTWRITEBYTECODE"] = "1"
        env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", str(self.options.jobs))
        return env

    def copy_for(self, readme: str) -> Path:
        if readme not in self.copies:
            root = self.work / f"copy{len(self.copies)}"
            copy_sources(self.source, root)
            link_build_tree(self.build, root)
            self.copies[readme] = root
        return self.copies[readme]

    def execute(self, command: list, cwd: Path, env: dict) -> None:
        try:
            done = subprocess.run(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  timeout=self.options.timeout)
        except subprocess.TimeoutExpired as expired:
            output = (expired.stdout or b"").decode(errors="replace")
            raise BlockFailure(f"did not end within {self.options.timeout} s\n{tail(output)}")
        if done.returncode != 0:
            raise BlockFailure(f"exit status {done.returncode}\n"
                               f"{tail(done.stdout.decode(errors='replace'))}")

    def run_shell(self, block: Block) -> None:
        text = block.text
        if block.language == "console":
            text = "\n".join(line[2:] for line in text.split("\n") if line.startswith("$ "))
        if block.marker == "run in a fresh clone":
            root = self.scratch("-fresh")
            copy_sources(self.source, root)
        else:
            root = self.copy_for(block.readme)
        script = self.scratch(".sh")
        script.write_text("set -e -o pipefail\n" + text)
        self.execute(["bash", str(script)], root, self.environment(root))

    def run_python(self, block: Block) -> None:
        text = self.program(block)
        root = self.copy_for(block.readme)
        script = self.scratch(".py")
        script.write_text(text)
        self.execute([sys.executable, str(script)], root, self.environment(root))

    def program(self, block: Block) -> str:
        """The block's program, after the one before it when it continues that one."""
        key = (block.readme, block.language)
        text = block.text
        if block.marker == "continues the block above":
            if key not in self.programs:
                raise BlockFailure("continues a block above, but none of its language ran")
            earlier = self.programs[key]
            if block.language == "c":
                text = spliced(earlier, block.text, block.detail)
            else:
                text = earlier + block.text
        self.programs[key] = text
        return text

    def whole_program(self, block: Block, entry: str, name: str):
        """The block's program, its copy and the environment it runs in (the build's libraries
        on the loader's path), or a failure when the program has no entry point."""
        text = self.program(block)
        if not re.search(entry, text):
            raise BlockFailure(f"not a whole program (no {name}): mark it as continuing the "
                               "block above or not run")
        root = self.copy_for(block.readme)
        env = self.environment(root)
        env["LD_LIBRARY_PATH"] = str(self.library_dir)
        return text, root, env

    def run_c(self, block: Block) -> None:
        text, root, env = self.whole_program(block, r"\bint\s+main\s*\(", "main")
        name = self.scratch("")
        name.with_suffix(".c").write_text(text)
        self.execute([self.options.c_compiler, "-std=c99", "-Wall", "-Wextra", "-pedantic",
                      "-Werror", f"-I{root / 'src' / 'ffi'}", f"-I{root / 'trajectory'}",
                      str(name.with_suffix(".c")), f"-L{self.library_dir}",
                      "-lveltrane_trajectory", "-lveltrane_native_planning", "-lm",
                      "-o", str(name)], root, env)
        self.execute([str(name)], root, env)

    def run_csharp(self, block: Block) -> None:
        text, root, env = self.whole_program(block, r"\bstatic\s+(void|int)\s+Main\s*\(", "Main")
        if self.binding is None:
            self.binding = self.work / "csharp"
            self.binding.mkdir()
            self.execute([self.options.mcs, "-target:library",
                          f"-out:{self.binding / 'Veltrane.dll'}",
                          str(root / "csharp" / "Veltrane.cs")], root, env)
            shutil.copy2(root / "csharp" / "Veltrane.dll.config", self.binding)
        name = self.binding / self.scratch("").name
        name.with_suffix(".cs").write_text(text)
        self.execute([self.options.mcs, f"-r:{self.binding / 'Veltrane.dll'}",
                      f"-out:{name.with_suffix('.exe')}", str(name.with_suffix(".cs"))], root, env)
        self.execute([self.options.mono, str(name.with_suffix(".exe"))], root, env)

    def run(self, block: Block) -> None:
        if block.marker == "not run on CI":
            if not block.detail:
                raise BlockFailure("'not run on CI' needs a reason")
            self.skipped.append(block)
            print(f"skipped {block.where} ({block.language}): {block.detail}", flush=True)
            return
        if not block.language:
            raise BlockFailure("a block without a language: name it (text for output)")
        if block.language not in COMMAND_LANGUAGES:
            self.other.append(block)
            return
        if block.marker == "run in a fresh clone" and block.language not in SHELLS:
            raise BlockFailure("only a shell block runs in a fresh clone")
        started = time.monotonic()
        if block.language in SHELLS:
            self.run_shell(block)
        elif block.language == "python":
            self.run_python(block)
        elif block.language == "c":
            self.run_c(block)
        else:
            self.run_csharp(block)
        self.ran.append(block)
        print(f"ran {block.where} ({block.language}) in {time.monotonic() - started:.1f} s",
              flush=True)

    def run_all(self, readmes: list[str]) -> int:
        if self.work.exists():
            shutil.rmtree(self.work)
        self.work.mkdir(parents=True)
        for readme in readmes:
            try:
                blocks = read_blocks(readme, (self.source / readme).read_text(encoding="utf-8"))
            except BlockFailure as failure:
                self.failed.append((readme, str(failure)))
                continue
            for block in blocks:
                try:
                    self.run(block)
                except BlockFailure as failure:
                    kind = block.language or "untagged"
                    self.failed.append((block.where, f"{kind} block: {failure}"))
                    print(f"FAILED {block.where} ({block.language})", flush=True)
        print(f"\n{len(self.ran)} blocks ran, {len(self.skipped)} skipped, {len(self.other)} "
              f"not commands, {len(self.failed)} failed, in {len(readmes)} READMEs")
        for where, what in self.failed:
            print(f"\n{where}: {what}")
        if not self.ran and not self.failed:
            print("no block ran: nothing was checked")
            return 1
        return 1 if self.failed else 0


def spliced(program: str, fragment: str, anchor: str) -> str:
    """A C fragment inside the program it continues: its #include lines after the program's
    last one, the rest before the program's first line containing the anchor."""
    quoted = re.fullmatch(r'before\s+"(?P<text>.+)"', anchor)
    if not quoted:
        raise BlockFailure('a C block continues the block above before "TEXT" only')
    includes = [line for line in fragment.split("\n") if line.startswith("#include")]
    body = [line for line in fragment.split("\n") if not line.startswith("#include")]
    lines = program.split("\n")
    at = next((k for k, line in enumerate(lines) if quoted["text"] in line), None)
    if at is None:
        raise BlockFailure(f'the block above has no line with "{quoted["text"]}"')
    last_include = max((k for k, line in enumerate(lines[:at]) if line.startswith("#include")),
                       default=-1)
    return "\n".join(lines[:last_include + 1] + includes + lines[last_include + 1:at] + body
                     + lines[at:])


def tail(output: str, count: int = 40) -> str:
    lines = output.rstrip("\n").split("\n")
    shown = lines[-count:]
    return ("...\n" if len(lines) > count else "") + "\n".join(shown)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--source", required=True, help="the repository's root")
    parser.add_argument("--build", required=True, help="the suite's build tree")
    parser.add_argument("--work", required=True, help="a scratch folder, emptied first")
    parser.add_argument("--c-compiler", default="cc")
    parser.add_argument("--mcs", default="mcs")
    parser.add_argument("--mono", default="mono")
    parser.add_argument("--jobs", type=int, default=2, help="build jobs in a fresh clone")
    parser.add_argument("--timeout", type=float, default=600.0, help="seconds per command")
    parser.add_argument("readmes", nargs="*", help="READMEs to run (default: every one)")
    options = parser.parse_args()
    runner = Runner(options)
    return runner.run_all(options.readmes or readme_files(runner.source))


if __name__ == "__main__":
    sys.exit(main())
