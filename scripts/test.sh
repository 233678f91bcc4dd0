#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and runs every test suite of the shell:
#   1. AddressSanitizer + UndefinedBehaviorSanitizer: unit and integration
#      tests, the GTK platform's among them (on Xvfb with a private bus)
#   2. ThreadSanitizer: the threaded parts (channel, sidecar, shell) and the
#      GTK platform's tests that do not run WebKit in-process
#   3. the fuzz targets for a bounded time (clang, libFuzzer)
#   4. the full suite on the real build: end-to-end tests under Xvfb, the
#      Elixir projects' checks and tests, the reference backend as a release
#   5. the kept style: clang-format on every C and C++ file, clang-tidy on
#      every file the main build compiles
#   6. the Debian package: a Release build with tests on, packaged, checked,
#      installed, run under Xvfb and removed (as root only: it installs
#      into /usr)
# Exits non-zero when any suite fails.
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh || exit 1

# Builds take every core; the suites keep to two jobs, as their timing allows.
build_jobs=$(nproc)
jobs=2
failed=()

configure_and_build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null && cmake --build "$dir" -j"$build_jobs"
}

run_suite() {
  local name=$1 dir=$2
  shift 2
  echo "=== $name"
  if ! (cd "$dir" && "$@"); then
    failed+=("$name")
  fi
}

if configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug -DKESTA_BUILD_BENCH=OFF -DKESTA_BUILD_BACKEND=OFF \
    -DKESTA_SANITIZE=address,undefined; then
  run_suite "asan+ubsan" build-asan ctest --output-on-failure -j"$jobs" -L 'unit|integration'
else
  failed+=("asan+ubsan build")
fi

if configure_and_build build-tsan -DCMAKE_BUILD_TYPE=Debug -DKESTA_BUILD_BENCH=OFF -DKESTA_BUILD_BACKEND=OFF \
    -DKESTA_SANITIZE=thread; then
  # ThreadSanitizer needs a fixed address layout on kernels with wide mmap randomisation.
  # WebKit's threads are beyond what it can follow (tests/platform/gtk_tsan.supp).
  run_suite "tsan" build-tsan setarch "$(uname -m)" -R ctest --output-on-failure -j"$jobs" -L 'unit|integration' \
    -LE webkit
else
  failed+=("tsan build")
fi

if cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DKESTA_BUILD_GTK=OFF -DKESTA_BUILD_BENCH=OFF -DKESTA_BUILD_TESTS=OFF -DKESTA_BUILD_FUZZ=ON -DKESTA_BUILD_BACKEND=OFF >/dev/null &&
    cmake --build build-fuzz -j"$build_jobs" --target channel_line_fuzz page_request_fuzz; then
  run_suite "fuzz" build-fuzz ctest --output-on-failure -L fuzz
else
  failed+=("fuzz build")
fi

if configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo; then
  run_suite "full suite" build ctest --output-on-failure -j"$jobs" -LE 'fuzz|package'
  run_suite "style" . bash scripts/check-style.sh build
  run_suite "package" build ctest --output-on-failure -L package
else
  failed+=("main build")
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all suites passed"
