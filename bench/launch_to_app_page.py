"""Launch to the app's page: kesta with the Elixir release against WebKitGTK's
MiniBrowser opening the page of the same release, already running, measured
in the same run under one Xvfb display.

    tests/e2e/run_e2e.sh /usr/bin/python3 bench/launch_to_app_page.py \\
        --shell build/src/kesta --backend build/backend [--runs 5] [--timeline]

Both are timed from process start until the app's page is shown: the first
frame, grabbed after the window was sent to the app's address (for kesta,
once it prints that it starts the channel, which it does right after; for
MiniBrowser, from its start), that is neither the loading page nor blank,
and stays so for half a second (tests/e2e/harness/app_page.py says how a
frame is judged). Nothing of a particular page is looked for, so --backend
takes any release laid out as the shell expects. The rows of each window's
own chrome (kesta's menu bar, MiniBrowser's tool bar) are measured once in
the run, from kesta's loading page and from MiniBrowser showing a page of
one colour, and left out. MiniBrowser runs with its sandbox on, is given
kesta's 1680x1050 as soon as its window shows (before it paints), and, on
a machine without a GPU render node, draws with the CPU as kesta then does.
The release it opens is started, and waited for until it listens, before
MiniBrowser starts: the reference is a browser showing the running app. The
two alternate within each round; the medians of --runs rounds are printed
with their ratio (target <= 1.0).

Also, once the page has shown and settled:
  * memory: the proportional set size (smaps_rollup) of the whole app, that
    is kesta, its WebKit processes and the backend's VM with everything
    below them, against MiniBrowser with its WebKit processes plus a bare
    idle Erlang VM (`erl -noshell`, sleeping);
  * CPU while idle: user and system time of the same process trees over
    10 s, against MiniBrowser with its processes plus the running release
    it shows.

By default the backend takes the listening socket the shell hands down
when its folder declares it (desktop.listen-fds, as the library's release
step writes); --bind-port stages it without, so that it binds PORT itself.

--timeline also prints the page areas, and for each kesta run when the
window showed, when the loading page's mark was first seen, when each of
the shell's start-up lines came, when the backend first accepted a
connection (probed from here every 5 ms, so not in the counted runs), and
when the app's page showed.
"""

import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e", "harness"))
sys.path.insert(0, HERE)

from kesta_e2e import (  # noqa: E402
    KestaProcess,
    descendants,
    free_port,
    has_usable_render_node,
    stop_tree,
)
from app_page import (  # noqa: E402
    CHANNEL_LINE,
    kesta_page_area,
    navigated_by,
    new_window,
    settled_page_area,
    wait_for_app_page,
)
from elixir_backend_bench import wait_listening  # noqa: E402
from startup_vs_minibrowser import KESTA_SIZE, MINIBROWSER, wait_for_size  # noqa: E402
from x11_capture import XDisplay  # noqa: E402

ERL = "/usr/bin/erl"
IDLE_SECONDS = 10.0
SETTLE_SECONDS = 2.0
STARTED_LINE = "Sidecar process started with PID: "
WAITING_LINE = "Waiting for the Elixir server to start on "
TICKS = os.sysconf("SC_CLK_TCK")


def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        break
        except OSError:
            pass
    return total


def cpu_ticks(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2 :].split()
        total += int(fields[11]) + int(fields[12])
    return total


def tree(pid):
    return [pid, *descendants(pid)]


def idle_cpu_ms(roots):
    """CPU time of the trees below `roots` over IDLE_SECONDS, in ms."""
    before = cpu_ticks(p for r in roots for p in tree(r))
    time.sleep(IDLE_SECONDS)
    after = cpu_ticks(p for r in roots for p in tree(r))
    return (after - before) * 1000 / TICKS


class PortWatch:
    """When a port first accepts a connection, probed every 5 ms."""

    def __init__(self, port):
        self.port, self.when = port, None
        self._stop = False
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop and self.when is None:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.5).close()
                self.when = time.monotonic()
            except OSError:
                time.sleep(0.005)

    def stop(self):
        self._stop = True
        self._thread.join()


# A page of one colour, to find where MiniBrowser's web view lies.
FLAT_COLOUR = (0xFF, 0x00, 0xFF)
FLAT_PAGE = "data:text/html,<html style='background:%23ff00ff'></html>"


def minibrowser_page_area(display, env):
    known = {w.id for w in display.toplevels()}
    start = time.monotonic()
    browser = subprocess.Popen([MINIBROWSER, "--enable-sandbox", FLAT_PAGE], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, env=dict(os.environ, **env))
    try:
        deadline = start + 60
        window = new_window(display, known, deadline, "MiniBrowser")
        subprocess.run(["xdotool", "windowsize", str(window.id), str(KESTA_SIZE[0]), str(KESTA_SIZE[1])],
                       check=True)
        window = wait_for_size(display, window.id, KESTA_SIZE, deadline)
        return settled_page_area(display, window, FLAT_COLOUR, deadline, "MiniBrowser")
    finally:
        stop_tree(browser)


def run_kesta(display, stage, area, measure_idle, timeline):
    port = free_port()
    known = {w.id for w in display.toplevels()}
    kesta = stage(port)
    with kesta:
        watch = PortWatch(port) if timeline else None
        kesta.start()
        start = kesta.start_time
        deadline = start + 60
        try:
            window = new_window(display, known, deadline, "kesta")
            shown = time.monotonic() - start
            try:
                seen = wait_for_app_page(display, window, area, start, deadline, navigated_by(kesta), "kesta")
            except RuntimeError as error:
                said = "\n".join(l.text for l in kesta.stdout_lines + kesta.stderr_lines)
                raise RuntimeError(f"{error}\nkesta said:\n{said}") from None
        finally:
            if watch:
                watch.stop()
        result = {"window": shown, "text": seen.loading, "page": seen.page}
        if timeline:
            def line_at(prefix):
                found = [l for l in kesta.stdout_lines if l.text.startswith(prefix)]
                return found[0].time - start if found else None
            result.update(started=line_at(STARTED_LINE), waiting=line_at(WAITING_LINE),
                          channel=line_at(CHANNEL_LINE),
                          listening=watch.when - start if watch.when else None)
        if measure_idle:
            time.sleep(SETTLE_SECONDS)
            result["pss"] = pss_kib(tree(kesta.pid))
            result["cpu"] = idle_cpu_ms([kesta.pid])
    return result


def start_release(launcher, scratch, port):
    env = dict(os.environ, PORT=str(port), SECRET_KEY_BASE="b" * 64, TMPDIR=scratch)
    env.pop("KESTA_SHELL_PID", None)
    return subprocess.Popen([launcher, "--no-halt"], env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)


def run_minibrowser(display, launcher, scratch, env, area, measure_idle):
    port = free_port()
    release = start_release(launcher, scratch, port)
    try:
        if not wait_listening(port, time.monotonic() + 60):
            raise RuntimeError("the release never listened")
        known = {w.id for w in display.toplevels()}
        start = time.monotonic()
        browser = subprocess.Popen([MINIBROWSER, "--enable-sandbox", f"http://127.0.0.1:{port}"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   env=dict(os.environ, **env))
        try:
            deadline = start + 60
            window = new_window(display, known, deadline, "MiniBrowser")
            shown = time.monotonic() - start
            # Before its first paint, so that it draws the page at kesta's size.
            subprocess.run(["xdotool", "windowsize", str(window.id), str(KESTA_SIZE[0]), str(KESTA_SIZE[1])],
                           check=True)
            window = wait_for_size(display, window.id, KESTA_SIZE, deadline)
            seen = wait_for_app_page(display, window, area, start, deadline, what="MiniBrowser")
            result = {"window": shown, "page": seen.page}
            if measure_idle:
                time.sleep(SETTLE_SECONDS)
                result["pss"] = pss_kib(tree(browser.pid))
                result["cpu"] = idle_cpu_ms([browser.pid, release.pid])
            return result
        finally:
            stop_tree(browser)
    finally:
        stop_tree(release)
        time.sleep(0.5)


def bare_vm_pss():
    process = subprocess.Popen([ERL, "-noshell", "-eval", "timer:sleep(infinity)."], stdin=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(SETTLE_SECONDS)
        return pss_kib(tree(process.pid))
    finally:
        stop_tree(process)


def ms(value):
    return "-" if value is None else f"{value * 1000:.0f}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", default=os.environ.get("KESTA_BIN"), help="the kesta program")
    parser.add_argument("--backend", default=os.environ.get("KESTA_BACKEND_DIR"),
                        help="the folder with `desktop` and `backend/`")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--timeline", action="store_true", help="print each kesta run's phases")
    parser.add_argument("--bind-port", action="store_true",
                        help="leave out desktop.listen-fds: the backend binds PORT and the shell probes it")
    args = parser.parse_args()
    if not args.shell or not args.backend:
        sys.exit("give --shell and --backend")
    if args.runs < 5:
        sys.exit("--runs must be at least 5")
    if not os.path.exists(MINIBROWSER):
        sys.exit(f"{MINIBROWSER} is missing (package libwebkit2gtk-4.1-0)")
    if "DISPLAY" not in os.environ:
        sys.exit("no DISPLAY: run this through tests/e2e/run_e2e.sh")
    shell = os.path.abspath(args.shell)
    launcher = os.path.join(args.backend, "desktop")
    release = os.path.join(args.backend, "backend")
    # Drawing with the CPU where kesta does, so that both draw the same way.
    browser_env = {} if has_usable_render_node() else {"WEBKIT_DISABLE_DMABUF_RENDERER": "1"}

    def stage(port):
        return KestaProcess.staged(binary=shell, backend_file=launcher, beside={"backend": release},
                                   listen_fds=False if args.bind_port else None,
                                   extra_env={"DESKTOP_PORT": str(port)})

    scratch = tempfile.mkdtemp(prefix="kesta-bench-")
    display = XDisplay()
    kesta_runs, browser_runs = [], []
    loads = [os.getloadavg()[0]]
    try:
        kesta_area = kesta_page_area(display, shell)
        browser_area = minibrowser_page_area(display, browser_env)
        # The first of each warms the file cache and is left out.
        run_kesta(display, stage, kesta_area, False, False)
        run_minibrowser(display, launcher, scratch, browser_env, browser_area, False)
        for index in range(args.runs):
            # Memory and idle CPU in the last round alone: they add 12 s a run.
            last = index == args.runs - 1
            kesta_runs.append(run_kesta(display, stage, kesta_area, last, args.timeline))
            browser_runs.append(run_minibrowser(display, launcher, scratch, browser_env, browser_area, last))
        loads.append(os.getloadavg()[0])
        bare_pss = bare_vm_pss()
    finally:
        display.close()
        shutil.rmtree(scratch, ignore_errors=True)

    if args.timeline:
        print(f"page areas: kesta {kesta_area}, MiniBrowser {browser_area}")
        print("kesta runs, ms from process start: window, loading page's mark, 'Sidecar process started', 'Waiting', "
              "listening, 'Starting sidecar channel', app page")
        for run in kesta_runs:
            print("  " + "  ".join(ms(run[key]) for key in
                                   ("window", "text", "started", "waiting", "listening", "channel", "page")))
        print("MiniBrowser runs, ms: window, app page")
        for run in browser_runs:
            print(f"  {ms(run['window'])}  {ms(run['page'])}")

    kesta_page = statistics.median(r["page"] for r in kesta_runs) * 1000
    browser_page = statistics.median(r["page"] for r in browser_runs) * 1000
    spread = [f"{min(r['page'] for r in runs) * 1000:.0f}-{max(r['page'] for r in runs) * 1000:.0f}"
              for runs in (kesta_runs, browser_runs)]
    print(f"{'figure':<28} {'kesta':>10} {'reference':>10} {'':<4} {'ratio':>6}   (medians of {args.runs})")
    print(f"{'launch to the app page':<28} {kesta_page:>10.0f} {browser_page:>10.0f} {'ms':<4} "
          f"{kesta_page / browser_page:>6.2f}   target <= 1.00 (reference: MiniBrowser on the running "
          f"release; ranges {spread[0]} / {spread[1]} ms)")
    kesta_pss = kesta_runs[-1]["pss"] / 1024
    browser_pss = (browser_runs[-1]["pss"] + bare_pss) / 1024
    print(f"{'PSS of the whole app':<28} {kesta_pss:>10.1f} {browser_pss:>10.1f} {'MiB':<4} "
          f"{kesta_pss / browser_pss:>6.2f}   (reference: MiniBrowser's processes + a bare idle VM, "
          f"{bare_pss / 1024:.1f} MiB)")
    kesta_cpu, browser_cpu = kesta_runs[-1]["cpu"], browser_runs[-1]["cpu"]
    ratio = f"{kesta_cpu / browser_cpu:>6.2f}" if browser_cpu else f"{'n/a':>6}"
    print(f"{'CPU while idle for 10 s':<28} {kesta_cpu:>10.0f} {browser_cpu:>10.0f} {'ms':<4} {ratio}   "
          "(reference: MiniBrowser's processes + the release it shows)")
    # The machine is shared: the load says how far the figures can be trusted.
    print("load average (1 min) during the run: " + ", ".join(f"{load:.2f}" for load in loads))


if __name__ == "__main__":
    main()
