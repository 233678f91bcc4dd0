"""The real program with the real Elixir release beside it: the loading page,
then the backend's own page; the channel lies in a folder of the run that only
the user can enter, and another user's file at the old shared socket path
changes nothing; the backend's "set_tray" registers a tray whose clicks reach
the backend as "menu_click" then "tray_menu_click" and show on its page,
pushed there within 200 ms; its "notify" reaches the notification server; Control-Q ends
everything with the graceful stop and status 0, no Erlang process left. A
shell killed with SIGKILL takes its backend with it within 3 s, the Elixir
release and a stand-in without any watchdog of its own alike."""

import json
import os
import pwd
import re
import signal
import stat
import sys
import tempfile
import time
import urllib.request

from kesta_e2e import (
    E2EError,
    KestaProcess,
    erlang_processes_of_this_session,
    find_window,
    focus_and_send_keys,
    LOADING_BACKGROUND,
    RAISED_SURFACE,
    backend_page_painted,
    pixels_near,
    process_name,
    run_tests,
    screenshot,
    wait_for_loading_page,
    window_geometry,
)

sys.path.insert(0, os.path.join(os.environ["KESTA_SOURCE_DIR"], "tests", "platform"))
from notify_server import MockServer  # noqa: E402
from tray_watcher import BusLoop, TrayHost, dbusmenu_display_text, wait_until  # noqa: E402
from x11_capture import XDisplay  # noqa: E402

SOCKET_NAME = "desktop_heartbeat_kesta.sock"
# How soon the page must show an event after the tray click.
PUSH_BOUND = 0.2

BACKEND_DIR = os.environ["KESTA_BACKEND_DIR"]
STANDIN = os.environ["KESTA_STANDIN"]
# Where the screenshots are left for a human to look at.
ARTIFACTS = os.environ.get("KESTA_E2E_ARTIFACTS", tempfile.gettempdir())
os.makedirs(ARTIFACTS, exist_ok=True)


LOOP = BusLoop()
HOST = TrayHost()


def staged_release(**env):
    return KestaProcess.staged(backend_file=os.path.join(BACKEND_DIR, "desktop"),
                               beside={"backend": os.path.join(BACKEND_DIR, "backend")}, extra_env=env)


def assert_gone(pid, timeout):
    deadline = time.monotonic() + timeout
    while os.path.exists(f"/proc/{pid}"):
        if time.monotonic() > deadline:
            raise E2EError(f"backend {pid} ({process_name(pid)}) is still there after {timeout}s")
        time.sleep(0.05)


class Backend:
    """The backend's HTTP interface, as its page uses it."""

    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.page = self._request("GET", "/").decode()
        self.token = re.search(r'<meta name="kesta-token" content="([^"]+)"', self.page).group(1)

    def _request(self, method, path, body=None):
        headers = {"x-kesta-token": getattr(self, "token", ""), "content-type": "application/json"}
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.base + path, data=data, headers=headers, method=method)
        with urllib.request.urlopen(request, timeout=10) as answer:
            return answer.read()

    def post(self, path, body=None):
        return json.loads(self._request("POST", path, body if body is not None else {}))

    def state(self):
        return json.loads(self._request("GET", "/api/state"))

    def wait_connected(self, timeout=30):
        return wait_until(lambda: self.state()["channel"]["connected"], timeout, "the shell on the backend's channel")


def plant_other_users_file(folder):
    """A file of another local user at the socket's old, shared path; where
    the path is taken already (another session's), it is left alone."""
    path = os.path.join(folder, SOCKET_NAME)
    if os.path.lexists(path):
        return None
    with open(path, "w"):
        pass
    other = pwd.getpwnam("daemon")
    os.chown(path, other.pw_uid, other.pw_gid)
    return path


def channel_folder_of(pid):
    """The TMPDIR the shell gave its backend, from the VM's environment."""
    with open(f"/proc/{pid}/environ", "rb") as f:
        entries = dict(e.split(b"=", 1) for e in f.read().split(b"\0") if b"=" in e)
    return entries[b"TMPDIR"].decode()


def check_private_channel_folder(folder):
    info = os.stat(folder)
    if stat.S_IMODE(info.st_mode) != 0o700 or info.st_uid != os.getuid():
        raise E2EError(f"channel folder {folder}: mode {oct(info.st_mode)}, owner {info.st_uid}")
    if os.path.dirname(folder) != os.path.realpath(os.environ.get("TMPDIR", "/tmp")) and \
            os.path.dirname(folder) != os.environ.get("TMPDIR", "/tmp"):
        raise E2EError(f"channel folder {folder} is not in the user's temporary folder")
    if not stat.S_ISSOCK(os.lstat(os.path.join(folder, SOCKET_NAME)).st_mode):
        raise E2EError(f"no socket in the channel folder {folder}: {os.listdir(folder)}")


def events_region(window, left_fraction=0.3):
    geometry = window_geometry(window)
    left = geometry.x + int(geometry.width * left_fraction)
    return left, geometry.y + 60, geometry.x + geometry.width - left, geometry.height - 120


def seconds_until_region_changes(display, region, start, timeout=10):
    """Grabs the region every few milliseconds until it differs from how it
    was before `start`; returns when the grab that first showed the change
    was finished, counted from `start`."""
    before = display.grab(*region).data
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        frame = display.grab(*region).data
        if frame != before:
            return time.monotonic() - start
        time.sleep(0.002)
    raise E2EError(f"the page did not change within {timeout}s")


def bright_pixels(window, left_fraction=0.3):
    """Text-coloured pixels in the right part of the window, where the
    backend's page lists the events it received."""
    geometry = window_geometry(window)
    image = screenshot()
    left = geometry.x + int(geometry.width * left_fraction)
    return image.count(left, geometry.y + 60, geometry.x + geometry.width - left, geometry.height - 60,
                       lambda p: sum(p) > 3 * 120)


def test_the_release_shows_its_page_drives_the_desktop_and_quits():
    server = MockServer("body")
    HOST.own_watcher()
    try:
        # Held back long enough that the loading page is surely painted; the
        # greeting goes through KESTA_GREETING.
        kesta = staged_release(KESTA_LISTEN_DELAY_MS="8000", KESTA_GREETING="Greetings from the e2e test")
        planted = plant_other_users_file(os.environ.get("TMPDIR", "/tmp"))
        with kesta:
            kesta.start()
            window = find_window("Kesta", pid=kesta.pid)
            pid = kesta.backend_pid()
            port = kesta.backend_port()

            # The loading page first: the backend's panels are not there yet.
            geometry = window_geometry(window)
            # The window is painted in the pages' background before any page
            # is: the loading page is there once its word is drawn.
            image = wait_for_loading_page(window)
            loading_seen = time.monotonic()
            background = pixels_near(window, LOADING_BACKGROUND, image=image)
            raised = pixels_near(window, RAISED_SURFACE, image=image)
            # A few edge pixels of the loading text may come near the raised tone.
            if background < geometry.width * geometry.height // 2 or raised > 200:
                screenshot(os.path.join(ARTIFACTS, "kesta-elixir-loading.png"))
                raise E2EError(f"not the loading page at first: {background} background, {raised} raised pixels")

            ready = kesta.wait_for_line("Starting sidecar channel (heartbeat + desktop commands)...", timeout=60)
            if ready.time < loading_seen:
                raise E2EError(f"the backend listened {loading_seen - ready.time:.2f}s before the loading page was seen")
            # The launcher has execed down to the VM by the time it listens.
            if process_name(pid) != "beam.smp":
                raise E2EError(f"the shell holds {process_name(pid)}, not the VM itself")
            wait_until(lambda: backend_page_painted(window), 30, "the backend's page painted")
            backend = Backend(port)
            if "Greetings from the e2e test" not in backend.page:
                raise E2EError("the backend's page lacks the greeting given in KESTA_GREETING")
            backend.wait_connected()
            channel_folder_of_run = channel_folder_of(pid)
            check_private_channel_folder(channel_folder_of_run)
            shot = os.path.join(ARTIFACTS, "kesta-elixir-backend-page.png")
            screenshot(shot)
            print(f"the backend's page: {shot}", flush=True)

            # The tray, on the backend's "set_tray".
            before = bright_pixels(window)
            if backend.post("/api/tray") != {"ok": True}:
                raise E2EError("the backend could not send set_tray")
            item = wait_until(lambda: next((r for r in HOST.registrations if r.path.endswith("kesta_tray")), None),
                              30, "the tray's registration")
            layout = wait_until(lambda: HOST.menu_layout(item), 10, "the tray's menu")
            ids = {dbusmenu_display_text(props.get("label", "")): menu_id for menu_id, props, _ in layout}
            if "Say hello" not in ids:
                raise E2EError(f"tray menu {sorted(ids)}")
            display = XDisplay()
            try:
                region = events_region(window)
                # The page is still before the click: nothing on it moves.
                settled = display.grab(*region).data
                time.sleep(0.3)
                if display.grab(*region).data != settled:
                    raise E2EError("the backend's page changes on its own, so a push cannot be timed")
                clicked = time.monotonic()
                HOST.click(item, ids["Say hello"])
                shown_after = seconds_until_region_changes(display, region, clicked)
            finally:
                display.close()
            print(f"the tray click's event was on the page after {shown_after * 1000:.0f} ms", flush=True)
            if shown_after > PUSH_BOUND:
                raise E2EError(f"the page showed the event {shown_after:.3f}s after the click")

            def clicks():
                events = [(e["name"], e["payload"]) for e in backend.state()["events"]]
                return events if len(events) >= 2 else None

            got = wait_until(clicks, 10, "the click's events at the backend")
            if got[-2:] != [("menu_click", {"id": "hello"}), ("tray_menu_click", {"id": "hello"})]:
                raise E2EError(f"events at the backend: {got}")
            # The page shows them without a reload: more text in its list.
            wait_until(lambda: bright_pixels(window) > before + 200, 10, "the events on the backend's page")
            screenshot(os.path.join(ARTIFACTS, "kesta-elixir-backend-events.png"))

            # A notification, on the backend's "notify".
            if backend.post("/api/notify", {"title": "Hello from the backend", "body": "over the channel"}) != {
                    "ok": True}:
                raise E2EError("the backend could not send notify")
            # The backend answers the tray's "Say hello" with a notification
            # of its own; this one follows it.
            server.wait_for_calls(2, timeout=10)
            shown = [(c[3], c[4]) for c in server.notify_calls()]
            if shown != [("Kesta", "Hello from the tray"), ("Hello from the backend", "over the channel")]:
                raise E2EError(f"notifications shown: {shown}")

            # Control-Q ends the shell and the backend the graceful way.
            focus_and_send_keys(window, "ctrl+q")
            status = kesta.wait(timeout=15)
            if status != 0:
                raise E2EError(f"exit status {status} after Control-Q")
            out = kesta.output()
            if "Sidecar shut down gracefully" not in out:
                raise E2EError(f"no graceful stop in: {out}")
            assert_gone(pid, 3)
            kesta.assert_no_process_left()
            # The run's channel folder went with the backend.
            if os.path.exists(channel_folder_of_run):
                raise E2EError(f"the channel folder {channel_folder_of_run} outlived the backend")
            # Nor any Erlang process of this session elsewhere.
            erlang = erlang_processes_of_this_session()
            if erlang:
                raise E2EError(f"Erlang processes left: {erlang}")
    finally:
        server.stop()
        if planted:
            os.remove(planted)


def sigkill_of_the_shell_ends_the_backend(kesta, settled_line):
    with kesta:
        kesta.start()
        pid = kesta.backend_pid()
        kesta.wait_for_line(settled_line, timeout=60)
        os.kill(kesta.pid, signal.SIGKILL)
        kesta.wait(timeout=5)
        assert_gone(pid, 3)


def test_sigkill_of_the_shell_ends_the_elixir_backend():
    sigkill_of_the_shell_ends_the_backend(staged_release(), "Connected to sidecar channel")


def test_sigkill_of_the_shell_ends_a_backend_without_a_watchdog():
    # The stand-in never looks at its standard input or the channel: only
    # the kernel's parent-death signal can end it.
    sigkill_of_the_shell_ends_the_backend(KestaProcess.staged(backend_file=STANDIN), "Starting sidecar channel")


if __name__ == "__main__":
    run_tests([
        ("release_shows_its_page_drives_the_desktop_and_quits",
         test_the_release_shows_its_page_drives_the_desktop_and_quits),
        ("sigkill_ends_the_elixir_backend", test_sigkill_of_the_shell_ends_the_elixir_backend),
        ("sigkill_ends_a_backend_without_a_watchdog", test_sigkill_of_the_shell_ends_a_backend_without_a_watchdog),
    ])
