#!/usr/bin/env python3
"""Holds the program's name on the session bus without being the program: it
offers the handoff action and writes every call it receives to standard
output, one line each. Prints "ready" once it owns the name.
Usage: bus_squatter.py ID"""

import sys

from gi.repository import Gio, GLib

identifier = sys.argv[1]
path = "/" + identifier.replace(".", "/").replace("-", "_")
INTERFACE = Gio.DBusNodeInfo.new_for_xml("""<node><interface name="org.gtk.Actions">
  <method name="Activate"><arg type="s" direction="in"/><arg type="av" direction="in"/>
    <arg type="a{sv}" direction="in"/></method>
</interface></node>""").interfaces[0]
loop = GLib.MainLoop()


def on_call(connection, sender, object_path, interface, method, parameters, invocation):
    print(f"{method} {parameters}", flush=True)
    invocation.return_value(None)


def on_acquired(connection, name):
    print("ready", flush=True)


def on_lost(connection, name):
    print("lost", flush=True)
    loop.quit()


bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
bus.register_object(path, INTERFACE, on_call, None, None)
Gio.bus_own_name_on_connection(bus, identifier, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, on_acquired,
                               on_lost)
loop.run()
