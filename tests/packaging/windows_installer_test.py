#!/usr/bin/env python3
"""Install-and-remove test of the Windows installer under Wine.

In a fresh Wine prefix on a private Xvfb display: the installer runs
silently; the program's files, the Start-menu shortcut and the per-user
uninstall entry are checked. The program is then started from the installed
location, so it writes its HKCU URL-scheme keys and creates its engine data
folder as it does at every start. The shipped executable cannot get that far
under Wine (it reports the web engine missing and shows a dialog), so the
installed quenfold.exe is replaced by --program, the same entry built over a
stand-in engine runtime (copied beside it for the run and removed after). While it runs the uninstaller refuses; once it ends the
silent uninstaller removes everything but the data folder. A second install
into a folder of the user's choosing is removed with /REMOVEDATA, which also
removes the data folder.

The pages themselves are read from outside by installer_ui_probe.c (built
here with mingw-w64): the window titles, and on the uninstaller's components
page each option's name, whether it fits the list, and its description.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
from harness import end_all, have_tools, run_checks, start_xvfb  # noqa: E402

UNINSTALL = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall"
COMPILER = "x86_64-w64-mingw32-gcc"
# The text of the components page's description box while no option is under
# the pointer.
NO_DESCRIPTION = "Position your mouse over a component to see its description."
# The engine library the --program build loads in place of the real loader.
STANDIN_RUNTIME = "quenfold-standin-runtime.dll"


class Wine:
    def __init__(self, work):
        self.prefix = os.path.join(work, "wine")
        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")  # no Mono or Gecko prompts
        self.processes = []

    def start_display(self):
        self.env["DISPLAY"] = start_xvfb(self.processes)

    def run(self, *args, timeout=120):
        # Output goes through files: Wine's helper processes inherit the
        # handles and outlive the command, so a pipe would not see its end.
        with tempfile.TemporaryFile("w+", errors="replace") as out:
            done = subprocess.run(["wine", *args], env=self.env, stdout=out,
                                  stderr=subprocess.DEVNULL, text=True, timeout=timeout)
            out.seek(0)
            done.stdout = out.read()
        return done

    def start(self, *args):
        p = subprocess.Popen(["wine", *args], env=self.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        self.processes.append(p)
        return p

    def wait_idle(self, timeout=120):
        """Waits until every Wine process has ended (a silent uninstaller goes
        on in a copy of itself after the started one has returned)."""
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=timeout, check=True)

    def unix(self, path):
        """The Unix path of a C: path in this prefix."""
        assert path[:3].upper() == "C:\\", path
        return os.path.join(self.prefix, "drive_c", *path[3:].split("\\"))

    def key(self, name):
        """The values of a registry key (name -> data), or None when it is absent."""
        done = self.run("reg", "query", name)
        if done.returncode != 0:
            return None
        values = {}
        for line in done.stdout.splitlines():
            if line.startswith("    "):
                parts = line.strip().split("    ", 2)
                if len(parts) == 3:
                    values["" if parts[0] == "(Default)" else parts[0]] = parts[2]
                elif len(parts) == 2:
                    values["" if parts[0] == "(Default)" else parts[0]] = ""
        return values

    def shut_down(self):
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True)
        end_all(self.processes)


def app_id_for(domain):
    """The application identifier the program derives from the service domain."""
    return ".".join(reversed(domain.split("."))) + ".desktop"


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.2)


def build_probe(work):
    exe = os.path.join(work, "installer_ui_probe.exe")
    subprocess.run([COMPILER, "-municode", "-O1", "-Wall", "-Wextra", "-Werror", "-o", exe,
                    os.path.join(HERE, "installer_ui_probe.c")], check=True, capture_output=True)
    return exe


def read_pages(wine, probe, program, title, pages):
    """Starts `program` (an installer or uninstaller, not silent) and reads
    its first `pages` pages with the probe, which then cancels it. Returns
    (titles, options as (fits, name), descriptions, whether every process
    ended after the cancel; the ones left are ended)."""
    wine.start(program)
    done = wine.run(probe, title, str(pages), timeout=90)
    try:
        wine.wait_idle(timeout=30)
        ended = True
    except subprocess.TimeoutExpired:
        subprocess.run(["wineserver", "-k"], env=wine.env, capture_output=True)
        ended = False
    if done.returncode != 0:
        raise AssertionError(f"the probe failed ({done.returncode}): {done.stdout}")
    lines = done.stdout.splitlines()  # a title's trailing space stays
    titles = [line[len("title "):] for line in lines if line.startswith("title ")]
    options = [(line[7] == "1", line[9:]) for line in lines if line.startswith("option ")]
    descriptions = [line[len("description "):] for line in lines
                    if line.startswith("description ")]
    return titles, options, descriptions, ended


def shortcut_target_is(lnk, target):
    with open(lnk, "rb") as f:
        data = f.read()
    return target.encode("ascii", "replace") in data or target.encode("utf-16-le") in data


def run(args, check):
    work = tempfile.mkdtemp(prefix="quenfold-installer-")
    wine = Wine(work)
    product, app_id, scheme = args.product, args.app_id, args.scheme

    try:
        with open(args.installer, "rb") as f:
            installer = f.read()

        def no_elevation():
            assert b'level="asInvoker"' in installer, "no asInvoker execution level"
            assert b'level="requireAdministrator"' not in installer
        check("the installer asks for no administrator rights", no_elevation)

        wine.start_display()
        wine.run("wineboot", "--init")
        wine.wait_idle()
        folders = wine.run("cmd", "/c", "echo %LOCALAPPDATA%&echo %APPDATA%").stdout.split()
        local, roaming = folders[0], folders[1]
        instdir = f"{local}\\Programs\\{product}"
        exe = f"{instdir}\\quenfold.exe"
        uninstaller = f"{instdir}\\uninstall.exe"
        shortcut = wine.unix(f"{roaming}\\Microsoft\\Windows\\Start Menu\\Programs\\{product}.lnk")
        data = wine.unix(f"{local}\\{app_id}")
        entry = f"{UNINSTALL}\\{app_id}"
        scheme_key = f"HKCU\\Software\\Classes\\{scheme}"

        def install():
            done = wine.run(args.installer, "/S")
            assert done.returncode == 0, done.returncode
            with open(wine.unix(exe), "rb") as f:
                assert f.read(2) == b"MZ", "quenfold.exe is not a Windows program"
            assert os.path.isfile(wine.unix(uninstaller)), "no uninstall.exe"
            assert os.path.isfile(shortcut), f"no Start-menu shortcut {shortcut}"
            assert shortcut_target_is(shortcut, exe), "the shortcut does not name quenfold.exe"
            with open(wine.unix(f"{instdir}\\WebView2Loader.dll"), "rb") as f:
                assert f.read(2) == b"MZ", "no web engine loader beside quenfold.exe"
            with open(wine.unix(f"{instdir}\\WebView2Loader-LICENSE.txt"), "rb") as f:
                assert f.read().strip(), "the loader's licence text is empty"
        if not check("a silent install puts the program under the user's local programs folder "
                     "with a Start-menu shortcut", install):
            return

        def uninstall_entry():
            values = wine.key(entry)
            assert values is not None, f"no {entry}"
            expected = {"DisplayName": product, "DisplayVersion": args.version,
                        "InstallLocation": instdir, "DisplayIcon": f"{exe},0",
                        "UninstallString": f'"{uninstaller}"',
                        "QuietUninstallString": f'"{uninstaller}" /S'}
            got = {k: values.get(k) for k in expected}
            assert got == expected, got
            hklm = wine.key(entry.replace("HKCU", "HKLM", 1))
            assert hklm is None, f"an entry for all users: {hklm}"
        check("the per-user list of installed programs has the versioned entry, and only "
              "that list", uninstall_entry)

        def pages():
            probe = build_probe(work)
            titles, options, descriptions, ended = read_pages(
                wine, probe, wine.unix(uninstaller), f"{product} Uninstall", 2)
            assert titles == [f"{product} Uninstall"] * 2, titles
            names = [name for _, name in options]
            assert names == [product, "Sign-in data, cookies and cache"], names
            cut = [name for fits, name in options if not fits]
            assert not cut, f"names wider than the list: {cut}"
            assert len(descriptions) == 2 and len(set(descriptions)) == 2, descriptions
            assert all(d and d != NO_DESCRIPTION for d in descriptions), descriptions
            assert ended, "the uninstaller went on after Cancel"
            titles, _, _, ended = read_pages(wine, probe, args.installer, f"{product} Setup", 2)
            assert titles == [f"{product} Setup"] * 2, titles
            assert ended, "the installer went on after Cancel"
        check("the pages' titles end without a space; the uninstaller's options show their "
              "whole names and a description each", pages)

        # The installed program at its first start.
        shutil.copyfile(args.program, wine.unix(exe))
        runtime = os.path.join(os.path.dirname(args.program), STANDIN_RUNTIME)
        shutil.copyfile(runtime, wine.unix(f"{instdir}\\{STANDIN_RUNTIME}"))
        program = wine.start(exe)
        command = f'"{exe}" "%1"'

        def program_writes_keys():
            values = wait_until(lambda: wine.key(f"{scheme_key}\\shell\\open\\command"), 30,
                                "the scheme keys")
            assert values.get("") == command, values
            assert os.path.isdir(data), "no engine data folder"
        if not check("the started program writes its scheme keys and data folder",
                     program_writes_keys):
            return

        def refused_while_running():
            # Run in place (_?=) so that its own exit status comes back.
            done = wine.run(uninstaller, "/S", f"_?={instdir}")
            assert done.returncode == 2, done.returncode
            assert os.path.isfile(wine.unix(exe)) and os.path.isfile(shortcut)
            assert wine.key(entry) is not None and wine.key(scheme_key) is not None
        check("while the program runs the uninstaller ends with status 2 and removes nothing",
              refused_while_running)

        program.terminate()
        program.wait(20)
        wine.wait_idle()
        os.remove(wine.unix(f"{instdir}\\{STANDIN_RUNTIME}"))

        def uninstall_keeps_data():
            done = wine.run(uninstaller, "/S")
            assert done.returncode == 0, done.returncode
            wine.wait_idle()
            assert not os.path.exists(wine.unix(instdir)), os.listdir(wine.unix(instdir))
            assert not os.path.exists(shortcut), "the shortcut is left"
            assert wine.key(entry) is None, "the uninstall entry is left"
            assert wine.key(scheme_key) is None, "the scheme keys are left"
            assert os.path.isdir(data), "the data folder was removed"
        check("a silent uninstall removes files, shortcut, entry and scheme keys and keeps "
              "the data folder", uninstall_keeps_data)

        def chosen_folder_and_data():
            chosen = "C:\\QuenfoldTest\\chosen"  # /D= takes no quotes, so no spaces
            done = wine.run(args.installer, "/S", f"/D={chosen}")
            assert done.returncode == 0, done.returncode
            location = wine.key(entry).get("InstallLocation")
            assert location == chosen, location
            assert shortcut_target_is(shortcut, f"{chosen}\\quenfold.exe"), "shortcut target"
            done = wine.run(f"{chosen}\\uninstall.exe", "/S", "/REMOVEDATA")
            assert done.returncode == 0, done.returncode
            wine.wait_idle()
            assert not os.path.exists(wine.unix(chosen)), "the chosen folder is left"
            assert os.path.isdir(wine.unix("C:\\QuenfoldTest")), "its parent was removed"
            assert not os.path.exists(shortcut), "the shortcut is left"
            assert wine.key(entry) is None, "the uninstall entry is left"
            assert not os.path.exists(data), "the data folder is left"
        check("an install into a chosen folder is removed from there; /REMOVEDATA also "
              "removes the data folder", chosen_folder_and_data)
    except Exception:  # noqa: BLE001
        traceback.print_exc()
        check.record("harness", "FAIL", "set-up failed")
    finally:
        wine.shut_down()
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--installer", required=True)
    parser.add_argument("--program", required=True,
                        help="the program built over the stand-in engine runtime")
    parser.add_argument("--version", required=True)
    parser.add_argument("--product", default="Quenfold")
    parser.add_argument("--domain", default="quenfold.com")
    parser.add_argument("--scheme", default="quenfold")
    args = parser.parse_args()
    args.app_id = app_id_for(args.domain)
    if not have_tools(("wine", "wineserver", "Xvfb", "xdpyinfo", COMPILER)):
        return 1
    return run_checks(run, args)


if __name__ == "__main__":
    sys.exit(main())
