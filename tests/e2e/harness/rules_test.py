"""The harness's own rules, without a display: how app_page.py judges a
frame, and what walkthrough.py takes from a README."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import app_page  # noqa: E402
import walkthrough  # noqa: E402
from kesta_e2e import LOADING_BACKGROUND  # noqa: E402

WIDTH, HEIGHT = 800, 600
MENU_BAR = 25
WHITE, BLACK, MENU = (255, 255, 255), (0, 0, 0), (0xF6, 0xF5, 0xF4)


class Frame:
    """As x11_capture grabs them: 32-bit pixels, blue first."""

    def __init__(self, fill):
        self.width, self.height, self.stride = WIDTH, HEIGHT, WIDTH * 4
        self.pixels = bytearray(self.stride * HEIGHT)
        self.paint(0, 0, WIDTH, HEIGHT, fill)
        # The window's own menu bar, with a word on it.
        self.paint(0, 0, WIDTH, MENU_BAR, MENU)
        self.paint(6, 6, 30, 12, BLACK)

    def paint(self, x, y, width, height, colour):
        pixel = bytes([colour[2], colour[1], colour[0], 0xFF])
        for row in range(y, y + height):
            start = row * self.stride + x * 4
            self.pixels[start : start + width * 4] = pixel * width
        return self

    @property
    def data(self):
        return bytes(self.pixels)

    def pixel(self, x, y):
        i = y * self.stride + x * 4
        return self.pixels[i + 2], self.pixels[i + 1], self.pixels[i]


AREA = app_page.PageArea(MENU_BAR, HEIGHT)
CENTRE = (WIDTH // 2, (MENU_BAR + HEIGHT) // 2)


class FrameRules(unittest.TestCase):
    def test_what_counts_as_the_app_page(self):
        cases = [
            ("the window's background before any page", Frame(LOADING_BACKGROUND), False),
            ("an empty white view", Frame(WHITE), False),
            ("the loading page, its word in the middle",
             Frame(LOADING_BACKGROUND).paint(CENTRE[0] - 40, CENTRE[1] - 10, 80, 14, WHITE), False),
            ("a page of the loading page's colour with text at its top",
             Frame(LOADING_BACKGROUND).paint(10, MENU_BAR + 10, 200, 14, WHITE), True),
            ("a white page with a heading", Frame(WHITE).paint(10, MENU_BAR + 10, 200, 20, BLACK), True),
            ("a white page with text in the middle only",
             Frame(WHITE).paint(CENTRE[0] - 40, CENTRE[1] - 10, 80, 14, BLACK), True),
            ("one pixel of another colour at the page's bottom edge",
             Frame(WHITE).paint(WIDTH - 1, HEIGHT - 1, 1, 1, BLACK), True),
        ]
        for what, frame, shown in cases:
            with self.subTest(what):
                self.assertEqual(app_page.is_app_page(frame, AREA), shown)

    def test_the_page_area_is_below_the_menu_bar(self):
        area = app_page.page_area(Frame(LOADING_BACKGROUND), LOADING_BACKGROUND)
        self.assertEqual((area.top, area.bottom), (MENU_BAR, HEIGHT))
        with self.assertRaises(RuntimeError):
            app_page.page_area(Frame(WHITE), LOADING_BACKGROUND)


def readme(text):
    handle, path = tempfile.mkstemp(suffix=".md")
    with os.fdopen(handle, "w") as f:
        f.write(text)
    return path


APPLICATION = """children = [
  {KestaShell, handler: MyDesktop.ShellHandler},
  {MyDesktop.Web, port: port}
]
"""


class WalkthroughBlocks(unittest.TestCase):
    def test_marked_blocks_are_taken_in_order(self):
        path = readme("Intro\n\n```sh\nnot taken\n```\n<!-- walkthrough: run -->\n```sh\nmix new my_desktop\n```\n"
                      "<!-- walkthrough: file lib/my_desktop/application.ex -->\n````elixir\n" + APPLICATION +
                      "```\n````\n")
        steps = walkthrough.steps(path)
        self.assertEqual([(s.kind, s.path, s.text) for s in steps],
                         [("run", None, "mix new my_desktop\n"),
                          ("file", "lib/my_desktop/application.ex", APPLICATION + "```\n")])
        without = walkthrough.without_library(steps[1])
        self.assertNotIn("KestaShell", without.text)
        self.assertIn("{MyDesktop.Web, port: port}", without.text)

    def test_bad_readmes_are_refused(self):
        cases = [
            ("no marked blocks at all", "```sh\nmix new my_desktop\n```\n"),
            ("a mark without its block", "<!-- walkthrough: run -->\n\ntext\n"),
            ("a block that never ends", "<!-- walkthrough: file mix.exs -->\n```elixir\ndefmodule\n"),
            ("a file outside the app", "<!-- walkthrough: run -->\n```sh\nls\n```\n"
                                       "<!-- walkthrough: file ../x.exs -->\n```elixir\nx\n```\n"),
        ]
        for what, text in cases:
            with self.subTest(what), self.assertRaises(walkthrough.WalkthroughError):
                walkthrough.steps(readme(text))

    def test_an_application_without_exactly_one_library_child_is_refused(self):
        step = walkthrough.Step("file", "lib/my_desktop/application.ex", "children = []\n", 1)
        with self.assertRaises(walkthrough.WalkthroughError):
            walkthrough.without_library(step)

    def test_the_library_readme_has_a_whole_walkthrough(self):
        steps = walkthrough.steps()
        files = {s.path for s in steps if s.kind == "file"}
        for needed in ("mix.exs", "lib/my_desktop/application.ex", "config/runtime.exs"):
            self.assertIn(needed, files)
        self.assertTrue(steps[0].kind == "run" and "mix new my_desktop" in steps[0].text)


if __name__ == "__main__":
    unittest.main()
