"""The tray as a tray host sees it: registration with the watcher, the
item's properties and icon, the exported menu, clicks, replacement, release,
and the failures a tray build can meet.

Runs inside run_e2e.sh (private display, session bus and runtime folder):
    tray_test.py <tray_driver> <icons/32x32.png>
"""

import json
import os
import queue
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import gi  # noqa: E402

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

from tray_watcher import BusLoop, TrayHost, dbusmenu_display_text  # noqa: E402

DRIVER = sys.argv[1]
SOURCE_ICON = sys.argv[2]
# Longer than the indicator's 100 ms wait for a watcher before it falls back.
PAST_FALLBACK = 0.4

ODD_ITEMS = [
    {"id": "open", "text": "Open"},
    {"id": "under", "text": "_Save as__now_"},
    {"id": "markup", "text": "<b>bold</b> & <i>'quoted'</i> \"x\" &amp;"},
    {"id": "blank", "text": ""},
    {"id": "dup", "text": "Twice"},
    {"id": "dup", "text": "Twice"},
    {"id": "unicode", "text": "Grüße ✓"},
    {"id": "off", "text": "Disabled", "enabled": False},
]


class Driver:
    """One tray_driver process: JSON requests in, JSON events out."""

    def __init__(self, env=None):
        full_env = dict(os.environ)
        full_env.update(env or {})
        self.process = subprocess.Popen([DRIVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, env=full_env)
        self.events = queue.Queue()
        self.stderr = []
        threading.Thread(target=self._read_stdout, daemon=True).start()
        threading.Thread(target=self._read_stderr, daemon=True).start()
        self.expect("ready")

    def _read_stdout(self):
        for line in self.process.stdout:
            self.events.put(json.loads(line))

    def _read_stderr(self):
        for line in self.process.stderr:
            self.stderr.append(line.rstrip("\n"))

    def send(self, request):
        self.process.stdin.write(json.dumps(request) + "\n")
        self.process.stdin.flush()

    def expect(self, event, timeout=10.0):
        deadline = time.monotonic() + timeout
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AssertionError(f"no {event!r} from the driver within {timeout}s; stderr: {self.stderr}")
            try:
                message = self.events.get(timeout=remaining)
            except queue.Empty:
                continue
            if message["event"] == event:
                return message
            if message["event"] in ("error", "bad_request") and event != "error":
                raise AssertionError(f"driver answered {message} while {event!r} was expected")
            raise AssertionError(f"driver sent {message} while {event!r} was expected")

    def no_event(self, wait=0.3):
        try:
            message = self.events.get(timeout=wait)
        except queue.Empty:
            return
        raise AssertionError(f"unexpected driver event {message}")

    def create(self, **request):
        self.send({"op": "create", **request})
        return self.expect("created")

    def create_page(self, **request):
        self.send({"op": "page", **request})
        return self.expect("created")

    def create_fails(self, **request):
        self.send({"op": "create", **request})
        return self.expect("error")["message"]

    def release(self, tray):
        self.send({"op": "release", "tray": tray})
        self.expect("released")

    def ping(self, timeout=5.0):
        self.send({"op": "ping"})
        self.expect("pong", timeout)

    def quit(self):
        self.send({"op": "quit"})
        status = self.process.wait(10)
        return status

    def kill(self):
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


def rgba_bytes(path):
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
    if not pixbuf.get_has_alpha():
        pixbuf = pixbuf.add_alpha(False, 0, 0, 0)
    return pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_pixels()


class TrayOnTheBus(unittest.TestCase):
    """One driver and one host through a tray's whole life, in order: built
    before any watcher exists, registered once the watcher comes, read,
    clicked, replaced and released."""

    @classmethod
    def setUpClass(cls):
        cls.loop = BusLoop()
        cls.host = TrayHost()
        cls.driver = Driver()

    @classmethod
    def tearDownClass(cls):
        cls.driver.kill()
        cls.loop.stop()

    def test_tray_life(self):
        driver, host = self.driver, self.host

        # No watcher yet: the build succeeds, the indicator falls back to an
        # invisible status icon, and nothing crashes or hangs.
        first = driver.create(id="kesta_tray", tooltip="Kesta <tip> & more", icon="default", items=ODD_ITEMS)
        time.sleep(PAST_FALLBACK)
        driver.ping()
        self.assertEqual(host.registrations, [])

        # A watcher that appears later still gets the item.
        host.own_watcher()
        registration = host.wait_for_registration(1)
        self.assertEqual(registration.path, "/org/ayatana/NotificationItem/kesta_tray")

        props = host.item_properties(registration)
        self.assertEqual(props["Id"], "kesta_tray")
        self.assertEqual(props["Title"], "Kesta <tip> & more")
        self.assertEqual(props["Status"], "Active")
        self.assertEqual(props["Category"], "ApplicationStatus")
        icon_path = os.path.join(props["IconThemePath"], props["IconName"] + ".png")
        self.assertEqual(icon_path, first["icon_path"])

        # The icon is the window icon, pixel for pixel, in a private folder.
        self.assertEqual(rgba_bytes(icon_path), rgba_bytes(SOURCE_ICON))
        folder = os.stat(props["IconThemePath"])
        self.assertTrue(stat.S_ISDIR(folder.st_mode))
        self.assertEqual(stat.S_IMODE(folder.st_mode), 0o700)
        self.assertEqual(folder.st_uid, os.getuid())
        self.assertEqual(props["IconThemePath"], os.path.join(os.environ["XDG_RUNTIME_DIR"], "kesta"))

        # The menu: one plain item per entry, in order, labels shown literally.
        layout = host.menu_layout(registration)
        self.assertEqual([dbusmenu_display_text(p.get("label", "")) for _, p, _ in layout],
                         [item["text"] for item in ODD_ITEMS])
        for (_, item_props, children), item in zip(layout, ODD_ITEMS):
            self.assertEqual(children, [])
            self.assertNotIn(item_props.get("type"), ("separator",))
            self.assertNotIn("children-display", item_props)
            self.assertNotIn("toggle-type", item_props)
            self.assertNotIn("shortcut", item_props)
            self.assertEqual(item_props.get("enabled", True), item.get("enabled", True), item)
            self.assertTrue(item_props.get("visible", True))

        # Each click reaches the callback with its item's identifier.
        for (menu_id, _, _), item in zip(layout, ODD_ITEMS):
            if not item.get("enabled", True):
                continue
            host.click(registration, menu_id)
            activation = driver.expect("activate")
            self.assertEqual((activation["tray"], activation["id"]), (first["tray"], item["id"]))
        driver.no_event()

        # A failed build leaves the tray that is there untouched.
        message = driver.create_fails(id="kesta_tray", tooltip="broken", icon="short", items=[])
        self.assertIn("bytes for 32x32", message)
        time.sleep(0.2)
        self.assertEqual(host.item_properties(registration)["Title"], "Kesta <tip> & more")
        self.assertEqual(len(host.registrations), 1)

        # Replacement as the shell does it: build the new tray, then release
        # the old one. The new one takes over the item path and registers.
        second = driver.create(id="kesta_tray", tooltip="Second", icon="none", items=[{"id": "x", "text": "X"}])
        driver.release(first["tray"])
        replacement = host.wait_for_registration(2)
        self.assertEqual(replacement.path, registration.path)
        props = host.item_properties(replacement)
        self.assertEqual((props["Title"], props["Status"]), ("Second", "Active"))
        # A tray without an image still has an icon file: fully transparent.
        width, height, pixels = rgba_bytes(os.path.join(props["IconThemePath"], props["IconName"] + ".png"))
        self.assertEqual((width, height), (32, 32))
        self.assertEqual(set(pixels[3::4]), {0})
        layout = host.menu_layout(replacement)
        self.assertEqual([(dbusmenu_display_text(p["label"])) for _, p, _ in layout], ["X"])
        host.click(replacement, layout[0][0])
        activation = driver.expect("activate")
        self.assertEqual((activation["tray"], activation["id"]), (second["tray"], "x"))
        driver.no_event()

        # Release: the item turns passive for hosts that still show it, and
        # neither it nor its menu answers any more, though the process and
        # its bus connection live on.
        menu_path = props["Menu"]
        driver.release(second["tray"])
        wait_passive = time.monotonic() + 5
        while not any(s[0] == replacement.sender and s[3] == ("Passive",) for s in host.signals("NewStatus")):
            self.assertLess(time.monotonic(), wait_passive, "no NewStatus Passive after release")
            time.sleep(0.02)
        time.sleep(0.2)
        with self.assertRaises(Exception):
            host.item_properties(replacement)
        with self.assertRaises(Exception):
            host.call(replacement.sender, menu_path, "com.canonical.dbusmenu", "GetLayout", (0, -1, []), "(iias)")
        driver.ping()

        self.assertEqual(driver.quit(), 0, driver.stderr)
        self.assertEqual(driver.criticals(), [])


    def test_tray_life_of_a_page(self):
        """After test_tray_life, with its watcher: a page's tray beside the
        backend's, its own item, its menu refilled in place, its clicks to
        its own callbacks, its icon moved to a folder of the page's, and its
        icon files gone with it."""
        host = self.host
        if not host.owned:
            host.own_watcher()
        # test_tray_life ended its driver.
        driver = Driver()
        self.addCleanup(driver.kill)
        before = len(host.registrations)
        backend = driver.create(id="kesta_tray", tooltip="Backend", icon="default", items=[{"id": "b", "text": "B"}])
        page = driver.create_page(bus_id="kesta_page_1", items=[{"id": 7, "text": "Open"},
                                                                {"id": 8, "text": "Mute", "kind": "check"}])
        host.wait_for_registration(before + 2)
        by_path = {r.path: r for r in host.registrations[before:]}
        item = by_path["/org/ayatana/NotificationItem/kesta_page_1"]
        self.assertIn("/org/ayatana/NotificationItem/kesta_tray", by_path)

        layout = host.menu_layout(item)
        self.assertEqual([dbusmenu_display_text(p["label"]) for _, p, _ in layout], ["Open", "Mute"])
        self.assertEqual(layout[1][1].get("toggle-type"), "checkmark")
        host.click(item, layout[1][0])
        self.assertEqual(driver.expect("page_item")["id"], 8)

        # Refilled in place: the same item, the new entries.
        driver.send({"op": "page_menu", "tray": page["tray"], "items": [{"id": 9, "text": "Again"}]})
        driver.expect("menu_set")
        layout = host.menu_layout(item)
        self.assertEqual([dbusmenu_display_text(p["label"]) for _, p, _ in layout], ["Again"])
        host.click(item, layout[0][0])
        self.assertEqual(driver.expect("page_item")["id"], 9)

        # The icon itself, with a middle click; the backend's tray hears
        # nothing of it, and its own item still answers its own callback.
        host.call(item.sender, item.path, "org.kde.StatusNotifierItem", "SecondaryActivate", (0, 0), "(ii)")
        self.assertEqual(driver.expect("page_clicked")["tray"], page["tray"])
        backend_item = by_path["/org/ayatana/NotificationItem/kesta_tray"]
        host.click(backend_item, host.menu_layout(backend_item)[0][0])
        self.assertEqual((driver.expect("activate")["tray"]), backend["tray"])
        driver.no_event()

        # A folder of the page's: unfit ones are refused, a fit one gets the
        # icon, and the private one keeps no copy.
        root = tempfile.mkdtemp(prefix="page-icons-")
        self.addCleanup(shutil.rmtree, root, True)
        loose = os.path.join(root, "loose")
        os.mkdir(loose)
        os.chmod(loose, 0o777)
        driver.send({"op": "page_folder", "tray": page["tray"], "folder": loose})
        self.assertIn("may be written by other users", driver.expect("error")["message"])
        private = os.path.join(os.environ["XDG_RUNTIME_DIR"], "kesta")
        own = [n for n in os.listdir(private) if n.startswith("kesta_page_1-")]
        self.assertEqual(len(own), 1, os.listdir(private))
        driver.send({"op": "page_folder", "tray": page["tray"], "folder": root})
        driver.expect("folder_set")
        props = host.item_properties(item)
        self.assertEqual(props["IconThemePath"], root)
        self.assertTrue(os.path.isfile(os.path.join(root, props["IconName"] + ".png")))
        self.assertFalse(os.path.exists(os.path.join(private, own[0])))

        driver.release(page["tray"])
        time.sleep(0.2)
        with self.assertRaises(Exception):
            host.item_properties(item)
        self.assertEqual([n for n in os.listdir(root) if n.endswith(".png")], [])
        self.assertEqual(host.item_properties(backend_item)["Title"], "Backend")
        self.assertEqual(driver.quit(), 0, driver.stderr)
        self.assertEqual(driver.criticals(), [])


class TrayBuildFailures(unittest.TestCase):
    """Icon folders that must not be used make the build fail with a
    readable text; a usable one is tightened to the owner alone."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tray-runtime-")
        self.addCleanup(shutil.rmtree, self.root, True)

    def run_driver(self, runtime):
        driver = Driver({"XDG_RUNTIME_DIR": runtime})
        self.addCleanup(driver.kill)
        return driver

    def test_unusable_icon_folders(self):
        a_file = os.path.join(self.root, "file")
        open(a_file, "w").close()
        elsewhere = os.path.join(self.root, "elsewhere")
        os.mkdir(elsewhere, 0o700)
        linked = os.path.join(self.root, "linked")
        os.mkdir(linked, 0o700)
        os.symlink(elsewhere, os.path.join(linked, "kesta"))
        foreign = os.path.join(self.root, "foreign")
        os.makedirs(os.path.join(foreign, "kesta"), 0o700)
        os.chown(os.path.join(foreign, "kesta"), 65534, 65534)
        cases = [
            (a_file, "cannot create the tray icon folder"),
            (linked, "is a symbolic link"),
            (foreign, "belongs to another user"),
        ]
        for runtime, expected in cases:
            with self.subTest(runtime=runtime):
                driver = self.run_driver(runtime)
                message = driver.create_fails(id="kesta_tray", icon="default", items=[{"id": "a", "text": "A"}])
                self.assertIn(expected, message)
                self.assertEqual(os.listdir(elsewhere), [])
                self.assertEqual(driver.quit(), 0)

    def test_loose_folder_is_made_private(self):
        os.mkdir(os.path.join(self.root, "kesta"))
        os.chmod(os.path.join(self.root, "kesta"), 0o777)
        driver = self.run_driver(self.root)
        created = driver.create(id="kesta_tray", icon="default", items=[])
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.root, "kesta")).st_mode), 0o700)
        self.assertTrue(os.path.isfile(created["icon_path"]))
        self.assertEqual(driver.quit(), 0)

    def test_malformed_specs(self):
        driver = self.run_driver(self.root)
        self.assertIn("identifier", driver.create_fails(id="", icon="none", items=[]))
        self.assertIn("bytes for 32x32", driver.create_fails(id="kesta_tray", icon="short", items=[]))
        self.assertEqual(driver.quit(), 0)


class TrayWithoutSessionBus(unittest.TestCase):
    def test_build_and_release_without_bus(self):
        driver = Driver({"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/kesta-no-bus"})
        self.addCleanup(driver.kill)
        created = driver.create(id="kesta_tray", tooltip="t", icon="default", items=[{"id": "a", "text": "A"}])
        time.sleep(PAST_FALLBACK)
        driver.ping()
        driver.release(created["tray"])
        driver.ping()
        self.assertEqual(driver.quit(), 0, driver.stderr)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
