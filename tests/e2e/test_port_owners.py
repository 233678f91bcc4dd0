"""Who listens on a port decides what the shell trusts there, with a second
local user (the system user "daemon") playing someone else on the machine:

- a server of that user on the front-end address (localhost:4000), which the
  backend's page navigates to, gets "not allowed" for local content's
  operations, and its document keeps getting nothing after the user's own
  server takes the port back; so does the same page served by the user's own
  server afterwards, for the rest of the run, and the log says why;
- that user listening first on the port chosen for the backend
  (DESKTOP_PORT): the window keeps its loading page and never asks that
  server for anything, and shows the backend once the backend listens."""

import os
import pwd
import time

from kesta_e2e import (
    PAGE_FOLLOW_COMMANDS,
    E2EError,
    KestaProcess,
    PageServerProcess,
    SharedFolder,
    find_window,
    find_windows,
    free_port,
    lines_of,
    log_file,
    reporting_backend,
    run_tests,
    wait_for_colour,
    wait_for_loading_page,
    wait_until,
)

OTHER_USER = "daemon"
LOCAL_PORT = 4000
LOCAL_URL = f"http://localhost:{LOCAL_PORT}/"

# Local content's operations, one of each kind the review named.
STEPS = [["app:version", {}], ["path:resolve_directory", {"directory": "home"}], ["webview:list_webviews", {}],
         ["notification:is_permission_granted", {}], ["window:set_title", {"title": "Kesta local"}]]

# The page at the front-end address, whoever serves it: it runs the steps
# once as it loads and again on "run", reloads on "reload", and reports each
# outcome with its document's name and the round.
LOCAL_PAGE = ("""<!DOCTYPE html><html><head><meta charset="utf-8"></head><body><script>
const DOC = Math.random().toString(36).slice(2);
const report = (entry) => fetch("/report", {method: "POST", body: JSON.stringify({doc: DOC, ...entry})});
""" + PAGE_FOLLOW_COMMANDS + """
const STEPS = %s;
let round = 0;
async function runSteps() {
  round += 1;
  for (const [cmd, args] of STEPS) {
    try {
      const value = await window.__KESTA__.invoke(cmd, args);
      await report({round, step: cmd, ok: true, value});
    } catch (e) {
      await report({round, step: cmd, ok: false, error: String(e.message)});
    }
  }
  await report({round, step: "done"});
}
(async () => {
  await runSteps();
  await followCommands({run: runSteps, reload: () => location.reload()});
})();
</script></body></html>""" % (STEPS,)).encode()

# What the other user serves on the backend's port: a page of a colour of
# its own, noted in the report log should anything ask for it.
SQUATTER_PAGE = b"<!DOCTYPE html><html><body style='margin: 0; height: 100vh; background: #ff00ff'></body></html>"
BACKEND_COLOUR = (0x1E, 0x90, 0xFF)


def uid_of(user):
    return pwd.getpwnam(user).pw_uid


def log_lines():
    return lines_of(log_file())


def outcomes(folder, doc, round_number):
    """The steps' outcomes of one round of one document, once it is done."""
    reports = [r for r in folder.reports()
               if r["origin"] == "local" and r.get("doc") == doc and r.get("round") == round_number]
    if not any(r["step"] == "done" for r in reports):
        return None
    return {r["step"]: r for r in reports if r["step"] != "done"}


def wait_for_round(folder, round_number, exclude=(), timeout=30.0):
    """The first document other than those in `exclude` to finish the
    round: (its name, its outcomes)."""
    def finished():
        for report in folder.reports():
            doc = report.get("doc")
            if report["origin"] == "local" and doc not in exclude:
                found = outcomes(folder, doc, round_number)
                if found:
                    return doc, found
        return None
    return wait_until(finished, timeout, f"round {round_number} of a new document")


def assert_all_refused(found, what):
    for cmd, _ in STEPS:
        entry = found[cmd]
        if entry["ok"] or entry["error"] != f"not allowed: {cmd}":
            raise E2EError(f"{what}: {cmd} gave {entry}")


def test_front_end_of_another_user_gets_nothing():
    folder = SharedFolder()
    other = PageServerProcess(LOCAL_PORT, "local", folder, LOCAL_PAGE, user=OTHER_USER)
    own = None
    try:
        env = {"REPORT_LOG": folder.report_log, "LOCAL_URL": LOCAL_URL}
        with KestaProcess.staged(backend=reporting_backend("location.href = LOCAL_URL;"), extra_env=env) as kesta:
            kesta.start()
            doc, found = wait_for_round(folder, 1)
            assert_all_refused(found, "the other user's page")
            if find_windows("Kesta local"):
                raise E2EError("the other user's page set the title")
            # One line says why, for the commit and every refusal after it.
            why = (f"window \"main\": {LOCAL_URL} is treated as remote content: its document was loaded while "
                   f"port {LOCAL_PORT} of the loopback has a listener of user {uid_of(OTHER_USER)}, and the shell "
                   f"runs as user {os.geteuid()}")
            wait_until(lambda: any(line.endswith(why) for line in log_lines()), 10.0, "the refusal's log line")
            refusals = [line for line in log_lines() if "is treated as remote content" in line]
            if len(refusals) != 1:
                raise E2EError(f"refusals logged: {refusals}")
            if any("entered local content" in line for line in log_lines()):
                raise E2EError("the other user's page was logged as local content")

            # The user's own server takes the port: the document that the
            # other user served still gets nothing.
            other.close()
            own = PageServerProcess(LOCAL_PORT, "local", folder, LOCAL_PAGE)
            folder.command("run")
            again = wait_until(lambda: outcomes(folder, doc, 2), 30.0, "the second round of the first document")
            assert_all_refused(again, "the other user's page after the port changed hands")

            # Loaded again from the user's own server, the page still gets
            # nothing: in this run the other user's page could have left a
            # service worker, storage or cookies for the origin.
            folder.command("reload")
            _, found = wait_for_round(folder, 1, exclude={doc})
            assert_all_refused(found, "the user's own page in a run where another user held the port")
            if any("entered local content" in line for line in log_lines()):
                raise E2EError("a page was logged as local content in a run where another user held the port")
    finally:
        other.close()
        if own:
            own.close()
        folder.remove()


def test_another_users_listener_on_the_backends_port_is_never_shown():
    folder = SharedFolder()
    port = free_port()
    squatter = PageServerProcess(port, "squatter", folder, SQUATTER_PAGE, user=OTHER_USER)
    may_listen = os.path.join(folder.path, "the backend may listen")
    requests = os.path.join(folder.path, "the backend's requests")
    env = {"DESKTOP_PORT": str(port), "STANDIN_LISTEN_WHEN": may_listen, "STANDIN_REQUEST_LOG": requests}
    try:
        with KestaProcess.staged(backend_file=os.environ["KESTA_STANDIN"], extra_env=env) as kesta:
            kesta.start()
            address = f"127.0.0.1:{port}"
            kesta.wait_for_line(f"Waiting for the Elixir server to start on {address}...", exact=True, timeout=20)
            window = find_window("Kesta", pid=kesta.pid)
            # Many probes meet the other user's listener meanwhile.
            time.sleep(5)
            wait_for_loading_page(window)
            if any(line.startswith("Starting sidecar channel") for line in kesta.output()):
                raise E2EError("the channel started on the other user's listener")
            held = (f"{address} is held by a listener of user {uid_of(OTHER_USER)} that the shell did not start; "
                    "the window waits for the backend's own listener")
            logged = [line for line in log_lines() if line.endswith(held)]
            if len(logged) != 1:
                raise E2EError(f"the other user's listener was logged {len(logged)} times, not once: {log_lines()}")

            # The other user goes; the backend listens and is shown.
            squatter.close()
            open(may_listen, "w").close()
            kesta.wait_for_line("Starting sidecar channel (heartbeat + desktop commands)...", exact=True, timeout=20)
            wait_for_colour(window, 40, 40, BACKEND_COLOUR, timeout=30)
            if "/" not in lines_of(requests):
                raise E2EError(f"the backend's requests: {lines_of(requests)}")
            asked = [r for r in folder.reports() if r["origin"] == "squatter"]
            if asked:
                raise E2EError(f"the other user's server was asked for pages: {asked}")
            # The printed lines are those of any start.
            shell_lines = [l for l in kesta.output() if l.startswith(("Sidecar process", "Waiting for", "Starting"))]
            if [l.split(":")[0] for l in shell_lines] != ["Sidecar process started with PID",
                                                         "Waiting for the Elixir server to start on 127.0.0.1",
                                                         "Starting sidecar channel (heartbeat + desktop commands)..."]:
                raise E2EError(f"printed lines: {shell_lines}")
    finally:
        squatter.close()
        folder.remove()


if __name__ == "__main__":
    if os.geteuid() != 0:
        raise SystemExit("these tests run as root, to play another user with setpriv")
    run_tests([
        ("front end of another user gets nothing", test_front_end_of_another_user_gets_nothing),
        ("another user's listener on the backend's port is never shown",
         test_another_users_listener_on_the_backends_port_is_never_shown),
    ])
