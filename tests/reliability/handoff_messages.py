#!/usr/bin/env python3
"""Sends malformed handoff messages to the running instance over the session
bus, then one valid launch. Exits non-zero when the bus refuses to deliver a
message or the instance stops answering. Usage: handoff_messages.py ID"""

import sys
import time

from gi.repository import Gio, GLib

identifier = sys.argv[1]
path = "/" + identifier.replace(".", "/").replace("-", "_")
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def activate(action, parameters):
    """One org.gtk.Actions.Activate call; the instance answers once it is handled."""
    try:
        bus.call_sync(identifier, path, "org.gtk.Actions", "Activate",
                      GLib.Variant("(sava{sv})", (action, parameters, {})), None,
                      Gio.DBusCallFlags.NO_AUTO_START, 20000, None)
        return "answered"
    except GLib.Error as e:
        # GApplication answers a bad action or parameter with an error reply.
        if "ServiceUnknown" in e.message or "NoReply" in e.message or "Timeout" in e.message:
            raise
        return "error reply"


def launch(args):
    return GLib.Variant("(sass)", ("/", ["/usr/bin/quenfold", *args], ""))


cases = [
    ("no parameter", "handoff", []),
    ("a plain string", "handoff", [GLib.Variant("s", "quenfold://x?code=plain-string")]),
    ("a launch without the token", "handoff",
     [GLib.Variant("(sas)", ("/", ["/usr/bin/quenfold", "quenfold://x?code=no-token"]))]),
    ("bytes in place of text", "handoff",
     [GLib.Variant("(sayas)", ("/", b"\xff\xfe", ["quenfold://x?code=bytes"]))]),
    ("an unknown action", "nosuch", [launch(["quenfold://x?code=unknown-action"])]),
    ("an empty argument list", "handoff",
     [GLib.Variant("(sass)", ("", [], ""))]),
    ("1 MiB of arguments", "handoff", [launch(["x" * 1024] * 1024)]),
    ("a code of 60000 characters", "handoff", [launch(["quenfold://x?code=" + "H" * 60000])]),
    ("a valid launch after the rest", "handoff", [launch(["quenfold://x?code=after-malformed"])]),
]
for what, action, parameters in cases:
    print(f"{what}: {activate(action, parameters)}")
    # Let a redeem navigation reach the service before the next can replace it.
    time.sleep(0.3)
