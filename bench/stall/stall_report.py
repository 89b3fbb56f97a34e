#!/usr/bin/env python3
"""Counts the stalled starts of a stall_hunt.py run and gives the medians.

  stall_report.py DIR [-v]

A start counts as stalled when the wait probe saw the program's main thread
in a timed wait of more than 400 ms (the engine's half-second wait for the
view's contents); without the wait probe's records, when its request arrived
300 ms or more after the median of its program. Per program: the count, and
the median, 90th percentile and maximum from exec to the load request, from
the load request to the request's arrival, from exec to that arrival, from
exec to the page's load event and (with the screen watcher) from exec to the
page's colour on the screen, and how many starts never got it there. -v prints each start's timeline (ms from
the load request): the view's first size allocation and draws, the main
thread's timed waits and the web process's waits for a synchronous reply.
"""

import json
import os
import statistics
import sys


def records(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(x) for x in f if x.strip()]


def timeline(folder, sample):
    base = os.path.join(folder, f"{sample['label']}-{sample['index']}")
    probe = records(base + ".probe.jsonl")
    load = next(x for x in probe if "load" in x)
    program = load["pid"]
    web = next((x["pid"] for x in probe if x.get("process", "").endswith("WebKitWebProcess")),
               None)
    waits = records(base + ".waits.jsonl")

    def ms(t):
        return round((t - load["load"]) / 1e6, 1)

    timed = [w for w in waits if w.get("wait") and w["pid"] == program and w["main"] and
             w["timeout_ms"] != -1]
    return {
        "probed": bool(waits),
        "stalled": any((w["end"] - w["begin"]) / 1e6 > 400 for w in timed),
        "web_main": next((ms(x["main"]) for x in probe if x.get("pid") == web and "process" in x),
                         None),
        "sizes": [ms(w["begin"]) for w in waits if w.get("gtk") == "size-allocate" and
                  w["pid"] == program][:3],
        "draws": [ms(w["begin"]) for w in waits if w.get("gtk") == "draw" and
                  w["pid"] == program][:3],
        "timed_waits": [(ms(w["begin"]), round(w["timeout_ms"]), round((w["end"] - w["begin"]) / 1e6))
                        for w in timed][:3],
        "web_sync_waits": [(ms(w["begin"]), round((w["end"] - w["begin"]) / 1e6)) for w in waits
                           if w.get("wait") == "semaphore" and w["pid"] == web and w["main"]][:2],
    }


def main():
    folder = sys.argv[1]
    verbose = "-v" in sys.argv[2:]
    samples = records(os.path.join(folder, "summary.jsonl"))
    labels = list(dict.fromkeys(s["label"] for s in samples))
    for label in labels:
        ok = [s for s in samples if s["label"] == label and "error" not in s]
        errors = sum(1 for s in samples if s["label"] == label and "error" in s)
        if not ok:
            print(f"{label}: no start produced figures ({errors} errors)")
            continue
        median = statistics.median(s["load_to_request_ms"] for s in ok)
        stalled = 0
        for s in ok:
            t = timeline(folder, s)
            late = t["stalled"] if t["probed"] else s["load_to_request_ms"] >= median + 300
            stalled += late
            if verbose:
                print(f"  {label} #{s['index']}: request {s['load_to_request_ms']:.0f} ms"
                      f"{' STALLED' if late else ''}; {t}")
        parts = [f"{label}: {stalled} of {len(ok)} stalled ({errors} errors)"]
        unseen = sum(1 for s in ok if "not_on_screen" in s)
        if unseen:
            parts.append(f"{unseen} never on screen")
        for key in ("exec_to_load_ms", "load_to_request_ms", "exec_to_request_ms",
                    "exec_to_load_event_ms", "exec_to_screen_ms"):
            values = sorted(s[key] for s in ok if key in s)
            if values:
                p90 = values[min(len(values) - 1, int(0.9 * len(values)))]
                parts.append(f"{key[:-3].replace('_', ' ')} {statistics.median(values):.0f} "
                             f"(p90 {p90:.0f}, max {values[-1]:.0f})")
        print("; ".join(parts))
    return 0


if __name__ == "__main__":
    sys.exit(main())
