"""The real program in a Wayland session, under sway on its headless backend
(run_e2e.sh --wayland), one program run through all steps: the compositor
knows the window by the application identifier, at its size and no smaller
than its minimum; the loading page and then the backend's page are on
screen; the tray and notifications work over D-Bus as under X; a drag area
moves the window through the compositor's move and a double click on it asks
the compositor to maximise the window; Control-Q ends it all with status 0
and no backend left."""

import json
import os
import re
import sys
import tempfile
import time

from kesta_e2e import (
    E2EError,
    KestaProcess,
    bright,
    close_to,
    log_file,
    run_tests,
    screenshot,
    wait_for_screen,
    wait_until,
)
from wayland_session import VirtualInput, find_view, swaymsg, wait_for_view

sys.path.insert(0, os.path.join(os.environ["KESTA_SOURCE_DIR"], "tests", "platform"))
from notify_server import MockServer  # noqa: E402
from tray_watcher import BusLoop, TrayHost  # noqa: E402

APP_ID = "app.kesta"
SIZE = (1680, 1050)
MINIMUM = (960, 640)
PAGE_COLOUR = (0x2E, 0x8B, 0x57)
NOTIFY = {"type": "command", "name": "notify", "payload": {"title": "From Wayland", "body": "over D-Bus"}}
SET_TRAY = {"type": "command", "name": "set_tray",
            "payload": {"tooltip": "Kesta", "items": [{"id": "hello", "label": "Hello"}]}}
# The client's side of the protocol, which the program prints with
# WAYLAND_DEBUG=client: a request to maximise the toplevel window.
SET_MAXIMIZED = re.compile(r"-> xdg_toplevel@\d+\.set_maximized\(\)")
# A warning or critical of the toolkit's in the log ("[Gdk][WARN] ...").
TOOLKIT_COMPLAINT = re.compile(r"\[(Gtk|Gdk|GLib|GLib-GObject|GLib-GIO)\]\[(WARN|ERROR)\]")


class Run:
    """The one program run that the steps share, with what it needs."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="kesta-wayland-")
        self.listen_flag = os.path.join(self.folder, "listen")
        self.channel_log = os.path.join(self.folder, "channel.log")
        env = {
            "STANDIN_PAGE_COLOR": "#%02x%02x%02x" % PAGE_COLOUR,
            "STANDIN_DRAG_REGION": "1",
            "STANDIN_LISTEN_WHEN": self.listen_flag,
            "STANDIN_CHANNEL": "1",
            "STANDIN_CHANNEL_LOG": self.channel_log,
            "STANDIN_CHANNEL_SEND": "\n".join(json.dumps(c) for c in (NOTIFY, SET_TRAY)),
            "WAYLAND_DEBUG": "client",
        }
        self.kesta = KestaProcess.staged(backend_file=os.environ["KESTA_STANDIN"], extra_env=env)
        self.loop = BusLoop()
        self.host = TrayHost()
        self.host.own_watcher()
        self.notifications = MockServer()
        # Plugged in before the window is made, as a desk's devices are.
        self.devices = VirtualInput()
        self.kesta.start()
        self.backend_pid = int(self.kesta.wait_for_line("Sidecar process started with PID: ", timeout=30)
                               .text.rsplit(" ", 1)[1])

    def view(self):
        return find_view(self.kesta.pid)

    def maximise_requests(self):
        return sum(1 for line in self.kesta.output("stderr") if SET_MAXIMIZED.search(line))

    def close(self, failed=False):
        """Ends the run; unless a step failed, checks that no process of the
        program is left."""
        try:
            self.devices.close()
            if failed:
                self.kesta.stop()
            self.kesta.__exit__(None, None, None)
        finally:
            self.notifications.stop()
            self.loop.stop()


RUN = None
RUN_FAILED = False


def run():
    """The shared run, started by the first step that needs it."""
    global RUN, RUN_FAILED
    if RUN_FAILED:
        raise E2EError("the program's run could not be set up (see the first failure)")
    if RUN is None:
        RUN_FAILED = True
        RUN = Run()
        RUN_FAILED = False
    return RUN


def page_area(view, margin=40):
    """The part of the window below its menu bar, as (x, y, width, height)."""
    r = view.rect
    return (r.x + margin, r.y + 60, r.width - 2 * margin, r.height - 60 - margin)


def test_window_identity_size_and_minimum():
    view = run().view()
    assert view.app_id == APP_ID, view
    assert view.name == "Kesta", view
    assert (view.rect.width, view.rect.height) == SIZE, view
    # Asked to shrink below the minimum, the window stops at it.
    try:
        swaymsg(f"[pid={view.pid}]", "resize", "set", "400", "300")
        wait_for_view(view.pid, lambda v: (v.rect.width, v.rect.height) != SIZE, "a resize")
        time.sleep(0.5)
        smallest = find_view(view.pid)
        assert (smallest.rect.width, smallest.rect.height) == MINIMUM, smallest
    finally:
        # The later steps want the window as it was, with room around it.
        swaymsg(f"[pid={view.pid}]", "resize", "set", str(SIZE[0]), str(SIZE[1]))
        wait_for_view(view.pid, lambda v: (v.rect.width, v.rect.height) == SIZE, "the size back")
        swaymsg(f"[pid={view.pid}]", "move", "position", "center")


def test_loading_page_then_the_backend_page():
    r = run()
    view = r.view()
    cx, cy = view.rect.x + view.rect.width // 2, view.rect.y + view.rect.height // 2
    # The loading page's word, in light text near the centre.
    wait_for_screen(lambda image: image.count(cx - 80, cy - 60, 160, 120, bright) > 30, "no loading page")
    open(r.listen_flag, "w").close()
    area = page_area(view)
    wait_for_screen(lambda image: image.count(*area, lambda c: close_to(c, PAGE_COLOUR)) > area[2] * area[3] * 0.9,
                    "no backend page filling the window", timeout=30)


def test_tray_and_notification_over_dbus():
    r = run()
    calls = r.notifications.wait_for_calls(1, timeout=30)
    assert (calls[0][3], calls[0][4]) == ("From Wayland", "over D-Bus"), calls
    item = r.host.wait_for_registration(timeout=30)
    assert r.host.item_properties(item)["Title"] == "Kesta", item
    r.host.click(item, r.host.menu_layout(item)[0][0])

    def clicks():
        try:
            with open(r.channel_log, encoding="utf-8") as f:
                lines = [json.loads(l) for l in f.read().splitlines() if '"type":"event"' in l]
        except FileNotFoundError:
            return None
        names = [l["name"] for l in lines if l["name"] in ("menu_click", "tray_menu_click")]
        return names if len(names) >= 2 else None

    assert wait_until(clicks, 10, "the tray click reaching the backend") == ["menu_click", "tray_menu_click"]


def test_drag_area_moves_the_window():
    r = run()
    start = r.view().rect
    grab = (start.x + 300, start.y + 300)
    r.devices.move(*grab)
    time.sleep(0.3)
    r.devices.down()
    # The page asks for the move from its mouse-down handler.
    time.sleep(0.5)
    r.devices.glide(grab, (grab[0] + 150, grab[1] + 100))
    time.sleep(0.3)
    r.devices.up()
    moved = wait_for_view(r.kesta.pid, lambda v: v.rect.x != start.x, "a move").rect
    time.sleep(0.3)
    moved = r.view().rect
    assert abs(moved.x - start.x - 150) <= 5 and abs(moved.y - start.y - 100) <= 5, (start, moved)
    assert (moved.width, moved.height) == SIZE, moved
    # The move ended with the release: the pointer goes on alone.
    r.devices.glide((grab[0] + 150, grab[1] + 100), (grab[0] + 400, grab[1] + 300))
    time.sleep(0.5)
    assert r.view().rect.x == moved.x, "the window still follows the pointer"


def test_double_click_on_the_drag_area_asks_to_maximise():
    # sway has no maximised state for floating windows and leaves the size
    # alone; what the program controls is the request it sends.
    r = run()
    before = r.maximise_requests()
    rect = r.view().rect
    r.devices.move(rect.x + 400, rect.y + 400)
    time.sleep(0.3)
    r.devices.click()
    time.sleep(0.1)
    r.devices.click()
    wait_until(lambda: r.maximise_requests() > before, 10, "a set_maximized request")
    assert r.maximise_requests() == before + 1, r.maximise_requests()
    # The first click's drag request found its button already up: nothing
    # follows the pointer.
    r.devices.move(rect.x + 700, rect.y + 600)
    time.sleep(0.5)
    after = r.view().rect
    assert (after.x, after.y) == (rect.x, rect.y), (rect, after)


def test_control_q_quits_and_stops_the_backend():
    r = run()
    r.devices.key("ctrl+q")
    assert r.kesta.wait(15) == 0
    wait_until(lambda: not os.path.exists(f"/proc/{r.backend_pid}"), 5, "the backend's end")
    # The toolkit had nothing to complain about in this session.
    with open(log_file(), errors="replace") as f:
        complaints = [l for l in f.read().splitlines() if TOOLKIT_COMPLAINT.search(l)]
    assert not complaints, complaints


if __name__ == "__main__":
    try:
        run_tests(
            [
                ("app id, size and minimum size from the compositor", test_window_identity_size_and_minimum),
                ("loading page, then the backend's page", test_loading_page_then_the_backend_page),
                ("tray and notification over D-Bus", test_tray_and_notification_over_dbus),
                ("a drag area moves the window", test_drag_area_moves_the_window),
                ("a double click asks to maximise", test_double_click_on_the_drag_area_asks_to_maximise),
                ("Control-Q quits, no backend left", test_control_q_quits_and_stops_the_backend),
            ]
        )
    finally:
        if RUN is not None:
            RUN.close(failed=RUN.kesta.running())
