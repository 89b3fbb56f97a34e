#!/usr/bin/env python3
"""Catches the occasional half-second stall of a first start in the act.

In the start-up benchmark's closed world (as root), it starts the given
programs in turn, interleaved, each in a warm folder, with the load probe and
the wait probe preloaded. When the start page's request has not reached the
service `--late` ms after the program asked to load it, it takes the stacks
of every thread of the program, its web process and its network process at
once (gdb, in parallel). Each start's probe records (waits, socket traffic,
EGL calls, process entries, the view's draws) and stacks are kept in --out,
with a summary line of times per start (with --screen, also from exec to
the start page's colour on the screen, or why it never got there);
stall_report.py counts the stalls.

  stall_hunt.py --floor F --probe P --wait-probe W --exec-stamp E --out DIR \
      --programs LABEL:ARGS[;LABEL:ARGS...] --runs N

ARGS are the floor's own arguments, space-separated (the address is added),
or `@quenfold` and Quenfold's arguments (`--before` for --quenfold-before's
build, `exe:PATH` for any other); `env:VAR=VALUE` among them goes into the
program's environment instead.
"""

import argparse
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "startup"))
sys.dont_write_bytecode = True
import harness  # noqa: E402
import startup_bench  # noqa: E402

KINDS = {"WebKitWebProces": "web", "WebKitNetworkPr": "network"}


def children(pid):
    """The engine's processes the program started: {kind: pid}."""
    found = {}
    for c, parent in startup_bench.parent_map().items():
        if parent != pid:
            continue
        try:
            with open(f"/proc/{c}/comm") as f:
                comm = f.read().strip()
        except OSError:
            continue
        kind = KINDS.get(comm)
        if kind:
            found[kind] = c
    return found


def stacks(pids, folder, tag):
    """All-thread stacks of every pid at once."""
    procs = {}
    for kind, pid in pids.items():
        out = open(os.path.join(folder, f"{tag}-{kind}-{pid}.gdb.txt"), "w")
        procs[kind] = (subprocess.Popen(
            ["gdb", "-p", str(pid), "-batch", "-nx", "-ex", "set pagination off",
             "-ex", "thread apply all bt 40"], stdout=out, stderr=subprocess.STDOUT,
            stdin=subprocess.DEVNULL), out)
    for p, out in procs.values():
        try:
            p.wait(60)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        out.close()


def one_start(world, tracker, args, label, floor_args, slot, index):
    record = os.path.join(args.out, f"{label}-{index}.probe.jsonl")
    waits = os.path.join(args.out, f"{label}-{index}.waits.jsonl")
    extra = dict(a[len("env:"):].split("=", 1) for a in floor_args if a.startswith("env:"))
    floor_args = [a for a in floor_args if not a.startswith("env:")]
    env = world.env_for(slot, extra)
    env.update(LD_PRELOAD=f"{args.probe}:{args.wait_probe}" if args.wait_probe else args.probe,
               QUENFOLD_BENCH_PROBE_OUT=record, QUENFOLD_STALL_OUT=waits,
               QUENFOLD_STALL_IO="1" if args.io else "0")
    s = world.service
    s.reset()
    if floor_args[:1] == ["@quenfold"]:
        binary = args.quenfold_before if "--before" in floor_args else args.quenfold
        binary = next((os.path.abspath(a[len("exe:"):]) for a in floor_args
                       if a.startswith("exe:")), binary)
        argv = [args.exec_stamp, binary, *[a for a in floor_args[1:]
                                           if a != "--before" and not a.startswith("exe:")]]
    else:
        argv = [args.exec_stamp, args.floor, *floor_args, startup_bench.start_url(args)]
    # The screen watcher reads the screen every millisecond, as in the
    # benchmark's page starts (where the X server is that much busier).
    watch = startup_bench.ScreenWatch(world, args) if args.screen else None
    p, log = startup_bench.launch(world, argv, env, f"hunt-{label}")
    sample = {"label": label, "index": index}
    try:
        load_ns = None
        deadline = time.monotonic() + 30
        while load_ns is None and time.monotonic() < deadline and p.poll() is None:
            if os.path.exists(record):
                with open(record) as f:
                    for x in f:
                        if x.strip():
                            line = json.loads(x)
                            if line["pid"] == p.pid and "load" in line:
                                load_ns = line["load"]
                                exec_ns = line["exec"]
                                sample["exec_to_load_ms"] = (line["load"] - line["exec"]) / 1e6
            if load_ns is None:
                time.sleep(0.002)
        if load_ns is None:
            sample["error"] = "no load request"
            return sample
        late_at = load_ns / 1e9 + args.late / 1000
        caught = False
        while time.monotonic() < load_ns / 1e9 + 30:
            with s.lock:
                first = startup_bench.first_page_request(s.requests)
            if first is not None:
                break
            if not caught and args.stacks and time.monotonic() >= late_at:
                caught = True
                pids = {"ui": p.pid, **children(p.pid)}
                sample["stacks_at_ms"] = time.monotonic() * 1000 - load_ns / 1e6
                stacks(pids, args.out, f"{label}-{index}")
            time.sleep(0.002)
        with s.lock:
            first = startup_bench.first_page_request(s.requests)
        if first is None:
            sample["error"] = "no request"
            return sample
        sample["load_to_request_ms"] = first["at"] * 1000 - load_ns / 1e6
        sample["exec_to_request_ms"] = first["at"] * 1000 - exec_ns / 1e6
        load = s.beacon("load", 10)
        if load is not None:
            sample["exec_to_load_event_ms"] = load["at"] * 1000 - exec_ns / 1e6
        if watch is not None:
            screen = watch.result(startup_bench.PAINT_GRACE_S) if watch.ready else None
            if screen and screen.get("covered_ns"):
                sample["exec_to_screen_ms"] = screen["covered_ns"] / 1e6 - exec_ns / 1e6
            else:
                sample["not_on_screen"] = screen if screen else "no watcher report"
        sample["stacks"] = caught
        return sample
    finally:
        if watch is not None:
            watch.stop()
        tracker.stop(p)
        log.close()


def run_inside(args):
    programs = []
    for item in args.programs.split(";"):
        label, _, rest = item.partition(":")
        programs.append((label, rest.split()))
    world = startup_bench.make_world(args)
    import ctypes
    ctypes.CDLL(None).prctl(startup_bench.PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    os.makedirs(args.out, exist_ok=True)
    summary = open(os.path.join(args.out, "summary.jsonl"), "a")
    try:
        world.set_up()
        tracker = startup_bench.Tracker(lambda: world.session_pids)
        slots = {label: world.new_slot() for label, _ in programs}
        # one unrecorded start each makes every folder warm
        for label, floor_args in programs:
            one_start(world, tracker, args, label, floor_args, slots[label], -1)
        for i in range(args.runs):
            for label, floor_args in startup_bench.rotated(programs, i):
                sample = one_start(world, tracker, args, label, floor_args, slots[label], i)
                summary.write(json.dumps(sample) + "\n")
                summary.flush()
                print(json.dumps(sample), flush=True)
    finally:
        summary.close()
        world.tear_down()
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--floor", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--wait-probe")
    parser.add_argument("--exec-stamp", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--programs", required=True)
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--late", type=float, default=330,
                        help="ms after the load request without a request: take stacks")
    parser.add_argument("--no-stacks", dest="stacks", action="store_false")
    parser.add_argument("--io", action="store_true",
                        help="record the engine's socket traffic too (a system call each)")
    parser.add_argument("--screen", help="quenfold_bench_screen, run beside each start")
    parser.add_argument("--quenfold", help="the quenfold executable, for programs `@quenfold`")
    parser.add_argument("--quenfold-before",
                        help="another quenfold executable, for programs `@quenfold --before`")
    parser.add_argument("--domain", default="quenfold.com")
    args = parser.parse_args()
    if args.quenfold is None:
        args.quenfold = args.floor  # the world wants a program
    for name in ("floor", "probe", "wait_probe", "exec_stamp", "out", "screen", "quenfold",
                 "quenfold_before"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    if os.environ.get("QUENFOLD_STALL_NAMESPACE") == "1":
        return run_inside(args)
    return harness.run_in_namespace(__file__, startup_bench.TOOLS, "QUENFOLD_STALL_NAMESPACE",
                                    "needs root for its own network and mount namespace")


if __name__ == "__main__":
    sys.exit(main())
