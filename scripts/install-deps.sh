#!/usr/bin/env bash
# Installs everything the shell needs to build, run and be tested on Debian 12.
# Safe to run again: when every package is already present it only checks and returns.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  # the kept style: scripts/check-style.sh
  clang-format clang-tidy
  # libraries the shell links
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  nlohmann-json3-dev libspdlog-dev libfmt-dev libpng-dev
  # the backend's side: Elixir and OTP, with the JSON library and the HTTP server
  elixir erlang-nox erlang-dev erlang-jiffy erlang-inets
  # tests
  googletest libgtest-dev libgmock-dev
  xvfb xauth dbus dbus-daemon dbus-x11 x11-utils xdotool imagemagick openbox hunspell-en-us
  python3 python3-gi python3-dbus python3-dbusmock gir1.2-glib-2.0 gir1.2-gdkpixbuf-2.0 gir1.2-pango-1.0
  procps psmisc
  # tests under Wayland: the compositor (headless), screenshots, and what the
  # tests' own pointer and keyboard are built with (protocol code, keymap)
  sway grim libwayland-dev libwayland-bin libxkbcommon-dev util-linux
  # the Debian package: its checks (dpkg-shlibdeps comes with build-essential)
  lintian appstream desktop-file-utils
  # benchmarks
  time
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
