#!/usr/bin/env python3
"""Every scenario of e2e.py has its ctest test and every test its scenario:
the arguments are the names CMakeLists.txt registers."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True
from e2e import SCENARIOS  # noqa: E402


def main():
    registered = set(sys.argv[1:])
    missing = [name for name in SCENARIOS if name not in registered]
    unknown = sorted(registered - set(SCENARIOS))
    if missing:
        print("scenarios of e2e.py without a test (add quenfold_e2e_scenario(NAME TIMEOUT) to "
              "tests/e2e/CMakeLists.txt): " + ", ".join(missing))
    if unknown:
        print("tests without a scenario in e2e.py: " + ", ".join(unknown))
    if missing or unknown:
        return 1
    print(f"{len(SCENARIOS)} scenarios, each registered")
    return 0


if __name__ == "__main__":
    sys.exit(main())
