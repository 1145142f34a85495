#!/usr/bin/env python3
"""Checks that the source folders depend one way only.

Each folder of src/ may include its own headers and those of the folders that
its line below names, and nothing else; so no two folders include each other.
Every include against the table is printed as FILE:LINE: what is wrong, and
the exit status is 1. Usage: check-includes.py [SOURCE_ROOT] (default: the
src/ folder beside this script's folder).
"""
import os
import re
import sys

# folder -> the folders it may use (besides itself)
ALLOWED = {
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
# Single headers a folder may use of a folder otherwise above it (none: the
# event type that analysis/ makes and report/ shows lives in history/).
ALLOWED_HEADERS = {}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def check(src):
    problems = []
    for folder in sorted(os.listdir(src)):
        path = os.path.join(src, folder)
        if not os.path.isdir(path):
            continue
        if folder not in ALLOWED:
            problems.append(f"{path}: folder not in the dependency table")
            continue
        for dirpath, _, files in os.walk(path):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                file = os.path.join(dirpath, name)
                with open(file, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        header = m.group(1)
                        if "/" not in header:
                            continue  # a header beside the file
                        target = header.split("/", 1)[0]
                        if target == folder or target in ALLOWED[folder]:
                            continue
                        if header in ALLOWED_HEADERS.get(folder, set()):
                            continue
                        rel = os.path.relpath(file, os.path.dirname(src))
                        if target in ALLOWED:
                            why = f"{folder}/ may not use {target}/"
                        else:
                            why = f"{target}/ is not a folder of the program's source"
                        problems.append(f"{rel}:{number}: includes \"{header}\": {why}")
    return problems


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src")
    problems = check(os.path.normpath(src))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
