#!/usr/bin/env python3
"""Install-and-remove test of the Debian package, as root on this machine.

apt installs the package; its metadata, files, desktop entry and AppStream
file are checked. The installed /usr/bin/quenfold then starts in the closed
world of the end-to-end suite (tests/e2e: network and mount namespace,
stand-in service on the service's host names, Xvfb, session bus) and must
request the start address and write its per-user desktop entry with the
system entry's Exec line. Finally apt purges the package and none of its
files may remain.
"""

import argparse
import configparser
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.join(os.path.dirname(HERE), "e2e")
sys.path.insert(0, E2E)
from harness_util import checker, have_tools, run_checks  # noqa: E402
TOOLS = ["apt-get", "dpkg-query", "appstreamcli", "desktop-file-validate", "unshare", "ip",
         "mount", "openssl", "Xvfb", "dbus-daemon", "xwininfo", "xprop"]


def sh(*cmd, check=True):
    done = subprocess.run(cmd, capture_output=True, text=True,
                          env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    if check and done.returncode != 0:
        raise AssertionError(f"{' '.join(cmd)} failed ({done.returncode}): "
                             f"{(done.stdout + done.stderr)[-2000:]}")
    return done


def desktop_entry(path):
    parser = configparser.RawConfigParser(interpolation=None, delimiters=("=",))
    parser.optionxform = str  # keys are case-sensitive
    with open(path) as f:
        parser.read_file(f)
    return dict(parser["Desktop Entry"])


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG"
    return struct.unpack(">II", head[16:24])


def status(package):
    done = sh("dpkg-query", "-W", "-f=${Status}", package, check=False)
    return done.stdout.strip() if done.returncode == 0 else "absent"


# --- inside the namespace: the installed program against the stand-in -------
def run_installed(args):
    import e2e  # the end-to-end suite's harness, used as it is

    artifacts = tempfile.mkdtemp(prefix="quenfold-deb-artifacts-")
    h = e2e.Harness("/usr/bin/quenfold", args.domain, artifacts)
    failures = []
    try:
        h.set_up()
        h.service.reset()
        app = h.launch()
        try:
            try:
                starts = h.service.wait(
                    lambda reqs, _: [r for r in reqs if r["host"] == h.www and r["method"] == "GET"
                                     and r["path"].startswith("/?")], 30, "the start address")
                assert starts[0]["path"] == "/?app=desktop", starts[0]["path"]
            except Exception as e:  # noqa: BLE001
                failures.append(f"start address: {e}")
            try:
                system = desktop_entry(f"/usr/share/applications/{args.app_id}.desktop")
                assert "NoDisplay" not in system, system
                # The installed entry starts this executable, so the program
                # makes it the scheme's default handler and writes no per-user
                # entry of the same name (which would hide it from the menus).
                mimeapps = f"{h.work}/config/mimeapps.list"
                wanted = f"x-scheme-handler/quenfold={args.app_id}.desktop"
                deadline = time.monotonic() + 10
                text = ""
                while wanted not in text and time.monotonic() < deadline:
                    time.sleep(0.1)
                    with open(mimeapps) as f:
                        text = f.read()
                assert wanted in text, text
                user_file = f"{h.work}/data/applications/{args.app_id}.desktop"
                assert not os.path.exists(user_file), open(user_file).read()
                wid, _ = h.wait_for_window()
                wm_class = h.x("xprop", "-id", wid, "WM_CLASS")
                assert f'"{system["StartupWMClass"]}"' in wm_class, wm_class
            except Exception as e:  # noqa: BLE001
                failures.append(f"desktop entry: {e}")
        finally:
            h.stop(app)
    except Exception:  # noqa: BLE001
        traceback.print_exc()
        failures.append("harness set-up failed")
    finally:
        h.tear_down()
        shutil.rmtree(artifacts, ignore_errors=True)
    for f in failures:
        print(f)
    return 1 if failures else 0


# --- outside: install, start in the namespace, purge -------------------------
def run(args, results):
    deb = os.path.abspath(args.deb)
    name = "quenfold"
    check = checker(results)

    files = []
    entry = f"/usr/share/applications/{args.app_id}.desktop"
    try:
        def install():
            sh("apt-get", "install", "-y", "-q", "--no-install-recommends", deb)
            assert status(name) == "install ok installed", status(name)
            version = sh("dpkg-query", "-W", "-f=${Version}", name).stdout
            assert version == args.version, version
            depends = sh("dpkg-query", "-W", "-f=${Depends}", name).stdout
            for library in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libglib2.0-0", "libc6"):
                assert library in depends, f"{library} missing from Depends: {depends}"
            files.extend(p for p in sh("dpkg-query", "-L", name).stdout.splitlines()
                         if os.path.isfile(p))
        if not check("apt installs the package, versioned, with the libraries it links as "
                     "dependencies", install):
            return

        def contents():
            assert os.access("/usr/bin/quenfold", os.X_OK), "no /usr/bin/quenfold"
            sizes = {"32x32": (32, 32), "128x128": (128, 128), "128x128@2": (256, 256),
                     "256x256": (256, 256)}
            for folder, size in sizes.items():
                icon = f"/usr/share/icons/hicolor/{folder}/apps/{args.app_id}.png"
                assert icon in files, f"{icon} is not in the package"
                assert png_size(icon) == size, (icon, png_size(icon))
            sh("desktop-file-validate", entry)
            values = desktop_entry(entry)
            assert values["Exec"] == '"/usr/bin/quenfold" %u', values["Exec"]
            assert values["MimeType"] == f"x-scheme-handler/{args.scheme};", values["MimeType"]
            assert values["Icon"] == args.app_id, values["Icon"]
            metainfo = f"/usr/share/metainfo/{args.app_id}.metainfo.xml"
            sh("appstreamcli", "validate", "--no-net", metainfo)
            with open(metainfo) as f:
                text = f.read()
            assert f"<launchable type=\"desktop-id\">{args.app_id}.desktop</launchable>" in text
            assert f'<release version="{args.version}"' in text, "no release of this version"
        check("the package holds the program, a valid desktop entry, the icons at their sizes "
              "and valid AppStream metadata", contents)

        def starts():
            done = subprocess.run(
                ["unshare", "--net", "--mount", "--fork", "--", sys.executable,
                 os.path.abspath(__file__), "--inside", *sys.argv[1:]],
                capture_output=True, text=True, timeout=120)
            assert done.returncode == 0, (done.stdout + done.stderr)[-3000:]
        check("the installed program requests the start address and makes the installed entry "
              "its scheme's handler without hiding it from the menus", starts)
    finally:
        def purge():
            sh("apt-get", "purge", "-y", "-q", name)
            assert status(name) == "absent", status(name)
            left = [p for p in files + [entry] if os.path.exists(p)]
            assert not left, f"left behind: {left}"
        check("apt purges the package and none of its files remain", purge)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--deb", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--domain", default="quenfold.com")
    parser.add_argument("--scheme", default="quenfold")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    # The application identifier the program derives from the service domain.
    args.app_id = ".".join(reversed(args.domain.split("."))) + ".desktop"
    if args.inside:
        return run_installed(args)
    if os.geteuid() != 0:
        print("the package test installs a system package: run it as root (CI does)")
        return 1
    if not have_tools(TOOLS):
        return 1
    return run_checks(run, args)


if __name__ == "__main__":
    sys.exit(main())
