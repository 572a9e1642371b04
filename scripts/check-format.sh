#!/usr/bin/env bash
# Checks that every C++ file of the project is formatted as the repository's .clang-format
# says (clang-format --dry-run -Werror); build folders are left out. Lists each file that is
# not and exits 1; prints a one-line summary and exits 0 otherwise.
# To fix a file: clang-format -i FILE
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --test >/dev/null

patterns=('*.cpp' '*.cc' '*.cxx' '*.h' '*.hh' '*.hpp' '*.hxx')
files=()
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # Tracked files and new ones not yet added; .gitignore keeps the build folders out.
  while IFS= read -r -d '' f; do
    [ -f "$f" ] && files+=("$f")
  done < <(git ls-files -z --cached --others --exclude-standard -- "${patterns[@]}")
else
  names=()
  for p in "${patterns[@]}"; do names+=(-o -name "$p"); done
  while IFS= read -r -d '' f; do
    files+=("${f#./}")
  done < <(find . \( -name .git -o -name 'build*' \) -prune -o -type f \( "${names[@]:1}" \) -print0)
fi
# Folders a build may be put in are never the project's own code.
kept=()
for f in "${files[@]}"; do
  case "$f" in build*/*) ;; *) kept+=("$f") ;; esac
done
files=("${kept[@]}")
[ ${#files[@]} -gt 0 ] || { echo "check-format.sh: FAIL: no C++ file found" >&2; exit 1; }

bad=()
for f in "${files[@]}"; do
  clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done

version=$(clang-format --version | sed -nE 's/.*version ([0-9.]+).*/\1/p')
if [ ${#bad[@]} -gt 0 ]; then
  printf '%s\n' "${bad[@]}" >&2
  echo "check-format.sh: FAIL: ${#bad[@]} of ${#files[@]} C++ files are not formatted as" \
    ".clang-format says (clang-format $version); run clang-format -i on those above" >&2
  exit 1
fi
echo "check-format.sh: OK: all ${#files[@]} C++ files formatted (clang-format $version)"
