"""A backend that never listens, with the real program and the real 120 s
wait: the give-up line on standard error, the failure page in the window,
no channel, and the backend still stopped at quit. A backend that exits
before it listens gets the same lines, then how it ended, and the failure
page at once. A backend that takes the listening socket the shell hands
down and never accepts on it is given up after the same 120 s."""

import os
import time

from kesta_e2e import (
    E2EError,
    KestaProcess,
    close_to,
    find_window,
    oklch_to_srgb,
    run_tests,
    screenshot,
    window_geometry,
)

SNIPPET_BACKGROUND = oklch_to_srgb(0.19, 0.009, 70)


def wait_for_failure_page(window, timeout):
    """Only the failure page has command snippets on their own background."""
    deadline = time.monotonic() + timeout
    while True:
        geometry = window_geometry(window)
        image = screenshot()
        box = (geometry.x, geometry.y, geometry.width, geometry.height)
        if image.count(*box, lambda c: close_to(c, SNIPPET_BACKGROUND, 2)) > 300:
            return time.monotonic()
        if time.monotonic() > deadline:
            raise E2EError("the failure page did not appear")
        time.sleep(0.1)


def test_backend_that_exits_at_once_is_reported_at_once():
    with KestaProcess.staged(backend_file=os.environ["KESTA_STANDIN"],
                             extra_env={"STANDIN_EXIT_AT_ONCE": "3"}) as kesta:
        kesta.start()
        window = find_window("Kesta", pid=kesta.pid)
        waiting = kesta.wait_for_line("Waiting for the Elixir server to start on 127.0.0.1:", timeout=20)
        address = waiting.text[len("Waiting for the Elixir server to start on "):-3]
        gave_up = kesta.wait_for_line(
            f"error: the Elixir sidecar never listened on {address} \u2014 giving up. "
            "Run Contents/MacOS/desktop directly to see why.", stream="stderr", exact=True, timeout=10)
        ended = kesta.wait_for_line("error: the Elixir sidecar exited with status 3 before it listened",
                                    stream="stderr", exact=True, timeout=5)
        if ended.time < gave_up.time:
            raise E2EError("the status line came before the give-up line")
        waited = gave_up.time - waiting.time
        if waited > 1.5:
            raise E2EError(f"gave up {waited:.1f}s after the wait began")
        # Counting pixels is slow: take the screenshots first, judge them after.
        shots = []
        while time.monotonic() < gave_up.time + 3:
            geometry = window_geometry(window)
            shots.append((time.monotonic(), screenshot(), geometry))
            time.sleep(0.1)
        shown = next((taken for taken, image, g in shots
                      if image.count(g.x, g.y, g.width, g.height,
                                     lambda c: close_to(c, SNIPPET_BACKGROUND, 2)) > 300), None)
        if shown is None:
            raise E2EError("the failure page did not appear within 3 s of the give-up line")
        # The web view may still be loading the engine when the backend ends;
        # the page follows as soon as the window can show it.
        print(f"  gave up {waited:.2f}s after the wait began; failure page on screen "
              f"{shown - waiting.time:.2f}s after the wait began")
        if any(l.startswith("Starting sidecar channel") for l in kesta.output()):
            raise E2EError("the channel was started")
        status = kesta.stop()
        if status != 0:
            raise E2EError(f"exit status {status}")


def never_serving_backend_gives_up_after_120_seconds(handed_down):
    env = {"STANDIN_NEVER_LISTEN": "1", "STANDIN_TAKE_SOCKET": "1" if handed_down else "0"}
    with KestaProcess.staged(backend_file=os.environ["KESTA_STANDIN"], listen_fds=handed_down,
                             extra_env=env) as kesta:
        kesta.start()
        started = kesta.wait_for_line("Sidecar process started with PID: ", timeout=20)
        pid = int(started.text.rsplit(" ", 1)[1])
        window = find_window("Kesta", pid=kesta.pid)
        waiting = kesta.wait_for_line("Waiting for the Elixir server to start on 127.0.0.1:", timeout=20)
        address = waiting.text[len("Waiting for the Elixir server to start on "):-3]
        # Held by the backend from its start, though it never accepts.
        if handed_down and not os.path.exists(f"/proc/{pid}/fd/3"):
            raise E2EError("the backend holds no descriptor 3")
        gave_up = kesta.wait_for_line(
            f"error: the Elixir sidecar never listened on {address} \u2014 giving up. "
            "Run Contents/MacOS/desktop directly to see why.", stream="stderr", exact=True, timeout=140)
        waited = gave_up.time - waiting.time
        if not 119.5 <= waited <= 121.5:
            raise E2EError(f"gave up after {waited:.1f}s")
        wait_for_failure_page(window, timeout=20)
        if any(l.startswith("Starting sidecar channel") for l in kesta.output()):
            raise E2EError("the channel was started")
        if not os.path.exists(f"/proc/{pid}"):
            raise E2EError("the backend should still run until quit")
        status = kesta.stop()
        if status != 0:
            raise E2EError(f"exit status {status}")
        if os.path.exists(f"/proc/{pid}"):
            raise E2EError("the backend outlived the shell")


if __name__ == "__main__":
    run_tests([("backend that exits at once", test_backend_that_exits_at_once_is_reported_at_once),
               ("never listening backend", lambda: never_serving_backend_gives_up_after_120_seconds(False)),
               ("backend that takes the handed-down socket and never accepts",
                lambda: never_serving_backend_gives_up_after_120_seconds(True))])
