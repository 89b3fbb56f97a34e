"""Processes of the suites: running a tool, ending a process, re-running a
suite in a namespace of its own, and the checks a suite records and prints as
a table."""

import os
import shutil
import subprocess
import sys
import time

SKIP = 77


def sh(*cmd, **kw):
    """Runs a tool to its end; returns its output, raises when it fails."""
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw).stdout


def end(p, timeout, reap=True):
    """Terminates `p`, and kills it when it has not ended within `timeout`
    seconds; with `reap`, waits for the killed process too."""
    p.terminate()
    try:
        p.wait(timeout)
    except subprocess.TimeoutExpired:
        p.kill()
        if reap:
            p.wait()


def end_all(processes):
    """Ends every process still running, the last started first."""
    for p in reversed(processes):
        if p.poll() is None:
            end(p, 5, reap=False)


def have_tools(tools):
    """Whether every program in `tools` is on PATH; names the missing ones."""
    missing = [t for t in tools if shutil.which(t) is None]
    if missing:
        print(f"missing tools: {' '.join(missing)}; run scripts/install-deps.sh")
    return not missing


def run_in_namespace(script, tools, marker, refusal):
    """Runs `script` again with this process's arguments in a network and
    mount namespace of its own, with `marker`=1 in its environment so that
    it knows it is inside. Needs root (else prints `refusal` and skips) and
    every program in `tools`."""
    if os.geteuid() != 0:
        print(refusal)
        return SKIP
    if not have_tools(tools):
        return 1
    env = dict(os.environ, **{marker: "1"})
    return subprocess.call(["unshare", "--net", "--mount", "--fork", "--", sys.executable,
                            os.path.abspath(script), *sys.argv[1:]], env=env)


def checker(results):
    """check(title, fn): runs fn and appends (title, PASS or FAIL, detail) to
    `results`; returns whether it passed, so that a caller can stop after a
    step the rest depends on."""
    def check(title, fn):
        try:
            fn()
            results.append((title, "PASS", ""))
        except Exception as e:  # noqa: BLE001 - every failure is reported
            results.append((title, "FAIL", f"{type(e).__name__}: {e}"))
            return False
        return True
    return check


def run_checks(run, args):
    """Calls run(args, results), then prints the checks it recorded; returns
    the exit status."""
    results = []
    started = time.monotonic()
    run(args, results)
    return print_results(results, started)


def print_results(results, started):
    """Prints one line a check (with its detail below) and the count; returns
    1 when a check failed, else 0."""
    for title, outcome, detail in results:
        print(f"{outcome:4}  {title}" + (f"\n      {detail}" if detail else ""))
    print(f"{len(results)} checks in {time.monotonic() - started:.1f} s")
    return 1 if any(outcome == "FAIL" for _, outcome, _ in results) else 0


def checks(results):
    """check(name, fn): runs fn and records PASS, or FAIL with the error; any
    text fn returns is the check's detail. A missing feature fails: nothing
    here turns into a skip."""
    def check(name, fn):
        try:
            outcome = fn()
            results.append((name, "PASS", outcome or ""))
        except Exception as e:  # noqa: BLE001 - every failure is reported
            results.append((name, "FAIL", f"{e}"))
    return check

