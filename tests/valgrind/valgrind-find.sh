#!/usr/bin/env bash
# One whole search of quorvane-cli under valgrind's memcheck, against a simulated receiver on
# COM1 of a private Wine prefix: fails on any memory error or leak, or when nothing is found.
#   valgrind-find.sh <quorvane-cli> <gpssim> <kind: other|magellan|garmin> <port description>
set -uo pipefail
cli="$1" gpssim="$2" kind="$3" port="$4"
prefix=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-valgrind-XXXXXX")
mkdir -p "$prefix/sysfs"
"$gpssim" --dosdevices "$prefix/dosdevices" --die-with-parent --port "$port" >"$prefix/gpssim.out" 2>&1 &
sim=$!
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null; rm -rf "$prefix"' EXIT
for _ in $(seq 100); do
  grep -qx ready "$prefix/gpssim.out" && break
  kill -0 "$sim" 2>/dev/null || { cat "$prefix/gpssim.out" >&2; exit 1; }
  sleep 0.1
done
WINEPREFIX="$prefix" QUORVANE_SYSFS_ROOT="$prefix/sysfs" \
  valgrind --quiet --error-exitcode=99 --leak-check=full \
  --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
  "$cli" find "$kind" >"$prefix/out" 2>"$prefix/err"
status=$?
cat "$prefix/out"
cat "$prefix/err" >&2
if [ "$status" -eq 99 ]; then echo "valgrind found errors or leaks" >&2; exit 1; fi
if [ "$status" -ne 0 ]; then echo "the search ended with status $status (no receiver reported)" >&2; exit 1; fi
echo "valgrind: no error, no leak"
