"""The main window of the real program under Xvfb: where it opens, how big it
is, what it shows while the backend does not listen, and the two built-in
pages' look, including the loading dots with and without reduced motion."""

import os
import subprocess
import time

from kesta_e2e import (
    E2EError,
    KestaProcess,
    NEVER_LISTENS,
    WEB_MODULE,
    allow_motion,
    bright,
    close_to,
    find_window,
    normal_hints,
    oklch_to_srgb,
    request_reduced_motion,
    run_tests,
    screenshot,
    wait_for_loading_page,
    wait_for_screen,
    window_geometry,
)

SCREEN = (2560, 1600)
BACKGROUND = oklch_to_srgb(0.13, 0.008, 70)
MAIN_TEXT = oklch_to_srgb(0.96, 0.012, 70)
SECONDARY_TEXT = oklch_to_srgb(0.72, 0.010, 70)
DIM_DOT = oklch_to_srgb(0.56, 0.009, 70)
SNIPPET_BACKGROUND = oklch_to_srgb(0.19, 0.009, 70)


class ShownPage:
    """gtk_show_page: the GTK platform's window showing one built-in page."""

    def __init__(self, which):
        program = os.environ.get("KESTA_GTK_PAGE_PROGRAM")
        if not program:
            raise E2EError("KESTA_GTK_PAGE_PROGRAM is not set")
        self.process = subprocess.Popen([program, which], stdout=subprocess.DEVNULL)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        return False


def content_centre(geometry):
    """The centre of the page area, in screen coordinates, found as the
    middle of the rows below the menu bar that show the page background."""
    return geometry.x + geometry.width // 2, geometry.y + geometry.height // 2


def test_main_window_size_position_and_minimum():
    with KestaProcess.staged(backend=NEVER_LISTENS) as kesta:
        kesta.start()
        window = find_window("Kesta", pid=kesta.pid)
        geometry = window_geometry(window)
        assert (geometry.width, geometry.height) == (1680, 1050), geometry
        # Centred on the 2560x1600 screen.
        assert (geometry.x, geometry.y) == ((SCREEN[0] - 1680) // 2, (SCREEN[1] - 1050) // 2), geometry
        hints = normal_hints(window)
        assert hints.get("min_size") == (960, 640), hints
        assert "max_size" not in hints, hints


def check_loading_page(window, save_as):
    image = wait_for_loading_page(window)
    if save_as:
        screenshot(save_as)
    geometry = window_geometry(window)
    cx, cy = content_centre(geometry)
    # The word "kesta" is drawn in the main text colour near the centre; the
    # rest of the page is background.
    word_box = (cx - 80, cy - 60, 160, 80)
    lit = image.count(*word_box, bright)
    assert lit > 30, f"only {lit} bright pixels where the word should be"
    assert image.count(*word_box, lambda c: close_to(c, MAIN_TEXT, 12)) > 10
    far_box = (geometry.x + 100, geometry.y + 300, 300, 300)
    assert image.count(*far_box, lambda c: not close_to(c, BACKGROUND)) == 0
    return image


def test_loading_page_is_on_screen_while_the_backend_does_not_listen():
    with KestaProcess.staged(backend=NEVER_LISTENS) as kesta:
        kesta.start()
        window = find_window("Kesta", pid=kesta.pid)
        check_loading_page(window, None)
        # Still there a little later: nothing navigated away.
        time.sleep(1.0)
        check_loading_page(window, None)
        assert kesta.running()


def test_failure_page_renders():
    with ShownPage("failure") as shown:
        window = find_window("Kesta", pid=shown.process.pid)
        geometry = window_geometry(window)
        cx, cy = content_centre(geometry)
        box = (cx - 400, cy - 200, 800, 400)
        image = wait_for_screen(lambda image: image.count(*box, bright) > 50, "no failure page")
        # The heading in the main text colour, the paragraphs in the
        # secondary colour and the command snippets on their own background.
        assert image.count(*box, bright) > 50
        assert image.count(*box, lambda c: close_to(c, SECONDARY_TEXT, 10)) > 20
        assert image.count(*box, lambda c: close_to(c, SNIPPET_BACKGROUND, 2)) > 300


def dot_frames(window, count=8, pause=0.15):
    """Raw pixels of the page's centre, several times over one animation
    cycle (1.1 s)."""
    geometry = window_geometry(window)
    cx, cy = content_centre(geometry)
    frames = []
    for _ in range(count):
        frames.append(screenshot().region(cx - 100, cy - 80, 200, 160))
        time.sleep(pause)
    return frames


def test_dots_animate_only_without_reduced_motion():
    request_reduced_motion()
    try:
        with KestaProcess.staged(backend=NEVER_LISTENS) as kesta:
            kesta.start()
            window = find_window("Kesta", pid=kesta.pid)
            check_loading_page(window, None)
            still = dot_frames(window)
            assert len(set(still)) == 1, f"{len(set(still))} different frames with reduced motion"
            # And the dots keep the dim colour.
            image = screenshot()
            cx, cy = content_centre(window_geometry(window))
            assert image.count(cx - 100, cy - 80, 200, 160, lambda c: close_to(c, DIM_DOT, 8)) >= 3 * 25 // 2
    finally:
        allow_motion()
    with KestaProcess.staged(backend=NEVER_LISTENS) as kesta:
        kesta.start()
        window = find_window("Kesta", pid=kesta.pid)
        check_loading_page(window, None)
        moving = dot_frames(window)
        assert len(set(moving)) > 1, "the dots did not change without reduced motion"


def test_without_its_web_engine_the_program_says_so_and_ends():
    with KestaProcess.staged(backend=NEVER_LISTENS) as kesta:
        os.remove(os.path.join(kesta.directory, WEB_MODULE))
        kesta.start()
        assert kesta.wait(20) == 1
        errors = kesta.output("stderr")
        assert any(line.startswith("fatal: cannot load the web engine: ") and WEB_MODULE in line
                   for line in errors), errors
        # It ended before the setup hook: no backend was started.
        assert not any("Sidecar process started" in line for line in kesta.output()), kesta.output()


if __name__ == "__main__":
    run_tests(
        [
            ("main window size, position and minimum", test_main_window_size_position_and_minimum),
            ("loading page on screen", test_loading_page_is_on_screen_while_the_backend_does_not_listen),
            ("failure page renders", test_failure_page_renders),
            ("dots and reduced motion", test_dots_animate_only_without_reduced_motion),
            ("without its web engine: one fatal line, no backend",
             test_without_its_web_engine_the_program_says_so_and_ends),
        ]
    )
