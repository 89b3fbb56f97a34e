#!/usr/bin/env python3
"""The shipped `quenfold` executable against faults of the user's session:
a first instance that is stopped (SIGSTOP) when a second launch hands over,
a session bus that accepts connections and never answers, the desktop
entry under umask 000, written by a developer build and repaired by the
installed program, a desktop that xdg-open does not recognise (no
XDG_CURRENT_DESKTOP) dispatching a sign-in link, and a handoff without an
activation token after another program took the keyboard focus (no window
manager).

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
ICON = os.path.join(HERE, "..", "..", "resources", "icons", "128x128.png")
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
    """The per-user entry for an executable whose path needs no quoting."""
    return ("[Desktop Entry]\nType=Application\nName=Quenfold\n"
            f"Comment=URL:{identifier} protocol\nExec={executable} %u\n"
            f"Icon={identifier}\nStartupNotify=true\nStartupWMClass={identifier}\n"
            "Terminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/quenfold;\n")


def previous_entry_text(identifier, executable):
    """The per-user entry earlier versions wrote."""
    return ("[Desktop Entry]\nType=Application\nName=Quenfold\n"
            f"Comment=URL:{identifier} protocol\nExec=\"{executable}\" %u\n"
            "Terminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/quenfold;\n")


def alias_text(identifier, executable):
    return ("[Desktop Entry]\nType=Application\nName=Quenfold\n"
            f"Exec={executable} %u\nIcon={identifier}\nTerminal=false\nNoDisplay=true\n"
            "StartupNotify=true\n")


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
    user_alias = os.path.join(s.work, "data", "applications", s.identifier)
    user_icon = os.path.join(s.work, "data", "icons", "hicolor", "128x128", "apps",
                             f"{s.identifier}.png")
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
            with open(user_alias) as f:
                assert f.read() == alias_text(s.identifier, developer)
            assert mode_of(user_entry) == 0o600, oct(mode_of(user_entry))
            assert mode_of(user_alias) == 0o600, oct(mode_of(user_alias))
            # The icon the entry names, in the user's theme.
            with open(user_icon, "rb") as f, open(ICON, "rb") as product:
                assert f.read() == product.read(), "the user's icon is not the product icon"
            assert mode_of(mimeapps) & 0o022 == 0, oct(mode_of(mimeapps))
            assert default_handler_file(s) == user_entry, default_handler_file(s)
        check("under umask 000 a developer build writes its entry and launch alias 0600 and "
              "its icon into the user's theme, and leaves mimeapps.list writable by the user "
              "only", developer_build)

        def installed_repairs():
            app = s.start(umask=0, env=s.entry_env)
            s.stop(app)
            assert not os.path.exists(user_entry), "the developer build's entry is still there"
            assert not os.path.exists(user_alias), "the developer build's alias is still there"
            assert not os.path.exists(user_icon), "the developer build's icon is still there"
            assert default_handler_file(s) == installed_entry, default_handler_file(s)
            assert mode_of(mimeapps) & 0o022 == 0, oct(mode_of(mimeapps))
            # An entry an earlier version of the program wrote goes the same way.
            with open(user_entry, "w") as f:
                f.write(previous_entry_text(s.identifier, developer))
            app = s.start(env=s.entry_env)
            s.stop(app)
            assert not os.path.exists(user_entry), "an earlier version's entry is still there"
        check("the installed program removes the entries a developer build or an earlier "
              "version wrote and is the handler of quenfold: again", installed_repairs)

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
        for path in (user_entry, user_alias):
            if os.path.exists(path):
                os.unlink(path)


# --- a desktop xdg-open does not recognise ----------------------------------------

def xdg_open(s, address):
    """xdg-open as a browser calls it, in a session that names no desktop."""
    env = {k: v for k, v in s.env.items() if k not in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION")}
    log = open(os.path.join(s.work, f"xdg-open-{len(s.processes)}.log"), "w+")
    p = subprocess.Popen(["xdg-open", address], env=env, stdout=log, stderr=log)
    p.log = log
    s.processes.append(p)
    return p


def scenario_xdg_open(s, check):
    s.service.reset()
    app = s.start()
    opener = None
    try:
        def hands_over():
            done = xdg_open(s, "quenfold://sign-in?code=xdg-open%2Bhandoff")
            status = done.wait(20)
            assert status == 0, (status, log_lines(done))
            s.service.wait(lambda reqs, _: s.redeems(), 15, "the redeem of the handed-over link")
            time.sleep(1.0)  # a doubled request would have arrived by now
            assert s.redeems() == ["xdg-open%2Bhandoff"], s.redeems()
            assert len(s.windows()) == 1, s.windows()
        check("xdg-open of a sign-in link in a session without XDG_CURRENT_DESKTOP hands it "
              "to the running instance, which redeems it once", hands_over)
    finally:
        s.stop(app)
    s.service.reset()
    try:
        def starts():
            nonlocal opener
            # The program runs as long as its window: xdg-open waits for it.
            opener = xdg_open(s, "quenfold://sign-in?code=xdg-open%2Bstart")
            s.service.wait(lambda reqs, _: s.redeems(), 30, "the redeem of the cold start")
            time.sleep(1.0)
            assert opener.poll() is None, (opener.returncode, log_lines(opener))
            assert s.redeems() == ["xdg-open%2Bstart"], s.redeems()
        check("with no instance running, the same xdg-open starts the program, which redeems "
              "the code once", starts)
    finally:
        if opener is not None:
            end_started_program(s, opener)


def end_started_program(s, opener):
    """Ends the program xdg-open started (and so xdg-open), then waits until
    its engine helpers and its bus name are gone."""
    below = harness.World.descendants(opener.pid)
    for pid in below:
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() == "quenfold":
                    os.kill(pid, signal.SIGTERM)
        except OSError:
            pass
    harness.end(opener, 10)
    deadline = time.monotonic() + 10
    while ([pid for pid in below if os.path.exists(f"/proc/{pid}")] or s.name_owned()) and \
            time.monotonic() < deadline:
        time.sleep(0.05)


def instance_pid(s):
    """The process that holds the program's bus name."""
    out = subprocess.run(
        ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
         "--object-path", "/org/freedesktop/DBus",
         "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", s.identifier],
        env=dict(s.env), capture_output=True, text=True, timeout=10, check=True).stdout
    return int(out.strip().strip("(),").split()[-1])


def scenario_quoted_path(s, check):
    """An executable whose path needs quoting in the entry (a space): GIO's
    launcher still starts it with the link."""
    # Beside src/app, so that the program finds its backend library the same.
    folder = os.path.join(os.path.dirname(os.path.dirname(s.binary)), f"app {os.getpid()} (copy)")
    spaced = os.path.join(folder, "quenfold")
    os.makedirs(folder)
    os.link(s.binary, spaced)
    user_entry = os.path.join(s.work, "data", "applications", f"{s.identifier}.desktop")
    started = None
    try:
        def gio_starts():
            nonlocal started
            s.service.reset()
            s.stop_instance(s.start(binary=spaced))
            with open(user_entry) as f:
                text = f.read()
            assert f'\nExec="{spaced}" %u\n' in text, text
            s.service.reset()
            # The program started keeps gio's output open: to a file, not a pipe.
            with open(os.path.join(s.work, "gio-open.log"), "w+") as log:
                done = subprocess.run(["gio", "open", "quenfold://sign-in?code=quoted%2Bpath"],
                                      env=dict(s.env), stdout=log, stderr=log, timeout=20)
                log.seek(0)
                assert done.returncode == 0, log.read()
            s.service.wait(lambda reqs, _: s.redeems(), 30, "the redeem of the started program")
            started = instance_pid(s)
            assert os.readlink(f"/proc/{started}/exe") == spaced, os.readlink(f"/proc/{started}/exe")
            time.sleep(1.0)
            assert s.redeems() == ["quoted%2Bpath"], s.redeems()
        check("an executable at a path with a space is named quoted in the entry, and gio open "
              "of a sign-in link starts it, which redeems the code once", gio_starts)
    finally:
        if started is not None:
            helpers = harness.World.descendants(started)
            os.kill(started, signal.SIGTERM)
            deadline = time.monotonic() + 10
            while (os.path.exists(f"/proc/{started}") or s.name_owned()
                   or [p for p in helpers if os.path.exists(f"/proc/{p}")]) and \
                    time.monotonic() < deadline:
                time.sleep(0.05)
        os.unlink(spaced)
        os.rmdir(folder)


# --- the keyboard focus after a handoff without a token ----------------------------

OTHER_WINDOW = """
import gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gtk
w = Gtk.Window(title='Another program')
w.set_default_size(300, 200)
w.connect('destroy', Gtk.main_quit)
w.show_all()
print('shown', flush=True)
Gtk.main()
"""


def focus_owner(s):
    return int(s.xt("xdotool", "getwindowfocus").strip())


def within(s, window, top):
    """Whether X window `window` is `top` or below it."""
    if window == top:
        return True
    tree = s.xt("xwininfo", "-children", "-tree", "-id", str(top))
    return f"{window:#x}" in tree.split()


def scenario_focus(s, check):
    s.service.reset()
    app = s.start()
    other = None
    try:
        wid = int(s.wait_for_window()[0], 16)

        def window_class():
            text = s.xt("xprop", "-id", str(wid), "WM_CLASS")
            expected = f'"{s.identifier}", "{s.identifier}"'
            assert text.strip().endswith(expected), text
        check("the window's WM_CLASS is the desktop entry's id", window_class)

        def focused_after_handoff():
            # The user worked in the window, then another program (the
            # browser) took the keyboard focus.
            s.xt("xdotool", "mousemove", "--window", str(wid), "640", "400", "click", "1")
            nonlocal other
            other = subprocess.Popen(["/usr/bin/python3", "-c", OTHER_WINDOW], env=dict(s.env),
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            s.processes.append(other)
            assert other.stdout.readline().strip() == "shown", "the other window did not show"
            found = s.xt("xdotool", "search", "--sync", "--onlyvisible", "--name",
                         "^Another program$").split()
            s.xt("xdotool", "windowfocus", "--sync", found[0])
            assert not within(s, focus_owner(s), wid), "the other window did not take the focus"
            done = s.run_to_end("quenfold://sign-in?code=focus", env={"DESKTOP_STARTUP_ID": ""})
            assert done.returncode == 0, (done.returncode, done.stderr)
            s.service.wait(lambda reqs, _: s.redeems(), 15, "the redeem of the handed-over link")
            deadline = time.monotonic() + 5
            while not within(s, focus_owner(s), wid):
                if time.monotonic() > deadline:
                    raise AssertionError(f"the focus is on {focus_owner(s):#x}, the window is "
                                         f"{wid:#x}")
                time.sleep(0.05)
        check("a handoff without an activation token gives the window the keyboard focus, "
              "also after another program took it (no window manager)", focused_after_handoff)
    finally:
        if other is not None:
            harness.end(other, 5)
        s.stop(app)


SCENARIOS = {"frozen": scenario_frozen_first, "silent-bus": scenario_silent_bus,
             "squatter": scenario_bus_squatter, "entry": scenario_desktop_entry,
             "xdg-open": scenario_xdg_open, "quoted-path": scenario_quoted_path,
             "focus": scenario_focus}


def main():
    return harness.suite_main(__file__, Session, SCENARIOS, "session suite")


if __name__ == "__main__":
    sys.exit(main())
