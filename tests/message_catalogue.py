"""The message catalogue (src/core/messages.def) as data, and the checks that it is the one home
of its texts.

    python3 tests/message_catalogue.py homes SOURCE_DIR    each text in no other product file
    python3 tests/message_catalogue.py reading SOURCE_DIR DUMP
                                   this reading of the catalogue is the compiler's
                                   (DUMP: message_catalogue_dump), for the tests that read it

The product files are the libraries', the CLI's and the bindings' sources: src/, trajectory/ (not
its tests), cli/src/, python/src/, csharp/ (not its tests) and fuzz/. The hosts keep no copy of
the catalogue: they ask the trajectory library (veltrane_trajectory_explain_message).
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


# The catalogue itself.
CATALOGUE_FILES = {"src/core/messages.def"}


def product_files(source: pathlib.Path):
    """Every product, binding and fuzzer source but the catalogue."""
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
            # Each part of the text between its numbers, as long as it says something, and the
            # English explanation, which only the trajectory library hands out.
            for part in entry["pattern"].split("{}") + [entry["cause"], entry["remedy"]]:
                if len(part.encode("utf-8")) >= 9 and part in text:
                    copies.append(f"{relative}: {entry['name']} ({part!r})")
    return copies


def main() -> int:
    command, source = sys.argv[1], pathlib.Path(sys.argv[2])
    entries = catalogue(source)
    if len(entries) < 40:
        print(f"only {len(entries)} entries read from messages.def")
        return 1
    if command == "homes":
        found = homes(source)
        for line in found:
            print(line)
        return 1 if found else 0
    if command == "reading" and len(sys.argv) > 3:
        import subprocess
        dumped = subprocess.run([sys.argv[3]], capture_output=True, check=True).stdout
        compiled = [line.split("\t") for line in dumped.decode("utf-8").splitlines()]
        read = [[e["name"], str(e["status"]), e["pattern"], e["cause"], e["remedy"]]
                for e in entries]
        if compiled != read:
            print("this script reads messages.def otherwise than the compiler does")
            return 1
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
