"""Notifications with the real program: the backend's "notify" commands reach
the notification server with their title and body, missing or wrong-typed
members take the defaults ("Notification", empty body), a name in another
letter case is an unknown command, and a desktop without a notification
server leaves the program running."""

import json
import os
import sys
import tempfile
import time

from kesta_e2e import E2EError, KestaProcess, run_tests

sys.path.insert(0, os.path.join(os.environ["KESTA_SOURCE_DIR"], "tests", "platform"))
from notify_server import SERVER, MockServer, name_has_owner, wait_until  # noqa: E402


def notify(payload=None, name="notify", **extra):
    command = {"type": "command", "name": name, **extra}
    if payload is not None:
        command["payload"] = payload
    return json.dumps(command)


# Each command and the (title, body) it must show; None: no notification.
CASES = [
    (notify({"title": "Hello", "body": "World <b>&</b>\nline 2"}), ("Hello", "World <b>&</b>\nline 2")),
    (notify({"title": "Notification"}), ("Notification", "")),
    (notify(), ("Notification", "")),
    (notify("a string payload"), ("Notification", "")),
    (notify({"title": 5, "body": ["x"]}), ("Notification", "")),
    (notify({"body": "only a body", "extra": True}), ("Notification", "only a body")),
    (notify({"title": "Grüße ✓", "body": None}), ("Grüße ✓", "")),
    (notify({"title": "Shouted"}, name="Notify"), None),
    ('{"type":"command","name":"notify","payload":{"title":"first"},"payload":{"title":"last"}}', ("last", "")),
]


def stage(commands):
    folder = tempfile.mkdtemp(prefix="kesta-notify-")
    log = os.path.join(folder, "channel.log")
    env = {"STANDIN_CHANNEL": "1", "STANDIN_CHANNEL_LOG": log, "STANDIN_CHANNEL_SEND": "\n".join(commands)}
    return KestaProcess.staged(backend_file=os.environ["KESTA_STANDIN"], extra_env=env), log


def events(log):
    try:
        with open(log, encoding="utf-8") as f:
            return [json.loads(l) for l in f.read().splitlines() if '"type":"event"' in l]
    except FileNotFoundError:
        return []


def test_notify_commands_reach_the_server():
    # A server that shows bodies as they are, so that they compare exactly.
    server = MockServer("body")
    try:
        kesta, log = stage([command for command, _ in CASES])
        with kesta:
            kesta.start()
            want = [shown for _, shown in CASES if shown is not None]
            calls = server.wait_for_calls(len(want), timeout=60)
            time.sleep(0.5)
            calls = server.notify_calls()
            got = [(c[3], c[4]) for c in calls]
            if got != want:
                raise E2EError(f"notifications shown:\n{got}\nwanted:\n{want}")
            # The icon and the desktop entry are named after the identifier.
            if any(c[:3] != ("Kesta", 0, "app.kesta") or c[5:] != ([], {"desktop-entry": "app.kesta"}, -1)
                   for c in calls):
                raise E2EError(f"Notify calls with unexpected fixed members: {calls}")
            got_events = [(e["name"], e["payload"]) for e in events(log)]
            if got_events != [("error", {"message": "Unknown desktop command: Notify"})]:
                raise E2EError(f"events sent back: {got_events}")
    finally:
        server.stop()


def test_without_a_notification_server_the_program_goes_on():
    if name_has_owner(SERVER):
        raise E2EError("a notification server is still on the bus")
    kesta, log = stage([notify({"title": "Nobody", "body": "listens"}) for _ in range(3)]
                       + ['{"type":"command","name":"bogus"}'])
    with kesta:
        kesta.start()
        # The unknown command after the notifications is answered: the reader
        # went past all three without waiting for a server.
        wait_until(lambda: events(log), 60, "the answer to the unknown command")
        got = [(e["name"], e["payload"]) for e in events(log)]
        if got != [("error", {"message": "Unknown desktop command: bogus"})]:
            raise E2EError(f"events sent back: {got}")
        if not kesta.running():
            raise E2EError("the program ended")


if __name__ == "__main__":
    run_tests([
        ("notify_commands_reach_the_server", test_notify_commands_reach_the_server),
        ("without_a_notification_server", test_without_a_notification_server_the_program_goes_on),
    ])
