#!/usr/bin/env bash
# Checks that the C and C++ sources are kept as the house keeps them:
#   format  every C and C++ file of the tree is as clang-format (.clang-format)
#           writes it;
#   tidy    clang-tidy's chosen checks (.clang-tidy) find nothing in any file
#           the build compiles, run in parallel on its compile_commands.json.
# Usage: scripts/check-style.sh [build folder, default build] [format|tidy]
# Exits non-zero when either check finds something; each finding is printed.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build}
only=${2:-}
# KESTA_STYLE_JOBS: how many files at once (default: every core).
jobs=${KESTA_STYLE_JOBS:-$(nproc)}
failed=()

# The project's own sources; generated files live in build folders.
source_files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp'
  else
    find src tests config bench fuzz tools examples -type f \
      \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) 2>/dev/null
  fi
}

if [ -z "$only" ] || [ "$only" = format ]; then
  echo "--- clang-format"
  # --dry-run --Werror prints each difference and fails on the first file
  # that has one; xargs reports a failure of any batch.
  if ! source_files | xargs -r -P "$jobs" -n 20 clang-format --dry-run --Werror; then
    failed+=(format)
  fi
fi

if [ -z "$only" ] || [ "$only" = tidy ]; then
  echo "--- clang-tidy"
  if [ ! -f "$build/compile_commands.json" ]; then
    echo "no $build/compile_commands.json: configure the build first" >&2
    failed+=(tidy)
  else
    # Only the tree's own files, not what the build generates inside itself.
    log=$(mktemp)
    run-clang-tidy -quiet -p "$build" -j "$jobs" "^$root/(src|tests|config|bench|fuzz|tools|examples)/" >"$log" 2>&1
    status=$?
    # The findings without the progress lines and the colours.
    sed -r 's/\x1B\[[0-9;]*m//g' "$log" |
      grep -v -E '^(Running clang-tidy|clang-tidy-[0-9]+ |[0-9]+ warnings?( and [0-9]+ errors?)? generated|Suppressed [0-9]+ warnings|Use -header-filter|Error while processing)'
    rm -f "$log"
    [ "$status" -eq 0 ] || failed+=(tidy)
  fi
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "style check failed: ${failed[*]}"
  exit 1
fi
echo "style check passed"
