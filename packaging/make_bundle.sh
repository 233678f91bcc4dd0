#!/usr/bin/env bash
# Lays out the application bundle: the shell with its web engine's module
# (libkesta-web.so, found beside the binary), the packaged backend beside it
# under the name `desktop`, the icons, and a desktop entry.
#
#   packaging/make_bundle.sh <kesta binary> <backend executable> <output folder>
#
# The backend defaults to ../backend_release/desktop relative to the project
# folder, as the configuration's packaging list names it.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
shell_binary=${1:?path of the built kesta binary}
backend=${2:-$here/../backend_release/desktop}
out=${3:-$here/build-release/Kesta}

if [ ! -x "$backend" ]; then
  echo "packaging: backend executable not found or not executable: $backend" >&2
  exit 1
fi

mkdir -p "$out/bin" "$out/share/icons/hicolor/32x32/apps" "$out/share/icons/hicolor/128x128/apps" \
  "$out/share/icons/hicolor/256x256/apps" "$out/share/applications"
install -m 0755 "$shell_binary" "$out/bin/kesta"
install -m 0755 "$(dirname "$shell_binary")/libkesta-web.so" "$out/bin/libkesta-web.so"
install -m 0755 "$backend" "$out/bin/desktop"
# The file that declares that the backend takes its listening socket from
# the shell goes with it, when the backend's build wrote one.
if [ -f "$backend.listen-fds" ]; then
  install -m 0644 "$backend.listen-fds" "$out/bin/desktop.listen-fds"
else
  rm -f "$out/bin/desktop.listen-fds"
fi
install -m 0644 "$here/icons/32x32.png" "$out/share/icons/hicolor/32x32/apps/app.kesta.png"
install -m 0644 "$here/icons/128x128.png" "$out/share/icons/hicolor/128x128/apps/app.kesta.png"
install -m 0644 "$here/icons/128x128@2x.png" "$out/share/icons/hicolor/256x256/apps/app.kesta.png"
install -m 0644 "$here/packaging/app.kesta.desktop" "$out/share/applications/app.kesta.desktop"
echo "bundle written to $out"
