#!/usr/bin/env python3
"""End-to-end tests of the shipped `quenfold` executable in WebKitGTK.

The program runs unchanged against a stand-in for the web service that
answers on the service's real host names over HTTPS. As root the suite enters
a network and mount namespace of its own (unshare): loopback up, a hosts file
that maps the service's hosts to 127.0.0.1 and a CA bundle that trusts a test
CA, both bind-mounted over the system's. Xvfb and a session bus run inside the
namespace; temporary XDG homes hold fake default handlers (a recorder for
https, http, mailto and tel) and a fake file manager listens on the bus.

Each scenario runs in a closed world of its own, so any one runs alone:
`ctest --preset e2e -R e2e.first_run`, or this script with `--only NAME`. A
scenario is scenario_NAME(world, check) (check: harness.Checks) in SCENARIOS
below; CMakeLists.txt registers each with one line.
"""

import os
import subprocess
import sys
import time

from desktop_features import SCENARIOS as DESKTOP_SCENARIOS
from harness import World, suite_main
from launched_environment import scenario_launched_environment
from page_scripts import scenario_page_scripts
from one_shot import SCENARIOS as ONE_SHOT_SCENARIOS
from shell_pages import SCENARIOS as SHELL_SCENARIOS

HERE = os.path.dirname(os.path.abspath(__file__))
ICON = os.path.join(HERE, "..", "..", "resources", "icons", "128x128.png")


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


def scenario_first_run(h, check):
    """Cold start without arguments, then everything a running window does."""
    open(f"{h.work}/home/a file.txt", "w").close()
    h.service.reset(act=act_script(h))
    app = h.launch()
    s = h.service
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


def scenario_restart(h, check):
    """A cold start with a deep link, in the data folder of a first run that
    was given a cookie."""
    h.service.reset(act="(async function () { await report('loaded', {}); })();",
                    set_cookie="session=kept; Max-Age=3600; Path=/; Secure; HttpOnly")
    app = h.launch()
    try:
        h.service.report("loaded", 20)
    finally:
        h.stop(app)
    h.service.reset(act=act_script(h))
    app = h.launch("quenfold://sign-in?code=cold%2Bstart")
    s = h.service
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


def scenario_start_up_failures(h, check):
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


def scenario_window_manager(h, check):
    """Under a window manager: the framed window is centred in the work area,
    and closing it as a user does ends the program with status 0. It runs on
    a display of its own, so the manager touches no other scenario."""
    first_display = h.display
    h.start_display()
    h.env["DISPLAY"] = h.display
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=dict(h.env),
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    h.processes.append(wm)
    app = None
    managed = False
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
        check.record(centred, "PASS")
        managed = True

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
        check.record(closed, "PASS")
    except Exception as e:  # noqa: BLE001 - the first unfinished check fails with it
        if not managed:
            check.record(centred, "FAIL", str(e))
            check.record(closed, "FAIL", "not run: no managed window")
        else:
            check.record(closed, "FAIL", str(e))
    finally:
        if app is not None and app.poll() is None:
            h.stop(app)
        wm.terminate()
        wm.wait(5)
        h.display = first_display
        h.env["DISPLAY"] = first_display


# In the order the whole suite runs them.
SCENARIOS = {f.__name__.removeprefix("scenario_"): f for f in (
    scenario_first_run, scenario_restart, scenario_page_scripts, *SHELL_SCENARIOS,
    *ONE_SHOT_SCENARIOS, *DESKTOP_SCENARIOS, scenario_launched_environment,
    scenario_start_up_failures, scenario_window_manager)}


def main():
    return suite_main(__file__, World, SCENARIOS, "end-to-end suite")


if __name__ == "__main__":
    sys.exit(main())
