#!/usr/bin/env bash
# Builds the reference backend (examples/backend, an Elixir release) into
# OUTDIR, laid out as the shell expects beside its own executable:
#
#   OUTDIR/desktop    the launcher, which execs the release
#   OUTDIR/backend/   the release (its own ERTS included)
#
# Mix's build output goes to OUTDIR/_build (or $KESTA_BACKEND_BUILD_DIR), never
# into the source tree; a second run only rebuilds what changed.
#
# Usage: scripts/build-backend.sh OUTDIR
set -euo pipefail

if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi

root="$(cd "$(dirname "$0")/.." && pwd)"
source_dir="$root/examples/backend"
mkdir -p -- "$1"
out="$(cd -- "$1" && pwd)"
build_dir="${KESTA_BACKEND_BUILD_DIR:-$out/_build}"
case "$build_dir" in
  /*) ;;
  *) build_dir="$PWD/$build_dir" ;;
esac

if ! command -v mix >/dev/null 2>&1; then
  echo "$0: mix not found (Debian: apt-get install elixir erlang-jiffy)" >&2
  exit 1
fi

export MIX_ENV=prod
# MIX_BUILD_ROOT holds one folder per environment, the path dependency's
# build included; MIX_BUILD_PATH or MIX_EXS from the caller would override it
# or the project.
unset MIX_BUILD_PATH MIX_EXS
export MIX_BUILD_ROOT="$build_dir"
# The project has no Hex dependencies: standard input from /dev/null makes
# sure mix can never stop at a question (such as whether to install Hex).
log="$(mktemp)"
trap 'rm -f -- "$log"' EXIT
# The release step (KestaShell.Release) writes the launcher OUTDIR/desktop
# and the release OUTDIR/backend/.
if ! (cd "$source_dir" && mix release desktop --overwrite --quiet --path "$out") \
  </dev/null >"$log" 2>&1; then
  cat -- "$log" >&2
  echo "$0: building the backend release failed" >&2
  exit 1
fi
# Mix's progress lines (compiling, assembling) are dropped; warnings and
# anything else it says are shown.
grep -v -E -e '^(\* |==> )' -e '^Compiling [0-9]+ files? \(' -e '^Generated [a-z_]+ app$' -e '^$' \
  -- "$log" || true
