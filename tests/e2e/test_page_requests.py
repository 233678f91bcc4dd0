"""Requests from page scripts in the real program: the backend's pages in the
window "main" get only the window's title-bar operations, local content under
the front-end address gets the broad set, the logging command is refused to
every page, a request speaks for the document that sent it and never for
another, and the drag areas move and maximise the window."""

import html
import json
import os
import subprocess
import tempfile
import time
import urllib.parse

from kesta_e2e import (
    LocalPageServer,
    E2EError,
    KestaProcess,
    find_window,
    log_file,
    run_tests,
    wait_until,
    window_geometry,
    window_property,
)

# Every page below runs `steps` (operation, arguments) one after the other
# and posts each outcome to "/report" of its own server as one JSON line.
RUNNER = r"""
const report = (entry) => fetch("/report", {method: "POST", body: JSON.stringify(entry)});
async function runSteps(steps) {
  if (!window.__KESTA__) { await report({step: "interface", missing: true}); return; }
  for (const [cmd, args] of steps) {
    try {
      const value = await window.__KESTA__.invoke(cmd, args);
      await report({step: cmd, ok: true, value});
    } catch (e) {
      await report({step: cmd, ok: false, error: String(e.message)});
    }
  }
}
// A request sent by hand, with an address of its own making.
function rawRequest(id, cmd, claimedUrl) {
  return new Promise((resolve) => {
    window.addEventListener("kesta:reply", (event) => {
      const reply = JSON.parse(event.detail);
      if (reply.id === id) resolve(reply);
    });
    window.dispatchEvent(new CustomEvent("kesta:request",
        {detail: JSON.stringify({id, cmd, args: {}, url: claimedUrl})}));
  });
}
"""

# Runs in a frame of another origin: it has no interface of its own and
# cannot reach the top window's.
FRAME_PROBE = r"""
const outcome = {step: "frame", has_interface: typeof window.__KESTA__ !== "undefined"};
try {
  window.top.dispatchEvent(new CustomEvent("kesta:request",
      {detail: JSON.stringify({id: 1, cmd: "window:set_title", args: {title: "hijacked"}})}));
  outcome.reached_top = true;
} catch (e) {
  outcome.reached_top = false;
}
report(outcome);
"""

# The backend's first page: the requests of the table's edge cases, a request
# that claims to come from local content, then a request sent while the view
# already loads local content (slowly, so that this page is still there).
MAIN_SCRIPT = r"""
(async () => {
  history.replaceState(null, "", "/pretend");
  const raw = await rawRequest(999, "app:version", "http://localhost:4000/");
  await report({step: "claimed local", ok: raw.ok, error: raw.error});
  await runSteps([["window:is_fullscreen", {}], ["app:version", {}], ["notification:notify", {"title": "t"}],
                  ["window:set_title", {"title": "from the backend"}],
                  ["log:write", {"message": "backend-log-probe"}], ["path:resolve_directory", {"directory": "home"}],
                  ["window:scene_identifier", {}], ["process:run", {"program": "desktop"}]]);
  location.href = LOCAL_URL + "slow?next=" + encodeURIComponent(location.origin + "/drag");
  // A page on its way out may no longer fetch; a beacon still goes.
  const beacon = (entry) => navigator.sendBeacon("/report", JSON.stringify(entry));
  setTimeout(async () => {
    try {
      const value = await window.__KESTA__.invoke("app:version");
      beacon({step: "leaving", ok: true, value});
    } catch (e) {
      beacon({step: "leaving", ok: false, error: String(e.message)});
    }
  }, 700);
})();
"""

# The backend's second page, a drag area from edge to edge: asking for a drag
# with no button held is refused; then it waits for the test's pointer work
# and moves on to the front-end address.
DRAG_SCRIPT = r"""
(async () => {
  await runSteps([["window:start_dragging", {}]]);
  await report({step: "ready for the pointer"});
  while ((await (await fetch("/proceed")).text()) !== "yes") await new Promise((r) => setTimeout(r, 200));
  location.href = LOCAL_URL + "?frame=" + encodeURIComponent(location.origin + "/frame");
})();
"""

BACKEND = r'''#!/usr/bin/python3
import http.server, json, os, signal, sys
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
RUNNER, FRAME_PROBE, MAIN_SCRIPT, DRAG_SCRIPT = %r, %r, %r, %r
def page(script, body=""):
    return ("<!DOCTYPE html><html><head><meta charset='utf-8'><style>html, body {margin: 0; height: 100%%;}"
            "</style></head><body style='background:#203040'>" + body + "<script>" + RUNNER +
            "const LOCAL_URL = " + json.dumps(os.environ["LOCAL_URL"]) + ";" + script +
            "</script></body></html>").encode()
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args): pass
    def do_GET(self):
        if self.path.startswith("/proceed"):
            body = b"yes" if os.path.exists(os.environ["PROCEED_FLAG"]) else b"no"
        elif self.path.startswith("/frame"):
            body = page(FRAME_PROBE)
        elif self.path.startswith("/drag"):
            body = page(DRAG_SCRIPT, "<div data-kesta-drag-region style='height:100%%'></div>")
        else:
            body = page(MAIN_SCRIPT)
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"])).decode()
        with open(os.environ["REPORT_LOG"], "a") as f:
            f.write(json.dumps({"origin": "backend", **json.loads(body)}) + "\n")
        self.send_response(204)
        self.end_headers()
http.server.ThreadingHTTPServer(("127.0.0.1", int(os.environ["PORT"])), Handler).serve_forever()
''' % (RUNNER, FRAME_PROBE, MAIN_SCRIPT, DRAG_SCRIPT)

LOCAL_PORT = 4000
LOCAL_STEPS = [["app:version", {}], ["log:write", {"message": "local-log-probe"}],
               ["process:run", {"program": "/bin/sh"}], ["window:set_title", {"title": "Kesta local"}],
               ["app:runtime_version", {}], ["app:bundle_type", {}],
               ["path:resolve_directory", {"directory": "app_log"}], ["path:join", {"paths": "not a list"}],
               ["window:scene_identifier", {}]]


def local_page(frame_url):
    return ("<!DOCTYPE html><html><head><meta charset='utf-8'></head><body>"
            f"<iframe src='{html.escape(frame_url, quote=True)}'></iframe>"
            f"<script>{RUNNER} runSteps({json.dumps(LOCAL_STEPS)})"
            ".then(() => report({step: 'done'}));</script></body></html>").encode()


def local_content(report_log):
    """The front-end address: the local page, with the frame it is asked to
    show, and a slow page that then moves on."""

    def respond(request_path):
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(request_path).query)
        if request_path.startswith("/slow"):
            # Slow enough that the page that asked for it is still there a
            # while; then on to the backend's next page.
            time.sleep(3)
            return 302, {"Location": query["next"][0]}, b""
        body = local_page(query.get("frame", ["about:blank"])[0])
        return 200, {"Content-Type": "text/html; charset=utf-8"}, body

    return LocalPageServer(LOCAL_PORT, report_log, respond)


def read_reports(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def has(reports, origin, step):
    return any(r["origin"] == origin and r["step"] == step for r in reports)


def wait_for_reports(path, *wanted, timeout=30.0):
    """Waits until every (origin, step) in `wanted` has reported."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        reports = read_reports(path)
        if all(has(reports, origin, step) for origin, step in wanted):
            return reports
        time.sleep(0.1)
    raise E2EError(f"waited for {wanted}; reports: {read_reports(path)}")


def outcome(reports, origin, step):
    found = [r for r in reports if r["origin"] == origin and r["step"] == step]
    if len(found) != 1:
        raise E2EError(f"{origin} {step}: {found} in {reports}")
    return found[0]


def assert_refused(reports, origin, step, error=None):
    entry = outcome(reports, origin, step)
    assert entry["ok"] is False and entry["error"] == (error or f"not allowed: {step}"), entry


def webkit_version():
    """The version of the WebKitGTK library the program loads."""
    return subprocess.run(["pkg-config", "--modversion", "webkit2gtk-4.1"], check=True, capture_output=True,
                          text=True).stdout.strip()


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True, capture_output=True, timeout=10)


def is_maximized(window):
    return "_NET_WM_STATE_MAXIMIZED_HORZ" in window_property(window, "_NET_WM_STATE")


def check_drag_area(window):
    """A double click on the drag area maximises and restores the window; a
    press, a move and a release move it; a click alone leaves nothing stuck."""
    start = window_geometry(window)
    inside = (start.x + 300, start.y + 300)
    for want in (True, False):
        xdotool("mousemove", *inside, "sleep", "0.2", "click", "--repeat", "2", "--delay", "100", "1")
        wait_until(lambda: is_maximized(window) == want, 10.0, f"maximised is {want}")
        time.sleep(0.5)
    restored = window_geometry(window)
    inside = (restored.x + 300, restored.y + 300)
    xdotool("mousemove", *inside, "sleep", "0.3", "mousedown", "1", "sleep", "0.5")
    for step in range(1, 11):
        xdotool("mousemove", inside[0] + 15 * step, inside[1] + 10 * step, "sleep", "0.05")
    xdotool("sleep", "0.3", "mouseup", "1", "sleep", "0.5")
    moved = window_geometry(window)
    assert abs(moved.x - restored.x - 150) <= 20 and abs(moved.y - restored.y - 100) <= 20, (restored, moved)
    # The move ended with the release: the pointer goes on alone.
    xdotool("mousemove", moved.x + 600, moved.y + 500, "sleep", "0.5")
    assert window_geometry(window).x == moved.x, "the window still follows the pointer"


def test_each_page_gets_what_the_table_grants():
    report_log = tempfile.mktemp(prefix="kesta-page-requests-")
    proceed_flag = tempfile.mktemp(prefix="kesta-proceed-")
    local = local_content(report_log)
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1.0)
        env = {"REPORT_LOG": report_log, "PROCEED_FLAG": proceed_flag,
               "LOCAL_URL": f"http://localhost:{LOCAL_PORT}/"}
        with KestaProcess.staged(backend=BACKEND, extra_env=env) as kesta:
            kesta.start()
            kesta.wait_for_line("Starting sidecar channel (heartbeat + desktop commands)...", timeout=30)
            reports = wait_for_reports(report_log, ("backend", "process:run"), ("backend", "leaving"))
            # The address is the document's own, whatever the request says.
            assert_refused(reports, "backend", "claimed local", "not allowed: app:version")
            # The backend's page in "main": the title-bar operations only.
            fullscreen = outcome(reports, "backend", "window:is_fullscreen")
            assert fullscreen["ok"] is True and fullscreen["value"] is False, fullscreen
            for refused in ("app:version", "notification:notify", "window:set_title", "log:write", "process:run",
                            "path:resolve_directory", "window:scene_identifier"):
                assert_refused(reports, "backend", refused)
            # A page that is being replaced by local content speaks for
            # itself, never for the page that comes.
            leaving = outcome(reports, "backend", "leaving")
            assert leaving["ok"] is False and leaving["error"] in (
                "not allowed: app:version", "the page that sent this request is gone"), leaving

            reports = wait_for_reports(report_log, ("backend", "ready for the pointer"))
            assert_refused(reports, "backend", "window:start_dragging", "no primary button is held down")
            window = find_window("Kesta", pid=kesta.pid)
            check_drag_area(window)

            # Local content may read the version and set the title. It frames
            # a page of the backend, which gets nothing from that.
            open(proceed_flag, "w").close()
            reports = wait_for_reports(report_log, ("local", "done"), ("backend", "frame"))
            frame = outcome(reports, "backend", "frame")
            assert frame["has_interface"] is False and frame["reached_top"] is False, frame
            version = outcome(reports, "local", "app:version")
            assert version["ok"] is True and version["value"] == "0.11.1", version
            assert_refused(reports, "local", "log:write")
            assert_refused(reports, "local", "process:run")
            assert outcome(reports, "local", "window:set_title")["ok"] is True
            find_window("Kesta local", pid=kesta.pid, timeout=10)
            # WebKitGTK's own version, and a build folder is no package.
            runtime = outcome(reports, "local", "app:runtime_version")
            assert runtime["ok"] is True and runtime["value"] == webkit_version(), runtime
            assert outcome(reports, "local", "app:bundle_type")["value"] == "build folder"
            # The application's log folder is where its log file lies.
            log_folder = outcome(reports, "local", "path:resolve_directory")
            assert log_folder["ok"] is True and log_folder["value"] == os.path.dirname(log_file()), log_folder
            assert_refused(reports, "local", "path:join", '"paths" must be a list of strings')
            assert_refused(reports, "local", "window:scene_identifier",
                           "window:scene_identifier is not supported on this platform")
            # Neither page's log line reached the log file or the output.
            with open(log_file(), errors="replace") as f:
                assert "log-probe" not in f.read()
            assert not any("log-probe" in line.text for line in kesta.stdout_lines)
    finally:
        wm.terminate()
        wm.wait(10)
        local.close()


if __name__ == "__main__":
    run_tests([
        ("each_page_gets_what_the_table_grants", test_each_page_gets_what_the_table_grants),
    ])
