#!/usr/bin/python3
"""A FileChooser backend for the desktop portal in tests.

Owns org.freedesktop.impl.portal.desktop.test on the session bus. Every OpenFile or
SaveFile call is appended as one JSON line to <dir>/requests.jsonl; the answer is read
from <dir>/answer.json at call time:
  {"response": 0, "uris": ["file:///..."]}   chosen files (response 1: cancel, 2: other)
  {"error": "org.freedesktop.DBus.Error.Failed"}   the call itself fails
Prints "ready" on stdout once the name is owned.
"""
import json
import os
import sys

from gi.repository import GLib

from portal_test_backend import serve

METHOD_ARGS = """
  <arg type="o" name="handle" direction="in"/>
  <arg type="s" name="app_id" direction="in"/>
  <arg type="s" name="parent_window" direction="in"/>
  <arg type="s" name="title" direction="in"/>
  <arg type="a{sv}" name="options" direction="in"/>
  <arg type="u" name="response" direction="out"/>
  <arg type="a{sv}" name="results" direction="out"/>"""
XML = f"""<node>
 <interface name="org.freedesktop.impl.portal.FileChooser">
  <method name="OpenFile">{METHOD_ARGS}</method>
  <method name="SaveFile">{METHOD_ARGS}</method>
 </interface>
</node>"""

folder = sys.argv[1]


def plain(value):
    if isinstance(value, (bytes, bytearray)):
        return list(value)
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    return value


def on_call(conn, sender, path, interface, method, params, invocation):
    handle, app_id, parent, title, options = params.unpack()
    # current_folder is a bytestring: unpack gives a list of ints or bytes, both kept as numbers.
    record = {"method": method, "parent": parent, "title": title, "options": plain(options)}
    with open(os.path.join(folder, "requests.jsonl"), "a") as out:
        out.write(json.dumps(record) + "\n")
    with open(os.path.join(folder, "answer.json")) as f:
        answer = json.load(f)
    if "error" in answer:
        invocation.return_dbus_error(answer["error"], "the test backend refused the call")
        return
    results = {"uris": GLib.Variant("as", answer.get("uris", []))}
    invocation.return_value(GLib.Variant("(ua{sv})", (answer.get("response", 0), results)))


serve(XML, on_call)
