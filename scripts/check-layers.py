#!/usr/bin/env python3
"""Checks that each library includes only what ARCHITECTURE.md's table allows it.

The table ("| folder | may include |") is the one statement of the layers: each `#include "x/..."`
in a library's sources must name the library itself or one it may include.
Usage: check-layers.py [SOURCE_ROOT]   exit 1 and one line per wrong-way include when any.
"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
table = (root / "ARCHITECTURE.md").read_text(encoding="utf-8")

folders = {}
for line in table.splitlines():
    match = re.match(r"^\|\s*`([a-z]+)/`\s*\|(.*)\|\s*$", line)
    if match:
        folders[match.group(1)] = match.group(2).strip()
if not folders:
    sys.exit("check-layers: no '| folder | may include |' table in ARCHITECTURE.md")

allowed = {}
for folder, text in folders.items():
    everything_but = re.match(r"everything but (.*)", text)
    if everything_but:
        refused = {part.strip().rstrip("/:").split()[0] for part in everything_but.group(1).split(",")}
        allowed[folder] = set(folders) - refused
    elif text in ("—", "-", ""):
        allowed[folder] = set()
    else:
        allowed[folder] = {part.split()[0].rstrip("/") for part in text.split(",") if part.split()}
    allowed[folder].add(folder)

include = re.compile(r'^\s*#\s*include\s*"([a-z]+)/', re.MULTILINE)
wrong = []
for folder in folders:
    for source in sorted((root / folder).rglob("*")):
        if source.suffix not in (".h", ".cpp", ".hh", ".rc"):
            continue
        text = source.read_text(encoding="utf-8", errors="replace")
        for match in include.finditer(text):
            named = match.group(1)
            if named in folders and named not in allowed[folder]:
                line = text.count("\n", 0, match.start()) + 1
                wrong.append(f"{source.relative_to(root)}:{line}: {folder}/ includes {named}/, "
                             f"which ARCHITECTURE.md does not allow it")
for line in wrong:
    print(line)
sys.exit(1 if wrong else 0)
