#!/usr/bin/env bash
# Sets up, builds and runs every test: the C++ tests under CTest (the window
# tests among them run under Xvfb with a session bus), the page's under Vitest,
# and the Windows build's under Wine (scripts/test-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

# The page first: every build folder embeds it.
echo "== page build"
(cd web && npm run --silent build)

# The sanitizer builds and the Windows build compile in the background, at the
# lowest priority, while the plain build and its tests run here; their tests
# run below, after the plain build's. Stopping this script stops them too.
mkdir -p build-logs
setsid scripts/build-other-trees.sh >build-logs/other-trees.log 2>&1 &
other_trees=$!
trap 'kill -TERM -- -$other_trees 2>/dev/null || true' EXIT

echo "== formatting and lint"
scripts/check-format.sh
# The tests that need no display run once, under the sanitizers, below; this
# build holds the program and the tests that need it whole (the window tests,
# the install check, the state file's crash test) and the benchmarks.
VEYRA_UNIT_TESTS=OFF BUILD_TYPE=Debug SKIP_PAGE_BUILD=1 scripts/build.sh

echo "== page size budget"
node web/scripts/check-size.mjs dist

echo "== page type check (vue-tsc, strict)"
(cd web && npx vue-tsc --noEmit)

echo "== page tests (Vitest)"
(cd web && npx vitest run)

echo "== benchmarks: every one builds, the quickest runs once"
cmake --build build --target benchmarks
build/veyra_lib_bench --runs 1 >/dev/null

echo "== backend tests (CTest)"
cd build
# Every test runs once: a test that hands a port to another program reserves
# it first (backend/tests/support/reserved_ports.hpp), so no neighbour takes it.
ctest --output-on-failure -j"$(nproc)" --timeout 300

echo "== waiting for the sanitizer and Windows builds"
cd ..
if ! wait "$other_trees"; then
  tail -n 60 build-logs/other-trees.log
  echo "the sanitizer or Windows build failed: build-logs/other-trees.log"
  exit 1
fi

echo "== Windows build tests (mingw-w64, Wine)"
scripts/test-windows.sh test

# The tests that need no display (veyra_tests, veyra_shell_tests), once, under
# AddressSanitizer and UndefinedBehaviorSanitizer, every report fatal
# (backend/CMakePresets.json, preset "asan"; suppressions with their reasons in
# backend/sanitizers/). The others ran above in the plain build: the window
# tests (a display each, and WebKit's own processes), the install check (no
# code of ours runs), and the state file's crash test, whose kill rounds are
# counted against the start-up time of the plain build; the save it kills runs
# under the sanitizers in the StateFile tests.
echo "== backend tests under ASan + UBSan"
cd backend
ctest --preset asan -j"$(nproc)"

# The GTK shell's tests that need no display once more under ThreadSanitizer
# (preset "tsan"): the hand-overs between the workers and the main thread.
echo "== shell tests under TSan"
ctest --preset tsan -j"$(nproc)"
