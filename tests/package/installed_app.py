"""Kesta as the package installed it, started as a user would type it,
`kesta`, which is the link /usr/bin/kesta: the shell runs from /usr/lib/kesta
and starts the backend from beside its real executable; the window carries
the installed desktop entry's class; the backend's page is shown; a
notification names the installed entry in its "desktop-entry" hint and an
icon that GTK's icon theme finds among the installed icons; Control-Q ends
everything with status 0.

Runs inside tests/e2e/run_e2e.sh, with the harness on PYTHONPATH."""

import configparser
import json
import os
import re
import time
import urllib.request

import gi

gi.require_version("Gio", "2.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gio, Gtk  # noqa: E402

from kesta_e2e import (  # noqa: E402
    E2EError,
    KestaProcess,
    backend_page_painted,
    find_window,
    focus_and_send_keys,
    run_tests,
    screenshot,
    wait_until,
    window_property,
)
from notify_server import MockServer  # noqa: E402

PRIVATE_DIR = "/usr/lib/kesta"
ENTRY = "/usr/share/applications/app.kesta.desktop"
ICON_THEME = "/usr/share/icons/hicolor"
ARTIFACTS = os.environ.get("KESTA_E2E_ARTIFACTS", "/tmp")


def entry():
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(ENTRY)
    return parser["Desktop Entry"]


def notify_through_the_backend(port, title, body):
    """Asks the reference backend, the way its page does, to send a
    notification over the channel."""
    base = f"http://127.0.0.1:{port}"
    with urllib.request.urlopen(base + "/", timeout=10) as answer:
        page = answer.read().decode()
    # KESTA_GREETING, read as the read-only installed release started.
    if "Hello from the reference backend" not in page:
        raise E2EError("the backend's page lacks the greeting KESTA_GREETING gives")
    token = re.search(r'<meta name="kesta-token" content="([^"]+)"', page).group(1)
    request = urllib.request.Request(base + "/api/notify", data=json.dumps({"title": title, "body": body}).encode(),
                                     headers={"x-kesta-token": token, "content-type": "application/json"},
                                     method="POST")
    with urllib.request.urlopen(request, timeout=10) as answer:
        if json.loads(answer.read()) != {"ok": True}:
            raise E2EError("the backend did not send the notification")


def check_attribution(call):
    """The notification's icon and desktop entry, looked up the way desktops
    do, lead to the installed files."""
    app_icon, hints = call[2], call[6]
    info = Gio.DesktopAppInfo.new(hints.get("desktop-entry", "") + ".desktop")
    if info is None or info.get_filename() != ENTRY:
        raise E2EError(f"the hints {hints} lead to {info and info.get_filename()}, not to {ENTRY}")
    found = Gtk.IconTheme.get_default().lookup_icon(app_icon, 48, 0)
    if found is None or not found.get_filename().startswith(ICON_THEME + "/"):
        raise E2EError(f"the icon {app_icon!r} is {found and found.get_filename()}, not one in {ICON_THEME}")
    print(f"the notification's entry: {info.get_filename()}, its icon: {found.get_filename()}", flush=True)


def test_the_installed_kesta_runs_and_quits():
    server = MockServer()
    try:
        # The command as a user types it, found on PATH.
        kesta = KestaProcess(PRIVATE_DIR, "kesta")
        with kesta:
            kesta.start()
            # Through the link, the process runs the real executable.
            wait_until(lambda: os.readlink(f"/proc/{kesta.pid}/exe") == f"{PRIVATE_DIR}/kesta", 10,
                       f"the program running {PRIVATE_DIR}/kesta")
            window = find_window("Kesta", timeout=60, pid=kesta.pid)
            want = entry()["StartupWMClass"]
            wm_class = window_property(window, "WM_CLASS")
            if wm_class != f'WM_CLASS(STRING) = "{want}", "{want}"':
                raise E2EError(f"{wm_class}, while the installed entry expects {want!r}")

            started = kesta.wait_for_line("Sidecar process started with PID: ", timeout=30)
            backend = int(started.text.rsplit(" ", 1)[1])
            port = int(re.search(r"127\.0\.0\.1:(\d+)",
                                 kesta.wait_for_line("Waiting for the Elixir server to start on", timeout=30).text)
                       .group(1))
            kesta.wait_for_line("Starting sidecar channel", timeout=120)
            # The launcher beside the real executable execs the release's VM.
            vm = os.readlink(f"/proc/{backend}/exe")
            if not re.fullmatch(rf"{PRIVATE_DIR}/backend/erts-[0-9.]+/bin/beam\.smp", vm):
                raise E2EError(f"the backend runs {vm}")
            wait_until(lambda: backend_page_painted(window), 60, "the backend's page on screen", interval=0.2)
            kesta.wait_for_line("Connected to sidecar channel", timeout=30)
            shot = os.path.join(ARTIFACTS, "kesta-installed.png")
            screenshot(shot)
            print(f"the installed Kesta: {shot}", flush=True)

            notify_through_the_backend(port, "Installed", "and attributed")
            check_attribution(server.wait_for_calls(1, timeout=20)[0])

            focus_and_send_keys(window, "ctrl+q")
            status = kesta.wait(timeout=15)
            if status != 0:
                raise E2EError(f"exit status {status} after Control-Q")
            if "Sidecar shut down gracefully" not in kesta.output():
                raise E2EError(f"no graceful stop in: {kesta.output()}")
            deadline = time.monotonic() + 3
            while os.path.exists(f"/proc/{backend}"):
                if time.monotonic() > deadline:
                    raise E2EError(f"the backend {backend} outlived the shell")
                time.sleep(0.05)
            # Leaving the block checks that no process of the program is left.
    finally:
        server.stop()


if __name__ == "__main__":
    run_tests([("installed_kesta_runs_and_quits", test_the_installed_kesta_runs_and_quits)])
