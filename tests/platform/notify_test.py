"""Notifications as the notification server sees them: exact title and body,
the body escaped for servers that read markup and while the server's
capabilities are unknown, nothing lost while the bus connection is being
made, and show() never blocking, also with no server and with no session bus
at all. Pages' notifications learn the server's identifier, carry actions
where the server shows them, and hear the server's own clicks and closes,
never another connection's.

Runs inside run_e2e.sh (private session bus):   notify_test.py <notify_driver>
"""

import json
import os
import queue
import subprocess
import sys
import threading
import time
import unittest

import gi

gi.require_version("Gio", "2.0")
gi.require_version("Pango", "1.0")
from gi.repository import Gio, GLib, Pango  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from notify_server import (  # noqa: E402
    SERVER,
    SERVER_PATH,
    MockServer,
    forge_signal,
    name_has_owner,
    session_bus,
    wait_until,
)

DRIVER = sys.argv[1]
# A show() that waited for the bus would take the D-Bus default of 25 s; a
# second is far beyond anything that merely queues a message.
NOT_BLOCKING_MICROS = 1_000_000

MARKUP_TEXT = "a < b & c > d 'q' \"x\" <b>bold</b> &amp;"


def shown_by_markup_server(body):
    """The text a server that reads the body as Pango markup displays, and
    whether the markup carried any formatting."""
    _ok, attributes, text, _accel = Pango.parse_markup(body, -1, "\0")
    return text, bool(attributes.get_attributes())


class Driver:
    def __init__(self, env=None):
        full_env = dict(os.environ)
        full_env.update(env or {})
        self.process = subprocess.Popen([DRIVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, env=full_env)
        self.events = queue.Queue()
        self.stderr = []
        threading.Thread(target=self._read, args=(self.process.stdout, self.events.put), daemon=True).start()
        threading.Thread(target=self._read, args=(self.process.stderr, self.stderr.append), daemon=True).start()
        self.expect("ready")

    @staticmethod
    def _read(stream, sink):
        for line in stream:
            sink(line.rstrip("\n"))

    def request(self, request, answer, timeout=10.0):
        self.process.stdin.write(json.dumps(request) + "\n")
        self.process.stdin.flush()
        return self.expect(answer, timeout)

    def expect(self, event, timeout=10.0):
        try:
            message = json.loads(self.events.get(timeout=timeout))
        except queue.Empty:
            raise AssertionError(f"no {event!r} from the driver within {timeout}s; stderr: {self.stderr}")
        if message["event"] != event:
            raise AssertionError(f"driver sent {message} while {event!r} was expected")
        return message

    def start(self, *notes):
        started = self.request({"op": "start", "then_show": [{"title": t, "body": b} for t, b in notes]},
                               "started")
        return started["micros"]

    def show(self, title, body):
        return self.request({"op": "show", "title": title, "body": body}, "shown")["micros"]

    def quit(self):
        self.process.stdin.write(json.dumps({"op": "quit"}) + "\n")
        self.process.stdin.flush()
        status = self.process.wait(10)
        self.close()
        return status

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(5)
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            try:
                stream.close()
            except OSError:
                pass

    def criticals(self):
        return [line for line in self.stderr if "CRITICAL" in line or "WARNING" in line]


# The application identifier names both the icon and the desktop entry.
IDENTIFIER = "app.kesta"


def notify_args(title, body):
    return ("Kesta", 0, IDENTIFIER, title, body, [], {"desktop-entry": IDENTIFIER}, -1)


class WithServer(unittest.TestCase):
    def server(self, capabilities=None):
        server = MockServer(capabilities)
        self.addCleanup(server.stop)
        return server

    def driver(self, env=None):
        driver = Driver(env)
        self.addCleanup(driver.close)
        return driver

    def test_markup_server_gets_escaped_body_before_and_after_connecting(self):
        server = self.server()  # the template's defaults include body-markup
        driver = self.driver()
        # Shown before the bus is there: queued, then sent in order.
        micros = driver.start(("First <title>", MARKUP_TEXT), ("Second", ""))
        self.assertTrue(all(m < NOT_BLOCKING_MICROS for m in micros), micros)
        server.wait_for_calls(2)
        # Shown on the direct path once connected.
        self.assertLess(driver.show("Third & last", "plain body"), NOT_BLOCKING_MICROS)
        self.assertLess(driver.show("Fourth", MARKUP_TEXT), NOT_BLOCKING_MICROS)
        calls = server.wait_for_calls(4)
        # The server reads bodies as markup: what it shows must be the text
        # as given, with no formatting; titles are never markup.
        self.assertEqual([call[:4] + call[5:] for call in calls],
                         [notify_args(title, None)[:4] + notify_args(title, None)[5:]
                          for title in ("First <title>", "Second", "Third & last", "Fourth")])
        self.assertEqual([shown_by_markup_server(call[4]) for call in calls],
                         [(MARKUP_TEXT, False), ("", False), ("plain body", False), (MARKUP_TEXT, False)])
        self.assertNotEqual(calls[0][4], MARKUP_TEXT)
        self.assertEqual(driver.quit(), 0)
        self.assertEqual(driver.criticals(), [])

    def test_plain_server_gets_body_as_is(self):
        server = self.server("body actions")
        driver = self.driver()
        driver.start(("Queued", MARKUP_TEXT))
        server.wait_for_calls(1)
        driver.show("Direct", MARKUP_TEXT)
        driver.show("Grüße ✓", "line one\nline two\ttab")
        calls = server.wait_for_calls(3)
        self.assertEqual(calls, [
            notify_args("Queued", MARKUP_TEXT),
            notify_args("Direct", MARKUP_TEXT),
            notify_args("Grüße ✓", "line one\nline two\ttab"),
        ])
        self.assertEqual(driver.quit(), 0)

    def test_a_server_that_reads_markup_in_place_of_a_plain_one_gets_bodies_escaped(self):
        plain = MockServer("body")
        driver = self.driver()
        driver.start(("Plain", MARKUP_TEXT))
        self.assertEqual(plain.wait_for_calls(1), [notify_args("Plain", MARKUP_TEXT)])
        # Another server takes the name, one that reads bodies as markup.
        plain.stop()
        markup = self.server()  # the template's defaults include body-markup
        # Each body meant for the plain server went to it by its own name, so
        # the new one sees no call until the shell has followed the change;
        # whatever it gets must show the text as given.
        deadline = time.monotonic() + 10
        sent = 0
        while not markup.notify_calls():
            self.assertLess(time.monotonic(), deadline, "the new server got no notification")
            driver.show(f"After {sent}", MARKUP_TEXT)
            sent += 1
            time.sleep(0.1)
        time.sleep(0.5)
        driver.show("Last", MARKUP_TEXT)
        wait_until(lambda: markup.notify_calls()[-1][3] == "Last", 5, "the last notification did not arrive")
        calls = markup.notify_calls()
        self.assertEqual([shown_by_markup_server(call[4]) for call in calls], [(MARKUP_TEXT, False)] * len(calls))
        self.assertEqual(calls[-1][3], "Last")
        self.assertEqual(driver.quit(), 0)
        self.assertEqual(driver.criticals(), [])

    def test_many_threads_lose_nothing_and_keep_their_order(self):
        server = self.server("body")
        driver = self.driver()
        driver.start()
        threads, count = 4, 25
        shown = driver.request({"op": "show_threads", "threads": threads, "count": count}, "shown_threads")
        self.assertLess(shown["max_micros"], NOT_BLOCKING_MICROS)
        calls = server.wait_for_calls(threads * count)
        self.assertEqual(len(calls), threads * count)
        for k in range(threads):
            titles = [c[3] for c in calls if c[3].startswith(f"{k}-")]
            self.assertEqual(titles, [f"{k}-{i}" for i in range(count)])
        self.assertTrue(all(c[4] == "body " + c[3] for c in calls))
        self.assertEqual(driver.quit(), 0)


def received(method):
    """The arguments of every `method` call the mock server has received. The
    slow server is busy for seconds while it names its capabilities, so the
    question waits longer than that."""
    reply = session_bus().call_sync(SERVER, SERVER_PATH, "org.freedesktop.DBus.Mock", "GetMethodCalls",
                                    GLib.Variant("(s)", (method,)), None, Gio.DBusCallFlags.NONE, 10000, None)
    return [tuple(args) for _stamp, args in reply.unpack()[0]]


def wait_for_received(method, count, timeout=10):
    wait_until(lambda: len(received(method)) >= count, timeout, f"{count} {method} calls did not arrive")
    return received(method)


class SlowServer(unittest.TestCase):
    def test_bodies_stay_escaped_while_the_capabilities_are_unknown(self):
        # The server names its capabilities (body-markup among them) only
        # after 2 s; with a 300 ms patience the queue goes out before that.
        # The server may read markup, so the body goes out escaped.
        server = MockServer(capabilities_delay=2)
        self.addCleanup(server.stop)
        driver = Driver()
        self.addCleanup(driver.close)
        started = driver.request({"op": "start", "capabilities_timeout_ms": 300,
                                  "then_show": [{"title": "Slow", "body": "<i>x</i>"}]}, "started")
        self.assertTrue(all(m < NOT_BLOCKING_MICROS for m in started["micros"]), started)
        wait_for_received("Notify", 1)
        # The next notification asks again without waiting for the answer;
        # that answer is late too, and the body is still escaped.
        self.assertLess(driver.show("Later", "<b>y</b> &amp; z"), NOT_BLOCKING_MICROS)
        calls = wait_for_received("Notify", 2)
        self.assertEqual([call[3] for call in calls], ["Slow", "Later"])
        self.assertEqual([shown_by_markup_server(call[4]) for call in calls],
                         [("<i>x</i>", False), ("<b>y</b> &amp; z", False)])
        self.assertEqual(len(wait_for_received("GetCapabilities", 2)), 2)
        self.assertEqual(driver.quit(), 0)


class ServerThatStartsLater(unittest.TestCase):
    def test_capabilities_are_asked_again_and_then_followed(self):
        # The first question finds no server. A server without markup comes
        # later: it is asked as soon as it takes the name, bodies are escaped
        # until it has answered, and go out as they are afterwards.
        self.assertFalse(name_has_owner(SERVER))
        driver = Driver()
        self.addCleanup(driver.close)
        driver.start()
        time.sleep(0.3)
        server = MockServer("body")
        self.addCleanup(server.stop)
        escaped = GLib.markup_escape_text(MARKUP_TEXT, -1)
        self.assertLess(driver.show("First", MARKUP_TEXT), NOT_BLOCKING_MICROS)
        self.assertIn(server.wait_for_calls(1), ([notify_args("First", escaped)], [notify_args("First", MARKUP_TEXT)]))
        # The answer reaches the facility a little later; notifications go
        # out escaped until it has, and as they are from then on.
        deadline = time.monotonic() + 5
        while server.notify_calls()[-1][4] != MARKUP_TEXT:
            self.assertLess(time.monotonic(), deadline, "the server's capabilities were never followed")
            count = len(server.notify_calls())
            driver.show(f"Next {count}", MARKUP_TEXT)
            calls = server.wait_for_calls(count + 1)
            self.assertIn(calls[-1][4], (escaped, MARKUP_TEXT))
            time.sleep(0.05)
        count = len(server.notify_calls())
        driver.show("Last", MARKUP_TEXT)
        self.assertEqual(server.wait_for_calls(count + 1)[-1], notify_args("Last", MARKUP_TEXT))
        # Asked once, as it took the name, not at every notification.
        self.assertEqual(len(received("GetCapabilities")), 1)
        self.assertEqual(driver.quit(), 0)


def server_signal(name, signature, args):
    """Has the mock server emit one of its interface's signals."""
    values = [GLib.Variant(s, a) for s, a in zip(signature, args)]
    session_bus().call_sync(SERVER, SERVER_PATH, "org.freedesktop.DBus.Mock", "EmitSignal",
                            GLib.Variant("(sssav)", ("", name, signature, values)), None, Gio.DBusCallFlags.NONE,
                            2000, None)


class PageNotifications(unittest.TestCase):
    """Notifications that wait for the server's identifier, and the server's
    reports about them."""

    def send(self, driver, title, actions=()):
        return driver.request({"op": "send", "title": title, "body": "B", "actions": list(actions)}, "answered")

    def test_actions_go_along_where_the_server_shows_them(self):
        actions = [["open", "Open"], ["later", "Later ✓"]]
        for capabilities, shown in (("body actions", ["open", "Open", "later", "Later ✓"]), ("body", [])):
            with self.subTest(capabilities):
                server = MockServer(capabilities)
                driver = Driver()
                try:
                    driver.request({"op": "start", "follow": True}, "started")
                    # The first waits in the queue for the capabilities, the
                    # second goes straight out; each learns its identifier.
                    self.assertEqual(self.send(driver, "Queued", actions), {"event": "answered", "id": 1})
                    self.assertEqual(self.send(driver, "Direct", actions), {"event": "answered", "id": 2})
                    # The channel's notifications stay without actions.
                    driver.show("Channel", "")
                    calls = server.wait_for_calls(3)
                    self.assertEqual(calls, [
                        ("Kesta", 0, IDENTIFIER, "Queued", "B", shown, {"desktop-entry": IDENTIFIER}, -1),
                        ("Kesta", 0, IDENTIFIER, "Direct", "B", shown, {"desktop-entry": IDENTIFIER}, -1),
                        notify_args("Channel", ""),
                    ])
                    self.assertEqual(driver.quit(), 0)
                finally:
                    driver.close()
                    server.stop()

    def test_only_the_servers_own_reports_count(self):
        server = MockServer("body actions")
        self.addCleanup(server.stop)
        driver = Driver()
        self.addCleanup(driver.close)
        driver.request({"op": "start", "follow": True}, "started")
        server_id = self.send(driver, "Hello", [["open", "Open"]])["id"]
        # Another connection names the interface and the identifier: nobody
        # hears it. The server's own click and close come through.
        forge_signal("ActionInvoked", "us", (server_id, "forged"))
        forge_signal("NotificationClosed", "uu", (server_id, 2))
        server_signal("ActionInvoked", "us", (server_id, "open"))
        self.assertEqual(driver.expect("action"), {"event": "action", "id": server_id, "action": "open"})
        server_signal("NotificationClosed", "uu", (server_id, 2))
        self.assertEqual(driver.expect("closed"), {"event": "closed", "id": server_id, "reason": 2})
        # A reason the protocol does not define is "undefined".
        server_signal("NotificationClosed", "uu", (server_id, 77))
        self.assertEqual(driver.expect("closed")["reason"], 4)
        time.sleep(0.3)
        driver.request({"op": "ping"}, "pong")
        # Closing asks the server by its identifier.
        driver.request({"op": "close", "id": server_id}, "closing")
        wait_for_received("CloseNotification", 1)
        self.assertEqual(received("CloseNotification"), [(server_id,)])
        driver.expect("closed")  # the mock server confirms
        # The server leaves: what it showed is gone.
        server.stop()
        driver.expect("server_gone")
        self.assertEqual(driver.quit(), 0)
        self.assertEqual(driver.criticals(), [])

    def test_without_a_session_bus_the_page_hears_it(self):
        driver = Driver({"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/kesta-no-bus"})
        self.addCleanup(driver.close)
        driver.request({"op": "start", "follow": True}, "started")
        # Queued while the bus is sought, then refused; afterwards at once.
        for title in ("Queued", "Later"):
            self.assertEqual(self.send(driver, title),
                             {"event": "answered", "error": "there is no session bus to show notifications on"})
        self.assertEqual(driver.quit(), 0)


class WithoutServer(unittest.TestCase):
    """No notification server, or no session bus: show() returns at once,
    nothing is reported and nothing crashes."""

    def test_cases(self):
        cases = [
            ("no notification server", {}),
            ("no session bus", {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/kesta-no-bus"}),
        ]
        self.assertFalse(name_has_owner(SERVER))
        for name, env in cases:
            with self.subTest(name):
                driver = Driver(env)
                try:
                    micros = driver.start(("Before", "the bus"))
                    time.sleep(0.3)
                    micros += [driver.show("After", f"the bus {i}") for i in range(5)]
                    self.assertTrue(all(m < NOT_BLOCKING_MICROS for m in micros), micros)
                    driver.request({"op": "ping"}, "pong")
                    self.assertEqual(driver.quit(), 0)
                    self.assertEqual(driver.stderr, [])
                finally:
                    driver.close()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
