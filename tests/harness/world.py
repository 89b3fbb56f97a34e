"""The closed world of the Linux desktop suites: a test CA and a server
certificate for the service's hosts, a hosts file and a CA bundle
bind-mounted over the system's (inside a network and mount namespace of the
suite's own), a private Xvfb display, a session bus, temporary XDG homes with
a recording default handler and a fake file manager, and the program started
and stopped in it."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from . import standin
from .display import private_x_sockets, start_xvfb
from .process import end, end_all, sh

HERE = os.path.dirname(os.path.abspath(__file__))
# The programs the closed world and the end-to-end suite need.
TOOLS = ["unshare", "ip", "mount", "openssl", "Xvfb", "xdpyinfo", "dbus-daemon", "gdbus",
         "xwininfo", "xprop", "import", "convert", "gio", "xdotool", "openbox", "node",
         "xdg-open", "gtk-launch", "sway", "swaymsg", "setpriv"]


class World:
    # The subject of the test CA, and extra flags for the X server.
    ca_name = "Quenfold e2e test CA"
    xvfb_flags = ()

    def __init__(self, binary, domain, artifacts):
        self.binary = binary
        self.domain = domain
        self.www = f"www.{domain}"
        self.other = f"other.{domain}"
        # Every host the hosts file maps to the stand-in service (and its
        # certificate names): the service's, look-alikes and foreign ones.
        self.hosts = [self.www, domain, self.other, "elsewhere.example", f"a.b.{domain}",
                      f"evil{domain}", f"www.{domain}.elsewhere.example"]
        self.artifacts = artifacts
        self.work = tempfile.mkdtemp(prefix="quenfold-e2e-")
        self.processes = []
        self.own_sockets = False
        # The program's name on the session bus, held by its first instance.
        self.identifier = ".".join(reversed(domain.split("."))) + ".desktop"

    # --- the closed world -------------------------------------------------
    def set_up(self):
        self.start_network()
        self.start_display()
        self.start_bus()
        self.make_homes()
        self.service = self.make_service(os.path.join(self.work, "server.pem"),
                                         os.path.join(self.work, "server.key"))

    def make_service(self, certificate, key):
        """The stand-in service, serving with the world's certificate."""
        return standin.Service(certificate, key)

    def start_network(self, mapped=None):
        """Loopback up; a hosts file that maps `mapped` (by default every host
        of the certificate) to 127.0.0.1 and a CA bundle that also trusts the
        test CA, both bind-mounted over the system's."""
        sh("ip", "link", "set", "lo", "up")
        # The resolver asks with AI_ADDRCONFIG, which wants an address other
        # than 127.0.0.1 before it answers for IPv4 at all.
        sh("ip", "addr", "add", "127.0.0.2/8", "dev", "lo")
        self.make_certificates()
        hosts = os.path.join(self.work, "hosts")
        with open(hosts, "w") as f:
            f.write("127.0.0.1 localhost " + " ".join(self.hosts if mapped is None else mapped)
                    + "\n")
        sh("mount", "--bind", hosts, "/etc/hosts")
        bundle_path = "/etc/ssl/certs/ca-certificates.crt"
        bundle = os.path.join(self.work, "ca-bundle.crt")
        with open(bundle, "w") as out:
            if os.path.exists(bundle_path):
                with open(bundle_path) as system:
                    out.write(system.read())
            with open(os.path.join(self.work, "ca.pem")) as ca:
                out.write(ca.read())
        if not os.path.exists(bundle_path):
            os.makedirs(os.path.dirname(bundle_path), exist_ok=True)
            open(bundle_path, "w").close()
        sh("mount", "--bind", bundle, bundle_path)

    def make_certificates(self):
        w = self.work
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        sh("openssl", "req", "-x509", *ec, "-keyout", f"{w}/ca.key", "-out", f"{w}/ca.pem",
           "-days", "2", "-subj", f"/CN={self.ca_name}",
           "-addext", "basicConstraints=critical,CA:TRUE",
           "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        sh("openssl", "req", *ec, "-keyout", f"{w}/server.key", "-out", f"{w}/server.csr",
           "-subj", f"/CN={self.www}")
        names = ",".join(f"DNS:{h}" for h in self.hosts)
        with open(f"{w}/ext.cnf", "w") as f:
            f.write(f"subjectAltName={names}\nextendedKeyUsage=serverAuth\n"
                    "basicConstraints=CA:FALSE\n")
        sh("openssl", "x509", "-req", "-in", f"{w}/server.csr", "-CA", f"{w}/ca.pem",
           "-CAkey", f"{w}/ca.key", "-CAcreateserial", "-out", f"{w}/server.pem", "-days", "2",
           "-extfile", f"{w}/ext.cnf")

    def start_display(self):
        """A new display (a second call gives another), checked to answer.
        The first call mounts X sockets of this namespace's own: /tmp is
        shared with every other namespace, and a server started elsewhere
        must not replace or remove ours."""
        if not self.own_sockets:
            private_x_sockets()
            self.own_sockets = True
        self.display = start_xvfb(self.processes, *self.xvfb_flags)

    def start_bus(self):
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.processes.append(bus)
        self.bus_address = bus.stdout.readline().strip()
        if not self.bus_address:
            raise RuntimeError("the session bus did not start")

    def make_homes(self):
        w = self.work
        for d in ("home", "data/applications", "config", "cache", "runtime"):
            os.makedirs(f"{w}/{d}", exist_ok=True)
        os.chmod(f"{w}/runtime", 0o700)
        self.opened_log = f"{w}/opened.log"
        self.shown_log = f"{w}/shown.log"
        handled = ["https", "http", "mailto", "tel"]
        with open(f"{w}/data/applications/recorder.desktop", "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recorder\n"
                    f"Exec={sys.executable} {HERE}/recorder.py {self.opened_log} %u\n"
                    "MimeType=" + "".join(f"x-scheme-handler/{s};" for s in handled) + "\n")
        with open(f"{w}/config/mimeapps.list", "w") as f:
            f.write("[Default Applications]\n" +
                    "".join(f"x-scheme-handler/{s}=recorder.desktop\n" for s in handled))
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": f"{w}/home",
            "DISPLAY": self.display,
            "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
            "XDG_DATA_HOME": f"{w}/data",
            "XDG_CONFIG_HOME": f"{w}/config",
            "XDG_CACHE_HOME": f"{w}/cache",
            "XDG_RUNTIME_DIR": f"{w}/runtime",
            "LANG": "C.UTF-8",
            "LANGUAGE": "de_AT",
            "NO_AT_BRIDGE": "1",
            # Software rendering: Xvfb has no GPU.
            "LIBGL_ALWAYS_SOFTWARE": "1",
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        }
        fm = subprocess.Popen([sys.executable, f"{HERE}/file_manager.py", self.shown_log],
                              env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True)
        self.processes.append(fm)
        if fm.stdout.readline().strip() != "ready":
            raise RuntimeError("the fake file manager did not start")

    def tear_down(self):
        if hasattr(self, "service"):
            self.service.close()
        end_all(self.processes)
        shutil.rmtree(self.work, ignore_errors=True)

    # --- the program ------------------------------------------------------
    def launch(self, *args, env=None):
        run = dict(self.env, **(env or {}))
        log = open(os.path.join(self.work, f"app-{len(self.processes)}.log"), "w+")
        p = subprocess.Popen([self.binary, *args], env=run, stdout=log, stderr=log)
        p.log = log
        self.processes.append(p)
        return p

    def run_to_end(self, *args, env=None, timeout=20):
        run = dict(self.env, **(env or {}))
        return subprocess.run([self.binary, *args], env=run, capture_output=True, text=True,
                              timeout=timeout)

    @staticmethod
    def descendants(pid):
        """Process ids below `pid` (the engine's helper processes), from /proc."""
        children = {}
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open(f"/proc/{entry}/stat") as f:
                        parent = int(f.read().rsplit(")", 1)[1].split()[1])
                except (OSError, IndexError, ValueError):
                    continue
                children.setdefault(parent, []).append(int(entry))
        found, todo = [], [pid]
        while todo:
            for child in children.get(todo.pop(), []):
                found.append(child)
                todo.append(child)
        return found

    @staticmethod
    def stop(p):
        # The engine's helpers outlive the program briefly; the next start
        # must not meet them still holding the data folder.
        helpers = World.descendants(p.pid)
        end(p, 10)
        deadline = time.monotonic() + 5
        while helpers and time.monotonic() < deadline:
            helpers = [pid for pid in helpers if os.path.exists(f"/proc/{pid}")]
            time.sleep(0.05)

    def name_owned(self):
        """Whether a first instance holds the program's bus name."""
        out = subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
             "--object-path", "/org/freedesktop/DBus",
             "--method", "org.freedesktop.DBus.NameHasOwner", self.identifier],
            env=dict(self.env), capture_output=True, text=True, timeout=10, check=True).stdout
        return "true" in out

    def stop_instance(self, p):
        """Ends an instance (resumed first, should it be stopped) and waits
        until the bus has released its name, so that the next launch is a
        first instance again."""
        try:
            os.kill(p.pid, signal.SIGCONT)
        except ProcessLookupError:
            pass
        World.stop(p)
        deadline = time.monotonic() + 10
        while self.name_owned():
            if time.monotonic() > deadline:
                raise AssertionError(f"the bus name {self.identifier} stayed owned")
            time.sleep(0.05)

    @staticmethod
    def web_processes(pid):
        """The engine's web processes below `pid`."""
        found = []
        for child in World.descendants(pid):
            try:
                with open(f"/proc/{child}/comm") as f:
                    if f.read().startswith("WebKitWebProc"):
                        found.append(child)
            except OSError:
                pass
        return found

    @staticmethod
    def kill_web_processes(pid):
        """Kills the engine's web processes below `pid` (there must be one)
        and returns their ids."""
        killed = World.web_processes(pid)
        assert killed, f"no web process to kill below {pid}: {World.descendants(pid)}"
        for child in killed:
            os.kill(child, signal.SIGKILL)
        return killed

    def x(self, *cmd):
        return sh(*cmd, env=dict(self.env))

    def xt(self, *cmd, timeout=10):
        """Like x(), but a tool that hangs fails instead of stalling the suite."""
        return sh(*cmd, env=dict(self.env), timeout=timeout)

    def main_window(self):
        """The id and geometry of the top-level window titled Quenfold."""
        for line in self.x("xwininfo", "-root", "-children").splitlines():
            line = line.strip()
            if '"Quenfold"' in line and "1x1" not in line:
                wid = line.split()[0]
                geometry = line.split(")")[-1].split()[0]
                return wid, geometry
        return None

    def wait_for_window(self, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            w = self.main_window()
            if w and "IsViewable" in self.x("xwininfo", "-id", w[0]):
                return w
            time.sleep(0.1)
        raise AssertionError("the main window did not appear")

    def opened(self):
        if not os.path.exists(self.opened_log):
            return []
        with open(self.opened_log) as f:
            return [line.rstrip("\n") for line in f]
