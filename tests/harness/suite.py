"""The runner of the scenario suites of the real binary (end to end,
reliability, session faults, loading): their command line, the namespace
re-run, and the chosen scenarios run in one closed world with one check
recorder (harness.Checks)."""

import argparse
import os
import traceback

from .checks import Checks
from .process import run_in_namespace
from .world import TOOLS


def run_scenarios(world, scenarios, chosen):
    """Sets `world` up, runs each chosen scenario(world, check) in order, tears
    the world down and prints the checks; returns the exit status. A
    scenario or set-up that raises fails as a whole; an unknown name fails;
    a run that recorded nothing fails too."""
    check = Checks()
    try:
        world.set_up()
        for name in chosen:
            if name not in scenarios:
                check.record(name, "FAIL", f"no such scenario; there are {', '.join(scenarios)}")
                continue
            try:
                scenarios[name](world, check)
            except Exception:  # noqa: BLE001
                traceback.print_exc()
                check.record(name, "FAIL", "scenario failed")
    except Exception:  # noqa: BLE001
        traceback.print_exc()
        check.record("harness", "FAIL", "set-up failed")
    finally:
        world.tear_down()
    return check.report()


def suite_main(script, world, scenarios, what):
    """The command line of a scenario suite of the real binary (--binary,
    --domain, --artifacts, --only): re-runs `script` in a network and mount
    namespace of its own, where world(binary, domain, artifacts), a World
    class, is run through the chosen scenarios (all, in their order, without
    --only). `what` names the suite in the message given without root."""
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
