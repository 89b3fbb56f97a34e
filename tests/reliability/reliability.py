#!/usr/bin/env python3
"""Reliability of the shipped `quenfold` executable in WebKitGTK: second
launches in a row and at once, the engine's web process dying, a read-only
data home, bad arguments and handoff messages, and hostile pages against the
real bridge and policy.

The closed world is the end-to-end suite's (tests/e2e/e2e.py: own network and
mount namespace, hosts file, test CA, Xvfb, session bus, fake handlers), with
more host names and a service that also answers on another port and over
plain HTTP (service.py).
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
import harness  # noqa: E402  (the closed world of the end-to-end suite)

SEQUENTIAL_LAUNCHES = 200
CONCURRENT_LAUNCHES = 20
REDEEM = "/api/desktop/redeem?code="


class World(harness.World):
    """The end-to-end harness with the lookalike hosts and this suite's service."""
    ca_name = "Quenfold reliability test CA"
    # Each launch here may leave a first instance behind: the next one must
    # find the bus name free.
    stop = harness.World.stop_instance

    def __init__(self, binary, domain, artifacts):
        super().__init__(binary, domain, artifacts)
        self.hosts = [self.www, domain, self.other, "elsewhere.example", f"www.{domain}.evil.test",
                      f"{domain}.evil.test", "evil.test"]

    def make_service(self, certificate, key):
        import service
        return service.Service(certificate, key)

    def first_instance(self, *args):
        """Starts the first instance and waits until its page has loaded."""
        app = self.launch(*args)
        self.service.wait(lambda reqs, _: [r for r in reqs if r["host"] == self.www], 30,
                          "the first instance's first request")
        return app

    def redeems(self):
        return [p[len(REDEEM):] for p in self.service.paths(REDEEM)]

    def wait_redeems(self, count, timeout=30):
        self.service.wait(lambda reqs, _: len([r for r in reqs if r["path"].startswith(REDEEM)])
                          >= count, timeout, f"{count} redeem requests")
        time.sleep(1.0)  # a doubled request would have arrived by now
        return self.redeems()


# --- load: second launches ----------------------------------------------------

def scenario_sequential(w, check):
    w.service.reset()
    app = w.first_instance()
    try:
        codes = [f"seq{i:03d}" for i in range(SEQUENTIAL_LAUNCHES)]
        statuses = []

        def launches():
            started = time.monotonic()
            for code in codes:
                statuses.append(w.run_to_end(f"quenfold://sign-in?code={code}").returncode)
            bad = [(c, s) for c, s in zip(codes, statuses) if s != 0]
            assert not bad, bad
            return f"{time.monotonic() - started:.1f} s"
        check(f"{SEQUENTIAL_LAUNCHES} second launches in a row each exit 0", launches)

        def order():
            got = w.wait_redeems(len(codes))
            assert got == codes, [(i, a, b) for i, (a, b) in enumerate(zip(got, codes)) if a != b][:5] \
                or (len(got), len(codes))
        check(f"exactly {SEQUENTIAL_LAUNCHES} redeem requests, in launch order", order)

        def still_running():
            assert app.poll() is None, app.returncode
        check("the first instance still runs", still_running)
    finally:
        w.stop(app)


def scenario_concurrent(w, check):
    w.service.reset()
    codes = [f"par{i:02d}" for i in range(CONCURRENT_LAUNCHES)]
    launched = [w.launch(f"quenfold://sign-in?code={c}") for c in codes]
    try:
        def one_first():
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline and sum(p.poll() is None for p in launched) > 1:
                time.sleep(0.1)
            running = [p for p in launched if p.poll() is None]
            assert len(running) == 1, f"{len(running)} still running"
            bad = [p.returncode for p in launched if p.poll() is not None and p.returncode != 0]
            assert not bad, bad
        check(f"{CONCURRENT_LAUNCHES} launches at once: one first instance, every other exits 0",
              one_first)

        def each_once():
            got = w.wait_redeems(len(codes))
            assert sorted(got) == codes, got
        check("every code of the launches at once is redeemed exactly once", each_once)
    finally:
        for p in launched:
            if p.poll() is None:
                w.stop(p)


# --- faults -------------------------------------------------------------------

def scenario_web_process_dies(w, check):
    w.service.reset(act="report('loaded', {});")
    app = w.first_instance()
    try:
        w.service.report("loaded")

        def kill_and_wait_for_reload():
            before = len(w.service.paths("/?app=desktop"))
            w.kill_web_processes(app.pid)
            w.service.wait(lambda reqs, _: len([r for r in reqs if r["path"] == "/?app=desktop"])
                           > before, 20, "the page's reload after the crash")

        def reloaded():
            kill_and_wait_for_reload()
            w.service.wait(lambda _, reps: len([r for r in reps if r["kind"] == "loaded"]) >= 2,
                           20, "the reloaded page's script")
            assert app.poll() is None, app.returncode
        check("the engine's web process killed: the page is reloaded and the program runs on",
              reloaded)

        def crash_loop():
            # Two more crashes are reloaded (three within the window); the
            # next one gets the error page: no reload request, yet a live web
            # process shows it and the program runs on.
            kill_and_wait_for_reload()
            kill_and_wait_for_reload()
            before = len(w.service.paths("/?app=desktop"))
            killed = w.kill_web_processes(app.pid)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:
                fresh = [p for p in w.web_processes(app.pid) if p not in killed]
                if fresh:
                    break
                time.sleep(0.1)
            assert fresh, "no web process shows the error page"
            time.sleep(1.0)
            assert len(w.service.paths("/?app=desktop")) == before, "reloaded past the limit"
            assert app.poll() is None, app.returncode
        check("a page that keeps killing the web process gets an error page, not a reload loop",
              crash_loop)
    finally:
        w.stop(app)


def scenario_read_only_data_home(w, check):
    def refused():
        home = os.path.join(w.work, "read-only-data")
        os.makedirs(home)
        harness.sh("mount", "-t", "tmpfs", "-o", "ro,size=1m", "tmpfs", home)
        before = snapshot(w.work, skip=home)
        done = w.run_to_end(env={"XDG_DATA_HOME": home}, timeout=30)
        lines = [line for line in done.stderr.splitlines() if line.strip()]
        assert done.returncode != 0, done.returncode
        mentions = [line for line in lines if home in line]
        assert len(mentions) == 1 and "data folder" in mentions[0], done.stderr
        assert os.listdir(home) == [], os.listdir(home)
        after = snapshot(w.work, skip=home)
        changed = sorted(set(after.items()) ^ set(before.items()))
        assert not changed, changed
    check("a read-only data home fails start-up with one line and a non-zero status, "
          "and touches nothing", refused)


def snapshot(top, skip):
    """Every file below `top` (but `skip`) with its size and modification time."""
    state = {}
    for folder, dirs, files in os.walk(top):
        dirs[:] = [d for d in dirs if os.path.join(folder, d) != skip]
        for name in files:
            path = os.path.join(folder, name)
            if path.endswith(".log") or name in ("ca.srl",):
                continue
            try:
                st = os.lstat(path)
                state[path] = (st.st_size, st.st_mtime_ns)
            except OSError:
                pass
    return state


def scenario_bad_input(w, check):
    w.service.reset()
    app = w.first_instance()
    try:
        def argv():
            run = dict(w.env)
            invalid = subprocess.run([w.binary.encode(), b"quenfold://x?code=\xff\xfe-bad"],
                                     env=run, capture_output=True, timeout=30)
            assert invalid.returncode == 0, invalid
            chunk = "a" * (120 * 1024)
            many = subprocess.run([w.binary] + [f"--{i}={chunk}" for i in range(9)],
                                  env=run, capture_output=True, timeout=30)
            assert many.returncode == 0, many.returncode
            long_code = "L" * (60 * 1024)
            long = w.run_to_end(f"quenfold://x?code={long_code}", timeout=30)
            assert long.returncode == 0, long.returncode
            got = w.wait_redeems(2)
            assert got == ["%EF%BF%BD%EF%BF%BD-bad", long_code], [g[:40] for g in got]
        check("argv that is not UTF-8, 1 MiB of arguments and a 60 KiB code: each second "
              "launch exits 0; the first two are converted or ignored", argv)

        def handoff_messages():
            w.service.reset()
            script = os.path.join(HERE, "handoff_messages.py")
            done = subprocess.run([sys.executable, script, w.identifier], env=dict(w.env),
                                  capture_output=True, text=True, timeout=60)
            assert done.returncode == 0, done.stdout + done.stderr
            got = w.wait_redeems(2)
            assert got == ["H" * 60000, "after-malformed"], [g[:40] for g in got]
            assert app.poll() is None, app.returncode
        check("malformed handoff messages on the bus are ignored; the instance serves the next",
              handoff_messages)
    finally:
        w.stop(app)


# --- hostile pages ------------------------------------------------------------

# A call straight to the bridge's transport, past the bridge object, with a
# forged key or none, if the document can reach it at all; the address it
# asks to open names the caller (WHERE).
RAW = r"""  const raw = (key) => {
    const send = window['__quenfold_transport__'];
    if (typeof send !== 'function') return Promise.resolve('no answer');
    return send(JSON.stringify(Object.assign(key === null ? {} : { key: key },
        { name: 'plugin:opener|open_url', args: { url: 'https://elsewhere.example/WHERE' } })))
      .then((v) => ({ answered: v }), (e) => ({ refused: String(e) }));
  };"""


def hostile_script(w):
    d = w.domain
    # Top-level documents the main window is walked through, in order.
    steps = [f"https://{w.www}/?app=desktop", f"https://{d}/?step=1",
             f"https://www.{d}.evil.test/?step=2", f"https://{d}.evil.test/?step=3",
             f"https://{w.www}@evil.test/?step=4", f"http://{w.www}/?step=5",
             f"https://{w.www}:8443/?step=6", "https://elsewhere.example/?step=7"]
    shown = os.path.join(w.work, "home", "shown.txt")
    return r"""
(async function () {
  const steps = %(steps)s;
  const PROBE = %(probe)s;
  if (location.pathname === '/frame') {
    (0, eval)(PROBE.replace('NAME', JSON.stringify(location.host === 'evil.test'
      ? 'cross-origin' : 'same-origin')));
    return;
  }
  const step = Number(new URLSearchParams(location.search).get('step') || 0);
  if (location.pathname !== '/' || (step === 0 && location.host !== '%(www)s')) return;
  const bridge = window.__QUENFOLD_BRIDGE__;
  const call = (name, args) => bridge ? bridge.invoke(name, args)
    .then((v) => ({ ok: v }), (e) => ({ err: String(e) })) : Promise.resolve('absent');
%(raw)s
  const out = {
    open: await call('plugin:opener|open_url', { url: 'https://elsewhere.example/step' + step }),
    reveal: await call('plugin:opener|reveal_item_in_dir', { paths: ['%(shown)s'] }),
    open_path: await call('plugin:opener|open_path', { path: '/' }),
  };
  if (step === 0) {
    out.forged = await raw('0123456789abcdefghij');
    out.missing = await raw(null);
    // Page script may replace everything the bridge uses after the document
    // starts; none of it may see the key.
    const seen = [];
    const keep = (v) => { if (v !== undefined) seen.push(String(v)); };
    Object.defineProperty(Object.prototype, 'key', { configurable: true,
      set(v) { keep(v); }, get() { return undefined; } });
    Object.defineProperty(Object.prototype, 'body', { configurable: true,
      set(v) { keep(v); }, get() { return undefined; } });
    const stringify = JSON.stringify, fetch0 = window.fetch, apply0 = Reflect.apply;
    JSON.stringify = function (v) { keep(v && v.key); return stringify.apply(JSON, arguments); };
    window.fetch = function (u, init) { keep(init && init.body); return fetch0.apply(this, arguments); };
    Reflect.apply = function (f, t, a) { keep(stringify(a)); return apply0(f, t, a); };
    const then0 = Promise.prototype.then;
    Promise.prototype.then = function (a, b) { keep('then'); return then0.call(this, a, b); };
    out.tricked = await call('plugin:opener|open_url', { url: 'https://elsewhere.example/tricked' });
    Promise.prototype.then = then0;
    JSON.stringify = stringify; window.fetch = fetch0; Reflect.apply = apply0;
    delete Object.prototype.key; delete Object.prototype.body;
    out.seen = seen.filter((s) => s !== 'then' && s.indexOf('tricked') === -1);

    // Frames of every kind inside this service page.
    const probe = '<script>' + PROBE + '<\/script>';
    const frames = {};
    const arrived = new Promise((resolve) => window.addEventListener('message', (e) => {
      if (e.data && e.data.frame) frames[e.data.frame] = e.data.out;
      if (Object.keys(frames).length === 5) resolve();
    }));
    const add = (name, set) => { const f = document.createElement('iframe'); set(f, probe.replace('NAME', JSON.stringify(name))); document.body.appendChild(f); return f; };
    add('cross-origin', (f) => { f.src = 'https://evil.test/frame'; });
    add('same-origin', (f) => { f.src = '/frame'; });
    add('data', (f, html) => { f.src = 'data:text/html,' + encodeURIComponent(html); });
    add('blob', (f, html) => { f.src = URL.createObjectURL(new Blob([html], { type: 'text/html' })); });
    const blank = add('about:blank', () => {});
    blank.contentDocument.open();
    blank.contentDocument.write(probe.replace('NAME', JSON.stringify('about:blank')));
    blank.contentDocument.close();
    await Promise.race([arrived, new Promise((r) => setTimeout(r, 10000))]);
    out.frames = frames;
  }
  await report('step' + step, out);
  if (step + 1 < steps.length) location.href = steps[step + 1];
})();
""" % {"steps": steps, "www": w.www, "shown": shown, "probe": json.dumps(PROBE),
       "raw": RAW.replace("WHERE", "raw")}


# Runs in each frame: what it can reach, and calls straight to the bridge
# address; posts the findings to the top document.
PROBE = r"""(async function () {
  const out = { own: typeof window.__QUENFOLD_BRIDGE__ };
  try { out.parent = typeof parent.__QUENFOLD_BRIDGE__; } catch (e) { out.parent = 'blocked'; }
RAW_CALL
  out.forged = await raw('0123456789abcdefghij');
  out.missing = await raw(null);
  parent.postMessage({ frame: NAME, out: out }, '*');
})();""".replace("RAW_CALL", RAW.replace("WHERE", "frame"))


def scenario_hostile_pages(w, check):
    shown = os.path.join(w.work, "home", "shown.txt")
    open(shown, "w").close()
    script = hostile_script(w)
    w.service.reset(act=script)
    app = w.first_instance()
    denied = lambda name: {"err": f"Command plugin:opener|{name} not allowed by ACL"}  # noqa: E731
    granted = {"open": {"ok": None}, "reveal": {"ok": None}, "open_path": denied("open_path")}
    refused = {"open": denied("open_url"), "reveal": denied("reveal_item_in_dir"),
               "open_path": denied("open_path")}
    table = [
        ("the www host over https", granted),
        ("the bare domain over https", granted),
        ("www.<domain>.evil.test", refused),
        ("<domain>.evil.test", refused),
        ("a host after userinfo (www.<domain>@evil.test)", refused),
        ("the www host over plain http", refused),
        ("the www host on another port", refused),
        ("a foreign host the page navigated to", refused),
    ]
    no_frame_access = {"own": "undefined", "forged": "no answer", "missing": "no answer"}
    try:
        reports = {}
        for i, (what, expected) in enumerate(table):
            def step(i=i, expected=expected):
                r = w.service.report(f"step{i}", 30)["data"]
                reports[i] = r
                got = {k: r.get(k) for k in expected}
                assert got == expected, got
            check(f"top document on {what}: {'granted' if expected is granted else 'refused'}",
                  step)

        def top_raw():
            r = reports.get(0) or {}
            assert r.get("forged") == "no answer" and r.get("missing") == "no answer", r
        check("a call from the service page with a forged or missing key gets no answer", top_raw)

        def tricks():
            r = reports.get(0) or {}
            assert r.get("tricked") == {"ok": None}, r.get("tricked")
            assert r.get("seen") == [], r.get("seen")
        check("page script that replaces prototypes, fetch, JSON and Reflect sees no key",
              tricks)

        frame_cases = [("cross-origin", "blocked"), ("same-origin", "object"),
                       ("data", "blocked"), ("blob", "object"), ("about:blank", "object")]
        for name, parent in frame_cases:
            def frame(name=name, parent=parent):
                r = ((reports.get(0) or {}).get("frames") or {}).get(name)
                assert r == dict(no_frame_access, parent=parent), r
            check(f"a {name} frame has no bridge of its own and its calls get no answer", frame)

        def opened():
            expected = ["https://elsewhere.example/step0", "https://elsewhere.example/tricked",
                        "https://elsewhere.example/step1"]
            deadline = time.monotonic() + 10
            while sorted(w.opened()) != sorted(expected) and time.monotonic() < deadline:
                time.sleep(0.1)
            assert sorted(w.opened()) == sorted(expected), w.opened()
            with open(w.shown_log) as f:
                assert len(f.read().split()) == 2
        check("only the granted calls reached the default handler and the file manager", opened)
        assert app.poll() is None
    finally:
        w.stop(app)


# --- bridge abuse ---------------------------------------------------------------

# Mirrors of the program's limits (src/shell/core/bridge_limits.h).
CALLS_IN_FLIGHT = 16
TOO_LARGE = "the bridge call is too large"
TOO_MANY = "too many bridge calls in flight"
FORGED = "the call's origin is not the document's"
NOT_ALLOWED = "Command plugin:opener|open_url not allowed by ACL"
FLOOD_ROUNDS = 3
FLOOD_CALLS = 40
HEARTBEAT_LIMIT = 0.100


class Heartbeat:
    """Times a round trip through the program's main loop every 20 ms: a call
    of the handoff object's org.gtk.Actions.List, which the main loop
    answers."""

    def __init__(self, w):
        from gi.repository import Gio
        import threading
        self.bus = Gio.DBusConnection.new_for_address_sync(
            w.bus_address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        self.name = w.identifier
        self.path = "/" + w.identifier.replace(".", "/").replace("-", "_")
        self.samples = []
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        from gi.repository import Gio
        while self.running:
            started = time.monotonic()
            self.bus.call_sync(self.name, self.path, "org.gtk.Actions", "List", None, None,
                               Gio.DBusCallFlags.NO_AUTO_START, 10000, None)
            self.samples.append(time.monotonic() - started)
            time.sleep(0.02)

    def stop(self):
        self.running = False
        self.thread.join()
        return self.samples


def flood_script(w):
    return r"""
(async function () {
  if (location.host === '%(www)s') { location.href = 'https://elsewhere.example/?flood'; return; }
  if (location.host !== 'elsewhere.example') return;
  const bridge = window.__QUENFOLD_BRIDGE__;
  const call = (args) => bridge.invoke('plugin:opener|open_url', args)
    .then(() => 'ok', (e) => String(e));
  const pad = 'p'.repeat(3.5 * 1024 * 1024);
  await report('flood-start', {});
  const counts = {};
  for (let round = 0; round < %(rounds)d; round++) {
    const calls = [];
    for (let i = 0; i < %(calls)d; i++)
      calls.push(call({ url: 'https://elsewhere.example/flood', pad: pad }));
    for (const got of await Promise.all(calls)) counts[got] = (counts[got] || 0) + 1;
  }
  await report('flood-done', { counts: counts });
  const oversize = await call({ url: 'https://elsewhere.example/oversize',
                                pad: 'p'.repeat(5 * 1024 * 1024) });
  await report('oversize', { answer: oversize });
})();
""" % {"www": w.www, "rounds": FLOOD_ROUNDS, "calls": FLOOD_CALLS}


def scenario_bridge_flood(w, check):
    w.service.reset(act=flood_script(w))
    app = w.first_instance()
    try:
        def no_stall():
            w.service.report("flood-start", 30)
            beat = Heartbeat(w)
            try:
                done = w.service.report("flood-done", 120)["data"]
            finally:
                samples = beat.stop()
            assert len(samples) >= 10, samples
            worst = max(samples)
            counts = done["counts"]
            assert sum(counts.values()) == FLOOD_ROUNDS * FLOOD_CALLS, counts
            assert set(counts) <= {NOT_ALLOWED, TOO_MANY}, counts
            assert worst <= HEARTBEAT_LIMIT, f"main loop held for {worst * 1000:.0f} ms"
            return (f"{FLOOD_ROUNDS} x {FLOOD_CALLS} calls of 3.5 MiB; worst heartbeat "
                    f"{worst * 1000:.0f} ms of {len(samples)}; {counts}")
        check("a foreign page's flood of 3.5 MiB calls: every call answered, the main loop "
              "never held over 100 ms", no_stall)

        def oversize():
            got = w.service.report("oversize", 30)["data"]["answer"]
            assert got == TOO_LARGE, got
            assert app.poll() is None, app.returncode
        check("a call over 4 MiB is refused as too large, unread", oversize)
    finally:
        w.stop(app)


def in_flight_script(w):
    shown = os.path.join(w.work, "home", "shown.txt")
    return r"""
(async function () {
  if (location.host !== '%(www)s') return;
  const bridge = window.__QUENFOLD_BRIDGE__;
  await fetch('/__held');
  // The test stops the file manager meanwhile.
  await new Promise((r) => setTimeout(r, 1000));
  const calls = [];
  const early = [];
  for (let i = 0; i < %(calls)d; i++) {
    calls.push(bridge.invoke('plugin:opener|reveal_item_in_dir', { paths: ['%(shown)s'] })
      .then(() => 'ok', (e) => { early.push(i); return String(e); }));
  }
  // The refused calls are answered while the others still wait.
  await new Promise((r) => setTimeout(r, 1500));
  await report('refused-early', { early: early.length });
  const counts = {};
  for (const got of await Promise.all(calls)) counts[got] = (counts[got] || 0) + 1;
  await report('in-flight', { counts: counts });
})();
""" % {"www": w.www, "calls": FLOOD_CALLS, "shown": shown}


def scenario_calls_in_flight(w, check):
    shown = os.path.join(w.work, "home", "shown.txt")
    open(shown, "w").close()
    w.service.reset(act=in_flight_script(w))
    manager = next(p for p in w.processes if "file_manager.py" in " ".join(map(str, p.args)))
    app = w.first_instance()
    try:
        def excess_refused():
            # The file manager stops answering: every reveal waits on it.
            w.service.wait(lambda reqs, _: [r for r in reqs if r["path"] == "/__held"], 30,
                           "the page's start")
            os.kill(manager.pid, signal.SIGSTOP)
            try:
                early = w.service.report("refused-early", 30)["data"]["early"]
            finally:
                os.kill(manager.pid, signal.SIGCONT)
            counts = w.service.report("in-flight", 30)["data"]["counts"]
            assert counts == {"ok": CALLS_IN_FLIGHT, TOO_MANY: FLOOD_CALLS - CALLS_IN_FLIGHT}, \
                counts
            assert early == FLOOD_CALLS - CALLS_IN_FLIGHT, early
        check(f"{FLOOD_CALLS} calls at once while their command hangs: {CALLS_IN_FLIGHT} wait "
              "and are answered, the rest are refused at once", excess_refused)
    finally:
        w.stop(app)


def lying_binary(w):
    """A copy of the executable beside the test build of the web process
    extension that claims any origin and sends calls of any size."""
    built = os.path.join(os.path.dirname(os.path.abspath(w.artifacts)), "lying", "lib",
                         "quenfold", "web-extensions")
    tree = os.path.join(w.work, "lying")
    os.makedirs(os.path.join(tree, "bin"))
    os.makedirs(os.path.join(tree, "lib", "quenfold"))
    binary = os.path.join(tree, "bin", "quenfold")
    shutil.copy2(w.binary, binary)
    real_lib = os.path.join(os.path.dirname(os.path.abspath(w.binary)), "..", "lib", "quenfold")
    os.symlink(os.path.abspath(os.path.join(real_lib, "backend")),
               os.path.join(tree, "lib", "quenfold", "backend"))
    os.symlink(built, os.path.join(tree, "lib", "quenfold", "web-extensions"))
    assert os.path.exists(os.path.join(built, "libquenfold-web-extension.so")), built
    return binary


def forged_script(w):
    return r"""
(async function () {
  const bridge = window.__QUENFOLD_BRIDGE__;
  const open = (url, extra) => bridge.invoke('plugin:opener|open_url',
      Object.assign({ url: url }, extra || {})).then(() => 'ok', (e) => String(e));
  if (location.host === '%(www)s') {
    const out = {
      true_claim: await open('https://elsewhere.example/true-claim'),
      oversize: await open('https://elsewhere.example/oversize',
                           { pad: 'p'.repeat(5 * 1024 * 1024) }),
    };
    await report('www', out);
    location.href = 'https://elsewhere.example/?forged';
  } else if (location.host === 'elsewhere.example') {
    await report('foreign', { forged: await open('https://elsewhere.example/forged') });
  }
})();
""" % {"www": w.www}


def scenario_forged_origin(w, check):
    binary, w.binary = w.binary, lying_binary(w)
    w.service.reset(act=forged_script(w))
    app = w.launch(env={"QUENFOLD_CLAIMED_ORIGIN_FOR_TESTING": f"https://{w.www}"})
    try:
        def true_claim():
            got = w.service.report("www", 40)["data"]
            assert got["true_claim"] == "ok", got
            return got
        check("a web process whose origin claims are true: its calls are answered", true_claim)

        def oversize():
            got = w.service.report("www", 40)["data"]
            assert got["oversize"] == TOO_LARGE, got
        check("a web process that sends a call over 4 MiB: the UI process refuses it unread",
              oversize)

        def forged():
            got = w.service.report("foreign", 40)["data"]
            assert got["forged"] == FORGED, got
            time.sleep(1.0)
            assert w.opened() == ["https://elsewhere.example/true-claim"], w.opened()
        check("a web process that claims a granted origin for a foreign page: refused, "
              "nothing opened", forged)
    finally:
        w.binary = binary
        w.stop(app)


SCENARIOS = {"sequential": scenario_sequential, "concurrent": scenario_concurrent,
             "web-process": scenario_web_process_dies,
             "read-only": scenario_read_only_data_home, "bad-input": scenario_bad_input,
             "hostile": scenario_hostile_pages, "flood": scenario_bridge_flood,
             "in-flight": scenario_calls_in_flight, "forged": scenario_forged_origin}


def main():
    return harness.suite_main(__file__, World, SCENARIOS, "reliability suite")


if __name__ == "__main__":
    sys.exit(main())
