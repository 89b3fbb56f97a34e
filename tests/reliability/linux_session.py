#!/usr/bin/env python3
"""The shipped `quenfold` executable against faults of the user's session:
a first instance that is stopped (SIGSTOP) when a second launch hands over,
a session bus that accepts connections and never answers, and the desktop
entry under umask 000, written by a developer build and repaired by the
installed program.

The closed world is the end-to-end suite's (tests/e2e/e2e.py: own network
and mount namespace, hosts file, test CA, Xvfb, session bus, stand-in
service, fake handlers), used as it is.
"""

import os
import signal
import socket
import stat
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
import harness  # noqa: E402  (the closed world of the end-to-end suite)

REDEEM = "/api/desktop/redeem?code="
# The handoff's own time-out is 10 s; start-up of the second launch and a
# loaded machine get the rest.
HANDOFF_LIMIT = 13.0


class Session(harness.World):
    ca_name = "Quenfold session test CA"
    stop = harness.World.stop_instance

    def start(self, *args, binary=None, umask=None, env=None):
        """Starts an instance (output to a log of its own) and waits until
        its first request reached the service."""
        run = dict(self.env, **(env or {}))
        log = open(os.path.join(self.work, f"app-{len(self.processes)}.log"), "w+")
        before = len(self.service.requests)
        p = subprocess.Popen([binary or self.binary, *args], env=run, stdout=log, stderr=log,
                             preexec_fn=None if umask is None else (lambda: os.umask(umask)))
        p.log = log
        self.processes.append(p)
        try:
            self.service.wait(lambda reqs, _: [r for r in reqs[before:] if r["host"] == self.www],
                              30, "the instance's first request")
        except AssertionError as e:
            raise AssertionError(f"{e}; status {p.poll()}; output {log_lines(p)}") from None
        return p

    def redeems(self):
        return [r["path"][len(REDEEM):] for r in self.service.requests_to(self.www, REDEEM)]

    def windows(self):
        out = self.x("xwininfo", "-root", "-children")
        return [line for line in out.splitlines()
                if line.strip().split(" ", 1)[-1].startswith('"Quenfold"')]


def log_lines(p):
    p.log.seek(0)
    return [line.rstrip("\n") for line in p.log if line.strip()]


# --- a first instance that does not answer ------------------------------------

def scenario_frozen_first(s, check):
    s.service.reset()
    app = s.start()
    try:
        os.kill(app.pid, signal.SIGSTOP)

        def second_gives_up():
            started = time.monotonic()
            done = s.run_to_end("quenfold://sign-in?code=while-frozen", timeout=40)
            took = time.monotonic() - started
            assert done.returncode == 0, (done.returncode, done.stderr)
            assert took < HANDOFF_LIMIT, f"{took:.1f} s"
            assert s.redeems() == [], s.redeems()
            assert len(s.windows()) == 1, s.windows()
            return f"{took:.1f} s"
        check("a second launch while the first instance is stopped exits 0 within the "
              "handoff's time-out, opening no window and redeeming nothing", second_gives_up)

        def redeemed_after_resume():
            os.kill(app.pid, signal.SIGCONT)
            s.service.wait(lambda reqs, _: [r for r in reqs if r["path"].startswith(REDEEM)],
                           20, "the redeem of the launch handed over while stopped")
            time.sleep(1.0)  # a doubled request would have arrived by now
            assert s.redeems() == ["while-frozen"], s.redeems()
            assert app.poll() is None, app.returncode
        check("the resumed first instance redeems that launch's code, once", redeemed_after_resume)
    finally:
        s.stop(app)


# --- a bus that never answers -------------------------------------------------

class SilentBus:
    """A socket that accepts every connection and never writes a byte."""

    def __init__(self, path):
        self.path = path
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(path)
        self.server.listen(16)
        self.clients = []
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            self.clients.append(client)
            threading.Thread(target=self._drain, args=(client,), daemon=True).start()

    @staticmethod
    def _drain(client):
        try:
            while client.recv(4096):
                pass
        except OSError:
            pass

    def close(self):
        self.server.close()
        for c in self.clients:
            c.close()


def scenario_silent_bus(s, check):
    s.service.reset()
    bus = SilentBus(os.path.join(s.work, "silent-bus"))
    app = None
    try:
        def runs_unprotected():
            nonlocal app
            started = time.monotonic()
            app = s.start(env={"DBUS_SESSION_BUS_ADDRESS": f"unix:path={bus.path}"})
            took = time.monotonic() - started
            assert bus.clients, "the program never connected to the bus"
            assert app.poll() is None, app.returncode
            s.wait_for_window()
            lines = log_lines(app)
            said = [line for line in lines if "session bus" in line]
            assert len(said) == 1 and "single-instance" in said[0], lines
            return f"start request after {took:.1f} s"
        check("a session bus that accepts and never answers: start-up goes on without the "
              "single-instance check, saying so in one line", runs_unprotected)
    finally:
        if app is not None:
            harness.World.stop(app)
        bus.close()


# --- another program owning the bus name ------------------------------------

def scenario_bus_squatter(s, check):
    s.service.reset()
    squatter = subprocess.Popen(
        [sys.executable, os.path.join(HERE, "bus_squatter.py"), s.identifier], env=dict(s.env),
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    app = None
    try:
        assert squatter.stdout.readline().strip() == "ready", "the squatter did not own the name"

        def redeemed_by_us():
            nonlocal app
            app = s.start("quenfold://sign-in?code=squatted")
            s.service.wait(lambda reqs, _: [r for r in reqs if r["path"] == REDEEM + "squatted"],
                           30, "the redeem of the launch's own code")
            assert app.poll() is None, app.returncode
            said = [line for line in log_lines(app) if s.identifier in line]
            assert len(said) == 1 and "another program" in said[0], log_lines(app)
            squatter.terminate()
            heard = squatter.communicate(timeout=10)[0]
            assert "squatted" not in heard and "Activate" not in heard, heard
        check("a local program that owns the bus name first is not handed the launch: the code "
              "is redeemed by us, one line says why", redeemed_by_us)
    finally:
        if squatter.poll() is None:
            squatter.kill()
            squatter.wait()
        if app is not None:
            harness.World.stop(app)


# --- the desktop entry ---------------------------------------------------------

def entry_text(identifier, executable):
    return ("[Desktop Entry]\nType=Application\nName=Quenfold\n"
            f"Comment=URL:{identifier} protocol\nExec=\"{executable}\" %u\n"
            "Terminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/quenfold;\n")


def default_handler_file(s):
    """The file of the desktop entry GIO starts for quenfold: addresses."""
    code = ("from gi.repository import Gio; a = Gio.AppInfo.get_default_for_uri_scheme("
            "'quenfold'); print(a.get_filename() if a else '')")
    return subprocess.run(["/usr/bin/python3", "-c", code], env=dict(s.env, **s.entry_env),
                          capture_output=True, text=True, timeout=20, check=True).stdout.strip()


def mode_of(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def scenario_desktop_entry(s, check):
    s.service.reset()
    system = os.path.join(s.work, "system")
    os.makedirs(os.path.join(system, "applications"))
    installed_entry = os.path.join(system, "applications", f"{s.identifier}.desktop")
    with open(installed_entry, "w") as f:
        f.write(entry_text(s.identifier, s.binary).replace("NoDisplay=true\n", ""))
    s.entry_env = {"XDG_DATA_DIRS": f"{system}:/usr/local/share:/usr/share"}
    user_entry = os.path.join(s.work, "data", "applications", f"{s.identifier}.desktop")
    mimeapps = os.path.join(s.work, "config", "mimeapps.list")
    # A developer build: the same program at another path (a hard link next to
    # the binary, so that everything found beside it is found the same).
    developer = os.path.join(os.path.dirname(s.binary), f"quenfold-developer-{os.getpid()}")
    os.link(s.binary, developer)
    try:
        def developer_build():
            if os.path.exists(user_entry):
                os.unlink(user_entry)
            app = s.start(binary=developer, umask=0, env=s.entry_env)
            s.stop(app)
            with open(user_entry) as f:
                assert f.read() == entry_text(s.identifier, developer)
            assert mode_of(user_entry) == 0o600, oct(mode_of(user_entry))
            assert mode_of(mimeapps) & 0o022 == 0, oct(mode_of(mimeapps))
            assert default_handler_file(s) == user_entry, default_handler_file(s)
        check("under umask 000 a developer build writes its entry 0600 and leaves "
              "mimeapps.list writable by the user only", developer_build)

        def installed_repairs():
            app = s.start(umask=0, env=s.entry_env)
            s.stop(app)
            assert not os.path.exists(user_entry), "the developer build's entry is still there"
            assert default_handler_file(s) == installed_entry, default_handler_file(s)
            assert mode_of(mimeapps) & 0o022 == 0, oct(mode_of(mimeapps))
        check("the installed program removes the developer build's entry and is the handler "
              "of quenfold: again", installed_repairs)

        def own_entry_kept():
            # An entry the user wrote under that name is the user's: kept.
            own = entry_text(s.identifier, "/opt/mine/quenfold").replace("Name=Quenfold",
                                                                         "Name=Mine")
            with open(user_entry, "w") as f:
                f.write(own)
            app = s.start(env=s.entry_env)
            s.stop(app)
            with open(user_entry) as f:
                assert f.read() == own
        check("an entry of the same name that the program did not write is left alone",
              own_entry_kept)
    finally:
        os.unlink(developer)
        if os.path.exists(user_entry):
            os.unlink(user_entry)


SCENARIOS = {"frozen": scenario_frozen_first, "silent-bus": scenario_silent_bus,
             "squatter": scenario_bus_squatter, "entry": scenario_desktop_entry}


def main():
    return harness.suite_main(__file__, Session, SCENARIOS, "session suite")


if __name__ == "__main__":
    sys.exit(main())
