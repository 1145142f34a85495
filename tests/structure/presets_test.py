#!/usr/bin/env python3
"""Every build tree that the scripts configure is a preset of
CMakePresets.json: each cmake call of scripts/ and .ci/ configures with
--preset (no -S or -B of its own) and builds with --build --preset, naming
presets that exist; no two configure presets share a build tree. The check
itself is shown to fail on calls that configure outside the presets."""
import glob
import json
import os
import re
import sys

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

CMAKE = re.compile(r"\bcmake\s+(-.*)$")
PRESET = re.compile(r"--preset(?:=|\s+)([\w-]+)")
NOT_A_TREE = ("--install", "-E", "-P", "--list-presets", "--version", "--help", "--workflow")


def presets():
    with open(os.path.join(root, "CMakePresets.json"), encoding="utf-8") as f:
        data = json.load(f)
    return data.get("configurePresets", []), {p["name"] for p in data.get("buildPresets", [])}


def commands(text):
    """The script's lines with continuations joined, comments and quoted text left out."""
    start, joined = 0, ""
    for number, line in enumerate(text.split("\n"), 1):
        if not joined:
            start = number
        if line.endswith("\\"):
            joined += line[:-1] + " "
            continue
        line = re.sub(r'"[^"]*"', '""', joined + line)
        joined = ""
        yield start, re.sub(r"(^|\s)#.*$", "", line)


def violations(name, text, configure, build):
    out = []
    for number, line in commands(text):
        m = CMAKE.search(line)
        if not m:
            continue
        args = m.group(1)
        if args.split()[0] in NOT_A_TREE:
            continue
        preset = PRESET.search(args)
        where = f"{name}:{number}"
        if args.startswith("--build"):
            if not preset:
                out.append(f"{where}: builds a tree without --preset")
            elif preset.group(1) not in build:
                out.append(f"{where}: no build preset {preset.group(1)}")
            continue
        if not preset:
            out.append(f"{where}: configures a tree without --preset")
        elif preset.group(1) not in configure:
            out.append(f"{where}: no configure preset {preset.group(1)}")
        if re.search(r"(^|\s)-[SB]", args):
            out.append(f"{where}: names a source or build directory beside its preset")
    return out


def main():
    configure_presets, build = presets()
    configure = {p["name"] for p in configure_presets}
    failures = []

    trees = {}
    for p in configure_presets:
        if p.get("hidden"):
            continue
        tree = p.get("binaryDir")
        if tree in trees:
            failures.append(f"presets {trees[tree]} and {p['name']} share the build tree {tree}")
        trees[tree] = p["name"]

    scripts = sorted(glob.glob(os.path.join(root, "scripts", "**", "*.sh"), recursive=True))
    scripts += sorted(glob.glob(os.path.join(root, ".ci", "*")))
    for path in scripts:
        with open(path, encoding="utf-8", errors="replace") as f:
            failures += violations(os.path.relpath(path, root), f.read(), configure, build)

    # The check on calls of its own: (script text, the failure it must name, or None).
    cases = [
        ('cmake --preset default >/dev/null\ncmake --build --preset default -j 4\n', None),
        ('cmake --preset win32 -DVELT_EXAMPLE_HISTORY="$h" >/dev/null\n', None),
        ('echo "needs cmake 3.25 (cmake -S . -B x)" >&2\n# cmake -S . -B old\n', None),
        ('cmake -G Ninja -S "$root" -B "$build" \\\n  -DVELT_FUZZ=ON\n', "x.sh:1: configures a tree without --preset"),
        ('cmake --preset default -B "$build" -DVELT_TESTS=OFF\n',
         "x.sh:1: names a source or build directory beside its preset"),
        ('cmake --preset fuzz \\\n  -DVELT_TOOLS=ON\ncmake --build "$build" --target velt\n',
         "x.sh:3: builds a tree without --preset"),
        ('cmake --preset nosuch\n', "x.sh:1: no configure preset nosuch"),
        ('cmake --build --preset=nosuch\n', "x.sh:1: no build preset nosuch"),
    ]
    for text, expected in cases:
        got = violations("x.sh", text, configure, build)
        if expected is None and got:
            failures.append(f"the check failed on {text!r}: {got}")
        if expected is not None and expected not in got:
            failures.append(f"the check did not name {expected!r} on {text!r}: {got}")

    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
