#!/usr/bin/python3
"""A Print backend for the desktop portal in tests.

Owns org.freedesktop.impl.portal.desktop.test on the session bus. Every PreparePrint or
Print call is appended as one JSON line to <dir>/print_requests.jsonl; Print records the
document it read through the descriptor as "document_hex". The answers come from
<dir>/print_answer.json at call time:
  {"prepare": {"response": 0, "token": 7, "settings": {"print-pages": "ranges", ...}},
   "print": {"response": 0}}
"token" left out sends no token; "settings" values are strings.
Prints "ready" on stdout once the name is owned.
"""
import json
import os
import sys

from gi.repository import GLib

from portal_test_backend import serve

XML = """<node>
 <interface name="org.freedesktop.impl.portal.Print">
  <method name="PreparePrint">
   <arg type="o" name="handle" direction="in"/>
   <arg type="s" name="app_id" direction="in"/>
   <arg type="s" name="parent_window" direction="in"/>
   <arg type="s" name="title" direction="in"/>
   <arg type="a{sv}" name="settings" direction="in"/>
   <arg type="a{sv}" name="page_setup" direction="in"/>
   <arg type="a{sv}" name="options" direction="in"/>
   <arg type="u" name="response" direction="out"/>
   <arg type="a{sv}" name="results" direction="out"/>
  </method>
  <method name="Print">
   <arg type="o" name="handle" direction="in"/>
   <arg type="s" name="app_id" direction="in"/>
   <arg type="s" name="parent_window" direction="in"/>
   <arg type="s" name="title" direction="in"/>
   <arg type="h" name="fd" direction="in"/>
   <arg type="a{sv}" name="options" direction="in"/>
   <arg type="u" name="response" direction="out"/>
   <arg type="a{sv}" name="results" direction="out"/>
  </method>
 </interface>
</node>"""

folder = sys.argv[1]


def answer(kind):
    with open(os.path.join(folder, "print_answer.json")) as f:
        return json.load(f).get(kind, {"response": 0})


def record(entry):
    with open(os.path.join(folder, "print_requests.jsonl"), "a") as out:
        out.write(json.dumps(entry) + "\n")


def read_document(invocation, index):
    fds = invocation.get_message().get_unix_fd_list()
    fd = fds.get(index)
    data = b""
    with os.fdopen(fd, "rb") as f:
        while True:
            chunk = f.read(65536)
            if not chunk:
                break
            data += chunk
    return data


def on_call(conn, sender, path, interface, method, params, invocation):
    if method == "PreparePrint":
        handle, app_id, parent, title, settings, page_setup, options = params.unpack()
        record({"method": method, "parent": parent, "title": title, "settings": settings,
                "page_setup": page_setup, "options": options})
        a = answer("prepare")
        results = {"settings": GLib.Variant("a{sv}", {k: GLib.Variant("s", v) for k, v in a.get("settings", {}).items()}),
                   "page-setup": GLib.Variant("a{sv}", {})}
        if "token" in a:
            results["token"] = GLib.Variant("u", a["token"])
        invocation.return_value(GLib.Variant("(ua{sv})", (a.get("response", 0), results)))
        return
    handle, app_id, parent, title, index, options = params.unpack()
    document = read_document(invocation, index)
    record({"method": method, "parent": parent, "title": title, "options": options,
            "document_hex": document.hex()})
    a = answer("print")
    invocation.return_value(GLib.Variant("(ua{sv})", (a.get("response", 0), {})))


serve(XML, on_call)
