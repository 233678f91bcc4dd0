"""The log file of the real program: the toolkit's own records (GLib, GIO, GTK)
reach it with their domain as the target, the shell's progress lines never do, a missing folder is
created, a full file is begun anew, an unusable folder leaves the program
running, a page's long addresses cannot push earlier records out, and a
link that another user planted in a shared state folder is never followed."""

import os
import re
import shutil
import subprocess
import tempfile
import time

from kesta_e2e import (
    E2EError,
    KestaProcess,
    NEVER_LISTENS,
    find_window,
    focus_and_send_keys,
    log_file,
    run_tests,
)

RECORD = re.compile(r"^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[([^\]]+)\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\] (.*)$")
# Domains of the toolkit libraries whose records the platform routes here.
TOOLKIT_TARGETS = ("GLib", "GLib-GIO", "GLib-GObject", "Gtk", "Gdk", "GdkPixbuf", "Pango", "WebKit")
STARTED = "Sidecar process started with PID"
GRACEFUL = "Sidecar shut down gracefully"


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def toolkit_records(text):
    """Lines of `text` that are records of a toolkit library."""
    found = []
    for line in text.splitlines():
        match = RECORD.match(line)
        if match and match.group(1) in TOOLKIT_TARGETS:
            found.append(line)
    return found


def wait_for_toolkit_record(path, timeout=20.0):
    deadline = time.monotonic() + timeout
    while not toolkit_records(read(path)):
        if time.monotonic() > deadline:
            raise E2EError(f"no toolkit record in {path} within {timeout}s; it holds:\n{read(path)}")
        time.sleep(0.1)
    return toolkit_records(read(path))


def test_toolkit_records_reach_the_log_and_progress_lines_do_not():
    # A state folder that does not exist yet, several levels deep.
    state_home = os.path.join(tempfile.mkdtemp(prefix="kesta-state-"), "a", "b")
    env = {"XDG_STATE_HOME": state_home}
    with KestaProcess.staged(backend=NEVER_LISTENS, extra_env=env) as kesta:
        kesta.start()
        kesta.wait_for_line(STARTED, timeout=30)
        window = find_window("Kesta", pid=kesta.pid)
        path = log_file(state_home)
        records = wait_for_toolkit_record(path)

        lines = read(path).splitlines()
        for line in lines:
            assert RECORD.match(line), f"not a record line: {line!r}"
        # The same record went to standard output.
        assert records[0] in kesta.output(), kesta.output()
        # The shell's own lines stay out of the log.
        assert not any(STARTED in l for l in lines)
        assert os.stat(path).st_mode & 0o777 == 0o666 & ~current_umask()

        focus_and_send_keys(window, "ctrl+q")
        assert kesta.wait(timeout=20) == 0
        kesta.wait_for_line(GRACEFUL, timeout=5)
        assert GRACEFUL not in read(path)


def test_full_log_file_is_begun_anew_at_start():
    state_home = tempfile.mkdtemp(prefix="kesta-state-")
    path = log_file(state_home)
    os.makedirs(os.path.dirname(path))
    with open(path, "w") as f:
        f.write("old record\n" * 4000)  # 44000 bytes
    env = {"XDG_STATE_HOME": state_home}
    with KestaProcess.staged(backend=NEVER_LISTENS, extra_env=env) as kesta:
        kesta.start()
        wait_for_toolkit_record(path)
        content = read(path)
        assert "old record" not in content
        assert os.path.getsize(path) <= 40000
        assert os.listdir(os.path.dirname(path)) == ["Kesta.log"]


def test_unusable_log_folder_leaves_the_program_running():
    blocker = tempfile.mktemp(prefix="kesta-state-file-")
    with open(blocker, "w") as f:
        f.write("a file where the state folder should be\n")
    env = {"XDG_STATE_HOME": blocker}
    try:
        with KestaProcess.staged(backend=NEVER_LISTENS, extra_env=env) as kesta:
            kesta.start()
            line = kesta.wait_for_line("log: cannot create the log folder", stream="stderr", timeout=30)
            assert blocker in line.text
            kesta.wait_for_line(STARTED, timeout=30)
            find_window("Kesta", pid=kesta.pid)
            # Records still go to standard output.
            deadline = time.monotonic() + 20
            while not toolkit_records("\n".join(kesta.output())):
                assert time.monotonic() < deadline, f"no toolkit record on standard output: {kesta.output()}"
                time.sleep(0.1)
            assert kesta.running()
    finally:
        os.unlink(blocker)


# A backend page that, once, sends the window to a 100 KB data: address
# (refused) and then to a 60 KB address of its own that the backend drops
# (a failed load); the http server takes request lines up to 64 KiB.
LONG_ADDRESSES_BACKEND = r'''#!/usr/bin/python3
import http.server, os, signal, socket, sys
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
PAGE = b"""<!DOCTYPE html><html><body><script>
addEventListener("load", () => {
  if (sessionStorage.getItem("ran")) return;
  sessionStorage.setItem("ran", "yes");
  setTimeout(() => { location.href = "data:text/html," + "d".repeat(100000); }, 500);
  setTimeout(() => { location.href = "/dropped/" + "p".repeat(30000) + "?" + "q".repeat(30000); }, 1500);
});
</script></body></html>"""
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args): pass
    def do_GET(self):
        if self.path.startswith("/dropped"):
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()
        self.wfile.write(PAGE)
http.server.ThreadingHTTPServer(("127.0.0.1", int(os.environ["PORT"])), Handler).serve_forever()
'''


def test_long_addresses_leave_earlier_records_in_place():
    state_home = tempfile.mkdtemp(prefix="kesta-state-")
    path = log_file(state_home)
    with KestaProcess.staged(backend=LONG_ADDRESSES_BACKEND, extra_env={"XDG_STATE_HOME": state_home}) as kesta:
        kesta.start()
        earlier = wait_for_toolkit_record(path)[0]
        kesta.wait_for_line('window "main": refused a navigation to data:text/html,', timeout=30)
        kesta.wait_for_line("/dropped/", timeout=30)
        # Both records are in the file, each of a few hundred bytes at most,
        # after the records that came before them.
        deadline = time.monotonic() + 10
        while "/dropped/" not in read(path):
            assert time.monotonic() < deadline, read(path)
            time.sleep(0.1)
        lines = read(path).splitlines()
        assert earlier in lines, f"{earlier!r} is gone from the log"
        long_ones = [line for line in lines if len(line.encode()) > 400]
        assert long_ones == [], [line[:300] for line in long_ones]
        data_line = next(line for line in lines if "refused a navigation to data:" in line)
        assert data_line.endswith("data:text/html,... (100015 bytes)"), data_line
        dropped = next(line for line in lines if "/dropped/" in line)
        # Cut within the path: the query is not there at all.
        assert re.search(r"/dropped/p+\.\.\. \(600\d\d bytes\) failed:", dropped) and "qqq" not in dropped, dropped


def test_a_log_link_planted_by_another_user_is_never_followed():
    """A shared state folder (mode 1777): another user ("daemon") makes the
    application's log folder first and puts a link to a file of the user's
    in place of the log. The file stays as it was, however much is logged,
    and one line on standard error says why there is no file log."""
    shared = tempfile.mkdtemp(prefix="kesta-shared-state-", dir="/tmp")
    os.chmod(shared, 0o1777)
    victim_folder = tempfile.mkdtemp(prefix="kesta-victim-")
    victim = os.path.join(victim_folder, "notes.txt")
    with open(victim, "w") as f:
        f.write("the user's own notes\n")
    before = read(victim)
    folder = os.path.join(shared, "app.kesta")
    subprocess.run(["setpriv", "--reuid=daemon", "--regid=daemon", "--clear-groups", "/bin/sh", "-c",
                    f"mkdir -m 0755 {folder} && ln -s {victim} {folder}/Kesta.log"], check=True)
    try:
        with KestaProcess.staged(backend=NEVER_LISTENS, extra_env={"XDG_STATE_HOME": shared}) as kesta:
            kesta.start()
            line = kesta.wait_for_line("log: ", stream="stderr", timeout=30)
            expected = (f"log: the log folder {folder} belongs to another user; "
                        "records go to standard output only")
            if line.text != expected:
                raise E2EError(f"stderr said {line.text!r}, not {expected!r}")
            find_window("Kesta", pid=kesta.pid)
            # Records reach standard output meanwhile.
            deadline = time.monotonic() + 20
            while not [l for l in kesta.output() if RECORD.match(l)]:
                if time.monotonic() > deadline:
                    raise E2EError("no records on standard output")
                time.sleep(0.1)
            time.sleep(1)
            if kesta.stop() != 0:
                raise E2EError("the program did not end cleanly")
            said = [l for l in kesta.output("stderr") if l.startswith("log: ")]
            if len(said) != 1:
                raise E2EError(f"log lines on standard error: {said}")
        if read(victim) != before:
            raise E2EError(f"the linked file changed: {read(victim)[:200]!r}")
        if not os.path.islink(os.path.join(folder, "Kesta.log")):
            raise E2EError("the other user's link was replaced")
    finally:
        shutil.rmtree(shared, ignore_errors=True)
        shutil.rmtree(victim_folder, ignore_errors=True)


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


if __name__ == "__main__":
    run_tests(
        [
            ("toolkit records in the log, progress lines not", test_toolkit_records_reach_the_log_and_progress_lines_do_not),
            ("full log begun anew at start", test_full_log_file_is_begun_anew_at_start),
            ("unusable log folder", test_unusable_log_folder_leaves_the_program_running),
            ("long addresses leave earlier records", test_long_addresses_leave_earlier_records_in_place),
            ("a log link planted by another user", test_a_log_link_planted_by_another_user_is_never_followed),
        ]
    )
