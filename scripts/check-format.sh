#!/usr/bin/env bash
# Fails, naming the files, when a backend C++ file or a page file is not as its
# formatter writes it, or when ESLint finds a fault in the page.
# scripts/format.sh mends the formatting.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/cpp-sources.sh
status=0

mapfile -t sources < <(cpp_sources)
mapfile -t unformatted < <("$CLANG_FORMAT" --dry-run --style=file "${sources[@]}" 2>&1 |
  sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
if [ ${#unformatted[@]} -gt 0 ]; then
  echo "check-format: not formatted with $CLANG_FORMAT (run scripts/format.sh):"
  printf '  %s\n' "${unformatted[@]}"
  status=1
fi

if ! (cd web && npx --no-install prettier --check --log-level=warn .); then
  echo "check-format: page files above not formatted with Prettier (run scripts/format.sh)"
  status=1
fi

if ! (cd web && npx --no-install eslint .); then
  echo "check-format: ESLint found faults in the page"
  status=1
fi
exit $status
