"""python-dbusmock's notification daemon as a test's notification server on
the session bus, and what it received."""

import json
import subprocess
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

SERVER = "org.freedesktop.Notifications"
SERVER_PATH = "/org/freedesktop/Notifications"


def session_bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def name_has_owner(name):
    reply = session_bus().call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", GLib.Variant("(s)", (name,)), None,
                                    Gio.DBusCallFlags.NONE, 2000, None)
    return reply.unpack()[0]


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError(f"{what} within {timeout}s")
        time.sleep(0.02)


class MockServer:
    """python-dbusmock's notification daemon, with chosen capabilities; or,
    with `capabilities_delay`, a bare server that takes that many seconds to
    name its capabilities (and is busy meanwhile) and offers body-markup."""

    def __init__(self, capabilities=None, capabilities_delay=None):
        if capabilities_delay is None:
            args = ["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"]
            if capabilities is not None:
                args += ["-p", json.dumps({"capabilities": capabilities})]
        else:
            args = ["/usr/bin/python3", "-m", "dbusmock", SERVER, SERVER_PATH, SERVER]
        self.process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: name_has_owner(SERVER), 10, "the mock notification server did not start")
        if capabilities_delay is not None:
            self._add_method("GetCapabilities", "", "as",
                             f"import time; time.sleep({capabilities_delay}); ret = ['body', 'body-markup']")
            self._add_method("Notify", "susssasa{sv}i", "u", "ret = 1")

    def _add_method(self, name, in_signature, out_signature, code):
        session_bus().call_sync(SERVER, SERVER_PATH, "org.freedesktop.DBus.Mock", "AddMethod",
                                GLib.Variant("(sssss)", ("", name, in_signature, out_signature, code)), None,
                                Gio.DBusCallFlags.NONE, 2000, None)

    def notify_calls(self):
        """The arguments of every Notify call so far, in arrival order."""
        reply = session_bus().call_sync(SERVER, SERVER_PATH, "org.freedesktop.DBus.Mock", "GetMethodCalls",
                                        GLib.Variant("(s)", ("Notify",)), None, Gio.DBusCallFlags.NONE, 2000,
                                        None)
        return [tuple(args) for _stamp, args in reply.unpack()[0]]

    def wait_for_calls(self, count, timeout=5.0):
        wait_until(lambda: len(self.notify_calls()) >= count, timeout,
                   f"{count} Notify calls did not arrive")
        return self.notify_calls()

    def stop(self):
        self.process.terminate()
        self.process.wait(5)
        wait_until(lambda: not name_has_owner(SERVER), 5, "the mock notification server did not leave")


def forge_signal(name, signature, args):
    """Emits one of the server's signals from the test's own connection, which
    does not own the server's name: broadcast, and sent straight to every other
    connection on the bus (a signal with a destination reaches it whatever
    its match rules say)."""
    bus = session_bus()
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                          None, None, Gio.DBusCallFlags.NONE, 2000, None)
    owner = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                          GLib.Variant("(s)", (SERVER,)), None, Gio.DBusCallFlags.NONE, 2000, None).unpack()[0]
    others = [n for n in reply.unpack()[0] if n.startswith(":") and n not in (bus.get_unique_name(), owner)]
    for destination in [None] + others:
        bus.emit_signal(destination, SERVER_PATH, SERVER, name, GLib.Variant(f"({signature})", tuple(args)))
    bus.flush_sync(None)
