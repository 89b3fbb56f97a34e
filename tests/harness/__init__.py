"""The harness the Linux desktop suites, the package tests and the start-up
benchmark share: the closed world (World), processes and displays, the
stand-in service's server pieces (harness.standin) and the table of checks."""

from .display import private_x_sockets, start_xvfb
from .process import (SKIP, checker, checks, end, end_all, have_tools, print_results,
                      run_checks, run_in_namespace, sh)
from .suite import run_scenarios, suite_main
from .world import TOOLS, World

__all__ = ["SKIP", "TOOLS", "World", "checker", "checks", "end", "end_all", "have_tools",
           "print_results", "private_x_sockets", "run_checks", "run_in_namespace", "run_scenarios",
           "sh", "start_xvfb", "suite_main"]
