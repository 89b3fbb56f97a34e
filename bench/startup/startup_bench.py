#!/usr/bin/env python3
"""Start-up benchmark of Quenfold against the engine floor and a peer browser.

In the closed world of the end-to-end suite (as root: a network and mount
namespace of its own, a hosts file mapping the service's hosts to 127.0.0.1,
a test CA, Xvfb and a session bus), it starts each program on the same start
page, interleaved A B C A B C, cold (fresh data folder) and warm (the second
run in the same folder), and reads from the page's beacons the time from
process start to first contentful paint and to the load event, and 2 s after
the load event the PSS and RSS of the program's whole process tree. It then
measures Quenfold's own work up to the request to load the start address
(load probe), second launches with a deep link, and the same under Wine when
the Windows test executable is given. It prints Markdown tables and, with
--json, writes every sample. It measures; it asserts nothing about time. Its
exit status is non-zero only when a program produced no figures."""

import argparse
import ctypes
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # leave no cache beside the suite's modules
import harness  # noqa: E402

TOOLS = ["unshare", "ip", "mount", "openssl", "certutil", "Xvfb", "dbus-daemon", "gdbus"]
PR_SET_CHILD_SUBREAPER = 36
CHROMIUM_FLAGS = ["--no-first-run", "--disable-background-networking",
                  "--disable-component-update", "--disable-sync", "--disable-quic"]
WINDOW = (1280, 820)  # Quenfold's inner size; the others get the same
SETTLE_S = 2.0  # memory is read this long after the load event
LOAD_TIMEOUT_S = 30
PAINT_GRACE_S = 10


def now_ms():
    return time.monotonic() * 1000


# --- the closed world --------------------------------------------------------

def make_world(args):
    import bench_service

    class World(harness.World):
        """The end-to-end suite's world, with the benchmark's own service."""

        # -noreset: an X server resets when its last client leaves, as happens
        # between two runs here, and a connection made during the reset can
        # hang; a desktop session never resets.
        xvfb_flags = ("-noreset",)

        def set_up(self):
            self.start_network([self.www, self.domain, self.other, "elsewhere.example"])
            self.start_display()
            self.start_bus()
            self.service = bench_service.Service(os.path.join(self.work, "server.pem"),
                                                 os.path.join(self.work, "server.key"))
            self.slots = 0
            self._accessibility_bus()
            # Everything running now is the session's, not a program's.
            mine = os.getpid()
            self.session_pids = {p.pid for p in self.processes} | \
                {c for c, parent in parent_map().items() if parent == mine}

        def _accessibility_bus(self):
            """Starts the session's accessibility bus and registry, as a desktop
            session has them before any program starts; the engines use them
            and the bus would otherwise start them during the first run."""
            env = dict(PATH=os.environ.get("PATH", "/usr/bin:/bin"),
                       DBUS_SESSION_BUS_ADDRESS=self.bus_address, DISPLAY=self.display)
            try:
                answer = subprocess.run(
                    ["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                     "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"],
                    env=env, capture_output=True, text=True, timeout=20).stdout
                address = answer.strip().strip("(),'")
                if address:
                    subprocess.run(
                        ["gdbus", "call", "--address", address, "--dest",
                         "org.a11y.atspi.Registry", "--object-path", "/org/a11y/atspi/registry",
                         "--method", "org.freedesktop.DBus.Peer.Ping"],
                        env=env, capture_output=True, timeout=20)
            except (OSError, subprocess.TimeoutExpired):
                pass  # without it each engine starts its own, as on a bare X server
            time.sleep(0.5)

        def new_slot(self):
            """A fresh home with fresh XDG folders: one cold start and its warm
            restart."""
            self.slots += 1
            slot = os.path.join(self.work, f"slot-{self.slots}")
            for d in ("home", "data", "config", "cache", "runtime"):
                os.makedirs(os.path.join(slot, d))
            os.chmod(os.path.join(slot, "runtime"), 0o700)
            # Chromium trusts roots from the user's NSS database, not the
            # system bundle the engine reads.
            nssdb = f"sql:{slot}/home/.pki/nssdb"
            os.makedirs(f"{slot}/home/.pki/nssdb")
            harness.sh("certutil", "-d", nssdb, "-N", "--empty-password")
            harness.sh("certutil", "-d", nssdb, "-A", "-t", "C,,", "-n", "Quenfold bench CA",
                   "-i", os.path.join(self.work, "ca.pem"))
            return slot

        def env_for(self, slot, extra):
            env = {
                "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                "HOME": f"{slot}/home",
                "DISPLAY": self.display,
                "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
                "XDG_DATA_HOME": f"{slot}/data",
                "XDG_CONFIG_HOME": f"{slot}/config",
                "XDG_CACHE_HOME": f"{slot}/cache",
                "XDG_RUNTIME_DIR": f"{slot}/runtime",
                "LANG": "C.UTF-8",
                "NO_AT_BRIDGE": "1",
            }
            env.update(extra)
            return env

    return World(args.quenfold, args.domain, None)


# --- process trees -------------------------------------------------------------

def parent_map():
    parents = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        parents[int(name)] = int(fields[1])
    return parents


def descendants(roots, parents):
    found = set(roots)
    frontier = list(roots)
    while frontier:
        pid = frontier.pop()
        for child, parent in parents.items():
            if parent == pid and child not in found:
                found.add(child)
                frontier.append(child)
    return found


class Tracker:
    """The benchmark is the child subreaper of everything it starts, so a
    process a program detaches (a double fork) stays in its tree."""

    def __init__(self, known):
        self.known = known  # pids of the world's own processes

    def tree(self, pid):
        parents = parent_map()
        mine = os.getpid()
        orphans = [c for c, p in parents.items()
                   if p == mine and c != pid and c not in self.known()
                   and not self._gone(c)]
        return descendants([pid, *orphans], parents) & set(parents)

    @staticmethod
    def memory(pids):
        pss = rss = 0
        counted = 0
        for pid in pids:
            try:
                with open(f"/proc/{pid}/smaps_rollup") as f:
                    text = f.read()
            except OSError:
                continue
            if not text:
                continue  # a zombie
            counted += 1
            for line in text.splitlines():
                if line.startswith("Pss:"):
                    pss += int(line.split()[1])
                elif line.startswith("Rss:"):
                    rss += int(line.split()[1])
        return {"pss_mib": pss / 1024, "rss_mib": rss / 1024, "processes": counted}

    def stop(self, p):
        """Ends the program and everything it started, and reaps them."""
        pids = self.tree(p.pid)
        if p.poll() is None:
            harness.end(p, 8)
        left = pids - {p.pid}
        deadline = time.monotonic() + 8
        while True:
            left = {pid for pid in left if not self._gone(pid)}
            if not left or time.monotonic() >= deadline:
                break
            time.sleep(0.02)
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        deadline = time.monotonic() + 5
        while left and time.monotonic() < deadline:
            left = {pid for pid in left if not self._gone(pid)}
            time.sleep(0.02)

    @staticmethod
    def _gone(pid):
        """True once the process has ended; reaps it when it was handed to us."""
        try:
            done, _ = os.waitpid(pid, os.WNOHANG)
            if done == pid:
                return True
        except ChildProcessError:
            pass
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
        except OSError:
            return True
        return stat[stat.rfind(")") + 2:].startswith("Z")


# --- programs -------------------------------------------------------------------

class Program:
    """LABEL:BASE[+VAR=VALUE...]: one of quenfold, floor, chromium, with
    extra environment variables (an engine setting, say)."""

    def __init__(self, text, args):
        label, _, rest = text.partition(":")
        if not rest:
            rest = label
        base, *pairs = rest.split("+")
        if base not in ("quenfold", "floor", "chromium"):
            raise SystemExit(f"unknown program `{base}` in `{text}`")
        self.label = label
        self.base = base
        self.env = dict(pair.split("=", 1) for pair in pairs)
        self.args = args

    def argv(self, slot, url):
        if self.base == "quenfold":
            return [self.args.quenfold]
        if self.base == "floor":
            return [self.args.floor, url]
        argv = [self.args.chromium, f"--app={url}", f"--user-data-dir={slot}/chromium",
                f"--window-size={WINDOW[0]},{WINDOW[1]}", *CHROMIUM_FLAGS]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            argv.append("--no-sandbox")  # it refuses to start as root otherwise
        return argv


def start_url(args):
    return f"https://www.{args.domain}/?app=desktop"


def launch(world, argv, env, name):
    log = open(os.path.join(world.work, f"{name}.log"), "a")
    return subprocess.Popen(argv, env=env, stdout=log, stderr=log,
                            stdin=subprocess.DEVNULL), log


def page_run(world, tracker, program, slot, args):
    """One start on the start page: times from process start, then memory."""
    s = world.service
    s.reset()
    env = world.env_for(slot, program.env)
    wall = time.time() * 1000
    start = now_ms()
    p, log = launch(world, program.argv(slot, start_url(args)), env, program.label)
    sample = {}
    try:
        load = s.beacon("load", LOAD_TIMEOUT_S)
        if load is None:
            with s.lock:
                seen = [f"{r['method']} {r['path']}" for r in s.requests]
            sample["error"] = (f"no load event within {LOAD_TIMEOUT_S} s (exit {p.poll()}; "
                               f"requests: {seen})")
            return sample
        sample["load_ms"] = load["epoch_ms"] - wall
        sample["load_arrival_ms"] = load["at"] * 1000 - start
        pause = load["at"] + SETTLE_S - time.monotonic()
        if pause > 0:
            time.sleep(pause)
        pids = tracker.tree(p.pid)
        sample.update(tracker.memory(pids))
        paint = s.beacon("paint", PAINT_GRACE_S)
        if paint is not None:
            sample["paint_ms"] = paint["epoch_ms"] - wall
        elif s.beacon("no-paint-timing", 0):
            sample["error"] = "the engine has no paint timing"
        else:
            sample["error"] = "no first paint reported"
        return sample
    finally:
        tracker.stop(p)
        log.close()


def page_benchmark(world, tracker, programs, args):
    """Interleaved A B C A B C; each iteration a cold start and a warm one per
    program. The first `warmup` iterations are not counted."""
    samples = {p.label: {"cold": [], "warm": []} for p in programs}
    for i in range(args.warmup + args.runs):
        for program in programs:
            slot = world.new_slot()
            for start in ("cold", "warm"):
                sample = page_run(world, tracker, program, slot, args)
                sample["counted"] = i >= args.warmup
                samples[program.label][start].append(sample)
                status = sample.get("error") or \
                    f"paint {sample.get('paint_ms', float('nan')):.0f} ms, " \
                    f"load {sample['load_ms']:.0f} ms, PSS {sample['pss_mib']:.0f} MiB"
                print(f"  {program.label} {start} #{i}{'' if sample['counted'] else ' (warm-up)'}: "
                      f"{status}", flush=True)
    return samples


def own_work(world, tracker, programs, args):
    """Process start to the first request to load an address, through the
    load probe, in a warm folder; interleaved over the GTK programs."""
    subjects = [p for p in programs if p.base in ("quenfold", "floor") and not p.env]
    slots = {p.label: world.new_slot() for p in subjects}
    out = {p.label: [] for p in subjects}
    for i in range(args.warmup + args.runs):
        for program in subjects:
            record = os.path.join(world.work, f"probe-{program.label}-{i}.jsonl")
            env = world.env_for(slots[program.label], program.env)
            env.update(LD_PRELOAD=args.probe, QUENFOLD_BENCH_PROBE_OUT=record)
            world.service.reset()
            argv = [args.exec_stamp, *program.argv(slots[program.label], start_url(args))]
            p, log = launch(world, argv, env, f"probe-{program.label}")
            line = None
            try:
                deadline = time.monotonic() + LOAD_TIMEOUT_S
                while line is None and time.monotonic() < deadline and p.poll() is None:
                    if os.path.exists(record):
                        with open(record) as f:
                            found = [json.loads(x) for x in f if x.strip()]
                        line = next((x for x in found if x["pid"] == p.pid), None)
                    if line is None:
                        time.sleep(0.01)
                world.service.beacon("load", LOAD_TIMEOUT_S)
            finally:
                tracker.stop(p)
                log.close()
            if line is None:
                out[program.label].append({"error": "the probe recorded no load request",
                                           "counted": i >= args.warmup})
                continue
            ms = 1e-6
            sample = {
                "counted": i >= args.warmup,
                "exec_to_main_ms": (line["main"] - line["exec"]) * ms,
                "main_to_load_ms": (line["load"] - line["main"]) * ms,
                "exec_to_load_ms": (line["load"] - line["exec"]) * ms,
                "toolkit_ms": line["in_calls"] * ms,
                "calls": {},
            }
            sample["own_ms"] = sample["main_to_load_ms"] - sample["toolkit_ms"]
            for name, begin, end in line["calls"]:
                sample["calls"][name] = sample["calls"].get(name, 0) + (end - begin) * ms
            out[program.label].append(sample)
            print(f"  own work {program.label} #{i}: {sample['own_ms']:.2f} ms own, "
                  f"{sample['exec_to_load_ms']:.1f} ms exec to load", flush=True)
    return out


def timed_second_launch(argv, env, arrival, exit_timeout, counted, what):
    """Starts one second launch and times it from exec to its redeem and to
    its exit. `arrival()` waits for the redeem and returns its moment in ms
    (now_ms's clock), or None. Prints and returns the sample."""
    ended = {}
    start = now_ms()
    second = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)

    def wait_exit():
        ended["status"] = second.wait()  # blocking: a time-out would poll
        ended["at"] = now_ms()
    waiter = threading.Thread(target=wait_exit, daemon=True)
    waiter.start()
    seen = arrival()
    waiter.join(exit_timeout)  # the kill below ends the waiter too
    if second.poll() is None:
        second.kill()
        second.wait()
    sample = {"counted": counted, "status": ended.get("status")}
    if seen is None or "at" not in ended:
        sample["error"] = what["missing"] if seen is None else "no exit"
    else:
        sample["redeem_ms"] = seen - start
        sample["exit_ms"] = ended["at"] - start
    print(f"  {what['label']}: {sample.get('error') or ''}"
          f"{'' if 'error' in sample else '%.1f ms to redeem, %.1f ms to exit' % (sample['redeem_ms'], sample['exit_ms'])}",
          flush=True)
    return sample


def second_launches(world, tracker, args):
    """A running Quenfold; then second launches with a deep link, each timed
    from exec to its redeem request at the service and to its exit."""
    s = world.service
    slot = world.new_slot()
    env = world.env_for(slot, {})
    s.reset()
    first, log = launch(world, [args.quenfold], env, "first-instance")
    out = []
    try:
        if s.beacon("load", LOAD_TIMEOUT_S) is None:
            return [{"error": "the first instance did not load the start page"}]
        for i in range(args.warmup + args.runs):
            code = f"bench-{i}"

            def redeemed(code=code):
                redeem = s.redeem(code, 20)
                return None if redeem is None else redeem["at"] * 1000
            out.append(timed_second_launch(
                [args.quenfold, f"quenfold://sign-in?code={code}"], env, redeemed, 30,
                i >= args.warmup, {"label": f"second launch #{i}", "missing": "no redeem request"}))
            time.sleep(0.3)  # the redeem page settles before the next launch
        return out
    finally:
        tracker.stop(first)
        log.close()


def wine_second_launches(world, args):
    """The same under Wine with the Windows test executable, whose stand-in
    engine runtime writes each navigation to a file instead of sending it:
    the redeem figure is exec to the engine being asked to navigate."""
    prefix = os.path.join(world.work, "wine")
    record = os.path.join(world.work, "wine-record.txt")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": os.path.join(world.work,
                                                                                "wine-home"),
           "DISPLAY": world.display, "WINEPREFIX": prefix, "WINEDEBUG": "-all",
           "WINEDLLOVERRIDES": "mscoree,mshtml=", "LANG": "C.UTF-8",
           "QUENFOLD_ENGINE_RECORD": "Z:" + record.replace("/", "\\")}
    os.makedirs(env["HOME"], exist_ok=True)
    try:
        subprocess.run(["wineboot", "--init"], env=env, capture_output=True, timeout=240)
        subprocess.run(["wineserver", "-w"], env=env, capture_output=True, timeout=240)
    except subprocess.TimeoutExpired:
        return [{"error": "the Wine prefix did not initialise"}]

    def lines():
        try:
            with open(record, encoding="utf-8", errors="replace") as f:
                return f.read().splitlines()
        except OSError:
            return []

    def wait_line(wanted, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if wanted in lines():
                return now_ms()
            time.sleep(0.001)
        return None

    out = []
    first = subprocess.Popen(["wine", args.wine_app], env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    try:
        if wait_line(f"navigate https://www.{args.domain}/?app=desktop", 60) is None:
            return [{"error": "the first instance under Wine did not start"}]
        time.sleep(0.5)
        for i in range(args.warmup + args.runs):
            code = f"wine-{i}"
            navigation = f"navigate https://www.{args.domain}/api/desktop/redeem?code={code}"
            out.append(timed_second_launch(
                ["wine", args.wine_app, f"quenfold://sign-in?code={code}"], env,
                lambda line=navigation: wait_line(line, 30), 60, i >= args.warmup,
                {"label": f"Wine second launch #{i}",
                 "missing": "no navigation to the redeem address"}))
        return out
    finally:
        if first.poll() is None:
            harness.end(first, 10)
        try:
            subprocess.run(["wineserver", "-k"], env=env, capture_output=True, timeout=30)
        except subprocess.TimeoutExpired:
            pass


# --- report ----------------------------------------------------------------------

def counted(samples, key):
    return [s[key] for s in samples if s.get("counted") and key in s]


def summary(values, digits=0):
    if not values:
        return "—"
    fmt = f"{{:.{digits}f}}"
    med = fmt.format(statistics.median(values))
    if len(values) == 1:
        return med
    return f"{med} ({fmt.format(min(values))}–{fmt.format(max(values))})"


def median_or_none(values):
    return statistics.median(values) if values else None


def ratio(a, b):
    if a is None or b is None or b == 0:
        return "—"
    return f"{a / b:.2f}"


def markdown(results, programs, args):
    out = []
    page = results["page"]
    out.append(f"### Start-up on the start page (medians, min–max over {args.runs} counted "
               f"runs after {args.warmup} warm-up)\n")
    out.append("| Program | Start | First paint ms | Load event ms | PSS MiB | RSS MiB | "
               "Processes |")
    out.append("|---|---|---|---|---|---|---|")
    for p in programs:
        for start in ("cold", "warm"):
            s = page[p.label][start]
            out.append(f"| {p.label} | {start} | {summary(counted(s, 'paint_ms'))} | "
                       f"{summary(counted(s, 'load_ms'))} | {summary(counted(s, 'pss_mib'))} | "
                       f"{summary(counted(s, 'rss_mib'))} | "
                       f"{summary(counted(s, 'processes'))} |")
    pairs = []
    for p in programs:
        if p.base != "quenfold":
            continue
        floor = next((f for f in programs if f.base == "floor" and f.env == p.env), None)
        if floor:
            pairs.append((p, floor, "first paint, load, PSS ≤ 1.05"))
        for peer in (c for c in programs if c.base == "chromium"):
            pairs.append((p, peer, "first paint, PSS ≤ 1.00"))
    if pairs:
        out.append("\n### Ratios of the medians\n")
        out.append("| Ratio | Start | First paint | Load event | PSS | RSS | Processes | Target |")
        out.append("|---|---|---|---|---|---|---|---|")
        for a, b, target in pairs:
            for start in ("cold", "warm"):
                sa, sb = page[a.label][start], page[b.label][start]
                cells = [ratio(median_or_none(counted(sa, k)), median_or_none(counted(sb, k)))
                         for k in ("paint_ms", "load_ms", "pss_mib", "rss_mib", "processes")]
                out.append(f"| {a.label} / {b.label} | {start} | " + " | ".join(cells) +
                           f" | {target} |")
    if results.get("own"):
        out.append("\n### Own work before the request to load the start address (load probe, "
                   "warm folder)\n")
        out.append("| Program | Own work ms | Main to load ms | Toolkit and engine calls ms | "
                   "Exec to main ms | Exec to load ms |")
        out.append("|---|---|---|---|---|---|")
        for label, s in results["own"].items():
            out.append(f"| {label} | {summary(counted(s, 'own_ms'), 2)} | "
                       f"{summary(counted(s, 'main_to_load_ms'), 1)} | "
                       f"{summary(counted(s, 'toolkit_ms'), 1)} | "
                       f"{summary(counted(s, 'exec_to_main_ms'), 1)} | "
                       f"{summary(counted(s, 'exec_to_load_ms'), 1)} |")
        for label, s in results["own"].items():
            names = sorted({n for x in s if x.get("counted") for n in x.get("calls", {})})
            if names:
                parts = [f"{n} {summary([x['calls'].get(n, 0) for x in s if x.get('counted') and 'calls' in x], 1)}"
                         for n in names]
                out.append(f"\n{label}, calls before the load request (ms): " + "; ".join(parts))
    launches = [(k, v) for k, v in (("Linux (first instance running)", results.get("second")),
                                    ("Wine (test executable)", results.get("wine"))) if v]
    if launches:
        out.append("\n### Second launch with a deep link, from exec\n")
        out.append("| Where | To the redeem request ms | To the second process's exit ms | "
                   "Exit statuses |")
        out.append("|---|---|---|---|")
        for where, s in launches:
            statuses = sorted({str(x.get("status")) for x in s if x.get("counted")})
            out.append(f"| {where} | {summary(counted(s, 'redeem_ms'), 1)} | "
                       f"{summary(counted(s, 'exit_ms'), 1)} | {', '.join(statuses) or '—'} |")
    return "\n".join(out) + "\n"


def problems(results):
    """What produced no figures: the benchmark fails on these, never on time."""
    found = []
    for label, starts in results["page"].items():
        for start, samples in starts.items():
            for s in samples:
                if "error" in s:
                    found.append(f"{label} {start}: {s['error']}")
    for part in ("own", "second", "wine"):
        value = results.get(part)
        if not value:
            continue
        groups = value.items() if isinstance(value, dict) else [(part, value)]
        for label, samples in groups:
            for s in samples:
                if "error" in s:
                    found.append(f"{part} {label}: {s['error']}")
                elif part in ("second", "wine") and s.get("status") != 0:
                    found.append(f"{part}: a second launch ended with {s.get('status')}")
    return found


def run_inside(args):
    programs = [Program(t, args) for t in args.programs.split(",")]
    world = make_world(args)
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    results = {"page": {}, "runs": args.runs, "warmup": args.warmup}
    try:
        world.set_up()
        tracker = Tracker(lambda: world.session_pids)
        print("start page:", flush=True)
        results["page"] = page_benchmark(world, tracker, programs, args)
        if args.probe and args.exec_stamp:
            print("own work:", flush=True)
            results["own"] = own_work(world, tracker, programs, args)
        if any(p.base == "quenfold" for p in programs):
            print("second launches:", flush=True)
            results["second"] = second_launches(world, tracker, args)
        if args.wine_app:
            print("second launches under Wine:", flush=True)
            results["wine"] = wine_second_launches(world, args)
    finally:
        if args.logs:
            os.makedirs(args.logs, exist_ok=True)
            for name in os.listdir(world.work):
                if name.endswith(".log"):
                    shutil.copy(os.path.join(world.work, name), args.logs)
        world.tear_down()
    table = markdown(results, programs, args)
    print("\n" + table)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(table)
    found = problems(results)
    for p in found:
        print(f"no figure: {p}")
    return 1 if found else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quenfold", required=True, help="the quenfold executable")
    parser.add_argument("--floor", help="quenfold_bench_floor (required for floor programs)")
    parser.add_argument("--chromium", default=shutil.which("chromium") or "chromium")
    parser.add_argument("--probe", help="libquenfold_bench_load_probe.so (own-work figures)")
    parser.add_argument("--exec-stamp", help="quenfold_bench_exec (own-work figures)")
    parser.add_argument("--wine-app", help="quenfold_e2e_app.exe (second launches under Wine)")
    parser.add_argument("--programs", default="quenfold,floor,chromium",
                        help="comma-separated LABEL:BASE[+VAR=VALUE...] with BASE one of "
                             "quenfold, floor, chromium")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--warmup", type=int, default=1)
    parser.add_argument("--domain", default="quenfold.com")
    parser.add_argument("--json", help="write every sample here")
    parser.add_argument("--markdown", help="write the tables here")
    parser.add_argument("--logs", help="keep the programs' output in this folder")
    args = parser.parse_args()
    if not 1 <= args.runs <= 100 or not 0 <= args.warmup <= 10:
        parser.error("--runs is 1 to 100, --warmup 0 to 10")
    for path in ("quenfold", "floor", "probe", "exec_stamp", "wine_app", "json", "markdown", "logs"):
        if getattr(args, path):
            setattr(args, path, os.path.abspath(getattr(args, path)))
    if any(Program(t, args).base == "floor" for t in args.programs.split(",")) and not args.floor:
        parser.error("a floor program needs --floor")
    if os.environ.get("QUENFOLD_BENCH_NAMESPACE") == "1":
        return run_inside(args)
    return harness.run_in_namespace(__file__, TOOLS, "QUENFOLD_BENCH_NAMESPACE",
                                         "the start-up benchmark needs root to enter its own "
                                         "network and mount namespace (unshare)")


if __name__ == "__main__":
    sys.exit(main())
