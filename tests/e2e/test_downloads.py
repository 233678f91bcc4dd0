"""Downloads in the real program: an attachment that a frame of another
origin, or a script of the backend's page with no click, starts is cancelled
before a byte is written, with one log line each; an attachment that a click
on the backend's page starts opens the file chooser in the Downloads folder
(here the home folder) with the suggested name, is saved where the test's
answer says, or where the chooser started, and is written nowhere when the
chooser is cancelled."""

import http.server
import os
import shutil
import tempfile
import threading
import time

from kesta_e2e import (
    E2EError,
    KestaProcess,
    click,
    close_to,
    find_window,
    find_windows,
    run_tests,
    screenshot,
    type_text,
    wait_for_colour,
    wait_until,
    window_geometry,
    _run,
)

PAGE = (0x20, 0x30, 0x40)
# A point of the page below the menu bar, clear of the link and the frame.
PROBE = (1500, 950)
# Page coordinates of the link's centre; the menu bar comes on top.
LINK = (250, 200)
CHOOSER_TITLE = "Save Download"
BACKEND_FILE = b"saved from the backend's page\n"
FRAME_FILE = b"a file the frame wants on the disk\n"

BACKEND = r'''#!/usr/bin/python3
import http.server, os, signal, sys
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
FRAME = os.environ["FRAME"]
MAIN = """<!DOCTYPE html><html><head><meta charset="utf-8"><style>
html, body {margin: 0; height: 100%%; background: #203040}
a {position: absolute; left: 100px; top: 100px; width: 300px; height: 200px; display: block; background: #604020}
iframe {position: absolute; left: 1300px; top: 500px; width: 300px; height: 200px; border: 0}
</style></head><body>
<a href="/attachment">file</a>
<iframe src="%s/frame"></iframe>
<script>
// Once, a while after the page is in: the page's script asks for the file
// by itself.
addEventListener("load", () => {
  if (sessionStorage.getItem("asked")) return;
  sessionStorage.setItem("asked", "yes");
  setTimeout(() => { location.href = "/attachment?by=script"; }, 1500);
});
</script></body></html>""" % FRAME
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args): pass
    def do_GET(self):
        if self.path.startswith("/attachment"):
            body = b"saved from the backend's page\n"
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Disposition", 'attachment; filename="report.txt"')
        else:
            body = MAIN.encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
http.server.ThreadingHTTPServer(("127.0.0.1", int(os.environ["PORT"])), Handler).serve_forever()
'''


class FrameServer:
    """Another origin: a frame page that sends itself, with no click, to an
    attachment of its own server."""

    def __init__(self):
        self.requests = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                outer.requests.append(self.path)
                if self.path == "/attachment":
                    body = FRAME_FILE
                    self.send_response(200)
                    self.send_header("Content-Type", "application/octet-stream")
                    self.send_header("Content-Disposition", 'attachment; filename="frame.desktop"')
                else:
                    body = (b"<!DOCTYPE html><html><body style='background: #a05050'><script>"
                            b"setTimeout(() => { location.href = '/attachment'; }, 300);</script></body></html>")
                    self.send_response(200)
                    self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def files_below(folder):
    return sorted(os.path.relpath(os.path.join(root, name), folder)
                  for root, _, names in os.walk(folder) for name in names)


def menu_bar_height(window):
    geometry = window_geometry(window)
    image = screenshot()
    for row in range(geometry.height):
        if close_to(image.pixel(geometry.x + PROBE[0], geometry.y + row), PAGE, 2):
            return row
    raise E2EError("the page is not on screen")


def wait_for_chooser(timeout=20.0):
    return wait_until(lambda: find_windows(CHOOSER_TITLE), timeout, "the file chooser did not open")[0]


def answer_chooser(chooser, *keys, text=None):
    """Types into the file chooser as a user would: the name field has the
    focus, with the suggested name selected."""
    _run(["xdotool", "windowfocus", "--sync", str(chooser)], check=False)
    time.sleep(0.5)
    if text is not None:
        _run(["xdotool", "key", "--clearmodifiers", "ctrl+a"])
        type_text(text)
        time.sleep(0.3)
    _run(["xdotool", "key", "--clearmodifiers", *keys])


def test_downloads_are_the_users_to_allow():
    folder = tempfile.mkdtemp(prefix="kesta-downloads-")
    home = os.path.join(folder, "home")
    target = os.path.join(folder, "chosen")
    os.makedirs(home)
    os.makedirs(target)
    frames = FrameServer()
    # The engine's caches and data live outside the home folder here, so
    # that anything written into it is a download.
    env = {"HOME": home, "XDG_CACHE_HOME": os.path.join(folder, "cache"),
           "XDG_DATA_HOME": os.path.join(folder, "data"), "FRAME": f"http://127.0.0.1:{frames.port}"}
    try:
        with KestaProcess.staged(backend=BACKEND, extra_env=env) as kesta:
            kesta.start()
            window = find_window("Kesta", pid=kesta.pid)
            wait_for_colour(window, *PROBE, PAGE)
            # The frame of another origin and the page's own script each
            # asked for a file without a click: both are refused.
            frame_line = kesta.wait_for_line(
                f'window "main": refused a download of http://127.0.0.1:{frames.port}/attachment: '
                "started by a frame inside the page", timeout=20)
            script_line = kesta.wait_for_line("/attachment?...: not started by a click or key press", timeout=20)
            assert 'window "main": refused a download of http://127.0.0.1:' in script_line.text, script_line
            assert str(frames.port) not in script_line.text, script_line
            assert "/attachment" in frames.requests, frames.requests
            time.sleep(1.0)
            assert files_below(home) == [], files_below(home)
            assert find_windows(CHOOSER_TITLE) == []
            wait_for_colour(window, *PROBE, PAGE)

            # A click on the page's link asks where to save; the answer is
            # a path of the test's.
            top = menu_bar_height(window)
            click(window, LINK[0], top + LINK[1])
            chooser = wait_for_chooser()
            saved = os.path.join(target, "kept.txt")
            answer_chooser(chooser, "Return", text=saved)
            kesta.wait_for_line(f"saved the download of http://127.0.0.1:", timeout=20)
            wait_until(lambda: os.path.exists(saved) and open(saved, "rb").read() == BACKEND_FILE, 10.0,
                       "the file was not saved where the chooser said")
            assert files_below(target) == ["kept.txt"], files_below(target)
            assert files_below(home) == [], files_below(home)

            # Cancelled, it writes nothing anywhere.
            click(window, LINK[0], top + LINK[1])
            chooser = wait_for_chooser()
            answer_chooser(chooser, "Escape")
            kesta.wait_for_line("the download of http://127.0.0.1:", timeout=20)
            wait_until(lambda: find_windows(CHOOSER_TITLE) == [], 10.0, "the chooser did not close")
            time.sleep(1.0)
            assert files_below(target) == ["kept.txt"], files_below(target)
            assert files_below(home) == [], files_below(home)
            output = kesta.output()
            assert [l for l in output if "was cancelled in the file chooser" in l], output

            # The chooser starts in the Downloads folder, which is the home
            # folder where the desktop names none, with the suggested name.
            click(window, LINK[0], top + LINK[1])
            chooser = wait_for_chooser()
            answer_chooser(chooser, "Return")
            suggested = os.path.join(home, "report.txt")
            kesta.wait_for_line(f"to {suggested}", timeout=20)
            assert open(suggested, "rb").read() == BACKEND_FILE
            assert files_below(home) == ["report.txt"], files_below(home)

            # Each download has its one line, and the window its page.
            lines = [l for l in kesta.output() if "download of" in l]
            assert len(lines) == 5, lines
            wait_for_colour(window, *PROBE, PAGE)
    finally:
        frames.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    run_tests([("downloads are the user's to allow", test_downloads_are_the_users_to_allow)])
