#!/usr/bin/env python3
"""What the shipped `quenfold` executable loads, and when: a second launch
hands over before GTK or the web engine is loaded (its dynamic loader maps
none of their libraries), a launch whose backend library is missing still
hands over, and a first launch without that library stops with one clear
line and a non-zero status.

The closed world is the shared harness's (tests/harness), through the
session suite's.
"""

import os
import re
import shutil
import subprocess
import sys
import time

import harness
from linux_session import Session, HANDOFF_LIMIT

# Libraries of the window system and the engine; a second launch maps none.
DISPLAY_LIBRARIES = re.compile(
    r"^lib(gtk-|gdk-|gdk_pixbuf|webkit2gtk|javascriptcoregtk|X11|xcb|EGL|GL|wayland|cairo|"
    r"pango|harfbuzz|quenfold-gtk-backend)")


def loaded_files(stderr):
    """The libraries the dynamic loader opened, from LD_DEBUG=files output."""
    return sorted({m.group(1) for m in re.finditer(r"\bfile=(\S+)\s+\[0\];\s+needed by", stderr)}
                  | {os.path.basename(m.group(1))
                     for m in re.finditer(r"\bfile=(\S+)\s+\[0\];\s+dynamically loaded", stderr)})


def mapped_files(pid):
    with open(f"/proc/{pid}/maps") as f:
        return {os.path.basename(line.split()[-1]) for line in f if "/" in line}


def scenario_second_launch(s, check):
    s.service.reset()
    first = s.start()
    try:
        s.wait_for_window()

        def first_loads_backend():
            mapped = mapped_files(first.pid)
            for name in ("libquenfold-gtk-backend.so", "libgtk-3.so", "libwebkit2gtk-4.1.so"):
                assert any(m.startswith(name) for m in mapped), (name, sorted(mapped))
        check("the first instance has loaded the backend library and GTK", first_loads_backend)

        def second_maps_no_display_library():
            done = s.run_to_end("quenfold://sign-in?code=light", env={"LD_DEBUG": "files"},
                                timeout=HANDOFF_LIMIT + 5)
            assert done.returncode == 0, (done.returncode, done.stderr[-2000:])
            files = loaded_files(done.stderr)
            assert "libgio-2.0.so.0" in files, files  # the loader's output was read
            heavy = [f for f in files if DISPLAY_LIBRARIES.match(f)]
            assert heavy == [], heavy
            s.service.wait(lambda reqs, _: [r for r in reqs if r["path"].startswith(
                "/api/desktop/redeem?code=light")], 20, "the redeem of the handed-over code")
            assert s.redeems() == ["light"], s.redeems()
            return f"{len(files)} libraries"
        check("a second launch with a sign-in link hands over having mapped no GTK, X11, GL or "
              "engine library", second_maps_no_display_library)

        def startup_id_handed_over():
            # GTK takes DESKTOP_STARTUP_ID out of the environment when it opens
            # the display; a launch that never opens one hands it over intact.
            monitor = subprocess.Popen(
                ["dbus-monitor", "--session", "interface='org.gtk.Actions',member='Activate'"],
                env=dict(s.env), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            try:
                time.sleep(0.5)  # the monitor's match rule is in place
                env = {"DESKTOP_STARTUP_ID": "loading-test_TIME4242"}
                done = subprocess.run([s.binary, "quenfold://sign-in?code=token"],
                                      env={k: v for k, v in dict(s.env, **env).items()
                                           if k != "XDG_ACTIVATION_TOKEN"},
                                      capture_output=True, text=True, timeout=HANDOFF_LIMIT + 5)
                assert done.returncode == 0, (done.returncode, done.stderr)
                time.sleep(0.5)
            finally:
                monitor.terminate()
                seen = monitor.communicate(timeout=10)[0]
            assert "member=Activate" in seen, seen[-2000:]
            assert 'string "loading-test_TIME4242"' in seen, seen[-2000:]
        check("a second launch hands over the X11 start-up identifier it was started with",
              startup_id_handed_over)

        # The executable alone, away from its library.
        alone = os.path.join(s.work, "alone", "bin", "quenfold")
        os.makedirs(os.path.dirname(alone))
        shutil.copy2(s.binary, alone)

        def second_without_library():
            done = subprocess.run([alone, "quenfold://sign-in?code=alone"], env=dict(s.env),
                                  capture_output=True, text=True, timeout=HANDOFF_LIMIT + 5)
            assert done.returncode == 0, (done.returncode, done.stderr)
            assert done.stderr == "", done.stderr
            s.service.wait(lambda reqs, _: [r for r in reqs if r["path"].startswith(
                "/api/desktop/redeem?code=alone")], 20, "the redeem of the handed-over code")
            assert s.redeems() == ["light", "token", "alone"], s.redeems()
        check("a launch whose backend library is missing still hands over to the running "
              "instance", second_without_library)
    finally:
        s.stop(first)

    def first_without_library():
        windows_before = len(s.windows())
        done = subprocess.run([alone], env=dict(s.env), capture_output=True, text=True,
                              timeout=30)
        lines = [line for line in done.stderr.splitlines() if line.strip()]
        assert done.returncode == 1, (done.returncode, lines)
        expected = (f"could not start Quenfold: cannot load the window backend ("
                    f"{os.path.join(s.work, 'alone', 'lib', 'quenfold', 'backend')}/"
                    f"libquenfold-gtk-backend.so: cannot open shared object file")
        assert len(lines) == 1 and lines[0].startswith(expected), lines
        assert len(s.windows()) == windows_before, s.windows()
        assert not s.name_owned(), "the bus name stayed owned"
        return lines[0]
    check("a first launch without its backend library stops with one line and status 1",
          first_without_library)


def main():
    return harness.suite_main(__file__, Session, {"second-launch": scenario_second_launch},
                              "loading suite")


if __name__ == "__main__":
    sys.exit(main())
