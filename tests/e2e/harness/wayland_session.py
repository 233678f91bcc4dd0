"""Helpers for end-to-end tests under headless sway (run_e2e.sh --wayland):
the compositor's view of the windows (swaymsg), and pointer and keys through
the tests' own virtual devices. Screenshots come from
kesta_e2e.screenshot(), which uses grim there.

Typical use:

    with VirtualInput() as devices, KestaProcess.staged(...) as kesta:
        kesta.start()
        view = find_view(kesta.pid)
        devices.move(view.rect.x + 100, view.rect.y + 100)
        devices.click()
        devices.key("ctrl+q")
"""

import json
import os
import subprocess
import time

from kesta_e2e import E2EError, Geometry


def _env(name):
    value = os.environ.get(name)
    if not value:
        raise E2EError(f"environment variable {name} is not set (run under run_e2e.sh --wayland)")
    return value


def screen_size():
    """The output's size, as run_e2e.sh made it."""
    width, height = _env("KESTA_E2E_SCREEN").split("x")
    return int(width), int(height)


# ------------------------------------------------------------------ windows


class View:
    """A window as sway sees it. `rect` is its real place and size on the
    output layout; sway's `geometry` keeps the size the window first had."""

    def __init__(self, node):
        self.node = node
        self.id = node["id"]
        self.app_id = node.get("app_id")
        self.pid = node.get("pid")
        self.name = node.get("name")
        self.focused = node.get("focused", False)
        rect = node["rect"]
        self.rect = Geometry(rect["x"], rect["y"], rect["width"], rect["height"])

    def __repr__(self):
        return f"View(app_id={self.app_id!r}, pid={self.pid}, name={self.name!r}, rect={self.rect})"


def swaymsg(*args, timeout=10.0):
    result = subprocess.run(["swaymsg", *args], capture_output=True, text=True, timeout=timeout)
    if result.returncode != 0:
        raise E2EError(f"swaymsg {' '.join(args)} failed ({result.returncode}): "
                       f"{result.stdout.strip()} {result.stderr.strip()}")
    return result.stdout


def views():
    """Every application window in the compositor's tree."""
    found = []
    pending = [json.loads(swaymsg("-t", "get_tree"))]
    while pending:
        node = pending.pop()
        if node.get("type") in ("con", "floating_con") and "pid" in node and node.get("app_id") is not None:
            found.append(View(node))
        pending.extend(node.get("nodes", []))
        pending.extend(node.get("floating_nodes", []))
    return found


def find_view(pid, timeout=20.0):
    """The window of process `pid`, once the compositor shows it."""
    deadline = time.monotonic() + timeout
    while True:
        for view in views():
            if view.pid == pid:
                return view
        if time.monotonic() > deadline:
            raise E2EError(f"no window of process {pid} within {timeout}s; windows: {views()}")
        time.sleep(0.1)


def wait_for_view(pid, condition, what, timeout=10.0):
    """The window of `pid` once condition(view) holds."""
    deadline = time.monotonic() + timeout
    while True:
        view = find_view(pid, timeout)
        if condition(view):
            return view
        if time.monotonic() > deadline:
            raise E2EError(f"{what} within {timeout}s; the window is {view}")
        time.sleep(0.05)


# --------------------------------------------------------------------- input


class VirtualInput:
    """The tests' pointer and keyboard (KESTA_VIRTUAL_INPUT). They stay
    plugged in while the object lives, as a desk's would: the seat has a
    pointer and a keyboard only while such devices exist, and a window made
    before the first keyboard keeps its shortcuts on the standard keymap.
    Each call returns once the compositor has handled it."""

    def __init__(self):
        width, height = screen_size()
        self.process = subprocess.Popen([_env("KESTA_VIRTUAL_INPUT"), f"{width}x{height}"],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        ready = self.process.stdout.readline().strip()
        if ready != "ready":
            self.close()
            raise E2EError(f"virtual input did not start: {ready or 'it ended'}")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _command(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline().strip()
        if answer != "ok":
            raise E2EError(f"virtual input: {line!r} gave {answer or 'no answer (it ended)'}")

    def move(self, x, y):
        self._command(f"move {int(x)} {int(y)}")

    def down(self):
        self._command("down")

    def up(self):
        self._command("up")

    def click(self):
        self._command("click")

    def key(self, combo):
        """A key with modifiers, such as "ctrl+q"."""
        self._command(f"key {combo}")

    def glide(self, start, end, steps=10, pause=0.03):
        """Moves in `steps` even steps from `start` to `end`, as a hand
        would."""
        for step in range(1, steps + 1):
            self.move(start[0] + (end[0] - start[0]) * step / steps, start[1] + (end[1] - start[1]) * step / steps)
            time.sleep(pause)

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
