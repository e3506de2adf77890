#!/usr/bin/env bash
# One whole search of quorvane-cli under valgrind's memcheck, against a simulated receiver on
# COM1 of a private Wine prefix: fails on any memory error or leak, or when nothing is found.
# The program reads mounts, processes, sysfs and lock folders below a private root, never the
# machine's own.
#   valgrind-find.sh <quorvane-cli> <gpssim> <kind: other|magellan|garmin> <port description>
set -uo pipefail
cli="$1" gpssim="$2" kind="$3" port="$4"
prefix=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-valgrind-XXXXXX")
root="$prefix/root"
mkdir -p "$root/proc/self" "$root/run/lock"
# One mount with no block device behind it: the drive scan runs and finds no removable drive.
echo "1 0 0:30 / / rw,relatime shared:1 - tmpfs tmpfs rw" >"$root/proc/self/mountinfo"
"$gpssim" --dosdevices "$prefix/dosdevices" --die-with-parent --log "$prefix/gpssim.log" \
  --log-times --port "$port" >"$prefix/gpssim.out" 2>&1 &
sim=$!
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null; rm -rf "$prefix"' EXIT
for _ in $(seq 100); do
  grep -qx ready "$prefix/gpssim.out" && break
  kill -0 "$sim" 2>/dev/null || { cat "$prefix/gpssim.out" >&2; exit 1; }
  sleep 0.1
done
WINEPREFIX="$prefix" QUORVANE_SYSTEM_ROOT="$root" \
  valgrind --quiet --error-exitcode=99 --leak-check=full \
  --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
  "$cli" find "$kind" >"$prefix/out" 2>"$prefix/err"
status=$?
cat "$prefix/out"
cat "$prefix/err" >&2
if [ "$status" -eq 99 ]; then echo "valgrind found errors or leaks" >&2; exit 1; fi
if [ "$status" -ne 0 ]; then
  echo "the search ended with status $status (no receiver reported); the simulator saw (s, port, what):" >&2
  grep -v " tx " "$prefix/gpssim.log" | tail -n 100 >&2
  exit 1
fi
echo "valgrind: no error, no leak"
