"""What the Python test drivers (the crashmail interop, the binkd loop) share:
a checker that counts checks, prints each failure with what was expected and
what was found, and lets the driver go on to show every failure of a run."""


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
