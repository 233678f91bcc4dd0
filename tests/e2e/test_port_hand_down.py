"""The listening socket the shell hands down to a backend whose bundle
declares it (desktop.listen-fds), with a second local user (the system user
"daemon") trying to take the port:

- between the shell's choice of the port and the backend's start (the
  backend here is a launcher that waits before it execs the stand-in), that
  user can bind the port neither on 127.0.0.1 nor on every interface, and
  the window then shows the backend's page; without the declaration the
  same attempt succeeds (the port was released for the backend to bind), so
  the attempt is a real one. (A backend that takes the socket and never
  accepts is in test_sidecar_give_up.py.)"""

import os

from kesta_e2e import (
    E2EError,
    KestaProcess,
    find_window,
    run_tests,
    wait_for_colour,
)

STANDIN = os.environ["KESTA_STANDIN"]
OTHER_USER = "daemon"
APP_COLOUR = (0x1E, 0x90, 0xFF)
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


if __name__ == "__main__":
    if os.geteuid() != 0:
        raise SystemExit("these tests run as root, to play another user with setpriv")
    run_tests([
        ("another user never gets the handed-down port", test_another_user_never_gets_the_handed_down_port),
        ("without the declaration the port lies free until the backend binds it",
         test_without_the_declaration_the_port_lies_free_until_the_backend_binds_it),
    ])
