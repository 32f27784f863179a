#!/usr/bin/env bash
# Cross-compiles the program's logic and the Windows platform layer with
# mingw-w64 into build-windows/ and runs their tests under Wine, in a Wine
# prefix of the build's own (never the user's ~/.wine). "build" or "test" as
# the first argument does only that half (the build half also sets up the
# prefix); further arguments go to CMake's configure step.
set -euo pipefail
step="${1:-all}"
shift || true
cd "$(dirname "$0")/.."
BUILD_DIR="${WINDOWS_BUILD_DIR:-build-windows}"

if [ "$step" != test ]; then
  cmake -S backend -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Debug}" \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/backend/cmake/mingw-w64-x86_64.cmake" -DVEYRA_SOURCE_TREE_CORE=ON "$@" >/dev/null
  cmake --build "$BUILD_DIR"
fi

# Debian's wine64 package keeps its programs out of PATH.
export PATH="/usr/lib/wine:$PATH"
export WINEPREFIX="$PWD/$BUILD_DIR/wine-prefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No debugger may catch a crash (it would wait for someone forever, or let the
# test pass); no Mono or Gecko installer dialog at the first start.
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d"
mkdir -p "$WINEPREFIX"

# One wine server for the whole run, kept alive between the tests' processes
# and warmed by wineboot, so the first tests do not pay for the prefix's setup.
wineserver -p
stop_wineserver() { wineserver -k 2>/dev/null || true; }
trap stop_wineserver EXIT
wine64 wineboot -i >"$BUILD_DIR/wineboot.log" 2>&1 || { cat "$BUILD_DIR/wineboot.log"; exit 1; }
[ "$step" != build ] || exit 0

cd "$BUILD_DIR"
timeout --kill-after=30 "${WINDOWS_TEST_TIMEOUT:-900}" ctest --output-on-failure -j4 --timeout 180
