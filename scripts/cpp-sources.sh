# Sourced by format.sh and check-format.sh: the clang-format to use and the
# backend's C++ files (tracked and new ones that git does not ignore).
# The version is pinned: another clang-format writes some lines otherwise.
CLANG_FORMAT="${CLANG_FORMAT:-clang-format-14}"
if ! command -v "$CLANG_FORMAT" >/dev/null 2>&1; then
  echo "$CLANG_FORMAT is missing: run scripts/setup.sh" >&2
  exit 1
fi

cpp_sources() {
  git ls-files --cached --others --exclude-standard -- 'backend/*.cpp' 'backend/*.hpp' |
    while read -r file; do [ -f "$file" ] && echo "$file"; done
}
