"""A backend that never listens, with the real program and the real 120 s
wait: the give-up line on standard error, the failure page in the window,
no channel, and the backend still stopped at quit."""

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


def test_never_listening_backend_gives_up_after_120_seconds():
    with KestaProcess.staged(backend_file=os.environ["KESTA_STANDIN"],
                             extra_env={"STANDIN_NEVER_LISTEN": "1"}) as kesta:
        kesta.start()
        started = kesta.wait_for_line("Sidecar process started with PID: ", timeout=20)
        pid = int(started.text.rsplit(" ", 1)[1])
        window = find_window("Kesta", pid=kesta.pid)
        waiting = kesta.wait_for_line("Waiting for the Elixir server to start on 127.0.0.1:", timeout=20)
        address = waiting.text[len("Waiting for the Elixir server to start on "):-3]
        gave_up = kesta.wait_for_line(
            f"error: the Elixir sidecar never listened on {address} \u2014 giving up. "
            "Run Contents/MacOS/desktop directly to see why.", stream="stderr", exact=True, timeout=140)
        waited = gave_up.time - waiting.time
        if not 119.5 <= waited <= 121.5:
            raise E2EError(f"gave up after {waited:.1f}s")
        # Only the failure page has command snippets on their own background.
        deadline = time.monotonic() + 20
        while True:
            geometry = window_geometry(window)
            image = screenshot()
            box = (geometry.x, geometry.y, geometry.width, geometry.height)
            if image.count(*box, lambda c: close_to(c, SNIPPET_BACKGROUND, 2)) > 300:
                break
            if time.monotonic() > deadline:
                raise E2EError("the failure page did not appear")
            time.sleep(0.2)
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
    run_tests([("never listening backend", test_never_listening_backend_gives_up_after_120_seconds)])
