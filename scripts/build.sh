#!/usr/bin/env bash
# Builds the page into dist/ and the program (with the page embedded) into build/,
# with every test program unless VEYRA_UNIT_TESTS=OFF leaves out the ones that
# need no display; BUILD_TARGET names the targets to build instead of all,
# and SKIP_PAGE_BUILD=1 keeps the dist/ already built (without it, the page
# is built only when web/ changed since the last build). A development build:
# its programs fall back to the core in backend/resources (the one an install
# takes does not).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"

# The page is built again only when a file of web/ (its npm packages aside)
# is newer than the last build, or the VITE_ settings it was built with
# changed: that build takes seconds, the check a few milliseconds.
page_stamp="$BUILD_DIR/page-build.stamp"
page_settings="$(env | grep '^VITE_' | sort || true)"
page_current() {
  [ -f dist/index.html ] && [ -f "$page_stamp" ] && [ "$(cat "$page_stamp")" = "$page_settings" ] &&
    [ -z "$(find web -path web/node_modules -prune -o -type f -newer "$page_stamp" -print -quit)" ]
}
if [ -z "${SKIP_PAGE_BUILD:-}" ] && ! page_current; then
  (cd web && npm run --silent build)
  mkdir -p "$BUILD_DIR"
  printf '%s' "$page_settings" >"$page_stamp"
fi
cmake -S backend -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DVEYRA_UNIT_TESTS="${VEYRA_UNIT_TESTS:-ON}" -DVEYRA_SOURCE_TREE_CORE=ON "$@" >/dev/null
read -ra targets <<<"${BUILD_TARGET:-}"
cmake --build "$BUILD_DIR" ${targets[0]+--target "${targets[@]}"}
