"""When a window shows the app's page, judged from its frames alone, for any
app: no colour or shape of a particular page is looked for.

The app's page is shown at the first frame, grabbed after the window was
sent to the app's address, that is neither the loading page nor blank,
provided the frames after it stay so for STAYS_SECONDS (a frame that goes
back to blank or to the loading page starts the wait again). Only the page
area counts: the window without the rows of its own chrome at the top and
the bottom (kesta's menu bar, MiniBrowser's tool bar), measured in the same
run by `page_area`.

  * blank: every pixel of the page area has one colour, whatever it is
    (the window's background before any page, an empty white view);
  * the loading page: every pixel of the page area outside a box around
    its centre, where the loading page draws its word and dots, has the
    loading page's background colour.

So a page counts once anything of it other than one flat colour is drawn.
A page of one flat colour, or one in the loading page's colour that draws
only in the middle of the window, is never seen as shown.
"""

import time

from kesta_e2e import LOADING_BACKGROUND, NEVER_LISTENS, KestaProcess, close_to

# What the shell prints right after it sent the window to the backend's
# address (src/sidecar/sidecar_messages.h).
CHANNEL_LINE = "Starting sidecar channel"

# How long a frame must stay the app's page for the first of them to count.
STAYS_SECONDS = 0.5
# The box around the page area's centre that the loading page draws its
# mark in (the word and the dots take about 90x50 pixels).
MARK_BOX = (320, 160)


class PageArea:
    """The rows of a window's frames that show the web view."""

    def __init__(self, top, bottom):
        self.top, self.bottom = top, bottom

    def __repr__(self):
        return f"PageArea(rows {self.top} to {self.bottom})"


def _channels(frame, y, x0=0, x1=None):
    """Row `y`'s blue, green and red bytes from column x0 to x1."""
    start = y * frame.stride + x0 * 4
    end = y * frame.stride + (frame.width if x1 is None else x1) * 4
    row = frame.data[start:end]
    return row[0::4], row[1::4], row[2::4]


def _row_is(frame, y, colour, x0=0, x1=None):
    """Whether row `y` (columns x0 to x1) is all `colour` (r, g, b)."""
    blue, green, red = _channels(frame, y, x0, x1)
    n = len(blue)
    return blue == bytes([colour[2]]) * n and green == bytes([colour[1]]) * n and red == bytes([colour[0]]) * n


def page_area(frame, colour):
    """The page area of a window's frame whose web view shows a page of one
    `colour` over all of it: the rows between the first and the last rows
    that are all `colour`."""
    rows = [y for y in range(frame.height) if _row_is(frame, y, colour)]
    if not rows:
        raise RuntimeError(f"no row of the frame is all {colour}")
    return PageArea(rows[0], rows[-1] + 1)


def looks_blank(frame, area):
    colour = frame.pixel(0, area.bottom - 1)
    return all(_row_is(frame, y, colour) for y in range(area.top, area.bottom))


def looks_like_loading_page(frame, area):
    colour = frame.pixel(0, area.bottom - 1)
    if not close_to(colour, LOADING_BACKGROUND, 3):
        return False
    centre_x, centre_y = frame.width // 2, (area.top + area.bottom) // 2
    box_x0, box_x1 = max(0, centre_x - MARK_BOX[0] // 2), min(frame.width, centre_x + MARK_BOX[0] // 2)
    box_y0, box_y1 = centre_y - MARK_BOX[1] // 2, centre_y + MARK_BOX[1] // 2
    for y in range(area.top, area.bottom):
        if box_y0 <= y < box_y1:
            if not (_row_is(frame, y, colour, 0, box_x0) and _row_is(frame, y, colour, box_x1)):
                return False
        elif not _row_is(frame, y, colour):
            return False
    return True


def is_app_page(frame, area):
    return not looks_blank(frame, area) and not looks_like_loading_page(frame, area)


def describe(frame, area):
    if looks_blank(frame, area):
        return f"blank ({frame.pixel(0, area.bottom - 1)})"
    if looks_like_loading_page(frame, area):
        return "the loading page"
    return "a page"


class Shown:
    """When, in seconds from the start given, the app's page was shown, and
    when the loading page's mark was first seen (None if never)."""

    def __init__(self, page, loading):
        self.page, self.loading = page, loading


def wait_for_app_page(display, window, area, start, deadline, navigated=lambda: 0.0, what="the window"):
    """When the app's page was shown in `window`, by the rule above, as a
    `Shown`. `navigated()` gives the monotonic time at which the window was
    sent to the app's address, or None while it has not been: frames grabbed
    before that do not count as the app's page."""
    candidate = last = loading = None
    while time.monotonic() < deadline:
        grabbed_at = time.monotonic()
        frame = display.grab(window.x, window.y, window.width, window.height)
        done = time.monotonic()
        last = frame
        if loading is None and not looks_blank(frame, area) and looks_like_loading_page(frame, area):
            loading = done - start
        since = navigated()
        if since is None or grabbed_at < since:
            continue
        if not is_app_page(frame, area):
            candidate = None
        elif candidate is None:
            candidate = done
        elif done - candidate >= STAYS_SECONDS:
            return Shown(candidate - start, loading)
    seen = describe(last, area) if last else "no frame"
    raise RuntimeError(f"{what}: the app's page did not show and stay; the last frame showed {seen}")


def settled_page_area(display, window, colour, deadline, what):
    """The page area of `window` once it shows a page of one `colour` over
    its whole web view, the same in two frames 0.3 s apart."""
    previous = None
    while time.monotonic() < deadline:
        frame = display.grab(window.x, window.y, window.width, window.height)
        try:
            area = page_area(frame, colour)
        except RuntimeError:
            area = None
        if area and previous and (area.top, area.bottom) == (previous.top, previous.bottom):
            return area
        previous = area
        time.sleep(0.3)
    raise RuntimeError(f"{what}: the window never showed a page of one colour {colour}")


def new_window(display, known, deadline, what):
    """The first viewable top-level window not among `known`."""
    while time.monotonic() < deadline:
        for candidate in display.toplevels():
            if candidate.id not in known and candidate.viewable and candidate.width > 200:
                return candidate
    raise RuntimeError(f"{what}: no window")


def kesta_page_area(display, shell=None):
    """The rows of kesta's window that show its web view, from its loading
    page (a backend that never listens keeps it there)."""
    known = {w.id for w in display.toplevels()}
    with KestaProcess.staged(binary=shell, backend=NEVER_LISTENS) as kesta:
        kesta.start()
        deadline = kesta.start_time + 60
        window = new_window(display, known, deadline, "kesta")
        return settled_page_area(display, window, LOADING_BACKGROUND, deadline, "kesta")


def navigated_by(kesta):
    """For `wait_for_app_page`: when the running `kesta` (a KestaProcess)
    sent its window to the backend's address, known from the line it
    prints right after."""

    def navigated():
        found = [line for line in kesta.stdout_lines if line.text.startswith(CHANNEL_LINE)]
        return found[0].time if found else None

    return navigated
