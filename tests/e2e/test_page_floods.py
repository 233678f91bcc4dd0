"""Local content that floods the shell with what it may make: images of the
largest size, windows, menus, menu items, trays and notifications. Each
flood stops at its documented bound with a clear error, the shell answers
at once after each, a reload frees what the document made, and the shell's
peak resident memory (VmHWM) stays far below 1 GiB; each figure is printed."""

import json
import os
import struct
import time
import zlib

from kesta_e2e import (
    E2EError,
    KestaProcess,
    LocalPageServer,
    PageSession,
    reporting_backend,
    run_tests,
    wait_until,
)

LOCAL_PORT = 4000
LOCAL_URL = f"http://localhost:{LOCAL_PORT}/"
GIB = 1024 ** 3


def largest_png():
    """4096x4096 RGBA, all zero: about 70 KB that decode to 64 MiB."""
    width = height = 4096
    raw = b"".join(b"\x00" + bytes(width * 4) for _ in range(height))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


# Each flood asks `count` times, one request after another as fast as the
# answers come, then asks app:version to see that the shell still answers.
PAGE = r"""<!DOCTYPE html><html><head><meta charset="utf-8"></head><body><script>
const K = window.__KESTA__;
const report = (entry) => fetch("/report", {method: "POST", body: JSON.stringify(entry)});
async function flood(name, count, ask) {
  const started = performance.now();
  let ok = 0, error = null;
  for (let i = 0; i < count; i++) {
    try { await ask(i); ok++; } catch (e) { if (!error) error = String(e.message); }
  }
  const took = performance.now() - started;
  const asked = performance.now();
  await K.invoke("app:version");
  await report({step: name, ok, error, ms: Math.round(took), answer_ms: Math.round(performance.now() - asked)});
}
(async () => {
  if (location.search === "?child") return;
  if (location.search === "?reloaded") {
    const png = await (await fetch("/largest.png")).arrayBuffer();
    const bytes = btoa(String.fromCharCode(...new Uint8Array(png)));
    await flood("images after the reload", 3, () => K.invoke("image:from_bytes", {bytes}));
    await flood("menus after the reload", 300, () => K.invoke("menu:create_menu"));
    await report({step: "done after the reload"});
    return;
  }
  const png = new Uint8Array(await (await fetch("/largest.png")).arrayBuffer());
  let text = "";
  for (let i = 0; i < png.length; i += 8192) text += String.fromCharCode(...png.subarray(i, i + 8192));
  const bytes = btoa(text);
  await flood("images", 60, () => K.invoke("image:from_bytes", {bytes}));
  await flood("windows", 60, (i) => K.invoke("webview:create_window",
      {label: "flood" + i, url: location.origin + "/?child", width: 200, height: 150}));
  for (const w of await K.invoke("webview:list_webviews")) {
    if (w.label !== "main") await K.invoke("window:close", {label: w.label}).catch(() => {});
  }
  await flood("menus", 300, () => K.invoke("menu:create_menu"));
  await flood("menu items", 2100, (i) => K.invoke("menu:create_item", {text: "item " + i}));
  await flood("menu item text", 1, () => K.invoke("menu:create_item", {text: "x".repeat(2000)}));
  await flood("trays", 12, () => K.invoke("tray:create", {}));
  const note = {title: "flood", body: "b"};
  await flood("notifications at once", 1,
              () => K.invoke("notification:notify_batch", {notifications: Array(65).fill(note)}));
  await flood("notification body", 1, () => K.invoke("notification:notify", {title: "t", body: "b".repeat(20000)}));
  await report({step: "done"});
  location.search = "?reloaded";
})();
</script></body></html>"""

EXPECTED = {
    # flood: (how many succeed, how the first refusal begins)
    "images": (2, "image:from_bytes: a page's images may hold at most 134217728 bytes of pixels"),
    "windows": (47, "webview:create_window: the app may have at most 48 windows; close one first"),
    "menus": (256, "menu:create_menu: a page may hold at most 256 menus; close one first"),
    "menu items": (2048, "menu:create_item: a page may hold at most 2048 menu items; close one first"),
    "menu item text": (0, "a menu item's text has at most 1024 bytes"),
    "trays": (8, "tray:create: a page may hold at most 8 trays; close one first"),
    "notifications at once": (0, "at most 64 notifications may be on their way to the desktop at once"),
    "notification body": (0, "a notification's title, body and extra may hold at most 16384 bytes in all"),
    "images after the reload": (2, "image:from_bytes: a page's images may hold at most 134217728 bytes"),
    "menus after the reload": (256, "menu:create_menu: a page may hold at most 256 menus"),
}


def peak_rss(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise E2EError("no VmHWM")


def test_floods_stop_at_their_bounds():
    session = PageSession("kesta-floods")
    png = largest_png()

    def respond(path):
        if path.startswith("/largest.png"):
            return 200, {"Content-Type": "image/png"}, png
        return 200, {"Content-Type": "text/html; charset=utf-8"}, PAGE.encode()

    server = LocalPageServer(LOCAL_PORT, session.report_log, respond)
    env = {"REPORT_LOG": session.report_log, "LOCAL_URL": LOCAL_URL}
    try:
        with KestaProcess.staged(backend=reporting_backend("location.href = LOCAL_URL;"), extra_env=env) as kesta:
            kesta.start()
            seen = set()
            peaks = {}
            deadline = time.monotonic() + 240
            while "done after the reload" not in seen:
                if time.monotonic() > deadline:
                    raise E2EError(f"the floods did not finish: {session.reports()}")
                for report in session.reports():
                    if report.get("step") not in seen:
                        seen.add(report["step"])
                        peaks[report["step"]] = peak_rss(kesta.pid)
                time.sleep(0.05)
            failures = []
            for report in session.reports():
                step = report["step"]
                if step not in EXPECTED:
                    continue
                ok, refusal = EXPECTED[step]
                print(f"  {step}: {report['ok']} made in {report['ms']} ms, then app:version in "
                      f"{report['answer_ms']} ms; peak RSS {peaks[step] / 2**20:.0f} MiB; first refusal: "
                      f"{report['error']}")
                if report["ok"] != ok or not (report["error"] or "").startswith(refusal):
                    failures.append(f"{step}: {report}")
                if report["answer_ms"] > 1000:
                    failures.append(f"{step}: the shell took {report['answer_ms']} ms to answer after the flood")
            missing = set(EXPECTED) - seen
            if missing:
                failures.append(f"floods that did not report: {sorted(missing)}")
            peak = peak_rss(kesta.pid)
            print(f"  the shell's peak RSS over all floods: {peak / 2**20:.0f} MiB")
            if peak > GIB:
                failures.append(f"the shell's peak RSS was {peak / 2**20:.0f} MiB")
            if failures:
                raise E2EError("\n".join(failures))
    finally:
        server.close()


if __name__ == "__main__":
    run_tests([("floods stop at their bounds", test_floods_stop_at_their_bounds)])
