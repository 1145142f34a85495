#!/usr/bin/env python3
"""Checks that the rooms of the source depend one way only.

A room is a folder of velt's source (src/NAME), of a companion tool or the
tools' shared code (tools/NAME), or the tests' shared support (tests/support).
Each room may include its own headers and those of the rooms its line below
names, and nothing else; so no two rooms include each other, velt's source
includes nothing of the tools or the tests, and a tool nothing of another
tool. An include "NAME/file.h" names the room NAME (the rooms' last names are
unique). Every include against the table is printed as FILE:LINE: what is
wrong, and the exit status is 1; so is a folder of src/ or tools/ that is not
in the table. Usage: check-includes.py [ROOT] (default: the repository that
holds this script).
"""
import os
import re
import sys

# velt's own source, each folder over the ones below it
SRC = {
    "unicode": set(),
    "platform": {"unicode"},
    "util": {"platform"},
    "fido": {"util", "platform"},
    "config": {"util", "fido", "platform"},
    "history": {"util", "platform", "fido", "config"},
    "analysis": {"util", "platform", "fido", "history", "config"},
    "report": {"util", "platform", "fido", "history", "config"},
    "run": {"util", "platform", "fido", "config", "history", "analysis", "report"},
}
BELOW_RUN = {"unicode", "platform", "util", "fido", "config", "history"}

# room (its path from the root) -> the rooms it may use (besides itself)
ALLOWED = {f"src/{name}": uses for name, uses in SRC.items()}
ALLOWED.update({
    # history files from a description: the formats' tables of history/
    "tools/histbuild": BELOW_RUN,
    # velt-histlist and velt-pktlist: the reader, the packet's layout, the event texts
    "tools/listing": BELOW_RUN | {"report"},
    # velt-view: velt's reader, rules and analysis, the event texts
    "tools/view": BELOW_RUN | {"analysis", "report"},
    # velt-gate: velt's configuration, rules and the binlog's record layout
    "tools/gate": BELOW_RUN | {"analysis"},
    # velt-check: every part of velt, its dry run through the run frame
    "tools/check": set(SRC),
    # the tests' clock, trace parsers and fixtures: velt's code and the tools' libraries
    "tests/support": set(SRC) | {"histbuild", "listing", "check", "view", "gate"},
})
# the folders whose every subfolder must be a room of the table
ROOM_PARENTS = ("src", "tools")

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def rooms_by_name():
    names = {}
    for room in ALLOWED:
        names[room.rsplit("/", 1)[1]] = room
    return names


def check(root):
    problems = []
    names = rooms_by_name()
    for parent in ROOM_PARENTS:
        top = os.path.join(root, parent)
        if not os.path.isdir(top):
            continue
        for folder in sorted(os.listdir(top)):
            if os.path.isdir(os.path.join(top, folder)) and f"{parent}/{folder}" not in ALLOWED:
                problems.append(f"{parent}/{folder}: folder not in the dependency table")
    for room in sorted(ALLOWED):
        path = os.path.join(root, room)
        if not os.path.isdir(path):
            continue
        name = room.rsplit("/", 1)[1]
        for dirpath, _, files in sorted(os.walk(path)):
            for file_name in sorted(files):
                if not file_name.endswith((".h", ".cpp", ".c")):
                    continue
                file = os.path.join(dirpath, file_name)
                with open(file, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        header = m.group(1)
                        if "/" not in header:
                            continue  # a header beside the file
                        target = header.split("/", 1)[0]
                        if target == name or target in ALLOWED[room]:
                            continue
                        rel = os.path.relpath(file, root)
                        if target in names:
                            why = f"{room}/ may not use {names[target]}/"
                        else:
                            why = f"{target}/ is not a room of the source"
                        problems.append(f"{rel}:{number}: includes \"{header}\": {why}")
    return problems


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..")
    problems = check(os.path.normpath(root))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
