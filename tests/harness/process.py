"""Processes of the suites: running a tool, ending a process, re-running a
suite in a namespace of its own."""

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
    """Ends every process still running: asks each to end, the last started
    first, then kills any that has not ended within 5 s of the request."""
    running = [p for p in reversed(processes) if p.poll() is None]
    for p in running:
        p.terminate()
    deadline = time.monotonic() + 5
    for p in running:
        try:
            p.wait(max(0.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            p.kill()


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
