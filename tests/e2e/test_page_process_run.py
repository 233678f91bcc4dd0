"""process:run in the real program with the real release: local content runs
the packaged `desktop` beside the shell, which, started without the port and
the secret that the shell withholds from it, ends at once with status 1 and
one line saying what it lacks; the page receives that line within the
bounds, and the main thread answers other requests meanwhile. Arguments,
another program and the backend's page (127.0.0.1) are refused.

The shell's own backend here is a page server that sends the window to local
content: `desktop` beside the shell hands a start with PORT (the shell's
start of its backend) to it and any other start to the release's launcher,
as the shell finds it beside its executable."""

import json
import os
import tempfile
import time

from kesta_e2e import (
    E2EError,
    KestaProcess,
    LocalPageServer,
    lines_of,
    reporting_backend,
    run_tests,
)

LOCAL_PORT = 4000
BACKEND_DIR = os.environ["KESTA_BACKEND_DIR"]
# What the shell has in its own environment; the program must see neither.
SHELL_SECRET = "e2e-shell-secret-never-passed-on"
# process:run's bounds: 15 s, then SIGTERM and 2 s of grace.
RUN_BOUND = 17.0

DESKTOP = r"""#!/bin/sh
# The shell's start of its backend comes with PORT; any other start is the
# release's.
here=${0%/*}
if [ -n "${PORT:-}" ]; then
  exec /usr/bin/python3 "$here/page_backend.py"
fi
exec "$here/release_launcher" "$@"
"""

COMMON = r"""
const report = (entry) => fetch("/report", {method: "POST", body: JSON.stringify(entry)});
async function outcome(cmd, args) {
  try {
    return {ok: true, value: await window.__KESTA__.invoke(cmd, args)};
  } catch (e) {
    return {ok: false, error: String(e.message)};
  }
}
"""

# The backend's page: refused, then on to local content.
BACKEND_SCRIPT = COMMON + r"""
(async () => {
  await report({step: "backend run", ...(await outcome("process:run", {program: "desktop"}))});
  location.href = LOCAL_URL;
})();
"""

LOCAL_PAGE = ("<!DOCTYPE html><html><head><meta charset='utf-8'></head><body><script>" + COMMON + r"""
(async () => {
  const started = performance.now();
  const run = outcome("process:run", {program: "desktop"}).then((r) => ({...r, ms: performance.now() - started}));
  // Asked while the program runs: answered at once all the same.
  const version = await outcome("app:version");
  const versionMs = performance.now() - started;
  const ran = await run;
  await report({step: "run", run: ran, version, version_ms: versionMs});
  for (const [step, args] of [["with arguments", {program: "desktop", args: ["--version"]}],
                              ["with an empty argument", {program: "desktop", args: [""]}],
                              ["another program", {program: "/bin/sh"}],
                              ["a path to it", {program: "./desktop"}]]) {
    await report({step, ...(await outcome("process:run", args))});
  }
  await report({step: "done"});
})();
</script></body></html>""").encode()


def read_reports(path):
    return [json.loads(line) for line in lines_of(path) if line.strip()]


def wait_for_report(path, origin, step, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for report in read_reports(path):
            if report.get("origin") == origin and report.get("step") == step:
                return report
        time.sleep(0.1)
    raise E2EError(f"no report {origin} {step}; reports: {read_reports(path)}")


def staged(report_log):
    env = {"REPORT_LOG": report_log, "LOCAL_URL": f"http://localhost:{LOCAL_PORT}/",
           "SECRET_KEY_BASE": SHELL_SECRET, "PORT": "1"}
    kesta = KestaProcess.staged(backend=DESKTOP, beside={"backend": os.path.join(BACKEND_DIR, "backend")},
                                extra_env=env)
    with open(os.path.join(BACKEND_DIR, "desktop"), "rb") as source:
        launcher = source.read()
    path = os.path.join(kesta.directory, "release_launcher")
    with open(path, "wb") as f:
        f.write(launcher)
    os.chmod(path, 0o755)
    with open(os.path.join(kesta.directory, "page_backend.py"), "w") as f:
        f.write(reporting_backend(BACKEND_SCRIPT))
    return kesta


def test_local_content_runs_the_packaged_release_within_bounds():
    report_log = tempfile.mktemp(prefix="kesta-process-run-")
    local = LocalPageServer(LOCAL_PORT, report_log,
                            lambda path: (200, {"Content-Type": "text/html; charset=utf-8"}, LOCAL_PAGE))
    try:
        with staged(report_log) as kesta:
            kesta.start()
            refused = wait_for_report(report_log, "backend", "backend run", 40)
            assert refused["ok"] is False and refused["error"] == "not allowed: process:run", refused

            entry = wait_for_report(report_log, "local", "run", 60)
            run, version = entry["run"], entry["version"]
            assert run["ok"] is True, run
            answer = run["value"]
            output = answer["stdout"] + answer["stderr"]
            assert answer["code"] == 1 and answer["signal"] is None, answer
            assert answer["timed_out"] is False and answer["stdout_truncated"] is False, answer
            assert "[backend] PORT and SECRET_KEY_BASE are not set: this program is started by the Kesta shell" \
                in answer["stderr"], answer
            assert SHELL_SECRET not in output, answer
            # Well within the bounds: the release ends as soon as it has
            # booted far enough to read its environment.
            assert run["ms"] < RUN_BOUND * 1000, run
            # The main thread answered another request before the program
            # ended.
            assert version == {"ok": True, "value": "0.11.1"}, version
            assert entry["version_ms"] < run["ms"], entry

            wait_for_report(report_log, "local", "done", 30)
            for step in ("with arguments", "with an empty argument", "another program", "a path to it"):
                refusal = wait_for_report(report_log, "local", step, 1)
                assert refusal["ok"] is False and refusal["error"] == "not allowed: process:run", refusal
    finally:
        local.close()


if __name__ == "__main__":
    run_tests([("local content runs the packaged release within bounds",
                test_local_content_runs_the_packaged_release_within_bounds)])
