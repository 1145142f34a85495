"""What the Python test drivers (the crashmail interop, the binkd loop, the
browser check) share: a checker that counts checks, prints each failure with
what was expected and what was found, and lets the driver go on to show every
failure of a run; the check that the real peers are installed; the
options naming the programs under test; and the driver's scratch directory,
kept for a look after a failure."""

import argparse
import shutil
import tempfile
from contextlib import contextmanager
from pathlib import Path


def missing_tool(*tools):
    """The first of the programs that is not installed, told as a failure; None
    when all are there."""
    for tool in tools:
        if not shutil.which(str(tool)):
            print(f"FAIL: {tool} is not installed (scripts/install-deps.sh installs it)")
            return tool
    return None


def velt_arguments(doc, wine=False):
    """A parser of a driver's command line, described by the first paragraph of
    `doc`, with the options naming velt and velt-os2 and, with `wine`, the
    ones for velt.exe under Wine; the driver adds its own."""
    ap = argparse.ArgumentParser(description=doc.split("\n\n")[0])
    ap.add_argument("--velt", required=True)
    ap.add_argument("--velt-os2", required=True)
    if wine:
        ap.add_argument("--velt-exe", help="velt.exe, run under Wine (WINEPREFIX etc. from the environment)")
        ap.add_argument("--clock32", help="the fixed clock of 32-bit Wine (preloaded beside libfaketime)")
    return ap


@contextmanager
def work_directory(prefix, checker, keep=False, errors=(RuntimeError, OSError, KeyError, ValueError)):
    """A new scratch directory for a driver's run. An exception of `errors`
    ends the run as one more failure, printed; the directory is removed at
    the end unless `keep` or a check failed, and then its name is printed."""
    work = Path(tempfile.mkdtemp(prefix=prefix))
    try:
        yield work
    except errors as e:
        checker.failures += 1
        print(f"FAIL: {type(e).__name__}: {e}")
    finally:
        if keep or checker.failures:
            print(f"work directory kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


class Checker:
    def __init__(self):
        self.failures = 0
        self.checks = 0

    def eq(self, where, what, expected, actual):
        self.checks += 1
        if expected != actual:
            self.failures += 1
            if isinstance(expected, list) and isinstance(actual, list):
                print(f"FAIL [{where}] {what}: {len(expected)} expected, {len(actual)} found")
                for i in range(max(len(expected), len(actual))):
                    e = expected[i] if i < len(expected) else "(none)"
                    a = actual[i] if i < len(actual) else "(none)"
                    if e != a:
                        print(f"    line {i + 1}:\n      expected {e!r}\n      got      {a!r}")
            else:
                print(f"FAIL [{where}] {what}:\n    expected {expected!r}\n    got      {actual!r}")
            return False
        return True

    def true(self, where, what, condition, detail=""):
        self.checks += 1
        if not condition:
            self.failures += 1
            print(f"FAIL [{where}] {what}" + (f": {detail}" if detail else ""))
        return condition

    def summary(self, what):
        """Prints the count of checks and failures; the driver's exit status."""
        print(f"{what}: {self.checks} checks, {self.failures} failed")
        return 1 if self.failures else 0
