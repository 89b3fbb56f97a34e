#!/usr/bin/env python3
"""Install-and-remove test of the Debian package, as root on this machine.

lintian checks the package file first. apt installs the package; its
metadata, files, desktop entry, AppStream file, copyright file and changelog
are checked. The installed /usr/bin/quenfold then starts in the closed
world of the end-to-end suite (tests/e2e: network and mount namespace,
stand-in service on the service's host names, Xvfb, session bus) and must
request the start address and write its per-user desktop entry with the
system entry's Exec line. Finally apt purges the package and none of its
files may remain.

With --roots DIR the package is then tested in clean roots of every Debian
release it is built for (debian_roots.py), made in DIR.
"""

import argparse
import configparser
import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import debian_roots  # noqa: E402
from harness import have_tools, run_checks  # noqa: E402
TOOLS = ["apt-get", "dpkg-query", "debootstrap", "chroot", "lintian", "appstreamcli",
         "desktop-file-validate", "unshare", "ip", "mount", "openssl", "Xvfb", "xdpyinfo",
         "dbus-daemon", "xwininfo", "xprop"]
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)
# Tags that fail the package at any level, informational and pedantic ones
# included: a build without Debian's flags or stripping, or a desktop entry
# without search words. A library of the program may lack fortified calls
# when the compiler proved every call safe, so for other files than the
# program that one tag is left to the reader.
LINTIAN_ALWAYS = re.compile(r"^(hardening-|binary-has-unneeded-section|desktop-entry-)")
FORTIFY_ELSEWHERE = re.compile(r"hardening-no-fortify-functions \[(?!usr/bin/quenfold\])")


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


def lintian_problems(deb):
    """The lintian tags of the package file that fail it: every error and
    warning, and the tags of LINTIAN_ALWAYS at any level."""
    done = sh("lintian", "--pedantic", "--display-info", "--display-experimental",
              "--fail-on", "none", deb)
    problems = []
    for line in done.stdout.splitlines():
        m = re.match(r"^([EWIPX]): \S+: (\S+)", line)
        if m and (m.group(1) in "EW" or (LINTIAN_ALWAYS.match(m.group(2))
                                          and not FORTIFY_ELSEWHERE.search(line))):
            problems.append(line)
        elif m:
            print(line)
    return problems


def copyright_problems(text):
    """What keeps a machine-readable copyright file from being one: the
    format line, a Files paragraph without Copyright or License, or a licence
    named in a Files paragraph with no text, in that paragraph or a
    stand-alone License paragraph."""
    paragraphs = []
    for block in re.split(r"\n\s*\n", text.strip()):
        fields, key = {}, None
        for line in block.splitlines():
            if line[:1] in (" ", "\t") and key:
                fields[key] += "\n" + line.strip()
            else:
                key, _, value = line.partition(":")
                fields[key] = value.strip()
        paragraphs.append(fields)
    problems = []
    if paragraphs[0].get("Format") != \
            "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/":
        problems.append(f"format line: {paragraphs[0].get('Format')!r}")
    texts = {p["License"].split("\n")[0]: p["License"] for p in paragraphs if "License" in p}
    defined = {name for name, value in texts.items() if "\n" in value}
    files = [p for p in paragraphs if "Files" in p]
    if not files or files[0]["Files"] != "*":
        problems.append("the first Files paragraph is not Files: *")
    for p in files:
        if not p.get("Copyright") or not p.get("License"):
            problems.append(f"Files: {p['Files']}: no Copyright or License")
            continue
        name = p["License"].split("\n")[0]
        for part in re.split(r"\s+(?:or|and)\s+", name):
            if part not in defined and "\n" not in p["License"]:
                problems.append(f"Files: {p['Files']}: no text for licence {part}")
    return problems


def newest_release(changelog):
    """Version and date (YYYY-MM-DD) of the newest entry of a Debian changelog."""
    version = re.match(r"^\S+ \(([^)]+)\)", changelog).group(1)
    trailer = re.search(r"^ -- .*?  \w{3}, (\d{1,2}) (\w{3}) (\d{4}) ", changelog, re.M)
    months = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()
    day, month, year = trailer.groups()
    return version, f"{year}-{months.index(month) + 1:02d}-{int(day):02d}"


def status(package):
    done = sh("dpkg-query", "-W", "-f=${Status}", package, check=False)
    return done.stdout.strip() if done.returncode == 0 else "absent"


# --- inside the namespace: the installed program against the stand-in -------
def run_installed(args):
    import harness

    artifacts = tempfile.mkdtemp(prefix="quenfold-deb-artifacts-")
    h = harness.World("/usr/bin/quenfold", args.domain, artifacts)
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
                app.log.seek(0)
                failures.append(f"start address: {e}; program status {app.poll()}, its output: "
                                f"{app.log.read()[-2000:]!r}")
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
                for user_file in (f"{h.work}/data/applications/{args.app_id}.desktop",
                                  f"{h.work}/data/applications/{args.app_id}"):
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
def run(args, check):
    deb = os.path.abspath(args.deb)
    name = "quenfold"

    files = []
    entry = f"/usr/share/applications/{args.app_id}.desktop"

    def lint():
        problems = lintian_problems(deb)
        assert not problems, "\n".join(problems)
    check("lintian finds no error or warning, and nothing about hardening, stripping or the "
          "desktop entry", lint)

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
            hicolor = "/usr/share/icons/hicolor"
            for size in ICON_SIZES:
                icon = f"{hicolor}/{size}x{size}/apps/{args.app_id}.png"
                assert icon in files, f"{icon} is not in the package"
                assert png_size(icon) == (size, size), (icon, png_size(icon))
            scalable = f"{hicolor}/scalable/apps/{args.app_id}.svg"
            assert scalable in files, f"{scalable} is not in the package"
            with open(scalable) as f:
                assert "<svg" in f.read(), f"{scalable} is not an SVG image"
            strays = [p for p in files if p.startswith(hicolor + "/")
                      and os.path.basename(os.path.dirname(os.path.dirname(p)))
                      not in [f"{n}x{n}" for n in ICON_SIZES] + ["scalable"]]
            assert not strays, f"icons outside the theme's sizes: {strays}"

            # The web process extension shipped is the real one, never the
            # tests' build that lies about its documents' origin.
            extensions = [p for p in files if p.startswith("/usr/lib/quenfold/web-extensions/")]
            assert extensions == ["/usr/lib/quenfold/web-extensions/libquenfold-web-extension.so"], \
                extensions
            with open(extensions[0], "rb") as f:
                assert b"QUENFOLD_CLAIMED_ORIGIN_FOR_TESTING" not in f.read(), "a lying extension"

            validated = sh("desktop-file-validate", entry)
            assert not validated.stdout.strip(), validated.stdout
            values = desktop_entry(entry)
            assert values["Exec"] == "/usr/bin/quenfold %u", values["Exec"]
            assert values["MimeType"] == f"x-scheme-handler/{args.scheme};", values["MimeType"]
            assert values["Icon"] == args.app_id, values["Icon"]
            assert values["StartupWMClass"] == args.app_id, values["StartupWMClass"]
            # The launch alias, named the identifier itself (gtk-launch finds it).
            alias = f"/usr/share/applications/{args.app_id}"
            assert alias in files, f"{alias} is not in the package"
            validated = sh("desktop-file-validate", alias)
            assert not validated.stdout.strip(), validated.stdout
            alias_values = desktop_entry(alias)
            assert alias_values["Exec"] == values["Exec"], alias_values
            assert "MimeType" not in alias_values, alias_values
            assert values.get("Keywords", "").endswith(";"), values.get("Keywords")

            metainfo = f"/usr/share/metainfo/{args.app_id}.metainfo.xml"
            validated = sh("appstreamcli", "validate", "--no-net", "--pedantic", metainfo)
            above_info = [line for line in validated.stdout.splitlines()
                          if re.match(r"^[EW]: ", line)]
            assert not above_info, validated.stdout
            with open(metainfo) as f:
                text = f.read()
            assert f"<launchable type=\"desktop-id\">{args.app_id}.desktop</launchable>" in text
            assert '<content_rating type="oars-1.1"' in text, "no content rating"
            # The release record is the package's changelog: its newest entry
            # is this version, and its date is the metadata's release date.
            with gzip.open("/usr/share/doc/quenfold/changelog.gz", "rt") as f:
                version, date = newest_release(f.read())
            assert version == args.version, f"newest changelog entry {version}"
            releases = re.findall(r'<release version="([^"]+)" date="([^"]+)"', text)
            assert releases and releases[0] == (version, date), releases

            with open("/usr/share/doc/quenfold/copyright") as f:
                problems = copyright_problems(f.read())
            assert not problems, problems
        check("the package holds the program, a valid desktop entry, the icons at every size, "
              "valid AppStream metadata dated by the changelog and a machine-readable "
              "copyright file", contents)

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

    if args.roots:
        for title, outcome, detail in debian_roots.run_releases(args):
            check.record(title, outcome, detail)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--deb", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--domain", default="quenfold.com")
    parser.add_argument("--scheme", default="quenfold")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    debian_roots.add_arguments(parser)
    args = parser.parse_args()
    args.deb = os.path.abspath(args.deb)
    if args.roots:
        args.roots = os.path.abspath(args.roots)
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
