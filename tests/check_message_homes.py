"""Each text of the message catalogue (src/core/messages.def) in no other product file.

    python3 tests/check_message_homes.py SOURCE_DIR

The product files are the libraries' and the CLI's sources: src/, trajectory/ (not its tests)
and cli/src/. A text found elsewhere there is a copy that the catalogue no longer governs.
"""

import pathlib
import re
import sys

ENTRY = re.compile(r'VELTRANE_MESSAGE\(\s*(\w+),\s*(\w+),\s*"((?:[^"\\]|\\.)*)"')


def catalogue(source: pathlib.Path) -> dict[str, str]:
    text = (source / "src/core/messages.def").read_text(encoding="utf-8")
    return {name: pattern for name, _kind, pattern in ENTRY.findall(text)}


def product_files(source: pathlib.Path):
    for folder in ("src", "trajectory", "cli/src"):
        for path in sorted((source / folder).rglob("*")):
            relative = path.relative_to(source).as_posix()
            if (path.suffix in {".cpp", ".hpp", ".h", ".c", ".def", ".inc"}
                    and not relative.startswith("trajectory/tests/")
                    and relative != "src/core/messages.def"):
                yield relative, path.read_text(encoding="utf-8")


def main() -> int:
    source = pathlib.Path(sys.argv[1])
    entries = catalogue(source)
    if len(entries) < 40:
        print(f"only {len(entries)} entries read from messages.def")
        return 1
    copies = []
    for relative, text in product_files(source):
        for name, pattern in entries.items():
            # Each part of the text between its numbers, as long as it says something.
            for part in pattern.split("{}"):
                if len(part.encode("utf-8")) >= 9 and part in text:
                    copies.append(f"{relative}: {name} ({part!r})")
    for copy in copies:
        print(copy)
    return 1 if copies else 0


if __name__ == "__main__":
    sys.exit(main())
