#!/usr/bin/env bash
# Formats the backend's C++ with clang-format (.clang-format) and the page with
# Prettier (web/.prettierrc.json), in place. scripts/check-format.sh checks.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/cpp-sources.sh

mapfile -t sources < <(cpp_sources)
"$CLANG_FORMAT" -i --style=file "${sources[@]}"
(cd web && npx --no-install prettier --write --log-level=warn .)
