"""WebKit's sandbox around the web process of the real program: the web
process lives in mount, process and network namespaces of its own where the
user's files are absent, and shares what the README says it shares (the IPC
namespace, the display's socket, the cache folder); on a machine where the
sandbox cannot start the shell says so
once (no user namespaces, or no bubblewrap that runs) and still shows its
page."""

import os
import shutil
import tempfile
import time

from kesta_e2e import (
    E2EError,
    KestaProcess,
    NEVER_LISTENS,
    find_window,
    log_file,
    mount_namespace,
    run_tests,
    wait_for_loading_page,
    web_processes,
)

SANDBOX_WARNING = "warning: the web content sandbox cannot start ("

# Runs the program where bubblewrap can create no namespace: no further user
# namespaces, and no capabilities to create the others directly. The chain
# ends by exec'ing the program, so its process id is the one started.
WITHOUT_NAMESPACES = [
    "unshare", "--user", "--map-root-user", "sh", "-c",
    'echo 0 > /proc/sys/user/max_user_namespaces && exec setpriv --bounding-set -all --inh-caps -all "$@"',
    "sh",
]


def wait_for_web_processes(kesta, timeout=20.0):
    deadline = time.monotonic() + timeout
    while True:
        found = web_processes(kesta.pid)
        if found:
            return found
        if time.monotonic() > deadline:
            raise E2EError("no web process below the program")
        time.sleep(0.1)


def sandbox_lines(kesta):
    return [line for line in kesta.output("stderr") if "sandbox" in line]


def namespace(pid, kind):
    return os.readlink(f"/proc/{pid}/ns/{kind}")


def test_the_web_process_is_confined():
    home = os.environ["KESTA_E2E_HOME"]
    # Another program's cache, there before the web process starts: the
    # sandbox shares the user's cache folder.
    cache_home = os.environ.get("XDG_CACHE_HOME") or os.path.join(home, ".cache")
    cached = os.path.join(cache_home, "other-program", "cached")
    os.makedirs(os.path.dirname(cached), exist_ok=True)
    with open(cached, "w") as f:
        f.write("another program's cache\n")
    with KestaProcess.staged(backend=NEVER_LISTENS, extra_env={"HOME": home}) as kesta:
        kesta.start()
        window = find_window("Kesta", pid=kesta.pid)
        # The page is drawn by the confined process.
        wait_for_loading_page(window)
        web = wait_for_web_processes(kesta)
        secret = os.path.join(home, f"kesta-secret-{time.time_ns()}")
        with open(secret, "w") as f:
            f.write("not for the web process\n")
        try:
            # The shell itself sees the file: the check below could find it.
            assert os.path.exists(f"/proc/{kesta.pid}/root{secret}")
            for pid in web:
                assert mount_namespace(pid) != mount_namespace(kesta.pid), f"web process {pid} shares the mounts"
                assert not os.path.exists(f"/proc/{pid}/root{secret}"), f"web process {pid} sees {secret}"
                for kind in ("pid", "net", "uts"):
                    assert namespace(pid, kind) != namespace(kesta.pid, kind), f"web process {pid} shares {kind}"
                # What the README says the sandbox shares.
                assert namespace(pid, "ipc") == namespace(kesta.pid, "ipc"), f"web process {pid}: own IPC"
                assert os.path.exists(f"/proc/{pid}/root{cached}"), f"web process {pid} does not see {cached}"
                display = os.environ.get("DISPLAY", "")
                if display.startswith(":"):
                    socket = f"/tmp/.X11-unix/X{display[1:]}"
                    assert os.path.exists(f"/proc/{pid}/root{socket}"), f"web process {pid} has no {socket}"
        finally:
            os.remove(secret)
        assert sandbox_lines(kesta) == [], sandbox_lines(kesta)


def without_bubblewrap(folder):
    """Runs the program where /usr/bin/bwrap is a plain file that cannot be
    run, in a mount namespace of its own."""
    stand_in = os.path.join(folder, "not-bwrap")
    with open(stand_in, "w") as f:
        f.write("not a program\n")
    return ["unshare", "--mount", "sh", "-c", f"mount --bind '{stand_in}' /usr/bin/bwrap && exec \"$@\"", "sh"]


def test_where_the_sandbox_cannot_start_the_shell_says_so_once_and_shows_its_page():
    folder = tempfile.mkdtemp(prefix="kesta-sandbox-")
    cases = [
        ("no namespaces", WITHOUT_NAMESPACES, "Creating new namespace failed"),
        ("no bubblewrap", without_bubblewrap(folder), "cannot run /usr/bin/bwrap"),
    ]
    try:
        for name, launcher, reason in cases:
            with KestaProcess.staged(backend=NEVER_LISTENS) as kesta:
                kesta.start(launcher=launcher)
                window = find_window("Kesta", pid=kesta.pid)
                wait_for_loading_page(window)
                lines = sandbox_lines(kesta)
                assert len(lines) == 1 and lines[0].startswith(SANDBOX_WARNING), (name, lines)
                assert reason in lines[0], (name, lines)
                for pid in wait_for_web_processes(kesta):
                    assert mount_namespace(pid) == mount_namespace(kesta.pid), name
                with open(log_file(), errors="replace") as log:
                    logged = [line for line in log if "the web content sandbox cannot start (" in line]
                assert len(logged) == 1, (name, logged)
                os.remove(log_file())
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    run_tests(
        [
            ("the web process is confined", test_the_web_process_is_confined),
            ("where the sandbox cannot start: one warning, the page still shows",
             test_where_the_sandbox_cannot_start_the_shell_says_so_once_and_shows_its_page),
        ]
    )
