"""What the portal's test backends share: owning the test backend's name on the
session bus and serving one interface there. Prints "ready" once the name is owned."""
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.impl.portal.desktop.test"
PATH = "/org/freedesktop/portal/desktop"


def serve(xml, on_call):
    def on_bus(conn, name):
        node = Gio.DBusNodeInfo.new_for_xml(xml)
        conn.register_object(PATH, node.interfaces[0], on_call, None, None)

    def on_name(conn, name):
        print("ready", flush=True)

    def on_lost(conn, name):
        sys.exit(1)

    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
    GLib.MainLoop().run()
