#!/usr/bin/env python3
"""The Debian package in clean roots of the releases it is built for.

For each release a minimal root is made with debootstrap from the Debian
archive this machine's apt sources name (read at run time), in a folder of
the build tree that also caches the downloaded packages. Inside a mount
namespace of its own (so that /proc, /dev, /sys and the package cache are
unmounted whatever happens) apt installs the package and the test's own
tools in the root; every library of the program, its backend and its web
process extension must resolve, and so must the ICU common library the
program loads at run time; then the installed program runs inside the root
(its own network namespace, Xvfb, a session bus and the stand-in service of
tests/harness) and must request the start address and convert an
internationalised host.

Used by debian_package_test.py (`--roots DIR`); run alone, it tests the
roots only:
  debian_roots.py --deb FILE --version V --domain D --roots DIR [--release NAME]
"""

import argparse
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)
# Codename and version of each release the package installs on.
RELEASES = (("bookworm", "12"), ("trixie", "13"))
# What the in-root run of the program needs beside the package: the closed
# world of tests/harness (Python, its GIO bindings, Xvfb and the X tools, a
# session bus, ip, openssl and the CA bundle it extends).
ROOT_TOOLS = ["python3", "python3-gi", "xvfb", "x11-utils", "dbus", "iproute2", "openssl",
              "ca-certificates"]
# Where the tests are copied inside a root.
ROOT_TESTS = "/opt/quenfold-tests"
# The program's ELF files in the package, as installed.
PROGRAM_FILES = ["/usr/bin/quenfold", "/usr/lib/quenfold/backend/*.so",
                 "/usr/lib/quenfold/web-extensions/*.so"]
# What the program does at its first internationalised host
# (src/web/idna_icu.cc), in the root: the newest libicuuc.so.<major> on the
# loader's path, its functions by their names with the suffix _<major>, and
# one conversion with the program's options.
ICU_PROBE = r"""
import ctypes, re, subprocess
cache = subprocess.run(["ldconfig", "-p"], capture_output=True, text=True).stdout
major = max(int(m) for m in re.findall(r"libicuuc\.so\.(\d+) \(libc6,x86-64\)", cache))
icu = ctypes.CDLL(f"libicuuc.so.{major}")
fn = lambda name: getattr(icu, f"{name}_{major}")
open_, to_ascii, close = fn("uidna_openUTS46"), fn("uidna_nameToASCII_UTF8"), fn("uidna_close")
open_.restype = ctypes.c_void_p
to_ascii.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int32, ctypes.c_char_p,
                     ctypes.c_int32, ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
close.argtypes = [ctypes.c_void_p]
status = ctypes.c_int(0)
# UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII
idna = open_(ctypes.c_uint32(0x4 | 0x8 | 0x10), ctypes.byref(status))
assert idna and status.value <= 0, status.value
name = "b\u00fccher.example".encode()
out = ctypes.create_string_buffer(256)
info = ctypes.create_string_buffer(b"\x10" + bytes(15))  # UIDNAInfo: its size, the rest zero
n = to_ascii(idna, name, len(name), out, 256, info, ctypes.byref(status))
close(idna)
assert status.value <= 0 and n > 0 and info.raw[4:8] == bytes(4), (status.value, n, info.raw)
print(out.value[:n].decode())
"""
ROOT_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"


def configured_mirror(sources_dir="/etc/apt/sources.list.d", sources_list="/etc/apt/sources.list"):
    """The URI of the Debian archive in this machine's apt sources: the first
    enabled deb entry with a suite that is a release (no -security, -updates
    or -backports), deb822 files first, then one-line lists."""
    for path in sorted(glob.glob(os.path.join(sources_dir, "*.sources"))):
        with open(path) as f:
            text = f.read()
        for block in re.split(r"\n\s*\n", text):
            fields = {}
            key = None
            for line in block.splitlines():
                if line.startswith("#") or not line.strip():
                    continue
                if line[:1] in " \t" and key:
                    fields[key] += " " + line.strip()
                    continue
                key, _, value = line.partition(":")
                key = key.strip().lower()
                fields[key] = value.strip()
            if "deb" not in fields.get("types", "").split():
                continue
            if fields.get("enabled", "yes").lower() == "no":
                continue
            if any("-" not in suite for suite in fields.get("suites", "").split()):
                uris = fields.get("uris", "").split()
                if uris:
                    return uris[0].rstrip("/")
    for path in [sources_list] + sorted(glob.glob(os.path.join(sources_dir, "*.list"))):
        if not os.path.exists(path):
            continue
        with open(path) as f:
            for line in f:
                m = re.match(r"^\s*deb\s+(?:\[[^\]]*\]\s+)?(\S+)\s+(\S+)", line)
                if m and "-" not in m.group(2):
                    return m.group(1).rstrip("/")
    return None


def mounts_below(path):
    """Mount points of this mount namespace at or below `path`."""
    path = os.path.realpath(path)
    found = []
    with open("/proc/self/mountinfo") as f:
        for line in f:
            point = line.split()[4].replace("\\040", " ")
            if point == path or point.startswith(path + "/"):
                found.append(point)
    return found


def remove_root(root):
    """Removes a root of an earlier run; refuses while anything is mounted
    in it (removing would reach into the mounted file system)."""
    if not os.path.exists(root):
        return
    mounted = mounts_below(root)
    if mounted:
        raise AssertionError(f"still mounted in {root}: {mounted}")
    shutil.rmtree(root)


def run_logged(cmd, log, timeout, **kw):
    """Runs `cmd` with its output appended to `log`; raises with the log's
    end when it fails."""
    with open(log, "a") as out:
        out.write(f"$ {' '.join(cmd)}\n")
        out.flush()
        done = subprocess.run(cmd, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                              timeout=timeout, **kw)
    if done.returncode != 0:
        with open(log) as f:
            tail = f.read()[-2500:]
        raise AssertionError(f"{' '.join(cmd[:4])}... failed ({done.returncode}); {log}:\n{tail}")


def make_root(suite, root, cache, mirror, log):
    """A minimal root of `suite` from `mirror`, ready for apt inside: no
    services started by package scripts, dpkg without fsync, a hosts file."""
    remove_root(root)
    os.makedirs(cache, exist_ok=True)
    run_logged(["debootstrap", "--variant=minbase", f"--cache-dir={os.path.abspath(cache)}",
                suite, root, mirror], log, timeout=900)
    policy = os.path.join(root, "usr/sbin/policy-rc.d")
    with open(policy, "w") as f:
        f.write("#!/bin/sh\nexit 101\n")
    os.chmod(policy, 0o755)
    with open(os.path.join(root, "etc/dpkg/dpkg.cfg.d/quenfold-test"), "w") as f:
        f.write("force-unsafe-io\n")
    # The installer writes one, debootstrap does not (Debian 12's minimal
    # root has none); the closed world mounts its own over it.
    hosts = os.path.join(root, "etc/hosts")
    if not os.path.exists(hosts):
        with open(hosts, "w") as f:
            f.write("127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n")


# --- inside the root's mount namespace -------------------------------------
def in_namespace(args):
    """Mounts what the root needs, installs, checks the libraries, runs the
    program; prints the checks as JSON. Every mount is this namespace's and
    is undone before it ends."""
    root, log = args.root, args.log
    results = []
    mounted = []

    def mount(*spec):
        target = spec[-1]
        os.makedirs(target, exist_ok=True)
        subprocess.run(["mount", *spec], check=True, capture_output=True, text=True)
        mounted.append(target)

    def in_root(*cmd, timeout=900, **kw):
        env = {"PATH": ROOT_PATH, "HOME": "/root", "LANG": "C.UTF-8",
               "DEBIAN_FRONTEND": "noninteractive", **kw.pop("env", {})}
        run_logged(["chroot", root, *cmd], log, timeout, env=env, **kw)

    def captured(*cmd):
        return subprocess.run(["chroot", root, *cmd], capture_output=True, text=True, timeout=60,
                              env={"PATH": ROOT_PATH, "LANG": "C.UTF-8"})

    def check(title, fn):
        try:
            fn()
            results.append((title, "PASS", ""))
            return True
        except Exception as e:  # noqa: BLE001 - every failure is reported
            results.append((title, "FAIL", f"{type(e).__name__}: {e}"))
            return False

    try:
        subprocess.run(["mount", "--make-rprivate", "/"], check=True)
        mount("-t", "proc", "proc", f"{root}/proc")
        mount("--rbind", "/sys", f"{root}/sys")
        mount("--rbind", "/dev", f"{root}/dev")
        os.makedirs(os.path.join(args.apt_cache, "partial"), exist_ok=True)
        mount("--bind", args.apt_cache, f"{root}/var/cache/apt/archives")
        deb = f"/root/{os.path.basename(args.deb)}"

        def install():
            in_root("apt-get", "update", "-q")
            in_root("apt-get", "install", "-y", "-q", "--no-install-recommends", deb, *ROOT_TOOLS)
            done = captured("dpkg-query", "-W", "-f=${Status} ${Version}", "quenfold")
            assert done.stdout == f"install ok installed {args.version}", done.stdout + done.stderr
        if not check("apt installs the package and its dependencies", install):
            return results

        def libraries():
            files = []
            for pattern in PROGRAM_FILES:
                matched = glob.glob(root + pattern)
                assert matched, f"nothing installed at {pattern}"
                files.extend(p[len(root):] for p in matched)
            cache = captured("ldconfig", "-p").stdout
            icu = re.findall(r"(libicuuc\.so\.(\d+)) \(libc6,x86-64\) => (\S+)", cache)
            assert icu, "no libicuuc.so.<major> on the loader's path"
            files.append(max(icu, key=lambda m: int(m[1]))[2])
            unresolved = {}
            for path in files:
                done = captured("ldd", path)
                missing = [line.strip() for line in done.stdout.splitlines() if "not found" in line]
                if done.returncode != 0 or missing:
                    unresolved[path] = missing or (done.stdout + done.stderr).strip()
            assert not unresolved, unresolved
        check("every library of the program, its backend, its web process extension and the "
              "ICU it loads resolves", libraries)

        def icu():
            done = captured("python3", "-c", ICU_PROBE)
            assert done.returncode == 0 and done.stdout.strip() == "xn--bcher-kva.example", \
                (done.stdout + done.stderr).strip()
        check("the root's ICU has the functions the program resolves, under the names it uses, "
              "and converts an internationalised host", icu)

        def starts():
            inner = ["unshare", "--net", "--fork", "--", "chroot", root, "python3",
                     f"{ROOT_TESTS}/packaging/debian_package_test.py", "--inside",
                     "--deb", deb, "--version", args.version, "--domain", args.domain]
            done = subprocess.run(inner, capture_output=True, text=True, timeout=240,
                                  env={"PATH": ROOT_PATH, "HOME": "/root", "LANG": "C.UTF-8",
                                       "PYTHONPATH": ROOT_TESTS})
            with open(log, "a") as f:
                f.write(f"$ {' '.join(inner)}\n{done.stdout}{done.stderr}")
            assert done.returncode == 0, (done.stdout + done.stderr)[-3000:]
        check("the installed program starts under Xvfb in the root and requests the start "
              "address", starts)
    finally:
        for target in reversed(mounted):
            subprocess.run(["umount", "-R", "-l", target], capture_output=True)
        print(json.dumps(results))
    return results


# --- outside: one root per release, in parallel ----------------------------
def test_release(args, suite, number, mirror):
    """The checks of one release: (title, outcome, detail) tuples."""
    label = f"Debian {number} ({suite})"
    root = os.path.join(args.roots, suite)
    log = os.path.join(args.roots, f"{suite}.log")
    os.makedirs(args.roots, exist_ok=True)
    with open(log, "w"):
        pass
    started = time.monotonic()
    try:
        make_root(suite, root, os.path.join(args.roots, "cache", suite), mirror, log)
    except Exception as e:  # noqa: BLE001 - every failure is reported
        return [(f"{label}: debootstrap makes a clean root from the configured archive", "FAIL",
                 f"{type(e).__name__}: {e}")]
    made = time.monotonic() - started
    shutil.copy(args.deb, os.path.join(root, "root"))
    shutil.copytree(os.path.join(TESTS, "harness"), f"{root}{ROOT_TESTS}/harness",
                    ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copytree(HERE, f"{root}{ROOT_TESTS}/packaging",
                    ignore=shutil.ignore_patterns("__pycache__"))
    cmd = ["unshare", "--mount", "--fork", "--", sys.executable, os.path.abspath(__file__),
           "--in-namespace", "--root", root, "--log", log, "--deb", args.deb,
           "--version", args.version, "--domain", args.domain,
           "--apt-cache", os.path.join(args.roots, "apt", suite)]
    done = subprocess.run(cmd, capture_output=True, text=True, timeout=1800)
    lines = done.stdout.strip().splitlines()
    try:
        inner = [tuple(r) for r in json.loads(lines[-1])]
    except (IndexError, ValueError):
        inner = [("the root's checks ran", "FAIL", (done.stdout + done.stderr)[-2000:])]
    results = [(f"{label}: debootstrap makes a clean root from the configured archive "
                f"({made:.0f} s)", "PASS", "")]
    results += [(f"{label}: {title}", outcome, detail) for title, outcome, detail in inner]
    if all(outcome == "PASS" for _, outcome, _ in results):
        remove_root(root)  # 0.5-1 GB each; a failed one stays to be looked at
    return results


def run_releases(args, releases=RELEASES):
    """Tests every release at the same time; returns the checks in release
    order."""
    mirror = configured_mirror()
    if mirror is None:
        return [("the apt sources name a Debian archive", "FAIL",
                 "no deb entry with a release suite in /etc/apt/sources.list{,.d}")]
    out = [None] * len(releases)

    def one(i, suite, number):
        try:
            out[i] = test_release(args, suite, number, mirror)
        except Exception as e:  # noqa: BLE001 - every failure is reported
            out[i] = [(f"Debian {number} ({suite})", "FAIL", f"{type(e).__name__}: {e}")]

    threads = [threading.Thread(target=one, args=(i, suite, number))
               for i, (suite, number) in enumerate(releases)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return [r for rs in out for r in rs]


def add_arguments(parser):
    parser.add_argument("--roots", help="the build tree's folder for the roots and their caches")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--deb", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--domain", default="quenfold.com")
    parser.add_argument("--release", action="append",
                        help="a codename of RELEASES (all by default)")
    parser.add_argument("--in-namespace", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--root", help=argparse.SUPPRESS)
    parser.add_argument("--log", help=argparse.SUPPRESS)
    parser.add_argument("--apt-cache", help=argparse.SUPPRESS)
    add_arguments(parser)
    args = parser.parse_args()
    args.deb = os.path.abspath(args.deb)
    if args.in_namespace:
        in_namespace(args)
        return 0
    if os.geteuid() != 0:
        print("the roots are made and entered as root (CI runs as root)")
        return 1
    args.roots = os.path.abspath(args.roots)
    releases = [r for r in RELEASES if not args.release or r[0] in args.release]
    started = time.monotonic()
    results = run_releases(args, releases)
    for title, outcome, detail in results:
        print(f"{outcome:4}  {title}" + (f"\n      {detail}" if detail else ""))
    print(f"{len(results)} checks in {time.monotonic() - started:.1f} s")
    return 1 if any(outcome == "FAIL" for _, outcome, _ in results) else 0


if __name__ == "__main__":
    sys.exit(main())
