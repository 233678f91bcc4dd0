"""The main window of the real program from the first frame in which it is
on screen: until the loading page's text is drawn, every frame shows the
loading page's background in the whole client area below the menu bar (no
light toolkit grey, no white, nothing left over from the screen). Both with
the renderer the shell chooses (the CPU, on a machine without a GPU render
node) and with WebKit's GPU renderer, which a user's own setting keeps."""

import os
import time

from kesta_e2e import (
    E2EError,
    KestaProcess,
    LOADING_BACKGROUND,
    NEVER_LISTENS,
    close_to,
    has_usable_render_node,
    run_tests,
    web_processes,
)
from x11_capture import XDisplay

SIZE = (1680, 1050)
# Every STEP-th pixel of every STEP-th row is compared.
STEP = 8
# The loading page's word and dots sit in this box around the centre.
CONTENT_BOX = (200, 160)
TOLERANCE = 2
RENDERER_SWITCH = "WEBKIT_DISABLE_DMABUF_RENDERER"
CPU_DRAWING = "no GPU render node: web pages are drawn by the CPU into shared memory"


def environment_of(pid):
    with open(f"/proc/{pid}/environ", "rb") as f:
        return dict(item.decode(errors="replace").split("=", 1) for item in f.read().split(b"\0") if b"=" in item)


def bright(value):
    return value > 150


class Sample:
    """One frame of the window, every STEP-th pixel, as (r, g, b) rows."""

    def __init__(self, when, frame):
        self.when = when
        self.rows = []
        for y in range(0, frame.height, STEP):
            row = frame.data[y * frame.stride : y * frame.stride + frame.width * 4]
            self.rows.append((y, list(zip(row[2 :: 4 * STEP], row[1 :: 4 * STEP], row[0 :: 4 * STEP]))))
        # Whether the word is drawn: bright pixels in the content box, on a
        # box that is otherwise the page's background (a light toolkit
        # background is bright too).
        cx, cy = frame.width // 2, frame.height // 2
        lit = background = 0
        for y in range(cy - CONTENT_BOX[1] // 2, cy + CONTENT_BOX[1] // 2, 2):
            start = y * frame.stride + (cx - CONTENT_BOX[0] // 2) * 4
            row = frame.data[start : start + CONTENT_BOX[0] * 4]
            for colour in zip(row[2::4], row[1::4], row[0::4]):
                if bright(sum(colour) / 3):
                    lit += 1
                elif close_to(colour, LOADING_BACKGROUND, TOLERANCE):
                    background += 1
        self.text_drawn = lit > 20 and background > CONTENT_BOX[0] * CONTENT_BOX[1] // 4

    def column(self, x):
        return [(y, pixels[x // STEP]) for y, pixels in self.rows]


def wait_for_new_window(display, known, deadline):
    while time.monotonic() < deadline:
        for window in display.toplevels():
            if window.id not in known and window.viewable and (window.width, window.height) == SIZE:
                return window
    raise E2EError("the window did not appear")


def menu_bar_rows(sample):
    """Rows above the page: down to the last row, in the top 100, whose
    pixel at x=100 is not the page background."""
    rows = [y for y, colour in sample.column(100) if y < 100 and not close_to(colour, LOADING_BACKGROUND, TOLERANCE)]
    return max(rows) + 1 if rows else 0


def check_every_frame(user_setting):
    """`user_setting`: the user's own value of WebKit's switch, or None."""
    env = os.environ.get(RENDERER_SWITCH) if user_setting is None else user_setting
    extra_env = {} if user_setting is None else {RENDERER_SWITCH: user_setting}
    shell_chooses_cpu = env is None and not has_usable_render_node()
    display = XDisplay()
    try:
        known = {window.id for window in display.toplevels()}
        with KestaProcess.staged(backend=NEVER_LISTENS, extra_env=extra_env) as kesta:
            kesta.start()
            deadline = time.monotonic() + 30
            window = wait_for_new_window(display, known, deadline)
            mapped = time.monotonic()
            samples = []
            while not (samples and samples[-1].text_drawn):
                if time.monotonic() > deadline:
                    raise E2EError(f"the loading page's text was not drawn; {len(samples)} frames sampled")
                samples.append(Sample(time.monotonic(), display.grab(window.x, window.y, *SIZE)))
            # The choice reached WebKit's processes, and the log names it,
            # which it does as it starts, before the backend starts.
            kesta.wait_for_line("Sidecar process started with PID", timeout=20)
            said = any(CPU_DRAWING in line for line in kesta.output())
            if said != shell_chooses_cpu:
                raise E2EError(f"the log {'names' if said else 'does not name'} CPU drawing; "
                               f"the user's setting is {env!r}")
            wanted = "1" if shell_chooses_cpu else env
            pids = web_processes(kesta.pid)
            if not pids:
                raise E2EError("no web process while the loading page shows")
            for pid in pids:
                got = environment_of(pid).get(RENDERER_SWITCH)
                if got != wanted:
                    raise E2EError(f"web process {pid}: {RENDERER_SWITCH}={got!r}, wanted {wanted!r}")
    finally:
        display.close()

    top = menu_bar_rows(samples[-1])
    assert 0 < top < 60, f"menu bar of {top} rows"
    cx, cy = SIZE[0] // 2, SIZE[1] // 2
    for index, sample in enumerate(samples):
        for y, pixels in sample.rows:
            if y < top:
                continue
            for i, colour in enumerate(pixels):
                x = i * STEP
                in_content = abs(x - cx) < CONTENT_BOX[0] // 2 and abs(y - cy) < CONTENT_BOX[1] // 2
                if sample.text_drawn and in_content:
                    continue
                if not close_to(colour, LOADING_BACKGROUND, TOLERANCE):
                    raise E2EError(
                        f"frame {index + 1} of {len(samples)}, {(sample.when - mapped) * 1000:.0f} ms after the "
                        f"window appeared: pixel ({x}, {y}) is {colour}, not {LOADING_BACKGROUND}")
    print(f"{len(samples)} frames over {(samples[-1].when - mapped) * 1000:.0f} ms from the window's appearance "
          f"to the loading page's text, all of the page's background below the {top}-row menu bar", flush=True)


def test_every_frame_shows_the_page_background_until_the_text_is_drawn():
    check_every_frame(None)


def test_the_same_with_webkits_gpu_renderer_kept_by_the_users_setting():
    check_every_frame("0")


if __name__ == "__main__":
    run_tests([("every frame shows the page background until the text is drawn",
                test_every_frame_shows_the_page_background_until_the_text_is_drawn),
               ("the same with WebKit's GPU renderer kept by the user's setting",
                test_the_same_with_webkits_gpu_renderer_kept_by_the_users_setting)])
