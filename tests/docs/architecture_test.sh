#!/usr/bin/env bash
# docs/architecture.md against the tree: every top-level folder and every library the
# CMake files declare is named there, every folder its table names exists, and each
# folder's #include "folder/..." lines keep to its row of "Which folder may include
# which". Runs natively; needs bash, grep, sed and awk only.
#
#   bash tests/docs/architecture_test.sh SOURCE-DIR
set -uo pipefail
src="$(cd "${1:?usage: architecture_test.sh SOURCE-DIR}" && pwd)"
page="$src/docs/architecture.md"
[[ -f "$page" ]] || { echo "architecture_test: $page is missing"; exit 1; }
failed=0
fail() { printf 'FAIL  %s\n' "$*"; failed=$((failed + 1)); }

# The tracked files; a tree that is no git checkout counts what lies on disk.
if files="$(git -C "$src" ls-files 2>/dev/null)" && [[ -n "$files" ]]; then
  :
else
  files="$(cd "$src" && find . -path ./build -prune -o -path './build-*' -prune -o -path ./out -prune -o \
             -path ./.git -prune -o -type f -print | sed 's|^\./||')"
fi

mapfile -t folders < <(grep / <<<"$files" | cut -d/ -f1 | sort -u)
for folder in "${folders[@]}"; do
  grep -qF "\`$folder/\`" "$page" || fail "the top-level folder $folder/ is not described"
done

# Rows of the Folders table name folders that exist.
while read -r folder; do
  printf '%s\n' "${folders[@]}" | grep -qxF "$folder" || fail "the page describes $folder/, which the tree does not hold"
done < <(awk '/^## Folders/ { on = 1; next } /^## / { on = 0 } on' "$page" |
           sed -n 's/^| `\([^`/]*\)\/` |.*/\1/p')

mapfile -t libraries < <(grep -E '(^|/)(CMakeLists\.txt|[^/]*\.cmake)$' <<<"$files" |
  (cd "$src" && xargs grep -hoE '(add_library|bps_component)\([A-Za-z0-9_]+') |
  sed 's/.*(//' | grep -vx NAME | sort -u)
((${#libraries[@]} > 5)) || fail "found only ${#libraries[@]} libraries in the CMake files"
for library in "${libraries[@]}"; do
  grep -qF "\`$library\`" "$page" || fail "the library $library is not described"
done

# "Which folder may include which": FOLDER's includes of a top-level folder are among
# the folders its row names (before "never").
while IFS='|' read -r _ folder allowed _; do
  folder="$(sed -n 's/^ *`\([^`/]*\)\/` *$/\1/p' <<<"$folder")"
  [[ -n "$folder" ]] || continue
  allowed="${allowed%%never*}"
  [[ "$allowed" == *anything* ]] && continue
  allowed_list=" $(grep -oE '`[a-z_.]+/`' <<<"$allowed" | tr -d '`/' | tr '\n' ' ')"
  while IFS= read -r hit; do
    target="$(sed -E 's/.*#include "([a-z_]+)\/.*/\1/' <<<"$hit")"
    printf '%s\n' "${folders[@]}" | grep -qxF "$target" || continue
    [[ "$allowed_list" == *" $target "* ]] || fail "${hit%%:*} includes $target/, which $folder/ may not include"
  done < <(grep -E "^$folder/.*\.(h|cpp|c)$" <<<"$files" | (cd "$src" && xargs -r grep -HE '^#include "[a-z_]+/'))
done < <(awk '/^## Which folder may include which/ { on = 1; next } /^## / { on = 0 } on' "$page" | grep '^| `')

if ((failed)); then
  printf '%d problem(s): docs/architecture.md does not match the tree\n' "$failed"
  exit 1
fi
printf 'docs/architecture.md matches the tree: %d folders, %d libraries\n' "${#folders[@]}" "${#libraries[@]}"
