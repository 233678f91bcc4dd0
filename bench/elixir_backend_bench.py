"""Benchmark of the Elixir release as the shell's backend, each figure beside
a reference measured in the same run, alternating the two so that a slow
phase of the machine hits both.

    tests/e2e/run_e2e.sh /usr/bin/python3 bench/elixir_backend_bench.py \
        --shell build/src/kesta --backend build/backend [--runs 5]

or, for the rows that need no shell and no display:

    /usr/bin/python3 bench/elixir_backend_bench.py --backend build/backend

--backend takes any release laid out as the shell expects it: a folder with
the launcher `desktop` and the release in `backend/`. After each start the
benchmark fetches the page at / once, which must answer 200; with
`--honoured VARIABLE` (the reference backend's is KESTA_GREETING) each start
also gets a fresh value in that variable, which the page must show.

Rows:
  * backend start: exec of the `desktop` launcher until 127.0.0.1:PORT
    accepts a connection, against a bare `erl -noshell -eval 'halt().'`
    from exec to exit (target: at most 1.2x);
  * with `--like RELEASE`, the same start against that release's (for the
    walkthrough app, the reference backend: target at most 1.1x). Both must
    be alike: a `runtime.exs` of the same size in each, or none in either;
    the row says when they are not, and gives no verdict then;
  * with `--without-library RELEASE`, the same start against that
    release's, built from the same app without `{KestaShell, ...}` in its
    supervision tree: what the library costs (target at most 1.05x);
  * event to a subscriber, p50 and p99: a line from the shell's end of the
    socket until a process subscribed to the channel library has the event
    (bench/event_latency.exs, run with the release's own library), against
    a raw Unix-socket loop in the same VM (target: at most 2x);
  * launch to page: start of the shell until its window shows the backend's
    page, against the same shell with a stand-in backend that listens at
    once and serves a plain page. The page is shown at the first frame
    after the shell sent the window to the backend's address that is
    neither the loading page nor blank and stays so for half a second
    (tests/e2e/harness/app_page.py), whatever the page is;
  * quit: once the shell says its channel to the backend is connected,
    SIGTERM to the shell (its exit request) until both the shell and the
    backend's process are gone (target: at most 750 ms, the shell's 500 ms
    exit delay included), against the same with the stand-in; and the
    same with Control-Q typed into the window (xdotool) as the request;
  * backend stop: SIGTERM to the release until it is gone, against the
    stand-in's;
  * RSS of the running release, against a bare idle Erlang VM.

Launch to page and quit need --shell and a display; the others run alone.
--only picks rows: `--only quit` runs the quit row alone (and its
reference), without the screenshots that launch to page needs.
"""

import argparse
import glob
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e", "harness"))

from kesta_e2e import KestaProcess, find_window, process_alive, rss_kib  # noqa: E402
from app_page import kesta_page_area, navigated_by, new_window, wait_for_app_page  # noqa: E402

STANDIN = os.path.join(SOURCE, "tests", "fixtures", "desktop_standin")
ERL = "/usr/bin/erl"
# What the shell prints, from src/sidecar/sidecar_messages.h and
# src/channel/channel.h.
STARTED_LINE_PREFIX = "Sidecar process started with PID: "
CONNECTED_LINE = "Connected to sidecar channel"
ROWS = ("start", "events", "page", "quit")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, deadline):
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
            return True
        except OSError:
            time.sleep(0.002)
    return False


def wait_gone(process, timeout=10.0):
    process.wait(timeout)



def backend_start_and_stop(launcher, scratch, honoured=None):
    """Seconds from exec to listening, from SIGTERM to gone, and the RSS in
    KiB once it has settled. The page at / must answer 200 and, when
    `honoured` names a variable, show the fresh value given to it."""
    port = free_port()
    value = f"honoured-{os.getpid()}-{time.monotonic_ns()}"
    env = dict(os.environ, PORT=str(port), SECRET_KEY_BASE="b" * 64, TMPDIR=scratch)
    if honoured:
        env[honoured] = value
    env.pop("KESTA_SHELL_PID", None)
    started = time.monotonic()
    # Standard input stays an open pipe, as the shell holds it.
    process = subprocess.Popen([launcher, "--no-halt"], env=env, stdin=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not wait_listening(port, started + 30):
            raise RuntimeError("the backend never listened")
        listening = time.monotonic() - started
        # A release that cannot answer its first request is not ready, however
        # soon it listens (urlopen raises on any status but 2xx).
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=10) as answer:
            page = answer.read().decode(errors="replace")
        if honoured and value not in page:
            raise RuntimeError(f"{launcher}: {honoured} was not honoured: its value is not on the page")
        time.sleep(1.0)
        rss = rss_kib(process.pid)
        stopping = time.monotonic()
        process.send_signal(signal.SIGTERM)
        wait_gone(process)
        stopped = time.monotonic() - stopping
        return listening, stopped, rss
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def bare_vm():
    started = time.monotonic()
    subprocess.run([ERL, "-noshell", "-eval", "halt()."], check=True, stdin=subprocess.DEVNULL)
    return time.monotonic() - started


def bare_vm_rss():
    process = subprocess.Popen([ERL, "-noshell", "-eval", "timer:sleep(infinity)."], stdin=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1.5)
        return rss_kib(process.pid)
    finally:
        process.kill()
        process.wait()


def event_latency(release, samples):
    """The event benchmark's figures, in microseconds, run with the release's
    own channel library and jiffy."""
    lib = os.path.join(release, "lib")
    paths = []
    for app in ("kesta_shell", "jiffy"):
        found = sorted(glob.glob(os.path.join(lib, f"{app}-*", "ebin")))
        if not found:
            raise RuntimeError(f"no {app} in {lib}")
        paths += ["-pa", found[-1]]
    result = subprocess.run(["elixir", *paths, os.path.join(HERE, "event_latency.exs"), str(samples)],
                            check=True, capture_output=True, text=True, stdin=subprocess.DEVNULL)
    return json.loads(result.stdout.strip().splitlines()[-1])


def runtime_exs_size(folder):
    """The size in bytes of the release's runtime.exs, None without one."""
    found = glob.glob(os.path.join(folder, "backend", "releases", "*", "runtime.exs"))
    return os.path.getsize(found[0]) if found else None


def launch_to_page(display, stage, area, timeout=60.0):
    """Seconds from the shell's start until its window shows the backend's
    page (tests/e2e/harness/app_page.py)."""
    known = {w.id for w in display.toplevels()}
    kesta = stage()
    with kesta:
        kesta.start()
        started = kesta.start_time
        deadline = started + timeout
        window = new_window(display, known, deadline, "kesta")
        try:
            return wait_for_app_page(display, window, area, started, deadline, navigated_by(kesta), "kesta").page
        except RuntimeError as error:
            said = "\n".join(line.text for line in kesta.stdout_lines + kesta.stderr_lines)
            raise RuntimeError(f"{error}\nkesta said:\n{said}") from None


def quit_with_backend(stage, by_keys=False, timeout=60.0):
    """Seconds from the request to quit, SIGTERM to the shell or with
    `by_keys` Control-Q typed into its window, sent once it says the
    channel to its backend is connected, until the shell and the backend's
    process have both ended."""
    kesta = stage()
    with kesta:
        kesta.start()
        line = kesta.wait_for_line(STARTED_LINE_PREFIX, timeout=timeout)
        backend = int(line.text.rsplit(" ", 1)[1])
        kesta.wait_for_line(CONNECTED_LINE, timeout=timeout)
        if by_keys:
            window = find_window("Kesta", pid=kesta.pid)
            subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], check=False, timeout=10)
        # Let the first exchanges on the channel settle, as a user's quit
        # comes some time after the window showed.
        time.sleep(0.5)
        quitting = time.monotonic()
        if by_keys:
            subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+q"], check=True, timeout=10)
        else:
            kesta.process.send_signal(signal.SIGTERM)
        status = kesta.wait(timeout=15)
        # The shell reaps the backend it started; one that outlived the
        # shell is reparented and still counts until it has ended.
        deadline = time.monotonic() + 15
        while process_alive(backend):
            if time.monotonic() > deadline:
                raise RuntimeError(f"the backend (PID {backend}) outlived the shell by 15 s")
            time.sleep(0.001)
        gone = time.monotonic() - quitting
        if status != 0:
            raise RuntimeError(f"the shell ended with status {status}")
        return gone


def median_ms(values):
    return statistics.median(values) * 1000


def row(name, mine, reference, unit="ms", target=None):
    ratio = mine / reference if reference else float("nan")
    note = f"   target {target}" if target else ""
    print(f"{name:<26} {mine:>10.0f} {reference:>10.0f} {unit:<4} {ratio:>6.2f}{note}", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", default=os.environ.get("KESTA_BIN"), help="the kesta program")
    parser.add_argument("--backend", default=os.environ.get("KESTA_BACKEND_DIR"),
                        help="the folder with `desktop` and `backend/`")
    parser.add_argument("--honoured", metavar="VARIABLE",
                        help="give this variable a fresh value at each start of --backend and check that "
                             "the page shows it (the reference backend: KESTA_GREETING)")
    parser.add_argument("--like", metavar="RELEASE",
                        help="a release folder whose start the backend's is compared with, alike "
                             "(the walkthrough app against the reference backend)")
    parser.add_argument("--without-library", metavar="RELEASE",
                        help="the same app built without {KestaShell, ...} in its tree")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--events", type=int, default=20000, help="events in the latency benchmark")
    parser.add_argument("--only", action="append", choices=ROWS,
                        help="run only these rows (repeatable): start (with backend stop and RSS), "
                             "events, page (launch to page), quit; default: all that can run")
    args = parser.parse_args()
    if not args.backend:
        sys.exit("give --backend (and --shell for the rows that need the shell)")
    wanted = set(args.only or ROWS)
    if args.shell:
        if "DISPLAY" not in os.environ:
            sys.exit("no DISPLAY: run this through tests/e2e/run_e2e.sh")
        os.environ["KESTA_BIN"] = os.path.abspath(args.shell)
    elif wanted & {"page", "quit"} and args.only:
        sys.exit("the page and quit rows need --shell and a display")
    launcher = os.path.join(args.backend, "desktop")
    release = os.path.join(args.backend, "backend")
    scratch = tempfile.mkdtemp(prefix="kesta-bench-")

    def with_release():
        return KestaProcess.staged(backend_file=launcher, beside={"backend": release})

    def with_standin():
        # It listens on the channel too, so that both quits stop a connected
        # channel.
        return KestaProcess.staged(backend_file=STANDIN, extra_env={"STANDIN_CHANNEL": "1"})

    # Other releases whose start is compared with the backend's: (label,
    # folder, target ratio).
    others = [(label, folder, limit) for label, folder, limit in
              (("the reference", args.like, 1.10), ("no library", args.without_library, 1.05)) if folder]
    other_starts = {label: [] for label, _, _ in others}
    starts, stops, rss, bare = [], [], [], []
    standin_stops = []
    paints, quits, standin_paints, standin_quits = [], [], [], []
    key_quits, standin_key_quits = [], []
    latency = None
    loads = [os.getloadavg()[0]]
    try:
        if "start" in wanted:
            # The first of each warms the file cache and is left out.
            backend_start_and_stop(launcher, scratch, args.honoured)
            bare_vm()
            for _, folder, _ in others:
                backend_start_and_stop(os.path.join(folder, "desktop"), scratch)
            for _ in range(args.runs):
                listening, stopped, resident = backend_start_and_stop(launcher, scratch, args.honoured)
                starts.append(listening)
                stops.append(stopped)
                rss.append(resident)
                bare.append(bare_vm())
                for label, folder, _ in others:
                    other_starts[label].append(backend_start_and_stop(os.path.join(folder, "desktop"), scratch)[0])
            bare_rss = bare_vm_rss()

            for _ in range(args.runs):
                port = free_port()
                env = dict(os.environ, PORT=str(port))
                started = time.monotonic()
                process = subprocess.Popen([STANDIN, "--no-halt"], env=env, stdin=subprocess.PIPE,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                wait_listening(port, started + 30)
                stopping = time.monotonic()
                process.send_signal(signal.SIGTERM)
                try:
                    wait_gone(process, timeout=3)
                    standin_stops.append(time.monotonic() - stopping)
                except subprocess.TimeoutExpired:
                    # The stand-in's SIGTERM handler runs only when the signal
                    # reaches its main thread; the shell's SIGKILL after its
                    # grace period ends it in the tests. Such a run is left out.
                    process.kill()
                    process.wait()
            loads.append(os.getloadavg()[0])

        if "events" in wanted:
            latency = event_latency(release, args.events)

        if args.shell and "page" in wanted:
            from x11_capture import XDisplay

            display = XDisplay()
            try:
                area = kesta_page_area(display)
                # The first run of each warms the file cache and is left out.
                launch_to_page(display, with_release, area)
                launch_to_page(display, with_standin, area)
                for _ in range(args.runs):
                    paints.append(launch_to_page(display, with_release, area))
                    standin_paints.append(launch_to_page(display, with_standin, area))
            finally:
                display.close()
            loads.append(os.getloadavg()[0])

        if args.shell and "quit" in wanted:
            # The first run of each warms the file cache and is left out.
            quit_with_backend(with_release)
            quit_with_backend(with_standin)
            for _ in range(args.runs):
                quits.append(quit_with_backend(with_release))
                standin_quits.append(quit_with_backend(with_standin))
                key_quits.append(quit_with_backend(with_release, by_keys=True))
                standin_key_quits.append(quit_with_backend(with_standin, by_keys=True))
            loads.append(os.getloadavg()[0])
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    def verdict(ratio, limit):
        return "met" if ratio <= limit else "NOT met"

    print(f"{'figure':<26} {'release':>10} {'reference':>10} {'':<4} {'ratio':>6}   (medians of {args.runs})")
    if starts:
        start_ratio = median_ms(starts) / median_ms(bare)
        row("backend start", median_ms(starts), median_ms(bare),
            target=f"<= 1.20 (reference: bare erl start): {verdict(start_ratio, 1.2)}")
        mine_exs = runtime_exs_size(args.backend)
        for label, folder, limit in others:
            theirs = median_ms(other_starts[label])
            theirs_exs = runtime_exs_size(folder)
            described = "runtime.exs: " + ("none" if mine_exs is None else f"{mine_exs} B") + " / " + \
                        ("none" if theirs_exs is None else f"{theirs_exs} B")
            if label == "the reference" and mine_exs != theirs_exs:
                judged = "not alike, no verdict"
            else:
                judged = verdict(median_ms(starts) / theirs, limit)
            row(f"start against {label}", median_ms(starts), theirs,
                target=f"<= {limit:.2f} (reference: {folder}; {described}): {judged}")
    if latency:
        for quantile in ("p50", "p99"):
            mine, raw = latency["library"][f"{quantile}_us"], latency["raw"][f"{quantile}_us"]
            row(f"event to subscriber {quantile}", mine, raw, unit="us",
                target=f"<= 2.00 (reference: raw Unix-socket loop, {latency['samples']} events): "
                       f"{verdict(mine / raw, 2.0)}")
    if paints:
        row("launch to page", median_ms(paints), median_ms(standin_paints), target="(reference: stand-in backend)")
    if quits:
        row("quit (shell and VM gone)", median_ms(quits), median_ms(standin_quits),
            target=f"<= 750 ms (reference: stand-in backend): {'met' if median_ms(quits) <= 750 else 'NOT met'}")
        row("quit by Control-Q", median_ms(key_quits), median_ms(standin_key_quits),
            target=f"<= 750 ms (reference: stand-in backend): "
                   f"{'met' if median_ms(key_quits) <= 750 else 'NOT met'}")
    if not args.shell:
        print("launch to page, quit: not measured (they need --shell and a display)")
    if starts:
        if standin_stops:
            row("backend stop", median_ms(stops), median_ms(standin_stops),
                target=f"(reference: stand-in backend, {len(standin_stops)} of {args.runs} runs)")
        else:
            print(f"{'backend stop':<26} {median_ms(stops):>10.0f} {'n/a':>10} ms   "
                  "(the stand-in missed SIGTERM in every run)")
        row("backend RSS", statistics.median(rss) / 1024, bare_rss / 1024, unit="MiB",
            target="(reference: idle bare VM)")
    # The machine is shared: the load says how far the figures can be trusted.
    print("load average (1 min) during the run: " + ", ".join(f"{load:.2f}" for load in loads))


if __name__ == "__main__":
    main()
