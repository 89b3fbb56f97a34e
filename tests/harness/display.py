"""The suites' X displays: Xvfb started so that it keeps serving under a
loaded machine, checked to answer before anything runs on it, and a folder
of X sockets private to a suite's own mount namespace."""

import os
import select
import subprocess
import sys
import tempfile
import time

from .process import end

SOCKETS = "/tmp/.X11-unix"
SCREEN = "1920x1080x24"
# How long one server has to report its number and answer a client, and how
# many servers are tried before the display is given up.
READY_S = 10
ATTEMPTS = 3


def private_x_sockets():
    """Mounts an empty folder of X sockets over the shared one. Only inside a
    mount namespace of the caller's own: there a server started elsewhere can
    neither take nor remove this namespace's sockets."""
    os.makedirs(SOCKETS, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", SOCKETS], check=True,
                   capture_output=True)


def start_xvfb(processes, *flags, screen=SCREEN, attempts=ATTEMPTS, ready_s=READY_S):
    """Starts Xvfb and returns its display name (":N") once a client has been
    served on it. The server never resets (-noreset: a server resets when its
    last client leaves, and a client connecting during the reset can hang for
    half a minute or more). The first server picks a free number itself; one
    that dies or does not answer within `ready_s` is ended and the next is
    started on a higher number, `attempts` servers in all. Each server goes
    into `processes` as it starts, so that a caller's tear down ends it even
    when this raises. Raises RuntimeError naming every display tried and what
    its server said."""
    failures = []
    number = None  # the first server picks its own
    for _ in range(attempts):
        reported, problem, output = start_one(processes, flags, screen, number, ready_s)
        if problem is None:
            return f":{reported}"
        failures.append(f"{':' + reported if reported else 'Xvfb'} {problem}; "
                        + (f"Xvfb said: {output}" if output else "Xvfb said nothing"))
        number = free_number(int(reported) + 1 if reported else 1)
        # Said as it happens: a later server that works hides the failure.
        print(f"X display: {failures[-1]}", file=sys.stderr, flush=True)
    raise RuntimeError("Xvfb gave no working display: " + " | ".join(failures))


def free_number(start):
    """The first display number from `start` with neither a lock file nor a
    socket (a server elsewhere may still take it first: that one then fails
    to start and the next is tried)."""
    n = start
    while os.path.exists(f"/tmp/.X{n}-lock") or os.path.exists(f"{SOCKETS}/X{n}"):
        n += 1
    return n


def start_one(processes, flags, screen, number, ready_s):
    """One server on `number` (None: a free one it picks): (the number it
    reported or "", None or what went wrong, the last lines of its output)."""
    log = tempfile.TemporaryFile()
    read, write = os.pipe()
    where = [] if number is None else [f":{number}"]
    try:
        xvfb = subprocess.Popen(["Xvfb", *where, "-displayfd", str(write), "-screen", "0", screen,
                                 "-nolisten", "tcp", "-noreset", *flags], pass_fds=(write,),
                                stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    finally:
        os.close(write)
    processes.append(xvfb)
    deadline = time.monotonic() + ready_s
    try:
        reported = read_number(read, deadline)
    finally:
        os.close(read)
    if not reported and number is not None:
        reported = str(number)
    problem = None
    if xvfb.poll() is not None:
        problem = f"exited with status {xvfb.returncode} at start"
    elif not reported:
        problem = f"reported no display number within {ready_s} s"
    elif not answers(f":{reported}", xvfb, deadline):
        problem = (f"exited with status {xvfb.returncode} before answering"
                   if xvfb.poll() is not None
                   else f"did not answer a client (xdpyinfo) within {ready_s} s")
    if problem is not None:
        end(xvfb, 2)
    output = os.pread(log.fileno(), 1 << 16, 0).decode(errors="replace")
    log.close()
    # Its last lines say why it stopped; a usage text before them does not.
    said = [line.strip() for line in output.splitlines() if line.strip(" (EE)")]
    return reported, problem, " / ".join(said[-4:])[-600:]


def read_number(fd, deadline):
    """The display number Xvfb writes to -displayfd, or "" when it closes the
    pipe (it died) or the deadline passes."""
    data = b""
    while not data.endswith(b"\n"):
        ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            return ""
        chunk = os.read(fd, 64)
        if not chunk:
            break
        data += chunk
    return data.decode().strip()


def answers(display, xvfb, deadline):
    """Whether a client is served on `display` before the deadline, asking
    again until then; False at once when the server has exited."""
    while True:
        left = deadline - time.monotonic()
        if xvfb.poll() is not None or left <= 0:
            return False
        try:
            if subprocess.run(["xdpyinfo", "-display", display], stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=max(left, 0.5)).returncode == 0:
                return True
        except subprocess.TimeoutExpired:
            return False
        time.sleep(0.1)
