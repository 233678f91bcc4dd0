#!/bin/bash
# Runs one command inside a private desktop session: its own display, its own
# session bus and its own runtime, state, config, data, cache and temporary
# folders.
# Everything the command starts is ended afterwards, and the command's exit
# status is returned.
#
#   run_e2e.sh [--wayland] <command> [args...]
#
# The display is an Xvfb X server, or with --wayland the sway compositor on
# its headless backend. Either screen is 2560x1600 so that a 1680x1050
# window fits with room to spare, unless KESTA_E2E_SCREEN_SIZE names another
# size ("1920x1200"). Under X no window manager runs unless the command
# starts one itself; sway is one, and lets windows float at their
# own size.
#
# sway refuses to run as root: run as root, this script starts it as the user
# $KESTA_E2E_SWAY_USER (default nobody), in a runtime folder of that user's.
# The command keeps its own user and runtime folder, where WAYLAND_DISPLAY
# names a link to the compositor's socket (root may connect to any user's
# socket); SWAYSOCK names the compositor's IPC socket for swaymsg. The
# command learns the display kind from KESTA_E2E_DISPLAY (x11 or wayland)
# and the screen size from KESTA_E2E_SCREEN.

set -u

SCREEN_WIDTH=2560
SCREEN_HEIGHT=1600
# A test of another screen names its size ("1920x1200").
if [ -n "${KESTA_E2E_SCREEN_SIZE:-}" ]; then
  SCREEN_WIDTH=${KESTA_E2E_SCREEN_SIZE%x*}
  SCREEN_HEIGHT=${KESTA_E2E_SCREEN_SIZE#*x}
fi

DISPLAY_KIND=x11
if [ "${1:-}" = "--wayland" ]; then
  DISPLAY_KIND=wayland
  shift
fi

if [ "$#" -lt 1 ]; then
  echo "usage: run_e2e.sh [--wayland] <command> [args...]" >&2
  exit 2
fi

if [ "$DISPLAY_KIND" = wayland ]; then
  tools=(sway swaymsg setpriv dbus-run-session)
else
  tools=(Xvfb dbus-run-session)
fi
for tool in "${tools[@]}"; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "run_e2e.sh: $tool is not installed" >&2
    exit 2
  fi
done

SESSION_DIR=$(mktemp -d "${TMPDIR:-/tmp}/kesta-e2e.XXXXXX")
chmod 700 "$SESSION_DIR"
mkdir -p "$SESSION_DIR/runtime" "$SESSION_DIR/state" "$SESSION_DIR/config" \
         "$SESSION_DIR/data" "$SESSION_DIR/cache" "$SESSION_DIR/tmp" "$SESSION_DIR/home"
chmod 700 "$SESSION_DIR/runtime"

# Every process of this session inherits this marker, so that the clean-up
# below can find stragglers that left the process group (web processes,
# daemons) by their environment.
export KESTA_E2E_SESSION="$SESSION_DIR"

DISPLAY_PID=""
COMMAND_PID=""

# Sends `signal` to every process whose environment carries this session's
# marker, except this script itself.
signal_session_processes() {
  local signal=$1 pid environ
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    [ "$pid" = "$$" ] && continue
    if { tr '\0' '\n' < "$environ"; } 2>/dev/null | grep -qxF "KESTA_E2E_SESSION=$SESSION_DIR"; then
      kill "-$signal" "$pid" 2>/dev/null
    fi
  done
}

cleanup() {
  if [ -n "$COMMAND_PID" ]; then
    kill -TERM -- "-$COMMAND_PID" 2>/dev/null
  fi
  signal_session_processes TERM
  sleep 0.3
  if [ -n "$COMMAND_PID" ]; then
    kill -KILL -- "-$COMMAND_PID" 2>/dev/null
  fi
  signal_session_processes KILL
  if [ -n "$DISPLAY_PID" ]; then
    kill -TERM "$DISPLAY_PID" 2>/dev/null
    wait "$DISPLAY_PID" 2>/dev/null
  fi
  rm -rf "$SESSION_DIR"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

DISPLAY_LOG="$SESSION_DIR/display.log"

# Ends the run when the display server stopped before it was ready.
check_display_alive() {
  if ! kill -0 "$DISPLAY_PID" 2>/dev/null; then
    echo "run_e2e.sh: the display server ended before it was ready:" >&2
    cat "$DISPLAY_LOG" >&2
    exit 2
  fi
}

start_xvfb() {
  # Xvfb picks a free display number itself and writes it to the given file
  # descriptor once it accepts connections, which is also our readiness
  # signal.
  local display_file="$SESSION_DIR/display" display_number=""
  Xvfb -displayfd 3 -screen 0 "${SCREEN_WIDTH}x${SCREEN_HEIGHT}x24" -nolisten tcp -noreset \
    3>"$display_file" >"$DISPLAY_LOG" 2>&1 &
  DISPLAY_PID=$!
  for _ in $(seq 1 200); do
    display_number=$(tr -dc '0-9' < "$display_file" 2>/dev/null)
    [ -n "$display_number" ] && break
    check_display_alive
    sleep 0.05
  done
  if [ -z "$display_number" ]; then
    echo "run_e2e.sh: Xvfb did not become ready within 10 seconds" >&2
    exit 2
  fi
  export DISPLAY=":$display_number"
  unset WAYLAND_DISPLAY
  export GDK_BACKEND=x11
}

start_sway() {
  # The compositor has a runtime folder of its own, which its user owns; the
  # session's runtime folder stays the command's, with a link to the
  # compositor's socket, so that clients find it there as usual.
  local runtime="$SESSION_DIR/compositor" user socket="" ipc=""
  local as_user=()
  mkdir -m 700 "$runtime"
  if [ "$(id -u)" -eq 0 ]; then
    user=${KESTA_E2E_SWAY_USER:-nobody}
    if ! id "$user" >/dev/null 2>&1; then
      echo "run_e2e.sh: there is no user $user to run sway as" >&2
      exit 2
    fi
    as_user=(setpriv "--reuid=$user" "--regid=$(id -g "$user")" --clear-groups)
    # The compositor's user must reach its runtime folder and its
    # configuration inside the session folder, and may list nothing there.
    chmod 711 "$SESSION_DIR"
    chown "$user:$(id -g "$user")" "$runtime"
    if ! "${as_user[@]}" test -w "$runtime"; then
      echo "run_e2e.sh: the user $user cannot reach $runtime (is a folder above it closed to others?)" >&2
      exit 2
    fi
  fi
  # Windows float at the size they ask for (sway would tile them), with no
  # border, so that a window's rectangle is its own surface.
  printf '%s\n' \
    "output HEADLESS-1 resolution ${SCREEN_WIDTH}x${SCREEN_HEIGHT} position 0 0" \
    'default_border none' \
    'default_floating_border none' \
    'xwayland disable' \
    'for_window [app_id=".*"] floating enable' > "$SESSION_DIR/sway.config"
  chmod 644 "$SESSION_DIR/sway.config"
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$runtime" XDG_RUNTIME_DIR="$runtime" \
    WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
    "${as_user[@]}" sway -c "$SESSION_DIR/sway.config" >"$DISPLAY_LOG" 2>&1 &
  DISPLAY_PID=$!
  for _ in $(seq 1 200); do
    check_display_alive
    socket=$(cd "$runtime" && ls -1 wayland-* 2>/dev/null | grep -v '\.lock$' | head -n 1)
    ipc=$(ls -1 "$runtime"/sway-ipc.*.sock 2>/dev/null | head -n 1)
    if [ -n "$socket" ] && [ -n "$ipc" ] && swaymsg -s "$ipc" -t get_outputs >/dev/null 2>&1; then
      break
    fi
    socket=""
    sleep 0.05
  done
  if [ -z "$socket" ]; then
    echo "run_e2e.sh: sway did not become ready within 10 seconds:" >&2
    cat "$DISPLAY_LOG" >&2
    exit 2
  fi
  ln -s "$runtime/$socket" "$SESSION_DIR/runtime/$socket"
  export WAYLAND_DISPLAY="$socket"
  export SWAYSOCK="$ipc"
  unset DISPLAY
  export GDK_BACKEND=wayland
}

if [ "$DISPLAY_KIND" = wayland ]; then
  start_sway
else
  start_xvfb
fi
export KESTA_E2E_DISPLAY="$DISPLAY_KIND"
export KESTA_E2E_SCREEN="${SCREEN_WIDTH}x${SCREEN_HEIGHT}"
export XDG_RUNTIME_DIR="$SESSION_DIR/runtime"
export XDG_STATE_HOME="$SESSION_DIR/state"
export XDG_CONFIG_HOME="$SESSION_DIR/config"
# The web engine keeps its cache, storage and service workers below these:
# a session of its own, so that no test sees what an earlier one left.
export XDG_DATA_HOME="$SESSION_DIR/data"
export XDG_CACHE_HOME="$SESSION_DIR/cache"
export TMPDIR="$SESSION_DIR/tmp"
export KESTA_E2E_HOME="$SESSION_DIR/home"
export NO_AT_BRIDGE=1

# The session bus starts no service of the machine's on request: a
# notification daemon or portal that happens to be installed would otherwise
# answer in place of the tests' own servers.
mkdir -p "$SESSION_DIR/dbus-services"
cat >"$SESSION_DIR/session-bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$SESSION_DIR/runtime</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$SESSION_DIR/dbus-services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF

# The command runs in its own process group so that it and its children can
# be ended together.
setsid dbus-run-session --config-file="$SESSION_DIR/session-bus.conf" -- "$@" &
COMMAND_PID=$!
wait "$COMMAND_PID"
status=$?
exit "$status"
