"""Notifications from page scripts with the real program and a notification
server on the session bus: the backend's page in "main" may not notify;
local content shows a notification with actions, the server's click and
close reach the page's listeners, the delivered list follows, and reports
that another connection forges or that name identifiers the shell never
handed out reach nobody. A notification the page removes is closed on the
server, and nothing is reported for it."""

import json
import os
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from kesta_e2e import PAGE_FOLLOW_COMMANDS, E2EError, KestaProcess, LocalPageServer, PageSession, reporting_backend, run_tests  # noqa: E402

sys.path.insert(0, os.path.join(os.environ["KESTA_SOURCE_DIR"], "tests", "platform"))
from notify_server import SERVER, SERVER_PATH, MockServer, forge_signal, session_bus  # noqa: E402

COMMON = r"""
const report = (entry) => fetch("/report", {method: "POST", body: JSON.stringify(entry)});
""" + PAGE_FOLLOW_COMMANDS

# The backend's page: asks what the table refuses it, then gives "main" to
# local content.
BACKEND_PAGE = r"""
(async () => {
  for (const [cmd, args] of [["notification:notify", {title: "from the backend"}],
                             ["notification:list_delivered", {}]]) {
    try {
      await window.__KESTA__.invoke(cmd, args);
      await report({step: cmd, ok: true});
    } catch (e) {
      await report({step: cmd, ok: false, error: String(e.message)});
    }
  }
  location.href = LOCAL_URL;
})();
"""

LOCAL_PAGE = r"""
const K = window.__KESTA__;
async function untilDelivered(id) {
  for (let i = 0; i < 100; i++) {
    const delivered = await K.invoke("notification:list_delivered");
    if (delivered.some((n) => n.id === id)) return delivered;
    await sleep(100);
  }
  throw new Error("notification " + id + " was never delivered");
}
(async () => {
  const names = await K.invoke("notification:register_listener");
  await K.listen(names.action, (e) => report({step: "action", window: e.window, payload: e.payload}));
  await K.listen(names.closed, (e) => report({step: "closed", payload: e.payload}));
  const permission = await K.invoke("notification:request_permission");
  const granted = await K.invoke("notification:is_permission_granted");
  let scheduled = null;
  try {
    await K.invoke("notification:notify", {title: "later", schedule: {at: Date.now() + 60000}});
  } catch (e) {
    scheduled = String(e.message);
  }
  await K.invoke("notification:register_action_types", {types: [
      {id: "reply", actions: [{id: "open", title: "Open"}, {id: "later", title: "Later"}]}]});
  const id = await K.invoke("notification:notify",
      {title: "Hello", body: "from a page", action_type_id: "reply", extra: {thread: 7}});
  const delivered = await untilDelivered(id);
  await report({step: "shown", id, permission, granted, scheduled, delivered});
  await followCommands({
    list: async () => report({step: "list", delivered: await K.invoke("notification:list_delivered")}),
    remove: async () => {
      const second = await K.invoke("notification:notify", {title: "Second"});
      await untilDelivered(second);
      const removed = await K.invoke("notification:remove_delivered", {ids: [second]});
      await report({step: "removed", id: second, removed, delivered: await K.invoke("notification:list_delivered")});
    },
  });
})().catch((e) => report({step: "failed", error: String(e.message)}));
"""

BACKEND = reporting_backend(COMMON + BACKEND_PAGE)

LOCAL_PORT = 4000


class Session(PageSession):
    def __init__(self):
        super().__init__("kesta-page-notifications")

    def local_content(self):
        def respond(request_path):
            if request_path.startswith("/command"):
                with open(self.command_file) as f:
                    return 200, {"Content-Type": "text/plain", "Cache-Control": "no-store"}, f.read().encode()
            body = ("<!DOCTYPE html><html><head><meta charset='utf-8'></head><body><script>"
                    f"{COMMON}{LOCAL_PAGE}</script></body></html>").encode()
            return 200, {"Content-Type": "text/html; charset=utf-8"}, body

        return LocalPageServer(LOCAL_PORT, self.report_log, respond)

    def reports(self, step=None, origin="local"):
        return [r for r in super().reports() if r["origin"] == origin and (step is None or r["step"] == step)]

    def wait_for(self, step, origin="local", timeout=30.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            failed = self.reports("failed")
            if failed:
                raise E2EError(f"the page failed: {failed}")
            found = self.reports(step, origin)
            if found:
                return found[-1]
            time.sleep(0.1)
        raise E2EError(f"never reported: {step}; reports: {self.reports(origin=origin)}")


def server_signal(name, signature, args):
    """Has the mock server emit one of its interface's signals."""
    session_bus().call_sync(SERVER, SERVER_PATH, "org.freedesktop.DBus.Mock", "EmitSignal",
                            GLib.Variant("(sssav)", ("", name, signature,
                                                     [GLib.Variant(s, a) for s, a in zip(signature, args)])),
                            None, Gio.DBusCallFlags.NONE, 2000, None)


def mock_calls(method):
    reply = session_bus().call_sync(SERVER, SERVER_PATH, "org.freedesktop.DBus.Mock", "GetMethodCalls",
                                    GLib.Variant("(s)", (method,)), None, Gio.DBusCallFlags.NONE, 2000, None)
    return [tuple(args) for _stamp, args in reply.unpack()[0]]


def test_a_page_follows_its_notification():
    server = MockServer("actions body")
    session = Session()
    local = session.local_content()
    try:
        env = {"REPORT_LOG": session.report_log, "LOCAL_URL": f"http://localhost:{LOCAL_PORT}/"}
        with KestaProcess.staged(backend=BACKEND, extra_env=env) as kesta:
            kesta.start()
            # The backend's page may not notify, nor read the list.
            for step in ("notification:notify", "notification:list_delivered"):
                refused = session.wait_for(step, origin="backend")
                if refused["ok"] or refused["error"] != f"not allowed: {step}":
                    raise E2EError(f"{step} from the backend's page: {refused}")

            shown = session.wait_for("shown", timeout=60)
            page_id = shown["id"]
            want = {"permission": "granted", "granted": True,
                    "scheduled": "scheduled notifications are not supported on this platform",
                    "delivered": [{"id": page_id, "title": "Hello", "body": "from a page", "action_type_id": "reply",
                                   "extra": {"thread": 7}}]}
            got = {key: shown[key] for key in want}
            if got != want:
                raise E2EError(f"the page saw {got}, wanted {want}")
            # The server got the page's notification alone, with its actions,
            # and named it by the next of its own identifiers, 1.
            calls = mock_calls("Notify")
            if [c[3:6] for c in calls] != [("Hello", "from a page", ["open", "Open", "later", "Later"])]:
                raise E2EError(f"Notify calls: {calls}")
            if calls[0][:3] != ("Kesta", 0, "app.kesta") or calls[0][6:] != ({"desktop-entry": "app.kesta"}, -1):
                raise E2EError(f"the Notify call's fixed members: {calls[0]}")
            server_id = 1

            # Forgeries: the right identifier from a connection that is not
            # the server, and the server naming an identifier nobody gave out.
            forge_signal("ActionInvoked", "us", (server_id, "forged"))
            forge_signal("NotificationClosed", "uu", (server_id, 2))
            server_signal("ActionInvoked", "us", (server_id + 40, "open"))
            server_signal("NotificationClosed", "uu", (server_id + 40, 2))
            # Then the server's real click.
            server_signal("ActionInvoked", "us", (server_id, "open"))
            action = session.wait_for("action")
            want = {"window": "main", "payload": {"id": page_id, "action": "open", "action_type_id": "reply",
                                                  "extra": {"thread": 7}}}
            if {key: action[key] for key in want} != want:
                raise E2EError(f"the action event: {action}, wanted {want}")
            time.sleep(1.0)
            if len(session.reports("action")) != 1 or session.reports("closed"):
                raise E2EError(f"reports besides the click: {session.reports()}")

            server_signal("NotificationClosed", "uu", (server_id, 2))
            closed = session.wait_for("closed")
            if closed["payload"] != {"id": page_id, "reason": "dismissed", "action_type_id": "reply",
                                     "extra": {"thread": 7}}:
                raise E2EError(f"the close event: {closed}")
            session.command("list")
            if session.wait_for("list")["delivered"] != []:
                raise E2EError(f"still delivered after the close: {session.reports('list')}")

            # A notification the page removes is closed on the server by the
            # server's identifier, and its close is nobody's news.
            session.command("remove")
            removed = session.wait_for("removed")
            if removed["removed"] != [removed["id"]] or removed["delivered"] != []:
                raise E2EError(f"remove_delivered: {removed}")
            deadline = time.monotonic() + 10
            while mock_calls("CloseNotification") != [(server_id + 1,)]:
                if time.monotonic() > deadline:
                    raise E2EError(f"CloseNotification calls: {mock_calls('CloseNotification')}")
                time.sleep(0.1)
            time.sleep(1.0)
            if len(session.reports("closed")) != 1:
                raise E2EError(f"close events: {session.reports('closed')}")
            if not kesta.running():
                raise E2EError("the program ended")
    finally:
        local.close()
        server.stop()


if __name__ == "__main__":
    run_tests([
        ("a_page_follows_its_notification", test_a_page_follows_its_notification),
    ])
