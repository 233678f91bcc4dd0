"""The window behaves as a desktop app's, in the real program under a window
manager: its history never leads back to the shell's own pages, its context
menu offers only what works (and every item offered does what it says), a
file dropped from a GTK drag source reaches the page, zoom, full screen,
print and find answer the usual keys unless the page takes them, and a page
without colours of its own is readable. The backend's pages report what they
see to the test."""

import json
import os
import subprocess
import tempfile
import time

from kesta_e2e import (
    E2EError,
    KestaProcess,
    close_to,
    find_window,
    find_windows,
    lines_of,
    run_tests,
    screenshot,
    wait_for_colour,
    wait_until,
    window_geometry,
    window_property,
)

MAIN = (0x20, 0x30, 0x40)
SECOND = (0x30, 0x50, 0x30)
CHOOSER_TITLE = "Save Download"

BACKEND = r'''#!/usr/bin/python3
import http.server, json, os, signal, sys, zlib, struct
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))

def png(width, height, rgb):
    rows = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))

COMMON = """
<script>
const report = (step, more) => fetch("/report", {method: "POST", body: JSON.stringify({page: location.pathname, step, ...more})});
// A page back from the engine's page cache shows again without a load.
addEventListener("pageshow", () => report("loaded", {dpr: devicePixelRatio, width: innerWidth, history: history.length}));
let lastRatio = devicePixelRatio;
let lastWidth = innerWidth;
setInterval(() => {
  if (devicePixelRatio === lastRatio && innerWidth === lastWidth) return;
  lastRatio = devicePixelRatio;
  lastWidth = innerWidth;
  report("ratio", {dpr: devicePixelRatio, width: innerWidth});
}, 100);
addEventListener("keydown", (e) => {
  if (document.body.dataset.takesFind && e.ctrlKey && e.key === "f") { e.preventDefault(); report("own find"); return; }
  if (!e.ctrlKey && e.key.length === 1) report("key", {key: e.key, target: e.target.id || e.target.tagName});
});
</script>
"""
STYLE = """<style>
html, body { margin: 0; height: 100%; background: @BACKGROUND@; font: 20px sans-serif; color: #f0f0f0; }
.at { position: absolute; }
#drop { left: 900px; top: 500px; width: 500px; height: 300px; background: #604020; }
#field { left: 100px; top: 400px; width: 300px; height: 30px; font-size: 18px; }
#spell { left: 100px; top: 480px; width: 300px; height: 60px; font-size: 18px; }
#words { left: 100px; top: 600px; margin: 0; font-size: 28px; }
#link { left: 100px; top: 100px; width: 200px; height: 60px; display: block; background: #405060; }
#download { left: 400px; top: 100px; width: 200px; height: 60px; display: block; background: #506040; }
#image { left: 100px; top: 200px; width: 200px; height: 100px; }
#back { left: 700px; top: 100px; width: 150px; height: 60px; }
#forged { left: 900px; top: 300px; width: 200px; height: 100px; background: #602040; }
</style>"""
MAIN = """<!DOCTYPE html><html><head><meta charset="utf-8">""" + STYLE.replace("@BACKGROUND@", "#203040") + """</head>
<body data-takes-find="@TAKES_FIND@">
<a id="link" class="at" href="/second">second</a>
<a id="download" class="at" href="/file.txt">file</a>
<img id="image" class="at" src="/image.png">
<button id="back" class="at" onclick="history.back()">back</button>
<input id="field" class="at">
<textarea id="spell" class="at" spellcheck="true"></textarea>
<p id="words" class="at">selectable words here</p>
<div id="drop" class="at"></div>
<div id="forged" class="at" draggable="true">forged</div>
<script>
const field = document.getElementById("field");
field.addEventListener("input", () => report("field", {value: field.value}));
const spell = document.getElementById("spell");
spell.addEventListener("input", () => report("spell", {value: spell.value}));
// A drag of the page's own that names a file of the disk: it must hand the
// page nothing.
document.getElementById("forged").addEventListener("dragstart", (e) => {
  e.dataTransfer.setData("text/uri-list", "file:///etc/passwd");
  e.dataTransfer.setData("text/plain", "forged");
});
const zone = document.getElementById("drop");
zone.addEventListener("dragover", (e) => e.preventDefault());
zone.addEventListener("drop", (e) => { e.preventDefault(); report("drop", {files: e.dataTransfer.files.length, types: Array.from(e.dataTransfer.types)}); });
zone.addEventListener("kesta-files-dropped", async (e) => {
  const files = [];
  for (const file of e.detail.files) {
    const head = new TextDecoder().decode(new Uint8Array(await file.slice(0, 16).arrayBuffer()));
    files.push({name: file.name, size: file.size, type: file.type, head, isFile: file instanceof File});
  }
  report("files dropped", {files, target: e.target.id});
});
</script>""" + COMMON + "</body></html>"
SECOND = ("<!DOCTYPE html><html><head><meta charset='utf-8'>" + STYLE.replace("@BACKGROUND@", "#305030") +
          "</head><body><button id='back' class='at' onclick='history.back()'>back</button>" + COMMON + "</body></html>")
PLAIN = ("<!DOCTYPE html><html><head><meta charset='utf-8'></head><body><h1 style='font-size: 120px'>Plain page, no colours</h1>" +
         COMMON + "</body></html>")
IMAGE = png(200, 100, (0xC0, 0x40, 0x40))

class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args): pass
    def send(self, body, kind, extra=()):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        path = self.path.split("?")[0]
        if os.environ.get("PLAIN") and path == "/":
            self.send(PLAIN.encode(), "text/html; charset=utf-8")
        elif path == "/":
            self.send(MAIN.replace("@TAKES_FIND@", "yes" if os.environ.get("TAKES_FIND") else "").encode(), "text/html; charset=utf-8")
        elif path == "/second":
            self.send(SECOND.encode(), "text/html; charset=utf-8")
        elif path == "/image.png":
            self.send(IMAGE, "image/png")
        elif path == "/file.txt":
            self.send(b"the file\n", "text/plain", [("Content-Disposition", "attachment; filename=file.txt")])
        else:
            self.send_response(404)
            self.end_headers()
    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"])).decode()
        with open(os.environ["REPORT_LOG"], "a") as f:
            f.write(body + "\n")
        self.send_response(204)
        self.end_headers()
# Listening a moment after the start, as a real backend does: the loading
# page is on screen, and in the engine's history, before the app's page.
import time
time.sleep(2.0)
http.server.ThreadingHTTPServer(("127.0.0.1", int(os.environ["PORT"])), Handler).serve_forever()
'''


def xdotool(*args):
    return subprocess.run(["xdotool", *map(str, args)], check=True, capture_output=True, text=True, timeout=20)


class Desktop:
    """openbox, the program with the backend above, and the reports of its
    pages."""

    def __init__(self, extra_env=None):
        self.report_log = tempfile.mktemp(prefix="kesta-desktop-app-")
        self.env = {"REPORT_LOG": self.report_log, **(extra_env or {})}
        self.wm = None
        self.kesta = None

    def __enter__(self):
        self.wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1.0)
        self.kesta = KestaProcess.staged(backend=BACKEND, extra_env=self.env).__enter__()
        self.kesta.start()
        self.wait_for(lambda r: r["step"] == "loaded", "the app's page", timeout=40)
        self.window = find_window("Kesta", pid=self.kesta.pid)
        xdotool("windowactivate", self.window)
        xdotool("windowfocus", "--sync", self.window)
        time.sleep(0.5)
        return self

    def __exit__(self, *exc):
        try:
            self.kesta.__exit__(*exc)
        finally:
            self.wm.terminate()
            self.wm.wait(timeout=10)
        return False

    def reports(self):
        return [json.loads(line) for line in lines_of(self.report_log) if line.strip()]

    def wait_for(self, predicate, what, timeout=15.0, since=0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = [r for r in self.reports()[since:] if predicate(r)]
            if found:
                return found[-1]
            time.sleep(0.1)
        raise E2EError(f"never reported: {what}; reports: {self.reports()[since:][-12:]}")

    def mark(self):
        return len(self.reports())

    def top(self):
        """Rows above the page: the menu bar."""
        geometry = window_geometry(self.window)
        image = screenshot()
        for row in range(geometry.height):
            if close_to(image.pixel(geometry.x + 1500, geometry.y + row), MAIN, 3) or \
               close_to(image.pixel(geometry.x + 1500, geometry.y + row), SECOND, 3):
                return row
        raise E2EError("no page on screen")

    def point(self, x, y):
        """A point of the page, in screen coordinates."""
        geometry = window_geometry(self.window)
        return geometry.x + x, geometry.y + self.bar + y

    def click(self, x, y, button=1):
        sx, sy = self.point(x, y)
        xdotool("mousemove", sx, sy, "sleep", "0.2", "click", button)

    def keys(self, *keys):
        xdotool("key", "--clearmodifiers", *keys)

    def log_lines(self, text):
        return [line for line in self.kesta.output() if text in line]

    def context_menu(self, x, y):
        """Right-clicks the page at (x, y) and returns the items the menu
        offers, from the log, with the menu open; None for no menu."""
        before = len(self.log_lines("the context menu offers "))
        before_none = len(self.log_lines("no context menu here"))
        self.click(x, y, 3)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            offers = self.log_lines("the context menu offers ")
            if len(offers) > before:
                time.sleep(0.5)
                return offers[-1].split("the context menu offers ", 1)[1].split(", ")
            if len(self.log_lines("no context menu here")) > before_none:
                return None
            time.sleep(0.1)
        raise E2EError("the right click said nothing")

    def choose(self, items, wanted):
        """Chooses `wanted` of the open menu's `items` with the keyboard."""
        self.keys(*(["Down"] * (items.index(wanted) + 1)), "Return")
        time.sleep(0.5)


def colour_at(window, x, y):
    geometry = window_geometry(window)
    return screenshot().pixel(geometry.x + x, geometry.y + y)


def test_history_never_leads_back_to_the_shells_pages():
    with Desktop() as app:
        app.bar = app.top()
        probe = (1500, app.bar + 900)
        wait_for_colour(app.window, *probe, MAIN)
        # Every form of Back, on the app's first page: the loading page is
        # behind it in the engine's history (two entries).
        assert app.reports()[0]["history"] == 2, app.reports()
        app.keys("alt+Left")
        time.sleep(1.0)
        xdotool("mousemove", *app.point(1500, 900), "click", 8)
        time.sleep(1.0)
        wait_for_colour(app.window, *probe, MAIN, timeout=2)
        app.click(775, 130)
        app.kesta.wait_for_line('window "main": refused a step through the history to data:text/html')
        time.sleep(2.0)
        wait_for_colour(app.window, *probe, MAIN, timeout=2)
        assert not app.log_lines("the context menu offers"), "no menu was asked for"
        # The app's own history: to the second page and back by script,
        # and from there no further.
        mark = app.mark()
        app.click(200, 130)
        app.wait_for(lambda r: r["page"] == "/second" and r["step"] == "loaded", "the second page", since=mark)
        wait_for_colour(app.window, *probe, SECOND)
        mark = app.mark()
        app.click(775, 130)
        app.wait_for(lambda r: r["page"] == "/" and r["step"] == "loaded", "back on the first page", since=mark)
        wait_for_colour(app.window, *probe, MAIN)
        app.click(775, 130)
        time.sleep(2.0)
        wait_for_colour(app.window, *probe, MAIN, timeout=2)
        # Back from the page's context menu is not offered at all.
        assert app.context_menu(1500, 900) is None


def wait_for_chooser(timeout=15.0):
    return wait_until(lambda: find_windows(CHOOSER_TITLE), timeout, "the file chooser")[0]


def press_escape_in(window, title):
    """Escape typed into a dialog as a user would, and the dialog gone."""
    subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], capture_output=True, timeout=10)
    time.sleep(0.5)
    xdotool("key", "--clearmodifiers", "Escape")
    wait_until(lambda: not find_windows(title), 10, f"the dialog {title!r} closing")


def close_chooser(chooser):
    press_escape_in(chooser, CHOOSER_TITLE)


def test_every_context_menu_item_does_what_it_says():
    with Desktop() as app:
        app.bar = app.top()
        origin = app.wait_for(lambda r: r["step"] == "loaded", "loaded")
        # An empty part of the page: nothing of a browser's, so no menu.
        assert app.context_menu(1500, 900) is None

        def paste_into_field():
            app.click(250, 415)
            app.keys("ctrl+a", "ctrl+v")

        # A link of the app's: copy its address, save it.
        items = app.context_menu(200, 130)
        assert sorted(items) == ["Copy Link Location", "Save Link As…"], items
        mark = app.mark()
        app.choose(items, "Copy Link Location")
        paste_into_field()
        value = app.wait_for(lambda r: r["step"] == "field", "pasted link", since=mark)["value"]
        assert value.endswith("/second") and value.startswith("http://127.0.0.1:"), value
        items = app.context_menu(200, 130)
        app.choose(items, "Save Link As…")
        close_chooser(wait_for_chooser())
        kesta_lines = app.log_lines("the download of ")
        assert any("/second was cancelled in the file chooser" in line for line in kesta_lines), kesta_lines

        # An image of the app's: copy it, copy its address, save it.
        items = app.context_menu(200, 250)
        assert sorted(items) == ["Copy Image", "Copy Image Address", "Save Image As…"], items
        app.choose(items, "Copy Image")
        # Another program finds the image itself on the clipboard. (A page
        # pasting it sees its address and markup only: the engine gives
        # pages no files, the image's bytes among them.)
        offered = subprocess.run([os.environ["KESTA_CLIPBOARD_TYPES"]], capture_output=True, text=True,
                                 timeout=20).stdout.splitlines()
        assert "image/png" in offered and "image 200x100" in offered, offered
        items = app.context_menu(200, 250)
        mark = app.mark()
        app.choose(items, "Copy Image Address")
        paste_into_field()
        value = app.wait_for(lambda r: r["step"] == "field" and r["value"].endswith("/image.png"), "image address",
                             since=mark)
        items = app.context_menu(200, 250)
        app.choose(items, "Save Image As…")
        close_chooser(wait_for_chooser())

        # A selection: Copy alone.
        # Three clicks select the paragraph.
        xdotool("mousemove", *app.point(150, 615), "sleep", "0.2", "click", "--repeat", 3, "--delay", 80, 1)
        items = app.context_menu(150, 615)
        assert items == ["Copy"], items
        mark = app.mark()
        app.choose(items, "Copy")
        paste_into_field()
        app.wait_for(lambda r: r["step"] == "field" and r["value"] == "selectable words here", "the copied words", since=mark)

        # A text field: its editing items, each of which works.
        app.click(250, 415)
        app.keys("ctrl+a")
        xdotool("type", "hello world")
        xdotool("key", "ctrl+a")
        items = app.context_menu(250, 415)
        assert items == ["Cut", "Copy", "Paste", "Delete", "Select All"], items
        mark = app.mark()
        app.choose(items, "Cut")
        app.wait_for(lambda r: r["step"] == "field" and r["value"] == "", "cut", since=mark)
        items = app.context_menu(250, 415)
        app.choose(items, "Paste")
        app.wait_for(lambda r: r["step"] == "field" and r["value"] == "hello world", "pasted back", since=mark)
        items = app.context_menu(250, 415)
        app.choose(items, "Select All")
        items = app.context_menu(250, 415)
        app.choose(items, "Copy")
        items = app.context_menu(250, 415)
        app.choose(items, "Delete")
        app.wait_for(lambda r: r["step"] == "field" and r["value"] == "", "deleted", since=app.mark() - 1)
        items = app.context_menu(250, 415)
        mark = app.mark()
        app.choose(items, "Paste")
        app.wait_for(lambda r: r["step"] == "field" and r["value"] == "hello world", "copied and pasted", since=mark)

        # A misspelled word: the dictionary's suggestions come first, and one
        # replaces the word.
        app.click(250, 510)
        xdotool("type", "wrold ")
        time.sleep(1.0)
        items = app.context_menu(130, 495)
        assert "world" in items, items
        assert items[-5:] == ["Cut", "Copy", "Paste", "Delete", "Select All"] or "Ignore Spelling" in items, items
        mark = app.mark()
        app.choose(items, "world")
        app.wait_for(lambda r: r["step"] == "spell" and r["value"].startswith("world"), "the suggestion", since=mark)
        # Nothing replaced the app's page, and nothing was opened.
        wait_for_colour(app.window, 1500, app.bar + 900, MAIN, timeout=2)
        assert origin


def test_a_dropped_file_reaches_the_page():
    with Desktop() as app:
        app.bar = app.top()
        folder = tempfile.mkdtemp(prefix="kesta-drop-")
        path = os.path.join(folder, "dropped notes.txt")
        content = b"KESTA-DROP-BYTES" + bytes(range(256)) * 12
        with open(path, "wb") as f:
            f.write(content)
        source = subprocess.Popen([os.environ["KESTA_DRAG_SOURCE"], path], stdout=subprocess.PIPE, text=True)
        try:
            assert source.stdout.readline().strip() == "ready"
            time.sleep(0.5)
            drag = find_window("Drag source", pid=source.pid)
            start = window_geometry(drag)
            target = app.point(1150, 650)
            xdotool("mousemove", start.x + 150, start.y + 150, "sleep", "0.3", "mousedown", 1)
            x, y = start.x + 150, start.y + 150
            for step in range(1, 21):
                xdotool("mousemove", x + (target[0] - x) * step // 20, y + (target[1] - y) * step // 20, "sleep", "0.05")
            time.sleep(0.5)
            xdotool("mousemove", target[0] + 3, target[1] + 3, "sleep", "0.5", "mouseup", 1)
            dropped = app.wait_for(lambda r: r["step"] == "drop", "the page's drop event")
            # The engine's own drop carries no files (see dropped_files.h).
            assert "text/uri-list" in dropped["types"], dropped
            delivered = app.wait_for(lambda r: r["step"] == "files dropped", "the dropped files")
            assert delivered["target"] == "drop", delivered
            assert delivered["files"] == [{"name": "dropped notes.txt", "size": len(content), "type": "text/plain",
                                           "head": "KESTA-DROP-BYTES", "isFile": True}], delivered
            # One drop, one delivery.
            time.sleep(1.0)
            assert len([r for r in app.reports() if r["step"] == "files dropped"]) == 1

            # A drag that the page starts itself, with a file's address in
            # its uri-list, drops onto the zone but hands over no file.
            mark = app.mark()
            forged = app.point(1000, 350)
            xdotool("mousemove", *forged, "sleep", "0.3", "mousedown", 1)
            for step in range(1, 21):
                xdotool("mousemove", forged[0] + (target[0] - forged[0]) * step // 20,
                        forged[1] + (target[1] - forged[1]) * step // 20, "sleep", "0.05")
            time.sleep(0.5)
            xdotool("mousemove", target[0] + 3, target[1] + 3, "sleep", "0.5", "mouseup", 1)
            app.wait_for(lambda r: r["step"] == "drop", "the page's own drop", since=mark)
            time.sleep(2.0)
            assert not [r for r in app.reports()[mark:] if r["step"] == "files dropped"], app.reports()[mark:]
        finally:
            source.terminate()
            source.wait(10)


def net_wm_state(window):
    return window_property(window, "_NET_WM_STATE")


def test_the_usual_keys():
    with Desktop() as app:
        app.bar = app.top()
        first = app.wait_for(lambda r: r["step"] == "loaded", "loaded")
        base = first["width"]

        def zoomed(report, level):
            # The page's CSS pixels grow by the zoom, so fewer of them fill
            # the window. (WebKitGTK keeps devicePixelRatio at the device's
            # scale whatever the page zoom; it is reported, not expected.)
            return abs(report["width"] - base / level) <= 1

        # Zoom in twice and out once: one step up, kept across a navigation.
        mark = app.mark()
        app.keys("ctrl+plus")
        app.keys("ctrl+plus")
        app.wait_for(lambda r: r["step"] == "ratio" and zoomed(r, 1.25), "zoom 1.25", since=mark)
        app.keys("ctrl+minus")
        app.wait_for(lambda r: r["step"] == "ratio" and zoomed(r, 1.1), "zoom 1.1", since=mark)
        mark = app.mark()
        # The link is drawn larger now; its top left corner is still on it.
        app.click(120, 120)
        second = app.wait_for(lambda r: r["page"] == "/second" and r["step"] == "loaded", "the second page", since=mark)
        assert zoomed(second, 1.1), second
        mark = app.mark()
        app.keys("ctrl+0")
        app.wait_for(lambda r: r["step"] == "ratio" and zoomed(r, 1.0), "actual size", since=mark)

        # F11 in and out of full screen.
        app.keys("F11")
        wait_until(lambda: "_NET_WM_STATE_FULLSCREEN" in net_wm_state(app.window), 10, "full screen")
        geometry = window_geometry(app.window)
        assert (geometry.width, geometry.height) == (2560, 1600), geometry
        app.keys("F11")
        wait_until(lambda: "_NET_WM_STATE_FULLSCREEN" not in net_wm_state(app.window), 10, "leaving full screen")

        # Control-P: the print dialog, closed again.
        app.keys("ctrl+p")
        dialog = wait_until(lambda: find_windows("Print"), 15, "the print dialog")[0]
        press_escape_in(dialog, "Print")

        # Control-F: the find bar takes the typing, Escape gives it back.
        xdotool("windowactivate", app.window)
        time.sleep(0.5)
        mark = app.mark()
        app.keys("ctrl+f")
        time.sleep(0.5)
        xdotool("type", "xyz")
        time.sleep(1.0)
        assert not [r for r in app.reports()[mark:] if r["step"] == "key"], app.reports()[mark:]
        app.keys("Escape")
        time.sleep(0.5)
        xdotool("type", "q")
        app.wait_for(lambda r: r["step"] == "key" and r["key"] == "q", "the page's key again", since=mark)


def test_a_page_that_takes_control_f_keeps_it():
    with Desktop({"TAKES_FIND": "1"}) as app:
        app.bar = app.top()
        mark = app.mark()
        app.keys("ctrl+f")
        app.wait_for(lambda r: r["step"] == "own find", "the page's own find", since=mark)
        time.sleep(0.5)
        xdotool("type", "k")
        key = app.wait_for(lambda r: r["step"] == "key" and r["key"] == "k", "the next key", since=mark)
        assert key["target"] == "BODY", key


def test_a_page_without_colours_is_readable():
    with Desktop({"PLAIN": "1"}) as app:
        geometry = window_geometry(app.window)

        def readable(image):
            box = (geometry.x + 20, geometry.y + 60, 1200, 200)
            light = image.count(*box, lambda c: sum(c) / 3 > 200)
            dark = image.count(*box, lambda c: sum(c) / 3 < 60)
            return light > 20000 and dark > 2000
        deadline = time.monotonic() + 10
        while not readable(screenshot()):
            if time.monotonic() > deadline:
                screenshot("/tmp/kesta-plain-page.png")
                raise E2EError("no dark text on a light page (see /tmp/kesta-plain-page.png)")
            time.sleep(0.2)


if __name__ == "__main__":
    import sys

    chosen = sys.argv[1:]
    run_tests([t for t in [
        ("history never leads back to the shell's pages", test_history_never_leads_back_to_the_shells_pages),
        ("every context menu item does what it says", test_every_context_menu_item_does_what_it_says),
        ("a dropped file reaches the page", test_a_dropped_file_reaches_the_page),
        ("the usual keys", test_the_usual_keys),
        ("a page that takes Control-F keeps it", test_a_page_that_takes_control_f_keeps_it),
        ("a page without colours is readable", test_a_page_without_colours_is_readable),
    ] if not chosen or any(c in t[0] for c in chosen)])
