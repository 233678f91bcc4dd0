"""The channel library README's walkthrough, built from the README's own
blocks (harness/walkthrough.py), as a new user builds it: its code is as
`mix format` leaves it and compiles without warnings; its `mix test
</dev/null` passes, and fails once a failing test is added; its release,
built the way the README says, runs beside the real program and shows its
page with the greeting that its config/runtime.exs reads from the
environment; a click on its tray item is answered by one notification; and
the whole app quits with nothing left, by Control-Q and by SIGTERM to the
shell."""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

from app_page import kesta_page_area, navigated_by, new_window, wait_for_app_page
from kesta_e2e import (
    E2EError,
    KestaProcess,
    erlang_processes_of_this_session,
    focus_and_send_keys,
    process_alive,
    process_name,
    run_tests,
)
import walkthrough

sys.path.insert(0, os.path.join(os.environ["KESTA_SOURCE_DIR"], "tests", "platform"))
from notify_server import MockServer  # noqa: E402
from tray_watcher import BusLoop, TrayHost, dbusmenu_display_text, wait_until  # noqa: E402
from x11_capture import XDisplay  # noqa: E402

WORKSPACE = os.path.join(tempfile.mkdtemp(prefix="kesta-walkthrough-"), "workspace")

LOOP = BusLoop()
HOST = TrayHost()
BUILT = {}


def built():
    """The app's folder and its dist/, built once from the README."""
    if not BUILT:
        with open(os.path.join(os.path.dirname(WORKSPACE), "build.log"), "w") as log:
            BUILT["app"], BUILT["dist"] = walkthrough.build(WORKSPACE, log=log)
    return BUILT["app"], BUILT["dist"]


def mix(app, *args, env=None):
    """(status, output) of `mix ARGS </dev/null` in the app's folder."""
    result = subprocess.run(["mix", *args], cwd=app, env=dict(walkthrough.mix_environment(), **(env or {})),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
    return result.returncode, result.stdout.decode(errors="replace")


def mix_test(app):
    return mix(app, "test")


def test_its_code_is_formatted_and_compiles_without_warnings():
    # The README's code as `mix format` leaves it, and without a warning,
    # a deprecated call of the library's among them.
    app, _ = built()
    for args, env in ((["format", "--check-formatted"], None),
                      (["compile", "--force", "--warnings-as-errors"], {"MIX_ENV": "test"})):
        status, output = mix(app, *args, env=env)
        if status != 0:
            raise E2EError(f"mix {' '.join(args)}: status {status}:\n{output}")


def tests_in(app):
    """How many tests the app's test files define."""
    count = 0
    for folder, _, names in os.walk(os.path.join(app, "test")):
        for name in names:
            if name.endswith("_test.exs"):
                with open(os.path.join(folder, name)) as f:
                    count += len(re.findall(r'^\s*test "', f.read(), re.M))
    return count


def test_its_tests_pass_and_a_failing_one_fails():
    app, _ = built()
    status, output = mix_test(app)
    summary = re.search(r"(\d+) tests?, 0 failures", output)
    if status != 0 or not summary:
        raise E2EError(f"mix test </dev/null: status {status}:\n{output}")
    # Every test of the README's and of `mix new`'s ran.
    if int(summary.group(1)) != tests_in(app):
        raise E2EError(f"{summary.group(0)}, but the test files define {tests_in(app)} tests:\n{output}")
    failing = os.path.join(app, "test", "walkthrough_failing_test.exs")
    with open(failing, "w") as f:
        f.write('defmodule WalkthroughFailingTest do\n  use ExUnit.Case\n\n'
                '  test "fails" do\n    assert 1 + 1 == 3\n  end\nend\n')
    try:
        status, output = mix_test(app)
    finally:
        os.remove(failing)
    if status == 0 or "1 failure" not in output:
        raise E2EError(f"with a failing test, mix test ended with status {status}:\n{output}")


def staged(dist, greeting):
    return KestaProcess.staged(backend_file=os.path.join(dist, "desktop"),
                               beside={"backend": os.path.join(dist, "backend")},
                               extra_env={"MY_GREETING": greeting})


def check_nothing_left(kesta, vm, how):
    """The shell ended with status 0 and stopped its backend the graceful
    way; no process of the app is left."""
    status = kesta.wait(timeout=15)
    if status != 0:
        raise E2EError(f"{how}: exit status {status}")
    out = kesta.output()
    if "Sidecar shut down gracefully" not in out or any("SIGKILL" in line for line in out):
        raise E2EError(f"{how}: the backend did not stop in time by itself: {out}")
    if process_alive(vm):
        raise E2EError(f"{how}: the VM {vm} outlived the shell")
    kesta.assert_no_process_left()
    left = erlang_processes_of_this_session()
    if left:
        raise E2EError(f"{how}: Erlang processes left: {[(p, process_name(p)) for p in left]}")


def test_it_shows_its_page_answers_the_tray_and_quits_by_control_q():
    _, dist = built()
    greeting = f"Hello from the walkthrough, run {os.getpid()}"
    server = MockServer("body")
    HOST.own_watcher()
    display = XDisplay()
    try:
        area = kesta_page_area(display)
        kesta = staged(dist, greeting)
        with kesta:
            known = {t.id for t in display.toplevels()}
            kesta.start()
            deadline = kesta.start_time + 60
            window = new_window(display, known, deadline, "the walkthrough app")
            vm = kesta.backend_pid()
            port = kesta.backend_port()
            wait_for_app_page(display, window, area, kesta.start_time, deadline, navigated_by(kesta),
                              "the walkthrough app")
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=10) as answer:
                page = answer.read().decode()
            if greeting not in page:
                raise E2EError(f"the page lacks the greeting given in MY_GREETING: {page}")
            if process_name(vm) != "beam.smp":
                raise E2EError(f"the shell holds {process_name(vm)}, not the VM itself")

            # The tray the app sets once the shell connects; one click on its
            # item, one notification, though the click arrives as two events.
            registration = wait_until(lambda: next((r for r in HOST.registrations_of(kesta.pid)), None), 30,
                                      "the app's tray registration")
            layout = wait_until(lambda: HOST.menu_layout(registration), 10, "the tray's menu")
            ids = {dbusmenu_display_text(props.get("label", "")): menu_id for menu_id, props, _ in layout}
            if "Say hello" not in ids:
                raise E2EError(f"tray menu {sorted(ids)}")
            HOST.click(registration, ids["Say hello"])
            server.wait_for_calls(1, timeout=10)
            time.sleep(1.0)
            shown = [(c[3], c[4]) for c in server.notify_calls()]
            if shown != [("Hello", "from the tray")]:
                raise E2EError(f"notifications after one click: {shown}")

            focus_and_send_keys(window.id, "ctrl+q")
            check_nothing_left(kesta, vm, "Control-Q")
    finally:
        display.close()
        server.stop()


def test_sigterm_to_the_shell_quits_it_with_nothing_left():
    _, dist = built()
    kesta = staged(dist, "Hello")
    with kesta:
        kesta.start()
        vm = kesta.backend_pid()
        kesta.wait_for_line("Connected to sidecar channel", timeout=60)
        os.kill(kesta.pid, signal.SIGTERM)
        check_nothing_left(kesta, vm, "SIGTERM to the shell")


if __name__ == "__main__":
    run_tests([
        ("its_code_is_formatted_and_compiles_without_warnings",
         test_its_code_is_formatted_and_compiles_without_warnings),
        ("its_tests_pass_and_a_failing_one_fails", test_its_tests_pass_and_a_failing_one_fails),
        ("it_shows_its_page_answers_the_tray_and_quits_by_control_q",
         test_it_shows_its_page_answers_the_tray_and_quits_by_control_q),
        ("sigterm_to_the_shell_quits_it_with_nothing_left", test_sigterm_to_the_shell_quits_it_with_nothing_left),
    ])
