#!/usr/bin/env bash
# Prints what each room of src/app and each layer of src includes, by room: one line a room,
# "room -> included room (how many includes)". Rooms are the folders of src/app; layers the
# other folders of src. Run from anywhere in the checkout: bash scripts/include-map.sh [SRC]
set -euo pipefail
src="${1:-$(dirname "${BASH_SOURCE[0]}")/../src}"
cd "$src"
room_of() {  # a path below src -> its room
  case "$1" in
    app/*/*) local r="${1#app/}"; echo "app/${r%%/*}" ;;
    app/*) echo "app" ;;
    *) echo "${1%%/*}" ;;
  esac
}
find . -name '*.h' -o -name '*.cpp' | sed 's#^\./##' | sort | while read -r file; do
  from="$(room_of "$file")"
  { grep -oE '^#include "[^"]+"' "$file" || true; } | sed -E 's/^#include "(.*)"/\1/' | while read -r inc; do
    [ -e "$inc" ] || continue  # a header of the system or a library
    to="$(room_of "$inc")"
    [ "$from" = "$to" ] || echo "$from -> $to"
  done
done | sort | uniq -c | awk '{printf "%-14s -> %-14s (%d)\n", $2, $4, $1}'
