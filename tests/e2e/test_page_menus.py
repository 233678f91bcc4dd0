"""Pages' menus in the real program under a window manager: local content
pops a menu up at a point of its content, with an icon made of its own PNG,
and the user clicks its check item, which the page hears of and then reads as checked; the page's menu
bar entries follow the shell's, answer their shortcut, and go when the page
reloads; and Control-Q still quits gracefully while a page's menu claims the
same shortcut."""

import json
import os
import subprocess
import time

from kesta_e2e import (
    PAGE_FOLLOW_COMMANDS,
    E2EError,
    KestaProcess,
    LocalPageServer,
    PageSession,
    close_to,
    find_window,
    focus_and_send_keys,
    reporting_backend,
    run_tests,
    screenshot,
    window_geometry,
)

LOCAL_PORT = 4000
LOCAL_URL = f"http://localhost:{LOCAL_PORT}/"
ICON = os.path.join(os.environ["KESTA_SOURCE_DIR"], "icons", "32x32.png")
# What most of that icon's pixels are.
ICON_COLOUR = (9, 7, 5)

# The backend's page sends the window to local content at once.
BACKEND = reporting_backend('location.href = LOCAL_URL + "menus";')

# Local content: each document counts its loads, reports what it hears of
# its menus, and follows the test's commands.
MENUS_PAGE = r"""
const LOAD = Number(sessionStorage.getItem("load") || "0") + 1;
sessionStorage.setItem("load", String(LOAD));
const report = (entry) => fetch("/report", {method: "POST", body: JSON.stringify({load: LOAD, ...entry})});
const K = window.__KESTA__;
const call = (cmd, args) => K.invoke(cmd, args || {});
const item = (args) => call("menu:create_item", args);

// An image of the page's own PNG.
async function ownIcon() {
  const bytes = new Uint8Array(await (await fetch("/icon.png")).arrayBuffer());
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return call("image:from_bytes", {bytes: btoa(binary)});
}

const made = {};
const commands = {
  popup: async () => {
    const icon = await ownIcon();
    made.check = await item({kind: "check", text: "Check me"});
    made.plain = await item({text: "With icon", icon});
    const sub = await call("menu:create_menu");
    await call("menu:append", {menu: sub, item: await item({text: "Deeper"})});
    made.submenu = await item({kind: "submenu", text: "More", submenu: sub});
    made.popup = await call("menu:create_menu");
    for (const id of [made.check, made.plain, await item({kind: "separator"}), made.submenu])
      await call("menu:append", {menu: made.popup, item: id});
    const position = await call("webview:position");
    await call("menu:popup", {menu: made.popup, x: 100, y: 100});
    report({step: "popped up", made, icon, position, items: await call("menu:items", {menu: made.popup})});
  },
  bar: async () => {
    // A bar of two entries: a submenu with a shortcut that nothing else
    // binds, and a plain entry that claims the shell's Control-Q.
    const keyed = await item({text: "Keyed", shortcut: "Primary+K"});
    const file = await call("menu:create_menu");
    await call("menu:append", {menu: file, item: keyed});
    const bar = await call("menu:create_menu");
    await call("menu:append", {menu: bar, item: await item({kind: "submenu", text: "Page menu", submenu: file})});
    const quitter = await item({text: "Page quit", shortcut: "Primary+Q"});
    await call("menu:append", {menu: bar, item: quitter});
    await call("menu:set_as_window_menu", {menu: bar});
    made.bar = bar;
    made.keyed = keyed;
    made.quitter = quitter;
    report({step: "bar set", made});
  },
  reload: () => location.reload(),
};

(async () => {
  if (!K) { report({step: "no interface"}); return; }
  await K.listen("menu:item_clicked", async (e) => {
    const checked = await call("menu:is_checked", {item: e.payload.item});
    report({step: "clicked", payload: e.payload, is_checked: checked});
  });
  report({step: "ready"});
  await followCommands(commands);
})().catch((e) => report({step: "failed", error: String(e.message || e)}));
"""


class Session(PageSession):
    def __init__(self):
        super().__init__("kesta-menus")

    def wait_for(self, step, load, timeout=20.0, since=0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            reports = self.reports()
            failed = [r for r in reports if r.get("step") == "failed"]
            if failed:
                raise E2EError(f"the page failed: {failed}")
            found = [r for r in reports[since:] if r.get("step") == step and r.get("load") == load]
            if found:
                return found[-1]
            time.sleep(0.1)
        raise E2EError(f"never reported: {step} (load {load}); reports: {self.reports()[-10:]}")

    def local_content(self):
        with open(ICON, "rb") as f:
            icon = f.read()
        page = ("<!DOCTYPE html><html><head><meta charset='utf-8'></head><body><script>"
                f"{PAGE_FOLLOW_COMMANDS}{MENUS_PAGE}</script></body></html>").encode()

        def respond(request_path):
            path = request_path.split("?")[0]
            if path == "/command":
                with open(self.command_file) as f:
                    return 200, {"Content-Type": "text/plain", "Cache-Control": "no-store"}, f.read().encode()
            if path == "/icon.png":
                return 200, {"Content-Type": "image/png"}, icon
            return 200, {"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store"}, page

        return LocalPageServer(LOCAL_PORT, self.report_log, respond)


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True, capture_output=True, timeout=10)


def bar_strip(window, height):
    """The menu bar right of the shell's two menus, as raw pixels."""
    client = window_geometry(window)
    return screenshot().region(client.x + 120, client.y, 400, height)


def wait_for_picture(take, matches, what, timeout=10.0):
    """Polls `take()` until `matches(picture)`: the screen is redrawn from a
    later turn of the program's loop."""
    deadline = time.monotonic() + timeout
    while True:
        picture = take()
        if matches(picture):
            return picture
        if time.monotonic() > deadline:
            raise E2EError(what)
        time.sleep(0.2)


def test_page_menus():
    session = Session()
    local = session.local_content()
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1.0)
        env = {"REPORT_LOG": session.report_log, "LOCAL_URL": LOCAL_URL}
        with KestaProcess.staged(backend=BACKEND, extra_env=env) as kesta:
            kesta.start()
            session.wait_for("ready", 1, timeout=40)
            window = find_window("Kesta", pid=kesta.pid)
            xdotool("windowactivate", window)
            time.sleep(0.5)

            # A pop-up at a point of the content; the user clicks its first
            # entry, the check item.
            client = window_geometry(window)
            before_popup = screenshot()
            session.command("popup")
            popped = session.wait_for("popped up", 1)
            made = popped["made"]
            assert popped["items"] == [made["check"], made["plain"], popped["items"][2], made["submenu"]], popped
            view = popped["position"]
            # The menu's top-left corner is at the point asked for, below
            # the bar.
            def menu_area(picture):
                return picture.region(client.x + view["x"] + 100, client.y + view["y"] + 100, 60, 20)

            no_menu = menu_area(before_popup)
            shown = wait_for_picture(screenshot, lambda picture: menu_area(picture) != no_menu,
                                     "the pop-up never showed")
            # The icon, the app's own nearly black one, beside the second
            # entry; the menu draws nothing else that dark left of its texts.
            left = client.x + view["x"] + 100
            top = client.y + view["y"] + 100
            dark = shown.count(left + 2, top, 26, 80, lambda colour: close_to(colour, ICON_COLOUR, tolerance=12))
            assert dark >= 60, f"{dark} pixels of the icon beside its item"
            xdotool("mousemove", client.x + view["x"] + 140, client.y + view["y"] + 114, "sleep", "0.2", "click", "1")
            clicked = session.wait_for("clicked", 1)
            assert clicked["payload"] == {"menu": made["popup"], "item": made["check"], "checked": True}, clicked
            assert clicked["is_checked"] is True, clicked
            # The pointer leaves the bar alone for the pictures below.
            xdotool("mousemove", client.x + 700, client.y + 500)

            # The page's bar entries come after the shell's and answer their
            # shortcut; a reload takes them away.
            bar_height = view["y"]
            assert bar_height > 10, view
            before = bar_strip(window, bar_height)
            session.command("bar")
            bar = session.wait_for("bar set", 1)["made"]
            wait_for_picture(lambda: bar_strip(window, bar_height), lambda strip: strip != before,
                             "the page's menus did not show in the bar")
            mark = len(session.reports())
            focus_and_send_keys(window, "ctrl+k")
            keyed = session.wait_for("clicked", 1, since=mark)
            assert keyed["payload"] == {"menu": bar["bar"], "item": bar["keyed"], "checked": None}, keyed

            session.command("reload")
            session.wait_for("ready", 2, timeout=30)
            wait_for_picture(lambda: bar_strip(window, bar_height), lambda strip: strip == before,
                             "the reloaded page's bar still shows the old entries")

            # A page's menu that claims Control-Q leaves it to the shell,
            # which quits gracefully.
            session.command("bar")
            session.wait_for("bar set", 2)
            mark = len(session.reports())
            focus_and_send_keys(window, "ctrl+q")
            assert kesta.wait(timeout=20) == 0
            lines = [line.text for line in kesta.stdout_lines]
            assert "Sidecar shut down gracefully" in lines, lines
            assert not [r for r in session.reports()[mark:] if r.get("step") == "clicked"], session.reports()[mark:]
    finally:
        local.close()
        wm.terminate()
        wm.wait(timeout=10)


if __name__ == "__main__":
    run_tests([("page menus", test_page_menus)])
