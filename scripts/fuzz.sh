#!/usr/bin/env bash
# Fuzzes the saved records' text reader with libFuzzer for a bounded time:
#   scripts/fuzz.sh [seconds]        (default 60)
# Needs Clang with libFuzzer, which it installs when missing; the tests do not
# need it (they replay the committed corpus through the same check with GCC).
# New inputs go to build-fuzz/corpus, a crash to build-fuzz/crash-*.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
SECONDS_TO_RUN="${1:-60}"
BUILD_DIR="${BUILD_DIR:-build-fuzz}"
CLANG_VERSION=19  # the first whose concepts let libstdc++ 12 offer std::expected

if ! command -v "clang++-$CLANG_VERSION" >/dev/null 2>&1 || ! dpkg-query -W -f='${Status}' "libclang-rt-$CLANG_VERSION-dev" 2>/dev/null | grep -q "ok installed"; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "clang-$CLANG_VERSION" "libclang-rt-$CLANG_VERSION-dev" >/dev/null
fi
scripts/setup.sh

cmake -S backend -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="clang-$CLANG_VERSION" -DCMAKE_CXX_COMPILER="clang++-$CLANG_VERSION" \
  -DVEYRA_BUILD_TESTS=OFF -DVEYRA_BUILD_FUZZERS=ON >/dev/null
cmake --build "$BUILD_DIR" --target records_text_fuzzer

mkdir -p "$BUILD_DIR/corpus"
cd "$BUILD_DIR"
./records_text_fuzzer -max_total_time="$SECONDS_TO_RUN" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  -dict="$ROOT/backend/fuzz/records.dict" corpus "$ROOT/backend/fuzz/corpus/records_text"
