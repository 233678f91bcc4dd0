#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the shell and runs it with the
# reference backend beside it, as the packaged application would lie.
# Without a display (no DISPLAY or WAYLAND_DISPLAY) it runs on a virtual one.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTA_BUILD_TESTS=OFF -DKESTA_BUILD_BENCH=OFF >/dev/null
cmake --build build-release --target kesta -j2

bundle=build-release/bundle
mkdir -p "$bundle"
cp build-release/src/kesta "$bundle/kesta"
cp examples/backend/desktop "$bundle/desktop"
chmod +x "$bundle/desktop"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: running on a virtual X display (xvfb-run)."
  exec xvfb-run -a -s "-screen 0 2560x1600x24" dbus-run-session -- "$bundle/kesta"
fi
exec "$bundle/kesta"
