"""Requests from page scripts in the real program: the backend's pages in the
window "main" get only the window's title-bar operations, local content under
the front-end address gets the broad set, the logging command is refused to
every page, and frames never speak for the document around them."""

import html
import http.server
import json
import os
import tempfile
import threading
import time
import urllib.parse

from kesta_e2e import E2EError, KestaProcess, find_window, run_tests

# Every page below runs `steps` (operation, arguments) one after the other
# and posts each outcome to "/report" of its own server as one JSON line.
RUNNER = r"""
async function runSteps(steps) {
  const report = (entry) => fetch("/report", {method: "POST", body: JSON.stringify(entry)});
  if (!window.__KESTA__) { await report({step: "interface", missing: true}); return; }
  for (const [cmd, args] of steps) {
    try {
      const value = await window.__KESTA__.invoke(cmd, args);
      await report({step: cmd, ok: true, value});
    } catch (e) {
      await report({step: cmd, ok: false, error: String(e.message)});
    }
  }
  await report({step: "done"});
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
fetch("/report", {method: "POST", body: JSON.stringify(outcome)});
"""

BACKEND = r'''#!/usr/bin/python3
import http.server, json, os, signal, sys
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
RUNNER = %r
FRAME_PROBE = %r
LOCAL_URL = os.environ["LOCAL_URL"]
def page(script):
    return ("<!DOCTYPE html><html><head><meta charset='utf-8'></head><body style='background:#203040'>"
            "<script>" + RUNNER + script + "</script></body></html>").encode()
MAIN = page("""
runSteps([["window:is_fullscreen", {}], ["app:version", {}], ["notification:notify", {"title": "t"}],
          ["window:set_title", {"title": "from the backend"}], ["log:write", {"message": "backend-log-probe"}],
          ["process:run", {"program": "desktop"}]])
  .then(() => { location.href = "%%s?frame=" + encodeURIComponent(location.origin + "/frame"); });
""" %% LOCAL_URL)
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args): pass
    def do_GET(self):
        body = page(FRAME_PROBE) if self.path.startswith("/frame") else MAIN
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
''' % (RUNNER, FRAME_PROBE)

LOCAL_PORT = 4000


def local_page(frame_url):
    steps = [["app:version", {}], ["log:write", {"message": "local-log-probe"}],
             ["process:run", {"program": "/bin/sh"}], ["window:set_title", {"title": "Kesta local"}]]
    return ("<!DOCTYPE html><html><head><meta charset='utf-8'></head><body>"
            f"<iframe src='{html.escape(frame_url, quote=True)}'></iframe>"
            f"<script>{RUNNER} runSteps({json.dumps(steps)});</script></body></html>").encode()


class LocalContent:
    """The front-end address, served by the test on localhost:4000."""

    def __init__(self, report_log):
        self.report_log = report_log
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
                body = local_page(query.get("frame", ["about:blank"])[0])
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                body = self.rfile.read(int(self.headers["Content-Length"])).decode()
                with open(outer.report_log, "a") as f:
                    f.write(json.dumps({"origin": "local", **json.loads(body)}) + "\n")
                self.send_response(204)
                self.end_headers()

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", LOCAL_PORT), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def read_reports(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def wait_for_reports(path, predicate, timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        reports = read_reports(path)
        if predicate(reports):
            return reports
        time.sleep(0.1)
    raise E2EError(f"reports never complete: {read_reports(path)}")


def outcome(reports, origin, step):
    found = [r for r in reports if r["origin"] == origin and r["step"] == step]
    if len(found) != 1:
        raise E2EError(f"{origin} {step}: {found} in {reports}")
    return found[0]


def test_each_origin_gets_what_the_table_grants():
    report_log = tempfile.mktemp(prefix="kesta-page-requests-")
    local = LocalContent(report_log)
    try:
        env = {"REPORT_LOG": report_log, "LOCAL_URL": f"http://localhost:{LOCAL_PORT}/"}
        with KestaProcess.staged(backend=BACKEND, extra_env=env) as kesta:
            kesta.start()
            kesta.wait_for_line("Starting sidecar channel (heartbeat + desktop commands)...", timeout=30)
            reports = wait_for_reports(report_log, lambda rs: any(
                r["origin"] == "backend" and r["step"] == "done" for r in rs))
            # The backend's page in "main": the title-bar operations only.
            fullscreen = outcome(reports, "backend", "window:is_fullscreen")
            assert fullscreen == {"origin": "backend", "step": "window:is_fullscreen", "ok": True,
                                  "value": False}, fullscreen
            for refused in ("app:version", "notification:notify", "window:set_title", "log:write",
                            "process:run"):
                entry = outcome(reports, "backend", refused)
                assert entry["ok"] is False and entry["error"] == f"not allowed: {refused}", entry
            assert find_window("Kesta", pid=kesta.pid)
            # Then the page moves itself to the front-end address: local
            # content, which may read the version and set the title. It
            # frames a page of the backend, which gets nothing from that.
            reports = wait_for_reports(report_log, lambda rs: any(
                r["origin"] == "local" and r["step"] == "done" for r in rs) and any(
                r["origin"] == "backend" and r["step"] == "frame" for r in rs))
            frame = outcome(reports, "backend", "frame")
            assert frame["has_interface"] is False and frame["reached_top"] is False, frame
            version = outcome(reports, "local", "app:version")
            assert version["ok"] is True and version["value"] == "0.11.1", version
            for refused in ("log:write", "process:run"):
                entry = outcome(reports, "local", refused)
                assert entry["ok"] is False and entry["error"] == f"not allowed: {refused}", entry
            title = outcome(reports, "local", "window:set_title")
            assert title["ok"] is True, title
            find_window("Kesta local", pid=kesta.pid, timeout=10)
            # Neither page's log line reached the log file.
            log_file = os.path.join(os.environ["XDG_STATE_HOME"], "app.kesta", "Kesta.log")
            with open(log_file, errors="replace") as f:
                logged = f.read()
            assert "log-probe" not in logged
            assert not any("log-probe" in line.text for line in kesta.stdout_lines)
    finally:
        local.close()


if __name__ == "__main__":
    run_tests([
        ("each_origin_gets_what_the_table_grants", test_each_origin_gets_what_the_table_grants),
    ])
