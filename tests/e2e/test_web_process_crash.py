"""The real program when its web process ends: killed once, the window
reloads the page it showed while the backend and the channel carry on;
killed again within a minute, the window shows the built-in crash page and
the backend and the channel still carry on."""

import os
import shutil
import signal
import tempfile

from kesta_e2e import (
    KestaProcess,
    LOADING_BACKGROUND,
    bright,
    centre_box,
    close_to,
    find_window,
    lines_of,
    oklch_to_srgb,
    process_alive,
    run_tests,
    wait_for_colour,
    wait_for_screen,
    wait_until,
    web_processes,
)

STANDIN = os.environ["KESTA_STANDIN"]
STARTED = "Sidecar process started with PID: "
PAGE_COLOUR = (0x1E, 0x90, 0xFF)
# A point of the page below the menu bar, away from its text.
PROBE = (1500, 900)
SECONDARY_TEXT = oklch_to_srgb(0.72, 0.010, 70)
SNIPPET_BACKGROUND = oklch_to_srgb(0.19, 0.009, 70)


def the_web_process(kesta, other_than=None):
    """The one web process of the program, once it is not `other_than`."""

    def found():
        pids = [p for p in web_processes(kesta.pid) if p != other_than]
        return pids[0] if len(pids) == 1 else None

    return wait_until(found, 20.0, "no single new web process")


def assert_backend_and_channel_carry_on(backend, heartbeats, connections):
    assert process_alive(backend), "the backend ended"
    before = len(lines_of(heartbeats))
    wait_until(lambda: len(lines_of(heartbeats)) >= before + 3, 20.0, "no heartbeats after the web process ended")
    # Still the first connection: the channel never dropped.
    assert lines_of(connections) == ["connected"], lines_of(connections)


def wait_for_crash_page(window):
    box = centre_box(window, 800, 400)

    def shown(image):
        # The heading, the paragraphs' text and the snippets' background.
        return (image.count(*box, bright) > 50 and image.count(*box, lambda c: close_to(c, SECONDARY_TEXT, 10)) > 20
                and image.count(*box, lambda c: close_to(c, SNIPPET_BACKGROUND, 2)) > 100)

    wait_for_screen(shown, "no crash page")
    wait_for_colour(window, *PROBE, LOADING_BACKGROUND)


def test_a_killed_web_process_reloads_the_page_then_a_second_kill_shows_the_crash_page():
    folder = tempfile.mkdtemp(prefix="kesta-crash-")
    requests = os.path.join(folder, "requests")
    heartbeats = os.path.join(folder, "channel")
    connections = os.path.join(folder, "connections")
    env = {
        "STANDIN_CHANNEL": "1",
        "STANDIN_CHANNEL_LOG": heartbeats,
        "STANDIN_CHANNEL_CONNECTIONS": connections,
        "STANDIN_REQUEST_LOG": requests,
    }
    try:
        with KestaProcess.staged(backend_file=STANDIN, extra_env=env) as kesta:
            kesta.start()
            window = find_window("Kesta", pid=kesta.pid)
            backend = int(kesta.wait_for_line(STARTED).text[len(STARTED):])
            wait_for_colour(window, *PROBE, PAGE_COLOUR)
            wait_until(lambda: lines_of(connections) == ["connected"] and lines_of(heartbeats), 20.0, "no channel")
            page_loads = lines_of(requests).count("/")

            first = the_web_process(kesta)
            os.kill(first, signal.SIGKILL)
            kesta.wait_for_line("the web process ended unexpectedly (it crashed or was killed); reloading "
                                "http://127.0.0.1:")
            second = the_web_process(kesta, other_than=first)
            # The page was asked for again and is on screen again.
            wait_until(lambda: lines_of(requests).count("/") > page_loads, 20.0, "the page was not requested again")
            wait_for_colour(window, *PROBE, PAGE_COLOUR)
            assert_backend_and_channel_carry_on(backend, heartbeats, connections)

            os.kill(second, signal.SIGKILL)
            kesta.wait_for_line("the web process ended unexpectedly again within a minute (it crashed or was "
                                "killed); showing the crash page")
            wait_for_crash_page(window)
            assert_backend_and_channel_carry_on(backend, heartbeats, connections)
            # One backend for the whole run.
            assert sum(STARTED in line for line in kesta.output()) == 1
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    run_tests(
        [
            ("a killed web process reloads; a second kill shows the crash page",
             test_a_killed_web_process_reloads_the_page_then_a_second_kill_shows_the_crash_page),
        ]
    )
