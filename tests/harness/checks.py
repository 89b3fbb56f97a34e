"""The check recorder every suite of the harness uses: a check runs one step,
records PASS (with what the step returned as its detail) or FAIL (with the
error), and prints its line with its time as it ends; the table at the end
gives the exit status."""

import time


def describe(error):
    """An error as a check's detail: an assertion's own text, any other
    error with its type (a KeyError's text alone is only the key)."""
    if isinstance(error, AssertionError) and str(error):
        return str(error)
    return f"{type(error).__name__}: {error}"


class Checks:
    """check(name, fn) runs fn and records its outcome; returns whether it
    passed, so that a caller can stop after a step the rest depends on.
    check.record(name, outcome, detail) records an outcome the caller found
    itself (a step that was not run, a set-up that failed)."""

    def __init__(self):
        self.results = []
        self.started = time.monotonic()

    def __call__(self, name, fn):
        began = time.monotonic()
        try:
            detail = fn() or ""
        except Exception as e:  # noqa: BLE001 - every failure is reported
            self.record(name, "FAIL", describe(e), time.monotonic() - began)
            return False
        self.record(name, "PASS", detail, time.monotonic() - began)
        return True

    def record(self, name, outcome, detail="", took=None):
        self.results.append((name, outcome, f"{detail}"[:3000]))
        took = "" if took is None else f" ({took:.1f} s)"
        print(f"{outcome:4}  {name}{took}", flush=True)

    def report(self):
        """Prints one line a check (with its detail below) and the count;
        returns 1 when a check failed or none was recorded, else 0."""
        for name, outcome, detail in self.results:
            print(f"{outcome:4}  {name}" + (f"\n      {detail}" if detail else ""))
        print(f"{len(self.results)} checks in {time.monotonic() - self.started:.1f} s")
        if not self.results:
            print("FAIL  no check was recorded")
            return 1
        return 1 if any(outcome == "FAIL" for _, outcome, _ in self.results) else 0


def run_checks(run, args):
    """Calls run(args, check) with a new recorder, then prints its table;
    returns the exit status."""
    check = Checks()
    run(args, check)
    return check.report()
