#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the shell and the reference
# backend (an Elixir release), lays them out as the installed application
# (`desktop` beside the shell's executable) and starts Kesta.
#
# With a display (DISPLAY or WAYLAND_DISPLAY) it simply runs the app. Without
# one it runs it once on a virtual display: it waits until the backend's page
# is on screen, saves a screenshot, prints the screenshot's path, quits
# through Control-Q and exits 0 with nothing left running.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTA_BUILD_TESTS=OFF -DKESTA_BUILD_BENCH=OFF \
  -DKESTA_BUILD_BACKEND=OFF >/dev/null
cmake --build build-release --target kesta -j2

app=build-release/app
bash scripts/build-backend.sh "$app"
install -m 755 build-release/src/kesta "$app/kesta"
install -m 755 build-release/src/libkesta-web.so "$app/libkesta-web.so"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: running once on a virtual X display."
  mkdir -p build-release/screenshots
  shot="$PWD/build-release/screenshots/kesta-$(date +%Y%m%d-%H%M%S).png"
  exec tests/e2e/run_e2e.sh /usr/bin/python3 scripts/show_headless.py "$PWD/$app" "$shot"
fi
exec "$app/kesta"
