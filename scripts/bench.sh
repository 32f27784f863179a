#!/usr/bin/env bash
# Sets up, builds and runs the benchmarks (not part of the tests): the
# program's start-up and memory against a bare web-view window, and the
# bridge's round trip. Pass the number of interleaved runs (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS="${1:-5}"
scripts/setup.sh
BUILD_DIR="${BUILD_DIR:-build-bench}"
BUILD_DIR="$BUILD_DIR" BUILD_TYPE=RelWithDebInfo scripts/build.sh -DVEYRA_BUILD_TESTS=OFF
cmake --build "$BUILD_DIR" --target veyra-bench veyra_bare_window veyra_startup_bench

echo "== start-up and memory: the program against a bare web-view window"
dbus-run-session -- "$BUILD_DIR/veyra_startup_bench" --program "$BUILD_DIR/veyra-bench" \
  --baseline "$BUILD_DIR/veyra_bare_window" --runs "$RUNS" --roundtrips 1000 2> >(grep -v '^dbus-daemon' >&2)
