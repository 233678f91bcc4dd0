"""Start-up benchmark: the kesta shell against WebKitGTK's own MiniBrowser,
both showing the built-in loading page, and a bare GTK 3 window of the same
size (bench/bare_gtk_window.c), measured in the same run under one Xvfb
display.

Run it through the session runner, which provides the display and bus:

    tests/e2e/run_e2e.sh /usr/bin/python3 bench/startup_vs_minibrowser.py \\
        --shell build/src/kesta --bare build/bench/bare_gtk_window [--runs 5]

Measures, per program, from process start (the X display is polled through
libX11, every program the same way, so the polling's cost is shared):
  * window on screen: until a new top-level window of the program is mapped;
  * first paint (kesta, MiniBrowser): until the loading page's word is drawn
    in the middle of the window (light pixels on the page's background; the
    background alone does not count, since kesta paints its window in it
    before the page is there);
  * resident memory (VmRSS) of the UI process, 2 seconds after the paint,
    and of the WebKit web process (the network process apart).

MiniBrowser runs with its web-process sandbox on, as the shell does, and
once its page is painted its window is given kesta's size: the web process's
memory grows with the area it draws, and MiniBrowser opens at 1024x768. The
row "MB at size" gives MiniBrowser kesta's size as soon as its window shows,
before it paints, for a first paint of the same area. On a machine without
a GPU render node, where kesta has WebKit draw with the CPU into shared
memory, the row "MB CPU@sz" is MiniBrowser at kesta's size drawing the same
way. Prints
the medians of --runs rounds (programs alternating within each round) and the
ratios: window on screen against the bare window (target <= 1.5), first
paint and memory against MiniBrowser (targets <= 1.0 and <= 1.05).
"""

import argparse
import base64
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e", "harness"))

from kesta_e2e import (  # noqa: E402
    NEVER_LISTENS,
    close_to,
    copy_web_module,
    descendants,
    has_usable_render_node,
    oklch_to_srgb,
    process_name,
    rss_kib,
    stop_tree,
)
from x11_capture import XDisplay  # noqa: E402

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
BACKGROUND = oklch_to_srgb(0.13, 0.008, 70)
SETTLE_SECONDS = 2.0
KESTA_SIZE = (1680, 1050)
# Where the loading page's word lies, around the window's centre.
WORD_BOX = (160, 60)


def loading_page_url():
    with open(os.path.join(SOURCE, "src", "pages", "builtin_pages.h")) as f:
        text = f.read()
    match = re.search(r'LOADING_PAGE_HTML\[\] =\s*R"html\((.*?)\)html";', text, re.S)
    if not match:
        sys.exit("cannot find the loading page in builtin_pages.h")
    return "data:text/html;base64," + base64.b64encode(match.group(1).encode()).decode()



def word_drawn(frame):
    lit = background = 0
    for y in range(0, frame.height, 2):
        for x in range(0, frame.width, 2):
            colour = frame.pixel(x, y)
            if sum(colour) / 3 > 150:
                lit += 1
            elif close_to(colour, BACKGROUND, 3):
                background += 1
    return lit > 5 and background > frame.width * frame.height // 16


def measure(display, command, cwd, paints, resize_to=None, resize_at_map=False, env=None, timeout=30.0):
    """(window on screen s, first paint s or None, UI KiB, web KiB, window size
    when memory was measured)."""
    known = {window.id for window in display.toplevels()}
    start = time.monotonic()
    process = subprocess.Popen(command, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               env=dict(os.environ, **(env or {})))
    deadline = start + timeout
    try:
        window = None
        while window is None:
            if time.monotonic() > deadline:
                raise RuntimeError(f"{command[0]}: no window within {timeout}s")
            for candidate in display.toplevels():
                if candidate.id not in known and candidate.viewable and candidate.width > 200:
                    window = candidate
                    break
        on_screen = time.monotonic() - start
        if resize_at_map and resize_to:
            # Before its first paint, so that it draws its page at the same
            # size as kesta does.
            subprocess.run(["xdotool", "windowsize", str(window.id), str(resize_to[0]), str(resize_to[1])],
                           check=True)
            window = wait_for_size(display, window.id, resize_to, deadline)
        painted = None
        if paints:
            x = window.x + window.width // 2 - WORD_BOX[0] // 2
            y = window.y + window.height // 2 - WORD_BOX[1] // 2
            while painted is None:
                if time.monotonic() > deadline:
                    raise RuntimeError(f"{command[0]}: the page was not painted within {timeout}s")
                if word_drawn(display.grab(x, y, *WORD_BOX)):
                    painted = time.monotonic() - start
        size = (window.width, window.height)
        if resize_to and resize_to != size:
            subprocess.run(["xdotool", "windowsize", str(window.id), str(resize_to[0]), str(resize_to[1])],
                           check=True)
            size = resize_to
        time.sleep(SETTLE_SECONDS)
        ui = rss_kib(process.pid)
        web = sum(rss_kib(p) for p in descendants(process.pid) if process_name(p) == "WebKitWebProces")
        return on_screen, painted, ui, web, size
    finally:
        stop_tree(process)
        time.sleep(0.5)


def wait_for_size(display, window_id, size, deadline):
    while time.monotonic() < deadline:
        for candidate in display.toplevels():
            if candidate.id == window_id and (candidate.width, candidate.height) == size:
                return candidate
        time.sleep(0.005)
    raise RuntimeError(f"window {window_id:#x} did not take the size {size[0]}x{size[1]}")


def median(samples, index, scale=1.0):
    values = [s[index] for s in samples if s[index] is not None]
    return statistics.median(values) * scale if values else None


def cell(value, width, digits=0):
    return f"{'-':>{width}}" if value is None else f"{value:>{width}.{digits}f}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", default=os.environ.get("KESTA_BIN"), help="the kesta program")
    parser.add_argument("--bare", default=os.environ.get("KESTA_BARE_GTK"), help="bench/bare_gtk_window")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    if not args.shell or not args.bare:
        sys.exit("give --shell and --bare (or set KESTA_BIN and KESTA_BARE_GTK)")
    if args.runs < 5:
        sys.exit("--runs must be at least 5")
    if not os.path.exists(MINIBROWSER):
        sys.exit(f"{MINIBROWSER} is missing (package libwebkit2gtk-4.1-0)")
    if "DISPLAY" not in os.environ:
        sys.exit("no DISPLAY: run this through tests/e2e/run_e2e.sh")

    stage = tempfile.mkdtemp(prefix="kesta-bench-")
    shell = os.path.join(stage, os.path.basename(args.shell))
    shutil.copy2(args.shell, shell)
    copy_web_module(args.shell, stage)
    with open(os.path.join(stage, "desktop"), "w") as f:
        f.write(NEVER_LISTENS)
    os.chmod(os.path.join(stage, "desktop"), 0o755)
    url = loading_page_url()

    programs = {
        # Each program runs in the stage folder: a relative path would miss.
        "bare GTK": ([os.path.abspath(args.bare)], False, None),
        "kesta": ([shell], True, None),
        "MiniBrowser": ([MINIBROWSER, "--enable-sandbox", url], True, KESTA_SIZE),
        # The same, given kesta's size as soon as its window shows: the
        # first paint's cost grows with the area drawn.
        "MB at size": ([MINIBROWSER, "--enable-sandbox", url], True, KESTA_SIZE, True),
    }
    if not has_usable_render_node():
        # What kesta does on a machine without a GPU: WebKit draws with the
        # CPU into shared memory. The same for MiniBrowser, at kesta's size,
        # shows how much of kesta's lead is that choice.
        programs["MB CPU@sz"] = ([MINIBROWSER, "--enable-sandbox", url], True, KESTA_SIZE, True,
                                 {"WEBKIT_DISABLE_DMABUF_RENDERER": "1"})
    results = {name: [] for name in programs}
    display = XDisplay()
    try:
        # Alternate the programs, so that a slow phase of the machine hits all.
        for _ in range(args.runs):
            for name, (command, paints, resize_to, *rest) in programs.items():
                at_map, env = (rest + [False, None])[:2]
                results[name].append(measure(display, command, stage, paints, resize_to, at_map, env))
    finally:
        display.close()
        shutil.rmtree(stage, ignore_errors=True)

    rows = {}
    for name, samples in results.items():
        rows[name] = (median(samples, 0, 1000), median(samples, 1, 1000), median(samples, 2, 1 / 1024),
                      median(samples, 3, 1 / 1024) if programs[name][1] else None)
    sizes = {name: samples[0][4] for name, samples in results.items()}
    print(f"{'program':<12} {'window ms':>10} {'first paint ms':>15} {'UI RSS MiB':>11} {'web RSS MiB':>12}"
          f"   (medians of {args.runs}; window size for memory)")
    for name, (window, paint, ui, web) in rows.items():
        print(f"{name:<12} {cell(window, 10)} {cell(paint, 15)} {cell(ui, 11, 1)} {cell(web, 12, 1)}"
              f"   {sizes[name][0]}x{sizes[name][1]}")
    k, m, b = rows["kesta"], rows["MiniBrowser"], rows["bare GTK"]
    print(f"{'kesta/bare':<12} {k[0] / b[0]:>10.2f} {'':>15} {'':>11} {'':>12}   (target <= 1.5)")
    print(f"{'MB/bare':<12} {m[0] / b[0]:>10.2f}")
    print(f"{'kesta/MB':<12} {k[0] / m[0]:>10.2f} {k[1] / m[1]:>15.2f} {k[2] / m[2]:>11.2f} {k[3] / m[3]:>12.2f}"
          "   (targets: paint <= 1.0, memory <= 1.05)")
    s = rows["MB at size"]
    print(f"{'kesta/MB@sz':<12} {'':>10} {k[1] / s[1]:>15.2f} {k[2] / s[2]:>11.2f} {k[3] / s[3]:>12.2f}"
          f"   (MiniBrowser drawing its first frame at {KESTA_SIZE[0]}x{KESTA_SIZE[1]}, like kesta)")
    if "MB CPU@sz" in rows:
        c = rows["MB CPU@sz"]
        print(f"{'kesta/MBcpu':<12} {'':>10} {k[1] / c[1]:>15.2f} {k[2] / c[2]:>11.2f} {k[3] / c[3]:>12.2f}"
              "   (no GPU render node here: MiniBrowser at kesta's size, drawing with the CPU like kesta)")


if __name__ == "__main__":
    main()
