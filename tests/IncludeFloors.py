#!/usr/bin/env python3
"""Checks that the includes of tool/ and e2e/ run downward only.

The table "Folders of the tool and the harness" in docs/architecture.md says, for each folder of
tool/ and e2e/, its floor and which of those folders it may include. Every `#include "tool/..."`
and `#include "e2e/..."` of a source in one of them must name a header of its own folder or of
one its row allows; every folder holding sources must have a row; and a folder may only be
allowed on a lower floor, so the table itself has no way back up. The harness (e2e/harness/) is
also compiled freestanding into the EFI application: it includes no simulator, host or test
header, and of the system's headers only the freestanding C ones.

usage: IncludeFloors.py SOURCE_DIR [FILE...]
With files, only those are checked (their paths relative to SOURCE_DIR): that is how the test
shows that it fails on an upward include.
"""
import os
import re
import sys

TABLE_TITLE = "Folders of the tool and the harness"
SOURCE = re.compile(r"\.(h|cpp|cpp\.in)$")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"]+)[>"]', re.M)
FOLDER = re.compile(r"`((?:tool|e2e)/[a-z0-9/]+?)/?`")
HARNESS = "e2e/harness"
HARNESS_FORBIDDEN = ("sim/", "host/", "support/", "tool/", "e2e/host/", "e2e/tests/")
FREESTANDING = {"stdint.h", "stddef.h", "stdarg.h"}


def read_table(root):
    """{folder: (floor, allowed folders)} from the table's rows."""
    text = open(os.path.join(root, "docs", "architecture.md"), encoding="utf-8").read()
    at = text.find(TABLE_TITLE)
    if at < 0:
        sys.exit(f"docs/architecture.md has no table \"{TABLE_TITLE}\"")
    rows = {}
    in_table = False
    for line in text[at:].splitlines()[1:]:
        if not line.startswith("|"):
            if in_table:
                break
            continue
        in_table = True
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) < 3 or not FOLDER.fullmatch(cells[0]):
            continue  # the heading and its rule
        folder = FOLDER.fullmatch(cells[0]).group(1)
        rows[folder] = (int(cells[1]), set(FOLDER.findall(cells[2])))
    if not rows:
        sys.exit(f"the table \"{TABLE_TITLE}\" has no rows")
    return rows


def check_table(rows):
    problems = []
    for folder, (floor, allowed) in sorted(rows.items()):
        for other in sorted(allowed):
            if other not in rows:
                problems.append(f"table: {folder} may include {other}, which has no row")
            elif rows[other][0] >= floor:
                problems.append(f"table: {folder} (floor {floor}) may include {other} (floor {rows[other][0]}), "
                                "which is not below it")
    return problems


def sources(root):
    for top in ("tool", "e2e"):
        for dirpath, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if SOURCE.search(name):
                    yield os.path.relpath(os.path.join(dirpath, name), root)


def check_file(root, rows, path):
    problems = []
    folder = os.path.dirname(path)
    if folder not in rows:
        return [f"{path}: its folder {folder} has no row in the table"]
    allowed = rows[folder][1]
    text = open(os.path.join(root, path), encoding="utf-8").read()
    for match in INCLUDE.finditer(text):
        line = text.count("\n", 0, match.start()) + 1
        kind, name = match.groups()
        where = f"{path}:{line}: {folder}"
        if folder == HARNESS:
            if kind == "<" and name not in FREESTANDING:
                problems.append(f"{where} is freestanding and may not include <{name}>")
            if kind == '"' and name.startswith(HARNESS_FORBIDDEN):
                problems.append(f"{where} is freestanding and may not include {name}")
        if kind != '"' or not name.startswith(("tool/", "e2e/")):
            continue
        target = os.path.dirname(name)
        if target == folder:
            continue
        if target not in rows:
            problems.append(f"{where} includes {name}, in {target}, which has no row in the table")
        elif target not in allowed:
            problems.append(f"{where} may not include {name} ({target} is not among the folders it may include)")
    return problems


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    rows = read_table(root)
    problems = check_table(rows)
    files = sys.argv[2:] or list(sources(root))
    for path in files:
        problems += check_file(root, rows, path)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) against the table in docs/architecture.md")
        return 1
    print(f"{len(files)} sources of {len(rows)} folders: every include runs downward")
    return 0


if __name__ == "__main__":
    sys.exit(main())
