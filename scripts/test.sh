#!/usr/bin/env bash
# Sets up, builds and runs every test: the C++ tests under CTest (the window
# tests among them run under Xvfb with a session bus), the page's under Vitest,
# and the Windows build's under Wine (scripts/test-windows.sh).
#
# Four build folders, each compiled once: build/ (the program, the window
# tests, the install check, the state file's crash test, the benchmarks),
# build-asan/ and build-tsan/ (the tests that need no display, under the
# sanitizers) and build-windows/. The last three compile in the background at
# the lowest priority while build/ compiles and its window tests run, which
# wait on displays and servers most of the time; each tree's tests start once
# it is built (the Windows tests once the window tests have ended, too). A
# background step's output goes to build-logs/ and is printed whole, in order,
# once the step ends; a failure stops the command.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

echo "== page build"
# The page first: the build folders embed it.
(cd web && npm run --silent build)

rm -rf build-logs
mkdir -p build-logs
background_groups=()
stop_background() {
  for group in "${background_groups[@]}"; do kill -TERM -- "-$group" 2>/dev/null || true; done
}
trap stop_background EXIT

# Starts a step in a process group of its own, its output in build-logs/<name>.log.
start_step() {
  local name=$1
  shift
  setsid "$@" >"build-logs/$name.log" 2>&1 &
  background_groups+=("$!")
  declare -g "step_$name=$!"
}

# Waits for a step, prints its output under its title, and stops the command
# when it failed.
finish_step() {
  local name=$1 title=$2 pid_var="step_$1"
  local status=0
  wait "${!pid_var}" || status=$?
  echo "== $title"
  cat "build-logs/$name.log"
  if [ "$status" -ne 0 ]; then
    echo "test: '$title' failed with status $status (build-logs/$name.log)"
    exit "$status"
  fi
}

# The ASan tree before the others: its tests take longest.
start_step asan_build env BUILD_NICE=10 scripts/build-other-trees.sh asan
start_step windows_build scripts/build-other-trees.sh windows
start_step tsan_build scripts/build-other-trees.sh tsan

echo "== formatting and lint"
scripts/check-format.sh

echo "== program, window tests and benchmarks (build/)"
# The tests that need no display run once, under the sanitizers; this build
# holds the program, the tests that need it whole (the window tests, the
# install check, the state file's crash test) and every benchmark.
# Like every tree of the test command, it is a unity build (CMake joins the
# sources of a target into a few), which takes half the processor time, and a
# warning fails it.
VEYRA_UNIT_TESTS=OFF BUILD_TYPE=Debug SKIP_PAGE_BUILD=1 BUILD_TARGET="all benchmarks" scripts/build.sh \
  -DCMAKE_UNITY_BUILD=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON

# Every test runs once: a test that hands a port to another program reserves
# it first (backend/tests/support/reserved_ports.hpp), so no neighbour takes it.
start_step ctest bash -c 'cd build && exec ctest --output-on-failure -j"$(nproc)" --timeout 300'

echo "== page size budget"
node web/scripts/check-size.mjs dist

echo "== page type check (vue-tsc, strict)"
(cd web && npx vue-tsc --noEmit)

echo "== page tests (Vitest)"
(cd web && npx vitest run)

echo "== benchmarks: the quickest runs once"
build/veyra_lib_bench --runs 1 >/dev/null

# The tests that need no display (veyra_tests, veyra_shell_tests), once, under
# AddressSanitizer and UndefinedBehaviorSanitizer, every report fatal
# (backend/CMakePresets.json, preset "asan"; suppressions with their reasons in
# backend/sanitizers/). The others run in the plain build: the window tests (a
# display each, and WebKit's own processes), the install check (no code of
# ours runs), and the state file's crash test, whose kill rounds are counted
# against the start-up time of the plain build; the save it kills runs under
# the sanitizers in the StateFile tests.
finish_step asan_build "build under ASan + UBSan (build-asan/)"
start_step asan_tests bash -c 'cd backend && exec ctest --preset asan -j"$(nproc)"'
# The GTK shell's tests that need no display once more under ThreadSanitizer
# (preset "tsan"): the hand-overs between the workers and the main thread.
finish_step tsan_build "build under TSan (build-tsan/)"
start_step tsan_tests bash -c 'cd backend && exec ctest --preset tsan -j"$(nproc)"'

finish_step ctest "backend tests (CTest)"
finish_step windows_build "build for Windows (build-windows/)"
echo "== Windows build tests (mingw-w64, Wine)"
scripts/test-windows.sh test
finish_step asan_tests "backend tests under ASan + UBSan"
finish_step tsan_tests "shell tests under TSan"
