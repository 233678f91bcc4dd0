"""The tray with the real program: the backend's "set_tray" command builds a
tray that a tray host sees register, its menu matches the payload (with the
defaults for malformed elements), a click reaches the backend as "menu_click"
then "tray_menu_click", an item whose identifier contains "quit" ends the
program and the backend, a later "set_tray" replaces the tray, and a desktop
without a tray host neither crashes nor hangs the program."""

import json
import os
import sys
import tempfile
import time

from kesta_e2e import E2EError, KestaProcess, process_alive, run_tests

sys.path.insert(0, os.path.join(os.environ["KESTA_SOURCE_DIR"], "tests", "platform"))
from tray_watcher import BusLoop, TrayHost, dbusmenu_display_text, wait_until  # noqa: E402

import gi  # noqa: E402

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

STARTED = "Sidecar process started with PID"
ITEM_PATH = "/org/ayatana/NotificationItem/kesta_tray"
SOURCE_ICON = os.path.join(os.environ["KESTA_SOURCE_DIR"], "icons", "32x32.png")

# Elements of "items" and the (identifier, label) each must give.
ITEMS = [
    ({"id": "open", "label": "Open Kesta"}, ("open", "Open Kesta")),
    ({"id": 'say "hi"', "label": "Grüße_<b>&amp;</b>"}, ('say "hi"', "Grüße_<b>&amp;</b>")),
    ("just a string", ("item", "item")),
    ({"label": "No id"}, ("item", "No id")),
    ({"id": "no label"}, ("no label", "no label")),
    ({"id": 5, "label": ["x"]}, ("item", "item")),
    ({"id": "open", "label": "Open again"}, ("open", "Open again")),
]

LOOP = BusLoop()
HOST = TrayHost()


def set_tray(payload):
    return json.dumps({"type": "command", "name": "set_tray", "payload": payload})


def stage(*commands):
    """A program whose stand-in backend listens on the channel, logs what
    arrives there and sends `commands` once the shell connects."""
    folder = tempfile.mkdtemp(prefix="kesta-tray-")
    log = os.path.join(folder, "channel.log")
    report = os.path.join(folder, "report.json")
    env = {
        "STANDIN_CHANNEL": "1",
        "STANDIN_CHANNEL_LOG": log,
        "STANDIN_CHANNEL_SEND": "\n".join(commands),
        "STANDIN_REPORT": report,
    }
    kesta = KestaProcess.staged(backend_file=os.environ["KESTA_STANDIN"], extra_env=env)
    return kesta, log, report


def events(log):
    """The event lines the backend received, parsed, in order."""
    try:
        with open(log, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return []
    return [json.loads(l) for l in lines if '"type":"event"' in l]


def wait_for_events(log, count, timeout=10.0):
    return wait_until(lambda: len(events(log)) >= count and events(log), timeout,
                      f"{count} events on the channel")


def sender_of(pid):
    """The unique bus name that process `pid` registered its item from."""
    found = HOST.registrations_of(pid)
    return found[-1] if found else None


def wait_for_item(pid, timeout=30.0, log=None):
    try:
        return wait_until(lambda: sender_of(pid), timeout, f"registration of process {pid}'s tray")
    except Exception as failure:
        # Tell a tray that never registered apart from a command that never
        # arrived or failed: the backend's side of the channel shows which.
        received = 0
        if log and os.path.exists(log):
            with open(log, encoding="utf-8", errors="replace") as f:
                received = len(f.read().splitlines())
        seen = events(log) if log else []
        raise E2EError(f"{failure}; registrations {HOST.registrations}; "
                       f"{received} lines reached the backend, events among them {seen}") from failure


def rgba(path):
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
    if not pixbuf.get_has_alpha():
        pixbuf = pixbuf.add_alpha(False, 0, 0, 0)
    return pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_pixels()


def test_without_a_tray_host_the_program_runs_and_the_tray_comes_later():
    # Runs first: no watcher owns its name yet on this session bus.
    kesta, log, _report = stage(set_tray({"tooltip": "Later", "items": [{"id": "a", "label": "A"}]}))
    with kesta:
        kesta.start()
        kesta.wait_for_line("Connected to sidecar channel", timeout=60)
        time.sleep(1.5)
        if not kesta.running():
            raise E2EError(f"the program ended without a tray host: {kesta.output('stderr')}")
        if any(e["name"] == "error" for e in events(log)):
            raise E2EError(f"set_tray failed without a tray host: {events(log)}")
        HOST.own_watcher()
        item = wait_for_item(kesta.pid, log=log)
        if HOST.item_properties(item)["Title"] != "Later":
            raise E2EError("the late registration is not the tray that was built")
        HOST.click(item, HOST.menu_layout(item)[0][0])
        got = [(e["name"], e["payload"]) for e in wait_for_events(log, 2)]
        if got != [("menu_click", {"id": "a"}), ("tray_menu_click", {"id": "a"})]:
            raise E2EError(f"events after a click: {got}")


def test_tray_matches_the_payload_and_reports_clicks_in_order():
    kesta, log, _report = stage(set_tray({"tooltip": "Kesta tray", "items": [e for e, _ in ITEMS]}))
    with kesta:
        kesta.start()
        item = wait_for_item(kesta.pid, timeout=60, log=log)
        if item.path != ITEM_PATH:
            raise E2EError(f"item registered at {item.path}")
        props = HOST.item_properties(item)
        expected = {"Id": "kesta_tray", "Title": "Kesta tray", "Status": "Active"}
        if {k: props[k] for k in expected} != expected:
            raise E2EError(f"item properties {props}")
        icon = os.path.join(props["IconThemePath"], props["IconName"] + ".png")
        if rgba(icon) != rgba(SOURCE_ICON):
            raise E2EError("the tray icon is not the application's window icon")

        layout = HOST.menu_layout(item)
        labels = [dbusmenu_display_text(p.get("label", "")) for _, p, _ in layout]
        if labels != [label for _, (_, label) in ITEMS]:
            raise E2EError(f"menu labels {labels}")
        for menu_id, _, _ in layout:
            HOST.click(item, menu_id)
        got = [(e["name"], e["payload"]) for e in wait_for_events(log, 2 * len(ITEMS))]
        want = []
        for _, (item_id, _) in ITEMS:
            want += [("menu_click", {"id": item_id}), ("tray_menu_click", {"id": item_id})]
        if got != want:
            raise E2EError(f"events after the clicks:\n{got}\nwanted:\n{want}")
        for _, (item_id, _) in ITEMS:
            kesta.wait_for_line("Menu event received: MenuId(" + json.dumps(item_id) + ")")


def test_quit_item_ends_the_program_and_the_backend():
    kesta, log, report = stage(set_tray({"items": [{"id": "tray_quit_now", "label": "Quit"}, {"id": "stay"}]}))
    with kesta:
        kesta.start()
        item = wait_for_item(kesta.pid, timeout=60, log=log)
        backend_pid = wait_until(lambda: os.path.exists(report) and json.load(open(report))["pid"], 10,
                                 "the backend's report")
        quit_id = HOST.menu_layout(item)[0][0]
        HOST.click(item, quit_id)
        status = kesta.wait(timeout=15)
        if status != 0:
            raise E2EError(f"exit status {status} after the quit item")
        wait_until(lambda: not process_alive(backend_pid), 5, "the backend stopping")
        time.sleep(0.3)
        got = [e["name"] for e in events(log)]
        if got:
            raise E2EError(f"events sent for a quit item: {got}")


def test_later_set_tray_replaces_the_tray():
    first = set_tray({"tooltip": "First", "items": [{"id": "one", "label": "One"}]})
    second = set_tray({"tooltip": "Second", "items": [{"id": "two", "label": "Two"}, {"id": "three"}]})
    kesta, log, _report = stage(first, second)
    with kesta:
        kesta.start()
        wait_for_item(kesta.pid, timeout=60, log=log)

        def settled():
            item = sender_of(kesta.pid)
            try:
                if HOST.item_properties(item)["Title"] != "Second":
                    return None
                # The replacement's menu is exported a moment after its
                # properties; a host reads it once it is there.
                return item, HOST.menu_layout(item)
            except Exception:  # noqa: BLE001 - the first tray may be on its way out
                return None

        item, layout = wait_until(settled, 10, "the second tray and its menu")
        labels = [dbusmenu_display_text(p["label"]) for _, p, _ in layout]
        if labels != ["Two", "three"]:
            raise E2EError(f"menu after the second set_tray: {labels}")
        HOST.click(item, layout[0][0])
        wait_for_events(log, 2)
        time.sleep(0.5)
        got = [(e["name"], e["payload"]) for e in events(log)]
        # One tray, one handler: the first tray's handler went with it.
        if got != [("menu_click", {"id": "two"}), ("tray_menu_click", {"id": "two"})]:
            raise E2EError(f"events after a click on the replacement: {got}")


if __name__ == "__main__":
    run_tests([
        ("without_a_tray_host", test_without_a_tray_host_the_program_runs_and_the_tray_comes_later),
        ("tray_matches_payload", test_tray_matches_the_payload_and_reports_clicks_in_order),
        ("quit_item", test_quit_item_ends_the_program_and_the_backend),
        ("later_set_tray_replaces", test_later_set_tray_replaces_the_tray),
    ])
