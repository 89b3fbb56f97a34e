"""The harness's X display under the faults it must survive: a server that
dies at start, one that reports a number and never serves a client, and the
normal start. Stand-in servers are small scripts put first on PATH."""

import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

sys.dont_write_bytecode = True
from harness import display  # noqa: E402
from harness.process import end_all  # noqa: E402

REAL_XVFB = shutil.which("Xvfb")

# A stand-in Xvfb: the first start says why and exits 3 (or, with SILENT,
# reports a display number and then serves nobody); every later start is
# the real server, unless SILENT.
STANDIN = textwrap.dedent("""\
    #!{python}
    import os, sys, time
    args = sys.argv[1:]
    marker = os.path.join(os.path.dirname(sys.argv[0]), "started")
    first = not os.path.exists(marker)
    open(marker, "a").write(" ".join(args) + "\\n")
    if {silent}:
        fd = int(args[args.index("-displayfd") + 1])
        number = args[0][1:] if args[0].startswith(":") else "{number}"
        os.write(fd, number.encode() + b"\\n")
        print("stand-in listening, never answering", file=sys.stderr, flush=True)
        time.sleep(600)
    if first:
        print("stand-in: cannot start this time", file=sys.stderr)
        sys.exit(3)
    os.execv("{real}", ["Xvfb", *args])
    """)


class Display(unittest.TestCase):
    def setUp(self):
        self.processes = []
        self.bin = tempfile.mkdtemp(prefix="quenfold-xvfb-test-")
        self.addCleanup(shutil.rmtree, self.bin, True)
        self.path = os.environ["PATH"]
        self.addCleanup(lambda: os.environ.__setitem__("PATH", self.path))
        self.addCleanup(end_all, self.processes)

    def stand_in(self, silent=False):
        """Puts the stand-in first on PATH; returns the number it reports
        when it picks its own."""
        script = os.path.join(self.bin, "Xvfb")
        number = display.free_number(400)
        with open(script, "w") as f:
            f.write(STANDIN.format(python=sys.executable, real=REAL_XVFB, silent=silent,
                                   number=number))
        os.chmod(script, 0o755)
        os.environ["PATH"] = f"{self.bin}:{self.path}"
        return number

    def starts(self):
        with open(os.path.join(self.bin, "started")) as f:
            return f.read().splitlines()

    def assert_serves(self, name):
        done = subprocess.run(["xdpyinfo", "-display", name], capture_output=True, timeout=10)
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_normal_start_never_resets_and_serves(self):
        name = display.start_xvfb(self.processes, screen="800x600x24")
        self.assert_serves(name)
        with open(f"/proc/{self.processes[-1].pid}/cmdline") as f:
            self.assertIn("-noreset", f.read().split("\0"))

    def test_a_server_that_dies_at_start_is_replaced_on_another_number(self):
        self.stand_in()
        name = display.start_xvfb(self.processes, screen="800x600x24")
        self.assert_serves(name)
        first, second = self.starts()
        self.assertNotIn(" :", " " + first.split("-displayfd")[0])  # it picked its own
        self.assertTrue(second.startswith(f"{name} "), (second, name))
        self.assertEqual(self.processes[0].poll(), 3)

    def test_a_server_that_never_answers_fails_naming_displays_and_output(self):
        picked = self.stand_in(silent=True)
        with self.assertRaises(RuntimeError) as raised:
            display.start_xvfb(self.processes, attempts=2, ready_s=1)
        message = str(raised.exception)
        first, second = self.starts()
        then = second.split()[0]
        self.assertGreater(int(then[1:]), picked)
        for name in (f":{picked}", then):
            self.assertIn(f"{name} did not answer a client (xdpyinfo) within 1 s; Xvfb said: "
                          "stand-in listening, never answering", message)
        self.assertTrue(all(p.poll() is not None for p in self.processes),
                        "a server that never answered was left running")


if __name__ == "__main__":
    if not (REAL_XVFB and shutil.which("xdpyinfo")):
        print("SKIP: needs Xvfb and xdpyinfo; run scripts/install-deps.sh")
        sys.exit(77)
    unittest.main()
