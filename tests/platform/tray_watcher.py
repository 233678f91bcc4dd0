"""A stand-in tray host for tests: owns org.kde.StatusNotifierWatcher on the
session bus, records the items that register, and reads and clicks their
exported menus (com.canonical.dbusmenu).

The GLib main loop that answers the bus runs on a background thread; the
test's own calls are synchronous and may come from any thread.
"""

import threading
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


class Timeout(AssertionError):
    pass


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Timeout(f"{what} did not happen within {timeout}s")
        time.sleep(0.02)


def dbusmenu_display_text(label):
    """What a host shows for a dbusmenu label: "__" is one underscore, a
    single "_" only marks the next character as the mnemonic."""
    shown, i = [], 0
    while i < len(label):
        if label[i] == "_":
            if label[i + 1 : i + 2] == "_":
                shown.append("_")
                i += 2
                continue
            i += 1
            continue
        shown.append(label[i])
        i += 1
    return "".join(shown)


class Registration:
    def __init__(self, sender, path, when):
        self.sender, self.path, self.time = sender, path, when

    def __repr__(self):
        return f"Registration({self.sender}, {self.path})"


class BusLoop:
    """The default GLib main loop, run on a daemon thread."""

    def __init__(self):
        self.loop = GLib.MainLoop()
        self.thread = threading.Thread(target=self.loop.run, daemon=True)
        self.thread.start()

    def stop(self):
        self.loop.quit()
        self.thread.join(2)


class TrayHost:
    """Reads items on the bus and records the signals they send; becomes the
    watcher only when own_watcher() is called."""

    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.changed = threading.Condition()
        self.registrations = []
        self.item_signals = []  # (sender, path, member, args)
        self.owned = False
        self._owner_id = None
        self.bus.signal_subscribe(None, ITEM_INTERFACE, None, None, None, Gio.DBusSignalFlags.NONE,
                                  self._on_item_signal)

    # -- watcher side

    def own_watcher(self, timeout=5.0):
        node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
        self.bus.register_object(WATCHER_PATH, node.interfaces[0], self._on_call, self._on_get, None)
        self._owner_id = Gio.bus_own_name_on_connection(
            self.bus, WATCHER_NAME, Gio.BusNameOwnerFlags.NONE, self._on_acquired, None)
        with self.changed:
            if not self.changed.wait_for(lambda: self.owned, timeout):
                raise Timeout("the watcher name was not acquired")

    def _on_acquired(self, _connection, _name):
        with self.changed:
            self.owned = True
            self.changed.notify_all()

    def _on_call(self, _connection, sender, _path, _interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            (path,) = parameters.unpack()
            with self.changed:
                self.registrations.append(Registration(sender, path, time.monotonic()))
                self.changed.notify_all()
        invocation.return_value(None)

    def _on_get(self, _connection, _sender, _path, _interface, name):
        with self.changed:
            items = [f"{r.sender}{r.path}" for r in self.registrations]
        values = {
            "RegisteredStatusNotifierItems": GLib.Variant("as", items),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
            "ProtocolVersion": GLib.Variant("i", 0),
        }
        return values.get(name)

    def _on_item_signal(self, _connection, sender, path, _interface, member, parameters):
        with self.changed:
            self.item_signals.append((sender, path, member, parameters.unpack()))
            self.changed.notify_all()

    def wait_for_registration(self, count=1, timeout=10.0):
        """The `count`-th registration (1-based) once it has arrived."""
        with self.changed:
            if not self.changed.wait_for(lambda: len(self.registrations) >= count, timeout):
                raise Timeout(f"registration {count} did not arrive within {timeout}s; got {self.registrations}")
            return self.registrations[count - 1]

    def signals(self, member):
        with self.changed:
            return [s for s in self.item_signals if s[2] == member]

    # -- reading and clicking an item

    def call(self, sender, path, interface, method, args=None, signature=None, timeout_ms=3000):
        parameters = GLib.Variant(signature, args) if signature else None
        reply = self.bus.call_sync(sender, path, interface, method, parameters, None,
                                   Gio.DBusCallFlags.NONE, timeout_ms, None)
        return reply.unpack() if reply is not None else None

    def registrations_of(self, pid):
        """The registrations made from process `pid`'s bus connections, oldest
        first; those of connections that have left the bus are skipped."""
        found = []
        for registration in list(self.registrations):
            try:
                reply = self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "GetConnectionUnixProcessID", (registration.sender,), "(s)")
            except Exception:  # noqa: BLE001 - an earlier program has left the bus
                continue
            if reply and reply[0] == pid:
                found.append(registration)
        return found

    def item_properties(self, registration):
        (props,) = self.call(registration.sender, registration.path, "org.freedesktop.DBus.Properties",
                             "GetAll", (ITEM_INTERFACE,), "(s)")
        return props

    def menu_layout(self, registration):
        """The top level of the item's menu as [(id, properties, children)]."""
        menu_path = self.item_properties(registration)["Menu"]
        _revision, (_root, _props, children) = self.call(
            registration.sender, menu_path, MENU_INTERFACE, "GetLayout", (0, -1, []), "(iias)")
        return children

    def click(self, registration, item_id):
        menu_path = self.item_properties(registration)["Menu"]
        self.call(registration.sender, menu_path, MENU_INTERFACE, "Event",
                  (item_id, "clicked", GLib.Variant("i", 0), 0), "(isvu)")
