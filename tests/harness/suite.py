"""The runner of the scenario suites of the real binary (reliability, session
faults, loading): their command line, the namespace re-run, and the scenarios
run in one closed world with a check that records and prints each result."""

import argparse
import os
import time
import traceback

from .process import print_results, run_in_namespace
from .world import TOOLS


def run_scenarios(world, scenarios, chosen):
    """Sets `world` up, runs each chosen scenario(world, check) in order, tears
    the world down and prints the checks; returns the exit status. check(name,
    fn) records PASS with what fn returned as detail, or FAIL with the error,
    and prints each as it ends, with its time. A scenario or set-up that
    raises fails as a whole; a run that recorded nothing fails too."""
    results = []
    started = time.monotonic()

    def check(name, fn):
        t0 = time.monotonic()
        try:
            detail = fn() or ""
            results.append((name, "PASS", detail))
        except Exception as e:  # noqa: BLE001 - every failure is reported
            results.append((name, "FAIL", f"{e}"[:3000]))
        print(f"{results[-1][1]:4}  {name} ({time.monotonic() - t0:.1f} s)", flush=True)

    try:
        world.set_up()
        for name in chosen:
            try:
                scenarios[name](world, check)
            except Exception:  # noqa: BLE001
                traceback.print_exc()
                results.append((name, "FAIL", "scenario failed"))
    except Exception:  # noqa: BLE001
        traceback.print_exc()
        results.append(("harness", "FAIL", "set-up failed"))
    finally:
        world.tear_down()
    status = print_results(results, started)
    return status if results else 1


def suite_main(script, world, scenarios, what):
    """The command line of a scenario suite of the real binary (--binary,
    --domain, --artifacts, --only): re-runs `script` in a network and mount
    namespace of its own, where world(binary, domain, artifacts), a World
    class, is run through the chosen scenarios. `what` names the suite in
    the message given without root."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--domain", default="quenfold.com")
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--only", default="", help="comma-separated scenarios")
    args = parser.parse_args()
    os.makedirs(args.artifacts, exist_ok=True)
    if os.environ.get("QUENFOLD_E2E_NAMESPACE") == "1":
        chosen = args.only.split(",") if args.only else list(scenarios)
        return run_scenarios(world(args.binary, args.domain, args.artifacts), scenarios,
                             chosen)
    return run_in_namespace(script, TOOLS, "QUENFOLD_E2E_NAMESPACE",
                            f"SKIP: the {what} needs root to enter its own network and mount "
                            "namespace (unshare); run it as root or in CI")
