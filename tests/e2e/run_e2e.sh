#!/bin/bash
# Runs one command inside a private desktop session: its own Xvfb display,
# its own session bus and its own runtime, state, config and temporary
# folders. Everything the command starts is ended afterwards, and the
# command's exit status is returned.
#
#   run_e2e.sh <command> [args...]
#
# The display is 2560x1600x24 so that a 1680x1050 window fits with room to
# spare. No window manager runs unless the command starts one itself.

set -u

if [ "$#" -lt 1 ]; then
  echo "usage: run_e2e.sh <command> [args...]" >&2
  exit 2
fi

for tool in Xvfb dbus-run-session; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "run_e2e.sh: $tool is not installed" >&2
    exit 2
  fi
done

SESSION_DIR=$(mktemp -d "${TMPDIR:-/tmp}/kesta-e2e.XXXXXX")
chmod 700 "$SESSION_DIR"
mkdir -p "$SESSION_DIR/runtime" "$SESSION_DIR/state" "$SESSION_DIR/config" \
         "$SESSION_DIR/tmp" "$SESSION_DIR/home"
chmod 700 "$SESSION_DIR/runtime"

# Every process of this session inherits this marker, so that the clean-up
# below can find stragglers that left the process group (web processes,
# daemons) by their environment.
export KESTA_E2E_SESSION="$SESSION_DIR"

XVFB_PID=""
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
  if [ -n "$XVFB_PID" ]; then
    kill -TERM "$XVFB_PID" 2>/dev/null
    wait "$XVFB_PID" 2>/dev/null
  fi
  rm -rf "$SESSION_DIR"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Xvfb picks a free display number itself and writes it to the given file
# descriptor once it accepts connections, which is also our readiness signal.
DISPLAY_FILE="$SESSION_DIR/display"
Xvfb -displayfd 3 -screen 0 2560x1600x24 -nolisten tcp -noreset \
  3>"$DISPLAY_FILE" >"$SESSION_DIR/xvfb.log" 2>&1 &
XVFB_PID=$!

display_number=""
for _ in $(seq 1 200); do
  display_number=$(tr -dc '0-9' < "$DISPLAY_FILE" 2>/dev/null)
  [ -n "$display_number" ] && break
  if ! kill -0 "$XVFB_PID" 2>/dev/null; then
    echo "run_e2e.sh: Xvfb ended before it was ready:" >&2
    cat "$SESSION_DIR/xvfb.log" >&2
    exit 2
  fi
  sleep 0.05
done
if [ -z "$display_number" ]; then
  echo "run_e2e.sh: Xvfb did not become ready within 10 seconds" >&2
  exit 2
fi

export DISPLAY=":$display_number"
unset WAYLAND_DISPLAY
export XDG_RUNTIME_DIR="$SESSION_DIR/runtime"
export XDG_STATE_HOME="$SESSION_DIR/state"
export XDG_CONFIG_HOME="$SESSION_DIR/config"
export TMPDIR="$SESSION_DIR/tmp"
export KESTA_E2E_HOME="$SESSION_DIR/home"
export NO_AT_BRIDGE=1
export GDK_BACKEND=x11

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
