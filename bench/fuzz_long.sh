#!/usr/bin/env bash
# A long fuzzing run, apart from CI (which gives each target 30 seconds):
# every fuzz target until it has run RUNS inputs (10 million by default),
# one after the other, then one report line per target with its executions,
# time, speed, corpus size and findings.
#
#   bench/fuzz_long.sh [build folder]     (default: build-fuzz)
#
# Environment: RUNS (executions per target), TARGETS (default: both targets),
# FLAGS (more libFuzzer flags; default -entropic=0: the entropic schedule's
# bookkeeping took three quarters of the time with these targets' 25,000
# features, and plain scheduling runs them three to five times as fast,
# which is what a run counted in executions needs; CI's short runs keep the
# default schedule).
# The folder is configured with clang and KESTA_BUILD_FUZZ if it is not yet.
# New inputs go to <build>/fuzz/<target>_corpus, as in CI; the seeds in
# fuzz/corpus stay untouched. A finding leaves its input as
# <build>/fuzz/findings/<target>/crash-* (or leak-*, timeout-*, oom-*), and
# the script exits with status 1.
set -uo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-fuzz}
runs=${RUNS:-10000000}
targets=${TARGETS:-"page_request_fuzz channel_line_fuzz"}
flags=${FLAGS--entropic=0}

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTA_BUILD_FUZZ=ON \
    -DKESTA_BUILD_GTK=OFF -DKESTA_BUILD_TESTS=OFF -DKESTA_BUILD_BENCH=OFF >/dev/null || exit 2
fi
# shellcheck disable=SC2086
cmake --build "$build" --target $targets || exit 2

declare -A max_len=([page_request_fuzz]=4096 [channel_line_fuzz]=65536)
declare -A seeds=([page_request_fuzz]=page_request [channel_line_fuzz]=channel_line)

reports=()
status=0
for target in $targets; do
  corpus="$build/fuzz/${seeds[$target]}_corpus"
  findings="$build/fuzz/findings/$target"
  log="$build/fuzz/$target.long.log"
  mkdir -p "$corpus" "$findings"
  start=$(date +%s)
  # shellcheck disable=SC2086
  "$build/fuzz/$target" $flags -runs="$runs" -max_len="${max_len[$target]}" -rss_limit_mb=4096 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "fuzz/corpus/${seeds[$target]}" >"$log" 2>&1
  rc=$?
  seconds=$(($(date +%s) - start))
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  found=$(find "$findings" -type f | wc -l)
  inputs=$(find "$corpus" -type f | wc -l)
  speed=$((${executions:-0} / (seconds > 0 ? seconds : 1)))
  reports+=("$target: ${executions:-?} executions in ${seconds} s (${speed}/s), corpus ${inputs} inputs, findings ${found}, exit status ${rc}")
  if [ "$rc" -ne 0 ] || [ "$found" -ne 0 ]; then status=1; fi
done
printf '%s\n' "${reports[@]}"
exit "$status"
