"""Memory of the app's windows: the proportional set size (smaps_rollup) of
the whole app (kesta, its WebKit processes and the backend below it) with
1, 2, 5 and 10 windows open, and what each window past the first costs;
then a flood of 40 windows, with the peak PSS while they open and the time
until all of them are closed again.

    unshare -n sh -c 'ip link set lo up && tests/e2e/run_e2e.sh /usr/bin/python3 \\
        bench/windows_memory.py --shell build/src/kesta [--runs 5]'

The windows are opened by local content (the front-end address,
localhost:4000, served here), as an app's page opens them; each shows a
small page of its own. Run it in a network namespace of its own, as above:
port 4000 must be free. The backend is a small Python server whose page
sends "main" on to the local page: it is the same in every row, so the
rows differ by the windows alone. Medians of --runs runs.
"""

import argparse
import json
import os
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e", "harness"))
sys.path.insert(0, HERE)

from kesta_e2e import KestaProcess, LocalPageServer, PageSession, reporting_backend, web_processes  # noqa: E402
from launch_to_app_page import pss_kib, tree  # noqa: E402

LOCAL_PORT = 4000
LOCAL_URL = f"http://localhost:{LOCAL_PORT}/"
COUNTS = (1, 2, 5, 10)
FLOOD = 40
SETTLE_SECONDS = 2.0

BACKEND = reporting_backend('location.href = LOCAL_URL + "main";')

# "main" follows numbered commands ("<n>:open:<total>", "<n>:close") and
# reports when each is done.
MAIN = r"""
const K = window.__KESTA__;
const report = (entry) => fetch("/report", {method: "POST", body: JSON.stringify(entry)});
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let open = 1;
const handlers = {
  open: async (total) => {
    while (open < total) {
      open += 1;
      const label = "w" + open;
      await K.invoke("webview:create_window", {label, url: LOCAL_URL + "w?" + label, title: "Kesta " + label,
                                              width: 400, height: 300});
    }
  },
  close: async () => {
    for (let n = 2; n <= open; n++) await K.invoke("window:close", {label: "w" + n});
    while ((await K.invoke("window:list_windows")).length > 1) await sleep(5);
    open = 1;
  },
};
(async () => {
  await report({step: "main"});
  let seen = 0;
  for (;;) {
    const [n, name, arg] = (await (await fetch("/command")).text()).split(":");
    if (Number(n) > seen) {
      seen = Number(n);
      try {
        await handlers[name](Number(arg));
        await report({step: name + ":" + n});
      } catch (e) {
        await report({step: "error", command: name + ":" + n, error: String(e.message)});
      }
    }
    await sleep(10);
  }
})();
"""

# Each other window: reports that it has loaded.
WINDOW = r"""
fetch("/report", {method: "POST", body: JSON.stringify({step: "loaded " + location.search.slice(1)})});
"""


class Session(PageSession):
    """The harness's report log and command file, with the waits of this
    benchmark."""

    def __init__(self):
        super().__init__("kesta-windows")

    def steps(self):
        return [report.get("step") for report in self.reports()]

    def wait_for(self, step, timeout, during=None):
        deadline = time.monotonic() + timeout
        while step not in self.steps():
            if "error" in self.steps() or time.monotonic() > deadline:
                raise RuntimeError(f"no {step!r} within {timeout}s; reports so far: {self.reports()}")
            if during:
                during()
            time.sleep(0.01)
        return time.monotonic()

    def wait_all_loaded(self, count, during=None):
        """Until each of w2..w`count` has loaded since the last close."""
        deadline = time.monotonic() + 120
        while True:
            steps = self.steps()
            last_close = max((i for i, s in enumerate(steps) if s.startswith("close:")), default=-1)
            loaded = {s for s in steps[last_close + 1:] if s.startswith("loaded ")}
            if all(f"loaded w{n}" in loaded for n in range(2, count + 1)):
                return
            if time.monotonic() > deadline:
                raise RuntimeError(f"windows still loading: {sorted(loaded)}")
            if during:
                during()
            time.sleep(0.01)

    def command(self, text):
        """Writes the next command; returns the step its report names."""
        super().command(text)
        return f"{text.split(':')[0]}:{self.commands}"

    def respond(self, request_path):
        path = request_path.split("?")[0]
        if path == "/command":
            with open(self.command_file) as f:
                return 200, {"Content-Type": "text/plain", "Cache-Control": "no-store"}, f.read().encode()
        script = {"/main": MAIN, "/w": WINDOW}.get(path)
        if script is None:
            return 404, {}, b""
        body = (f"<!DOCTYPE html><html><body style='background:#234'>window<script>"
                f"const LOCAL_URL = {json.dumps(LOCAL_URL)};{script}</script></body></html>").encode()
        return 200, {"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store"}, body


def one_run(shell, flood):
    session = Session()
    server = LocalPageServer(LOCAL_PORT, session.report_log, session.respond)
    result = {}
    try:
        env = {"REPORT_LOG": session.report_log, "LOCAL_URL": LOCAL_URL}
        with KestaProcess.staged(binary=shell, backend=BACKEND, extra_env=env) as kesta:
            kesta.start()
            session.wait_for("main", 60)
            for count in COUNTS:
                if count > 1:
                    session.wait_for(session.command(f"open:{count}"), 60)
                    session.wait_all_loaded(count)
                time.sleep(SETTLE_SECONDS)
                result[count] = pss_kib(tree(kesta.pid))
                result[f"processes{count}"] = len(web_processes(kesta.pid))
            session.wait_for(session.command("close"), 60)
            time.sleep(SETTLE_SECONDS)
            peak = [0]

            def sample():
                peak[0] = max(peak[0], pss_kib(tree(kesta.pid)))

            session.wait_for(session.command(f"open:{flood}"), 240, during=sample)
            session.wait_all_loaded(flood, during=sample)
            time.sleep(SETTLE_SECONDS)
            sample()
            result["peak"] = peak[0]
            result["flood_processes"] = len(web_processes(kesta.pid))
            asked = time.monotonic()
            closed = session.wait_for(session.command("close"), 120)
            result["close"] = closed - asked
    finally:
        server.close()
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", default=os.environ.get("KESTA_BIN"), help="the kesta program")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--flood", type=int, default=FLOOD, help="windows in all in the flood (the bound: 48)")
    args = parser.parse_args()
    if not args.shell:
        sys.exit("give --shell")
    if args.runs < 5:
        sys.exit("--runs must be at least 5")
    if "DISPLAY" not in os.environ:
        sys.exit("no DISPLAY: run this through tests/e2e/run_e2e.sh")
    shell = os.path.abspath(args.shell)
    runs = [one_run(shell, args.flood) for _ in range(args.runs)]

    def median(key):
        return statistics.median(r[key] for r in runs)

    print(f"{'figure':<34} {'median':>10}   (of {args.runs} runs)")
    for count in COUNTS:
        print(f"{'PSS with %d window%s' % (count, '' if count == 1 else 's'):<34} {median(count) / 1024:>10.1f} MiB"
              f"   web processes: {median('processes%d' % count):.0f}")
    for count in COUNTS[1:]:
        extra = statistics.median((r[count] - r[1]) / (count - 1) for r in runs) / 1024
        print(f"{'each extra window, 1 to %d' % count:<34} {extra:>10.1f} MiB   target <= 10")
    print(f"{'peak PSS opening %d windows' % args.flood:<34} {median('peak') / 1024:>10.1f} MiB"
          f"   web processes: {median('flood_processes'):.0f}")
    print(f"{'closing %d windows' % (args.flood - 1):<34} {median('close') * 1000:>10.0f} ms")
    print("load average (1 min) at the end: %.2f" % os.getloadavg()[0])


if __name__ == "__main__":
    main()
