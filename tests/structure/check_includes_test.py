#!/usr/bin/env python3
"""The include-direction check: green on the tree as it is, and failing,
with file and line, on a copy of the tree where a folder includes upwards."""
import os
import shutil
import subprocess
import sys
import tempfile

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
check = os.path.join(root, "scripts", "check-includes.py")


def run(src):
    p = subprocess.run([sys.executable, check, src], capture_output=True, text=True, timeout=60)
    return p.returncode, p.stdout


def with_include(tmp, file, header):
    """A copy of src/ with one include added after the file's last line."""
    copy = os.path.join(tmp, "case", "src")
    shutil.rmtree(os.path.dirname(copy), ignore_errors=True)
    shutil.copytree(os.path.join(root, "src"), copy)
    with open(os.path.join(copy, file), encoding="utf-8") as f:
        lines = f.read().count("\n")
    with open(os.path.join(copy, file), "a", encoding="utf-8") as f:
        f.write(f'#include "{header}"\n')
    return copy, lines + 1


failures = []
code, out = run(os.path.join(root, "src"))
if code != 0:
    failures.append(f"the tree itself fails the check:\n{out}")

cases = [
    # file, header, must fail
    ("history/store.h", "run/state.h", True),          # a stage that reaches the frame
    ("util/short_text.h", "fido/address.h", True),     # util above fido
    ("analysis/reconnects.cpp", "report/warnings.h", True),
    ("report/warnings.cpp", "analysis/reconnects.h", True),  # the report includes nothing of the analysis
    ("report/reports.cpp", "analysis/flags.h", True),
    ("config/config.cpp", "history/reader.h", True),
    ("platform/posix.cpp", "util/wrap.h", True),
    ("unicode/utf8.cpp", "platform/platform.h", True),  # the codec is a leaf
    ("report/reports.cpp", "history/events.h", False),
    ("run/run.cpp", "report/warnings.h", False),
]
with tempfile.TemporaryDirectory() as tmp:
    for file, header, must_fail in cases:
        src, line = with_include(tmp, file, header)
        code, out = run(src)
        where = f"src/{file}:{line}: includes \"{header}\""
        if must_fail and (code != 1 or where not in out):
            failures.append(f"{file} including {header}: expected a failure naming {where}, got {code}:\n{out}")
        if not must_fail and code != 0:
            failures.append(f"{file} including {header}: expected a pass, got {code}:\n{out}")

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
