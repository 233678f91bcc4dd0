"""The application menu's keys in the real program: Control-Q quits through
the menu's path, also when the backend ignores SIGTERM or has already died,
the Edit shortcuts work in text fields of the backend's page when a user types
them, and a page that handles a shortcut itself gets it first."""

import json
import os
import signal
import tempfile
import time

from kesta_e2e import (
    E2EError,
    KestaProcess,
    click,
    find_window,
    focus_and_send_keys,
    process_alive,
    run_tests,
    type_text,
)

STANDIN = os.environ["KESTA_STANDIN"]

# A backend whose page has two text fields at known places; every change of a
# field's value is posted back and written to FIELDS_LOG as "<id>=<value>".
FIELDS_BACKEND = r'''#!/usr/bin/python3
import http.server, os, signal, sys
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
PAGE = b"""<!DOCTYPE html><html><head><meta charset="utf-8"><style>
body { margin: 0; background: #203040; }
input { position: absolute; left: 100px; width: 400px; height: 40px; font-size: 20px; }
#a { top: 100px; } #b { top: 200px; } #c { top: 300px; }
</style></head><body>
<input id="a"><input id="b"><input id="c">
<script>
// The third field has an undo of its own, as an editor in a page would.
document.getElementById("c").addEventListener("keydown", e => {
  if (e.ctrlKey && e.key === "z") {
    e.preventDefault();
    fetch("/field", {method: "POST", body: "c=own undo"});
  }
});
for (const id of ["a", "b", "c"]) {
  document.getElementById(id).addEventListener("input", e =>
    fetch("/field", {method: "POST", body: id + "=" + e.target.value}));
}
document.title = "fields ready";
</script></body></html>"""
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args): pass
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()
        self.wfile.write(PAGE)
    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"])).decode()
        with open(os.environ["FIELDS_LOG"], "a") as f:
            f.write(body + "\n")
        self.send_response(204)
        self.end_headers()
http.server.ThreadingHTTPServer(("127.0.0.1", int(os.environ["PORT"])), Handler).serve_forever()
'''


def wait_for_field(log, expected, timeout=15.0):
    """Waits until the last reported value of a field is `expected`."""
    field, _, value = expected.partition("=")
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        if os.path.exists(log):
            with open(log) as f:
                values = [line.rstrip("\n") for line in f if line.startswith(field + "=")]
            if values:
                last = values[-1]
                if last == expected:
                    return
        time.sleep(0.1)
    raise E2EError(f"field {field} is {last!r}, not {expected!r}")


def start_and_connect(kesta):
    """Starts the program with a stand-in that opens the channel; returns the
    backend's pid and the window once the channel is connected. The stand-in
    sets up its signal handling before it opens the channel."""
    kesta.start()
    started = kesta.wait_for_line("Sidecar process started with PID: ", timeout=30)
    kesta.wait_for_line("Connected to sidecar channel", timeout=30)
    return int(started.text.rsplit(" ", 1)[1]), find_window("Kesta", pid=kesta.pid)


def test_control_q_quits_through_the_menu_with_its_lines_in_order():
    channel_log = tempfile.mktemp(prefix="kesta-channel-")
    env = {"STANDIN_CHANNEL": "1", "STANDIN_CHANNEL_LOG": channel_log}
    with KestaProcess.staged(backend_file=STANDIN, extra_env=env) as kesta:
        pid, window = start_and_connect(kesta)
        focus_and_send_keys(window, "ctrl+q")
        assert kesta.wait(timeout=20) == 0
        exited = time.monotonic()

        expected = [
            'Menu event received: MenuId("quit")',
            "Quit menu item clicked (CMD+Q), shutting down gracefully...",
            f"Attempting graceful shutdown of sidecar (PID: {pid})...",
            "Sidecar shut down gracefully",
        ]
        lines = [line.text for line in kesta.stdout_lines]
        positions = [lines.index(text) for text in expected]
        assert positions == sorted(positions), lines
        assert "Graceful shutdown timeout, forcing kill..." not in lines
        # The quit path ends the process itself; no exit request is raised.
        assert "ExitRequested event received, shutting down..." not in lines
        # The process ends about 500 ms after the backend stop.
        stopped = next(l.time for l in kesta.stdout_lines if l.text == "Sidecar shut down gracefully")
        assert 0.4 <= exited - stopped <= 3.0, exited - stopped
        # The quit item sends no event to the backend.
        with open(channel_log) as f:
            received = [json.loads(line) for line in f if line.strip()]
        assert all(m.get("type") == "heartbeat" for m in received), received
        assert received, "the backend never heard from the shell"


MENU_LINE = 'Menu event received: MenuId("quit")'
QUIT_LINE = "Quit menu item clicked (CMD+Q), shutting down gracefully..."
ATTEMPT_PREFIX = "Attempting graceful shutdown of sidecar (PID: "
TIMEOUT_LINE = "Graceful shutdown timeout, forcing kill..."
SIGKILL_LINE = "Sending SIGKILL to sidecar..."
DONE_LINE = "Sidecar shut down gracefully"
EXIT_REQUESTED_LINE = "ExitRequested event received, shutting down..."
# The lines of the ways out; log records and channel lines may come between
# them and are left out of the comparison.
WAY_OUT_LINES = (MENU_LINE, QUIT_LINE, ATTEMPT_PREFIX, TIMEOUT_LINE, SIGKILL_LINE, DONE_LINE, EXIT_REQUESTED_LINE)


def kill_backend_and_wait_for_its_reaping(kesta, pid):
    """Ends the backend behind the shell's back; the shell, still running,
    must collect it, or it would stay a zombie that answers every probe."""
    os.kill(pid, signal.SIGKILL)
    deadline = time.monotonic() + 5
    while os.path.exists(f"/proc/{pid}"):
        if time.monotonic() > deadline:
            raise E2EError(f"the dead backend {pid} was not reaped by the running shell")
        time.sleep(0.05)
    assert kesta.running(), "the shell ended with its backend"


def assert_reaped_while_the_shell_runs(kesta, pid, timeout=15.0):
    """The backend disappears from /proc, zombie included, while the shell
    still runs: the shell collected it itself. A backend the shell left
    unreaped would only go once its parent ended."""
    deadline = time.monotonic() + timeout
    while True:
        # The backend first, then the shell: a shell seen alive after the
        # backend was seen gone was its parent until the backend went.
        gone = not os.path.exists(f"/proc/{pid}")
        if gone and process_alive(kesta.pid):
            return
        if not process_alive(kesta.pid):
            raise E2EError(f"the shell ended before it reaped its backend {pid}")
        if time.monotonic() > deadline:
            raise E2EError(f"backend {pid} still there {timeout}s after the quit")
        time.sleep(0.01)


# name, stand-in environment, what happens before the quit, the lines after
# the graceful attempt, and the bounds in seconds from the attempt line to
# the first of them.
QUIT_CASES = [
    ("ignoring_sigterm", {"STANDIN_IGNORE_TERM": "1"}, None, [TIMEOUT_LINE, SIGKILL_LINE], (1.9, 3.0)),
    ("already_dead", {}, kill_backend_and_wait_for_its_reaping, [DONE_LINE], (0.0, 0.5)),
]


def check_control_q_stops_the_backend(env, before_quit, after_attempt, bounds):
    env = dict(env, STANDIN_CHANNEL="1")
    with KestaProcess.staged(backend_file=STANDIN, extra_env=env) as kesta:
        pid, window = start_and_connect(kesta)
        if before_quit is not None:
            before_quit(kesta, pid)
        before = len(kesta.stdout_lines)
        focus_and_send_keys(window, "ctrl+q")
        assert_reaped_while_the_shell_runs(kesta, pid)
        status = kesta.wait(timeout=20)
        exited = time.monotonic()
        assert status == 0, status

        attempt = f"{ATTEMPT_PREFIX}{pid})..."
        expected = [MENU_LINE, QUIT_LINE, attempt, *after_attempt]
        stdout = kesta.stdout_lines[before:]
        lines = [l.text for l in stdout if l.text.startswith(WAY_OUT_LINES)]
        assert lines == expected, f"lines {lines}, expected {expected}; stdout was {[l.text for l in stdout]}"

        attempted = next(l.time for l in stdout if l.text == attempt)
        answered = next(l.time for l in stdout if l.text == after_attempt[0])
        low, high = bounds
        assert low <= answered - attempted <= high, f"{after_attempt[0]!r} {answered - attempted:.2f}s after the attempt"
        # The process ends about 500 ms after the backend stop.
        stopped = next(l.time for l in stdout if l.text == after_attempt[-1])
        assert 0.4 <= exited - stopped <= 3.0, exited - stopped
        assert not os.path.exists(f"/proc/{pid}"), f"backend {pid} is still there"


QUIT_TESTS = [
    (f"control_q_with_backend_{name}", lambda env=env, before=before, after=after, bounds=bounds:
     check_control_q_stops_the_backend(env, before, after, bounds))
    for name, env, before, after, bounds in QUIT_CASES
]


def test_edit_shortcuts_work_in_text_fields_of_the_page():
    fields_log = tempfile.mktemp(prefix="kesta-fields-")
    with KestaProcess.staged(backend=FIELDS_BACKEND, extra_env={"FIELDS_LOG": fields_log}) as kesta:
        kesta.start()
        kesta.wait_for_line("Starting sidecar channel (heartbeat + desktop commands)...", timeout=30)
        window = find_window("Kesta", pid=kesta.pid)
        # The page is served once the backend listens; wait for the first
        # field to take typed text, which shows the page is there.
        deadline = time.monotonic() + 20
        while True:
            click(window, 300, 140)
            type_text("x")
            try:
                wait_for_field(fields_log, "a=x", timeout=1.5)
                break
            except E2EError:
                if time.monotonic() > deadline:
                    raise
        focus_and_send_keys(window, "BackSpace")
        wait_for_field(fields_log, "a=")

        type_text("hello kesta")
        wait_for_field(fields_log, "a=hello kesta")
        # Select all and copy in the first field, paste into the second.
        focus_and_send_keys(window, "ctrl+a", "ctrl+c")
        click(window, 300, 240)
        focus_and_send_keys(window, "ctrl+v")
        wait_for_field(fields_log, "b=hello kesta")
        # Undo takes the paste back; the first field still holds its text.
        focus_and_send_keys(window, "ctrl+z")
        wait_for_field(fields_log, "b=")
        # Cut from the first field empties it; pasting puts the text back.
        click(window, 300, 140)
        focus_and_send_keys(window, "ctrl+a", "ctrl+x")
        wait_for_field(fields_log, "a=")
        focus_and_send_keys(window, "ctrl+v")
        wait_for_field(fields_log, "a=hello kesta")
        # A page that handles a shortcut itself gets it before the menu does.
        click(window, 300, 340)
        type_text("abc")
        wait_for_field(fields_log, "c=abc")
        focus_and_send_keys(window, "ctrl+z")
        wait_for_field(fields_log, "c=own undo")
        # Control-Q, which the page leaves alone, still reaches the menu.
        focus_and_send_keys(window, "ctrl+q")
        assert kesta.wait(timeout=20) == 0


if __name__ == "__main__":
    run_tests([
        ("control_q_quits_through_the_menu_with_its_lines_in_order",
         test_control_q_quits_through_the_menu_with_its_lines_in_order),
        *QUIT_TESTS,
        ("edit_shortcuts_work_in_text_fields_of_the_page", test_edit_shortcuts_work_in_text_fields_of_the_page),
    ])
