"""A window that fits: on a 1920x1200 screen at GDK_SCALE=2 (960x600 logical
pixels, less than the window's 960x640 minimum) the main window, its frame
and its minimum lie within the screen, under a window manager, and the
window is centred."""

import os
import subprocess
import time

from kesta_e2e import (
    KestaProcess,
    NEVER_LISTENS,
    find_window,
    normal_hints,
    run_tests,
    wait_for_loading_page,
    window_geometry,
    window_property,
)


def screen_size():
    width, height = os.environ["KESTA_E2E_SCREEN"].split("x")
    return int(width), int(height)


def frame_extents(window):
    """(left, right, top, bottom) of the window manager's frame."""
    value = window_property(window, "_NET_FRAME_EXTENTS").split("=")[1]
    return tuple(int(v) for v in value.split(","))


def test_the_window_fits_the_screen_at_scale_2():
    screen = screen_size()
    assert screen == (1920, 1200), screen
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1.0)
        with KestaProcess.staged(backend=NEVER_LISTENS, extra_env={"GDK_SCALE": "2"}) as kesta:
            kesta.start()
            window = find_window("Kesta", pid=kesta.pid)
            wait_for_loading_page(window)
            time.sleep(0.5)
            client = window_geometry(window)
            left, right, top, bottom = frame_extents(window)
            outer = (client.x - left, client.y - top, client.width + left + right, client.height + top + bottom)
            # Within the screen, frame and all, in device pixels.
            assert outer[0] >= 0 and outer[1] >= 0, (client, outer)
            assert outer[0] + outer[2] <= screen[0] and outer[1] + outer[3] <= screen[1], (client, outer)
            print(f"client {client}, frame {left, right, top, bottom}, minimum {normal_hints(window)}", flush=True)
            # As large as fits: the whole height but the frame and a margin.
            assert client.height >= 1000, client
            # The minimum the window manager keeps fits too.
            minimum = normal_hints(window).get("min_size")
            assert minimum and minimum[0] <= screen[0] and minimum[1] <= screen[1] - top - bottom, minimum
            # Centred: as much room on either side, give or take the frame.
            assert abs(outer[0] - (screen[0] - outer[0] - outer[2])) <= 2 * max(left, right) + 2, outer
            assert abs(outer[1] - (screen[1] - outer[1] - outer[3])) <= top + bottom + 4, outer
    finally:
        wm.terminate()
        wm.wait(timeout=10)


if __name__ == "__main__":
    run_tests([("the window fits the screen at scale 2", test_the_window_fits_the_screen_at_scale_2)])
