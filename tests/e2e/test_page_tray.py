"""A page's tray with the real program, beside the backend's: local content
makes trays that a tray host sees under identifiers of their own while the
backend's tray stays; the host's clicks on the page's tray (the icon itself,
an item of its menu) reach the page as events and never the backend; a tray
the page removes, and every tray of a page that reloads, leave the bus while
the backend's stays."""

import json
import os
import sys
import tempfile
import time

from kesta_e2e import PAGE_FOLLOW_COMMANDS, E2EError, KestaProcess, LocalPageServer, PageSession, run_tests, wait_until

sys.path.insert(0, os.path.join(os.environ["KESTA_SOURCE_DIR"], "tests", "platform"))
from tray_watcher import BusLoop, TrayHost, dbusmenu_display_text  # noqa: E402

import gi  # noqa: E402

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

LOCAL_PORT = 4000
LOCAL_URL = f"http://localhost:{LOCAL_PORT}/"
ITEM_PREFIX = "/org/ayatana/NotificationItem/"
BACKEND_ITEM = ITEM_PREFIX + "kesta_tray"
# The page makes "page" first and "extra" second.
PAGE_ITEM = ITEM_PREFIX + "kesta_page_1"
EXTRA_ITEM = ITEM_PREFIX + "kesta_page_2"
RED = [255, 0, 0, 255]

LOCAL_PAGE = r"""
const report = (entry) => fetch("/report", {method: "POST", body: JSON.stringify(entry)});
const K = window.__KESTA__;
(async () => {
  if (sessionStorage.getItem("made")) {
    await report({step: "reloaded", found: await K.invoke("tray:find_by_id", {id: "page"})});
    return;
  }
  sessionStorage.setItem("made", "1");
  await K.listen("tray:clicked", (e) => report({step: "tray clicked", payload: e.payload}));
  await K.listen("menu:item_clicked", (e) => report({step: "item clicked", payload: e.payload}));
  const page = await K.invoke("tray:create", {id: "page", tooltip: "Page tray", title: "3 new"});
  const extra = await K.invoke("tray:create", {id: "extra", tooltip: "Extra"});
  const made = {step: "made", page, extra};
  const icon = await K.invoke("image:from_rgba", {rgba: ICON_RGBA, width: 2, height: 2});
  await K.invoke("tray:set_icon", {rid: page.rid, icon});
  const menu = await K.invoke("menu:create_menu", {});
  const open = await K.invoke("menu:create_item", {text: "Open page"});
  const mute = await K.invoke("menu:create_item", {kind: "check", text: "Mute"});
  await K.invoke("menu:append", {menu, item: open});
  await K.invoke("menu:append", {menu, item: mute});
  await K.invoke("tray:set_menu", {rid: page.rid, menu});
  made.menu = {menu, open, mute};
  await report(made);
  await followCommands({
    remove: async () => {
      const value = await K.invoke("resources:close", {rid: extra.rid});
      await report({step: "removed", value, found: await K.invoke("tray:find_by_id", {id: "extra"})});
    },
    checked: async () => report({step: "checked", value: await K.invoke("menu:is_checked", {item: made.menu.mute})}),
    reload: async () => location.reload(),
  });
})().catch((e) => report({step: "failed", error: String(e.message)}));
"""

LOOP = BusLoop()
HOST = TrayHost()


class Session(PageSession):
    def __init__(self):
        super().__init__("kesta-page-tray")
        self.channel_log = tempfile.mktemp(prefix="kesta-page-tray-channel-")

    def local_content(self):
        def respond(path):
            if path.startswith("/command"):
                with open(self.command_file) as f:
                    return 200, {"Content-Type": "text/plain", "Cache-Control": "no-store"}, f.read().encode()
            script = f"const ICON_RGBA = {json.dumps(RED * 4)};" + PAGE_FOLLOW_COMMANDS + LOCAL_PAGE
            body = f"<!DOCTYPE html><html><head><meta charset='utf-8'></head><body><script>{script}</script></body></html>"
            return 200, {"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store"}, body.encode()

        return LocalPageServer(LOCAL_PORT, self.report_log, respond)

    def reports(self, step):
        return [r for r in super().reports() if r.get("step") == step]

    def wait_for(self, step, count=1, timeout=30.0):
        def arrived():
            if self.reports("failed"):
                raise E2EError(f"the page failed: {self.reports('failed')}")
            found = self.reports(step)
            return found if len(found) >= count else None

        return wait_until(arrived, timeout, f"the page's report {step!r}")[count - 1]

    def channel_events(self):
        if not os.path.exists(self.channel_log):
            return []
        with open(self.channel_log, encoding="utf-8") as f:
            return [json.loads(l) for l in f.read().splitlines() if '"type":"event"' in l]


def items_of(pid):
    """The items process `pid` registered, by object path."""
    return {registration.path: registration for registration in HOST.registrations_of(pid)}


def answers(registration):
    try:
        return HOST.item_properties(registration)
    except Exception:  # noqa: BLE001 - the item has left the bus
        return None


def icon_pixels(props):
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(os.path.join(props["IconThemePath"], props["IconName"] + ".png"))
    return pixbuf.get_width(), pixbuf.get_height(), list(pixbuf.get_pixels())


def test_page_tray_beside_the_backends():
    HOST.own_watcher()
    session = Session()
    set_tray = json.dumps({"type": "command", "name": "set_tray",
                           "payload": {"tooltip": "Backend tray", "items": [{"id": "b", "label": "Backend item"}]}})
    env = {"STANDIN_CHANNEL": "1", "STANDIN_CHANNEL_LOG": session.channel_log, "STANDIN_CHANNEL_SEND": set_tray,
           "STANDIN_PAGE_GOTO": LOCAL_URL}
    server = session.local_content()
    try:
        with KestaProcess.staged(backend_file=os.environ["KESTA_STANDIN"], extra_env=env) as kesta:
            kesta.start()
            made = session.wait_for("made", timeout=60)
            if made["page"]["id"] != "page" or made["extra"]["id"] != "extra":
                raise E2EError(f"the trays made: {made}")
            items = wait_until(lambda: (lambda f: f if {BACKEND_ITEM, PAGE_ITEM, EXTRA_ITEM} <= set(f) else None)(
                items_of(kesta.pid)), 30, f"the backend's and the page's trays; registrations {HOST.registrations}")
            backend, page, extra = items[BACKEND_ITEM], items[PAGE_ITEM], items[EXTRA_ITEM]

            props = HOST.item_properties(page)
            want = {"Id": "kesta_page_1", "Title": "Page tray", "Status": "Active", "XAyatanaLabel": "3 new"}
            if {k: props.get(k) for k in want} != want:
                raise E2EError(f"the page tray's properties: {props}")
            if HOST.item_properties(backend)["Title"] != "Backend tray":
                raise E2EError("the backend's tray is not the one it asked for")
            # The page's own pixels, with the page tray's name on the file.
            if icon_pixels(props) != (2, 2, RED * 4) or not props["IconName"].startswith("kesta_page_1-"):
                raise E2EError(f"the page tray's icon {props['IconName']}: {icon_pixels(props)}")

            # The icon itself: a middle click reaches the page.
            HOST.call(page.sender, page.path, "org.kde.StatusNotifierItem", "SecondaryActivate", (0, 0), "(ii)")
            clicked = session.wait_for("tray clicked")
            if clicked["payload"] != {"tray": "page"}:
                raise E2EError(f"tray:clicked carried {clicked}")

            layout = HOST.menu_layout(page)
            labels = [dbusmenu_display_text(p.get("label", "")) for _, p, _ in layout]
            if labels != ["Open page", "Mute"]:
                raise E2EError(f"the page tray's menu: {labels}")
            HOST.click(page, layout[1][0])
            item = session.wait_for("item clicked")["payload"]
            menu = made["menu"]
            if item != {"menu": menu["menu"], "item": menu["mute"], "checked": True, "tray": "page"}:
                raise E2EError(f"menu:item_clicked carried {item}")
            session.command("checked")
            if session.wait_for("checked")["value"] is not True:
                raise E2EError("the check item did not flip")

            # None of it reached the backend; a click on its own tray does.
            time.sleep(0.5)
            if session.channel_events():
                raise E2EError(f"the page tray's clicks reached the backend: {session.channel_events()}")
            HOST.click(backend, HOST.menu_layout(backend)[0][0])
            wait_until(lambda: len(session.channel_events()) >= 2, 10, "the backend's click on the channel")
            got = [(e["name"], e["payload"]) for e in session.channel_events()]
            if got != [("menu_click", {"id": "b"}), ("tray_menu_click", {"id": "b"})]:
                raise E2EError(f"events after the backend's click: {got}")
            if session.reports("item clicked")[1:] or session.reports("tray clicked")[1:]:
                raise E2EError("the backend's click reached the page")

            # A tray the page removes leaves the bus; the others stay.
            session.command("remove")
            removed = session.wait_for("removed")
            if removed["found"] is not None or removed["value"] is not True:
                raise E2EError(f"the removal: {removed}")
            wait_until(lambda: answers(extra) is None, 5, "the removed tray leaving the bus")
            if answers(page) is None or answers(backend) is None:
                raise E2EError("removing one page tray took another tray away")

            # A reload is a new document: the page's trays go, the backend's stays.
            session.command("reload")
            reloaded = session.wait_for("reloaded")
            if reloaded["found"] is not None:
                raise E2EError(f"the new document finds the old one's tray: {reloaded}")
            wait_until(lambda: answers(page) is None, 5, "the page's tray leaving the bus after the reload")
            if (answers(backend) or {}).get("Title") != "Backend tray":
                raise E2EError("the backend's tray went with the page's")
            if not kesta.running():
                raise E2EError(f"the program ended: {kesta.output('stderr')}")
    finally:
        server.close()


if __name__ == "__main__":
    run_tests([("page_tray_beside_the_backends", test_page_tray_beside_the_backends)])
