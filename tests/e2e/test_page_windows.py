"""Window queries and actions, the screen and the developer tools for page
scripts, in the real program under a window manager: the backend's page in
"main" is refused them; local content reads the monitors and the pointer as
the X server has them, minimises, restores, hides and shows a second window,
keeps it on top and fixes its size, each read back from the page and seen
by the window manager; the developer tools open and close on request;
"main" hidden comes back when the last window on screen closes, and the
developer tools close when the window leaves local content."""

import json
import os
import re
import subprocess
import time

from kesta_e2e import (
    E2EError,
    KestaProcess,
    LocalPageServer,
    PageSession,
    find_window,
    find_windows,
    normal_hints,
    reporting_backend,
    run_tests,
    screenshot,
    window_geometry,
    window_property,
)

LOCAL_PORT = 4000

# Every page reports to "/report" of its own server. Local pages follow
# numbered commands that the test writes ("<n>:<command>").
COMMON = r"""
let SEQ = 0;  // the command being run
const report = (entry) => fetch("/report", {method: "POST", body: JSON.stringify({seq: SEQ, ...entry})});
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function outcome(cmd, args) {
  try {
    return {ok: true, value: await window.__KESTA__.invoke(cmd, args)};
  } catch (e) {
    return {ok: false, error: String(e.message)};
  }
}
"""

# The backend's page in "main": none of the new operations is granted to it.
# Then on to local content.
BACKEND_MAIN = r"""
// Dark, as the inspector's check below needs: a page without a background of
// its own is drawn on a white canvas.
document.documentElement.style.background = "#090705";
const REFUSED = [["webview:toggle_devtools", {}], ["window:hide", {}], ["window:minimize", {}],
                 ["window:set_always_on_top", {always_on_top: true}], ["window:cursor_position", {}],
                 ["window:available_monitors", {}], ["window:is_visible", {}]];
(async () => {
  if (!window.__KESTA__) { await report({step: "no interface"}); return; }
  if (location.pathname === "/again") {
    await report({step: "backend again", devtools: await outcome("webview:toggle_devtools")});
    return;
  }
  const outcomes = {};
  for (const [cmd, args] of REFUSED) outcomes[cmd] = await outcome(cmd, args);
  // The extras stay off: no "Inspect Element" for the backend's page.
  await report({step: "backend refused", outcomes});
  location.href = LOCAL_URL + "main?backend=" + encodeURIComponent(location.origin);
})();
"""

# Local content in "main": reads the screen, opens "second", then follows
# the test's commands.
LOCAL_MAIN = r"""
const K = window.__KESTA__;
async function until(read, want, what) {
  let value;
  for (let i = 0; i < 80; i++) {
    value = await read();
    if (JSON.stringify(value) === JSON.stringify(want)) return value;
    await sleep(100);
  }
  throw new Error(what + " stayed " + JSON.stringify(value) + ", not " + JSON.stringify(want));
}
const second = (cmd, args = {}) => K.invoke(cmd, {label: "second", ...args});
const handlers = {
  cursor: async () => report({step: "cursor", position: await K.invoke("window:cursor_position")}),
  minimize: async () => {
    await second("window:minimize");
    await until(() => second("window:is_minimized"), true, "minimised");
    await report({step: "minimized", visible: await second("window:is_visible")});
  },
  restore: async () => {
    await second("window:set_focus");
    await until(() => second("window:is_minimized"), false, "minimised");
    await report({step: "restored", focused: await until(() => second("window:is_focused"), true, "focused")});
  },
  hide: async () => {
    await second("window:hide");
    await report({step: "hidden", visible: await second("window:is_visible"),
                  minimized: await second("window:is_minimized")});
  },
  show: async () => {
    await second("window:show");
    await report({step: "shown", visible: await second("window:is_visible")});
  },
  above: async () => {
    const before = await second("window:is_always_on_top");
    await second("window:set_always_on_top", {always_on_top: true});
    await until(() => second("window:is_always_on_top"), true, "always on top");
    await report({step: "above", before});
  },
  "not above": async () => {
    await second("window:set_always_on_top", {always_on_top: false});
    await until(() => second("window:is_always_on_top"), false, "always on top");
    await report({step: "not above"});
  },
  fixed: async () => {
    const size = await second("window:inner_size");
    await second("window:set_resizable", {resizable: false});
    await sleep(500);
    await report({step: "fixed", size, after: await second("window:inner_size"),
                  resizable: await second("window:is_resizable"),
                  maximizable: await second("window:is_maximizable")});
  },
  resizable: async () => {
    await second("window:set_resizable", {resizable: true});
    await report({step: "resizable", resizable: await second("window:is_resizable")});
  },
  "devtools open": async () => report({step: "devtools open", open: await outcome("webview:toggle_devtools")}),
  "devtools close": async () => report({step: "devtools close", close: await outcome("webview:toggle_devtools")}),
  "hide main": async () => {
    const hidden = await outcome("window:hide");
    await report({step: "main hidden", hidden, visible: await K.invoke("window:is_visible")});
  },
  // The inspector stays with local content: it closes when the window
  // moves on to the backend's page.
  "to backend": async () => {
    location.href = new URLSearchParams(location.search).get("backend") + "/again";
  },
  "close second": async () => {
    await second("window:close");
    await until(() => K.invoke("window:list_windows"), ["main"], "the windows");
    await report({step: "second closed", visible: await until(() => K.invoke("window:is_visible"), true,
                                                               "main visible")});
  },
};
(async () => {
  try {
    const monitors = {
      available: await K.invoke("window:available_monitors"),
      primary: await K.invoke("window:primary_monitor"),
      current: await K.invoke("window:current_monitor"),
      inside: await K.invoke("window:monitor_from_point", {x: 10, y: 20}),
      outside: await K.invoke("window:monitor_from_point", {x: -10, y: 20}),
    };
    const ready = new Promise((resolve) => K.listen("second-ready", resolve));
    await K.invoke("webview:create_window",
        {label: "second", url: LOCAL_URL + "second", title: "Kesta second", width: 600, height: 400});
    await ready;
    await report({step: "ready", monitors});
  } catch (e) {
    await report({step: "ready", error: String(e.message)});
    return;
  }
  const current = async () => (await (await fetch("/command")).text()).split(":");
  let seen = 0;
  for (;;) {
    const [n, command] = await current();
    if (Number(n) > seen) {
      seen = SEQ = Number(n);
      try {
        await handlers[command]();
      } catch (e) {
        await report({step: command, error: String(e.message)});
      }
    }
    await sleep(100);
  }
})();
"""

LOCAL_SECOND = r"""
window.__KESTA__.invoke("event:emit", {event: "second-ready"});
"""

BACKEND = reporting_backend(COMMON + BACKEND_MAIN)


class Session(PageSession):
    """The report log the pages write and the command file they poll."""

    def __init__(self):
        super().__init__("kesta-windows")

    def wait_for(self, step, timeout=20.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = [r for r in self.reports() if r["step"] == step]
            if found:
                assert "error" not in found[-1], found[-1]
                return found[-1]
            time.sleep(0.1)
        raise E2EError(f"never reported: {step}; reports: {self.reports()[-10:]}")

    def send(self, command):
        """Has the local page in "main" run `command`."""
        self.commands += 1
        with open(self.command_file + ".new", "w") as f:
            f.write(f"{self.commands}:{command}")
        os.replace(self.command_file + ".new", self.command_file)

    def run(self, command, timeout=20.0):
        """Has the local page in "main" run `command` and returns its report."""
        self.send(command)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for r in self.reports():
                if r["origin"] == "local" and r["seq"] == self.commands:
                    assert "error" not in r, r
                    return r
            time.sleep(0.1)
        raise E2EError(f"{command}: no report; reports: {self.reports()[-10:]}")

    def local_content(self):
        pages = {"/main": LOCAL_MAIN, "/second": LOCAL_SECOND}

        def respond(request_path):
            path = request_path.split("?")[0]
            if path == "/command":
                with open(self.command_file) as f:
                    return 200, {"Content-Type": "text/plain", "Cache-Control": "no-store"}, f.read().encode()
            body = ("<!DOCTYPE html><html><head><meta charset='utf-8'></head><body style='margin:0; background: #090705'><script>"
                    f"const LOCAL_URL = 'http://localhost:{LOCAL_PORT}/';{COMMON}{pages.get(path, '')}"
                    "</script></body></html>").encode()
            return 200, {"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store"}, body

        return LocalPageServer(LOCAL_PORT, self.report_log, respond)


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True, capture_output=True, timeout=10)


def screen_size():
    out = subprocess.run(["xdpyinfo"], check=True, capture_output=True, text=True, timeout=10).stdout
    width, height = re.search(r"dimensions:\s+(\d+)x(\d+) pixels", out).groups()
    return int(width), int(height)


def net_wm_state(window):
    return window_property(window, "_NET_WM_STATE")


def iconic(window):
    """Whether the window manager has the window minimised (ICCCM's
    WM_STATE, which openbox keeps; some also set _NET_WM_STATE_HIDDEN)."""
    return "Iconic" in window_property(window, "WM_STATE") or "_NET_WM_STATE_HIDDEN" in net_wm_state(window)


def wait_for(predicate, what, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise E2EError(f"never: {what}")
        time.sleep(0.1)


def shell_windows(pid):
    """The program's visible top-level windows, of any name."""
    result = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                            capture_output=True, text=True, timeout=10)
    return {int(line) for line in result.stdout.split()}


def check_screen(ready):
    """The monitors as the X server has them: one screen at the origin."""
    width, height = screen_size()
    monitors = ready["monitors"]
    assert len(monitors["available"]) == 1, monitors
    screen = monitors["available"][0]
    assert screen["position"] == {"x": 0, "y": 0} and screen["size"] == {"width": width, "height": height}, screen
    assert screen["scale_factor"] == 1, screen
    # openbox keeps no panel: the work area is the whole screen.
    assert screen["work_area"] == {"position": screen["position"], "size": screen["size"]}, screen
    assert monitors["current"] == screen and monitors["inside"] == screen, monitors
    assert monitors["outside"] is None, monitors
    assert monitors["primary"] in (screen, None), monitors


def inspector_share(main):
    """The share of light pixels in the bottom 150 rows of the window
    "main", below the second window: the inspector's panes are light, the
    page's own background is dark."""
    geometry = window_geometry(main)
    strip = screenshot().region(geometry.x, geometry.y + geometry.height - 150, geometry.width, 150)
    samples = [strip[i:i + 3] for i in range(0, len(strip) - 2, 3 * 7)]
    return sum(1 for r, g, b in samples if min(r, g, b) >= 180) / len(samples)


def check_devtools(session, kesta, main):
    """The inspector opens on request, docked in the window (its light panes
    fill the bottom) or in a window of its own, and closes again."""
    windows_before = shell_windows(kesta.pid)
    share_before = inspector_share(main)
    assert share_before < 0.05, share_before
    opened = session.run("devtools open")
    assert opened["open"] == {"ok": True, "value": True}, opened
    wait_for(lambda: shell_windows(kesta.pid) - windows_before or inspector_share(main) > 0.3,
             "the inspector on screen", timeout=20)
    new_windows = shell_windows(kesta.pid) - windows_before
    closed = session.run("devtools close")
    assert closed["close"] == {"ok": True, "value": False}, closed
    wait_for(lambda: not (shell_windows(kesta.pid) & new_windows) and inspector_share(main) < 0.05,
             "the inspector gone", timeout=20)


def test_windows_screen_and_developer_tools():
    session = Session()
    local = session.local_content()
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1.0)
        env = {"REPORT_LOG": session.report_log, "COMMAND_FILE": session.command_file,
               "LOCAL_URL": f"http://localhost:{LOCAL_PORT}/"}
        with KestaProcess.staged(backend=BACKEND, extra_env=env) as kesta:
            kesta.start()
            refused = session.wait_for("backend refused", timeout=40)
            for cmd, result in refused["outcomes"].items():
                assert result == {"ok": False, "error": f"not allowed: {cmd}"}, (cmd, result)

            ready = session.wait_for("ready", timeout=30)
            check_screen(ready)
            main = find_window("Kesta")
            second = find_window("Kesta second")

            # The pointer where xdotool put it, twice so that no chance
            # agreement passes.
            for x, y in ((321, 234), (1500, 1201)):
                xdotool("mousemove", x, y)
                time.sleep(0.2)
                position = session.run("cursor")["position"]
                assert position == {"x": x, "y": y}, position

            # Minimised: the window manager marks it hidden, and still shown.
            minimized = session.run("minimize")
            assert minimized["visible"] is True, minimized
            assert iconic(second), window_property(second, "WM_STATE")
            restored = session.run("restore")
            assert restored["focused"] is True, restored
            assert not iconic(second), window_property(second, "WM_STATE")

            # Hidden: off the screen, neither visible nor minimised; then back.
            hidden = session.run("hide")
            assert hidden["visible"] is False and hidden["minimized"] is False, hidden
            wait_for(lambda: find_windows("Kesta second") == [], "second unmapped")
            assert session.run("show")["visible"] is True
            second = find_window("Kesta second")

            # Kept on top, as the window manager has it, and no longer.
            above = session.run("above")
            assert above["before"] is False, above
            assert "_NET_WM_STATE_ABOVE" in net_wm_state(second), net_wm_state(second)
            session.run("not above")
            assert "_NET_WM_STATE_ABOVE" not in net_wm_state(second), net_wm_state(second)

            # A fixed size is the size it had; resizable again, no maximum.
            fixed = session.run("fixed")
            assert fixed["resizable"] is False and fixed["maximizable"] is False, fixed
            assert fixed["after"] == fixed["size"], fixed
            geometry = window_geometry(second)
            hints = normal_hints(second)
            assert hints.get("min_size") == hints.get("max_size") == (geometry.width, geometry.height), hints
            assert (geometry.width, geometry.height) == (fixed["size"]["width"], fixed["size"]["height"]), geometry
            assert session.run("resizable")["resizable"] is True
            wait_for(lambda: "max_size" not in normal_hints(second), "the maximum size dropped")

            check_devtools(session, kesta, main)

            # "main" hidden while "second" is on screen; when "second"
            # closes, "main" comes back, or nothing could show it again.
            hidden_main = session.run("hide main")
            assert hidden_main["hidden"] == {"ok": True, "value": None}, hidden_main
            assert hidden_main["visible"] is False, hidden_main
            wait_for(lambda: find_windows("Kesta") == [], "main unmapped")
            closed = session.run("close second", timeout=30)
            assert closed["visible"] is True, closed
            assert find_window("Kesta") == main

            # Open on local content, the inspector closes as the window
            # moves on to the backend's page, which may not open it.
            opened = session.run("devtools open")
            assert opened["open"] == {"ok": True, "value": True}, opened
            wait_for(lambda: inspector_share(main) > 0.3, "the inspector on screen", timeout=20)
            session.send("to backend")
            again = session.wait_for("backend again")
            assert again["devtools"] == {"ok": False, "error": "not allowed: webview:toggle_devtools"}, again
            wait_for(lambda: inspector_share(main) < 0.05, "the inspector gone", timeout=20)
            assert kesta.running()
    finally:
        wm.terminate()
        wm.wait(10)
        local.close()


if __name__ == "__main__":
    run_tests([("windows_screen_and_developer_tools", test_windows_screen_and_developer_tools)])
