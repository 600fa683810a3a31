#!/usr/bin/env bash
# Checks that the C++ files changed since BASE are formatted as the
# repository's .clang-format wants: every such file whole (the tree was
# formatted whole, so a file that was right stays right). BASE defaults to
# VOSKAR_FORMAT_BASE, else the commit before HEAD (the previous landing); in a
# clone without it, every file is checked. --all checks every file. The C
# files (the DOS stand-ins built with bcc, the benchmarks' C yardsticks) keep
# a style of their own.
#
#   scripts/check-format.sh [BASE | --all]
set -euo pipefail
cd "$(dirname "$0")/.."

base=${1:-${VOSKAR_FORMAT_BASE:-HEAD~1}}
files=()
if [[ $base != --all ]] && git rev-parse -q --verify "$base^{commit}" >/dev/null; then
  # Changed in the commits since BASE and in the work tree, still there.
  while IFS= read -r f; do
    [[ -f $f ]] && files+=("$f")
  done < <(git diff --name-only --diff-filter=d "$base" -- '*.cpp' '*.h' | sort -u)
  what="changed since $(git rev-parse --short "$base")"
else
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
  what="in the tree"
fi

if ((${#files[@]} == 0)); then
  echo "check-format: no C++ file $what"
  exit 0
fi
if ! clang-format --dry-run -Werror "${files[@]}"; then
  echo "check-format: run clang-format -i on the files above" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files $what are formatted"
