#!/usr/bin/env python3
"""The include-direction check: green on the tree as it is, and failing,
with file and line, on a copy of the tree where a room includes upwards, a
tool includes another tool, or velt's source includes a tool or the tests'
support; a folder of src/ or tools/ that is not in the table fails too."""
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


ROOMS = ("src", "tools", os.path.join("tests", "support"))


def copy_of_tree(tmp):
    """A copy of the rooms (src/, tools/, tests/support/) under tmp/case."""
    copy = os.path.join(tmp, "case")
    shutil.rmtree(copy, ignore_errors=True)
    for room in ROOMS:
        shutil.copytree(os.path.join(root, room), os.path.join(copy, room))
    return copy


def with_include(tmp, file, header):
    """A copy of the tree with one include added after the file's last line."""
    copy = copy_of_tree(tmp)
    with open(os.path.join(copy, file), encoding="utf-8") as f:
        lines = f.read().count("\n")
    with open(os.path.join(copy, file), "a", encoding="utf-8") as f:
        f.write(f'#include "{header}"\n')
    return copy, lines + 1


failures = []
code, out = run(root)
if code != 0:
    failures.append(f"the tree itself fails the check:\n{out}")

cases = [
    # file, header, must fail
    ("src/history/store.h", "run/state.h", True),          # a stage that reaches the frame
    ("src/util/short_text.h", "fido/address.h", True),     # util above fido
    ("src/analysis/reconnects.cpp", "report/warnings.h", True),
    ("src/report/warnings.cpp", "analysis/reconnects.h", True),  # the report includes nothing of the analysis
    ("src/report/reports.cpp", "analysis/flags.h", True),
    ("src/config/config.cpp", "history/reader.h", True),
    ("src/platform/posix.cpp", "util/wrap.h", True),
    ("src/unicode/utf8.cpp", "platform/platform.h", True),  # the codec is a leaf
    ("src/report/reports.cpp", "history/events.h", False),
    ("src/run/run.cpp", "report/warnings.h", False),
    # velt's source uses nothing of the tools or the tests
    ("src/run/run.cpp", "check/dry_run.h", True),
    ("src/history/reader.cpp", "histbuild/histfile.h", True),
    ("src/util/numbers.cpp", "support/test_support.h", True),
    # a tool uses velt's code, not another tool's
    ("tools/view/table.cpp", "check/findings.h", True),
    ("tools/check/history.cpp", "listing/history_listing.h", True),
    ("tools/listing/history_listing.cpp", "view/statistics.h", True),
    ("tools/histbuild/histfile.cpp", "analysis/reconnects.h", True),  # a history writer needs no analysis
    ("tools/view/statistics.cpp", "run/run.h", True),  # velt-view runs no frame
    ("tools/listing/packet_listing.cpp", "support/e2e.h", True),  # nor the tests' support
    ("tools/view/page.cpp", "analysis/reconnects.h", False),
    ("tools/check/dry_run.cpp", "run/writers.h", False),
    # the tests' support uses velt's code and the tools' libraries
    ("tests/support/test_support.cpp", "histbuild/histfile.h", False),
    ("tests/support/file_calls.cpp", "run/run.h", False),
    ("tests/support/test_support.h", "e2e/run_test.h", True),  # not a room
]
with tempfile.TemporaryDirectory() as tmp:
    for file, header, must_fail in cases:
        src, line = with_include(tmp, file, header)
        code, out = run(src)
        where = f"{file}:{line}: includes \"{header}\""
        if must_fail and (code != 1 or where not in out):
            failures.append(f"{file} including {header}: expected a failure naming {where}, got {code}:\n{out}")
        if not must_fail and code != 0:
            failures.append(f"{file} including {header}: expected a pass, got {code}:\n{out}")

    # a new folder of src/ or tools/ must be given its line of the table
    for parent in ("src", "tools"):
        copy = copy_of_tree(tmp)
        os.mkdir(os.path.join(copy, parent, "extra"))
        code, out = run(copy)
        if code != 1 or f"{parent}/extra: folder not in the dependency table" not in out:
            failures.append(f"a new folder {parent}/extra: expected a failure naming it, got {code}:\n{out}")

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
