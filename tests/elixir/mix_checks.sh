#!/usr/bin/env bash
# Checks one Mix project the way its developers must leave it: formatted,
# compiled without warnings, and its ExUnit tests passing. Mix's build output
# goes below BUILD_ROOT, never into the source tree.
#
#   mix_checks.sh PROJECT_DIR BUILD_ROOT [mix test arguments...]
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 PROJECT_DIR BUILD_ROOT [mix test arguments...]" >&2
  exit 2
fi
project=$1
export MIX_BUILD_ROOT=$2
shift 2
export MIX_ENV=test
cd "$project"

mix format --check-formatted </dev/null
mix compile --warnings-as-errors </dev/null
mix test "$@" </dev/null
