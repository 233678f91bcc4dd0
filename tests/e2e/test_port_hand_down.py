"""The listening socket the shell hands down to a backend whose bundle
declares it (desktop.listen-fds), with a second local user (the system user
"daemon") trying to take the port:

- between the shell's choice of the port and the backend's start (the
  backend here is a launcher that waits before it execs the stand-in), that
  user can bind the port neither on 127.0.0.1 nor on every interface, and
  the window then shows the backend's page; without the declaration the
  same attempt succeeds (the port was released for the backend to bind), so
  the attempt is a real one;
- a backend that takes the socket and never accepts keeps the loading page
  for the whole 120 s and then gets the failure page, as one that never
  listens does."""

import os
import time

from kesta_e2e import (
    E2EError,
    KestaProcess,
    close_to,
    find_window,
    run_tests,
    screenshot,
    wait_for_colour,
    window_geometry,
    oklch_to_srgb,
)

STANDIN = os.environ["KESTA_STANDIN"]
OTHER_USER = "daemon"
APP_COLOUR = (0x1E, 0x90, 0xFF)
SNIPPET_BACKGROUND = oklch_to_srgb(0.19, 0.009, 70)
WAITING = "Waiting for the Elixir server to start on 127.0.0.1:"

# Waits until it may go on, then becomes the stand-in in the same process,
# so that LISTEN_PID still names it.
SLOW_LAUNCHER = """#!/bin/sh
while [ ! -e "$LAUNCH_WHEN" ]; do sleep 0.05; done
exec /usr/bin/python3 {standin} "$@"
"""

# Run as the other user: tries to bind the port on each address, prints
# "bound <address>" or "refused <address> <errno name>" for each.
TAKE_PORT = r"""
import errno, socket, sys
port = int(sys.argv[1])
for address in ("127.0.0.1", "0.0.0.0"):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind((address, port)); s.listen(1)
        print("bound", address)
    except OSError as e:
        print("refused", address, errno.errorcode.get(e.errno, e.errno))
    s.close()
"""


def try_to_take(port):
    import subprocess
    out = subprocess.run(["setpriv", f"--reuid={OTHER_USER}", f"--regid={OTHER_USER}", "--clear-groups",
                          "/usr/bin/python3", "-c", TAKE_PORT, str(port)],
                         capture_output=True, text=True, timeout=20, check=True).stdout
    return out.split("\n")[:2]


def port_of(kesta):
    line = kesta.wait_for_line(WAITING, timeout=20)
    return int(line.text[len(WAITING):-3])


def another_user_trying_to_take_the_port(declared):
    with KestaProcess.staged(backend=SLOW_LAUNCHER.format(standin=STANDIN), listen_fds=declared,
                             extra_env={"STANDIN_TAKE_SOCKET": "1"}) as kesta:
        gate = os.path.join(kesta.directory, "launch now")
        kesta.extra_env["LAUNCH_WHEN"] = gate
        kesta.start()
        port = port_of(kesta)
        window = find_window("Kesta", pid=kesta.pid)
        attempts = try_to_take(port)
        if declared:
            if attempts != ["refused 127.0.0.1 EADDRINUSE", "refused 0.0.0.0 EADDRINUSE"]:
                raise E2EError(f"the other user's attempts on the handed-down port: {attempts}")
        elif attempts[0] != "bound 127.0.0.1":
            raise E2EError(f"without the hand-down the port was expected free for anyone: {attempts}")
        open(gate, "w").close()
        kesta.wait_for_line("Starting sidecar channel (heartbeat + desktop commands)...", exact=True, timeout=20)
        wait_for_colour(window, 40, 40, APP_COLOUR, timeout=30)
        print(f"  {'declared' if declared else 'not declared'}: {attempts}")


def test_another_user_never_gets_the_handed_down_port():
    another_user_trying_to_take_the_port(declared=True)


def test_without_the_declaration_the_port_lies_free_until_the_backend_binds_it():
    another_user_trying_to_take_the_port(declared=False)


def test_a_backend_that_takes_the_socket_and_never_accepts_gets_the_failure_page_after_120_seconds():
    with KestaProcess.staged(backend_file=STANDIN, listen_fds=True,
                             extra_env={"STANDIN_TAKE_SOCKET": "1", "STANDIN_NEVER_LISTEN": "1"}) as kesta:
        kesta.start()
        started = kesta.wait_for_line("Sidecar process started with PID: ", timeout=20)
        pid = int(started.text.rsplit(" ", 1)[1])
        window = find_window("Kesta", pid=kesta.pid)
        waiting = kesta.wait_for_line(WAITING, timeout=20)
        address = waiting.text[len("Waiting for the Elixir server to start on "):-3]
        if not os.path.exists(f"/proc/{pid}/fd/3"):
            raise E2EError("the backend holds no descriptor 3")
        gave_up = kesta.wait_for_line(
            f"error: the Elixir sidecar never listened on {address} \u2014 giving up. "
            "Run Contents/MacOS/desktop directly to see why.", stream="stderr", exact=True, timeout=140)
        waited = gave_up.time - waiting.time
        if not 119.5 <= waited <= 121.5:
            raise E2EError(f"gave up after {waited:.1f}s")
        deadline = time.monotonic() + 20
        while True:
            g = window_geometry(window)
            if screenshot().count(g.x, g.y, g.width, g.height,
                                  lambda c: close_to(c, SNIPPET_BACKGROUND, 2)) > 300:
                break
            if time.monotonic() > deadline:
                raise E2EError("the failure page did not appear")
            time.sleep(0.1)
        if any(l.startswith("Starting sidecar channel") for l in kesta.output()):
            raise E2EError("the channel was started")
        if kesta.stop() != 0:
            raise E2EError("the shell did not exit cleanly")


if __name__ == "__main__":
    if os.geteuid() != 0:
        raise SystemExit("these tests run as root, to play another user with setpriv")
    run_tests([
        ("another user never gets the handed-down port", test_another_user_never_gets_the_handed_down_port),
        ("without the declaration the port lies free until the backend binds it",
         test_without_the_declaration_the_port_lies_free_until_the_backend_binds_it),
        ("a backend that takes the socket and never accepts gets the failure page after 120 s",
         test_a_backend_that_takes_the_socket_and_never_accepts_gets_the_failure_page_after_120_seconds),
    ])
