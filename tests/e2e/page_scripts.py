"""The page-script cases of tests/browser/cases.mjs in WebKitGTK, through the
shipped program and its real bridge.

tests/browser/webkitgtk.mjs turns the cases into a plan: the pages of each
case, what is done on them and the outcome expected in the real program. Here
the stand-in service serves those pages on their own hosts, the program's one
window is walked from case to case, clicks are real X input at the element's
place on the screen (with the modifier keys held), and the outcome is read
from the page's probe and from the fake default handler.

Each case ends on a page of the www host that opens a mark address through
the bridge; what the handler received between two marks is what the case
opened.
"""

import json
import os
import shutil
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DRIVER = os.path.join(HERE, "..", "browser", "webkitgtk.mjs")
# Pointer modifiers of the cases as X key names. The default X keymap puts
# Meta_L on the same modifier as Alt (mod1), and GTK 3 reports a click's
# modifiers as the X server's, with no Meta of their own: a Meta-click
# reaches the page as an Alt-click. The keymap is left as it is: moving Meta
# to a modifier of its own (mod3) makes the click carry no modifier at all.
KEYS = {"Control": "ctrl", "Shift": "shift", "Alt": "alt", "Meta": "Meta_L"}


class WalkStopped(Exception):
    """The program or the page stopped answering: later cases cannot run."""

# A page of the www host between two cases: it opens the mark of the case
# before it (when there is one), then goes where the harness sends it.
BETWEEN = """<!doctype html><meta charset="utf-8"><title>between cases</title><script>
(async function () {
  const n = new URLSearchParams(location.search).get('n');
  if (n !== null) {
    const answer = await window.__QUENFOLD_BRIDGE__.invoke('plugin:opener|open_url',
      { url: location.origin + '/__mark/' + n }).then((v) => ({ ok: v }), (e) => ({ err: String(e) }));
    if (!('ok' in answer))
      await fetch('/__report', { method: 'POST',
        body: JSON.stringify({ kind: 'mark-failed', data: answer, href: location.href }) });
  }
  const next = await (await fetch('/__next')).text();
  if (next) location.href = next;
})();
</script>"""

# Appended to a case's top-level page, after the case's own markup: once the
# page (frames included) has loaded, it does the case's act, reports the
# probe's outcome and goes where the harness sends it next. A click is asked
# of the harness at the element's centre; the probe notes its arrival.
DRIVE = """<script>
(function () {
  var act = %s, origin = location.origin;
  function send(kind, data) {
    return fetch(origin + '/__report', { method: 'POST',
      body: JSON.stringify({ kind: kind, data: data, href: location.href }) });
  }
  function pause(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
  // The first match in the document or in any open shadow tree below it.
  function find(root, selector) {
    var hit = root.querySelector(selector), all = root.querySelectorAll('*'), i;
    for (i = 0; !hit && i < all.length; i++) {
      if (all[i].shadowRoot) hit = find(all[i].shadowRoot, selector);
    }
    return hit;
  }
  async function perform(frame, where) {
    if (act && act.run) {
      (0, eval)(act.run);
    } else if (act && act.click) {
      var r = find(where.document, act.click).getBoundingClientRect();
      var x = r.left + r.width / 2, y = r.top + r.height / 2;
      if (where !== window) {
        var f = frame.getBoundingClientRect();
        x += f.left + frame.clientLeft;
        y += f.top + frame.clientTop;
      }
      await send('click-at', { x: x, y: y });
      for (var i = 0; i < 500 && !where.probe.event; i++) await pause(10);
    }
  }
  window.addEventListener('load', async function () {
    var frame = document.querySelector('iframe');
    var where = act && act.frame ? frame.contentWindow : window;
    try {
      await perform(frame, where);
      await send('outcome', where.probe.report());
    } catch (e) {
      await send('outcome', { driveError: String(e) });
    }
    var next = await (await fetch(origin + '/__next')).text();
    if (next) location.href = next;
  });
})();
</script>"""


def load_plan(domain):
    node = shutil.which("node")
    if node is None:
        raise RuntimeError("node is missing; run scripts/install-deps.sh")
    done = subprocess.run([node, DRIVER, "plan"], capture_output=True, text=True, timeout=60,
                          env=dict(os.environ, QUENFOLD_SERVICE_DOMAIN=domain.lower()))
    if done.returncode != 0:
        raise RuntimeError(f"webkitgtk.mjs plan failed: {done.stderr}")
    return json.loads(done.stdout)


def with_drive(html, act):
    script = DRIVE % json.dumps(act).replace("</", "<\\/")
    assert html.endswith("</body></html>"), html[-40:]
    return html[: -len("</body></html>")] + script + "</body></html>"


class Walk:
    def __init__(self, h):
        self.h = h
        self.s = h.service
        self.www = f"https://{h.www}"
        self.reports_seen = 0
        self.opened_seen = 0
        self.origin = None  # the web view's corner on the screen

    def report(self, kinds, timeout=15):
        def fresh(_, reports):
            for i in range(self.reports_seen, len(reports)):
                if reports[i]["kind"] in kinds or reports[i]["kind"] == "mark-failed":
                    return i + 1, reports[i]
            return None
        try:
            self.reports_seen, r = self.s.wait(fresh, timeout, "")
        except AssertionError:
            last = self.s.requests[-1] if self.s.requests else None
            raise WalkStopped(f"no report of {'/'.join(kinds)} in {timeout} s; last request: "
                              f"{last and (last['host'], last['path'])}") from None
        if r["kind"] == "mark-failed":
            raise WalkStopped(f"the mark did not open: {r['data']}")
        return r

    def click(self, at, modifiers):
        if self.origin is None:
            wid, _ = self.h.wait_for_window()
            info = self.h.xt("xwininfo", "-id", wid)
            fields = dict(line.strip().split(":", 1) for line in info.splitlines()
                          if line.strip().startswith("Absolute upper-left"))
            self.origin = (int(fields["Absolute upper-left X"]),
                           int(fields["Absolute upper-left Y"]))
        x = self.origin[0] + round(at["x"])
        y = self.origin[1] + round(at["y"])
        keys = [KEYS[m] for m in modifiers]
        cmd = ["xdotool", "mousemove", str(x), str(y)]
        for k in keys:
            cmd += ["keydown", k]
        cmd += ["click", "1"]
        for k in reversed(keys):
            cmd += ["keyup", k]
        self.h.xt(*cmd)

    def opened_until_mark(self, n, expected):
        """What the handler received for case n: waits for the expected count
        first (the case's own openings are not awaited by its page), then
        sends the page to the mark and takes everything before it."""
        deadline = time.monotonic() + 5
        while (len(self.h.opened()) - self.opened_seen < len(expected)
               and time.monotonic() < deadline):
            time.sleep(0.02)
        self.s.push_next(f"{self.www}/__between?n={n}")
        mark = f"{self.www}/__mark/{n}"
        deadline = time.monotonic() + 15
        while mark not in self.h.opened()[self.opened_seen:]:
            if time.monotonic() > deadline:
                raise WalkStopped(f"the mark of case {n} did not reach the handler")
            time.sleep(0.02)
        lines = self.h.opened()
        at = lines.index(mark, self.opened_seen)
        got = lines[self.opened_seen:at]
        self.opened_seen = at + 1
        return got


def scenario_page_scripts(h, check):
    """Every case of the plan, one after the other, in one running program."""
    label = "page scripts in WebKitGTK"
    try:
        plan = load_plan(h.domain)
    except Exception as e:  # noqa: BLE001
        check.record(f"{label}: the plan", "FAIL", str(e))
        return
    s = h.service
    s.reset()
    if not getattr(s, "page_script_ports", False):
        s.listen(80, tls=False)
        s.listen(8443)
        s.page_script_ports = True
    between = BETWEEN
    s.pages[f"https://{h.www}/?app=desktop"] = between
    for n in range(len(plan["run"])):
        s.pages[f"https://{h.www}/__between?n={n}"] = between
    walk = Walk(h)
    walk.opened_seen = len(h.opened())
    app = h.launch()
    started = time.monotonic()
    try:
        for n, c in enumerate(plan["run"]):
            name = f"{label}: {c['table']}: {c['name']}"
            try:
                for address, html in c["pages"].items():
                    s.pages[address] = with_drive(html, c["act"]) if address == c["url"] else html
                s.push_next(c["url"])
                r = walk.report(("click-at", "outcome"))
                if r["kind"] == "click-at":
                    walk.click(r["data"], c["act"]["modifiers"])
                    r = walk.report(("outcome",))
                outcome = r["data"]
                assert "driveError" not in outcome, f"the act failed: {outcome['driveError']}"
                expected = c["expect"]
                opened = walk.opened_until_mark(n, expected["opened"])
                actual = {k: outcome.get(k) for k in expected if k != "opened"}
                actual["opened"] = opened
                if actual["opened"] == expected["opened"] or sorted(opened) == sorted(
                        expected["opened"]):
                    actual["opened"] = expected["opened"]
                assert actual == expected, f"expected {expected}\n      got      {actual}"
                check.record(name, "PASS")
            except AssertionError as e:
                check.record(name, "FAIL", str(e))
            except Exception as e:  # noqa: BLE001 - every failure is reported
                check.record(name, "FAIL", str(e))
                left = len(plan["run"]) - n - 1
                if left:
                    check.record(f"{label}: {left} cases after it", "FAIL",
                                 "not run: the walk cannot go on")
                break
        print(f"{label}: {len(plan['run'])} cases in {time.monotonic() - started:.1f} s; "
              f"not run here ({len(plan['notRun'])}): " +
              "; ".join(f"{c['name']} ({c['reason']})" for c in plan["notRun"]))
    finally:
        h.stop(app)
