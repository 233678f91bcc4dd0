"""The running program is matched to its desktop entry (packaging/
app.kesta.desktop): the window's X class, both its name and its class, is the
entry's StartupWMClass, and each notification names the entry in its
"desktop-entry" hint and carries the entry's icon name."""

import configparser
import json
import os
import re
import sys

from kesta_e2e import E2EError, KestaProcess, NEVER_LISTENS, find_window, run_tests, window_property

sys.path.insert(0, os.path.join(os.environ["KESTA_SOURCE_DIR"], "tests", "platform"))
from notify_server import MockServer  # noqa: E402

ENTRY_FILE = os.path.join(os.environ["KESTA_SOURCE_DIR"], "packaging", "app.kesta.desktop")
ENTRY_NAME = os.path.basename(ENTRY_FILE)[: -len(".desktop")]


def entry():
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(ENTRY_FILE)
    return parser["Desktop Entry"]


def wm_class(window):
    """The two strings of WM_CLASS: the instance name and the class."""
    text = window_property(window, "WM_CLASS")
    found = re.fullmatch(r'WM_CLASS\(STRING\) = "([^"]*)", "([^"]*)"', text)
    if not found:
        raise E2EError(f"unexpected WM_CLASS: {text!r}")
    return found.groups()


def test_window_class_is_the_entry_startup_class():
    want = entry()["StartupWMClass"]
    if want != ENTRY_NAME:
        raise E2EError(f"the entry's StartupWMClass {want!r} is not its name {ENTRY_NAME!r}")
    with KestaProcess.staged(backend=NEVER_LISTENS) as kesta:
        kesta.start()
        window = find_window("Kesta", pid=kesta.pid)
        got = wm_class(window)
        if got != (want, want):
            raise E2EError(f"WM_CLASS is {got}, the entry expects {want!r} for both")


def test_notification_names_the_entry_and_its_icon():
    server = MockServer()
    try:
        command = {"type": "command", "name": "notify", "payload": {"title": "Hello", "body": "from Kesta"}}
        kesta = KestaProcess.staged(backend_file=os.environ["KESTA_STANDIN"],
                                    extra_env={"STANDIN_CHANNEL": "1", "STANDIN_CHANNEL_SEND": json.dumps(command)})
        with kesta:
            kesta.start()
            call = server.wait_for_calls(1, timeout=60)[0]
            app_icon, hints = call[2], call[6]
            if app_icon != entry()["Icon"] or hints.get("desktop-entry") != ENTRY_NAME:
                raise E2EError(f"the notification carries the icon {app_icon!r} and the hints {hints}; the entry "
                               f"is {ENTRY_NAME!r} with the icon {entry()['Icon']!r}")
    finally:
        server.stop()


if __name__ == "__main__":
    run_tests([
        ("window_class_is_the_entry_startup_class", test_window_class_is_the_entry_startup_class),
        ("notification_names_the_entry_and_its_icon", test_notification_names_the_entry_and_its_icon),
    ])
