"""Helpers for end-to-end tests of the kesta program under Xvfb.

Only the standard library and the X tools of the test machine (xdotool,
xwininfo, xprop, ImageMagick) are used. Tests run inside run_e2e.sh, which
provides DISPLAY, a private session bus and private XDG folders. Under sway
(run_e2e.sh --wayland) the screenshots come from grim, and wayland_session.py
has what stands in for the X tools.

Typical use:

    with KestaProcess.staged(backend=NEVER_LISTENS) as kesta:
        kesta.start()
        window = find_window("Kesta")
        ...
    # leaving the block stops kesta and checks that no process is left
"""

import http.server
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time

# A backend that starts and never listens: the shell keeps its loading page.
NEVER_LISTENS = "#!/bin/sh\nexec sleep 1000\n"


_REPORTING_BACKEND = r'''#!/usr/bin/python3
import http.server, json, os, signal, sys
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
SCRIPT = %r
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args): pass
    def do_GET(self):
        body = ("<!DOCTYPE html><html><head><meta charset='utf-8'></head><body><script>const LOCAL_URL = " +
                json.dumps(os.environ["LOCAL_URL"]) + ";" + SCRIPT + "</script></body></html>").encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"])).decode()
        with open(os.environ["REPORT_LOG"], "a") as f:
            f.write(json.dumps({"origin": "backend", **json.loads(body)}) + "\n")
        self.send_response(204)
        self.end_headers()
http.server.ThreadingHTTPServer(("127.0.0.1", int(os.environ["PORT"])), Handler).serve_forever()
'''


# Page-side helpers for tests that steer a page from outside: `sleep`, and
# `followCommands(handlers)`, which polls the local page server's "/command"
# ("<n>:<name>") and runs the handler of each new command once.
PAGE_FOLLOW_COMMANDS = r"""
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function followCommands(handlers) {
  // A server that is away for a moment (restarted, or replaced) is asked
  // again, not given up on.
  const current = async () => {
    for (;;) {
      try {
        return (await (await fetch("/command")).text()).split(":");
      } catch (e) {
        await sleep(150);
      }
    }
  };
  let seen = Number((await current())[0]);
  for (;;) {
    const [n, command] = await current();
    if (Number(n) > seen) {
      seen = Number(n);
      if (handlers[command]) await handlers[command]();
    }
    await sleep(150);
  }
}
"""

def reporting_backend(script):
    """A backend that serves one page running `script` (after `LOCAL_URL`, the
    value of the variable of that name) and appends every JSON body posted to
    it to the file REPORT_LOG, marked as the backend's."""
    return _REPORTING_BACKEND % (script,)


class E2EError(AssertionError):
    pass


def _env_path(name):
    value = os.environ.get(name)
    if not value:
        raise E2EError(f"environment variable {name} is not set")
    return value


def log_file(state_home=None):
    """The program's log file below `state_home`, by default the session's
    XDG_STATE_HOME."""
    return os.path.join(state_home or _env_path("XDG_STATE_HOME"), "app.kesta", "Kesta.log")


# ---------------------------------------------------------------- processes


def _children_of():
    """Maps each process id to its child process ids, from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read().decode(errors="replace")
        except OSError:
            continue
        # The command name may contain spaces and parentheses: split after
        # the last closing parenthesis.
        rest = stat[stat.rfind(")") + 2 :].split()
        if len(rest) < 2:
            continue
        children.setdefault(int(rest[1]), []).append(int(entry))
    return children


def descendants(pid):
    """Every live process below `pid` in the process tree."""
    tree = _children_of()
    found, pending = [], [pid]
    while pending:
        for child in tree.get(pending.pop(), []):
            found.append(child)
            pending.append(child)
    return found


def stop_tree(process):
    """Ends `process` (SIGTERM, SIGKILL after 10 s) and then kills what it
    left running below it."""
    left = descendants(process.pid)
    process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    for pid in left:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def process_alive(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            state = f.read().decode(errors="replace")
    except OSError:
        return False
    return state[state.rfind(")") + 2 :].split()[0] != "Z"


def live_processes_where(proc_file, matches):
    """Live processes whose /proc/<pid>/<proc_file>, read as bytes, satisfies
    `matches`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/{proc_file}", "rb") as f:
                content = f.read()
        except OSError:
            continue
        if matches(content) and process_alive(int(entry)):
            found.append(int(entry))
    return found


def _ancestors_of_this_process():
    """This process and the chain of its parents: the runner that started
    it may name the program's folder on its command line too."""
    chain, pid = set(), os.getpid()
    while pid > 1 and pid not in chain:
        chain.add(pid)
        try:
            with open(f"/proc/{pid}/stat", "rb") as f:
                stat = f.read().decode(errors="replace")
        except OSError:
            break
        pid = int(stat[stat.rfind(")") + 2 :].split()[1])
    return chain


def rss_kib(pid):
    """The resident memory of process `pid` in KiB, 0 once it is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def lines_of(path):
    """The lines of a file that a helper process appends to; none before it
    exists."""
    try:
        with open(path) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def wait_until(predicate, timeout, what, interval=0.05):
    """The first true value of `predicate`, polled until `timeout`."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise E2EError(f"{what} did not happen within {timeout}s")
        time.sleep(interval)


def web_processes(pid):
    """WebKit's web processes below `pid` (the kernel cuts the name to 15
    characters)."""
    return [p for p in descendants(pid) if process_name(p) == "WebKitWebProces" and process_alive(p)]


def has_usable_render_node(folder="/dev/dri"):
    """The shell's rule for WebKit's renderer: whether there is a GPU render
    node this user may open (without one, WebKit draws with the CPU)."""
    try:
        names = os.listdir(folder)
    except OSError:
        return False
    return any(n.startswith("renderD") and os.access(os.path.join(folder, n), os.R_OK | os.W_OK) for n in names)


def mount_namespace(pid):
    return os.readlink(f"/proc/{pid}/ns/mnt")


# What an Erlang VM runs, and may leave running beside it.
ERLANG_PROGRAMS = ("epmd", "beam.smp", "erl_child_setup", "inet_gethost", "heart")


def erlang_processes_of_this_session():
    """Live Erlang processes started in this test session (run_e2e.sh),
    wherever they are in the process tree: an epmd, for one, leaves the
    program's."""
    marker = f"KESTA_E2E_SESSION={_env_path('KESTA_E2E_SESSION')}".encode()
    return [p for p in live_processes_where("environ", lambda env: marker in env.split(b"\0"))
            if process_name(p) in ERLANG_PROGRAMS]


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


# The web engine's module, which the program loads from beside itself.
WEB_MODULE = "libkesta-web.so"


def copy_web_module(program, directory):
    """Copies the web engine's module from beside `program` into
    `directory`, where a copy of the program will look for it."""
    module = os.path.join(os.path.dirname(os.path.abspath(program)), WEB_MODULE)
    if os.path.exists(module):
        shutil.copy2(module, os.path.join(directory, WEB_MODULE))


class OutputLine:
    __slots__ = ("time", "text")

    def __init__(self, when, text):
        self.time = when
        self.text = text

    def __repr__(self):
        return f"OutputLine({self.time:.3f}, {self.text!r})"


class KestaProcess:
    """A staged copy of the kesta program with a backend beside it."""

    def __init__(self, directory, binary, extra_env=None):
        self.directory = directory
        self.binary = binary
        self.extra_env = dict(extra_env or {})
        self.process = None
        self.start_time = None
        self.stdout_lines = []
        self.stderr_lines = []
        self._lines_changed = threading.Condition()
        self._readers = []
        self._owns_directory = False

    @classmethod
    def staged(cls, backend=NEVER_LISTENS, backend_file=None, binary=None, extra_env=None, beside=None,
               listen_fds=None):
        """Copies the program (KESTA_BIN), with the web engine's module, into
        a fresh folder with `backend` (script text) or `backend_file` (a
        path) beside it as `desktop`, and
        the folders of `beside` ({name: source folder}) copied there too, so
        that every process they start runs from the staging folder.
        `listen_fds` says whether `desktop.listen-fds` (the declaration that
        the backend takes its listening socket from the shell) lies beside
        it; by default it does when it lies beside `backend_file`."""
        source = binary or _env_path("KESTA_BIN")
        directory = tempfile.mkdtemp(prefix="kesta-stage-")
        target = os.path.join(directory, os.path.basename(source))
        shutil.copy2(source, target)
        copy_web_module(source, directory)
        desktop = os.path.join(directory, "desktop")
        if backend_file is not None:
            shutil.copy2(backend_file, desktop)
        elif backend is not None:
            with open(desktop, "w") as f:
                f.write(backend)
        if os.path.exists(desktop):
            os.chmod(desktop, 0o755)
        if listen_fds is None:
            listen_fds = backend_file is not None and os.path.exists(backend_file + ".listen-fds")
        if listen_fds:
            open(desktop + ".listen-fds", "w").close()
        for name, source_folder in (beside or {}).items():
            shutil.copytree(source_folder, os.path.join(directory, name), symlinks=True)
        staged = cls(directory, target, extra_env)
        staged._owns_directory = True
        return staged

    def __enter__(self):
        return self

    def __exit__(self, kind, value, tb):
        try:
            if self.process is not None:
                alive = self.running()
                status = self.stop()
                if kind is None:
                    self.assert_no_process_left()
                else:
                    self._report_after_failure(alive, status)
        finally:
            if self._owns_directory:
                shutil.rmtree(self.directory, ignore_errors=True)
        return False

    def _report_after_failure(self, alive, status):
        """What the program printed, so that a failed test shows whether the
        program was still running and what it last said."""
        import sys

        ending = "was still running" if alive else f"had already ended with status {status}"
        print(f"--- the program {ending}; its output:", file=sys.stderr)
        for stream in ("stdout", "stderr"):
            for text in self.output(stream)[-40:]:
                print(f"{stream}: {text}", file=sys.stderr)
        # The platform's own warnings (the tray's, the web view's) go to the
        # log file, below the state folder this program was given.
        state_home = self.extra_env.get("XDG_STATE_HOME") or os.environ.get("XDG_STATE_HOME")
        if state_home:
            try:
                with open(log_file(state_home), errors="replace") as log:
                    for text in log.read().splitlines()[-40:]:
                        print(f"log: {text}", file=sys.stderr)
            except OSError:
                pass
        print("---", file=sys.stderr, flush=True)

    # -- running

    def start(self, args=(), launcher=()):
        """Starts the program; `launcher` is a command that ends by
        exec'ing it (so that the process id stays the program's)."""
        env = dict(os.environ)
        env.setdefault("HOME", os.environ.get("KESTA_E2E_HOME", env.get("HOME", "/tmp")))
        env.update(self.extra_env)
        self.start_time = time.monotonic()
        self.process = subprocess.Popen(
            [*launcher, self.binary, *args],
            cwd=self.directory,
            env=env,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
        for stream, lines in ((self.process.stdout, self.stdout_lines), (self.process.stderr, self.stderr_lines)):
            reader = threading.Thread(target=self._read, args=(stream, lines), daemon=True)
            reader.start()
            self._readers.append(reader)
        return self

    def _read(self, stream, lines):
        for raw in iter(stream.readline, b""):
            line = OutputLine(time.monotonic(), raw.decode(errors="replace").rstrip("\n"))
            with self._lines_changed:
                lines.append(line)
                self._lines_changed.notify_all()
        with self._lines_changed:
            self._lines_changed.notify_all()

    @property
    def pid(self):
        return self.process.pid

    def backend_pid(self, timeout=30.0):
        """The backend's process id, once the program says it started it."""
        line = self.wait_for_line("Sidecar process started with PID: ", timeout=timeout)
        return int(line.text.rsplit(" ", 1)[1])

    def backend_port(self, timeout=30.0):
        """The port the program waits for its backend on."""
        line = self.wait_for_line("Waiting for the Elixir server to start on 127.0.0.1:", timeout=timeout)
        return int(re.search(r"127\.0\.0\.1:(\d+)\.\.\.", line.text).group(1))

    def wait_for_line(self, text, timeout=10.0, stream="stdout", exact=False):
        """The first line of `stream` that contains (or equals) `text`."""
        lines = self.stdout_lines if stream == "stdout" else self.stderr_lines
        deadline = time.monotonic() + timeout
        with self._lines_changed:
            while True:
                for line in lines:
                    if (line.text == text) if exact else (text in line.text):
                        return line
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise E2EError(
                        f"no {stream} line with {text!r} within {timeout}s; {stream} was:\n"
                        + "\n".join(l.text for l in lines)
                    )
                self._lines_changed.wait(min(remaining, 0.2))

    def output(self, stream="stdout"):
        with self._lines_changed:
            lines = self.stdout_lines if stream == "stdout" else self.stderr_lines
            return [l.text for l in lines]

    def wait(self, timeout=10.0):
        """The exit status (negative for a signal) once the process ends."""
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired as exc:
            raise E2EError(f"kesta did not end within {timeout}s") from exc
        for reader in self._readers:
            reader.join(2.0)
        return status

    def running(self):
        return self.process is not None and self.process.poll() is None

    def stop(self, timeout=5.0):
        """Ends the program: SIGTERM, then SIGKILL for it and anything it
        left behind. Returns the exit status."""
        if self.process is None:
            return None
        left = descendants(self.process.pid)
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout)
        for pid in left:
            if process_alive(pid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        for reader in self._readers:
            reader.join(2.0)
        return self.process.returncode

    def processes(self):
        """The program's process and everything below it that still runs."""
        if self.process is None:
            return []
        pids = [self.process.pid] if process_alive(self.process.pid) else []
        return pids + [p for p in descendants(self.process.pid) if process_alive(p)]

    def assert_no_process_left(self, timeout=3.0):
        """No process started by the program survives it: nothing in its
        tree, and nothing orphaned that carries its staging folder."""
        deadline = time.monotonic() + timeout
        while True:
            ours = _ancestors_of_this_process()
            left = [p for p in self.processes() + self._orphans() if p not in ours]
            if not left:
                return
            if time.monotonic() > deadline:
                raise E2EError("processes left behind: " + ", ".join(f"{p} ({process_name(p)})" for p in left))
            time.sleep(0.1)

    def _orphans(self):
        """Live processes whose executable or command line lies in the
        staging folder (a backend that was reparented after its shell died)."""
        folder = os.fsencode(self.directory)
        return live_processes_where("cmdline", lambda cmdline: folder in cmdline)


# ------------------------------------------------------------------ windows


def _run(args, timeout=10.0, check=True):
    result = subprocess.run(args, capture_output=True, text=True, timeout=timeout)
    if check and result.returncode != 0:
        raise E2EError(f"{' '.join(args)} failed ({result.returncode}): {result.stderr.strip()}")
    return result


def find_windows(title, pid=None):
    """Ids of visible windows whose name is exactly `title`."""
    args = ["xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(title)}$"]
    if pid is not None:
        args[2:2] = ["--pid", str(pid)]
    result = _run(args, check=False)
    return [int(line) for line in result.stdout.split()]


def find_window(title, timeout=20.0, pid=None):
    deadline = time.monotonic() + timeout
    while True:
        found = find_windows(title, pid)
        if found:
            return found[0]
        if time.monotonic() > deadline:
            raise E2EError(f"no visible window named {title!r} within {timeout}s")
        time.sleep(0.1)


class Geometry:
    def __init__(self, x, y, width, height):
        self.x, self.y, self.width, self.height = x, y, width, height

    def __repr__(self):
        return f"Geometry(x={self.x}, y={self.y}, width={self.width}, height={self.height})"


def window_geometry(window):
    """The window's position on the root window and its size, as xwininfo
    reports them."""
    out = _run(["xwininfo", "-id", str(window)]).stdout
    values = {}
    for key, pattern in (
        ("x", r"Absolute upper-left X:\s+(-?\d+)"),
        ("y", r"Absolute upper-left Y:\s+(-?\d+)"),
        ("width", r"Width:\s+(\d+)"),
        ("height", r"Height:\s+(\d+)"),
    ):
        match = re.search(pattern, out)
        if not match:
            raise E2EError(f"xwininfo gave no {key}: {out}")
        values[key] = int(match.group(1))
    return Geometry(**values)


def normal_hints(window):
    """WM_NORMAL_HINTS as a dict: 'min_size', 'max_size', 'base_size' map to
    (width, height); missing entries are absent."""
    out = _run(["xprop", "-id", str(window), "WM_NORMAL_HINTS"]).stdout
    hints = {}
    for key, label in (("min_size", "minimum size"), ("max_size", "maximum size"), ("base_size", "base size")):
        match = re.search(rf"program specified {label}:\s+(\d+) by (\d+)", out)
        if match:
            hints[key] = (int(match.group(1)), int(match.group(2)))
    return hints


def window_property(window, name):
    return _run(["xprop", "-id", str(window), name]).stdout.strip()


# -------------------------------------------------------------- screenshots


class Image:
    """An RGB image read from a binary PPM."""

    def __init__(self, width, height, pixels):
        self.width, self.height, self.pixels = width, height, pixels

    def pixel(self, x, y):
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise E2EError(f"pixel ({x}, {y}) outside {self.width}x{self.height}")
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i : i + 3])

    def region(self, x, y, width, height):
        """A copy of the rectangle as raw RGB bytes, for comparisons."""
        rows = []
        for row in range(y, y + height):
            start = (row * self.width + x) * 3
            rows.append(self.pixels[start : start + width * 3])
        return b"".join(rows)

    def count(self, x, y, width, height, predicate):
        """How many pixels of the rectangle satisfy predicate((r, g, b))."""
        n = 0
        for row in range(y, y + height):
            for col in range(x, x + width):
                if predicate(self.pixel(col, row)):
                    n += 1
        return n


def _parse_ppm(data):
    # Header: "P6" width height maxval, separated by white space, then one
    # white-space byte and the pixels. Comments do not occur in ImageMagick's
    # or grim's output.
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos : pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos : pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    if fields[0] != b"P6" or fields[3] != b"255":
        raise E2EError(f"unexpected image header {fields}")
    width, height = int(fields[1]), int(fields[2])
    pixels = data[pos + 1 : pos + 1 + width * height * 3]
    if len(pixels) != width * height * 3:
        raise E2EError("truncated image")
    return Image(width, height, pixels)


def screenshot(save_as=None):
    """The whole screen, as an Image: the X root window, or under sway the
    compositor's output (grim). With `save_as`, also kept as a PNG for a
    human to look at when a test fails."""
    if os.environ.get("KESTA_E2E_DISPLAY") == "wayland":
        command = ["grim", "-t", "ppm", "-"]
    else:
        command = ["import", "-silent", "-window", "root", "-depth", "8", "ppm:-"]
    data = subprocess.run(command, capture_output=True, timeout=30)
    if data.returncode != 0:
        raise E2EError(f"{command[0]} failed: " + data.stderr.decode(errors="replace"))
    image = _parse_ppm(data.stdout)
    if save_as:
        subprocess.run(["convert", "ppm:-", save_as], input=data.stdout, timeout=30, check=False)
    return image


def read_image(path):
    data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], capture_output=True, timeout=30)
    if data.returncode != 0:
        raise E2EError(f"convert {path} failed: " + data.stderr.decode(errors="replace"))
    return _parse_ppm(data.stdout)


def close_to(colour, expected, tolerance=6):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def wait_for_colour(window, x, y, expected, timeout=20.0, tolerance=6):
    """Polls screenshots until the pixel at (x, y) of the window is
    `expected`; returns the Image that showed it."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        geometry = window_geometry(window)
        image = screenshot()
        last = image.pixel(geometry.x + x, geometry.y + y)
        if close_to(last, expected, tolerance):
            return image
        if time.monotonic() > deadline:
            raise E2EError(f"pixel ({x}, {y}) of the window is {last}, not {expected}, after {timeout}s")
        time.sleep(0.1)


def wait_for_screen(condition, what, timeout=20.0):
    """Polls screenshots until condition(image) holds; returns that image.
    The window is painted in the pages' background before any page is, so
    that colour alone does not say that a page is on screen."""
    deadline = time.monotonic() + timeout
    while True:
        image = screenshot()
        if condition(image):
            return image
        if time.monotonic() > deadline:
            raise E2EError(f"{what} within {timeout}s")
        time.sleep(0.1)


def centre_box(window, width, height):
    """A rectangle of the given size around the window's centre, in screen
    coordinates, as (x, y, width, height)."""
    geometry = window_geometry(window)
    return (geometry.x + geometry.width // 2 - width // 2, geometry.y + geometry.height // 2 - height // 2,
            width, height)


def bright(colour):
    return sum(colour) / 3 > 150


def wait_for_loading_page(window, timeout=20.0):
    """The loading page's word, drawn in light text near the window's
    centre."""
    box = centre_box(window, 160, 120)
    return wait_for_screen(lambda image: image.count(*box, bright) > 30, "no loading page", timeout)


# --------------------------------------------------------------------- input


def send_keys(window, *keys):
    """Sends key combinations such as "ctrl+q" to the window."""
    _run(["xdotool", "key", "--window", str(window), "--clearmodifiers", *keys])


def focus_and_send_keys(window, *keys):
    """Gives the window the input focus and sends keys the way a user types
    them (XTest), so that the toolkit's accelerators see them."""
    _run(["xdotool", "windowfocus", "--sync", str(window)], check=False)
    _run(["xdotool", "key", "--clearmodifiers", *keys])


def type_text(text):
    _run(["xdotool", "type", "--delay", "20", text])


def click(window, x, y):
    geometry = window_geometry(window)
    # No --sync: it waits for the pointer to move, forever when it is already there.
    _run(["xdotool", "mousemove", str(geometry.x + x), str(geometry.y + y), "sleep", "0.1", "click", "1"])


# ------------------------------------------------------------------ settings


def request_reduced_motion():
    """Turns GTK's animations off for programs started from now on in this
    session, which pages see as prefers-reduced-motion: reduce."""
    config = _env_path("XDG_CONFIG_HOME")
    folder = os.path.join(config, "gtk-3.0")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "settings.ini"), "w") as f:
        f.write("[Settings]\ngtk-enable-animations=false\n")


def allow_motion():
    path = os.path.join(_env_path("XDG_CONFIG_HOME"), "gtk-3.0", "settings.ini")
    if os.path.exists(path):
        os.remove(path)


# --------------------------------------------------------------------- tests


def run_tests(tests):
    """Runs each (name, function) in turn, printing one line per test, and
    exits with status 1 if any failed."""
    import sys
    import traceback

    failed = []
    for name, function in tests:
        started = time.monotonic()
        try:
            function()
        except Exception:  # noqa: BLE001 - every failure is reported
            failed.append(name)
            print(f"FAIL {name} ({time.monotonic() - started:.1f}s)", flush=True)
            traceback.print_exc()
        else:
            print(f"ok   {name} ({time.monotonic() - started:.1f}s)", flush=True)
    if failed:
        print("failed: " + ", ".join(failed), flush=True)
        sys.exit(1)


# ------------------------------------------------------------------ colours


def oklch_to_srgb(lightness, chroma, hue_degrees):
    """An OKLCH colour as 8-bit sRGB, the way a browser paints it."""
    import math

    a = chroma * math.cos(math.radians(hue_degrees))
    b = chroma * math.sin(math.radians(hue_degrees))
    l_ = lightness + 0.3963377774 * a + 0.2158037573 * b
    m_ = lightness - 0.1055613458 * a - 0.0638541728 * b
    s_ = lightness - 0.0894841775 * a - 1.2914855480 * b
    l, m, s = l_**3, m_**3, s_**3
    linear = (
        4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
        -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
        -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s,
    )

    def encode(c):
        c = min(max(c, 0.0), 1.0)
        c = 12.92 * c if c <= 0.0031308 else 1.055 * c ** (1 / 2.4) - 0.055
        return round(c * 255)

    return tuple(encode(c) for c in linear)


# The palette of the loading page and of the reference backend's page.
LOADING_BACKGROUND = oklch_to_srgb(0.13, 0.008, 70)
# The backend's page paints its panels in the palette's raised tone; the
# loading page has none of it.
RAISED_SURFACE = oklch_to_srgb(0.19, 0.009, 70)


def pixels_near(window, colour, tolerance=4, image=None):
    """How many pixels of the window are within `tolerance` of `colour`."""
    geometry = window_geometry(window)
    image = image or screenshot()
    return image.count(geometry.x, geometry.y, geometry.width, geometry.height,
                       lambda p: all(abs(a - b) <= tolerance for a, b in zip(p, colour)))


def backend_page_painted(window):
    """True once the reference backend's page, not a built-in one, is on
    screen in the window: its raised panels cover a good area."""
    return pixels_near(window, RAISED_SURFACE) > 2000



# A page server of its own process, so that it can run as another user:
# every GET but "/command" serves the page and is noted in the report log as
# {"origin": ..., "get": path}; "/command" serves the command file; every
# POST is a page's report, appended to the log with the origin.
_PAGE_SERVER_PROCESS = r'''
import http.server, json, sys
port, origin, page_file, report_log, command_file = sys.argv[1:6]
def note(entry):
    with open(report_log, "a") as f:
        f.write(json.dumps({"origin": origin, **entry}) + "\n")
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args): pass
    def do_GET(self):
        if self.path.startswith("/command"):
            with open(command_file, "rb") as f:
                body = f.read()
        else:
            note({"get": self.path})
            with open(page_file, "rb") as f:
                body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_POST(self):
        note(json.loads(self.rfile.read(int(self.headers["Content-Length"])).decode()))
        self.send_response(204)
        self.end_headers()
server = http.server.ThreadingHTTPServer(("127.0.0.1", int(port)), Handler)
print("listening", flush=True)
server.serve_forever()
'''


class PageSession:
    """A test's report log, to which the local pages' reports are appended,
    and the command file ("<n>:<command>", see PAGE_FOLLOW_COMMANDS) that the
    test writes and the pages poll."""

    def __init__(self, prefix):
        self.report_log = tempfile.mktemp(prefix=f"{prefix}-")
        self.command_file = tempfile.mktemp(prefix=f"{prefix}-command-")
        self.commands = 0
        with open(self.command_file, "w") as f:
            f.write("0:none")

    def reports(self):
        """Every report so far, in order."""
        if not os.path.exists(self.report_log):
            return []
        with open(self.report_log) as f:
            return [json.loads(line) for line in f if line.strip()]

    def command(self, name):
        self.commands += 1
        with open(self.command_file + ".new", "w") as f:
            f.write(f"{self.commands}:{name}")
        os.replace(self.command_file + ".new", self.command_file)


class SharedFolder:
    """A temporary folder that another local user's processes may read, with
    a report log they may append to and a command file ("<n>:<command>",
    see PAGE_FOLLOW_COMMANDS) that the test writes."""

    def __init__(self):
        # Not below the session's private TMPDIR, which others cannot enter.
        self.path = tempfile.mkdtemp(prefix="kesta-shared-", dir="/tmp")
        os.chmod(self.path, 0o755)
        self.report_log = os.path.join(self.path, "reports")
        self.command_file = os.path.join(self.path, "command")
        self.commands = 0
        for name, text in ((self.report_log, ""), (self.command_file, "0:none")):
            with open(name, "w") as f:
                f.write(text)
            os.chmod(name, 0o666)

    def write(self, name, content):
        """A file the other user may read; returns its path."""
        path = os.path.join(self.path, name)
        with open(path, "wb") as f:
            f.write(content)
        os.chmod(path, 0o644)
        return path

    def command(self, name):
        self.commands += 1
        with open(self.command_file + ".new", "w") as f:
            f.write(f"{self.commands}:{name}")
        os.chmod(self.command_file + ".new", 0o644)
        os.replace(self.command_file + ".new", self.command_file)

    def reports(self):
        return [json.loads(line) for line in lines_of(self.report_log) if line.strip()]

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


class PageServerProcess:
    """A page server on 127.0.0.1:`port` in a process of its own, as the
    local `user` (None: this process's user), to play another user's
    server; `page` (bytes) is its one page, `origin` marks its notes in the
    folder's report log. Stopped by close()."""

    def __init__(self, port, origin, folder, page, user=None):
        page_file = folder.write(f"page-{origin}-{port}.html", page)
        as_user = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups"] if user else []
        # What goes wrong in the server is kept for a failing test to show.
        self.errors = os.path.join(folder.path, f"errors-{origin}-{port}")
        with open(self.errors, "wb") as errors:
            self.process = subprocess.Popen(
                [*as_user, "/usr/bin/python3", "-c", _PAGE_SERVER_PROCESS, str(port), origin, page_file,
                 folder.report_log, folder.command_file],
                stdout=subprocess.PIPE, stderr=errors, stdin=subprocess.DEVNULL)
        line = self.process.stdout.readline()
        if line.strip() != b"listening":
            self.process.kill()
            self.process.wait(10)
            raise E2EError(f"the page server on port {port} did not start: " + "\n".join(lines_of(self.errors)))

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(10)


def free_port():
    """A TCP port that nothing listens on now, on 127.0.0.1."""
    import socket

    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class LocalPageServer:
    """The front-end address (local content), served by a test on
    127.0.0.1:`port`. `respond(path)` gives (status, headers, body) for each
    GET, and may take its time; every POST is a page's report, appended to
    `report_log` as one JSON line marked with the local origin."""

    def __init__(self, port, report_log, respond):
        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                status, headers, body = respond(self.path)
                self.send_response(status)
                for name, value in headers.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                body = self.rfile.read(int(self.headers["Content-Length"])).decode()
                with open(report_log, "a") as f:
                    f.write(json.dumps({"origin": "local", **json.loads(body)}) + "\n")
                self.send_response(204)
                self.end_headers()

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
