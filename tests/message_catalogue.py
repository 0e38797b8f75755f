"""The message catalogue (src/core/messages.def) as data, and the checks on its copies.

    python3 tests/message_catalogue.py homes SOURCE_DIR    each text in no other product file
    python3 tests/message_catalogue.py copies SOURCE_DIR [DUMP]
                                   the bindings' copies are up to date, and this reading of the
                                   catalogue is the compiler's (DUMP: message_catalogue_dump)
    python3 tests/message_catalogue.py write SOURCE_DIR    rewrites the bindings' copies

The product files are the libraries' and the CLI's sources: src/, trajectory/ (not its tests)
and cli/src/. The bindings' copies are python/src/veltrane/_messages.py and csharp/Messages.cs,
written from the catalogue by this script.
"""

import pathlib
import re
import sys

ENTRY = re.compile(
    r'VELTRANE_MESSAGE\(\s*(\w+),\s*(\w+),\s*((?:"(?:[^"\\]|\\.)*"\s*)+),'
    r'\s*((?:"(?:[^"\\]|\\.)*"\s*)+),\s*((?:"(?:[^"\\]|\\.)*"\s*)+)\)')
STRING = re.compile(r'"((?:[^"\\]|\\.)*)"')
STATUS = {"InvalidInput": 1, "NumericalFailure": 2, "NotConverged": 3, "IterationsOverflow": 4,
          "Stopped": 5}
PYTHON_COPY = "python/src/veltrane/_messages.py"
CSHARP_COPY = "csharp/Messages.cs"


def text_of(literals: str) -> str:
    """Adjacent C string literals as one text (the catalogue uses no escapes but \\")."""
    return "".join(part.replace('\\"', '"') for part in STRING.findall(literals))


def catalogue(source: pathlib.Path) -> list[dict]:
    text = (source / "src/core/messages.def").read_text(encoding="utf-8")
    lines = [line for line in text.splitlines() if not line.lstrip().startswith("//")]
    entries = []
    for name, kind, pattern, cause, remedy in ENTRY.findall("\n".join(lines)):
        entries.append({"name": name, "kind": kind, "status": STATUS[kind],
                        "pattern": text_of(pattern), "cause": text_of(cause),
                        "remedy": text_of(remedy)})
    return entries


# The catalogue itself and the bindings' generated copies of it, which the copies check keeps equal.
CATALOGUE_FILES = {"src/core/messages.def", "python/src/veltrane/_messages.py", "csharp/Messages.cs"}


def product_files(source: pathlib.Path):
    """Every product, binding and fuzzer source but the catalogue and its generated copies."""
    for folder in ("src", "trajectory", "cli/src", "python/src", "csharp", "fuzz"):
        for path in sorted((source / folder).rglob("*")):
            relative = path.relative_to(source).as_posix()
            if (path.suffix in {".cpp", ".hpp", ".h", ".c", ".def", ".inc", ".py", ".cs"}
                    and "/tests/" not in f"/{relative}"
                    and relative not in CATALOGUE_FILES):
                yield relative, path.read_text(encoding="utf-8")


def homes(source: pathlib.Path) -> list[str]:
    copies = []
    for relative, text in product_files(source):
        for entry in catalogue(source):
            # Each part of the text between its numbers, as long as it says something.
            for part in entry["pattern"].split("{}"):
                if len(part.encode("utf-8")) >= 9 and part in text:
                    copies.append(f"{relative}: {entry['name']} ({part!r})")
    return copies


def quoted(text: str) -> str:
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def python_copy(entries: list[dict]) -> str:
    lines = [
        '"""The libraries\' messages, with what each means and what to do about it.',
        "",
        "Written by tests/message_catalogue.py from the catalogue src/core/messages.def; a test",
        "checks that it is up to date. Do not edit it by hand.",
        '"""',
        "",
        "from __future__ import annotations",
        "",
        "from typing import NamedTuple",
        "",
        "",
        "class Message(NamedTuple):",
        '    """One message: ``pattern`` is the library\'s text, each ``{}`` a number."""',
        "",
        "    name: str",
        "    status: int",
        "    pattern: str",
        "    cause: str",
        "    remedy: str",
        "",
        "",
        "MESSAGES: tuple[Message, ...] = (",
    ]
    for e in entries:
        lines.append(f"    Message({quoted(e['name'])}, {e['status']}, {quoted(e['pattern'])},")
        lines.append(f"            {quoted(e['cause'])},")
        lines.append(f"            {quoted(e['remedy'])}),")
    lines.append(")")
    return "\n".join(lines) + "\n"


def csharp_copy(entries: list[dict]) -> str:
    lines = [
        "// The libraries' messages, with what each means and what to do about it. Written by",
        "// tests/message_catalogue.py from the catalogue src/core/messages.def; a test checks that",
        "// it is up to date. Do not edit it by hand.",
        "namespace Veltrane",
        "{",
        "    /// <summary>One message: Pattern is the library's text, each {} a number.</summary>",
        "    public sealed class CatalogueMessage",
        "    {",
        "        public readonly string Name, Pattern, Cause, Remedy;",
        "        public readonly int Status;",
        "",
        "        public CatalogueMessage(string name, int status, string pattern, string cause,",
        "                                string remedy)",
        "        {",
        "            Name = name;",
        "            Status = status;",
        "            Pattern = pattern;",
        "            Cause = cause;",
        "            Remedy = remedy;",
        "        }",
        "    }",
        "",
        "    /// <summary>Every message of both libraries.</summary>",
        "    public static class MessageCatalogue",
        "    {",
        "        public static readonly CatalogueMessage[] Messages = {",
    ]
    for e in entries:
        lines.append(f"            new CatalogueMessage({quoted(e['name'])}, {e['status']}, "
                     f"{quoted(e['pattern'])},")
        lines.append(f"                {quoted(e['cause'])},")
        lines.append(f"                {quoted(e['remedy'])}),")
    lines += ["        };", "    }", "}"]
    return "\n".join(lines) + "\n"


def main() -> int:
    command, source = sys.argv[1], pathlib.Path(sys.argv[2])
    entries = catalogue(source)
    if len(entries) < 40:
        print(f"only {len(entries)} entries read from messages.def")
        return 1
    copies = {PYTHON_COPY: python_copy(entries), CSHARP_COPY: csharp_copy(entries)}
    if command == "homes":
        found = homes(source)
        for line in found:
            print(line)
        return 1 if found else 0
    if command == "write":
        for relative, text in copies.items():
            (source / relative).write_text(text, encoding="utf-8")
        return 0
    if command == "copies":
        if len(sys.argv) > 3:
            import subprocess
            dumped = subprocess.run([sys.argv[3]], capture_output=True, check=True).stdout
            compiled = [line.split("\t") for line in dumped.decode("utf-8").splitlines()]
            read = [[e["name"], str(e["status"]), e["pattern"], e["cause"], e["remedy"]]
                    for e in entries]
            if compiled != read:
                print("this script reads messages.def otherwise than the compiler does")
                return 1
        stale = [relative for relative, text in copies.items()
                 if not (source / relative).exists()
                 or (source / relative).read_text(encoding="utf-8") != text]
        for relative in stale:
            print(f"{relative} differs from the catalogue: "
                  f"python3 tests/message_catalogue.py write .")
        return 1 if stale else 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
