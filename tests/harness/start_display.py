"""Starts one Xvfb display for a shell stage and prints ":N PID" once it
answers; the server outlives this program. Run as
`python3 -m harness.start_display [--screen WxHxD]`; on failure it says why
and exits 1."""

import argparse
import sys

from .display import SCREEN, start_xvfb


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", 1)[0])
    parser.add_argument("--screen", default=SCREEN, help="WxHxD of screen 0")
    args = parser.parse_args()
    processes = []
    try:
        display = start_xvfb(processes, screen=args.screen)
    except (OSError, RuntimeError) as e:
        print(f"no X display: {e}", file=sys.stderr)
        return 1
    print(display, processes[-1].pid)
    return 0


if __name__ == "__main__":
    sys.exit(main())
