#!/usr/bin/env python3
"""Reproducibility of the packages: two builds of each package from the same
sources (in separate build trees) must be byte-identical. When two Debian
packages differ, the check names the members that differ, so that the cause
(a time stamp, a path, the compiled program) shows without a binary diff.
"""

import argparse
import filecmp
import os
import subprocess
import sys
import tempfile

from harness import run_checks


def first_difference(a, b):
    """Offset of the first byte where files a and b differ, or None."""
    with open(a, "rb") as fa, open(b, "rb") as fb:
        offset = 0
        while True:
            ca, cb = fa.read(1 << 16), fb.read(1 << 16)
            if ca != cb:
                for i, (x, y) in enumerate(zip(ca, cb)):
                    if x != y:
                        return offset + i
                return offset + min(len(ca), len(cb))
            if not ca:
                return None
            offset += len(ca)


def differing_members(a, b):
    """The paths of a Debian package's control and data members that differ
    between packages a and b, or a note that only the archive itself does."""
    with tempfile.TemporaryDirectory() as work:
        trees = []
        for name, deb in (("a", a), ("b", b)):
            tree = os.path.join(work, name)
            subprocess.run(["dpkg-deb", "-R", deb, tree], check=True, capture_output=True)
            trees.append(tree)
        found = []

        def walk(cmp, prefix):
            found.extend(os.path.join(prefix, n) for n in
                         cmp.left_only + cmp.right_only + cmp.diff_files + cmp.funny_files)
            for name, sub in sorted(cmp.subdirs.items()):
                walk(sub, os.path.join(prefix, name))
        walk(filecmp.dircmp(*trees, ignore=[]), "")
        listings = [subprocess.run(["dpkg-deb", "--contents", deb], check=True,
                                   capture_output=True, text=True).stdout for deb in (a, b)]
        if listings[0] != listings[1]:
            found.append("the file list (owners, modes or time stamps)")
        return found or ["no member: the archive's own headers or compression"]


def run(args, check):
    for a, b in args.pair:
        def same(a=a, b=b):
            offset = first_difference(a, b)
            if offset is None:
                return
            detail = f"{a} and {b} differ from byte {offset}"
            if a.endswith(".deb") and b.endswith(".deb"):
                detail += "; differing: " + ", ".join(differing_members(a, b))
            raise AssertionError(detail)
        check(f"two builds of {os.path.basename(a)} are byte-identical", same)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pair", nargs=2, action="append", required=True,
                        metavar=("FIRST", "SECOND"), help="two builds of one package")
    args = parser.parse_args()
    return run_checks(run, args)


if __name__ == "__main__":
    sys.exit(main())
