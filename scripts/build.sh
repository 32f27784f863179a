#!/usr/bin/env bash
# Builds the page into dist/ and the program (with the page embedded) into build/,
# with every test program unless VEYRA_UNIT_TESTS=OFF leaves out the ones that
# need no display; BUILD_TARGET names the targets to build instead of all,
# and SKIP_PAGE_BUILD=1 keeps the dist/ already built. A development build:
# its programs fall back to the core in backend/resources (the one an install
# takes does not).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"

[ -n "${SKIP_PAGE_BUILD:-}" ] || (cd web && npm run --silent build)
cmake -S backend -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DVEYRA_UNIT_TESTS="${VEYRA_UNIT_TESTS:-ON}" -DVEYRA_SOURCE_TREE_CORE=ON "$@" >/dev/null
read -ra targets <<<"${BUILD_TARGET:-}"
cmake --build "$BUILD_DIR" ${targets[0]+--target "${targets[@]}"}
