#!/usr/bin/env python3
"""End-to-end tests of the shipped `quenfold` executable in WebKitGTK.

The program runs unchanged against a stand-in for the web service that
answers on the service's real host names over HTTPS. As root the suite enters
a network and mount namespace of its own (unshare): loopback up, a hosts file
that maps the service's hosts to 127.0.0.1 and a CA bundle that trusts a test
CA, both bind-mounted over the system's. Xvfb and a session bus run inside the
namespace; temporary XDG homes hold fake default handlers (a recorder for
https, http, mailto and tel) and a fake file manager listens on the bus.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

# SKIP stays importable from here for the suites built on this one.
from harness_util import SKIP, end, end_all, print_results, run_in_namespace, start_xvfb

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = ["unshare", "ip", "mount", "openssl", "Xvfb", "dbus-daemon", "xwininfo", "xprop",
         "import", "convert", "gio", "xdotool", "xmodmap", "openbox", "node"]
ICON = os.path.join(HERE, "..", "..", "resources", "icons", "128x128.png")


def sh(*cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw).stdout


class Harness:
    # The subject of the test CA, and extra flags for the X server.
    ca_name = "Quenfold e2e test CA"
    xvfb_flags = ()

    def __init__(self, binary, domain, artifacts):
        self.binary = binary
        self.domain = domain
        self.www = f"www.{domain}"
        self.other = f"other.{domain}"
        # Every host the hosts file maps to the stand-in service (and its
        # certificate names): the service's, look-alikes and foreign ones.
        self.hosts = [self.www, domain, self.other, "elsewhere.example", f"a.b.{domain}",
                      f"evil{domain}", f"www.{domain}.elsewhere.example"]
        self.artifacts = artifacts
        self.work = tempfile.mkdtemp(prefix="quenfold-e2e-")
        self.processes = []

    # --- the closed world -------------------------------------------------
    def set_up(self):
        self._network()
        # X sockets of our own: /tmp is shared with every other namespace, and
        # a server started elsewhere must not replace or remove ours.
        os.makedirs("/tmp/.X11-unix", exist_ok=True)
        sh("mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp/.X11-unix")
        self._display()
        self._bus()
        self._homes()
        sys.path.insert(0, HERE)
        import standin
        self.service = standin.Service(os.path.join(self.work, "server.pem"),
                                       os.path.join(self.work, "server.key"))

    def _network(self, mapped=None):
        """Loopback up; a hosts file that maps `mapped` (by default every host
        of the certificate) to 127.0.0.1 and a CA bundle that also trusts the
        test CA, both bind-mounted over the system's."""
        sh("ip", "link", "set", "lo", "up")
        # The resolver asks with AI_ADDRCONFIG, which wants an address other
        # than 127.0.0.1 before it answers for IPv4 at all.
        sh("ip", "addr", "add", "127.0.0.2/8", "dev", "lo")
        self._certificates()
        hosts = os.path.join(self.work, "hosts")
        with open(hosts, "w") as f:
            f.write("127.0.0.1 localhost " + " ".join(self.hosts if mapped is None else mapped)
                    + "\n")
        sh("mount", "--bind", hosts, "/etc/hosts")
        bundle_path = "/etc/ssl/certs/ca-certificates.crt"
        bundle = os.path.join(self.work, "ca-bundle.crt")
        with open(bundle, "w") as out:
            if os.path.exists(bundle_path):
                with open(bundle_path) as system:
                    out.write(system.read())
            with open(os.path.join(self.work, "ca.pem")) as ca:
                out.write(ca.read())
        if not os.path.exists(bundle_path):
            os.makedirs(os.path.dirname(bundle_path), exist_ok=True)
            open(bundle_path, "w").close()
        sh("mount", "--bind", bundle, bundle_path)

    def _certificates(self):
        w = self.work
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        sh("openssl", "req", "-x509", *ec, "-keyout", f"{w}/ca.key", "-out", f"{w}/ca.pem",
           "-days", "2", "-subj", f"/CN={self.ca_name}",
           "-addext", "basicConstraints=critical,CA:TRUE",
           "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        sh("openssl", "req", *ec, "-keyout", f"{w}/server.key", "-out", f"{w}/server.csr",
           "-subj", f"/CN={self.www}")
        names = ",".join(f"DNS:{h}" for h in self.hosts)
        with open(f"{w}/ext.cnf", "w") as f:
            f.write(f"subjectAltName={names}\nextendedKeyUsage=serverAuth\n"
                    "basicConstraints=CA:FALSE\n")
        sh("openssl", "x509", "-req", "-in", f"{w}/server.csr", "-CA", f"{w}/ca.pem",
           "-CAkey", f"{w}/ca.key", "-CAcreateserial", "-out", f"{w}/server.pem", "-days", "2",
           "-extfile", f"{w}/ext.cnf")

    def _display(self):
        self.display = start_xvfb(self.processes, *self.xvfb_flags)

    def _bus(self):
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.processes.append(bus)
        self.bus_address = bus.stdout.readline().strip()
        if not self.bus_address:
            raise RuntimeError("the session bus did not start")

    def _homes(self):
        w = self.work
        for d in ("home", "data/applications", "config", "cache", "runtime"):
            os.makedirs(f"{w}/{d}", exist_ok=True)
        os.chmod(f"{w}/runtime", 0o700)
        self.opened_log = f"{w}/opened.log"
        self.shown_log = f"{w}/shown.log"
        handled = ["https", "http", "mailto", "tel"]
        with open(f"{w}/data/applications/recorder.desktop", "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recorder\n"
                    f"Exec={sys.executable} {HERE}/recorder.py {self.opened_log} %u\n"
                    "MimeType=" + "".join(f"x-scheme-handler/{s};" for s in handled) + "\n")
        with open(f"{w}/config/mimeapps.list", "w") as f:
            f.write("[Default Applications]\n" +
                    "".join(f"x-scheme-handler/{s}=recorder.desktop\n" for s in handled))
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": f"{w}/home",
            "DISPLAY": self.display,
            "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
            "XDG_DATA_HOME": f"{w}/data",
            "XDG_CONFIG_HOME": f"{w}/config",
            "XDG_CACHE_HOME": f"{w}/cache",
            "XDG_RUNTIME_DIR": f"{w}/runtime",
            "LANG": "C.UTF-8",
            "LANGUAGE": "de_AT",
            "NO_AT_BRIDGE": "1",
            # Software rendering: Xvfb has no GPU.
            "LIBGL_ALWAYS_SOFTWARE": "1",
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        }
        fm = subprocess.Popen([sys.executable, f"{HERE}/file_manager.py", self.shown_log],
                              env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True)
        self.processes.append(fm)
        if fm.stdout.readline().strip() != "ready":
            raise RuntimeError("the fake file manager did not start")

    def tear_down(self):
        if hasattr(self, "service"):
            self.service.close()
        end_all(self.processes)
        shutil.rmtree(self.work, ignore_errors=True)

    # --- the program ------------------------------------------------------
    def launch(self, *args, env=None):
        run = dict(self.env, **(env or {}))
        log = open(os.path.join(self.work, f"app-{len(self.processes)}.log"), "w+")
        p = subprocess.Popen([self.binary, *args], env=run, stdout=log, stderr=log)
        p.log = log
        self.processes.append(p)
        return p

    def run_to_end(self, *args, env=None, timeout=20):
        run = dict(self.env, **(env or {}))
        return subprocess.run([self.binary, *args], env=run, capture_output=True, text=True,
                              timeout=timeout)

    @staticmethod
    def descendants(pid):
        """Process ids below `pid` (the engine's helper processes), from /proc."""
        children = {}
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open(f"/proc/{entry}/stat") as f:
                        parent = int(f.read().rsplit(")", 1)[1].split()[1])
                except (OSError, IndexError, ValueError):
                    continue
                children.setdefault(parent, []).append(int(entry))
        found, todo = [], [pid]
        while todo:
            for child in children.get(todo.pop(), []):
                found.append(child)
                todo.append(child)
        return found

    @staticmethod
    def stop(p):
        # The engine's helpers outlive the program briefly; the next start
        # must not meet them still holding the data folder.
        helpers = Harness.descendants(p.pid)
        end(p, 10)
        deadline = time.monotonic() + 5
        while helpers and time.monotonic() < deadline:
            helpers = [pid for pid in helpers if os.path.exists(f"/proc/{pid}")]
            time.sleep(0.05)

    def x(self, *cmd):
        return sh(*cmd, env=dict(self.env))

    def xt(self, *cmd, timeout=10):
        """Like x(), but a tool that hangs fails instead of stalling the suite."""
        return sh(*cmd, env=dict(self.env), timeout=timeout)

    def main_window(self):
        """The id and geometry of the top-level window titled Quenfold."""
        for line in self.x("xwininfo", "-root", "-children").splitlines():
            line = line.strip()
            if '"Quenfold"' in line and "1x1" not in line:
                wid = line.split()[0]
                geometry = line.split(")")[-1].split()[0]
                return wid, geometry
        return None

    def wait_for_window(self, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            w = self.main_window()
            if w and "IsViewable" in self.x("xwininfo", "-id", w[0]):
                return w
            time.sleep(0.1)
        raise AssertionError("the main window did not appear")

    def opened(self):
        if not os.path.exists(self.opened_log):
            return []
        with open(self.opened_log) as f:
            return [line.rstrip("\n") for line in f]


def act_script(h):
    """The page side of the first run, keyed by host and path."""
    return f"""
(async function () {{
  if (document.readyState === 'loading')
    await new Promise((r) => document.addEventListener('DOMContentLoaded', r));
  const call = (name, args) => window.__QUENFOLD_BRIDGE__.invoke(name, args)
    .then((v) => ({{ ok: v }}), (e) => ({{ err: String(e) }}));
  if (location.pathname === '/api/desktop/redeem') {{
    await report('redeem', {{ search: location.search, focus: document.hasFocus() }});
    return;
  }}
  if (location.host === '{h.other}') {{
    await report('subdomain', await call('plugin:opener|open_url',
      {{ url: 'https://elsewhere.example/from-subdomain' }}));
    return;
  }}
  if (location.host !== '{h.www}' || location.pathname !== '/') return;
  document.title = 'Changed by the page';
  document.body.innerHTML = '<div style="position:fixed;inset:0;background:#3366cc;color:#fff;'
    + 'font:32px sans-serif;padding:24px">Stand-in service: start page</div>';
  await report('state', {{
    flag: '__QUENFOLD_DESKTOP__' in window ? window.__QUENFOLD_DESKTOP__ : 'absent',
    bridge: typeof window.__QUENFOLD_BRIDGE__, search: location.search,
    language: navigator.language }});
  await report('refused', await call('plugin:deep-link|get_current'));
  await report('local', await fetch('quenfold-app://localhost/anything/else').then(
    async (r) => ({{ status: r.status, type: r.headers.get('Content-Type'), text: await r.text() }}),
    (e) => ({{ err: String(e) }})));
  await report('open', await call('plugin:opener|open_url',
    {{ url: 'https://elsewhere.example/direct' }}));
  window.open('https://elsewhere.example/popup?a=1&b=2');
  const a = document.createElement('a');
  a.href = 'mailto:someone@example.com?subject=Hi%20there';
  a.target = '_blank';
  document.body.appendChild(a);
  a.click();
  await report('reveal', await call('plugin:opener|reveal_item_in_dir',
    {{ paths: ['{h.work}/home/a file.txt'] }}));
  const frame = document.createElement('iframe');
  frame.src = '/frame';
  document.body.appendChild(frame);
  await new Promise((r) => setTimeout(r, 500));
  await report('done', {{}});
  while ((await (await fetch('/__go')).text()) !== '1') await new Promise((r) => setTimeout(r, 100));
  location.href = 'https://{h.other}/page';
}})();
"""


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


def scenario_first_run(h, results):
    """Cold start without arguments, then everything a running window does."""
    open(f"{h.work}/home/a file.txt", "w").close()
    h.service.reset(act=act_script(h),
                    set_cookie="session=kept; Max-Age=3600; Path=/; Secure; HttpOnly")
    app = h.launch()
    s = h.service
    check = checks(results)
    try:
        def start_address():
            starts = s.wait(lambda reqs, _: [r for r in reqs if r["host"] == h.www
                                             and r["method"] == "GET"
                                             and r["path"].startswith("/?")], 20,
                            "the start address")
            assert starts[0]["path"] == "/?app=desktop", starts[0]["path"]
            lang = starts[0]["headers"].get("Accept-Language", "")
            assert lang.lower().startswith("de-at"), lang
        check("the start address is requested with ?app=desktop in the user's language",
              start_address)

        state = {}

        def page_state():
            state.update(s.report("state")["data"])
            assert state == {"flag": 2, "bridge": "object", "search": "?app=desktop",
                             "language": "de-AT"}, state
        check("the page sees the flag, the bridge and the locale's language", page_state)

        def window_geometry():
            s.report("done", 20)
            wid, geometry = h.wait_for_window()
            assert geometry == "1280x820+320+130", geometry
            title = h.x("xprop", "-id", wid, "WM_NAME")
            assert '"Quenfold"' in title, title
            shot = os.path.join(h.artifacts, "main-window.png")
            h.x("import", "-window", wid, shot)
            size = h.x("identify", "-format", "%w %h", shot)
            colour = h.x("convert", shot, "-format", "%[hex:p{640,400}]", "info:")
            assert size == "1280 820", size
            assert colour.upper().startswith("3366CC"), colour
        check("the window is 1280x820, centred, titled Quenfold, and shows the page "
              "(screenshot main-window.png)", window_geometry)

        def icon():
            wid, _ = h.wait_for_window()
            text = h.x("xprop", "-id", wid, "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON")
            assert "=" in text, text
            values = [int(v) for v in text.split("=", 1)[1].split(",")]
            assert values[:2] == [128, 128], values[:2]
            rgba = subprocess.run(["convert", ICON, "-depth", "8", "rgba:-"], check=True,
                                  capture_output=True).stdout
            expected = [rgba[i + 3] << 24 | rgba[i] << 16 | rgba[i + 1] << 8 | rgba[i + 2]
                        for i in range(0, len(rgba), 4)]
            assert len(expected) == 128 * 128, len(expected)
            got = values[2:2 + len(expected)]
            wrong = sum(1 for a, b in zip(got, expected) if a != b)
            assert len(got) == len(expected) and wrong == 0, f"{wrong} pixels differ"
        check("the window carries the product icon, pixel for pixel", icon)

        def refused():
            r = s.report("refused")["data"]
            assert r == {"err": "Command plugin:deep-link|get_current not allowed by ACL"}, r
        check("a command outside the grant is refused through the real bridge", refused)

        def local():
            r = s.report("local")["data"]
            assert r.get("status") == 200 and r.get("type") == "text/html", r
            assert "Loading Quenfold\u2026" in r.get("text", ""), r
        check("the local origin serves the loading page to the service's origin", local)

        def opener_succeeded(kind):
            """The page's report `kind` of an opener command: the command must
            have succeeded (a build without the opener fails here)."""
            r = s.report(kind)["data"]
            assert r == {"ok": None}, r

        def opener():
            opener_succeeded("open")
            expected = ["https://elsewhere.example/direct",
                        "https://elsewhere.example/popup?a=1&b=2",
                        "mailto:someone@example.com?subject=Hi%20there"]
            deadline = time.monotonic() + 10
            while sorted(h.opened()) != sorted(expected) and time.monotonic() < deadline:
                time.sleep(0.1)
            assert sorted(h.opened()) == sorted(expected), h.opened()
        check("open_url, window.open and a _blank mail link reach the default handler", opener)

        def reveal():
            opener_succeeded("reveal")
            with open(h.shown_log) as f:
                assert f.read().split() == [f"file://{h.work}/home/a%20file.txt"]
        check("reveal_item_in_dir asks the file manager over the bus", reveal)

        def frame():
            r = s.report("frame")["data"]
            assert r["bridge"] == "undefined", r
        check("a frame gets none of the start-up scripts", frame)

        def subdomain():
            h.service.release()  # the start page moves on to another host of the service
            r = s.report("subdomain")["data"]
            assert r == {"err": "Command plugin:opener|open_url not allowed by ACL"}, r
        check("a page on another subdomain is refused the open command", subdomain)

        def second_launch():
            second = h.run_to_end("quenfold://sign-in?code=second%2Blaunch")
            assert second.returncode == 0, (second.returncode, second.stderr)
            redeem = s.report("redeem")
            assert redeem["data"] == {"search": "?code=second%2Blaunch", "focus": True}, redeem
            assert len(s.requests_to(h.www, "/api/desktop/redeem")) == 1
            assert h.main_window() is not None
        check("a second launch with a deep link exits 0; the first redeems it and has focus",
              second_launch)

        def registered_handler():
            done = subprocess.run(["gio", "open", "quenfold://x/y?code=via-gio"],
                                  env=dict(h.env), capture_output=True, text=True, timeout=20)
            assert done.returncode == 0, done.stderr
            s.wait(lambda reqs, _: [r for r in reqs
                                    if r["path"] == "/api/desktop/redeem?code=via-gio"], 15,
                   "the redeem request of the registered handler")
        check("gio open of a quenfold: address takes the same road", registered_handler)

        def one_window():
            out = h.x("xwininfo", "-root", "-children")
            windows = [line for line in out.splitlines() if line.strip().split(" ", 1)[-1]
                       .startswith('"Quenfold"')]
            assert len(windows) == 1, out
        check("later launches open no window of their own", one_window)
    finally:
        h.stop(app)


def scenario_restart(h, results):
    """A cold start with a deep link, in the data folder of the first run."""
    h.service.reset(act=act_script(h))
    app = h.launch("quenfold://sign-in?code=cold%2Bstart")
    s = h.service
    check = checks(results)
    try:
        def cookie_kept():
            # The deep link replaces the start address before it is sent, so
            # the redeem request is the first to reach the service.
            first = s.wait(lambda reqs, _: [r for r in reqs if r["host"] == h.www], 20,
                           "the first request")[0]
            cookie = first["headers"].get("Cookie", "")
            assert "session=kept" in cookie, cookie
        check("a cookie set by the service survives a restart", cookie_kept)

        def one_redeem():
            s.report("redeem", 20)
            time.sleep(1.5)  # a second redeem would have arrived by now
            redeems = s.requests_to(h.www, "/api/desktop/redeem")
            assert [r["path"] for r in redeems] == ["/api/desktop/redeem?code=cold%2Bstart"], \
                redeems
        check("a deep link at a cold start makes exactly one redeem request", one_redeem)
    finally:
        h.stop(app)


def scenario_start_up_failures(h, results):
    check = checks(results)

    def uncreatable():
        blocker = os.path.join(h.work, "not-a-folder")
        open(blocker, "w").close()
        done = h.run_to_end(env={"XDG_DATA_HOME": blocker})
        lines = [line for line in done.stderr.splitlines() if "data folder" in line]
        assert done.returncode != 0, done.returncode
        assert len(lines) == 1 and blocker in lines[0], done.stderr
    check("an uncreatable data folder fails start-up with one line and a non-zero status",
          uncreatable)

    h.service.reset()
    app = h.launch(env={"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"})
    try:
        def without_bus():
            h.service.wait(lambda reqs, _: [r for r in reqs if r["path"] == "/?app=desktop"], 20,
                           "the start address")
        check("without a session bus the program runs as a first instance", without_bus)
    finally:
        h.stop(app)


def client_window(h, timeout=15):
    """The id of the visible client window titled Quenfold (under a window
    manager it is a child of the manager's frame, not of the root)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quenfold$"],
                               env=dict(h.env), capture_output=True, text=True).stdout.split()
        if found:
            return found[0]
        time.sleep(0.1)
    raise AssertionError("the main window did not appear")


def cardinals(text):
    """The numbers of an xprop CARDINAL line."""
    assert "=" in text, text
    return [int(v) for v in text.split("=", 1)[1].split(",")]


def scenario_window_manager(h, results):
    """Under a window manager: the framed window is centred in the work area,
    and closing it as a user does ends the program with status 0. It runs on
    a display of its own, so the manager touches no other scenario."""
    first_display = h.display
    h._display()
    h.env["DISPLAY"] = h.display
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=dict(h.env),
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    h.processes.append(wm)
    app = None
    centred = ("under a window manager the framed window is centred in the work area "
               "(screenshot window-manager.png)")
    closed = "closing the window with the manager's close key ends the program with status 0"
    try:
        deadline = time.monotonic() + 20
        while "window id" not in h.xt("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"):
            if time.monotonic() > deadline:
                raise AssertionError("the window manager did not start")
            time.sleep(0.1)
        h.service.reset()
        app = h.launch()
        wid = client_window(h)
        deadline = time.monotonic() + 10
        while "=" not in h.xt("xprop", "-id", wid, "_NET_FRAME_EXTENTS"):
            if time.monotonic() > deadline:
                raise AssertionError("the frame extents were never set")
            time.sleep(0.1)
        time.sleep(0.3)  # let the first configure settle
        left, right, top, bottom = cardinals(h.xt("xprop", "-id", wid, "_NET_FRAME_EXTENTS"))
        wx, wy, ww, wh = cardinals(h.xt("xprop", "-root", "_NET_WORKAREA"))[:4]
        info = dict(line.strip().split(":", 1) for line in
                    h.xt("xwininfo", "-id", wid).splitlines() if ":" in line)
        x, y = int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"])
        width, height = int(info["Width"]), int(info["Height"])
        assert (width, height) == (1280, 820), (width, height)
        assert top + bottom + left + right > 0, "the manager drew no frame"
        gaps = (x - left - wx, wx + ww - (x + width + right),
                y - top - wy, wy + wh - (y + height + bottom))
        # Integer halving leaves any odd pixel on the right and bottom.
        assert gaps[1] - gaps[0] in (0, 1) and gaps[3] - gaps[2] in (0, 1), gaps
        h.xt("import", "-window", "root", os.path.join(h.artifacts, "window-manager.png"))
        results.append((centred, "PASS", ""))

        # The user brings the window to the front, then presses the key.
        h.xt("xdotool", "windowactivate", wid)
        deadline = time.monotonic() + 5
        while subprocess.run(["xdotool", "getactivewindow"], env=dict(h.env), timeout=10,
                             capture_output=True, text=True).stdout.strip() != wid:
            if time.monotonic() > deadline:
                raise AssertionError("the window manager did not activate the window")
            time.sleep(0.05)
        h.xt("xdotool", "key", "alt+F4")
        try:
            status = app.wait(10)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program did not end after its window closed") from None
        assert status == 0, (status, open(app.log.name).read())
        results.append((closed, "PASS", ""))
    except Exception as e:  # noqa: BLE001 - the first unfinished check fails with it
        done = [r[0] for r in results]
        if centred not in done:
            results.append((centred, "FAIL", str(e)))
            results.append((closed, "FAIL", "not run: no managed window"))
        else:
            results.append((closed, "FAIL", str(e)))
    finally:
        if app is not None and app.poll() is None:
            h.stop(app)
        wm.terminate()
        wm.wait(5)
        h.display = first_display
        h.env["DISPLAY"] = first_display


def run_inside(args):
    h = Harness(args.binary, args.domain, args.artifacts)
    results = []
    started = time.monotonic()
    try:
        h.set_up()
        from page_scripts import scenario_page_scripts
        from shell_pages import SCENARIOS as shell_scenarios
        for scenario in (scenario_first_run, scenario_restart, scenario_page_scripts,
                         *shell_scenarios, scenario_start_up_failures, scenario_window_manager):
            if args.only and scenario.__name__.removeprefix("scenario_") not in args.only:
                continue
            scenario(h, results)
    except Exception:  # noqa: BLE001
        traceback.print_exc()
        results.append(("harness", "FAIL", "set-up failed"))
    finally:
        h.tear_down()
    return print_results(results, started)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--domain", default="quenfold.com")
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--only", type=lambda v: v.split(","), default=[],
                        help="run only these scenarios (names without scenario_)")
    args = parser.parse_args()
    os.makedirs(args.artifacts, exist_ok=True)
    if os.environ.get("QUENFOLD_E2E_NAMESPACE") == "1":
        return run_inside(args)
    return run_in_namespace(__file__, TOOLS, "QUENFOLD_E2E_NAMESPACE",
                            "SKIP: the end-to-end suite needs root to enter its own network and "
                            "mount namespace (unshare); run it as root or in CI")


if __name__ == "__main__":
    sys.exit(main())
