"""The harness the Linux desktop suites, the package tests and the start-up
benchmark share: the closed world (World), processes and displays, the
stand-in service's server pieces (harness.standin) and the check recorder."""

from .checks import Checks, run_checks
from .display import private_x_sockets, start_xvfb
from .process import SKIP, end, end_all, have_tools, run_in_namespace, sh
from .suite import run_scenarios, suite_main
from .world import TOOLS, World

__all__ = ["SKIP", "TOOLS", "Checks", "World", "end", "end_all", "have_tools",
           "private_x_sockets", "run_checks", "run_in_namespace", "run_scenarios", "sh",
           "start_xvfb", "suite_main"]
