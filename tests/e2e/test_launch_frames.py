"""The start with a backend that listens at once: the backend starts as soon
as the window is on screen, so it may be ready before the web view exists
or before the loading page has painted. Every frame of the window, from the
first until the app's page, is one of three: the loading page's background,
the loading page (its word and dots on that background), or the app's page.
No white frame, no toolkit grey, no half of one and half of another. The
printed start-up lines keep their order. Both with a backend that binds its
port itself and with one that takes the socket the shell handed down, which
the window follows at its first accept rather than at a probe."""

import os
import time

from kesta_e2e import (
    E2EError,
    KestaProcess,
    LOADING_BACKGROUND,
    close_to,
    run_tests,
)
from x11_capture import XDisplay

STANDIN = os.environ["KESTA_STANDIN"]
APP_COLOUR = (0x1E, 0x90, 0xFF)
SIZE = (1680, 1050)
STEP = 8
TOLERANCE = 2
# The loading page's word and dots lie in this box around the centre.
CONTENT_BOX = (200, 160)
# The stand-in's page writes a line of text at its top left.
TEXT_ROWS = 24
LINES = ("Sidecar process started with PID: ", "Waiting for the Elixir server to start on ",
         "Starting sidecar channel (heartbeat + desktop commands)...")


class Frame:
    """Every STEP-th pixel of every STEP-th row of one grab, as (r, g, b)."""

    def __init__(self, when, grab):
        self.when = when
        self.rows = []
        for y in range(0, grab.height, STEP):
            start = y * grab.stride
            row = grab.data[start : start + grab.width * 4]
            blue, green, red = row[0 :: 4 * STEP], row[1 :: 4 * STEP], row[2 :: 4 * STEP]
            self.rows.append((y, list(zip(red, green, blue))))

    def app_page(self):
        return all(close_to(c, APP_COLOUR, TOLERANCE) for y, row in self.rows[-8:] for c in row)


def menu_bar_height(app_frame):
    """Rows above the first row whose pixel at x=200 is the app's colour."""
    for y, row in app_frame.rows:
        if close_to(row[200 // STEP], APP_COLOUR, TOLERANCE):
            return y
    raise E2EError("the app's page has no row of its colour")


def kind_of(frame, top):
    """"background", "loading page", "app page", or a description of what
    is wrong, for the rows below the menu bar."""
    cx, cy = SIZE[0] // 2, SIZE[1] // 2
    background = app = other = 0
    stray = None
    for y, row in frame.rows:
        if y < top:
            continue
        for i, colour in enumerate(row):
            x = i * STEP
            in_content = abs(x - cx) < CONTENT_BOX[0] // 2 and abs(y - cy) < CONTENT_BOX[1] // 2
            in_text = y < top + TEXT_ROWS
            if close_to(colour, LOADING_BACKGROUND, TOLERANCE):
                background += 1
            elif close_to(colour, APP_COLOUR, TOLERANCE):
                app += 1
            elif not (in_content or in_text):
                other += 1
                stray = stray or (x, y, colour)
    if other:
        return f"{other} sampled pixels of neither page, the first at {stray[:2]}: {stray[2]}"
    if app and background:
        return f"a mix of the two pages ({background} of the loading page's background, {app} of the app's)"
    if app:
        return "app page"
    content = [c for y, row in frame.rows if abs(y - cy) < CONTENT_BOX[1] // 2
               for i, c in enumerate(row) if abs(i * STEP - cx) < CONTENT_BOX[0] // 2]
    if all(close_to(c, LOADING_BACKGROUND, TOLERANCE) for c in content):
        return "background"
    return "loading page"


def handed_down_to(pid):
    """Whether the process `pid` was started with a listening socket handed
    down, as its environment at start-up says."""
    with open(f"/proc/{pid}/environ", "rb") as f:
        entries = f.read().split(b"\0")
    return b"LISTEN_FDS=1" in entries and f"LISTEN_PID={pid}".encode() in entries


def every_frame_until_the_apps_page(handed_down):
    display = XDisplay()
    try:
        known = {window.id for window in display.toplevels()}
        extra_env = {"STANDIN_TAKE_SOCKET": "1"} if handed_down else {}
        with KestaProcess.staged(backend_file=STANDIN, listen_fds=handed_down, extra_env=extra_env) as kesta:
            kesta.start()
            deadline = time.monotonic() + 30
            window = None
            while window is None:
                if time.monotonic() > deadline:
                    raise E2EError("the window did not appear")
                window = next((w for w in display.toplevels() if w.id not in known and w.viewable
                               and (w.width, w.height) == SIZE), None)
            mapped = time.monotonic()
            frames = []
            while not (frames and frames[-1].app_page()):
                if time.monotonic() > deadline:
                    raise E2EError(f"the app's page did not show; {len(frames)} frames grabbed")
                frames.append(Frame(time.monotonic(), display.grab(window.x, window.y, *SIZE)))
            kesta.wait_for_line(LINES[2], exact=True, timeout=10)
            backend = int(kesta.wait_for_line(LINES[0]).text.rsplit(" ", 1)[1])
            if handed_down_to(backend) != handed_down:
                raise E2EError(f"the backend was {'not ' if handed_down else ''}handed its socket")
            out = kesta.output()
            at = [next((i for i, line in enumerate(out) if line.startswith(prefix)), None) for prefix in LINES]
            if None in at or at != sorted(at):
                raise E2EError(f"the start-up lines are missing or out of order: {out}")
    finally:
        display.close()

    top = menu_bar_height(frames[-1])
    assert 0 < top < 60, f"menu bar of {top} rows"
    kinds = []
    for index, frame in enumerate(frames):
        kind = kind_of(frame, top)
        if kind not in ("background", "loading page", "app page"):
            raise E2EError(f"frame {index + 1} of {len(frames)}, {(frame.when - mapped) * 1000:.0f} ms after the "
                           f"window appeared: {kind}")
        if not kinds or kinds[-1][0] != kind:
            kinds.append([kind, 0])
        kinds[-1][1] += 1
    print(f"{len(frames)} frames over {(frames[-1].when - mapped) * 1000:.0f} ms from the window's appearance to "
          "the app's page: " + ", then ".join(f"{kind} ({count})" for kind, count in kinds), flush=True)


if __name__ == "__main__":
    run_tests([("every frame until the app's page is the background, the loading page or the app's page",
                lambda: every_frame_until_the_apps_page(handed_down=False)),
               ("the same with the listening socket handed down to the backend",
                lambda: every_frame_until_the_apps_page(handed_down=True))])
