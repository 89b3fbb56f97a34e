"""End-to-end scenarios of the window against pages that get in its way: a
content security policy, a page that hooks toJSON, a beforeunload handler the
user answers, a page that keeps calling window.stop(), crashes after a
sign-in, downloads with and without a gesture, a service that cannot be
reached, and the reload and history keys. Run by e2e.py inside its closed
world (harness.World)."""

import os
import subprocess
import time

START = "/?app=desktop"
POLICY = "default-src 'self'; script-src 'self' 'unsafe-inline'; connect-src 'self'"

# Shared by every scenario's act script: waits for the body, calls the
# bridge with a settled outcome.
PRELUDE = """
  if (document.readyState === 'loading')
    await new Promise((r) => document.addEventListener('DOMContentLoaded', r));
  const call = (name, args) => window.__QUENFOLD_BRIDGE__.invoke(name, args)
    .then((v) => ({ ok: v }), (e) => ({ err: String(e) }));
"""


def start_requests(h):
    """How often the start address has been asked of the service's host."""
    return len(h.service.requests_to(h.www, START))


def wait_start_request(h, after, what):
    """Waits for the start address to have been asked more than `after` times."""
    h.service.wait(lambda reqs, _: len([r for r in reqs if r["path"] == START]) > after, 20, what)


def click_and_wait_saved(h, x, saved):
    """Clicks the page at (x, 400) and waits up to 15 s for the file `saved`."""
    wid, _ = h.wait_for_window()
    h.xt("xdotool", "mousemove", "--window", wid, str(x), "400", "click", "1")
    deadline = time.monotonic() + 15
    while not os.path.exists(saved) and time.monotonic() < deadline:
        time.sleep(0.1)
    assert os.path.exists(saved), os.listdir(os.path.dirname(saved))


def pointer_on_window(h):
    """Moves the pointer over the main window: without a window manager the
    keyboard goes to the window under the pointer."""
    wid, _ = h.wait_for_window()
    h.xt("xdotool", "mousemove", "--window", wid, "640", "400")
    return wid


def press(h, *keys):
    pointer_on_window(h)
    h.xt("xdotool", "key", "--delay", "50", *keys)


def find_window(h, name, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                               env=dict(h.env), capture_output=True, text=True).stdout.split()
        if found:
            return found[0]
        time.sleep(0.1)
    return None


def answer_dialog(h, name, *keys):
    """Focuses the visible window called `name` and types `keys` into it."""
    wid = find_window(h, name)
    assert wid, f"no window {name!r} appeared"
    h.xt("xdotool", "mousemove", "--window", wid, "10", "10")
    h.xt("xdotool", "windowfocus", "--sync", wid)
    h.xt("xdotool", "key", "--delay", "50", *keys)
    deadline = time.monotonic() + 5
    while find_window(h, name, 0.2) and time.monotonic() < deadline:
        time.sleep(0.1)
    assert not find_window(h, name, 0.2), f"the window {name!r} is still open"


def redeems(h):
    return [r["path"] for r in h.service.requests_to(h.www, "/api/desktop/redeem")]


def wait_redeems(h, expected, timeout=20):
    h.service.wait(lambda reqs, _: len(redeems(h)) >= len(expected), timeout,
                   f"{len(expected)} redeem requests")
    time.sleep(1.0)  # a repeated request would have come by now
    got = redeems(h)
    assert got == expected, got


def second_launch(h, code):
    done = h.run_to_end(f"quenfold://sign-in?code={code}")
    assert done.returncode == 0, (done.returncode, done.stderr)


def scenario_policy_and_hooks(h, check):
    """A page with a content security policy (as a header and as a meta
    element) gets every feature; a page that hooks toJSON and the property
    look-ups never sees the key."""
    start = f"https://{h.www}/?app=desktop"
    meta = f"https://{h.www}/meta"
    hooked = f"https://{h.www}/hooked"
    s = h.service
    act = f"""(async function () {{{PRELUDE}
  const tag = location.pathname === '/' ? 'header' : location.pathname.slice(1);
  if (tag === 'hooked') {{
    const seen = [];
    const note = (v) => {{ try {{ seen.push(typeof v === 'object' && v !== null
      ? Object.keys(v).join(',') : String(v)); }} catch (e) {{ seen.push('?'); }} }};
    Object.prototype.toJSON = function () {{ note(this); return this; }};
    Object.defineProperty(Object.prototype, 'key', {{ configurable: true,
      get() {{ note('get key'); return undefined; }}, set(v) {{ note(v); }} }});
    const concat = String.prototype.concat;
    String.prototype.concat = function () {{ note(this); return concat.apply(this, arguments); }};
    const outcome = await call('plugin:opener|open_url', {{ url: 'https://elsewhere.example/hooked' }});
    delete Object.prototype.toJSON; delete Object.prototype.key;
    String.prototype.concat = concat;
    await report('hooked', {{ outcome, seen }});
    return;
  }}
  const open = await call('plugin:opener|open_url', {{ url: 'https://elsewhere.example/' + tag }});
  window.open('https://elsewhere.example/' + tag + '-popup');
  for (const href of ['https://elsewhere.example/' + tag + '-blank', 'mailto:' + tag + '@example.com']) {{
    const a = document.createElement('a');
    a.href = href;
    a.target = '_blank';
    document.body.appendChild(a);
    a.click();
  }}
  await report(tag, {{ open }});
  await new Promise((r) => setTimeout(r, 300));
  location.href = tag === 'header' ? '{meta}' : '{hooked}';
}})();
"""
    s.reset(act=act)
    page = ("<!doctype html><html><head><meta charset='utf-8'>{meta}<title>Policy</title>"
            "<script>window.report = function (kind, data) {{ return fetch('/__report', "
            "{{ method: 'POST', body: JSON.stringify({{ kind: kind, data: data }}) }}); }};"
            "</script><script src='/__act.js'></script></head><body></body></html>")
    with s.lock:
        s.pages[start] = page.format(meta="")
        s.page_headers[start] = [("Content-Security-Policy", POLICY)]
        s.pages[meta] = page.format(
            meta=f"<meta http-equiv='Content-Security-Policy' content=\"{POLICY}\">")
        s.pages[hooked] = page.format(meta="")
    before = len(h.opened())
    app = h.launch()
    try:
        for tag, how in (("header", "a header"), ("meta", "a meta element")):
            def policy(tag=tag):
                r = s.report(tag, 20)["data"]
                assert r == {"open": {"ok": None}}, r
                expected = sorted([f"https://elsewhere.example/{tag}",
                                   f"https://elsewhere.example/{tag}-popup",
                                   f"https://elsewhere.example/{tag}-blank",
                                   f"mailto:{tag}@example.com"])
                deadline = time.monotonic() + 10
                while time.monotonic() < deadline:
                    got = sorted(u for u in h.opened()[before:] if tag in u)
                    if got == expected:
                        break
                    time.sleep(0.1)
                assert got == expected, got
            check(f"a page whose content security policy comes in {how} still gets open_url, "
                  "window.open, _blank and mail links", policy)

        def hooks():
            r = s.report("hooked", 20)["data"]
            assert r["outcome"] == {"ok": None}, r
            assert not [v for v in r["seen"] if "key" in v], r["seen"]
            deadline = time.monotonic() + 10
            while "https://elsewhere.example/hooked" not in h.opened() and \
                    time.monotonic() < deadline:
                time.sleep(0.1)
            assert "https://elsewhere.example/hooked" in h.opened(), h.opened()
        check("a page that hooks toJSON, a key getter and String concat never sees the key; "
              "its call still works", hooks)
    finally:
        h.stop(app)


def scenario_held_navigations(h, check):
    """beforeunload answered with Stay and Leave; a page that keeps calling
    window.stop(); each code is requested exactly once, in order."""
    s = h.service
    # Every page of the tab (the redeem answers too) gets in the way the
    # same way.
    def act(mode):
        return f"""(async function () {{{PRELUDE}
  const mode = '{mode}';
  // Reported first: window.stop() cancels the page's own requests too.
  if (location.pathname === '/api/desktop/redeem')
    await report('redeem', {{ search: location.search }});
  else
    await report('armed', {{ mode }});
  if (mode === 'beforeunload') {{
    window.addEventListener('beforeunload', (e) => {{ e.preventDefault(); e.returnValue = ''; }});
    document.body.innerHTML = '<div style="position:fixed;inset:0">unsaved work</div>';
  }} else if (mode === 'stop') {{
    setInterval(() => window.stop(), 1);
    (function spin() {{ window.stop(); setTimeout(spin, 0); }})();
  }} else if (mode === 'navigate') {{
    setTimeout(() => location.replace('/?app=desktop&n=' + Date.now()), 150);
  }}
}})();
"""
    s.reset(act=act("beforeunload"))
    app = h.launch()
    try:
        def stay_then_leave():
            s.report("armed", 20)
            # The page may ask only after the user did something in it.
            pointer_on_window(h)
            h.xt("xdotool", "click", "1")
            time.sleep(0.3)
            second_launch(h, "stayed")
            assert find_window(h, "^Leave page$"), f"no question; redeems: {redeems(h)}"
            answer_dialog(h, "^Leave page$", "Escape")
            time.sleep(1.0)
            assert redeems(h) == [], redeems(h)
            # The queue is not held: the next code asks again and goes.
            second_launch(h, "left")
            answer_dialog(h, "^Leave page$", "alt+l")
            wait_redeems(h, ["/api/desktop/redeem?code=left"])
            r = s.report("redeem")["data"]
            assert r == {"search": "?code=left"}, r
        check("beforeunload: Stay on Page drops that sign-in and holds nothing; "
              "Leave Page redeems the next one once", stay_then_leave)
    finally:
        h.stop(app)

    for mode, what in (("stop", "keeps calling window.stop()"),
                       ("navigate", "keeps navigating itself")):
        s.reset(act=act(mode))
        # The answer takes a while, as over a real network: time for the
        # page to cut the load off after the request went out.
        s.redeem_delay = 0.5
        app = h.launch()
        try:
            def hostile(mode=mode):
                s.report("armed", 20)
                time.sleep(0.3)
                codes = [f"{mode}{i}" for i in range(3)]
                for code in codes:
                    second_launch(h, code)
                    # The answer reaches the window: the sign-in was not cut off.
                    s.wait(lambda _, reps, c=code: [r for r in reps if r["kind"] == "redeem" and
                                                    r["data"]["search"] == f"?code={c}"],
                           20, f"the redeem page of {code}")
                burst = [f"{mode}-burst{i}" for i in range(3)]
                for code in burst:
                    second_launch(h, code)
                wait_redeems(h, [f"/api/desktop/redeem?code={c}" for c in codes + burst])
            check(f"a page that {what} cannot cut off a sign-in: each code is requested once, "
                  "in order, and its answer shown", hostile)
        finally:
            h.stop(app)


def scenario_crash_after_redeem(h, check):
    """The web process dies while the window shows a redeem answer: the start
    address is loaded, the code is never requested again, and the crash
    page's Try again (after too many crashes) goes to the start address."""
    s = h.service
    s.reset(act="""(async function () {
  await report(location.pathname === '/api/desktop/redeem' ? 'redeem' : 'start',
               { search: location.search });
})();""")
    app = h.launch("quenfold://sign-in?code=crash1")
    try:
        def start_not_redeem():
            s.report("redeem", 20)
            starts = start_requests(h)
            h.kill_web_processes(app.pid)
            wait_start_request(h, starts, "the start address after the crash")
            time.sleep(1.0)
            assert redeems(h) == ["/api/desktop/redeem?code=crash1"], redeems(h)
        check("a crash on a redeem answer loads the start address, not the code again",
              start_not_redeem)

        def crash_page():
            # Two more crashes on redeem answers are still recovered; the
            # one after that gets the crash page.
            codes = ["crash1"]
            for code in ("crash2", "crash3", "crash4"):
                second_launch(h, code)
                codes.append(code)
                s.wait(lambda reqs, _, c=code: [r for r in reqs
                                                if r["path"].endswith(f"code={c}")],
                       20, f"the redeem of {code}")
                time.sleep(0.5)
                starts = start_requests(h)
                killed = h.kill_web_processes(app.pid)
                if code != "crash4":
                    wait_start_request(h, starts, "the start address after the crash")
            deadline = time.monotonic() + 10
            while not [p for p in h.web_processes(app.pid) if p not in killed]:
                assert time.monotonic() < deadline, "no web process shows the crash page"
                time.sleep(0.1)
            time.sleep(1.0)
            starts = start_requests(h)
            # The user asks: Tab to the button, Return.
            press(h, "Tab", "Return")
            wait_start_request(h, starts, "the start address from Try again")
            time.sleep(1.0)
            assert redeems(h) == [f"/api/desktop/redeem?code={c}" for c in codes], redeems(h)
        check("the crash page's Try again loads the start address; no code is requested twice",
              crash_page)
    finally:
        h.stop(app)


def scenario_history_after_redeem(h, check):
    """A page's history.back() after a sign-in lands where our empty document
    was in the history: the window goes to the start address, not blank, and
    the code is not requested again."""
    s = h.service
    s.reset(act="""(async function () {
  if (location.pathname === '/api/desktop/redeem') {
    await report('redeem', {});
    history.back();
    return;
  }
  await report('start', { search: location.search });
})();""")
    app = h.launch()
    try:
        def back():
            s.report("start", 20)
            starts = start_requests(h)
            second_launch(h, "history")
            s.report("redeem", 20)
            wait_start_request(h, starts, "the start address after history.back()")
            s.wait(lambda _, reps: len([r for r in reps if r["kind"] == "start"]) >= 2, 20,
                   "the start page shown again")
            assert redeems(h) == ["/api/desktop/redeem?code=history"], redeems(h)
        check("history.back() from a redeem answer shows the start address, not a blank window",
              back)
    finally:
        h.stop(app)


def scenario_downloads(h, check):
    """A hidden cross-origin frame cannot save a file; a user's click saves
    one into the XDG download folder without overwriting, and says where."""
    s = h.service
    folder = os.path.join(h.work, "home", "Fetched")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(h.work, "config", "user-dirs.dirs"), "w") as f:
        f.write('XDG_DOWNLOAD_DIR="$HOME/Fetched"\n')
    with open(os.path.join(folder, "report.txt"), "w") as f:
        f.write("kept\n")
    s.reset(act=f"""(async function () {{{PRELUDE}
  if (location.pathname !== '/') return;
  const frame = document.createElement('iframe');
  frame.style.display = 'none';
  frame.src = 'https://{h.other}/__download?hidden.txt';
  document.body.appendChild(frame);
  // Two links side by side: a plain one whose answer is an attachment, and
  // one with the download attribute.
  for (const [name, side, attr] of [['report.txt', 'left', false], ['second.txt', 'right', true]]) {{
    const a = document.createElement('a');
    a.href = '/__download?' + name;
    if (attr) a.download = '';
    a.textContent = name;
    a.style = 'position:fixed;top:0;bottom:0;width:50%;display:block;background:#fff;' + side + ':0';
    document.body.appendChild(a);
  }}
  await new Promise((r) => setTimeout(r, 2000));
  await report('ready', {{}});
}})();""")
    app = h.launch()
    try:
        def hidden_frame():
            s.report("ready", 20)
            s.wait(lambda reqs, _: [r for r in reqs if "hidden.txt" in r["path"]], 10,
                   "the hidden frame's request")
            time.sleep(1.0)
            found = [os.path.join(d, n) for d, _, names in os.walk(os.path.join(h.work, "home"))
                     for n in names if n.startswith("hidden")]
            assert found == [], found
        check("a hidden cross-origin frame's download without a gesture saves nothing",
              hidden_frame)

        def clicked():
            saved = os.path.join(folder, "report (1).txt")
            click_and_wait_saved(h, 320, saved)
            with open(saved) as f:
                assert f.read() == "payload of report.txt\n"
            with open(os.path.join(folder, "report.txt")) as f:
                assert f.read() == "kept\n"
            assert find_window(h, "^Download saved$"), "the user was not told"
            answer_dialog(h, "^Download saved$", "Return")
        check("a clicked download goes to the XDG download folder under a new name, the "
              "existing file is kept, and the user is told", clicked)

        def download_attribute():
            click_and_wait_saved(h, 960, os.path.join(folder, "second.txt"))
            answer_dialog(h, "^Download saved$", "Return")
        check("a clicked link with the download attribute saves its file too", download_attribute)
    finally:
        h.stop(app)
        os.remove(os.path.join(h.work, "config", "user-dirs.dirs"))


# The gesture table: what one click allows. Each row's page is told its mode
# by /__next; every page covers the window, so the click lands in it (or in
# the frame that covers it).
GESTURE_ROWS = [
    # mode, what, the files the click's page asks for, the ones saved
    ("top", "a click in the top page: its own download is saved, a second one is not",
     ["top.txt", "again.txt"], ["top.txt"]),
    ("frames", "a click that adds hidden same-origin frames on timers: none is saved",
     [f"frames-{i}.txt" for i in range(10)], []),
    ("frame-attribute", "a click that makes a hidden frame follow a link with the download "
     "attribute: not saved", ["attribute.txt"], []),
    ("late", "a click, then a hidden cross-origin frame's download 3 s later: not saved",
     ["late.txt"], []),
    ("frame-click", "a click inside a cross-origin frame, then the top page's download: "
     "not saved", ["after-frame.txt"], []),
]


def gesture_script(h):
    return f"""(async function () {{{PRELUDE}
  if (location.pathname !== '/') return;
  const mode = await (await fetch('/__next')).text();
  const download = (name) => '/__download?' + name;
  const hidden = (src) => {{
    const f = document.createElement('iframe');
    f.style.display = 'none';
    f.src = src;
    document.body.appendChild(f);
  }};
  const cover = document.createElement('div');
  cover.style = 'position:fixed;inset:0;background:#fff';
  document.body.appendChild(cover);
  if (mode === 'top') {{
    cover.addEventListener('click', () => {{
      location.href = download('top.txt');
      setTimeout(() => hidden(download('again.txt')), 300);
    }});
  }} else if (mode === 'frames') {{
    cover.addEventListener('click', () => {{
      let i = 0;
      const timer = setInterval(() => {{
        hidden(download('frames-' + i + '.txt'));
        if (++i === 10) clearInterval(timer);
      }}, 50);
    }});
  }} else if (mode === 'frame-attribute') {{
    cover.addEventListener('click', () => {{
      const f = document.createElement('iframe');
      f.style.display = 'none';
      document.body.appendChild(f);
      const a = f.contentDocument.createElement('a');
      a.href = download('attribute.txt');
      a.download = '';
      f.contentDocument.body.appendChild(a);
      a.click();
    }});
  }} else if (mode === 'late') {{
    // The click's own navigation (a visible frame's page), then the download.
    const shown = document.createElement('iframe');
    shown.style = 'position:fixed;bottom:0;right:0;width:10px;height:10px;border:0';
    document.body.appendChild(shown);
    cover.addEventListener('click', () => {{
      shown.src = '/frame';
      setTimeout(() => hidden('https://{h.other}' + download('late.txt')), 3000);
    }});
  }} else if (mode === 'frame-click') {{
    const frame = document.createElement('iframe');
    frame.src = 'https://{h.other}/gesture-frame';
    frame.style = 'position:fixed;inset:0;width:100%;height:100%;border:0';
    document.body.appendChild(frame);
    window.addEventListener('message', (e) => {{
      if (e.data === 'clicked') location.href = download('after-frame.txt');
    }});
    await new Promise((r) => frame.addEventListener('load', r));
  }}
  await report('ready-' + mode, {{}});
}})();"""


# Covers its window; a click navigates itself (a gesture navigation of its
# own) and tells the top page.
GESTURE_FRAME = """<!doctype html><body style="margin:0">
<div id="c" style="position:fixed;inset:0;background:#eee"></div><script>
document.getElementById('c').addEventListener('click', () => {
  parent.postMessage('clicked', '*');
  location.href = '/frame';
});
</script></body>"""


def scenario_download_gestures(h, check):
    """One click allows one download, by the document that received it, soon
    after; everything else is refused without a word to the user and with
    one line on standard error each."""
    s = h.service
    folder = os.path.join(h.work, "home", "Gestures")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(h.work, "config", "user-dirs.dirs"), "w") as f:
        f.write('XDG_DOWNLOAD_DIR="$HOME/Gestures"\n')
    s.reset(act=gesture_script(h))
    s.pages[f"https://{h.other}/gesture-frame"] = GESTURE_FRAME
    s.push_next(GESTURE_ROWS[0][0])
    app = h.launch()
    try:
        for i, (mode, what, asked, saved) in enumerate(GESTURE_ROWS):
            def row(i=i, mode=mode, asked=asked, saved=saved):
                if i > 0:
                    s.push_next(mode)
                    press(h, "F5")
                s.report("ready-" + mode, 30)
                wid, _ = h.wait_for_window()
                h.xt("xdotool", "mousemove", "--window", wid, "640", "400", "click", "1")
                s.wait(lambda reqs, _: all(any(r["path"] == "/__download?" + n for r in reqs)
                                           for n in asked), 15, f"the requests of {asked}")
                for _ in saved:
                    answer_dialog(h, "^Download saved$", "Return")
                time.sleep(1.5)  # a late save would have landed by now
                assert sorted(os.listdir(folder)) == sorted(saved), os.listdir(folder)
                refused = [n for n in asked if n not in saved]
                app.log.seek(0)
                lines = [line for line in app.log if "download" in line and "refused" in line]
                for name in refused:
                    mentions = [line for line in lines if f"?{name})" in line]
                    assert len(mentions) == 1, (name, lines)
                assert not find_window(h, "^Download", 0.5), "the user was told of a refusal"
                for name in saved:
                    os.remove(os.path.join(folder, name))
            check(what, row)
    finally:
        h.stop(app)
        os.remove(os.path.join(h.work, "config", "user-dirs.dirs"))


def scenario_unreachable_and_keys(h, check):
    """The service cannot be reached: a branded page with Try again, no retry
    on its own; F5, Ctrl+R, Alt+Left and Alt+Right work."""
    s = h.service
    s.reset(act="""(function () {
  window.addEventListener('pageshow', () => report('shown', { path: location.pathname }));
  if (location.pathname === '/' && !sessionStorage.getItem('moved')) {
    sessionStorage.setItem('moved', '1');
    setTimeout(() => { location.href = '/second'; }, 300);
  }
})();""")
    with s.lock:
        s.refuse = True
    app = h.launch()

    def shown():
        with s.lock:
            return [r["data"]["path"] for r in s.reports if r["kind"] == "shown"]

    def wait_shown(count, what):
        s.wait(lambda _, reps: len([r for r in reps if r["kind"] == "shown"]) >= count, 20, what)
        return shown()

    try:
        def failure_page():
            s.wait(lambda reqs, _: [r for r in reqs if r["path"] == START], 20,
                   "the start address")
            wid, _ = h.wait_for_window()
            time.sleep(2.0)
            assert len(s.requests_to(h.www, START)) == 1, "retried on its own"
            shot = os.path.join(h.artifacts, "load-failure.png")
            h.x("import", "-window", wid, shot)
            colours = h.x("convert", shot, "-format", "%c", "histogram:info:")
            assert "2F5BD3" in colours.upper(), "no branded page with its button"
            with s.lock:
                s.refuse = False
            press(h, "Tab", "Return")
            paths = wait_shown(1, "the page after Try again")
            assert paths[0] == "/", paths
        check("an unreachable service shows a branded page (load-failure.png) and retries only "
              "on Try again", failure_page)

        def keys():
            assert wait_shown(2, "the page's own move")[1] == "/second", shown()
            press(h, "alt+Left")
            assert wait_shown(3, "Alt+Left")[2] == "/", shown()
            press(h, "alt+Right")
            assert wait_shown(4, "Alt+Right")[3] == "/second", shown()
            press(h, "F5")
            assert wait_shown(5, "F5")[4] == "/second", shown()
            press(h, "ctrl+r")
            assert wait_shown(6, "Ctrl+R")[5] == "/second", shown()
        check("Alt+Left, Alt+Right, F5 and Ctrl+R go back, forward and reload", keys)
    finally:
        h.stop(app)


def scenario_private_data_folder(h, check):
    """Under umask 000 the data folder is created 0700, and an existing one
    open to everyone is made private."""
    identifier = ".".join(reversed(h.domain.split("."))) + ".desktop"

    def start_in(data_home):
        h.service.reset()
        env = dict(h.env, XDG_DATA_HOME=data_home)
        app = subprocess.Popen([h.binary], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, preexec_fn=lambda: os.umask(0))
        h.processes.append(app)
        try:
            h.service.wait(lambda reqs, _: [r for r in reqs if r["path"] == START], 20,
                           "the start address")
        finally:
            h.stop(app)
        return os.stat(os.path.join(data_home, identifier)).st_mode & 0o7777

    def created():
        mode = start_in(os.path.join(h.work, "fresh-data", "deeper"))
        assert mode == 0o700, oct(mode)
    check("under umask 000 a new data folder is private (0700)", created)

    def tightened():
        home = os.path.join(h.work, "open-data")
        os.makedirs(os.path.join(home, identifier))
        os.chmod(os.path.join(home, identifier), 0o777)
        mode = start_in(home)
        assert mode == 0o700, oct(mode)
    check("an existing data folder open to everyone is made private (0700)", tightened)


SCENARIOS = (scenario_private_data_folder, scenario_policy_and_hooks, scenario_held_navigations,
             scenario_crash_after_redeem, scenario_history_after_redeem,
             scenario_downloads, scenario_download_gestures, scenario_unreachable_and_keys)
