"""The windows of the app share one web process, sandboxed: local content in
"main" opens a second window, and both pages then live in the same
WebKitWebProcess (one, not one a window). Killing that process brings both
windows back: each reloads the page it showed."""

import json
import os
import signal
import tempfile

from kesta_e2e import (
    E2EError,
    KestaProcess,
    LocalPageServer,
    descendants,
    process_name,
    reporting_backend,
    run_tests,
    wait_until,
    web_processes,
)

LOCAL_PORT = 4000
LOCAL_URL = f"http://localhost:{LOCAL_PORT}/"

# The backend's page sends "main" on to local content.
BACKEND = reporting_backend('location.href = LOCAL_URL + "main";')

REPORT = 'const report = (entry) => fetch("/report", {method: "POST", body: JSON.stringify(entry)});'

# Opens "second" the first time it is served only, so that a reload after
# the crash does not ask for it again.
MAIN_FIRST = REPORT + """
(async () => {
  await report({loaded: "main"});
  await window.__KESTA__.invoke("webview:create_window",
      {label: "second", url: "%ssecond", title: "Kesta second", width: 600, height: 400});
})();
""" % LOCAL_URL
MAIN_AGAIN = REPORT + 'report({loaded: "main"});'
SECOND = REPORT + 'report({loaded: "second"});'


def loads(report_log):
    if not os.path.exists(report_log):
        return []
    with open(report_log) as f:
        return [json.loads(line).get("loaded") for line in f if line.strip()]


def test_two_windows_share_one_web_process_and_both_come_back_after_it_is_killed():
    report_log = tempfile.mktemp(prefix="kesta-shared-")
    served = {"/main": 0}

    def respond(request_path):
        path = request_path.split("?")[0]
        if path == "/main":
            served["/main"] += 1
            script = MAIN_FIRST if served["/main"] == 1 else MAIN_AGAIN
        elif path == "/second":
            script = SECOND
        else:
            return 404, {}, b""
        body = f"<!DOCTYPE html><html><body><script>{script}</script></body></html>".encode()
        return 200, {"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store"}, body

    server = LocalPageServer(LOCAL_PORT, report_log, respond)
    try:
        env = {"REPORT_LOG": report_log, "LOCAL_URL": LOCAL_URL}
        with KestaProcess.staged(backend=BACKEND, extra_env=env) as kesta:
            kesta.start()
            wait_until(lambda: sorted(loads(report_log)) == ["main", "second"], 40, "both windows' pages")
            processes = web_processes(kesta.pid)
            if len(processes) != 1:
                raise E2EError(f"{len(processes)} web processes for two windows: {processes}")
            shared = processes[0]
            # Sandboxed: the web process runs below bubblewrap.
            sandboxed = [p for p in descendants(kesta.pid) if process_name(p) == "bwrap" and shared in descendants(p)]
            if not sandboxed:
                raise E2EError("the web process runs outside the sandbox")

            os.kill(shared, signal.SIGKILL)
            wait_until(lambda: sorted(loads(report_log)) == ["main", "main", "second", "second"], 30,
                       "both windows' pages loaded again after the web process was killed")
            after = [p for p in web_processes(kesta.pid) if p != shared]
            print(f"  one web process ({shared}) for two windows; after it was killed: {after}", flush=True)
    finally:
        server.close()


if __name__ == "__main__":
    run_tests([("two windows share one web process and both come back after it is killed",
                test_two_windows_share_one_web_process_and_both_come_back_after_it_is_killed)])
