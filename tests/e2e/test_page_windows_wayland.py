"""What a Wayland compositor keeps from a client, as page scripts see it
(under sway on its headless backend): the pointer's place on the screen,
the minimised state and staying on top are errors that say so, never
invented values; the monitors and the window's other states answer as
under X."""

import json
import os
import tempfile
import time

from kesta_e2e import E2EError, KestaProcess, LocalPageServer, run_tests

LOCAL_PORT = 4000

# Each step's outcome, reported to the local server.
LOCAL_PAGE = r"""
const STEPS = [["window:cursor_position", {}], ["window:is_minimized", {}],
               ["window:set_always_on_top", {always_on_top: true}], ["window:set_always_on_top", {always_on_top: false}],
               ["window:is_always_on_top", {}], ["window:primary_monitor", {}], ["window:available_monitors", {}],
               ["window:current_monitor", {}], ["window:is_visible", {}], ["window:is_resizable", {}]];
(async () => {
  const outcomes = [];
  for (const [cmd, args] of STEPS) {
    try {
      outcomes.push({cmd, ok: true, value: await window.__KESTA__.invoke(cmd, args)});
    } catch (e) {
      outcomes.push({cmd, ok: false, error: String(e.message)});
    }
  }
  await fetch("/report", {method: "POST", body: JSON.stringify({step: "outcomes", outcomes})});
})();
"""

# The backend sends its window on to local content at once.
BACKEND = r'''#!/usr/bin/python3
import http.server, os, signal, sys
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args): pass
    def do_GET(self):
        body = ("<!DOCTYPE html><script>location.href = 'http://localhost:%d/';</script>").encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
http.server.ThreadingHTTPServer(("127.0.0.1", int(os.environ["PORT"])), Handler).serve_forever()
''' % LOCAL_PORT


def test_what_the_compositor_keeps_to_itself():
    report_log = tempfile.mktemp(prefix="kesta-wayland-windows-")
    page = ("<!DOCTYPE html><html><head><meta charset='utf-8'></head><body><script>"
            f"{LOCAL_PAGE}</script></body></html>").encode()
    local = LocalPageServer(LOCAL_PORT, report_log,
                            lambda path: (200, {"Content-Type": "text/html; charset=utf-8"}, page))
    try:
        with KestaProcess.staged(backend=BACKEND) as kesta:
            kesta.start()
            deadline = time.monotonic() + 40
            while not os.path.exists(report_log):
                if time.monotonic() > deadline:
                    raise E2EError("the local page never reported")
                time.sleep(0.1)
            time.sleep(0.3)
            with open(report_log) as f:
                got = json.loads(f.readline())["outcomes"]
            expected_errors = {
                0: "a Wayland compositor does not tell where the pointer is on the screen",
                1: "a Wayland compositor does not tell a window whether it is minimised",
                2: "a Wayland compositor does not let a window keep itself on top",
            }
            for index, error in expected_errors.items():
                assert got[index] == {"cmd": got[index]["cmd"], "ok": False, "error": error}, got[index]
            # Asking not to stay on top asks for nothing the compositor refuses.
            assert got[3]["ok"] is True and got[3]["value"] is None, got[3]
            assert got[4] == {"cmd": "window:is_always_on_top", "ok": True, "value": False}, got[4]
            # No primary monitor under Wayland; the one output of the session.
            assert got[5]["value"] is None, got[5]
            width, height = (int(v) for v in os.environ["KESTA_E2E_SCREEN"].split("x"))
            monitors = got[6]["value"]
            assert len(monitors) == 1 and monitors[0]["size"] == {"width": width, "height": height}, monitors
            assert got[7]["value"] == monitors[0], got[7]
            assert got[8]["value"] is True and got[9]["value"] is True, got[8:]
    finally:
        local.close()


if __name__ == "__main__":
    run_tests([("what the compositor keeps to itself", test_what_the_compositor_keeps_to_itself)])
