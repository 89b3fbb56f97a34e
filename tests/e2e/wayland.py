#!/usr/bin/env python3
"""The shipped `quenfold` executable on Wayland (GDK_BACKEND=wayland, no X
server): under sway on its headless backend with the software renderer, the
window carries the desktop entry's id as its app id, the page loads, a start
activates the window once with its launch's token, and a launch from
gtk-launch by that id (or with a token in its environment) hands over and
activates the window once, with the launcher's token.

The closed world is the end-to-end suite's (network and mount namespace,
hosts file, test CA, session bus, stand-in service), with the compositor in
place of Xvfb. The program logs its Wayland requests (WAYLAND_DEBUG=1), from
which the activations are counted.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import harness  # noqa: E402  (the closed world of the end-to-end suite)

REDEEM = "/api/desktop/redeem?code="
# sway refuses to run as root; the compositor runs as this user.
NOBODY = 65534
ACTIVATE = re.compile(r'-> xdg_activation_v1@\d+\.activate\("([^"]*)"')
TOKEN_DONE = re.compile(r'xdg_activation_token_v1@\d+\.done\("([^"]*)"\)')

ACT = """
(async function () {
  if (document.readyState === 'loading')
    await new Promise((r) => document.addEventListener('DOMContentLoaded', r));
  await report('loaded', { path: location.pathname + location.search,
                           bridge: typeof window.__QUENFOLD_BRIDGE__ });
})();
"""


class Wayland(harness.World):
    ca_name = "Quenfold Wayland test CA"

    def start_display(self):
        """sway on its headless backend, as an unprivileged user, with a
        runtime folder of its own (the world's folders are root's alone)."""
        self.compositor_dir = tempfile.mkdtemp(prefix="quenfold-sway-")
        os.chown(self.compositor_dir, NOBODY, NOBODY)
        config = os.path.join(self.compositor_dir, "config")
        with open(config, "w") as f:
            f.write("xwayland disable\noutput HEADLESS-1 resolution 1920x1080\n")
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.compositor_dir,
               "XDG_RUNTIME_DIR": self.compositor_dir, "WLR_BACKENDS": "headless",
               "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1"}
        self.compositor_log = open(os.path.join(self.work, "sway.log"), "w+")
        sway = subprocess.Popen(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}",
                                 "--clear-groups", "sway", "-c", config], env=env,
                                stdin=subprocess.DEVNULL, stdout=self.compositor_log,
                                stderr=subprocess.STDOUT)
        self.processes.append(sway)
        deadline = time.monotonic() + 15
        while True:
            names = os.listdir(self.compositor_dir)
            sockets = [n for n in names if n.startswith("wayland-") and not n.endswith(".lock")]
            ipc = [n for n in names if n.startswith("sway-ipc.")]
            if sockets and ipc:
                break
            if sway.poll() is not None or time.monotonic() > deadline:
                self.compositor_log.seek(0)
                raise RuntimeError(f"sway did not start: {self.compositor_log.read()[-2000:]}")
            time.sleep(0.05)
        # An absolute WAYLAND_DISPLAY: clients keep the world's runtime folder.
        self.wayland_display = os.path.join(self.compositor_dir, sockets[0])
        self.swaysock = os.path.join(self.compositor_dir, ipc[0])
        self.display = ""

    def make_homes(self):
        super().make_homes()
        del self.env["DISPLAY"]
        self.env.update({"WAYLAND_DISPLAY": self.wayland_display, "GDK_BACKEND": "wayland"})

    def tear_down(self):
        super().tear_down()
        if hasattr(self, "compositor_dir"):
            shutil.rmtree(self.compositor_dir, ignore_errors=True)

    def views(self):
        """(app id, title, focused) of every window sway shows."""
        import json
        tree = json.loads(subprocess.run(["swaymsg", "-s", self.swaysock, "-t", "get_tree"],
                                         capture_output=True, text=True, timeout=10,
                                         check=True).stdout)
        found, todo = [], [tree]
        while todo:
            node = todo.pop()
            if node.get("app_id") is not None or node.get("window") is not None:
                found.append((node.get("app_id"), node.get("name"), node.get("focused")))
            todo.extend(node.get("nodes", []) + node.get("floating_nodes", []))
        return found

    def redeems(self):
        return [r["path"][len(REDEEM):] for r in self.service.requests_to(self.www, REDEEM)]


# A launcher's part: an activation token from the compositor, as a dock or
# a browser asks for one before it starts a program.
TOKEN_CLIENT = """
import gi
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk, Gio
Gdk.init([])
info = Gio.AppInfo.create_from_commandline('true', 'launcher',
                                           Gio.AppInfoCreateFlags.SUPPORTS_STARTUP_NOTIFICATION)
print(Gdk.Display.get_default().get_app_launch_context().get_startup_notify_id(info, []))
"""


def log_text(p, start=0):
    p.log.flush()
    with open(p.log.name, errors="replace") as f:
        f.seek(start)
        return f.read()


def compositor_token(w):
    token = subprocess.run(["/usr/bin/python3", "-c", TOKEN_CLIENT], env=dict(w.env),
                           capture_output=True, text=True, timeout=20, check=True).stdout.strip()
    assert token, "the compositor gave no token"
    return token


def settled_activations(app, start=0):
    """The activations in the program's log from `start`, once a second has
    passed without a new one."""
    found = ACTIVATE.findall(log_text(app, start))
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        time.sleep(1.0)
        again = ACTIVATE.findall(log_text(app, start))
        if again == found:
            break
        found = again
    return found


def scenario_wayland(w, check):
    w.service.reset(act=ACT)
    launch_token = compositor_token(w)
    app = w.launch(env={"WAYLAND_DEBUG": "1", "XDG_ACTIVATION_TOKEN": launch_token})
    try:
        def app_id():
            deadline = time.monotonic() + 20
            while not [v for v in w.views() if v[1] == "Quenfold"]:
                if app.poll() is not None or time.monotonic() > deadline:
                    raise AssertionError(f"no window: {w.views()}; status {app.poll()}; "
                                         f"{log_text(app)[-1500:]}")
                time.sleep(0.1)
            ours = [v for v in w.views() if v[1] == "Quenfold"]
            assert [v[0] for v in ours] == [w.identifier], ours
        check("the window appears with the desktop entry's id as its app id", app_id)

        def page_loads():
            loaded = w.service.report("loaded", 20)["data"]
            assert loaded == {"path": "/?app=desktop", "bridge": "object"}, loaded
        check("the start page loads, with the bridge", page_loads)

        def activated_at_start():
            activations = settled_activations(app)
            assert activations == [launch_token], (f"activations {activations}, the launch's "
                                                   f"token {launch_token}")
        check("the start activates the window once, with the launch's token", activated_at_start)

        def hands_over_once():
            before = len(log_text(app))
            launch = subprocess.run(
                ["gtk-launch", w.identifier, "quenfold://sign-in?code=wayland%2Bhandoff"],
                env=dict(w.env, WAYLAND_DEBUG="1"), capture_output=True, text=True, timeout=30)
            said = [line for line in launch.stderr.splitlines() if not line.startswith("[")]
            assert launch.returncode == 0, (launch.returncode, said[-10:])
            tokens = TOKEN_DONE.findall(launch.stderr)
            assert len(tokens) == 1, f"gtk-launch got {len(tokens)} activation tokens"
            w.service.wait(lambda reqs, _: w.redeems(), 20, "the redeem of the handed-over link")
            time.sleep(1.0)  # a doubled request or a late activation would be here by now
            assert w.redeems() == ["wayland%2Bhandoff"], w.redeems()
            activations = ACTIVATE.findall(log_text(app, before))
            assert activations == tokens, (f"activations {activations}, the launcher's token "
                                           f"{tokens[0]}")
            assert len([v for v in w.views() if v[1] == "Quenfold"]) == 1, w.views()
        check("gtk-launch by the entry's id hands over: one redeem, and the window is activated "
              "once, with the launcher's token", hands_over_once)

        def one_activation():
            token = compositor_token(w)
            before = len(log_text(app))
            w.service.reset(act=ACT)
            done = w.run_to_end("quenfold://sign-in?code=with%2Btoken",
                                env={"XDG_ACTIVATION_TOKEN": token}, timeout=30)
            assert done.returncode == 0, (done.returncode, done.stderr[-1500:])
            w.service.wait(lambda reqs, _: w.redeems(), 20, "the redeem of the handed-over link")
            time.sleep(1.0)
            assert w.redeems() == ["with%2Btoken"], w.redeems()
            activations = ACTIVATE.findall(log_text(app, before))
            assert activations == [token], f"activations {activations}, the token {token}"
        check("a launch with an activation token in its environment hands over, and the window "
              "is activated once, with that token", one_activation)
    finally:
        w.stop_instance(app)

    def cold_start_link():
        token = compositor_token(w)
        w.service.reset(act=ACT)
        cold = w.launch("quenfold://sign-in?code=cold%2Bwayland",
                        env={"WAYLAND_DEBUG": "1", "XDG_ACTIVATION_TOKEN": token})
        try:
            w.service.wait(lambda reqs, _: w.redeems(), 30, "the redeem of the cold start")
            activations = settled_activations(cold)
            assert w.redeems() == ["cold%2Bwayland"], w.redeems()
            assert activations == [token], f"activations {activations}, the token {token}"
        finally:
            w.stop_instance(cold)
    check("a start with a sign-in link redeems it once and activates the window once, with "
          "the launch's token", cold_start_link)


SCENARIOS = {"wayland": scenario_wayland}


def main():
    return harness.suite_main(__file__, Wayland, SCENARIOS, "Wayland suite")


if __name__ == "__main__":
    sys.exit(main())
