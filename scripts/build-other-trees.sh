#!/usr/bin/env bash
# Builds, at a low priority and in the order given, the trees whose tests
# scripts/test.sh runs beside the plain build's: "asan" (the tests that need no
# display under ASan + UBSan), "tsan" (the shell's tests under TSan) and
# "windows" (the Windows build). scripts/test.sh starts it in the background,
# so the compilers take the processor time the plain build and its window
# tests leave idle.
# BUILD_NICE is its nice value: 19, the lowest, unless given.
set -euo pipefail
cd "$(dirname "$0")/.."
nice_value="${BUILD_NICE:-19}"
renice -n "$nice_value" -p $$ >/dev/null
# Where the kernel groups processes by session (autogroup), a session started
# with setsid gets an equal share of the processor whatever its nice value; the
# group's own nice value sets that share.
if [ -w /proc/self/autogroup ]; then echo "$nice_value" >/proc/self/autogroup 2>/dev/null || true; fi

# As in the test command's plain build, a warning fails the build; the
# presets and the Windows build here are unity builds.
strict=-DCMAKE_COMPILE_WARNING_AS_ERROR=ON
for tree in "$@"; do
  case "$tree" in
    asan) (cd backend && cmake --preset asan "$strict" >/dev/null && cmake --build --preset asan --target veyra_tests veyra_shell_tests) ;;
    tsan) (cd backend && cmake --preset tsan "$strict" >/dev/null && cmake --build --preset tsan --target veyra_shell_tests) ;;
    windows) scripts/test-windows.sh build "$strict" -DCMAKE_UNITY_BUILD=ON ;;
    *)
      echo "build-other-trees: no tree '$tree' (asan, tsan, windows)" >&2
      exit 2
      ;;
  esac
done
