"""The real program whose standard output loses its reader: the lines it
forwards from the backend afterwards go nowhere, but the shell keeps running,
and a later SIGTERM still stops the backend and ends with status 0."""

import os
import re
import select
import signal
import subprocess
import tempfile
import time

from kesta_e2e import E2EError, KestaProcess, process_alive, run_tests

# A backend that writes a line every 100 ms and never listens. It shrugs off
# a broken standard output, as a real server would, so that a shell that dies
# leaves it behind where the test can see it.
TICKING_BACKEND = r'''#!/usr/bin/python3
import itertools, time
for n in itertools.count():
    try:
        print(f"tick {n}", flush=True)
    except BrokenPipeError:
        pass
    time.sleep(0.1)
'''

STARTED = re.compile(r"Sidecar process started with PID: (\d+)")


def expect(condition, message):
    if not condition:
        raise E2EError(message)


def start_with_stdout_pipe(kesta, stderr_file):
    """Starts the staged program with its standard output on a pipe that
    only this test reads, without the harness's reader threads, so that the
    test alone decides when the pipe loses its reader."""
    env = dict(os.environ)
    env.setdefault("HOME", os.environ.get("KESTA_E2E_HOME", env.get("HOME", "/tmp")))
    env.update(kesta.extra_env)
    kesta.start_time = time.monotonic()
    kesta.process = subprocess.Popen([kesta.binary], cwd=kesta.directory, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=stderr_file)


def read_until(fd, done, timeout):
    """Lines read from `fd` until done(lines) holds; an error after `timeout`."""
    deadline = time.monotonic() + timeout
    pending, lines = b"", []
    while not done(lines):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise E2EError(f"standard output so far: {lines}")
        chunk = os.read(fd, 65536)
        if not chunk:
            raise E2EError(f"standard output ended: {lines}")
        pending += chunk
        *complete, pending = pending.split(b"\n")
        lines += [line.decode(errors="replace") for line in complete]
    return lines


def test_shell_outlives_the_reader_of_its_standard_output():
    with tempfile.TemporaryFile() as stderr_file, KestaProcess.staged(backend=TICKING_BACKEND) as kesta:
        start_with_stdout_pipe(kesta, stderr_file)
        backend = None
        try:
            stdout = kesta.process.stdout
            lines = read_until(stdout.fileno(),
                               lambda ls: any(STARTED.search(l) for l in ls) and
                               sum(l.startswith("tick ") for l in ls) >= 2,
                               timeout=30)
            backend = int(next(STARTED.search(l).group(1) for l in lines if STARTED.search(l)))
            # Nobody reads the shell's output any more; the backend's next
            # lines are forwarded into a pipe without a reader.
            stdout.close()
            time.sleep(1.0)
            if not kesta.running():
                stderr_file.seek(0)
                raise E2EError(f"the shell ended with status {kesta.process.returncode} once its output was "
                               f"closed; backend left running: {process_alive(backend)}; standard error:\n"
                               + stderr_file.read().decode(errors="replace"))
            expect(process_alive(backend), "the backend ended while the shell ran")

            kesta.process.send_signal(signal.SIGTERM)
            status = kesta.wait(timeout=15)
            expect(status == 0, f"exit status {status} after SIGTERM")
            deadline = time.monotonic() + 3
            while process_alive(backend) and time.monotonic() < deadline:
                time.sleep(0.05)
            expect(not process_alive(backend), f"backend {backend} outlived the shell")
        finally:
            # A shell that died leaves an orphan that the harness cannot see
            # as its descendant.
            if backend is not None and process_alive(backend):
                os.kill(backend, signal.SIGKILL)


if __name__ == "__main__":
    run_tests([("shell_outlives_the_reader_of_its_standard_output",
                test_shell_outlives_the_reader_of_its_standard_output)])
