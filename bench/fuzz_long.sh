#!/usr/bin/env bash
# A long fuzzing run, apart from CI (which gives each target 30 seconds):
# every fuzz target until it has run RUNS inputs (10 million by default),
# one after the other, then one report line per target with its executions,
# time, speed, corpus size and findings.
#
#   bench/fuzz_long.sh [build folder]     (default: build-fuzz-long)
#
# Environment: RUNS (executions per target), TARGETS (default: both targets),
# JOBS (processes per target that share its RUNS and its corpus; default 1),
# FLAGS (more libFuzzer flags; default -entropic=0: the entropic schedule's
# bookkeeping took three quarters of the time with these targets' 25,000
# features, and plain scheduling runs them three to five times as fast,
# which is what a run counted in executions needs; CI's short runs keep the
# default schedule).
# The folder is configured with clang and KESTA_BUILD_FUZZ if it is not yet:
# optimised (-O2), because CI's unoptimised fuzz build runs less than half as many
# inputs a second, and without NDEBUG, so the libraries' own assertions still
# fire.
# New inputs go to <build>/fuzz/<target>_corpus, as in CI; the seeds in
# fuzz/corpus stay untouched. A finding leaves its input as
# <build>/fuzz/findings/<target>/crash-* (or leak-*, timeout-*, oom-*), and
# the script exits with status 1. Each job logs to
# <build>/fuzz/<target>.long.<job>.log.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2

build=${1:-build-fuzz-long}
runs=${RUNS:-10000000}
targets=${TARGETS:-"page_request_fuzz channel_line_fuzz"}
flags=${FLAGS--entropic=0}
jobs=${JOBS:-1}

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g" -DKESTA_BUILD_FUZZ=ON \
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
  mkdir -p "$corpus" "$findings"
  rm -f "$build/fuzz/$target".long*.log
  start=$(date +%s)
  pids=()
  for job in $(seq 1 "$jobs"); do
    # Each job runs its share with a seed of its own; they share the corpus
    # folder, and each picks up what the others add to it.
    # shellcheck disable=SC2086
    "$build/fuzz/$target" $flags -seed="$job" -runs="$(((runs + jobs - 1) / jobs))" -max_len="${max_len[$target]}" \
      -rss_limit_mb=4096 -timeout=10 -print_final_stats=1 -artifact_prefix="$findings/" \
      "$corpus" "fuzz/corpus/${seeds[$target]}" >"$build/fuzz/$target.long.$job.log" 2>&1 &
    pids+=($!)
  done
  rc=0
  # A finding ends the run: the other jobs stop once one job stops with it.
  for _ in "${pids[@]}"; do
    wait -n
    job_rc=$?
    if [ "$job_rc" -ne 0 ]; then
      rc=$job_rc
      kill -INT "${pids[@]}" 2>/dev/null
    fi
  done
  seconds=$(($(date +%s) - start))
  executions=$(cat "$build/fuzz/$target".long.*.log | sed -n 's/^stat::number_of_executed_units: *//p' |
    awk '{ sum += $1 } END { print sum + 0 }')
  found=$(find "$findings" -type f | wc -l)
  inputs=$(find "$corpus" -type f | wc -l)
  speed=$((executions / (seconds > 0 ? seconds : 1)))
  reports+=("$target: ${executions} executions in ${seconds} s (${speed}/s, ${jobs} jobs), corpus ${inputs} inputs, findings ${found}, exit status ${rc}")
  if [ "$rc" -ne 0 ] || [ "$found" -ne 0 ]; then status=1; fi
done
printf '%s\n' "${reports[@]}"
exit "$status"
