#!/usr/bin/env bash
# Fails when a C++ file of the repository is not as clang-format writes it
# (.clang-format at the top). Names every such file.
#   format_test.sh REPOSITORY
set -euo pipefail
repo=$1
cd "$repo"
command -v clang-format >/dev/null || { echo "format test: clang-format is not installed" >&2; exit 1; }

clang-format --style=file --dump-config >/dev/null \
  || { echo "format test: clang-format cannot read .clang-format" >&2; exit 1; }

files=()
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h' '*.cc' '*.hpp')
else
  mapfile -t files < <(find source bench tests fuzz -type f \( -name '*.cpp' -o -name '*.h' \) 2>/dev/null | sort)
fi
[ "${#files[@]}" -gt 0 ] || { echo "format test: no C++ files found under $repo" >&2; exit 1; }

# clang-format names each file it would change in its diagnostics
# ("file:line:column: error: code should be clang-formatted").
listing=$(printf '%s\0' "${files[@]}" \
  | xargs -0 -n 40 -P 4 clang-format --dry-run --Werror 2>&1 \
  | grep -oE '^[^: ][^:]*:[0-9]+:[0-9]+: error' | cut -d: -f1 | sort -u || true)
unformatted=()
[ -n "$listing" ] && mapfile -t unformatted <<<"$listing"
if [ "${#unformatted[@]}" -gt 0 ]; then
  echo "format test: not formatted by clang-format ($(clang-format --version)):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  echo "run: clang-format -i <file> (or on all of them)" >&2
  exit 1
fi
echo "format test: ${#files[@]} files formatted"
