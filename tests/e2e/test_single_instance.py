"""Single instance with the real program: a second launch hands over and ends
at once without a window or a backend, launches started together leave one
instance, and a killed instance's rendezvous is taken over by the next
launch. Without a runtime folder, a lock that a process of another user
holds, or a private folder that another user made first, ends a launch
within two seconds with one clear line."""

import os
import shutil
import signal
import subprocess
import tempfile
import time

from kesta_e2e import (
    KestaProcess,
    descendants,
    find_window,
    find_windows,
    process_alive,
    run_tests,
    screenshot,
    wait_for_colour,
    window_geometry,
)

STARTED = "Sidecar process started with PID"
STANDIN_PAGE = (0x1E, 0x90, 0xFF)


def counting_backend(count_file, listening):
    """A backend script that notes each start in `count_file`; it either runs
    the stand-in backend (which serves a static page) or never listens."""
    standin = os.environ["KESTA_STANDIN"]
    tail = f'exec /usr/bin/python3 {standin} "$@"' if listening else "exec sleep 1000"
    return f"#!/bin/sh\necho $$ >> {count_file}\n{tail}\n"


def backend_starts(count_file):
    try:
        with open(count_file) as f:
            return [line for line in f.read().splitlines() if line]
    except FileNotFoundError:
        return []


def another_launch(first, args=()):
    """A launch of the same staged program, as a user would start it again."""
    return KestaProcess(first.directory, first.binary, first.extra_env).start(args)


def test_second_launch_ends_at_once_and_changes_nothing():
    count_file = tempfile.mktemp(prefix="kesta-backends-")
    with KestaProcess.staged(backend=counting_backend(count_file, listening=True)) as first:
        first.start()
        first.wait_for_line(STARTED, timeout=30)
        window = find_window("Kesta", pid=first.pid)
        geometry = window_geometry(window)
        # The backend's page is static, so that any change would show.
        centre = (geometry.width // 2, geometry.height // 2)
        wait_for_colour(window, *centre, STANDIN_PAGE, timeout=60)
        time.sleep(0.5)
        before = screenshot().region(geometry.x, geometry.y, geometry.width, geometry.height)

        started = time.monotonic()
        second = another_launch(first, ["--open", "something"])
        status = second.wait(timeout=10)
        elapsed = time.monotonic() - started
        assert status == 0, f"second launch ended with {status}; stderr: {second.output('stderr')}"
        assert elapsed < 1.0, f"second launch took {elapsed:.2f}s"
        assert not any(STARTED in line for line in second.output()), second.output()

        time.sleep(1.0)
        assert len(backend_starts(count_file)) == 1, backend_starts(count_file)
        assert first.running()
        assert find_windows("Kesta") == [window]
        after_geometry = window_geometry(window)
        assert (after_geometry.x, after_geometry.y, after_geometry.width, after_geometry.height) == (
            geometry.x, geometry.y, geometry.width, geometry.height)
        after = screenshot().region(geometry.x, geometry.y, geometry.width, geometry.height)
        assert after == before, "the first window changed"
    os.unlink(count_file)


def test_twenty_launches_together_leave_one_instance_and_one_backend():
    count_file = tempfile.mktemp(prefix="kesta-backends-")
    with KestaProcess.staged(backend=counting_backend(count_file, listening=False)) as stage:
        launches = [another_launch(stage) for _ in range(20)]
        try:
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                ended = [k for k in launches if not k.running()]
                if len(ended) >= 19:
                    break
                time.sleep(0.05)
            running = [k for k in launches if k.running()]
            assert len(running) == 1, f"{len(running)} launches still run"
            for k in launches:
                if not k.running():
                    assert k.wait(timeout=5) == 0, k.output("stderr")
            survivor = running[0]
            survivor.wait_for_line(STARTED, timeout=30)
            find_window("Kesta", pid=survivor.pid)
            time.sleep(1.0)
            assert len(backend_starts(count_file)) == 1, backend_starts(count_file)
            assert len(find_windows("Kesta")) == 1
        finally:
            for k in launches:
                k.stop()
    os.unlink(count_file)


def test_launch_after_the_first_was_killed_starts_normally():
    count_file = tempfile.mktemp(prefix="kesta-backends-")
    with KestaProcess.staged(backend=counting_backend(count_file, listening=False)) as first:
        first.start()
        first.wait_for_line(STARTED, timeout=30)
        find_window("Kesta", pid=first.pid)
        orphans = descendants(first.pid)
        os.kill(first.pid, signal.SIGKILL)
        first.wait(timeout=10)
        # A killed shell cannot stop its backend; end it here, as a user would
        # have to, so that only the rendezvous is left behind.
        for pid in orphans:
            if process_alive(pid):
                os.kill(pid, signal.SIGKILL)

        runtime = os.environ["XDG_RUNTIME_DIR"]
        assert os.path.exists(os.path.join(runtime, "app.kesta.sock")), os.listdir(runtime)

        with KestaProcess(first.directory, first.binary) as next_launch:
            next_launch.start()
            next_launch.wait_for_line(STARTED, timeout=30)
            find_window("Kesta", pid=next_launch.pid)
            assert not next_launch.output("stderr"), next_launch.output("stderr")
            assert len(backend_starts(count_file)) == 2
            # It now receives later launches itself.
            later = another_launch(next_launch)
            assert later.wait(timeout=10) == 0
            assert next_launch.running()
    os.unlink(count_file)


# Holds an exclusive lock on the descriptor it is given, as the user daemon,
# until it is ended.
HOLD_LOCK = [
    "setpriv", "--reuid=daemon", "--regid=daemon", "--clear-groups", "/usr/bin/python3", "-c",
    "import fcntl, sys, time; fcntl.flock(int(sys.argv[1]), fcntl.LOCK_EX); print('held', flush=True); "
    "time.sleep(120)",
]


def daemon_ids():
    import pwd
    entry = pwd.getpwnam("daemon")
    return entry.pw_uid, entry.pw_gid


def test_a_lock_of_another_user_ends_the_launch_at_once():
    uid, gid = daemon_ids()
    cases = [
        # The user's own private folder, whose lock file a process of
        # another user got hold of.
        ("own folder", False, "the lock file {folder}/app.kesta.lock is held by another process, or by a "
                              "process of another user"),
        # The folder's name taken first by another user, who holds the lock
        # inside.
        ("another user's folder", True, "the folder {folder} belongs to another user"),
    ]
    for name, squatted, reason in cases:
        temporary = tempfile.mkdtemp(prefix="kesta-shared-tmp-")
        folder = os.path.join(temporary, f"kesta-{os.geteuid()}")
        os.mkdir(folder, 0o700)
        lock_path = os.path.join(folder, "app.kesta.lock")
        fd = os.open(lock_path, os.O_RDWR | os.O_CREAT, 0o600)
        if squatted:
            os.chown(folder, uid, gid)
            os.chown(lock_path, uid, gid)
        holder = subprocess.Popen(HOLD_LOCK + [str(fd)], pass_fds=(fd,), stdout=subprocess.PIPE, text=True)
        os.close(fd)
        try:
            assert holder.stdout.readline().strip() == "held", name
            env = {"TMPDIR": temporary}
            with KestaProcess.staged(extra_env=env) as kesta:
                kesta.start(launcher=["env", "-u", "XDG_RUNTIME_DIR"])
                status = kesta.wait(timeout=10)
                elapsed = time.monotonic() - kesta.start_time
                expected = "single instance: " + reason.format(folder=folder) + "; this launch ends"
                assert kesta.output("stderr") == [expected], (name, kesta.output("stderr"))
                assert status == 1, (name, status)
                assert elapsed < 2.0, f"{name}: the launch took {elapsed:.2f}s"
                assert not any(STARTED in line for line in kesta.output()), (name, kesta.output())
                assert find_windows("Kesta") == [], name
        finally:
            holder.kill()
            holder.wait()
            shutil.rmtree(temporary, ignore_errors=True)


if __name__ == "__main__":
    run_tests(
        [
            ("second launch ends at once and changes nothing", test_second_launch_ends_at_once_and_changes_nothing),
            ("twenty launches leave one instance", test_twenty_launches_together_leave_one_instance_and_one_backend),
            ("launch after a SIGKILL starts normally", test_launch_after_the_first_was_killed_starts_normally),
            ("a lock of another user ends the launch at once", test_a_lock_of_another_user_ends_the_launch_at_once),
        ]
    )
