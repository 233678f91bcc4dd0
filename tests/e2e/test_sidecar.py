"""The backend sidecar with the real program under Xvfb: the window moves
from the loading page to the backend's page, the start-up lines come in
order, the backend receives exactly its argument and environment, its
output is forwarded line by line without its standard error, and every way
out (window close, SIGTERM, SIGINT, SIGHUP) stops the backend, whether it
obeys SIGTERM, ignores it or has already died, and ends with status 0. A
`desktop` that is missing or not executable ends the program at start with
its one fatal line, leaving neither a window nor a process behind."""

import json
import os
import re
import signal
import subprocess
import time
import uuid

from kesta_e2e import (
    E2EError,
    KestaProcess,
    find_window,
    find_windows,
    live_processes_where,
    process_name,
    run_tests,
    wait_for_colour,
)

STANDIN = os.environ["KESTA_STANDIN"]
PAGE_COLOUR = (0x1E, 0x90, 0xFF)
REPLACEMENT = "\ufffd"


def staged(**env):
    return KestaProcess.staged(backend_file=STANDIN, extra_env=env)


def started_pid(kesta):
    line = kesta.wait_for_line("Sidecar process started with PID: ", timeout=20)
    return int(line.text.rsplit(" ", 1)[1])


def assert_gone(pid, timeout=3.0):
    """Neither running nor a zombie: /proc has no entry for it."""
    deadline = time.monotonic() + timeout
    while os.path.exists(f"/proc/{pid}"):
        if time.monotonic() > deadline:
            raise E2EError(f"backend {pid} is still there")
        time.sleep(0.05)


def expect(condition, message):
    if not condition:
        raise E2EError(message)


def test_ready_backend_is_shown_and_gets_exactly_its_start():
    report_dir = os.environ.get("TMPDIR", "/tmp")
    report = os.path.join(report_dir, "standin-report.json")
    if os.path.exists(report):
        os.remove(report)
    with staged(STANDIN_REPORT=report, STANDIN_STDOUT_LINES="alpha\\n\\nomega", STANDIN_ODD_LINES="1",
                STANDIN_STDERR_ONLY="1", KESTA_E2E_MARK="inherited") as kesta:
        kesta.start()
        pid = started_pid(kesta)
        window = find_window("Kesta", pid=kesta.pid)
        channel = kesta.wait_for_line("Starting sidecar channel (heartbeat + desktop commands)...", exact=True,
                                      timeout=30)
        wait_for_colour(window, 40, 40, PAGE_COLOUR, timeout=30)

        out = kesta.output()
        waiting = [l for l in out if l.startswith("Waiting for the Elixir server to start on ")]
        expect(len(waiting) == 1, f"one waiting line expected: {out}")
        port = int(re.fullmatch(r"Waiting for the Elixir server to start on 127\.0\.0\.1:(\d+)\.\.\.",
                                waiting[0]).group(1))
        order = [out.index(f"Sidecar process started with PID: {pid}"), out.index(waiting[0]),
                 out.index(channel.text)]
        expect(order == sorted(order), f"lines out of order: {out}")

        forwarded = ["alpha", "", "omega", "crlf line", f"bad {REPLACEMENT}{REPLACEMENT} utf8 {REPLACEMENT} end",
                     "two cr\r"]
        deadline = time.monotonic() + 10
        while not all(line in kesta.output() for line in forwarded) and time.monotonic() < deadline:
            time.sleep(0.1)
        out = kesta.output()
        # The shell's own lines may come between them, but not reorder them.
        shell_lines = ("Sidecar process", "Waiting for", "Starting sidecar")
        own = [l for l in out[out.index("alpha"):] if not l.startswith(shell_lines)]
        expect(own[:len(forwarded)] == forwarded, f"forwarded lines: {out}")
        for line in forwarded:
            if line:
                expect(out.count(line) == 1, f"{line!r} forwarded {out.count(line)} times: {out}")
        everything = out + kesta.output("stderr")
        expect(not any("stderr line" in l for l in everything), "the backend's standard error leaked")

        data = json.load(open(report))
        expect(data["argv"] == ["--no-halt"], f"argv {data['argv']}")
        expect(data["env"]["PORT"] == str(port), f"PORT {data['env']['PORT']} vs {port}")
        expect(re.fullmatch(r"[0-9a-f]{96}", data["env"]["SECRET_KEY_BASE"]) is not None, "secret form")
        expect(data["env"]["KESTA_E2E_MARK"] == "inherited", "inherited environment")
        expect(data["stdin_open"], "standard input must stay open")
        expect(not any(data["env"]["SECRET_KEY_BASE"] in l for l in everything), "the secret was printed")
        os.remove(report)


def stop_by(way, kesta, window):
    if way == "window close":
        # openbox closes the window with WM_DELETE_WINDOW, as its close button does.
        subprocess.run(["xdotool", "windowactivate", "--sync", str(window)], check=False, timeout=10)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "alt+F4"], check=True, timeout=10)
    else:
        kesta.process.send_signal(way)


LOG_RECORD = re.compile(r"^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[[^\]]*\]\[[A-Z]+\] ")


def check_stop(way, backend_env, expect_lines, min_seconds, max_seconds):
    with staged(**backend_env) as kesta:
        kesta.start()
        pid = started_pid(kesta)
        window = find_window("Kesta", pid=kesta.pid)
        kesta.wait_for_line("Waiting for the Elixir server", timeout=20)
        if backend_env.get("STANDIN_EXIT_AT_ONCE") is not None:
            assert_gone(pid, timeout=10)
        else:
            time.sleep(1.0)  # let the stand-in install its signal handling
        before = len(kesta.output())
        started = time.monotonic()
        stop_by(way, kesta, window)
        status = kesta.wait(timeout=15)
        took = time.monotonic() - started
        expect(status == 0, f"{way}: exit status {status}")
        lines = kesta.output()[before:]
        lines = [l for l in lines if not l.startswith("Starting sidecar channel")]
        # The platform's log records share standard output (a page load cut
        # short by the stop, say); only the shell's own lines are compared.
        lines = [l for l in lines if not LOG_RECORD.match(l)]
        wanted = [l.format(pid=pid) for l in expect_lines]
        if way == "window close":
            wanted = wanted + ["ExitRequested event received, shutting down..."]
        else:
            wanted = ["ExitRequested event received, shutting down..."] + wanted
        expect(lines == wanted, f"{way}: lines {lines}, expected {wanted}")
        expect(min_seconds <= took <= max_seconds, f"{way}: took {took:.2f}s")
        assert_gone(pid)


GRACEFUL = ["Attempting graceful shutdown of sidecar (PID: {pid})...", "Sidecar shut down gracefully"]
FORCED = ["Attempting graceful shutdown of sidecar (PID: {pid})...", "Graceful shutdown timeout, forcing kill...",
          "Sending SIGKILL to sidecar..."]


def with_window_manager(function):
    def run():
        wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(1.0)
            function()
        finally:
            wm.terminate()
            wm.wait(10)
    return run


CASES = []
for way_name, way in (("window_close", "window close"), ("sigterm", signal.SIGTERM)):
    for backend_name, env, lines, low, high in (
        ("obeying", {}, GRACEFUL, 0.5, 2.0),
        ("ignoring", {"STANDIN_IGNORE_TERM": "1"}, FORCED, 2.5, 5.0),
        ("dead", {"STANDIN_EXIT_AT_ONCE": "0"}, GRACEFUL, 0.5, 2.0),
    ):
        def case(way=way, env=env, lines=lines, low=low, high=high):
            check_stop(way, env, lines, low, high)
        if way == "window close":
            case = with_window_manager(case)
        CASES.append((f"{way_name}_{backend_name}", case))
for sig in (signal.SIGINT, signal.SIGHUP):
    CASES.append((f"{sig.name.lower()}_obeying",
                  lambda sig=sig: check_stop(sig, {}, GRACEFUL, 0.5, 2.0)))


def processes_with_marker(marker):
    """Live processes whose environment holds KESTA_E2E_RUN=<marker>: the
    program and everything it started, reparented or not."""
    wanted = f"KESTA_E2E_RUN={marker}".encode()
    return live_processes_where("environ", lambda environ: wanted in environ.split(b"\0"))


def check_fatal_start(prepare_desktop, reason):
    marker = uuid.uuid4().hex
    with staged(KESTA_E2E_RUN=marker) as kesta:
        desktop = os.path.join(kesta.directory, "desktop")
        prepare_desktop(desktop)
        kesta.start()
        status = kesta.wait(timeout=30)
        # A failure status of its own, not the end by a signal.
        expect(status > 0, f"exit status {status}")
        expected = [f"Failed to spawn desktop sidecar: {desktop}: {reason}"]
        errors = kesta.output("stderr")
        expect(errors == expected, f"standard error {errors}, expected {expected}")
        out = kesta.output()
        expect(not any(l.startswith(("Sidecar process started", "Waiting for")) for l in out),
               f"a start was announced: {out}")
        expect(find_windows("Kesta", pid=kesta.pid) == [], "a window of the program is left")
        # The window was created before the launch, with its web helpers;
        # they end on their own once the program's connection is gone.
        deadline = time.monotonic() + 3
        while left := processes_with_marker(marker):
            if time.monotonic() > deadline:
                raise E2EError("processes left behind: " + ", ".join(f"{p} ({process_name(p)})" for p in left))
            time.sleep(0.1)


FATAL_CASES = [
    ("missing_desktop", os.remove, "No such file or directory"),
    # 0644 is refused even to root: no one may execute it.
    ("desktop_not_executable", lambda path: os.chmod(path, 0o644), "Permission denied"),
]
for fatal_name, prepare, reason in FATAL_CASES:
    CASES.append((fatal_name, lambda prepare=prepare, reason=reason: check_fatal_start(prepare, reason)))


if __name__ == "__main__":
    run_tests([("ready_backend", test_ready_backend_is_shown_and_gets_exactly_its_start)] + CASES)
