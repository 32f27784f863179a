#!/usr/bin/env bash
# Sets up, builds and runs every test: the C++ tests under CTest (the window
# tests among them run under Xvfb with a session bus), the page's under Vitest,
# and the Windows build's under Wine (scripts/test-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
BUILD_TYPE=Debug scripts/build.sh

echo "== page size budget"
node web/scripts/check-size.mjs dist

echo "== page type check (vue-tsc, strict)"
(cd web && npx vue-tsc --noEmit)

echo "== page tests (Vitest)"
(cd web && npx vitest run)

echo "== backend tests (CTest)"
cd build
ctest --output-on-failure -j"$(nproc)" --timeout 300

echo "== Windows build tests (mingw-w64, Wine)"
cd ..
scripts/test-windows.sh
