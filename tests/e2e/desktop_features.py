"""End-to-end scenarios of what desktop users expect of the window: the zoom
keys and Ctrl+scroll, Ctrl+Q (with and without a beforeunload page), the
spell-checker's suggestions, the page's language, the notification
permission (a recording notification service on the test bus), a download
that never ends, and the engine switch in the engine's processes. Run by
e2e.py inside its closed world (harness.World)."""

import json
import os
import subprocess
import sys
import time

from shell_pages import answer_dialog, find_window, pointer_on_window, press

HERE = os.path.dirname(os.path.abspath(__file__))
SWITCH = "WEBKIT_DISABLE_DMABUF_RENDERER"


def reports(h, kind):
    with h.service.lock:
        return [r for r in h.service.reports if r["kind"] == kind]


def wait_report(h, kind, accept, what, timeout=15):
    """Waits for a report of `kind` whose data `accept` takes; returns it."""
    return h.service.wait(
        lambda _, reps: next((r for r in reversed(reps) if r["kind"] == kind and accept(r["data"])),
                             None), timeout, what)["data"]


def ended(app, timeout):
    try:
        return app.wait(timeout)
    except subprocess.TimeoutExpired:
        return None


# --- zoom and quit -----------------------------------------------------------

SIZE_ACT = """(function () {
  const tell = () => report('size', { width: window.visualViewport.width,
    inner: window.innerWidth, ratio: window.devicePixelRatio, loads: performance.now() });
  window.addEventListener('resize', tell);
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', tell);
  else tell();
})();"""


def scenario_zoom_and_quit(h, check):
    s = h.service
    s.reset(act=SIZE_ACT)
    app = h.launch()
    try:
        def width_at(level, what):
            # The page's layout width in CSS pixels is the view's width over the zoom.
            expected = 1280 / level
            return wait_report(h, "size", lambda d: abs(d["inner"] - expected) < 2, what)

        def zoom():
            width_at(1.0, "the page at 100 %")
            press(h, "ctrl+plus", "ctrl+plus")
            got = width_at(1.25, "the page at 125 % after Ctrl+plus twice")
            assert abs(got["width"] - 1024) < 20, got  # the visual viewport follows
            press(h, "ctrl+minus")
            width_at(1.1, "the page at 110 % after Ctrl+minus")
            press(h, "ctrl+0")
            width_at(1.0, "the page at 100 % after Ctrl+0")
            wid = pointer_on_window(h)
            h.xt("xdotool", "keydown", "--window", wid, "ctrl", "click", "4", "keyup", "ctrl")
            width_at(1.1, "the page at 110 % after Ctrl+scroll up")
            h.xt("xdotool", "keydown", "--window", wid, "ctrl", "click", "5", "click", "5",
                 "keyup", "ctrl")
            width_at(0.9, "the page at 90 % after Ctrl+scroll down twice")
            before = len(reports(h, "size"))
            press(h, "F5")
            s.wait(lambda _, reps: len([r for r in reps if r["kind"] == "size"]) > before, 15,
                   "the page reloaded")
            last = reports(h, "size")[-1]["data"]
            assert abs(last["inner"] - 1280 / 0.9) < 2, last
        check("Ctrl+plus, Ctrl+minus, Ctrl+0 and Ctrl+scroll zoom the page; the zoom holds "
              "across a reload", zoom)

        def quit_plain():
            press(h, "ctrl+q")
            status = ended(app, 10)
            assert status == 0, (status, open(app.log.name).read()[-2000:])
        check("Ctrl+Q ends the program (status 0)", quit_plain)
    finally:
        h.stop(app)

    s.reset(act="""(function () {
  window.addEventListener('beforeunload', (e) => { e.preventDefault(); e.returnValue = ''; });
  // The engine lets the first page of a window close it; ours stays.
  report('armed', {}).then(() => window.close());
})();""")
    app = h.launch()
    try:
        def quit_asks():
            s.report("armed", 20)
            assert ended(app, 1.0) is None, "the page's window.close() ended the program"
            # The page may ask only after the user did something in it.
            pointer_on_window(h)
            h.xt("xdotool", "click", "1")
            time.sleep(0.3)
            press(h, "ctrl+q")
            assert find_window(h, "^Leave page$"), "no question"
            answer_dialog(h, "^Leave page$", "Escape")
            assert ended(app, 1.5) is None, "the program ended though the user stayed"
            press(h, "ctrl+q")
            answer_dialog(h, "^Leave page$", "alt+l")
            status = ended(app, 10)
            assert status == 0, (status, open(app.log.name).read()[-2000:])
        check("Ctrl+Q on a page with beforeunload asks; Stay keeps the program, Leave ends it; "
              "the page's own window.close() closes nothing",
              quit_asks)
    finally:
        h.stop(app)


# --- spelling and language ------------------------------------------------------

# The page's textarea holds a misspelt word; FOCUS says whether the page puts
# the focus in it at once (else the user's click does, later).
SPELL_ACT = """(function () {
  const start = () => {
    document.body.innerHTML = '<textarea id="t" spellcheck="true" style="position:fixed;'
      + 'left:0;top:0;width:600px;height:200px;font:48px monospace">helo</textarea>';
    const t = document.getElementById('t');
    if (FOCUS) t.focus();
    t.addEventListener('input', () => report('text', { value: t.value }));
    report('ready', {});
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();"""


def scenario_spelling(h, check):
    # The spell-checker is loaded when a text field first gets the focus: by
    # the page, or by the user's right-click itself, a second after the page
    # has settled.
    s = h.service
    for focus, how in (("true", "the page focuses the field"),
                       ("false", "the right-click is the field's first focus")):
        s.reset(act=SPELL_ACT.replace("FOCUS", focus))
        app = h.launch(env={"LANGUAGE": "en_US"})
        try:
            def suggestion():
                s.report("ready", 20)
                wid, _ = h.wait_for_window()
                if focus == "false":
                    time.sleep(1.0)
                # Right-click the word, then the menu's first entry.
                h.xt("xdotool", "mousemove", "--window", wid, "40", "30", "click", "3")
                time.sleep(1.0)
                h.xt("xdotool", "key", "--delay", "100", "Down", "Return")
                value = wait_report(h, "text", lambda d: True, "the text after the menu")["value"]
                assert value != "helo" and value.strip().isalpha(), value
            check(f"a misspelt word in a textarea gets the spell-checker's suggestions in its "
                  f"context menu (en_US dictionary); {how}", suggestion)
        finally:
            h.stop(app)


LANGUAGE_ACT = """(function () {
  report('language', { language: navigator.language, languages: navigator.languages });
})();"""


def scenario_language(h, check):
    s = h.service
    rows = (
        ({"LANG": "C.UTF-8", "LANGUAGE": ""}, "en-US"),
        ({"LANG": "POSIX", "LANGUAGE": ""}, "en-US"),
        ({"LANG": "de_CH.UTF-8", "LANGUAGE": ""}, "de-CH"),
        ({"LANG": "C.UTF-8", "LANGUAGE": "pt_BR:pt"}, "pt-BR"),
    )

    def table():
        wrong = []
        for env, expected in rows:
            s.reset(act=LANGUAGE_ACT)
            app = h.launch(env=env)
            try:
                got = s.report("language", 20)["data"]["language"]
            finally:
                h.stop(app)
            if got != expected:
                wrong.append((env, got, expected))
        assert not wrong, wrong
    check("navigator.language is a language tag: en-US for the C and POSIX locales, "
          "de-CH for de_CH.UTF-8", table)


# --- notifications -----------------------------------------------------------

def notify_act(h):
    return f"""(async function () {{
  if (location.pathname === '/frame-ask') {{
    await new Promise((r) => window.addEventListener('click', r, {{ once: true }}));
    report('frame', {{ origin: location.origin, answer: await Notification.requestPermission() }});
    return;
  }}
  if (!location.pathname.startsWith('/ask')) return;
  const before = Notification.permission;
  const ask = new URLSearchParams(location.search).has('ask');
  if (ask) {{
    // The engine lets a page ask only while the user is doing something in it.
    report('waiting', {{ origin: location.origin }});
    await new Promise((r) => window.addEventListener('click', r, {{ once: true }}));
  }}
  const answer = ask ? await Notification.requestPermission() : Notification.permission;
  if (answer === 'granted')
    new Notification('Title from ' + location.host, {{ body: 'Body from ' + location.host }});
  report('asked', {{ origin: location.origin, before, answer }});
  if (location.host === '{h.www}' && location.search.includes('frames')) {{
    for (const [host, left] of [['{h.other}', 0], ['{h.www}', 640]]) {{
      const f = document.createElement('iframe');
      f.style = 'position:fixed;top:0;width:640px;height:820px;border:0;left:' + left + 'px';
      f.src = 'https://' + host + '/frame-ask';
      document.body.appendChild(f);
    }}
  }}
  const next = await (await fetch('/__next')).text();
  if (next) location.href = next;
}})();"""


def scenario_notifications(h, check):
    s = h.service
    log = os.path.join(h.work, "notifications.log")
    service = subprocess.Popen([sys.executable, os.path.join(HERE, "..", "harness",
                                                             "notifications.py"), log],
                               env=h.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               text=True)
    h.processes.append(service)
    assert service.stdout.readline().strip() == "ready", "no notification service"
    home = {"XDG_DATA_HOME": os.path.join(h.work, "notify-data")}

    def shown():
        if not os.path.exists(log):
            return []
        with open(log) as f:
            return [json.loads(line) for line in f]

    def click_when_waiting(origin):
        wait_report(h, "waiting", lambda d: d["origin"] == origin, f"{origin} ready to ask", 20)
        pointer_on_window(h)
        h.xt("xdotool", "click", "1")

    def wait_asked(origin):
        return wait_report(h, "asked", lambda d: d["origin"] == origin, f"the answer of {origin}",
                           20)

    www, other = f"https://{h.www}", f"https://{h.other}"
    s.reset(act=notify_act(h))
    start = f"{www}/?app=desktop"
    with s.lock:
        s.pages[start] = ("<!doctype html><script>location.replace('/ask?ask&frames')"
                          "</script>")
    app = h.launch(env=home)
    try:
        def allow():
            click_when_waiting(www)
            assert find_window(h, "^Notifications$", 20), (
                f"no question; {h.service.describe()}; {open(app.log.name).read()[-3000:]}")
            answer_dialog(h, "^Notifications$", "alt+a")
            got = wait_asked(www)
            assert got["answer"] == "granted", got
            deadline = time.monotonic() + 10
            while not shown() and time.monotonic() < deadline:
                time.sleep(0.1)
            assert [(n["summary"], n["body"]) for n in shown()] == [
                (f"Title from {h.www}", f"Body from {h.www}")], shown()
        check("Allow: the page's permission is granted and its notification reaches the "
              "desktop's notification service with its title and body", allow)

        def frames():
            # A click in each frame lets it ask (the top origin is allowed by now).
            wid, _ = h.wait_for_window()
            time.sleep(1.0)
            for x in ("320", "960"):
                h.xt("xdotool", "mousemove", "--window", wid, x, "400", "click", "1")
            got = {}
            deadline = time.monotonic() + 15
            while len(got) < 2 and time.monotonic() < deadline:
                got = {r["data"]["origin"]: r["data"]["answer"] for r in reports(h, "frame")}
                time.sleep(0.1)
            assert got == {other: "denied", www: "denied"}, got
            assert not find_window(h, "^Notifications$", 0.5), "a frame's request asked"
        check("requests from frames (of another origin or the same) are denied without asking",
              frames)

        def refuse():
            s.push_next(f"{other}/ask?ask")
            click_when_waiting(other)
            assert find_window(h, "^Notifications$", 20), "no question"
            answer_dialog(h, "^Notifications$", "alt+d")
            got = wait_asked(other)
            assert got["answer"] == "denied", got
            time.sleep(1.0)
            assert len(shown()) == 1, shown()
        check("Don't Allow: the permission is denied and nothing is shown", refuse)

        def outside():
            s.push_next("https://elsewhere.example/ask?ask")
            click_when_waiting("https://elsewhere.example")
            got = wait_asked("https://elsewhere.example")
            assert got["answer"] == "denied", got
            assert not find_window(h, "^Notifications$", 0.5), "an outside origin asked"
            assert len(shown()) == 1, shown()
        check("an origin outside the service domain is denied without asking", outside)
    finally:
        h.stop(app)

    with s.lock:
        s.pages[start] = "<!doctype html><script>location.replace('/ask')</script>"
    app = h.launch(env=home)
    try:
        def restart():
            # The page reads its permission (the engine's first read of a page
            # can still say "default"; the next has the remembered answer).
            got = wait_asked(www)
            assert got["answer"] == "granted", got
            s.push_next(f"{other}/ask?ask")
            click_when_waiting(other)
            got = wait_asked(other)
            assert got["answer"] == "denied", got
            assert not find_window(h, "^Notifications$", 0.5), "asked again"
            deadline = time.monotonic() + 10
            while len(shown()) < 2 and time.monotonic() < deadline:
                time.sleep(0.1)
            assert len(shown()) == 2 and shown()[1]["summary"] == f"Title from {h.www}", shown()
        check("after a restart both answers hold without asking again", restart)
    finally:
        h.stop(app)
        service.terminate()
        service.wait(5)


# --- a download that never ends ----------------------------------------------

def scenario_endless_download(h, check):
    s = h.service
    folder = os.path.join(h.work, "home", "Endless")
    os.makedirs(folder, exist_ok=True)
    dirs = os.path.join(h.work, "config", "user-dirs.dirs")
    with open(dirs, "w") as f:
        f.write('XDG_DOWNLOAD_DIR="$HOME/Endless"\n')
    s.reset(act="""(function () {
  const start = () => {
    const a = document.createElement('a');
    a.href = '/__endless?endless.bin';
    a.textContent = 'endless';
    a.style = 'position:fixed;inset:0;display:block;background:#fff';
    document.body.appendChild(a);
    report('ready', {});
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();""")
    app = h.launch()

    def files():
        return sorted(os.listdir(folder))

    def click():
        wid, _ = h.wait_for_window()
        h.xt("xdotool", "mousemove", "--window", wid, "640", "400", "click", "1")

    try:
        def cancel():
            s.report("ready", 20)
            click()
            assert find_window(h, "^Downloading$", 10), f"no progress shown; {files()}"
            time.sleep(2.0)
            assert find_window(h, "^Downloading$", 0.2), "the progress went away"
            answer_dialog(h, "^Downloading$", "Escape")
            time.sleep(1.0)
            assert files() == [], files()
            assert not find_window(h, "^Download not saved$", 0.5), "a cancel was reported"
        check("an endless download shows its progress; Cancel stops it and leaves no file",
              cancel)

        def floor():
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=48m", "tmpfs", folder],
                           check=True)
            try:
                click()
                # The free space is watched all along: a download that fills the
                # disk and is removed after would leave it free at the end.
                lowest = None
                deadline = time.monotonic() + 30
                while not find_window(h, "^Download not saved$", 0.05):
                    assert time.monotonic() < deadline, f"not stopped; {files()}"
                    st = os.statvfs(folder)
                    free = st.f_bavail * st.f_frsize
                    lowest = free if lowest is None else min(lowest, free)
                    time.sleep(0.02)
                assert lowest is not None and lowest >= 1024 * 1024, f"only {lowest} bytes left"
                assert not find_window(h, "^Downloading$", 0.5), "the progress stayed"
                assert files() == [], files()
                answer_dialog(h, "^Download not saved$", "Return")
            finally:
                subprocess.run(["umount", folder], check=False)
        check("an endless download stops before the disk's free space drops below its floor "
              "(48 MiB tmpfs), says so, and leaves no file", floor)
    finally:
        h.stop(app)
        os.remove(dirs)


# --- the engine switch ---------------------------------------------------------

def environ_of(pid):
    with open(f"/proc/{pid}/environ", "rb") as f:
        return dict(item.split(b"=", 1) for item in f.read().split(b"\0") if b"=" in item)


def engine_processes(h, pid):
    found = {}
    deadline = time.monotonic() + 20
    while len(found) < 2 and time.monotonic() < deadline:
        for child in h.descendants(pid):
            try:
                with open(f"/proc/{child}/comm") as f:
                    comm = f.read().strip()
            except OSError:
                continue
            for kind in ("WebKitNetworkP", "WebKitWebProce"):
                if comm.startswith(kind):
                    found[kind] = child
        time.sleep(0.1)
    assert len(found) == 2, found
    return found


def scenario_engine_environment(h, check):
    s = h.service

    def run(user_env):
        s.reset(act="report('up', {});")
        app = h.launch(env=user_env)
        try:
            s.report("up", 20)
            return {kind: environ_of(pid).get(SWITCH.encode())
                    for kind, pid in engine_processes(h, app.pid).items()}
        finally:
            h.stop(app)

    def decided_once():
        assert SWITCH not in h.env and h.env.get("LIBGL_ALWAYS_SOFTWARE") == "1", h.env
        got = run({})
        assert got == {"WebKitNetworkP": b"1", "WebKitWebProce": b"1"}, got
        got = run({SWITCH: "0"})
        assert got == {"WebKitNetworkP": b"0", "WebKitWebProce": b"0"}, got
    check(f"the engine's network and web processes see the {SWITCH} the program decided "
          "before any thread (1 with software GL, the user's own 0 unchanged)", decided_once)


SCENARIOS = (scenario_zoom_and_quit, scenario_spelling, scenario_language,
             scenario_notifications, scenario_endless_download, scenario_engine_environment)
