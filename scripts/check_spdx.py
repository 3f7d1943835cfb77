#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Every source file carries the project's licence as an SPDX line near its top: C and C++ sources and
headers (and their templates), Python and shell scripts (any file that starts with #!), CMake files and
the Makefile. The line must be among the first three lines (after a #! line and, in a C++ file, before
anything else). Prints every file without it and exits 1 when there is one.

Usage: check_spdx.py [ROOT]   (ROOT defaults to the repository holding this script)."""
import pathlib
import sys

LINE = "SPDX-License-Identifier: GPL-3.0-or-later"
# The folders that hold sources, and the files at the top of the tree that are sources too.
FOLDERS = ("src", "tests", "fuzz", "bench", "scripts", "cmake", "packaging")
TOP_FILES = ("CMakeLists.txt", "Makefile")
# Fixture images and samples are data, not sources.
SKIPPED = (("tests", "data"),)
SUFFIXES = {".h", ".hpp", ".c", ".cc", ".cpp", ".py", ".sh", ".cmake", ".bash"}
NAMES = {"CMakeLists.txt", "Makefile"}


def is_source(path: pathlib.Path) -> bool:
    if path.suffix in SUFFIXES or path.name in NAMES or path.name.endswith((".h.in", ".cpp.in")):
        return True
    try:
        with path.open("rb") as f:
            return f.read(2) == b"#!"
    except OSError:
        return False


def sources(root: pathlib.Path):
    for name in TOP_FILES:
        if (root / name).is_file():
            yield root / name
    for folder in FOLDERS:
        for path in sorted((root / folder).rglob("*")):
            parts = path.relative_to(root).parts
            if any(parts[: len(skip)] == skip for skip in SKIPPED):
                continue
            if path.is_file() and is_source(path):
                yield path


def has_line(path: pathlib.Path) -> bool:
    with path.open(errors="replace") as f:
        head = [f.readline() for _ in range(3)]
    return any(LINE in line for line in head)


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    checked = 0
    missing = []
    for path in sources(root):
        checked += 1
        if not has_line(path):
            missing.append(path.relative_to(root))
    for path in missing:
        print(f"{path}:1: no '{LINE}' line at the top", file=sys.stderr)
    if missing:
        print(f"licence check: {len(missing)} of {checked} source files lack the SPDX line", file=sys.stderr)
        return 1
    if checked == 0:
        print(f"licence check: no source files below {root}", file=sys.stderr)
        return 1
    print(f"licence check: all {checked} source files carry the SPDX line")
    return 0


if __name__ == "__main__":
    sys.exit(main())
