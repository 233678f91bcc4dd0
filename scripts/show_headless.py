"""Runs the laid-out application once on the virtual display that
tests/e2e/run_e2e.sh provides: waits until the backend's page is on screen,
saves a screenshot, prints its path, quits through Control-Q as a user would
and checks that nothing is left running.

    run_e2e.sh /usr/bin/python3 scripts/show_headless.py APP_DIR SCREENSHOT
"""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e", "harness"))

from kesta_e2e import (  # noqa: E402
    E2EError,
    KestaProcess,
    backend_page_painted,
    find_window,
    focus_and_send_keys,
    screenshot,
    wait_until,
)


def main():
    app_dir, shot = sys.argv[1], os.path.abspath(sys.argv[2])
    kesta = KestaProcess(app_dir, os.path.join(app_dir, "kesta"))
    with kesta:
        kesta.start()
        window = find_window("Kesta", timeout=60, pid=kesta.pid)
        kesta.wait_for_line("Starting sidecar channel", timeout=150)
        wait_until(lambda: backend_page_painted(window), 60, "the backend's page", interval=0.2)
        # Let the page's first poll of the backend's state land.
        time.sleep(1.0)
        screenshot(save_as=shot)
        focus_and_send_keys(window, "ctrl+q")
        status = kesta.wait(timeout=15)
        if status != 0:
            raise E2EError(f"Kesta ended with status {status}")
    for line in kesta.output():
        print(line)
    print(f"Screenshot of the backend's page: {shot}")


if __name__ == "__main__":
    try:
        main()
    except E2EError as failure:
        print(f"run: {failure}", file=sys.stderr)
        sys.exit(1)
