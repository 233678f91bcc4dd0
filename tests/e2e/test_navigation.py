"""The window stays in the app: a backend page of the real program that
navigates to another origin, follows a target="_blank" link, calls
window.open, follows a redirect to another origin, or asks for a blob:
page, about:blank or a mailto: address keeps the window on the backend's
page. The other server never hears from the web view; the
desktop's URI handler (a test handler registered through a private XDG data
folder) receives each web address once, and the log has one line for each.
A frame of another origin still loads, and the app's own pages still open.
The shell's own scheme holds no page to go to, and a page that sends the
window elsewhere in a loop starts the browser once."""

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
    lines_of,
    run_tests,
    screenshot,
    wait_for_colour,
    wait_until,
    window_geometry,
)

PAGE = (0x20, 0x30, 0x40)
SECOND_PAGE = (0x30, 0x50, 0x30)
FRAME = (0xA0, 0x50, 0x50)
# A point of the page below the menu bar, clear of every area and the frame.
PROBE = (1500, 950)
# Page coordinates of the clickable areas' centres; the menu bar comes on top.
AREAS = {"blank": (200, 200), "open": (550, 200), "redirect": (900, 200), "mail": (1250, 200),
         "second": (900, 500)}
FRAME_AT = (1450, 600)

BACKEND = r'''#!/usr/bin/python3
import http.server, os, signal, sys
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
OTHER, OTHER_IP, FRAME = os.environ["OTHER"], os.environ["OTHER_IP"], os.environ["FRAME"]
STYLE = ("html, body {margin: 0; height: 100%; background: #203040}"
         ".area {position: absolute; width: 300px; height: 200px; display: block}"
         "iframe {position: absolute; left: 1300px; top: 500px; width: 300px; height: 200px; border: 0}")
MAIN = """<!DOCTYPE html><html><head><meta charset="utf-8"><style>%s</style></head><body>
<a class="area" style="left: 50px; top: 100px; background: #604020" target="_blank" href="%s/blank">a</a>
<div class="area" style="left: 400px; top: 100px; background: #206040" onclick="window.open('%s/opened')"></div>
<a class="area" style="left: 750px; top: 100px; background: #402060" href="/redirect">r</a>
<a class="area" style="left: 1100px; top: 100px; background: #606020" href="mailto:someone@example.invalid">m</a>
<a class="area" style="left: 750px; top: 400px; background: #204060" href="/second">s</a>
<iframe src="%s/frame"></iframe>
<script>
// Once the frame is in (a navigation stops the loads of the page it
// leaves), the page tries to leave three times: for another origin, for a
// blob: document and for about:blank. Then never again.
const later = (ms, step) => new Promise((done) => setTimeout(() => { step(); done(); }, ms));
addEventListener("load", async () => {
  if (sessionStorage.getItem("left")) return;
  sessionStorage.setItem("left", "yes");
  await later(0, () => location.href = "%s/navigated");
  await later(1000, () => location.href = URL.createObjectURL(new Blob(["<p>blob"], {type: "text/html"})));
  await later(1000, () => location.href = "about:blank");
});
</script></body></html>""" % (STYLE, OTHER_IP, OTHER, FRAME, OTHER)
SECOND = "<!DOCTYPE html><html><body style='margin: 0; height: 100vh; background: #305030'></body></html>"
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args): pass
    def do_GET(self):
        if self.path == "/redirect":
            self.send_response(302)
            self.send_header("Location", OTHER + "/redirected")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        body = (SECOND if self.path == "/second" else MAIN).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
http.server.ThreadingHTTPServer(("127.0.0.1", int(os.environ["PORT"])), Handler).serve_forever()
'''


# A backend page in the page colour that runs PAGE_SCRIPT once, a moment
# after its first load.
SCRIPTED_BACKEND = r'''#!/usr/bin/python3
import http.server, os, signal, sys
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
PAGE = ("<!DOCTYPE html><html><body style='margin: 0; height: 100vh; background: #203040'><script>"
        "addEventListener('load', () => { if (sessionStorage.getItem('ran')) return;"
        " sessionStorage.setItem('ran', 'yes'); setTimeout(async () => {" + os.environ["PAGE_SCRIPT"] + "}, 500); });"
        "</script></body></html>").encode()
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args): pass
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()
        self.wfile.write(PAGE)
http.server.ThreadingHTTPServer(("127.0.0.1", int(os.environ["PORT"])), Handler).serve_forever()
'''


class RecordingServer:
    """An HTTP server on 127.0.0.1 that records every request and answers
    with a page of one colour."""

    def __init__(self, colour):
        self.requests = []
        outer = self
        body = ("<!DOCTYPE html><html><body style='margin: 0; height: 100vh; background: #%02x%02x%02x'>"
                "</body></html>" % colour).encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                outer.requests.append(self.path)
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def register_uri_handler(folder, record):
    """A private XDG data folder whose default handler of http and https
    addresses appends each address it is given to `record`."""
    data = os.path.join(folder, "data")
    applications = os.path.join(data, "applications")
    os.makedirs(applications)
    handler = os.path.join(folder, "record-uri")
    with open(handler, "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{record}'\n")
    os.chmod(handler, 0o755)
    with open(os.path.join(applications, "kesta-test-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Test browser\nNoDisplay=true\n"
                f"Exec={handler} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
    with open(os.path.join(applications, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=kesta-test-browser.desktop\n"
                "x-scheme-handler/https=kesta-test-browser.desktop\n")
    return data


def menu_bar_height(window):
    """Rows from the window's top down to the first row of the page."""
    geometry = window_geometry(window)
    image = screenshot()
    for row in range(geometry.height):
        if close_to(image.pixel(geometry.x + PROBE[0], geometry.y + row), PAGE, 2):
            return row
    raise E2EError("the page is not on screen")


def test_the_window_stays_in_the_app():
    folder = tempfile.mkdtemp(prefix="kesta-navigation-")
    opened = os.path.join(folder, "opened")
    other = RecordingServer((0xFF, 0x00, 0x00))
    frames = RecordingServer(FRAME)
    env = {
        "XDG_DATA_HOME": register_uri_handler(folder, opened),
        "OTHER": f"http://localhost:{other.port}",
        "OTHER_IP": f"http://127.0.0.1:{other.port}",
        "FRAME": f"http://127.0.0.1:{frames.port}",
    }
    expected = [f"http://localhost:{other.port}/navigated"]
    try:
        with KestaProcess.staged(backend=BACKEND, extra_env=env) as kesta:
            kesta.start()
            window = find_window("Kesta", pid=kesta.pid)
            # As it loaded, the page sent the window to another origin, whose
            # address went to the browser, then to a blob: document and to
            # about:blank, which were refused; the window shows the page.
            wait_until(lambda: lines_of(opened) == expected, 20.0, f"the handler got {lines_of(opened)}, not {expected}")
            for refused in ("blob:http://127.0.0.1:", "about:blank"):
                kesta.wait_for_line(f'window "main": refused a navigation to {refused}')
            wait_for_colour(window, *PROBE, PAGE)
            # A frame of another origin is the page's business and loads.
            top = menu_bar_height(window)
            wait_for_colour(window, FRAME_AT[0], top + FRAME_AT[1], FRAME)
            assert frames.requests and set(frames.requests) == {"/frame"}, frames.requests

            for area, address in (("blank", f"http://127.0.0.1:{other.port}/blank"),
                                  ("open", f"http://localhost:{other.port}/opened"),
                                  ("redirect", f"http://localhost:{other.port}/redirected")):
                click(window, AREAS[area][0], top + AREAS[area][1])
                expected.append(address)
                wait_until(lambda: lines_of(opened) == expected, 20.0, f"after {area}: {lines_of(opened)}")
                wait_for_colour(window, *PROBE, PAGE)

            click(window, AREAS["mail"][0], top + AREAS["mail"][1])
            kesta.wait_for_line('window "main": refused a navigation to mailto:someone@example.invalid')
            wait_for_colour(window, *PROBE, PAGE)

            # Nothing reached the other server, the handler got nothing more,
            # and each event has its one line.
            time.sleep(1.0)
            assert other.requests == [], other.requests
            assert lines_of(opened) == expected, lines_of(opened)
            output = kesta.output()
            for address in expected:
                lines = [line for line in output if f"opened {address} in the default browser" in line]
                assert len(lines) == 1, (address, lines)
            for refused in ("mailto:someone@example.invalid", "blob:", "about:blank"):
                lines = [line for line in output if f"refused a navigation to {refused}" in line]
                assert len(lines) == 1, (refused, lines)

            # The app's own pages still open.
            click(window, AREAS["second"][0], top + AREAS["second"][1])
            wait_for_colour(window, *PROBE, SECOND_PAGE)
            assert other.requests == [], other.requests
    finally:
        other.close()
        frames.close()
        shutil.rmtree(folder, ignore_errors=True)


def test_the_shells_scheme_leaves_the_window_where_it_was():
    # A script sends the top frame to the shell's scheme, then a link does.
    script = ('location.href = "kesta://x/"; await new Promise((r) => setTimeout(r, 1000));'
              'const a = document.createElement("a"); a.href = "kesta://y/page"; document.body.append(a); a.click();')
    with KestaProcess.staged(backend=SCRIPTED_BACKEND, extra_env={"PAGE_SCRIPT": script}) as kesta:
        kesta.start()
        window = find_window("Kesta", pid=kesta.pid)
        wait_for_colour(window, *PROBE, PAGE)
        kesta.wait_for_line('window "main": refused a navigation to kesta://x/', timeout=20)
        kesta.wait_for_line('window "main": refused a navigation to kesta://y/page', timeout=20)
        time.sleep(1.0)
        wait_for_colour(window, *PROBE, PAGE, timeout=2)
        assert not [line for line in kesta.output() if "loading kesta:" in line], kesta.output()


def test_a_page_in_a_loop_starts_the_browser_once():
    folder = tempfile.mkdtemp(prefix="kesta-navigation-")
    opened = os.path.join(folder, "opened")
    other = RecordingServer((0xFF, 0x00, 0x00))
    # Fifteen addresses of another site within 0.7 s, none on a click.
    script = (f'for (let i = 0; i < 15; i++) {{ location.href = "http://localhost:{other.port}/" + i;'
              ' await new Promise((r) => setTimeout(r, 50)); }')
    env = {"XDG_DATA_HOME": register_uri_handler(folder, opened), "PAGE_SCRIPT": script}
    try:
        with KestaProcess.staged(backend=SCRIPTED_BACKEND, extra_env=env) as kesta:
            kesta.start()
            window = find_window("Kesta", pid=kesta.pid)
            wait_until(lambda: lines_of(opened), 20.0, "the handler got nothing")
            kesta.wait_for_line(f'window "main": refused to open http://localhost:{other.port}/', timeout=10)
            time.sleep(3.0)
            assert len(lines_of(opened)) == 1, lines_of(opened)
            assert lines_of(opened)[0].startswith(f"http://localhost:{other.port}/"), lines_of(opened)
            # Refusals are logged once a second at most.
            refusals = [line for line in kesta.output() if "refused to open" in line]
            assert 1 <= len(refusals) <= 2, refusals
            assert other.requests == [], other.requests
            wait_for_colour(window, *PROBE, PAGE)
    finally:
        other.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    run_tests([
        ("the window stays in the app", test_the_window_stays_in_the_app),
        ("the shell's scheme leaves the window where it was", test_the_shells_scheme_leaves_the_window_where_it_was),
        ("a page in a loop starts the browser once", test_a_page_in_a_loop_starts_the_browser_once),
    ])
