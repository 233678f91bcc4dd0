"""Events from the shell to pages, and windows that pages open, in the real
program under a window manager: the backend's page in "main" hears full
screen, maximise, focus, resize and move as the window manager changes the
window, and nothing after it cancels or reloads; a frame of another origin
hears nothing; local content opens a second window, lists, sizes and
centres it, exchanges events with its page and closes it while the backend
runs on; the backend's page in another window may not listen; closing
"main" ends the program while another window is still open."""

import json
import os
import subprocess
import tempfile
import time

from kesta_e2e import (
    PAGE_FOLLOW_COMMANDS,
    E2EError,
    KestaProcess,
    LocalPageServer,
    PageSession,
    find_window,
    find_windows,
    run_tests,
    window_geometry,
    window_property,
)

# Both servers' pages: reports go to "/report" of the page's own server, and
# the pages follow numbered commands that the test writes ("<n>:<command>").
COMMON = r"""
const DOC = Math.random().toString(36).slice(2);
const report = (entry) => fetch("/report", {method: "POST", body: JSON.stringify({doc: DOC, ...entry})});
""" + PAGE_FOLLOW_COMMANDS

# The backend's page in "main". Every event that reaches the document is
# reported raw, whatever listens for it, so that a delivery to a document
# that no longer listens would show.
BACKEND_MAIN = r"""
window.addEventListener("kesta:event", (e) => report({step: "raw", detail: JSON.parse(e.detail)}));
const EVENTS = ["window:focused", "window:unfocused", "window:maximized", "window:unmaximized",
                "window:fullscreen_entered", "window:fullscreen_left", "window:resized", "window:moved"];
let ids = [];
async function subscribe(names) {
  for (const name of names) {
    ids.push(await window.__KESTA__.listen(name, (e) =>
        report({step: "event", event: e.event, window: e.window, payload: e.payload})));
  }
}
(async () => {
  if (!window.__KESTA__) { await report({step: "no interface"}); return; }
  if (LOAD === 1) {
    await subscribe(EVENTS);
    await report({step: "subscribed", ids});
  } else {
    await report({step: "reloaded"});
  }
  await followCommands({
    cancel: async () => {
      for (const id of ids) await window.__KESTA__.unlisten(id);
      ids = [];
      await report({step: "cancelled"});
    },
    resubscribe: async () => { await subscribe(["window:maximized"]); await report({step: "resubscribed"}); },
    reload: () => location.reload(),
    local: () => { location.href = LOCAL_URL + "main?backend=" + encodeURIComponent(location.origin); },
  });
})();
"""

# The backend's page in a window that a page opened: it may not listen.
BACKEND_THIRD = r"""
window.addEventListener("kesta:event", (e) => report({step: "raw", detail: JSON.parse(e.detail)}));
(async () => {
  try {
    await window.__KESTA__.listen("window:maximized", () => report({step: "event"}));
    await report({step: "third listen", ok: true});
  } catch (e) {
    await report({step: "third listen", ok: false, error: String(e.message)});
  }
})();
"""

# A frame of another origin (local content inside the backend's page).
FRAME = r"""
window.addEventListener("kesta:event", (e) => report({step: "frame raw"}));
report({step: "frame", has_interface: typeof window.__KESTA__ !== "undefined"});
"""

# Local content in "main": opens "second", sizes and centres it, talks to
# its page, then closes it, opens "third" on the backend and closes "main".
LOCAL_MAIN = r"""
const K = window.__KESTA__;
const backend = new URLSearchParams(location.search).get("backend");
async function untilEqual(read, want, what) {
  for (let i = 0; i < 50; i++) {
    const value = await read();
    if (JSON.stringify(value) === JSON.stringify(want)) return value;
    await sleep(100);
  }
  throw new Error(what + " never became " + JSON.stringify(want));
}
(async () => {
  try {
    await K.listen("from-second", (e) => report({step: "from-second", window: e.window, payload: e.payload}));
    const ready = new Promise((resolve) => K.listen("second-ready", resolve));
    const created = await K.invoke("webview:create_window",
        {label: "second", url: LOCAL_URL + "second", title: "Kesta second", width: 700, height: 500});
    await ready;
    const windows = await K.invoke("window:list_windows");
    const webviews = await K.invoke("webview:list_webviews");
    await K.invoke("window:set_size", {label: "second", width: 640, height: 480});
    const size = await untilEqual(() => K.invoke("window:inner_size", {label: "second"}),
                                  {width: 640, height: 480}, "the size");
    await K.invoke("window:center", {label: "second"});
    await sleep(500);
    const outer = await K.invoke("window:outer_position", {label: "second"});
    const outerSize = await K.invoke("window:outer_size", {label: "second"});
    const inner = await K.invoke("window:inner_position", {label: "second"});
    const view = await K.invoke("webview:size", {label: "second"});
    await K.invoke("event:emit_to", {target: "second", event: "to-second", payload: {hello: 1}});
    await report({step: "second opened", created, windows, webviews, size, outer, outerSize, inner, view});
  } catch (e) {
    await report({step: "second opened", error: String(e.message)});
  }
  await followCommands({
    "close-second": async () => {
      await K.invoke("window:close", {label: "second"});
      const windows = await untilEqual(() => K.invoke("window:list_windows"), ["main"], "the windows");
      const refused = await K.invoke("webview:create_window", {label: "x", url: "https://example.org/"})
          .then(() => "opened", (e) => String(e.message));
      await report({step: "second closed", windows, refused});
    },
    "open-third": async () => {
      await K.invoke("webview:create_window", {label: "third", url: backend + "/third", title: "Kesta third"});
      await report({step: "third opened"});
    },
    "close-main": () => K.invoke("window:close", {label: "main"}),
  });
})();
"""

# Local content in "second": listens, says it is ready, answers "main".
LOCAL_SECOND = r"""
const K = window.__KESTA__;
(async () => {
  await K.listen("to-second", async (e) => {
    await report({step: "to-second", window: e.window, payload: e.payload});
    await K.invoke("event:emit_to", {target: "main", event: "from-second", payload: {answer: 2}});
  });
  await K.invoke("event:emit", {event: "second-ready"});
})();
"""

BACKEND = r'''#!/usr/bin/python3
import http.server, json, os, signal, sys
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
COMMON, MAIN, THIRD = %r, %r, %r
LOADS = [0]
def page(script, body=""):
    return ("<!DOCTYPE html><html><head><meta charset='utf-8'></head><body style='background:#203040'>" + body +
            "<script>const LOCAL_URL = " + json.dumps(os.environ["LOCAL_URL"]) + ";const LOAD = " +
            str(LOADS[0]) + ";" + COMMON + script + "</script></body></html>").encode()
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args): pass
    def do_GET(self):
        if self.path.startswith("/command"):
            with open(os.environ["COMMAND_FILE"]) as f:
                body = f.read().encode()
            kind = "text/plain"
        else:
            kind = "text/html; charset=utf-8"
            if self.path.startswith("/third"):
                body = page(THIRD)
            else:
                LOADS[0] += 1
                body = page(MAIN, "<iframe src='" + os.environ["LOCAL_URL"] + "frame'></iframe>")
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Cache-Control", "no-store")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"])).decode()
        with open(os.environ["REPORT_LOG"], "a") as f:
            f.write(json.dumps({"origin": "backend", "path": self.path, **json.loads(body)}) + "\n")
        self.send_response(204)
        self.end_headers()
http.server.ThreadingHTTPServer(("127.0.0.1", int(os.environ["PORT"])), Handler).serve_forever()
''' % (COMMON, BACKEND_MAIN, BACKEND_THIRD)

LOCAL_PORT = 4000

# Key bindings of the window manager, which the test presses with xdotool.
OPENBOX_RC = """<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <keyboard>
    <keybind key="W-F11"><action name="ToggleFullscreen"/></keybind>
    <keybind key="W-F10"><action name="ToggleMaximize"/></keybind>
  </keyboard>
</openbox_config>
"""


def local_content(report_log, command_file):
    """The front-end address: its pages, and the command file the pages poll."""
    pages = {"/main": LOCAL_MAIN, "/second": LOCAL_SECOND, "/frame": FRAME}

    def respond(request_path):
        path = request_path.split("?")[0]
        if path == "/command":
            with open(command_file) as f:
                return 200, {"Content-Type": "text/plain", "Cache-Control": "no-store"}, f.read().encode()
        body = ("<!DOCTYPE html><html><head><meta charset='utf-8'></head><body><script>"
                f"const LOCAL_URL = 'http://localhost:{LOCAL_PORT}/';{COMMON}{pages.get(path, '')}"
                "</script></body></html>").encode()
        return 200, {"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store"}, body

    return LocalPageServer(LOCAL_PORT, report_log, respond)


class Session(PageSession):
    def __init__(self):
        super().__init__("kesta-events")

    def wait_for(self, predicate, what, timeout=20.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = [r for r in self.reports() if predicate(r)]
            if found:
                return found[-1]
            time.sleep(0.1)
        raise E2EError(f"never reported: {what}; reports: {self.reports()[-15:]}")

    def wait_for_step(self, step, timeout=20.0):
        return self.wait_for(lambda r: r["step"] == step, step, timeout)

    def events_since(self, count, doc=None):
        return [r for r in self.reports()[count:] if r["step"] in ("event", "raw") and (doc is None or r["doc"] == doc)]


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True, capture_output=True, timeout=10)


def focus(window):
    """Asks the window manager to activate the window, and gives it the
    keyboard focus directly too: a window manager may hold back an
    activation it thinks steals the focus."""
    xdotool("windowactivate", window)
    xdotool("windowfocus", "--sync", window)


def net_wm_state(window):
    return window_property(window, "_NET_WM_STATE")


def frame_position(window):
    """The top-left corner of the window manager's frame around `window`:
    the client's position less the frame's left and top extents."""
    client = window_geometry(window)
    extents = window_property(window, "_NET_FRAME_EXTENTS").split("=")[1]
    left, _right, top, _bottom = (int(v) for v in extents.split(","))
    return client.x - left, client.y - top


def expect_event(session, since, name, what, timeout=10.0):
    """The first report of the event `name` after the first `since` reports."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for r in session.reports()[since:]:
            if r["step"] == "event" and r["event"] == name:
                return r
        time.sleep(0.1)
    raise E2EError(f"never reported: {what}; reports: {session.reports()[since:]}")


def test_events_and_windows():
    session = Session()
    local = local_content(session.report_log, session.command_file)
    rc = tempfile.mktemp(prefix="kesta-openbox-", suffix=".xml")
    with open(rc, "w") as f:
        f.write(OPENBOX_RC)
    wm = subprocess.Popen(["openbox", "--config-file", rc], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1.0)
        env = {"REPORT_LOG": session.report_log, "COMMAND_FILE": session.command_file,
               "LOCAL_URL": f"http://localhost:{LOCAL_PORT}/"}
        with KestaProcess.staged(backend=BACKEND, extra_env=env) as kesta:
            kesta.start()
            subscribed = session.wait_for_step("subscribed", timeout=40)
            doc = subscribed["doc"]
            frame = session.wait_for_step("frame")
            assert frame["has_interface"] is False, frame
            window = find_window("Kesta", pid=kesta.pid)
            focus(window)
            time.sleep(0.5)

            # Focus goes to another program's window and comes back when
            # that one closes.
            mark = len(session.reports())
            other = subprocess.Popen(["xmessage", "-name", "kesta-other", "other program"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                expect_event(session, mark, "window:unfocused", "focus lost")
                mark = len(session.reports())
            finally:
                other.terminate()
                other.wait(10)
            focus(window)
            expect_event(session, mark, "window:focused", "focus gained")

            # Maximise and restore, full screen and back: each with its event.
            for key, entered, left, state in (("super+F10", "window:maximized", "window:unmaximized",
                                               "_NET_WM_STATE_MAXIMIZED_HORZ"),
                                              ("super+F11", "window:fullscreen_entered", "window:fullscreen_left",
                                               "_NET_WM_STATE_FULLSCREEN")):
                for name in (entered, left):
                    mark = len(session.reports())
                    xdotool("key", key)
                    expect_event(session, mark, name, name)
                    assert (state in net_wm_state(window)) == (name == entered), net_wm_state(window)
                    time.sleep(0.3)

            # Resized to the inner size the window has; moved to where its
            # frame is.
            mark = len(session.reports())
            xdotool("windowsize", window, 1200, 800)
            deadline = time.monotonic() + 10
            while True:
                resized = [r for r in session.reports()[mark:] if r["step"] == "event" and
                           r["event"] == "window:resized" and r["payload"] == {"width": 1200, "height": 800}]
                if resized or time.monotonic() > deadline:
                    break
                time.sleep(0.1)
            assert resized, session.reports()[mark:]
            resized = resized[0]
            geometry = window_geometry(window)
            assert (geometry.width, geometry.height) == (1200, 800), geometry
            mark = len(session.reports())
            xdotool("windowmove", window, 150, 100)
            time.sleep(1.0)
            moves = [r for r in session.reports()[mark:] if r["step"] == "event" and r["event"] == "window:moved"]
            assert moves, session.reports()[mark:]
            assert (moves[-1]["payload"]["x"], moves[-1]["payload"]["y"]) == frame_position(window), \
                (moves[-1], frame_position(window))

            events = [r for r in session.reports() if r["step"] == "event"]
            assert all(r["window"] == "main" and r["doc"] == doc for r in events), events
            assert resized["window"] == "main"
            # The frame of another origin heard none of it.
            assert not any(r["step"] == "frame raw" for r in session.reports())

            # Cancelled: the document hears nothing more, not even raw.
            session.command("cancel")
            session.wait_for_step("cancelled")
            mark = len(session.reports())
            for _ in range(2):
                xdotool("key", "super+F10")
                time.sleep(0.7)
            xdotool("windowsize", window, 1100, 750)
            time.sleep(1.0)
            assert "_NET_WM_STATE_MAXIMIZED_HORZ" not in net_wm_state(window)
            assert session.events_since(mark) == [], session.events_since(mark)

            # Subscribed again it hears; after a reload the new document
            # hears nothing.
            session.command("resubscribe")
            session.wait_for_step("resubscribed")
            mark = len(session.reports())
            xdotool("key", "super+F10")
            expect_event(session, mark, "window:maximized", "maximised after subscribing again")
            xdotool("key", "super+F10")
            time.sleep(0.7)
            session.command("reload")
            reloaded = session.wait_for_step("reloaded")
            assert reloaded["doc"] != doc
            mark = len(session.reports())
            for _ in range(2):
                xdotool("key", "super+F10")
                time.sleep(0.7)
            time.sleep(0.5)
            assert session.events_since(mark) == [], session.events_since(mark)

            # Local content opens a second window, sizes and centres it,
            # and the two pages exchange events.
            session.command("local")
            opened = session.wait_for_step("second opened", timeout=30)
            assert "error" not in opened, opened
            assert opened["created"] == {"label": "second"}
            assert opened["windows"] == ["main", "second"], opened
            assert [v["label"] for v in opened["webviews"]] == ["main", "second"], opened
            assert opened["webviews"][1]["url"] == f"http://localhost:{LOCAL_PORT}/second", opened
            second = find_window("Kesta second")
            geometry = window_geometry(second)
            assert (geometry.width, geometry.height) == (640, 480), geometry
            assert (opened["inner"]["x"], opened["inner"]["y"]) == (geometry.x, geometry.y), (opened, geometry)
            frame_x, frame_y = frame_position(second)
            assert (opened["outer"]["x"], opened["outer"]["y"]) == (frame_x, frame_y), opened
            # Centred on the 2560x1600 screen (openbox keeps no panel).
            assert abs(frame_x + opened["outerSize"]["width"] / 2 - 1280) <= 2, opened
            assert abs(frame_y + opened["outerSize"]["height"] / 2 - 800) <= 2, opened
            assert opened["view"]["width"] == 640 and 0 < opened["view"]["height"] < 480, opened
            to_second = session.wait_for_step("to-second")
            assert to_second["window"] == "main" and to_second["payload"] == {"hello": 1}, to_second
            from_second = session.wait_for_step("from-second")
            assert from_second["window"] == "second" and from_second["payload"] == {"answer": 2}, from_second

            # Closing "second" closes it alone; the backend runs on.
            session.command("close-second")
            closed = session.wait_for_step("second closed")
            assert closed["windows"] == ["main"], closed
            assert closed["refused"] == "a new window shows local content or the app's own pages only", closed
            assert find_windows("Kesta second") == []
            assert kesta.running()
            assert not any("shut down" in line.text for line in kesta.stdout_lines)

            # The backend's page in a window other than "main" may not listen.
            session.command("open-third")
            third_listen = session.wait_for_step("third listen", timeout=30)
            assert third_listen["ok"] is False and third_listen["error"] == "not allowed: event:listen", third_listen
            third = find_window("Kesta third")
            mark = len(session.reports())
            focus(third)
            xdotool("key", "super+F10")
            time.sleep(1.0)
            assert session.events_since(mark) == [], session.events_since(mark)

            # Closing "main" ends the program although "third" is open.
            session.command("close-main")
            kesta.wait_for_line("Sidecar shut down gracefully", timeout=15)
            kesta.wait_for_line("ExitRequested event received, shutting down...", timeout=10)
            assert kesta.wait(timeout=10) == 0
    finally:
        wm.terminate()
        wm.wait(10)
        local.close()
        os.unlink(rc)


if __name__ == "__main__":
    run_tests([("events_and_windows", test_events_and_windows)])
