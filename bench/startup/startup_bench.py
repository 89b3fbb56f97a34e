#!/usr/bin/env python3
"""Start-up benchmark of Quenfold against the engine floor and a peer browser.

In the closed world of the end-to-end suite (as root: a network and mount
namespace of its own, a hosts file mapping the service's hosts to 127.0.0.1,
a test CA, Xvfb and a session bus), it starts each program on the same start
page, in an order that rotates every round, cold (fresh data folder) and warm
(the second run in the same folder). From process start it times the first
request for the start page at the stand-in service, the page's load event
(its beacon) and the moment the page's background colour covers the window on
the X screen (a screen watcher reading the pixels, as a user's eye would), and
2 s after the load event it reads the RSS, USS and PSS of the program's whole
process tree (PSS compares only within one run: it depends on what else maps
the same libraries). A start far behind its program's median is counted as a
stall. The floor runs three ways: with the engine settings Quenfold applies
and its wait for the window's first frame before the first load (`floor`),
the same loading at once (`floor-at-once`), and with the engine's defaults
(`floor-defaults`); the floor's medians are reported as the machine's speed,
so that ratios from different machines are not read as progress. It then measures
Quenfold's own work up to the request to load the start address (load probe:
main to that request less the toolkit and engine calls made on the main
thread before it, the program's own `dlopen` of its backend library among
them), and second launches with a sign-in link beside a GIO-only handoff program,
and the same under Wine when the Windows test executable is given; on
request (`--parts ...,idle`) the memory of each program's tree while it sits
idle on the start page for five minutes. It prints
Markdown tables and, with --json, writes every sample. It measures; it
asserts nothing about time. Its exit status is non-zero only when a program
produced no figures."""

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

TOOLS = ["unshare", "ip", "mount", "openssl", "certutil", "Xvfb", "xdpyinfo", "dbus-daemon",
         "gdbus"]
PR_SET_CHILD_SUBREAPER = 36
# Debian's chromium as a user starts an app window: its wrapper script adds
# the distribution's flags. A fresh profile is a cold start; --no-first-run
# skips the first-run import and welcome that a user has long been past.
CHROMIUM_FLAGS = ["--no-first-run"]
WINDOW = (1280, 820)  # Quenfold's inner size; the others get the same
SETTLE_S = 2.0  # memory is read this long after the load event
LOAD_TIMEOUT_S = 30
PAINT_GRACE_S = 10
# "On screen": the start page's background colour covers this much of the
# program's window (the rest is text and, for Chromium, its title bar).
PAGE_COLOUR = "1e8c6e"
COVERED_FRACTION = 0.9
GTK_BASES = ("quenfold", "floor", "floor-at-once", "floor-defaults")
# A start whose on-screen time (its load event without the screen watcher) is
# this far behind the median of its program and start is a stall: the
# engine's stalls are its 500 ms time-out, while a loaded machine spreads
# ordinary starts by less than this.
STALL_MS = 300


def now_ms():
    return time.monotonic() * 1000


# --- the closed world --------------------------------------------------------

def make_world(args):
    import bench_service

    class World(harness.World):
        """The end-to-end suite's world, with the benchmark's own service."""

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
        """RSS, USS (the pages no other process maps), the anonymous pages and
        PSS of the tree. A library page some other program on the machine maps
        too is not in USS, so USS moves with what else runs; the anonymous
        pages (heaps, stacks, the engine's caches) do not."""
        pss = rss = uss = anon = 0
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
                elif line.startswith(("Private_Clean:", "Private_Dirty:", "Private_Hugetlb:")):
                    uss += int(line.split()[1])
                elif line.startswith("Anonymous:"):
                    anon += int(line.split()[1])
        return {"pss_mib": pss / 1024, "rss_mib": rss / 1024, "uss_mib": uss / 1024,
                "anon_mib": anon / 1024, "processes": counted}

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
    """LABEL:BASE[+VAR=VALUE...][+early:VAR=VALUE...]: one of quenfold, floor
    (the floor with Quenfold's engine settings and first-frame wait),
    floor-at-once (the same, loading at once), floor-defaults (the floor with
    the engine's defaults, loading at once) or chromium, with extra environment variables (an
    engine setting, say). `early:` pairs go to the floor, which sets them
    before its first engine call and removes them once its view exists."""

    def __init__(self, text, args):
        label, _, rest = text.partition(":")
        if not rest:
            rest = label
        base, *pairs = rest.split("+")
        if base not in ("quenfold", *GTK_BASES, "chromium"):
            raise SystemExit(f"unknown program `{base}` in `{text}`")
        self.label = label
        self.base = base
        self.env = {}
        self.early = []
        for pair in pairs:
            if "=" not in pair:
                raise SystemExit(f"`{pair}` in `{text}` is not VAR=VALUE")
            if pair.startswith("early:"):
                if not base.startswith("floor"):
                    raise SystemExit(f"`{pair}`: only the floor takes early settings")
                self.early.append(pair[len("early:"):])
            else:
                name, value = pair.split("=", 1)
                self.env[name] = value
        self.args = args

    def same_world(self, other):
        """True when both run with the same environment and early settings."""
        return self.env == other.env and self.early == other.early

    def argv(self, slot, url):
        if self.base == "quenfold":
            return [self.args.quenfold]
        if self.base in ("floor", "floor-at-once", "floor-defaults"):
            settings = "defaults" if self.base == "floor-defaults" else "quenfold"
            load = "after-first-frame" if self.base == "floor" else "at-once"
            return [self.args.floor, f"--settings={settings}", f"--load={load}",
                    *[f"--early-env={e}" for e in self.early], url]
        argv = [self.args.chromium, f"--app={url}", f"--user-data-dir={slot}/chromium",
                f"--window-size={WINDOW[0]},{WINDOW[1]}", *CHROMIUM_FLAGS]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            argv.append("--no-sandbox")  # it refuses to start as root otherwise
        return argv


def rotated(items, round_number):
    """The order of one round: each round starts one program later."""
    k = round_number % len(items) if items else 0
    return items[k:] + items[:k]


def start_url(args):
    return f"https://www.{args.domain}/?app=desktop"


def launch(world, argv, env, name):
    log = open(os.path.join(world.work, f"{name}.log"), "a")
    return subprocess.Popen(argv, env=env, stdout=log, stderr=log,
                            stdin=subprocess.DEVNULL), log


class ScreenWatch:
    """The screen watcher for one run: started, and connected to the X
    server, before the program is."""

    def __init__(self, world, args):
        self.p = subprocess.Popen(
            [args.screen, PAGE_COLOUR, str(COVERED_FRACTION), str(LOAD_TIMEOUT_S * 1000)],
            env=world.env_for(world.work, {}), stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL, text=True)
        self.ready = self.p.stdout.readline().strip() == "ready"

    def result(self, timeout):
        """The watcher's report, or None; it ends when the colour is seen."""
        try:
            out, _ = self.p.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.p.kill()
            out, _ = self.p.communicate()
        try:
            return json.loads(out.strip().splitlines()[-1])
        except (ValueError, IndexError):
            return None

    def stop(self):
        if self.p.poll() is None:
            self.p.kill()
        self.p.communicate()


def first_page_request(requests):
    """The first request for the start page (its path is /?app=desktop)."""
    return next((r for r in requests if r["method"] == "GET" and
                 r["path"].startswith("/?app=desktop")), None)


def page_run(world, tracker, program, slot, args):
    """One start on the start page: times from process start, then memory."""
    s = world.service
    s.reset()
    env = world.env_for(slot, program.env)
    watch = ScreenWatch(world, args) if args.screen else None
    sample = {"load_average": os.getloadavg()[0]}
    wall = time.time() * 1000
    start = now_ms()
    p, log = launch(world, program.argv(slot, start_url(args)), env, program.label)
    try:
        if watch is not None and not watch.ready:
            sample["error"] = ("the screen watcher did not start (no display, or a window "
                               "stayed on the screen)")
            return sample
        load = s.beacon("load", LOAD_TIMEOUT_S)
        if load is None:
            with s.lock:
                seen = [f"{r['method']} {r['path']}" for r in s.requests]
            sample["error"] = (f"no load event within {LOAD_TIMEOUT_S} s (exit {p.poll()}; "
                               f"requests: {seen})")
            return sample
        sample["load_ms"] = load["epoch_ms"] - wall
        sample["load_arrival_ms"] = load["at"] * 1000 - start
        with s.lock:
            first = first_page_request(s.requests)
        if first is not None:
            sample["request_ms"] = first["at"] * 1000 - start
        screen = watch.result(PAINT_GRACE_S) if watch is not None else None
        if screen and screen.get("covered_ns"):
            sample["screen_ms"] = screen["covered_ns"] / 1e6 - start
            sample["window_ms"] = screen["seen_ns"] / 1e6 - start
            sample["screen_fraction"] = screen["fraction"]
            sample["window_size"] = [screen["width"], screen["height"]]
        pause = load["at"] + SETTLE_S - time.monotonic()
        if pause > 0:
            time.sleep(pause)
        pids = tracker.tree(p.pid)
        sample.update(tracker.memory(pids))
        paint = s.beacon("paint", 0)
        if paint is not None:
            sample["paint_ms"] = paint["epoch_ms"] - wall  # the page's own paint timing
        if watch is not None and "screen_ms" not in sample:
            sample["error"] = (f"the page's colour did not cover the window (watcher: {screen})")
        elif "request_ms" not in sample:
            sample["error"] = "no request for the start page reached the service"
        return sample
    finally:
        if watch is not None:
            watch.stop()
        tracker.stop(p)
        log.close()


def page_benchmark(world, tracker, programs, args):
    """Rounds in a rotating order (A B C, B C A, C A B, ...); each round a
    cold start and a warm one per program. The first `warmup` rounds are not
    counted."""
    samples = {p.label: {"cold": [], "warm": []} for p in programs}
    for i in range(args.warmup + args.runs):
        for program in rotated(programs, i):
            slot = world.new_slot()
            for start in ("cold", "warm"):
                sample = page_run(world, tracker, program, slot, args)
                sample["counted"] = i >= args.warmup
                sample["round"] = i
                samples[program.label][start].append(sample)
                status = sample.get("error") or \
                    f"request {sample['request_ms']:.0f} ms, load {sample['load_ms']:.0f} ms, " \
                    f"on screen {sample.get('screen_ms', float('nan')):.0f} ms, " \
                    f"RSS {sample['rss_mib']:.0f} MiB, USS {sample['uss_mib']:.0f} MiB, " \
                    f"anonymous {sample['anon_mib']:.0f} MiB"
                print(f"  {program.label} {start} #{i}{'' if sample['counted'] else ' (warm-up)'}: "
                      f"{status}", flush=True)
    return samples


def idle_memory(world, tracker, programs, args):
    """Each program started once on the start page and left alone: the memory
    of its process tree every `--idle-every` seconds for `--idle-seconds`
    from the load event on (after the same settling time as the start-page
    figures), the programs one after another."""
    out = {}
    for program in programs:
        world.service.reset()
        slot = world.new_slot()
        p, log = launch(world, program.argv(slot, start_url(args)),
                        world.env_for(slot, program.env), f"idle-{program.label}")
        series = []
        try:
            load = world.service.beacon("load", LOAD_TIMEOUT_S)
            if load is None:
                out[program.label] = {"error": f"no load event within {LOAD_TIMEOUT_S} s"}
                continue
            begin = load["at"] + SETTLE_S
            error = None
            for step in range(int(args.idle_seconds // args.idle_every) + 1):
                pause = begin + step * args.idle_every - time.monotonic()
                if pause > 0:
                    time.sleep(pause)
                if p.poll() is not None:
                    error = f"ended while idle (status {p.poll()})"
                    break
                sample = tracker.memory(tracker.tree(p.pid))
                sample["s"] = round(time.monotonic() - begin, 1)
                series.append(sample)
            out[program.label] = {"series": series}
            if error or len(series) < 2:
                out[program.label]["error"] = error or "fewer than two memory samples"
                continue
            first, last = series[0], series[-1]
            print(f"  idle {program.label}: RSS {first['rss_mib']:.1f} → {last['rss_mib']:.1f} "
                  f"MiB, anonymous {first['anon_mib']:.1f} → {last['anon_mib']:.1f} MiB over "
                  f"{last['s']:.0f} s", flush=True)
        finally:
            tracker.stop(p)
            log.close()
    return out


def own_work(world, tracker, programs, args):
    """Process start to the first request to load an address, through the
    load probe, in a warm folder, in a rotating order over the GTK programs;
    with the EGL set-up the engine did before that request and the time from
    the request to its arrival at the service. Own work is main to that
    request less the probe's calls (the toolkit's and engine's, and `dlopen`,
    which loads Quenfold's backend library with the toolkit and the engine)."""
    subjects = [p for p in programs if p.base in GTK_BASES]
    slots = {p.label: world.new_slot() for p in subjects}
    out = {p.label: [] for p in subjects}
    for i in range(args.warmup + args.runs):
        for program in rotated(subjects, i):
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
                        line = next((x for x in found if x["pid"] == p.pid and "load" in x),
                                    None)
                    if line is None:
                        time.sleep(0.01)
                if line is not None:
                    world.service.beacon("load", LOAD_TIMEOUT_S)
                with world.service.lock:
                    first = first_page_request(world.service.requests)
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
                "egl_calls": len(line.get("gl", [])),
                "egl_main_ms": sum((end - begin) * ms for _, begin, end, main in
                                   line.get("gl", []) if main),
                "threads": line.get("threads"),
            }
            if first is not None:
                sample["load_to_request_ms"] = first["at"] * 1000 - line["load"] * ms
            # EGL calls after the load request, in the program and in the
            # processes it started, up to the load event.
            with open(record) as f:
                lines = [json.loads(x) for x in f if x.strip()]
            egl = [x for x in lines if "egl" in x]
            # The engine's processes, from the load request: their entry to
            # main and, for the web process, the end of its EGL set-up.
            for x in lines:
                name = os.path.basename(x.get("process", ""))
                kind = {"WebKitWebProcess": "web", "WebKitNetworkProcess": "network"}.get(name)
                if kind and x["ppid"] == p.pid and f"{kind}_main_ms" not in sample:
                    sample[f"{kind}_main_ms"] = (x["main"] - line["load"]) * ms
                    if kind == "web":
                        ends = [e["egl"][2] for e in egl if e["pid"] == x["pid"]]
                        if ends:
                            sample["web_egl_done_ms"] = (max(ends) - line["load"]) * ms
            sample["egl_after_load"] = sum(1 for x in egl if x["pid"] == p.pid and
                                           x["egl"][1] >= line["load"])
            sample["egl_children"] = sum(1 for x in egl if x["pid"] != p.pid)
            # Every EGL call, in ms from the load request: [pid, name, start, duration]
            # (pid 0 is the program itself).
            kinds = {x["pid"]: os.path.basename(x["process"]) for x in lines if "process" in x}
            # Blocking calls (display, session bus, accessibility), as the EGL
            # calls: [process, name, start, duration].
            sample["spans"] = [[kinds.get(x["pid"], str(x["pid"])), x["span"][0],
                                round((x["span"][1] - line["load"]) * ms, 2),
                                round((x["span"][2] - x["span"][1]) * ms, 2)]
                               for x in lines if "span" in x]
            sample["egl"] = [[0 if x["pid"] == p.pid else x["pid"], x["egl"][0],
                              round((x["egl"][1] - line["load"]) * ms, 2),
                              round((x["egl"][2] - x["egl"][1]) * ms, 2)] for x in egl]
            sample["own_ms"] = sample["main_to_load_ms"] - sample["toolkit_ms"]
            for name, begin, end in line["calls"]:
                sample["calls"][name] = sample["calls"].get(name, 0) + (end - begin) * ms
            out[program.label].append(sample)
            print(f"  own work {program.label} #{i}: {sample['own_ms']:.2f} ms own, "
                  f"{sample['exec_to_load_ms']:.1f} ms exec to load, {sample['egl_calls']} EGL "
                  f"calls ({sample['egl_main_ms']:.1f} ms), {sample['threads']} threads, "
                  f"request arrived {sample.get('load_to_request_ms', float('nan')):.0f} ms after",
                  flush=True)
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


def application_id(domain):
    """Quenfold's application identifier: the service domain's labels
    reversed, then "desktop" (quenfold.com gives com.quenfold.desktop)."""
    return ".".join([*reversed(domain.split(".")), "desktop"])


def second_launches(world, tracker, args):
    """A running Quenfold; then second launches with a sign-in link, each
    timed from exec to its redeem request at the service and to its exit:
    Quenfold itself and the GIO-only handoff program (the floor), which hands
    the same launch to the same first instance, alternately, the order
    swapped every round."""
    s = world.service
    slot = world.new_slot()
    env = world.env_for(slot, {})
    s.reset()
    first, log = launch(world, [args.quenfold], env, "first-instance")
    launchers = {"quenfold": lambda link: [args.quenfold, link]}
    if args.handoff:
        launchers["handoff-floor"] = lambda link: [args.handoff, application_id(args.domain),
                                                   args.quenfold, link]
    out = {label: [] for label in launchers}
    try:
        if s.beacon("load", LOAD_TIMEOUT_S) is None:
            return {"quenfold": [{"error": "the first instance did not load the start page"}]}
        for i in range(args.warmup + args.runs):
            for label in rotated(list(launchers), i):
                code = f"bench-{label}-{i}"

                def redeemed(code=code):
                    redeem = s.redeem(code, 20)
                    return None if redeem is None else redeem["at"] * 1000
                out[label].append(timed_second_launch(
                    launchers[label](f"quenfold://sign-in?code={code}"), env, redeemed, 30,
                    i >= args.warmup,
                    {"label": f"second launch {label} #{i}", "missing": "no redeem request"}))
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


PAGE_FIGURES = (("request_ms", "First request ms"), ("load_ms", "Load event ms"),
                ("screen_ms", "On screen ms"), ("rss_mib", "RSS MiB"), ("uss_mib", "USS MiB"),
                ("anon_mib", "Anonymous MiB"), ("pss_mib", "PSS MiB (this run only)"),
                ("processes", "Processes"))


def own_delay(sample):
    """The figure a stall shows in before the load request: exec to it, plus
    the request's way to the service when it arrived."""
    if "exec_to_load_ms" not in sample:
        return None
    return sample["exec_to_load_ms"] + sample.get("load_to_request_ms", 0)


def delay(sample):
    """The figure a stall shows in: on screen, or the load event without it."""
    return sample.get("screen_ms", sample.get("load_ms"))


def stalls(samples, figure=delay):
    """How many counted starts are a stall (STALL_MS behind their median of
    `figure`), of how many, as "n/N"."""
    values = [figure(x) for x in samples if x.get("counted") and figure(x) is not None]
    if not values:
        return "—"
    middle = statistics.median(values)
    return f"{sum(1 for v in values if v > middle + STALL_MS)}/{len(values)}"


def machine_info():
    """What the report says about the machine it ran on."""
    model = ""
    try:
        with open("/proc/cpuinfo") as f:
            model = next((line.split(":", 1)[1].strip() for line in f
                          if line.startswith("model name")), "")
    except OSError:
        pass
    return {"cpus": os.cpu_count(), "cpu_model": model,
            "load_average_at_start": list(os.getloadavg())}


def machine_section(results, programs):
    """The machine's speed (the floor's medians) and its load during the run."""
    out = ["### The machine\n"]
    machine = results.get("machine", {})
    loads = [x["load_average"] for starts in results["page"].values()
             for samples in starts.values() for x in samples if "load_average" in x]
    if machine:
        out.append(f"- {machine.get('cpus')} CPUs ({machine.get('cpu_model') or 'unknown model'}); "
                   "one-minute load average at each start: " +
                   (summary(loads, 1) if loads else
                    f"{machine['load_average_at_start'][0]:.1f} at the start") + ".")
    floor = next((p for p in programs if p.base == "floor" and not p.env and not p.early), None)
    if floor is None or floor.label not in results["page"]:
        out.append("- No plain `floor` in this run: the machine's speed is not known, so its "
                   "figures compare only with each other.")
    else:
        page = results["page"][floor.label]
        cells = []
        for start in ("cold", "warm"):
            cells.append(f"{start} on screen {summary(counted(page[start], 'screen_ms'))} ms, "
                         f"load event {summary(counted(page[start], 'load_ms'))} ms")
        out.append(f"- Speed of the machine (the floor's medians, min–max): {'; '.join(cells)}. "
                   "Ratios from runs whose floor differs are from different machines (or "
                   "loads) and are not progress or regress.")
    return out


def ratio_pairs(programs):
    """(a, b, target) for every comparison the tables show."""
    pairs = []
    plain_floor = next((f for f in programs if f.base == "floor" and not f.env and not f.early),
                       None)
    for p in programs:
        if p.base == "quenfold":
            for f in programs:
                if f.base == "floor" and p.same_world(f):
                    pairs.append((p, f, "request, load, on screen ≤ 1.00; RSS ≤ 1.01"))
            for f in programs:
                if f.base == "floor-at-once" and p.same_world(f):
                    pairs.append((p, f, "— (the floor loading at once)"))
            for f in programs:
                if f.base == "floor-defaults" and p.same_world(f):
                    pairs.append((p, f, "— (the engine's defaults)"))
            for peer in (c for c in programs if c.base == "chromium"):
                pairs.append((p, peer, "on screen ≤ 0.90"))
        elif p.base == "floor-at-once" and plain_floor is not None and p.same_world(plain_floor):
            pairs.append((p, plain_floor, "— (at once against the first-frame wait)"))
        elif p.base == "floor" and plain_floor is not None and p is not plain_floor:
            pairs.append((p, plain_floor, "— (an engine switch against none)"))
    return pairs


def markdown(results, programs, args):
    out = []
    page = results["page"]
    if page:
        out.extend(machine_section(results, programs))
        out.append(f"\n### Start-up on the start page (medians, min–max over {args.runs} counted "
                   f"rounds after {args.warmup} warm-up; the order rotates every round)\n")
        out.append(f"Stalls: the starts more than {STALL_MS} ms behind their median on screen "
                   "(the load event without the screen watcher), of the counted starts. PSS "
                   "divides shared pages among every process that maps them, so it compares "
                   "only within this run; USS leaves out every page another process on the "
                   "machine maps too, so it also moves with what else runs; RSS and the "
                   "anonymous pages do not.\n")
        out.append("| Program | Start | " + " | ".join(h for _, h in PAGE_FIGURES) +
                   " | Stalls |")
        out.append("|---|---|" + "---|" * (len(PAGE_FIGURES) + 1))
        for p in programs:
            for start in ("cold", "warm"):
                s = page[p.label][start]
                out.append(f"| {p.label} | {start} | " +
                           " | ".join(summary(counted(s, k)) for k, _ in PAGE_FIGURES) +
                           f" | {stalls(s)} |")
        pairs = ratio_pairs(programs)
        if pairs:
            out.append("\n### Ratios of the medians (stalls of each side beside them)\n")
            out.append("| Ratio | Start | " + " | ".join(h.replace(" ms", "").replace(" MiB", "")
                                                      for _, h in PAGE_FIGURES) +
                       " | Stalls | Target |")
            out.append("|---|---|" + "---|" * (len(PAGE_FIGURES) + 2))
            for a, b, target in pairs:
                for start in ("cold", "warm"):
                    sa, sb = page[a.label][start], page[b.label][start]
                    cells = [ratio(median_or_none(counted(sa, k)), median_or_none(counted(sb, k)))
                             for k, _ in PAGE_FIGURES]
                    out.append(f"| {a.label} / {b.label} | {start} | " + " | ".join(cells) +
                               f" | {stalls(sa)} / {stalls(sb)} | {target} |")
    if results.get("own"):
        out.append("\n### Own work before the request to load the start address (load probe, "
                   "warm folder)\n")
        out.append("| Program | Own work ms | Main to load ms | Toolkit and engine calls ms | "
                   "Exec to main ms | Exec to load ms | EGL calls | EGL on the main thread ms | "
                   "Threads at load | EGL calls after, program / children | "
                   "Load request to its arrival ms | Stalls |")
        out.append("|---|---|---|---|---|---|---|---|---|---|---|---|")
        for label, s in results["own"].items():
            out.append(f"| {label} | {summary(counted(s, 'own_ms'), 2)} | "
                       f"{summary(counted(s, 'main_to_load_ms'), 1)} | "
                       f"{summary(counted(s, 'toolkit_ms'), 1)} | "
                       f"{summary(counted(s, 'exec_to_main_ms'), 1)} | "
                       f"{summary(counted(s, 'exec_to_load_ms'), 1)} | "
                       f"{summary(counted(s, 'egl_calls'))} | "
                       f"{summary(counted(s, 'egl_main_ms'), 1)} | "
                       f"{summary(counted(s, 'threads'))} | "
                       f"{summary(counted(s, 'egl_after_load'))} / "
                       f"{summary(counted(s, 'egl_children'))} | "
                       f"{summary(counted(s, 'load_to_request_ms'), 1)} | "
                       f"{stalls(s, own_delay)} |")
        out.append("\nAfter the load request (ms from it): the engine's processes enter main, "
                   "the web process ends its EGL set-up, the request arrives at the service\n")
        out.append("| Program | Network process main | Web process main | Web process EGL done | "
                   "Request arrives |")
        out.append("|---|---|---|---|---|")
        for label, s in results["own"].items():
            out.append(f"| {label} | {summary(counted(s, 'network_main_ms'), 1)} | "
                       f"{summary(counted(s, 'web_main_ms'), 1)} | "
                       f"{summary(counted(s, 'web_egl_done_ms'), 1)} | "
                       f"{summary(counted(s, 'load_to_request_ms'), 1)} |")
        for label, s in results["own"].items():
            names = sorted({n for x in s if x.get("counted") for n in x.get("calls", {})})
            if names:
                parts = [f"{n} {summary([x['calls'].get(n, 0) for x in s if x.get('counted') and 'calls' in x], 1)}"
                         for n in names]
                out.append(f"\n{label}, calls before the load request (ms): " + "; ".join(parts))
    if results.get("idle"):
        out.append(f"\n### Idle on the start page for {args.idle_seconds:g} s (memory of the process "
                   f"tree every {args.idle_every:g} s from {SETTLE_S:g} s after the load event)\n")
        out.append("| Program | RSS MiB, first → last (max) | Anonymous MiB, first → last (max) | "
                   "USS MiB, first → last | Processes | Growth, RSS / anonymous MiB |")
        out.append("|---|---|---|---|---|---|")
        for label, run in results["idle"].items():
            series = run.get("series") or []
            if "error" in run or len(series) < 2:
                out.append(f"| {label} | {run.get('error', 'no samples')} | | | | |")
                continue
            first, last = series[0], series[-1]

            def span(key, with_max=True):
                top = max(x[key] for x in series)
                return (f"{first[key]:.1f} → {last[key]:.1f}" +
                        (f" ({top:.1f})" if with_max else ""))
            procs = sorted({x["processes"] for x in series})
            procs_text = f"{procs[0]}–{procs[-1]}" if len(procs) > 1 else str(procs[0])
            out.append(f"| {label} | {span('rss_mib')} | {span('anon_mib')} | "
                       f"{span('uss_mib', False)} | {procs_text} | "
                       f"{last['rss_mib'] - first['rss_mib']:+.1f} / "
                       f"{last['anon_mib'] - first['anon_mib']:+.1f} |")
    rows = [(f"Linux, {label}", s) for label, s in (results.get("second") or {}).items()]
    if results.get("wine"):
        rows.append(("Wine (test executable)", results["wine"]))
    if rows:
        out.append("\n### Second launch with a sign-in link, from exec (first instance "
                   "running)\n")
        out.append("| Launcher | To the redeem request ms | To the second process's exit ms | "
                   "Exit statuses | Stalls |")
        out.append("|---|---|---|---|---|")
        for where, s in rows:
            statuses = sorted({str(x.get("status")) for x in s if x.get("counted")})
            out.append(f"| {where} | {summary(counted(s, 'redeem_ms'), 1)} | "
                       f"{summary(counted(s, 'exit_ms'), 1)} | {', '.join(statuses) or '—'} | "
                       f"{stalls(s, lambda x: x.get('redeem_ms'))} |")
        second = results.get("second") or {}
        if "quenfold" in second and "handoff-floor" in second:
            q, f = second["quenfold"], second["handoff-floor"]
            cells = [ratio(median_or_none(counted(q, k)), median_or_none(counted(f, k)))
                     for k in ("redeem_ms", "exit_ms")]
            out.append(f"| quenfold / handoff-floor | {cells[0]} | {cells[1]} | target ≤ 1.10 | |")
    return "\n".join(out) + "\n"


def problems(results):
    """What produced no figures: the benchmark fails on these, never on time."""
    found = []
    for label, starts in results["page"].items():
        for start, samples in starts.items():
            for s in samples:
                if "error" in s:
                    found.append(f"{label} {start}: {s['error']}")
    for label, run in (results.get("idle") or {}).items():
        if "error" in run:
            found.append(f"idle {label}: {run['error']}")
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
    results = {"page": {}, "runs": args.runs, "warmup": args.warmup, "machine": machine_info()}
    try:
        world.set_up()
        tracker = Tracker(lambda: world.session_pids)
        parts = args.parts.split(",")
        if "page" in parts:
            print("start page:", flush=True)
            results["page"] = page_benchmark(world, tracker, programs, args)
        if "own" in parts and args.probe and args.exec_stamp:
            print("own work:", flush=True)
            results["own"] = own_work(world, tracker, programs, args)
        if "second" in parts and any(p.base == "quenfold" for p in programs):
            print("second launches:", flush=True)
            results["second"] = second_launches(world, tracker, args)
        if "idle" in parts:
            print("idle:", flush=True)
            results["idle"] = idle_memory(world, tracker, programs, args)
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
    results["machine"]["load_average_at_end"] = list(os.getloadavg())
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
    parser.add_argument("--screen",
                        help="quenfold_bench_screen (the on-screen figure; without it the "
                             "start page is timed to its load event only)")
    parser.add_argument("--handoff", help="quenfold_bench_handoff (the second-launch floor)")
    parser.add_argument("--wine-app", help="quenfold_e2e_app.exe (second launches under Wine)")
    parser.add_argument("--programs",
                        default="quenfold,floor,floor-at-once,floor-defaults,chromium",
                        help="comma-separated LABEL:BASE[+VAR=VALUE...][+early:VAR=VALUE...] "
                             "with BASE one of quenfold, floor, floor-at-once, floor-defaults, "
                             "chromium")
    parser.add_argument("--parts", default="page,own,second",
                        help="which parts to run: page (start page), own (load probe), second "
                             "(second launches), idle (memory while idle; not by default); the "
                             "Wine part runs with --wine-app")
    parser.add_argument("--idle-seconds", type=float, default=300,
                        help="how long the idle part watches each program (300)")
    parser.add_argument("--idle-every", type=float, default=10,
                        help="the idle part's sampling interval in seconds (10)")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--warmup", type=int, default=1)
    parser.add_argument("--domain", default="quenfold.com")
    parser.add_argument("--json", help="write every sample here")
    parser.add_argument("--markdown", help="write the tables here")
    parser.add_argument("--logs", help="keep the programs' output in this folder")
    args = parser.parse_args()
    if not 1 <= args.runs <= 100 or not 0 <= args.warmup <= 10:
        parser.error("--runs is 1 to 100, --warmup 0 to 10")
    if not 0 < args.idle_every <= args.idle_seconds <= 3600:
        parser.error("--idle-every must be positive and at most --idle-seconds, at most 3600")
    for path in ("quenfold", "floor", "probe", "exec_stamp", "screen", "handoff", "wine_app",
                 "json", "markdown", "logs"):
        if getattr(args, path):
            setattr(args, path, os.path.abspath(getattr(args, path)))
    if any(Program(t, args).base.startswith("floor") for t in args.programs.split(",")) and \
            not args.floor:
        parser.error("a floor program needs --floor")
    if os.environ.get("QUENFOLD_BENCH_NAMESPACE") == "1":
        return run_inside(args)
    return harness.run_in_namespace(__file__, TOOLS, "QUENFOLD_BENCH_NAMESPACE",
                                         "the start-up benchmark needs root to enter its own "
                                         "network and mount namespace (unshare)")


if __name__ == "__main__":
    sys.exit(main())
