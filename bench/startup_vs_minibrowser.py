"""Start-up benchmark: the kesta shell against WebKitGTK's own MiniBrowser,
both showing the built-in loading page, measured in the same run under one
Xvfb display.

Run it through the session runner, which provides the display and bus:

    tests/e2e/run_e2e.sh /usr/bin/python3 bench/startup_vs_minibrowser.py \
        --shell build/src/kesta [--runs 5]

Measures, per program:
  * time to first paint: from process start until a screenshot shows the
    page's background colour inside the program's window (a point near the
    window's lower right corner, polled with ImageMagick's import; the same
    external measure for both programs, so its polling cost is shared);
  * resident memory (VmRSS) of the UI process, 2 seconds after the paint;
  * resident memory of its WebKit helper processes (web and network), summed.

Prints medians and the shell/MiniBrowser ratios; the target is at most 1.10
on time and on UI memory.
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

from kesta_e2e import NEVER_LISTENS, close_to, descendants, oklch_to_srgb, process_name, rss_kib  # noqa: E402

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
BACKGROUND = oklch_to_srgb(0.13, 0.008, 70)
SETTLE_SECONDS = 2.0


def loading_page_url():
    with open(os.path.join(SOURCE, "src", "sidecar", "builtin_pages.h")) as f:
        text = f.read()
    match = re.search(r'LOADING_PAGE_HTML\[\] =\s*R"html\((.*?)\)html";', text, re.S)
    if not match:
        sys.exit("cannot find the loading page in builtin_pages.h")
    return "data:text/html;base64," + base64.b64encode(match.group(1).encode()).decode()


def window_of(pid, deadline):
    while time.monotonic() < deadline:
        found = subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "."], capture_output=True, text=True
        ).stdout.split()
        for window in found:
            info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
            width = int(re.search(r"Width:\s+(\d+)", info).group(1))
            height = int(re.search(r"Height:\s+(\d+)", info).group(1))
            if width > 200 and height > 200:
                x = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
                y = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
                return x, y, width, height
        time.sleep(0.01)
    return None


def pixel(x, y):
    out = subprocess.run(
        ["import", "-silent", "-window", "root", "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"],
        capture_output=True,
        text=True,
    ).stdout
    match = re.search(r"\((\d+),(\d+),(\d+)", out.splitlines()[-1] if out else "")
    return tuple(int(v) for v in match.groups()) if match else None



def measure(command, cwd, timeout=30.0):
    start = time.monotonic()
    process = subprocess.Popen(command, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = start + timeout
    try:
        geometry = window_of(process.pid, deadline)
        if geometry is None:
            raise RuntimeError(f"{command[0]}: no window within {timeout}s")
        x, y, width, height = geometry
        probe = (x + width - 40, y + height - 40)
        painted = None
        while time.monotonic() < deadline:
            colour = pixel(*probe)
            if colour and close_to(colour, BACKGROUND, 4):
                painted = time.monotonic() - start
                break
        if painted is None:
            raise RuntimeError(f"{command[0]}: the page was not painted within {timeout}s")
        time.sleep(SETTLE_SECONDS)
        ui = rss_kib(process.pid)
        helpers = sum(rss_kib(p) for p in descendants(process.pid) if process_name(p).startswith("WebKit"))
        return painted, ui, helpers
    finally:
        left = descendants(process.pid)
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        for pid in left:
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass
        time.sleep(0.5)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", default=os.environ.get("KESTA_BIN"), help="the kesta program")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    if not args.shell:
        sys.exit("give --shell or set KESTA_BIN")
    if not os.path.exists(MINIBROWSER):
        sys.exit(f"{MINIBROWSER} is missing (package libwebkit2gtk-4.1-0)")
    if "DISPLAY" not in os.environ:
        sys.exit("no DISPLAY: run this through tests/e2e/run_e2e.sh")

    stage = tempfile.mkdtemp(prefix="kesta-bench-")
    shell = os.path.join(stage, os.path.basename(args.shell))
    shutil.copy2(args.shell, shell)
    with open(os.path.join(stage, "desktop"), "w") as f:
        f.write(NEVER_LISTENS)
    os.chmod(os.path.join(stage, "desktop"), 0o755)
    url = loading_page_url()

    results = {"kesta": [], "MiniBrowser": []}
    try:
        # Alternate the two, so that a slow phase of the machine hits both.
        for _ in range(args.runs):
            results["kesta"].append(measure([shell], stage))
            results["MiniBrowser"].append(measure([MINIBROWSER, url], stage))
    finally:
        shutil.rmtree(stage, ignore_errors=True)

    rows = {}
    for name, samples in results.items():
        rows[name] = (
            statistics.median(s[0] for s in samples) * 1000,
            statistics.median(s[1] for s in samples) / 1024,
            statistics.median(s[2] for s in samples) / 1024,
        )
    print(f"{'program':<12} {'first paint ms':>15} {'UI RSS MiB':>11} {'web RSS MiB':>12}   (medians of {args.runs})")
    for name, (paint, ui, web) in rows.items():
        print(f"{name:<12} {paint:>15.0f} {ui:>11.1f} {web:>12.1f}")
    k, m = rows["kesta"], rows["MiniBrowser"]
    ratios = (k[0] / m[0], k[1] / m[1], k[2] / m[2] if m[2] else float("nan"))
    print(f"{'ratio':<12} {ratios[0]:>15.2f} {ratios[1]:>11.2f} {ratios[2]:>12.2f}   (target <= 1.10 on paint and UI RSS)")


if __name__ == "__main__":
    main()
